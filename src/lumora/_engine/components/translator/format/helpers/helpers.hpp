#pragma once
// The formatting hooks of the query-text formatter: the functions that print a call of a
// language function in its canonical written form (operators, predicates, casts, CASE,
// constructors, RELATED, EXTEND, bindings, sources, aggregations, windows and the rest),
// the factories that make the parameterised ones and the rendering they share (types,
// bare values, source footers, argument comments).
//
// A hook is a pure function of one call: it reads the call's parameters through `p`, tests
// optional ones with `ne`, prints operands through `recurse` (at CTX_ROOT between its own
// brackets and keywords, in an operator's context next to an operator) and returns one
// Doc. It never wraps the whole call in parentheses: the formatter does that when the
// call's precedence asks for it. Keywords are fixed upper-case texts; only the names a
// hook prints on its own (entity and field names in types, SQL table, column and field
// literals, table names of BIND_SQL_OR) follow the formatter's `lowercase_identifiers`.
//
// `install_formatting_hooks` registers every hook in the formatter's table by function
// name; it runs once per process (the function catalogue calls it as it loads).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/format/doc.hpp"
#include "lumora/_engine/components/translator/format/helpers/type_written_form.hpp"
#include "lumora/_engine/components/translator/format/hook_contract.hpp"
#include "lumora/_engine/components/translator/format/precedence.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::format {

// --- one call as a hook sees it --------------------------------------------------------------

// The arguments of one hook call, with the reads every hook makes.
struct HookCall {
  const Recurse& recurse;
  const ParamFn& p;
  const NonEmptyFn& ne;
  const LocalFeatures* local_features;
  std::optional<shared::StylisticFormEnum> stylistic_form;
  std::optional<shared::ChainingOperatorEnum> chaining_operator;
  // A dictionary or None (always None for a hook registered without stylistic details).
  const pycompat::Value& stylistic_details;

  ExprPtr param(std::string_view name) const { return p(name); }
  // The parameter, when present and not empty; null otherwise.
  ExprPtr present(std::string_view name) const;
  // The same for a parameter that not every function of a family declares: a call without
  // it ("PARAM-NOT-FOUND") counts as leaving it out.
  ExprPtr present_if_declared(std::string_view name) const;
  Doc print(const ExprPtr& expr, ExprContext ctx = CTX_ROOT) const { return recurse(expr, ctx); }
  Doc print_param(std::string_view name, ExprContext ctx = CTX_ROOT) const {
    return recurse(p(name), ctx);
  }
  // The elements a list parameter stands for (get_inner_exprs_universal); its errors pass.
  std::vector<ExprPtr> elements(const ExprPtr& expr) const;
  // The elements of a list parameter that is present and an array; empty otherwise.
  std::vector<ExprPtr> present_array(std::string_view name) const;
  // The elements of an array expression, else the expression alone.
  std::vector<ExprPtr> elements_or_self(const ExprPtr& expr) const;
  std::vector<Doc> print_all(const std::vector<ExprPtr>& exprs) const;
  // Each as its bare value text (render_bare_value with this call's recursion).
  std::vector<Doc> print_bare_all(const std::vector<ExprPtr>& exprs) const;
  // Each as a field name the parser reads back as that name (render_name_value): a name
  // that is a keyword or holds other characters is quoted.
  std::vector<Doc> print_names_all(const std::vector<ExprPtr>& exprs) const;
  // The comment texts the call recorded inside one operand ("inline_operand_comments" of
  // the stylistic details, by parameter name or "__variadic_<i>").
  std::vector<std::string> recorded_comments(std::string_view operand_key) const;
  // print_param followed by the comments the call recorded after that operand, where the
  // next pass reads them after the same operand again.
  Doc print_commented_param(std::string_view name, ExprContext ctx = CTX_ROOT) const;
  // Whether the call was written chained behind its receiver.
  bool chained() const noexcept;
  // A stylistic detail as text: its Python str form when present and true, else none.
  std::optional<std::string> detail_text(std::string_view key) const;
};

