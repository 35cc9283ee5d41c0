// The registration of every formatting hook in the formatter's table, by the canonical name
// of the language function it prints. The function catalogue runs it once as it loads (the
// chapter below), so the hooks are in place whenever a function's configuration is found.

#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::format {

namespace {

// Every registration in this file ends here. This overload takes a finished hook, so flags such as
// accepts_stylistic_details are settled by whoever built it.
void add(std::string name, FormattingHook hook) {
  register_formatting_hook(std::move(name), std::move(hook));
}

// Chosen when a plain function is passed by address; make_hook wraps it into the table's hook
// type. The flag defaults to false, so a body that should be marked as accepting stylistic details
// needs an explicit true at its registration.
void add(std::string name, Doc (*body)(const HookCall&), bool accepts_stylistic_details = false) {
  add(std::move(name), make_hook(body, accepts_stylistic_details));
}

// Each operator family has its own builder: symbols with default operand names, symbols with named
// operands, prefixes, postfix keywords and infix keywords. A new operator belongs in the table
// whose builder reads its parameters.
void install_operator_hooks() {
  struct Infix {
    const char* name;
    const char* symbol;
    // Set for the six comparisons and clear for the arithmetic operators; binary_op receives it
    // unchanged.
    bool has_digits;
    Prec prec;
  };
  for (const Infix& op : std::vector<Infix>{
           {"LESS_THAN", "<", true, Prec::PREDICATE},
           {"GREATER_THAN", ">", true, Prec::PREDICATE},
           {"LESS_THAN_OR_EQUALS", "<=", true, Prec::PREDICATE},
           {"GREATER_THAN_OR_EQUALS", ">=", true, Prec::PREDICATE},
           {"EQUALS", "=", true, Prec::PREDICATE},
           {"NOT_EQUALS", "!=", true, Prec::PREDICATE},
           {"ADD", "+", false, Prec::ADD_SUB},
           {"SUBTRACT", "-", false, Prec::ADD_SUB},
           {"MULTIPLY", "*", false, Prec::MUL_DIV},
           {"DIVIDE", "/", false, Prec::MUL_DIV},
           {"DIVIDE_TYPE", "//", false, Prec::MUL_DIV},
           {"MODULO", "%", false, Prec::MUL_DIV},
       }) {
    // The row for LESS_THAN becomes binary_op("<", true, Prec::PREDICATE), registered under
    // "LESS_THAN". No operand names are passed, unlike in the next table.
    add(op.name, binary_op(op.symbol, op.has_digits, op.prec));
  }
  // These operators name their operands in the row, because they differ: the shifts read "expr"
  // and "n", POW reads "expr" and "power". The strings must match the parameter names declared for
  // the function.
  struct Named {
    const char* name;
    const char* symbol;
    const char* left;
    const char* right;
    Prec prec;
  };
  // BITWISE_XOR shares the precedence level of BITWISE_OR, while BITWISE_AND has a level of its
  // own.
  for (const Named& op : std::vector<Named>{
           {"BITWISE_AND", "&", "left", "right", Prec::BITWISE_AND},
           {"BITWISE_OR", "|", "left", "right", Prec::BITWISE_OR},
           {"BITWISE_XOR", "^", "left", "right", Prec::BITWISE_OR},
           {"BITWISE_SHIFT_LEFT", "<<", "expr", "n", Prec::BITWISE_SHIFT},
           {"BITWISE_SHIFT_RIGHT", ">>", "expr", "n", Prec::BITWISE_SHIFT},
           {"POW", "^", "expr", "power", Prec::POW},
       }) {
    add(op.name, binary_op_named(op.symbol, op.left, op.right, op.prec));
  }
  // NOT differs from the three prefixes below in two ways: its operand is called "expr1" rather
  // than "expr", and it has its own precedence level instead of UNARY.
  add("NOT", unary_prefix("NOT", "expr1", Prec::NOT));
  add("UNARY_MINUS", unary_prefix("-", "expr", Prec::UNARY));
  add("UNARY_PLUS", unary_prefix("+", "expr", Prec::UNARY));
  add("BITWISE_NOT", unary_prefix("~", "expr", Prec::UNARY));

  add("IS_NULL", postfix_keyword_typed("IS NULL", Prec::PREDICATE));
  add("IS_NOT_NULL", postfix_keyword_typed("IS NOT NULL", Prec::PREDICATE));
  // The name is the lookup key and the keyword is the printed text. They part where the keyword
  // has spaces, as with NOT_LIKE and "NOT LIKE".
  struct Keyword {
    const char* name;
    const char* keyword;
    Prec prec;
    // Set only for the four rows of the LIKE family; the other keywords pass false.
    bool with_escape;
  };
  for (const Keyword& op : std::vector<Keyword>{
           {"AND", "AND", Prec::AND, false},
           {"OR", "OR", Prec::OR, false},
           {"LIKE", "LIKE", Prec::PREDICATE, true},
           {"NOT_LIKE", "NOT LIKE", Prec::PREDICATE, true},
           {"ILIKE", "ILIKE", Prec::PREDICATE, true},
           {"NOT_ILIKE", "NOT ILIKE", Prec::PREDICATE, true},
           {"IS_DISTINCT_FROM", "IS DISTINCT FROM", Prec::PREDICATE, false},
           {"IS_NOT_DISTINCT_FROM", "IS NOT DISTINCT FROM", Prec::PREDICATE, false},
           {"DISPLAYS_AS", "DISPLAYS AS", Prec::PREDICATE, false},
           {"NOT_DISPLAYS_AS", "NOT DISPLAYS AS", Prec::PREDICATE, false},
       }) {
    // Every row of this table reads its sides from "expr1" and "expr2", so a keyword operator with
    // other parameter names cannot simply be added as a row.
    add(op.name, binary_keyword(op.keyword, "expr1", "expr2", op.prec, op.with_escape));
  }
}

void install_predicate_hooks() {
  // Two keywords times three quantifiers give six names, and each is registered plain and negated,
  // so the loops add twelve hooks, from LIKE_ANY and NOT_LIKE_ANY to ILIKE_NONE and
  // NOT_ILIKE_NONE.
  for (const char* like : {"LIKE", "ILIKE"}) {
    for (const char* quantifier : {"ANY", "ALL", "NONE"}) {
      const std::string name = std::string(like) + "_" + quantifier;
      add(name, like_quantified_format(like, quantifier, Prec::PREDICATE));
      // Both builders get the same keyword and quantifier. The negation lies in the choice of
      // builder, not in the text passed to it.
      add("NOT_" + name, not_like_quantified_format(like, quantifier, Prec::PREDICATE));
    }
  }
  // Here the negated form uses the same builder and differs only in the keyword text, as it does
  // for IN_LIST below.
  add("BETWEEN", between_like("BETWEEN"));
  add("NOT_BETWEEN", between_like("NOT BETWEEN"));
  add("IN_LIST", in_list_like("IN"));
  add("NOT_IN_LIST", in_list_like("NOT IN"));
  // One builder serves the four casts. Each passes its own registered name, which is how cast_like
  // can tell them apart.
  for (const char* cast : {"CAST", "CAST_PG", "UNSAFE_CAST", "TRY_CAST"})
    add(cast, cast_like(cast));
}

// Most bodies here are plain functions, so the trailing true is the only mark of those that accept
// stylistic details. Leaving it out still compiles and registers the hook with the flag off.
void install_form_hooks() {
  add("CASE_WHEN", &format_case_when);
  add("CASE_WHEN_VALUE", &format_case_when_value);
  add("PARENTHESIZED", &format_parenthesized, true);
  add("BACKTICK_CONSTRUCTOR", &format_backtick_constructor);

  add("EXTRACT", &format_extract, true);
  add("DATE_PART", &format_extract_from_date, true);
  add("EXTERNAL_SQL", &format_external_sql);
  add("INPUT", &format_input);
  add("EVAL_CONST", &format_eval_const);

  add("ROW_CONSTRUCTOR", &format_row_constructor, true);
  add("ARRAY_CONSTRUCTOR", &format_array_constructor, true);
  add("ELEMENT_AT_POS", &format_element_at_pos);
  add("ELEMENTS_AT_POS", &format_elements_at_pos);
  add("SLICE_END", &format_slice_end);

  add("RELATED", &format_related, true);
  add("RELATED_EXTEND", &format_related_extend, true);
  add("VARIANT", &format_variant, true);
  add("MACRO", &format_macro, true);
  add("EXTEND", &format_extend, true);
  add("CARRY", &format_carry, true);

  add("CONCAT_FN", &format_concat_fn, true);
  add("CONCAT_WS_FN", &format_concat_ws_fn, true);
  add("FORMAT_FN", &format_format_fn, true);
  // Each row holds the registered name, the printed name and the parameter with the arguments. The
  // _FN ending belongs to the key alone: COALESCE_FN prints as COALESCE and reads "values".
  for (const auto& [name, display, param] :
       std::vector<std::tuple<const char*, const char*, const char*>>{
           {"MERGE_FN", "MERGE", "expressions"},
           {"ARRAY_MERGE_FN", "ARRAY_MERGE", "expressions"},
           {"ALL_FN", "ALL", "array"},
           {"ANY_FN", "ANY", "array"},
           {"NONE_FN", "NONE", "array"},
           {"GREATEST_FN", "GREATEST", "exprs"},
           {"LEAST_FN", "LEAST", "exprs"},
           {"COALESCE_FN", "COALESCE", "values"},
       }) {
    // No flag is given here, since format_variadic_op returns the hook already built.
    add(name, format_variadic_op(display, param));
  }
  // These three have bodies of their own instead of a row in the table above, and each is
  // registered with the stylistic details flag set.
  add("ARRAY_CONCAT_FN", &format_array_concat_fn, true);
  add("ZIP_FN", &format_zip_fn, true);
  add("ARRAY_MERGE_JOIN_FN", &format_array_merge_join_fn, true);
}

void install_definition_hooks() {
  add("BIND_VALUES", &format_bind_values, true);
  add("BIND_VALUE", &format_bind_value);
  add("BIND_COLUMNS", &format_bind_columns, true);
  add("BIND_SQL", &format_bind_sql);
  add("BIND_SQL_OR", &format_bind_sql_or);
  add("BIND_KEYSET", &format_bind_keyset);

  add("TRANSFORM", &format_transform, true);
  add("RECURSE", &format_recurse, true);

  // This key is spelled with hyphens, unlike the underscored names around it. It has to stay
  // exactly as the function's canonical name is written, or the lookup will not find the hook.
  add("POTENTIAL-MACRO-OR-UDF", &format_potential_macro, true);
  // The builder is given the name again because one builder serves both index functions.
  add("INDEX_UNIQUE", format_index_function("INDEX_UNIQUE"));
  add("INDEX_MULTI", format_index_function("INDEX_MULTI"));
  add("EVAL_AS_LITERAL", &format_at_literal);
  add("CONST_DEFINITION", &format_const_definition);

  add("EXTERNAL_COLUMNS", &format_external_columns, true);
  add("EXTERNAL_SQL_QUERY", &format_external_sql_query);
  add("EXTERNAL_VIEW_QUERY", &format_external_view_query);
  add("EXTERNAL_VIEW", &format_external_view);
  add("EXTERNAL_SQL_EXTRACT", &format_external_sql_extract);
  add("EXTERNAL_VIEW_EXTRACT", &format_external_view_extract);
  add("EXTERNAL_REDIS", &format_external_redis);
  add("EXTERNAL_HTTP", &format_external_http);
  // The connection parameter stands apart from the list of further properties: it is "dsn" for
  // JDBC and "uri" for the Redis and HTTP sources. A property added to one of these functions also
  // needs its name in the list here.
  add("SOURCE_JDBC", format_source_with_properties("SOURCE_JDBC", "dsn", {"timeout", "tables"}));
  add("SOURCE_REDIS",
      format_source_with_properties("SOURCE_REDIS", "uri",
                                    {"username", "password", "timeout", "key_patterns"}));
  add("SOURCE_HTTP",
      format_source_with_properties(
          "SOURCE_HTTP", "uri", {"method", "path", "headers", "query_params", "body", "timeout"}));

  add("UDF", &format_udf);
  add("PREPARED_STATEMENT", &format_prepared_statement);

  add("NULL", &format_null);
  add("EMPTY", &format_empty);
  add("POSITION", &format_position);
  add("COMPARE_CHAIN", &format_compare_chain);
}

// The same display name can be registered twice under different prefixes: SUM becomes AGG_SUM
// through format_aggregation and WF_SUM through format_window_function. A change to one table
// leaves the other form as it was.
void install_aggregation_hooks() {
  // COUNT counts rows: "COUNT(*)" without an argument, and COUNT(DISTINCT x).
  constexpr AggregateShape kCountsRows{.star_without_argument = true, .prints_distinct = true};
  struct Aggregate {
    const char* display_name;
    std::vector<std::string> expr_params;
    std::vector<std::string> optional_params;
    // Rows that leave the shape out get the default one; in this table only COUNT sets it.
    AggregateShape shape = {};
  };
  // The parameter lists are handed on in the order written. The two-variable statistics name
  // expr_y before expr_x, following SQL's dependent-then-independent order. Parameters in the
  // second list, such as num_values of MAX_BY, are kept apart as optional.
  const std::vector<Aggregate> aggregates = {
      {"ANY_VALUE", {"expr"}, {}},
      {"AVG", {"expr"}, {}},
      {"BOOL_AND", {"expr"}, {}},
      {"BOOL_OR", {"expr"}, {}},
      {"COUNT", {"expr"}, {}, kCountsRows},
      {"COUNT_IF", {"expr"}, {}},
      {"MAX", {"expr"}, {"num_values"}},
      {"MIN", {"expr"}, {"num_values"}},
      {"MAX_BY", {"expr", "expr_min_max"}, {"num_values"}},
      {"MIN_BY", {"expr", "expr_min_max"}, {"num_values"}},
      {"SUM", {"expr"}, {}},
      {"APPROX_DISTINCT", {"expr"}, {"precision"}},
      {"STDDEV_POP", {"expr"}, {}},
      {"STDDEV_SAMP", {"expr"}, {}},
      {"VAR_POP", {"expr"}, {}},
      {"VAR_SAMP", {"expr"}, {}},
      {"CORR", {"expr_y", "expr_x"}, {}},
      {"COVAR_POP", {"expr_y", "expr_x"}, {}},
      {"COVAR_SAMP", {"expr_y", "expr_x"}, {}},
      {"REGR_SLOPE", {"expr_y", "expr_x"}, {}},
      {"REGR_INTERCEPT", {"expr_y", "expr_x"}, {}},
      {"REGR_R2", {"expr_y", "expr_x"}, {}},
      {"APPROX_PERCENTILE", {"expr", "percentile"}, {}},
      {"PRODUCT", {"expr"}, {}},
      {"MEDIAN", {"expr"}, {}},
      {"QUANTILE_CONT", {"expr", "quantile"}, {}},
      {"QUANTILE_DISC", {"expr", "quantile"}, {}},
      {"BIT_AND", {"expr"}, {}},
      {"BIT_OR", {"expr"}, {}},
      {"BIT_XOR", {"expr"}, {}},
  };
  for (const Aggregate& a : aggregates) {
    // The prefix goes into the key only: the MAX row is registered as AGG_MAX, while the builder
    // receives "MAX".
    add(std::string("AGG_") + a.display_name,
        format_aggregation(a.display_name, a.expr_params, a.optional_params, a.shape));
  }
  // These two aggregates have dedicated bodies, so they are absent from the table above. Their
  // window forms do use the shared builder, through the rows ARRAY_AGG and STRING_AGG below.
  add("AGG_ARRAY_AGG", &format_aggregation_array_agg, true);
  add("AGG_STRING_AGG", &format_aggregation_string_agg, true);

  // A window row has no parameter lists, because format_window_function is given only the display
  // name and the shape.
  struct Window {
    const char* display_name;
    AggregateShape shape = {};
  };
  // Two rows depart from the default shape: COUNT reuses the one of its aggregate form, and
  // ARRAY_AGG turns on prints_distinct alone, without the star for a missing argument.
  const std::vector<Window> windows = {{"LEAD"},
                                       {"LAG"},
                                       {"FIRST_VALUE"},
                                       {"LAST_VALUE"},
                                       {"NTH_VALUE"},
                                       {"RANK"},
                                       {"ROW_NUMBER"},
                                       {"NTILE"},
                                       {"PERCENT_RANK"},
                                       {"CUME_DIST"},
                                       {"SUM"},
                                       {"AVG"},
                                       {"MIN"},
                                       {"MAX"},
                                       {"PRODUCT"},
                                       {"BIT_AND"},
                                       {"BIT_OR"},
                                       {"BIT_XOR"},
                                       {"COUNT", kCountsRows},
                                       {"APPROX_DISTINCT"},
                                       {"COUNT_IF"},
                                       {"ANY_VALUE"},
                                       {"ARRAY_AGG", {.prints_distinct = true}},
                                       {"MIN_BY"},
                                       {"MAX_BY"},
                                       {"STRING_AGG"},
                                       {"BOOL_AND"},
                                       {"BOOL_OR"},
                                       {"STDDEV_POP"},
                                       {"STDDEV_SAMP"},
                                       {"VAR_POP"},
                                       {"VAR_SAMP"},
                                       {"CORR"},
                                       {"COVAR_POP"},
                                       {"COVAR_SAMP"},
                                       {"REGR_SLOPE"},
                                       {"REGR_INTERCEPT"},
                                       {"REGR_R2"},
                                       {"MEDIAN"},
                                       {"QUANTILE_CONT"},
                                       {"QUANTILE_DISC"}};
  for (const Window& w : windows) {
    add(std::string("WF_") + w.display_name, format_window_function(w.display_name, w.shape));
  }
  // Registered outside the loop because key and display name do not follow its pattern: a row
  // "DENSE_RANK" would give the key WF_DENSE_RANK, not WF_RANK_DENSE.
  add("WF_RANK_DENSE", format_window_function("DENSE_RANK"));
}

// The catalogue chapter below points at this function. The guard against repeated work sits in
// install_formatting_hooks, so a direct call and the chapter can both happen in either order.
void load_formatting_hooks() { install_formatting_hooks(); }

}  // namespace

void install_formatting_hooks() {
  // One flag for the whole process. Concurrent callers wait until the running installation is
  // done, so no caller returns with the table half filled. If a step throws, the flag stays unset
  // and the next call starts again from the operator hooks.
  static std::once_flag once;
  std::call_once(once, [] {
    // No name occurs in two of the five groups, so their order does not decide which hook a name
    // gets. Keep new names distinct across the groups to preserve that.
    install_operator_hooks();
    install_predicate_hooks();
    install_form_hooks();
    install_definition_hooks();
    install_aggregation_hooks();
  });
}

// The catalogue attaches the hooks when it builds its configurations.
LUMORA_CATALOGUE_CHAPTER("lumora._engine.components.translator.functions.sql.core",
                         "formatting_hooks", &load_formatting_hooks);

}  // namespace lumora::format
