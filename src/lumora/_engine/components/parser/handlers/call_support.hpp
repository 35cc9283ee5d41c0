#pragma once
// Helpers shared by the listener's expression and call handlers, and by the statement
// handlers that need them: operand references, the chaining token, the guards that keep
// forbidden calls out of a TRANSFORM, the leading modifiers of statements, the WITH
// property list of source calls, the EXTEND parameter list and the explicit call-form
// table.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "pycompat/value.hpp"

namespace lumora::parser {

// --- operands ------------------------------------------------------------------------------

// The reference of an operand (display_feature): a text value.
inline pycompat::Value ref_of(const CustomOmrelListener& self, const ParseNode* node) {
  return self.param_reference_value(node);
}
// The same, or none for an absent operand.
inline pycompat::Value ref_or_none(const CustomOmrelListener& self, const ParseNode* node) {
  return node == nullptr ? pycompat::Value() : ref_of(self, node);
}
// A list of the references of the nodes, in order.
template <class Node>
pycompat::Value refs_of(const CustomOmrelListener& self, const std::vector<Node*>& nodes) {
  pycompat::Value out = pycompat::Value::list();
  out.as_list().items().reserve(nodes.size());
  for (const Node* node : nodes) out.as_list().append(ref_of(self, node));
  return out;
}
template <class Node>
std::vector<const ParseNode*> as_param_contexts(const std::vector<Node*>& nodes) {
  return std::vector<const ParseNode*>(nodes.begin(), nodes.end());
}

// The terminal of `parent` that carries `token` (labelled tokens are read as tokens, and
// keyed like the native road's terminal nodes); null when there is none.
// The chainable expression a chain link or an operator applies to (the first child of that
// rule), told by its rule index: the generated accessor casts each child through the class
// hierarchy.
inline omrel::OmrelParser::ChainableExpressionContext* chainable_base(
    const antlr4::ParserRuleContext* ctx) {
  return rule_child<omrel::OmrelParser::ChainableExpressionContext>(
      ctx, omrel::OmrelParser::RuleChainableExpression);
}
// The unparsed block of a source clause, told in the same way.
inline omrel::OmrelParser::UnparsedBlockContext* unparsed_block_of(
    const antlr4::ParserRuleContext* ctx) {
  return rule_child<omrel::OmrelParser::UnparsedBlockContext>(
      ctx, omrel::OmrelParser::RuleUnparsedBlock);
}

antlr4::tree::TerminalNode* terminal_of(const antlr4::ParserRuleContext* parent,
                                        const antlr4::Token* token);

// The text of a token, without one pair of enclosing quotes.
std::optional<std::string> token_text(const antlr4::Token* token);

// --- chaining ------------------------------------------------------------------------------

// The chaining token among the node's children: "->" ARROW, "|>" PIPE, "." DOT; DOT when
// no child is one of them.
shared::ChainingOperatorEnum detect_chaining_operator(const antlr4::ParserRuleContext* ctx);

// --- chained forms and join clauses ------------------------------------------------------

// "<code>" when a call is written with both ON and VIA (or BIND TO): one join specification.
void reject_on_with_equi_join_clauses(const ParseNode* ctx, std::string_view error_code,
                                      std::string_view function_label, bool has_on, bool has_via,
                                      bool has_bind_to);

// The chain node (base, operator, chained call) of a chained form, and its base.
struct Chain {
  omrel::OmrelParser::ChainableFeatureExpressionContext* node;
  antlr4::ParserRuleContext* base;
};
// The chain of a chained call; "<code_prefix>-CHAIN-NO-PARENT" / "-CHAIN-NO-BASE" without one.
Chain require_chain(antlr4::ParserRuleContext* ctx, std::string_view code_prefix,
                    std::string_view label, std::string_view parent_message);

// --- aggregate families ----------------------------------------------------------------

// The families of the aggregates the language knows; each takes its own argument count.
enum class AggregateFamily {
  collection,
  counting,
  plain,
  two_variable,
  percentile,
  quantile,
  string,
  extremes,
  arg_extremes
};

// The family of an aggregate (the text of its keyword); none for a name that is no
// aggregate. Window calls accept FILTER exactly for these names.
std::optional<AggregateFamily> aggregate_family(std::string_view name);

// --- the explicit call-form table (explicit_call_form.hpp) ---------------------------------

// The head of a name that the language writes with a dedicated syntax ("CONCAT" ->
// "CONCAT_FN", "POSITION" -> "POSITION", "PRINTF" -> "FORMAT_FN"); none for other names.
std::optional<std::string_view> operator_head_looking_like_function(std::string_view name);
// The call form the user should write instead of NAME(...); none when there is none.
std::optional<std::string> dedicated_operator_syntax_hint(std::string_view name);
// The BIND family, valid only in FOR bindings.
bool is_bind_function(std::string_view name);

// --- TRANSFORM guards ------------------------------------------------------------------------

// Some ancestor of the node (the node itself excluded) is a TRANSFORM call.
bool is_inside_transform_cua(const ParseNode* ctx);
void reject_forbidden_inside_transform_cua(const ParseNode* ctx, std::string_view error_code,
                                           std::string_view function_label,
                                           std::string_view remediation);
void reject_nested_transform_cua(const ParseNode* ctx);
void reject_extend_inside_transform_cua(const ParseNode* ctx);
void reject_recurse_inside_transform_cua(const ParseNode* ctx);
void reject_related_inside_transform_cua(const ParseNode* ctx, std::string_view function);
void reject_unnest_inside_transform_cua(const ParseNode* ctx);
void reject_external_inside_transform_cua(const ParseNode* ctx, std::string_view function);

// --- statement and call modifiers ------------------------------------------------------------

struct ModifierEntry {
  std::string label;      // "DISTINCT", "TEMPORARY", "OR_REPLACE"
  const ParseNode* node;  // the terminal that carried it
};

// The label of a modifier terminal; none for rule contexts and empty texts.
std::optional<std::string> terminal_modifier_label(const ParseNode* node);
// The modifiers written at the head of a statement context, in child order.
std::vector<ModifierEntry> parse_leading_modifiers(const antlr4::ParserRuleContext* ctx);
// The modifier as messages name it ("OR REPLACE" as written, "TEMPORARY").
std::string modifier_display_label(std::string_view label, const ParseNode* node);
// "PARSER-DUPLICATE-MODIFIER" at the second occurrence of a modifier.
void reject_duplicate_modifiers(const antlr4::ParserRuleContext* ctx);
void reject_duplicate_modifiers(const std::vector<ModifierEntry>& modifiers);
// A leading modifier, or a direct keyword child, of one of the names. The second form is
// given the context's leading modifiers (parse_leading_modifiers), for a handler that asks
// several questions of them.
bool has_modifier(const antlr4::ParserRuleContext* ctx,
                  std::initializer_list<std::string_view> names);
bool has_modifier(const antlr4::ParserRuleContext* ctx, const std::vector<ModifierEntry>& modifiers,
                  std::initializer_list<std::string_view> names);
// SELECT DISTINCT is refused (inside TRANSFORM with its own code), unless TRACE is written.
void reject_select_distinct(const antlr4::ParserRuleContext* ctx);
void reject_select_distinct(const antlr4::ParserRuleContext* ctx,
                            const std::vector<ModifierEntry>& modifiers);

// --- WITH property lists ------------------------------------------------------------------

// One slot per allowed name, in the allowed order: the reference of the value written for
// it, or none; an empty list without a property list. A name outside the allowed list is
// refused with "SOURCE-FUNCTION-INVALID-PROPERTIES" at `call`. A DEFAULT value stands for
// the property's default, so its slot is none. The values of `secret_properties`
// (credentials) are referenced with secret_reference.
pycompat::Value properties_as_params(const CustomOmrelListener& self,
                                     const antlr4::ParserRuleContext* call,
                                     omrel::OmrelParser::PropertiesContext* properties,
                                     const std::vector<std::string_view>& possible_properties,
                                     const std::vector<std::string_view>& secret_properties = {});

// The reference of an operand that may hold a credential: as ref_of, but a node the value
// store does not know is reported and referenced without its text, so that the secret
// reaches no log and no parameter.
pycompat::Value secret_reference(const CustomOmrelListener& self, const ParseNode* node);

// --- request text held as a query literal ------------------------------------------------

// The "QueryLiteral" token of a piece of the request written out in place (a TRANSFORM or
// RECURSE body, an EXTEND item or ON condition), to be compiled again as request text. A
// query literal's value holds its single quotes doubled, as that of a backtick literal
// does, and its readers undo that; the source text is doubled here, so that the text they
// get back is the text as written, its own string literals' doubled quotes included.
pycompat::Value source_text_literal(CustomOmrelListener& self, std::string_view text);

// The text of the inner query of a TRANSFORM or a RECURSE as the call keeps it: everything
// between the tokens on either side of the query (its opening parenthesis, and the
// parenthesis or keyword after it), less the outer whitespace, so that a comment written
// before the query's first token or after its last one is the body's own, as one written
// inside it is; and the places of the text's first and last characters.
struct InnerQueryText {
  std::string text;
  std::int64_t start_index = -1;
  std::int64_t stop_index = -1;
};
InnerQueryText inner_query_text(const antlr4::ParserRuleContext* query);

// The "body_span" entry of the call's record: the span of its inner query's text, which
// comment attachment leaves to the body (none when the text has no place).
pycompat::Value inner_query_span_entry(const InnerQueryText& body);

// The "body_spans" entry of a call that keeps some of its operands as their source text
// (EVAL_CONST's expression, EXTEND's items and condition after ON, the rows or SQL text of
// EXTERNAL_COLUMNS, INLINE_COLUMNS and BIND_COLUMNS, a UDF's SQL body): the spans of those
// texts, from the first token's first character to the last token's last one. Comment
// attachment leaves a comment inside one to the text, which prints it.
pycompat::Value verbatim_spans_entry(const std::vector<const antlr4::ParserRuleContext*>& texts);

// --- EXTEND parameters ----------------------------------------------------------------------

// The "QueryLiteral" tokens of the source texts of the items' expressions, in order.
pycompat::Value capture_extend_on_field_exprs(
    CustomOmrelListener& self,
    const std::vector<omrel::OmrelParser::RowValueFieldContext*>& add_items);
// The "QueryLiteral" token of the ON condition's source text.
pycompat::Value capture_extend_on_condition(CustomOmrelListener& self,
                                            const antlr4::ParserRuleContext* on_ctx);
// The seven parameters of EXTEND (base, features, as_fields, binding_fields,
// binding_features, on_fields, on_condition). `on` is the call's ON condition or null.
pycompat::Value build_extend_register_params(
    CustomOmrelListener& self, const antlr4::ParserRuleContext* on, const ParseNode* base_expr,
    const std::vector<omrel::OmrelParser::RowValueFieldContext*>& add_items,
    const std::vector<omrel::OmrelParser::FieldIdentifierContext*>* binding_fields,
    const std::vector<omrel::OmrelParser::ExpressionContext*>* binding_features);

// The value and the field name of a row-value field (either alternative).
const ParseNode* row_field_expr(const omrel::OmrelParser::RowValueFieldContext* item);
const ParseNode* row_field_name(const omrel::OmrelParser::RowValueFieldContext* item);

}  // namespace lumora::parser