using HookBody = std::function<Doc(const HookCall&)>;

// The hook-table entry of a body.
FormattingHook make_hook(HookBody body, bool accepts_stylistic_details = false);

// --- layouts many hooks share ----------------------------------------------------------------

// group(open, indent(softline, body), softline, close): flat "open body close", broken the
// body four columns in between the opening line and the closing text.
Doc bracketed(std::string open, const Doc& body, std::string close = ")");
// The same over items joined with a comma and a line.
Doc bracketed_list(std::string open, const std::vector<Doc>& items, std::string close = ")");
// The items of a list operand, each followed by the comments the call recorded after that
// element, in brackets as bracketed_list writes them. The comments stand before the comma, where
// the next pass reads them after the same element again (a line comment puts the comma on the
// next line).
Doc commented_element_list(const HookCall& call, std::string open, const std::vector<Doc>& items,
                           std::string close = ")");
// The comments the call recorded after element `i` of its list operand ("__variadic_<i>").
std::vector<std::string> element_comments(const HookCall& call, std::size_t i);
// Each doc from place `first` on followed by the comments the call recorded at its place
// among the elements of its list operands. The list operands of one call share those places:
// a comment written after any element of place i stands after doc i, where the next pass
// records it at the same place again (a list printed after another takes the places they
// share, the earlier list only the places from the later one's end on).
std::vector<Doc> with_element_comments(const HookCall& call, std::vector<Doc> docs,
                                       std::size_t first = 0);

// --- types, bare values and source footers ----------------------------------------------------

// The entity annotation of an entity-bound type: "#" and the name (lower-cased with
// `lowercase_identifiers`); empty for none or an empty name.
std::string entity_type_suffix(const std::optional<std::string>& entity,
                               bool lowercase_identifiers);
// A type in the written style `written` records (None for the canonical style): the keys
// "type_keyword", "type_brackets", "has_explicit_params", the row's "entity", and the
// nested forms "element" (of an array) and "fields" (a list, one per row field).
Doc build_type_doc(const datamodel::Type& type, const pycompat::Value& written,
                   bool lowercase_identifiers = false);
// A type parameter: the type its literal denotes, in its written style.
Doc render_bare_type(const ExprPtr& expr, const Recurse* recurse = nullptr);
// The string form of a literal's or name's value (a type literal's type text, "" for the
// empty expression).
std::string bare_value_text(const ExprPtr& expr);
// A literal or name as bare text; SQLCOLUMN, SQLTABLE and FIELD literals lower-cased when
// `recurse` lower-cases identifiers.
Doc render_bare_value(const ExprPtr& expr, const Recurse* recurse = nullptr);
// A piece of the request that a TRANSFORM or RECURSE body, an EXTEND item or an EXTEND ON
// condition holds as a query literal, as written: the literal holds it with its single
// quotes doubled. Anything that is no text literal comes back as it is.
ExprPtr written_request_text(const ExprPtr& expr);
// A name as the query text must write it to be read back as that name: bare when it reads as
// a name there, else between double quotes, a double quote inside it doubled.
std::string written_name(std::string name);
// The text that reads back as the name a request holds for a FROM table or a name that no
// feature of the set defines, and whether that text is the name itself.
std::string written_held_name(std::string_view name);
bool reads_back_bare(std::string_view name);
// render_bare_value of a field or column name, quoted where written_name quotes it.
Doc render_name_value(const ExprPtr& expr, const Recurse* recurse = nullptr);
// hardline, "FROM ", the bare source kind, "(", the content, ")". The content is bare for
// TABLE, VIEW and SQL sources and a full expression for the others.
Doc render_source_footer(const ExprPtr& source_type, const ExprPtr& source_content,
                         const Recurse& recurse);

// --- argument comments -----------------------------------------------------------------------

// The line comments written after an argument that is an inline sub-expression (a feature
// of a generated name): its trailing "--" comments, in order. Empty for anything else and
// whenever the feature cannot be found.
std::vector<std::string> expr_trailing_line_comments(const ExprPtr& expr,
                                                     const LocalFeatures* local_features);
// The same, but none when one of the feature's trailing comments belongs to the whole
// feature definition (its anchor is feature-level).
std::vector<std::string> arg_trailing_line_comments(const ExprPtr& expr,
                                                    const LocalFeatures* local_features);

// `found` appended to `comments`; with `dedupe` a text already held is not repeated.
void append_comments(std::vector<std::string>& comments, std::vector<std::string> found,
                     bool dedupe);

// --- placeholders of the expected-shape messages ------------------------------------------------

// A labelled placeholder that stands for an operand when a message prints the expected
// shape of a call (its recursion prints the label); list parameters take it as one item.
ExprPtr make_placeholder_expr(std::string label);
bool is_placeholder_expr(const ExprPtr& expr);
// The label of a placeholder; empty for any other expression.
std::string placeholder_label(const ExprPtr& expr);

// --- operators --------------------------------------------------------------------------------

// Infix symbol operators over "expr1" and "expr2": plain, with precision digits ("=.2"),
// with operand comments; "original_operator" spells the operator as written.
FormattingHook binary_op(std::string symbol, bool has_digits = false,
                         std::optional<Prec> prec = std::nullopt);
// Infix symbol operators over named operands (bitwise operators, shifts, power).
FormattingHook binary_op_named(std::string symbol, std::string left, std::string right,
                               std::optional<Prec> prec = std::nullopt);
// Prefix operators: NOT x, -x, +x, ~ x.
FormattingHook unary_prefix(std::string keyword, std::string param = "expr1",
                            std::optional<Prec> prec = std::nullopt);
// Postfix keywords: x IS NULL; the typed form x IS NULL::BIGINT.
FormattingHook postfix_keyword(std::string keyword, std::string param = "expr",
                               std::optional<Prec> prec = std::nullopt);
FormattingHook postfix_keyword_typed(std::string keyword, std::optional<Prec> prec = std::nullopt);
// Infix keywords: a AND b, a IS DISTINCT FROM b. `with_escape` (the LIKE family) prints a
// non-empty "escape" parameter after the pattern, as the quantified tests do, so that the
// text reads back as the same call.
FormattingHook binary_keyword(std::string keyword, std::string left = "expr1",
                              std::string right = "expr2", std::optional<Prec> prec = std::nullopt,
                              bool with_escape = false);

// --- predicates and casts ---------------------------------------------------------------------

FormattingHook like_quantified_format(std::string like_keyword, std::string quantifier,
                                      std::optional<Prec> prec = std::nullopt);
FormattingHook not_like_quantified_format(std::string like_keyword, std::string quantifier,
                                          std::optional<Prec> prec = std::nullopt);
// The parenthesised pattern list of a quantified test; none when the patterns are no list.
std::optional<Doc> like_quantified_patterns_keyword_parens(const HookCall& call,
                                                           ExprContext right_ctx);
FormattingHook between_like(std::string keyword = "BETWEEN",
                            std::optional<Prec> prec = std::nullopt);
FormattingHook in_list_like(std::string keyword = "IN", std::optional<Prec> prec = std::nullopt);
FormattingHook cast_like(std::string name);

// --- direct hooks ----------------------------------------------------------------------------

Doc format_case_when(const HookCall& call);
Doc format_case_when_value(const HookCall& call);
Doc format_parenthesized(const HookCall& call);
Doc format_backtick_constructor(const HookCall& call);

Doc format_extract(const HookCall& call);
Doc format_extract_from_date(const HookCall& call);
Doc format_external_sql(const HookCall& call);
Doc format_input(const HookCall& call);
Doc format_eval_const(const HookCall& call);

Doc format_row_constructor(const HookCall& call);
Doc format_array_constructor(const HookCall& call);
Doc format_element_at_pos(const HookCall& call);
Doc format_elements_at_pos(const HookCall& call);
Doc format_slice_end(const HookCall& call);

Doc format_related(const HookCall& call);
Doc format_related_extend(const HookCall& call);
Doc format_variant(const HookCall& call);
Doc format_macro(const HookCall& call);
Doc format_extend(const HookCall& call);
Doc format_carry(const HookCall& call);

Doc format_concat_fn(const HookCall& call);
Doc format_concat_ws_fn(const HookCall& call);
Doc format_format_fn(const HookCall& call);
// The variadic functions (GREATEST, COALESCE, MERGE, ...): NAME(a, b, c), one argument a
// line with the comments written after them when any argument carries one.
FormattingHook format_variadic_op(std::string display_name, std::string param_name);
Doc format_array_concat_fn(const HookCall& call);
Doc format_zip_fn(const HookCall& call);
Doc format_array_merge_join_fn(const HookCall& call);

Doc format_bind_values(const HookCall& call);
Doc format_bind_value(const HookCall& call);
Doc format_bind_columns(const HookCall& call);
Doc format_bind_sql(const HookCall& call);
Doc format_bind_sql_or(const HookCall& call);
Doc format_bind_keyset(const HookCall& call);

Doc format_transform(const HookCall& call);
Doc format_recurse(const HookCall& call);

Doc format_potential_macro(const HookCall& call);
FormattingHook format_index_function(std::string name);
Doc format_at_literal(const HookCall& call);
Doc format_const_definition(const HookCall& call);

Doc format_external_columns(const HookCall& call);
Doc format_external_sql_query(const HookCall& call);
Doc format_external_view_query(const HookCall& call);
Doc format_external_view(const HookCall& call);
Doc format_external_sql_extract(const HookCall& call);
Doc format_external_view_extract(const HookCall& call);
Doc format_external_redis(const HookCall& call);
Doc format_external_http(const HookCall& call);
// The connection definitions: NAME(dsn WITH (PROPERTY = value, ...)).
FormattingHook format_source_with_properties(std::string name, std::string dsn_param,
                                             std::vector<std::string> property_params);

Doc format_udf(const HookCall& call);
Doc format_prepared_statement(const HookCall& call);

Doc format_null(const HookCall& call);
Doc format_empty(const HookCall& call);
Doc format_position(const HookCall& call);
Doc format_compare_chain(const HookCall& call);
// The symbols of the comparison chain's operator names; a name not listed prints as is.
std::string_view compare_chain_symbol(std::string_view operator_name) noexcept;

// --- aggregations and windows -------------------------------------------------------------------

// What an aggregate or window call prints beyond its name and arguments. The hook table
// sets these per function, so the hooks never test the name they print.
struct AggregateShape {
  // A call that counts rows: "NAME(*)" without an argument.
  bool star_without_argument = false;
  // DISTINCT written on the call is printed before the first argument.
  bool prints_distinct = false;
};

// The aggregates that differ only in name and arguments: NAME(args) FILTER (WHERE c)
// GROUP BY keys; a row-counting shape prints "*" for an absent "expr" and DISTINCT before it.
FormattingHook format_aggregation(std::string display_name, std::vector<std::string> expr_params,
                                  std::vector<std::string> optional_params = {},
                                  AggregateShape shape = {});
Doc format_aggregation_array_agg(const HookCall& call);
Doc format_aggregation_string_agg(const HookCall& call);
// The ORDER BY items of an aggregation or window call: expression, direction, NULLS. With
// `commented_from`, each expression from that place on is followed by the comments the call
// recorded at its place: one written after the expression is read there again by the next
// pass, and one after the direction, which the parser gives to the whole call, is not
// recorded there.
std::vector<Doc> build_order_by_items(const HookCall& call,
                                      std::optional<std::size_t> commented_from = std::nullopt);
// One grouping key bare, several "(a, b)".
Doc format_group_by_keys(const std::vector<Doc>& keys);
FormattingHook format_window_function(std::string display_name, AggregateShape shape = {});

// --- registration ------------------------------------------------------------------------------

// Registers every hook in the formatter's table (once per process; later calls do nothing).
void install_formatting_hooks();

}  // namespace lumora::format
