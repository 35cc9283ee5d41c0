// Helpers of the call handlers: the chaining token, the explicit call-form table, the
// TRANSFORM guards, statement modifiers, WITH property lists and the EXTEND parameters.
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/explicit_call_form.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/redaction.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {

using antlr4::ParserRuleContext;
using antlr4::tree::ParseTree;
using antlr4::tree::TerminalNode;
using omrel::OmrelParser;
using pycompat::Value;

// Matches by token identity, not by text, so of two equal keywords under one parent the right leaf
// is found. Only direct children are searched; a null argument or a token deeper in the tree gives
// null.
antlr4::tree::TerminalNode* terminal_of(const ParserRuleContext* parent,
                                        const antlr4::Token* token) {
  if (parent == nullptr || token == nullptr) return nullptr;
  for (ParseTree* child : parent->children) {
    if (TerminalNode* leaf = leaf_node(child); leaf != nullptr && leaf->getSymbol() == token)
      return leaf;
  }
  return nullptr;
}

std::optional<std::string> token_text(const antlr4::Token* token) { return get_text(token); }

// The first child that spells an operator decides. A null context, or one without such a child,
// counts as DOT, so the result alone does not prove that a dot was written.
shared::ChainingOperatorEnum detect_chaining_operator(const ParserRuleContext* ctx) {
  if (ctx != nullptr) {
    for (ParseTree* child : ctx->children) {
      // The words are at most two bytes, and removing a pair of quotes takes two: a child
      // whose tokens hold more than four bytes is none of them (the chain's base, whose
      // text would cost its whole subtree on every link of a long chain).
      const std::optional<std::string> text = get_text_within(child, 4);
      if (!text) continue;
      if (*text == "->") return shared::ChainingOperatorEnum::ARROW;
      if (*text == "|>") return shared::ChainingOperatorEnum::PIPE;
      if (*text == ".") return shared::ChainingOperatorEnum::DOT;
    }
  }
  return shared::ChainingOperatorEnum::DOT;
}

// --- chained forms and join clauses ------------------------------------------------------

void reject_on_with_equi_join_clauses(const ParseNode* ctx, std::string_view error_code,
                                      std::string_view function_label, bool has_on, bool has_via,
                                      bool has_bind_to) {
  // ON conflicts with VIA and with BIND TO alike. VIA and BIND TO together pass this test, as does
  // a call with no join clause at all.
  if (has_on && (has_via || has_bind_to)) {
    raise_user_exception(
        ctx, std::string(error_code),
        std::string(function_label) +
            " accepts one join specification: use ON for a match predicate or VIA for an equi key, "
            "not both.");
  }
}

// Gives a Chain whose two pointers are set, or raises, so callers need no null checks of their
// own. The context itself must not be null, as its parent is read at once. A prefix FOO leads to
// FOO-CHAIN-NO-PARENT or FOO-CHAIN-NO-BASE.
Chain require_chain(antlr4::ParserRuleContext* ctx, std::string_view code_prefix,
                    std::string_view label, std::string_view parent_message) {
  // The codes and messages are written only when the chain lacks a part.
  auto* node = exact_context<OmrelParser::ChainableFeatureExpressionContext>(ctx->parent);
  if (node == nullptr) {
    raise_user_exception(ctx, std::string(code_prefix) + "-CHAIN-NO-PARENT",
                         std::string(parent_message));
  }
  auto* base = chainable_base(node);
  if (base == nullptr) {
    raise_user_exception(
        ctx, std::string(code_prefix) + "-CHAIN-NO-BASE",
        "Chained " + std::string(label) +
            "() requires a base expression on the left of the chain operator; none was found.");
  }
  return {node, base};
}

// --- aggregate families ----------------------------------------------------------------

std::optional<AggregateFamily> aggregate_family(std::string_view name) {
  // Families group the functions that share a call shape, so adding a name to an array is enough
  // to have it treated like its neighbours.
  static constexpr std::array<std::string_view, 16> kPlain = {
      "SUM",     "AVG",        "ANY_VALUE",   "COUNT_IF", "APPROX_DISTINCT", "BOOL_AND",
      "BOOL_OR", "STDDEV_POP", "STDDEV_SAMP", "VAR_POP",  "VAR_SAMP",        "PRODUCT",
      "MEDIAN",  "BIT_AND",    "BIT_OR",      "BIT_XOR"};
  static constexpr std::array<std::string_view, 6> kTwoVariable = {
      "CORR", "COVAR_POP", "COVAR_SAMP", "REGR_SLOPE", "REGR_INTERCEPT", "REGR_R2"};
  static constexpr std::array<std::string_view, 4> kArgExtremes = {"MIN_BY", "MAX_BY", "ARG_MIN",
                                                                   "ARG_MAX"};
  // Names are compared as they stand, and the entries are upper case, so the caller has to pass
  // the name in upper case.
  if (name == "ARRAY_AGG") return AggregateFamily::collection;
  if (name == "COUNT") return AggregateFamily::counting;
  if (contains(kPlain, name)) return AggregateFamily::plain;
  if (contains(kTwoVariable, name)) return AggregateFamily::two_variable;
  if (name == "APPROX_PERCENTILE") return AggregateFamily::percentile;
  if (name == "QUANTILE_CONT" || name == "QUANTILE_DISC") return AggregateFamily::quantile;
  if (name == "STRING_AGG") return AggregateFamily::string;
  if (name == "MIN" || name == "MAX") return AggregateFamily::extremes;
  if (contains(kArgExtremes, name)) return AggregateFamily::arg_extremes;
  // No value means that the name is not one of the aggregates listed here; it is not an error.
  return std::nullopt;
}

// --- the explicit call-form table -------------------------------------------------------------

std::optional<std::string_view> operator_head_looking_like_function(std::string_view name) {
  // The view points at the string behind the returned pointer and copies nothing, so it is good
  // only for as long as that table entry exists.
  const std::string* head = _explicit_call_form_heads_and_fallbacks().find_look_alike(name);
  if (head == nullptr) return std::nullopt;
  return std::string_view(*head);
}

std::optional<std::string> dedicated_operator_syntax_hint(std::string_view name) {
  return get_dedicated_operator_syntax_hint(name);
}

bool is_bind_function(std::string_view name) {
  // These are the function names registered through exit_table in the bindings handlers;
  // BIND_KEYSET, which is registered separately, does not count.
  return name == "BIND_VALUES" || name == "BIND_VALUE" || name == "BIND_COLUMNS" ||
         name == "BIND_SQL" || name == "BIND_SQL_OR";
}

// --- TRANSFORM guards --------------------------------------------------------------------------

bool is_inside_transform_cua(const ParseNode* ctx) {
  // The walk starts at the parent, so a TRANSFORM node is not inside itself. That lets a TRANSFORM
  // handler pass its own context and be refused only when another TRANSFORM encloses it. A null
  // context gives false.
  for (const ParseTree* current = ctx != nullptr ? ctx->parent : nullptr; current != nullptr;
       current = current->parent) {
    if (exact_context<OmrelParser::TransformCUAFunctionContext>(current) != nullptr ||
        exact_context<OmrelParser::ChainedTransformCUAFunctionContext>(current) != nullptr) {
      return true;
    }
  }
  return false;
}

void reject_forbidden_inside_transform_cua(const ParseNode* ctx, std::string_view error_code,
                                           std::string_view function_label,
                                           std::string_view remediation) {
  // The guards below all end here and differ only in code, label and advice. Outside a TRANSFORM
  // the call returns without effect, so handlers can call a guard unconditionally.
  if (!is_inside_transform_cua(ctx)) return;
  raise_user_exception(ctx, std::string(error_code),
                       "TRANSFORM() inner queries cannot include " + std::string(function_label) +
                           "(); " + std::string(remediation));
}

void reject_nested_transform_cua(const ParseNode* ctx) {
  // Relies on the ancestor walk leaving out the node itself; were it included, every TRANSFORM
  // would be refused as nested.
  reject_forbidden_inside_transform_cua(
      ctx, "TRANSFORM-FORBIDDEN-TRANSFORM", "TRANSFORM",
      "use successive TRANSFORM() calls on the array instead (for example arr.TRANSFORM(SELECT "
      "field AS "
      "x).TRANSFORM(SELECT ...)), or flatten nested arrays with ARRAY_MERGE and FLATTEN().");
}

void reject_extend_inside_transform_cua(const ParseNode* ctx) {
  reject_forbidden_inside_transform_cua(
      ctx, "TRANSFORM-FORBIDDEN-EXTEND", "EXTEND",
      "enrich the array with EXTEND() before TRANSFORM() instead.");
}

void reject_recurse_inside_transform_cua(const ParseNode* ctx) {
  reject_forbidden_inside_transform_cua(ctx, "TRANSFORM-FORBIDDEN-RECURSE", "RECURSE",
                                        "run RECURSE() on the array before TRANSFORM() instead.");
}

void reject_related_inside_transform_cua(const ParseNode* ctx, std::string_view function) {
  reject_forbidden_inside_transform_cua(
      ctx, "TRANSFORM-FORBIDDEN-RELATED", function,
      "use " + std::string(function) + "() before TRANSFORM() for cross-entity data instead.");
}

void reject_unnest_inside_transform_cua(const ParseNode* ctx) {
  reject_forbidden_inside_transform_cua(ctx, "TRANSFORM-FORBIDDEN-UNNEST", "UNNEST",
                                        "it introduces a second, uncontrolled level of row "
                                        "expansion inside a single TRANSFORM; flatten the nested "
                                        "array first with FLATTEN()/ARRAY_MERGE(), or expand it "
                                        "with its own TRANSFORM() call outside this one.");
}

void reject_external_inside_transform_cua(const ParseNode* ctx, std::string_view function) {
  // The function name selects the advice. A name that fits none of the three branches is let
  // through without looking at the ancestors, so a new external function needs an entry here to be
  // refused inside TRANSFORM.
  if (function == "EXTERNAL_COLUMNS" || function == "INLINE_COLUMNS") {
    reject_forbidden_inside_transform_cua(
        ctx, "TRANSFORM-FORBIDDEN-EXTERNAL-COLUMNS", function,
        "map data sources with EXTERNAL_COLUMNS() before TRANSFORM() instead.");
  } else if (contains(DEPRECATED_EXTERNAL_FUNCTIONS, function)) {
    reject_forbidden_inside_transform_cua(ctx, "TRANSFORM-FORBIDDEN-EXTERNAL", function,
                                          "use EXTERNAL_COLUMNS() before TRANSFORM() instead of "
                                          "legacy EXTERNAL_SQL_* / EXTERNAL_VIEW_* calls.");
  } else if (function == "EXTERNAL_REDIS" || function == "EXTERNAL_HTTP") {
    reject_forbidden_inside_transform_cua(ctx, "TRANSFORM-FORBIDDEN-EXTERNAL", function,
                                          "resolve external data before TRANSFORM() instead.");
  }
}

// --- statement and call modifiers ------------------------------------------------------------

namespace {

std::string upper_trimmed(const std::optional<std::string>& text) {
  // Missing text becomes an empty string, which equals no keyword, so callers can compare the
  // result without testing for a value first.
  return text ? pycompat::upper(pycompat::strip(*text)) : std::string();
}

// The labels a statement class accepts; none for classes without modifiers.
const std::array<std::string_view, 3>* accepted_modifier_labels(std::string_view class_label) {
  // Null stands for a class that takes no modifiers, on which parse_leading_modifiers gives up
  // before it looks at a child.
  for (const ModifierLabels& entry : MODIFIER_LABELS_BY_CLASS) {
    if (entry.class_label == class_label) return &entry.labels;
  }
  return nullptr;
}

// The token type of a modifier keyword ("DISTINCT"), or 0 for a name that is none.
std::size_t token_type_named(std::string_view name) {
  // Zero can mark "no such keyword" because ANTLR numbers real token types from 1. A name missing
  // here can still be found by has_modifier among the leading entries, but not by its scan of the
  // children.
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 7> kTypes = {{
      {"ALL", OmrelParser::ALL},
      {"DISTINCT", OmrelParser::DISTINCT},
      {"MY", OmrelParser::MY},
      {"OR_REPLACE", OmrelParser::OR_REPLACE},
      {"RECENT", OmrelParser::RECENT},
      {"TEMPORARY", OmrelParser::TEMPORARY},
      {"TRACE", OmrelParser::TRACE},
  }};
  for (const auto& [keyword, type] : kTypes) {
    if (keyword == name) return type;
  }
  return 0;
}

}  // namespace

std::optional<std::string> terminal_modifier_label(const ParseNode* node) {
  // Rule nodes have no label, so the scan of leading modifiers ends at the first of them.
  if (!is_terminal_node(node)) return std::nullopt;
  const std::string text = upper_trimmed(get_text(node));
  if (text.empty()) return std::nullopt;
  std::string without_spaces;
  for (char c : text) {
    if (c != ' ') without_spaces += c;
  }
  // Several spellings meet in one label. Dropping blanks covers "or replace" and "orreplace"; the
  // search for both words also covers a token whose words are parted by something other than
  // blanks, such as a line break.
  if (without_spaces == "ORREPLACE" ||
      (text.find("OR") != std::string::npos && text.find("REPLACE") != std::string::npos)) {
    return std::string("OR_REPLACE");
  }
  std::string label = text;
  // Inner blanks become underscores, the form in which labels are compared with the accepted ones.
  std::replace(label.begin(), label.end(), ' ', '_');
  return label;
}

// Walks the children from the left and collects modifiers until it meets something that is neither
// a modifier nor a known prefix word. Repeated modifiers are kept as separate entries, because
// reject_duplicate_modifiers works from this list.
std::vector<ModifierEntry> parse_leading_modifiers(const ParserRuleContext* ctx) {
  std::vector<ModifierEntry> entries;
  if (ctx == nullptr) return entries;
  const std::array<std::string_view, 3>* accepted = accepted_modifier_labels(get_class_name(ctx));
  if (accepted == nullptr) return entries;
  const auto& children = ctx->children;
  std::size_t i = 0;
  while (i < children.size()) {
    const ParseTree* child = children[i];
    const std::optional<std::string> label = terminal_modifier_label(child);
    // OR and REPLACE may arrive as two leaves. They form one entry, tied to the REPLACE leaf, and
    // both are stepped over; the bound on i + 1 covers an OR that is the last child.
    if (label && *label == "OR" && i + 1 < children.size() &&
        upper_trimmed(get_text(children[i + 1])) == "REPLACE") {
      entries.push_back({"OR_REPLACE", children[i + 1]});
      i += 2;
      continue;
    }
    // Tested ahead of the prefix words, so a word that is in both sets is recorded as a modifier
    // and not skipped.
    if (label && !label->empty() &&
        std::find(accepted->begin(), accepted->end(), *label) != accepted->end()) {
      entries.push_back({*label, child});
      ++i;
      continue;
    }
    // Prefix words are passed over without an entry, since the modifiers may stand after them.
    if (is_terminal_node(child) &&
        contains(MODIFIER_PREFIX_TERMINALS, upper_trimmed(get_text(child)))) {
      ++i;
      continue;
    }
    // Stopping here keeps a keyword from the body of the statement from being taken for a leading
    // modifier.
    break;
  }
  return entries;
}

std::string modifier_display_label(std::string_view label, const ParseNode* node) {
  // OR_REPLACE is shown as the node's source spells it, with a fixed wording if the node has no
  // text. Other labels are shown with their underscores turned back into blanks.
  if (label == "OR_REPLACE") {
    const std::optional<std::string> text = get_text(node);
    return text ? std::string(pycompat::strip(*text)) : std::string("OR REPLACE");
  }
  std::string display(label);
  std::replace(display.begin(), display.end(), '_', ' ');
  return display;
}

void reject_duplicate_modifiers(const ParserRuleContext* ctx) {
  reject_duplicate_modifiers(parse_leading_modifiers(ctx));
}

void reject_duplicate_modifiers(const std::vector<ModifierEntry>& modifiers) {
  std::vector<std::string> seen;
  for (const ModifierEntry& entry : modifiers) {
    // The error is placed on the repeated entry: in DISTINCT DISTINCT the first is put in seen and
    // the second raises. Labels are compared, so different spellings of OR REPLACE count as the
    // same modifier.
    if (std::find(seen.begin(), seen.end(), entry.label) != seen.end()) {
      raise_user_exception(entry.node, "PARSER-DUPLICATE-MODIFIER",
                           "modifier '" + modifier_display_label(entry.label, entry.node) +
                               "' specified more than once");
    }
    seen.push_back(entry.label);
  }
}

bool has_modifier(const ParserRuleContext* ctx, std::initializer_list<std::string_view> names) {
  if (ctx == nullptr) return false;
  // Parses the modifiers anew on each call; a handler that asks several questions can parse once
  // and use the overload that takes the entries.
  return has_modifier(ctx, parse_leading_modifiers(ctx), names);
}

// Looks in two places: the labels of the leading entries, then the token types of the direct
// children. One match for one name is enough, so several names mean "any of these".
bool has_modifier(const ParserRuleContext* ctx, const std::vector<ModifierEntry>& modifiers,
                  std::initializer_list<std::string_view> names) {
  if (ctx == nullptr) return false;
  // Most statements are written without modifiers: the names are upper-cased only for some.
  if (!modifiers.empty()) {
    std::vector<std::string> wanted;
    for (std::string_view name : names) wanted.push_back(pycompat::upper(name));
    for (const ModifierEntry& entry : modifiers) {
      if (std::find(wanted.begin(), wanted.end(), entry.label) != wanted.end()) return true;
    }
  }
  // A keyword child of that name (the accessor NAME() of the context holds a token), found
  // by the leaves' token types without a cast per child.
  for (std::string_view name : names) {
    // Here the name is looked up as given, without the upper-casing used for the entries, so names
    // should be passed in upper case, as in DISTINCT.
    const std::size_t type = token_type_named(name);
    if (type == 0) continue;
    // Covers all direct children, not only the leading ones, so a keyword that stands after the
    // point where the modifier scan stopped is found as well.
    for (const ParseTree* child : ctx->children) {
      const antlr4::tree::TerminalNode* leaf = leaf_node(child);
      if (leaf == nullptr) continue;
      const antlr4::Token* symbol = const_cast<antlr4::tree::TerminalNode*>(leaf)->getSymbol();
      if (symbol != nullptr && symbol->getType() == type) return true;
    }
  }
  return false;
}

void reject_select_distinct(const ParserRuleContext* ctx) {
  reject_select_distinct(ctx, parse_leading_modifiers(ctx));
}

void reject_select_distinct(const ParserRuleContext* ctx,
                            const std::vector<ModifierEntry>& modifiers) {
  // The modifiers are parsed once by the caller and used for both questions; without DISTINCT
  // nothing else is examined.
  if (!has_modifier(ctx, modifiers, {"DISTINCT"})) return;
  // TRACE lifts the ban: a SELECT with both TRACE and DISTINCT passes, inside TRANSFORM too,
  // because this return stands before that check.
  if (has_modifier(ctx, modifiers, {"TRACE"})) return;
  // Asked before the class of the context, so that a SELECT within TRANSFORM gets the advice on
  // ARRAY_DISTINCT() instead of the one on GROUP BY.
  if (is_inside_transform_cua(ctx)) {
    raise_user_exception(
        ctx, "TRANSFORM-SELECT-DISTINCT-NOT-SUPPORTED",
        "SELECT DISTINCT is not supported inside TRANSFORM(); chain ARRAY_DISTINCT() on the "
        "transformed array instead (for example arr.TRANSFORM(SELECT key).ARRAY_DISTINCT()).");
  }
  // The class only changes the wording; both messages below use the same error code.
  if (get_class_name(ctx) == "QueryFeatureDefinitionSpecification") {
    raise_user_exception(ctx, "QUERY-SELECT-DISTINCT-NOT-SUPPORTED",
                         "SELECT DISTINCT is not supported in Omrel; deduplicate with GROUP BY on "
                         "aggregate or output "
                         "keys instead.");
  }
  raise_user_exception(
      ctx, "QUERY-SELECT-DISTINCT-NOT-SUPPORTED",
      "SELECT DISTINCT is not supported in Omrel; deduplicate rows with GROUP BY on the main query "
      "presentation layer instead.");
}

// --- WITH property lists --------------------------------------------------------------------

Value properties_as_params(const CustomOmrelListener& self, const ParserRuleContext* call,
                           OmrelParser::PropertiesContext* properties,
                           const std::vector<std::string_view>& possible_properties,
                           const std::vector<std::string_view>& secret_properties) {
  // The result follows possible_properties, not the written order: with a, b, c possible and c =
  // 1, a = 2 written, it is the reference of 2, None, the reference of 1. Without a property list
  // it is an empty list, not a row of None.
  Value out = Value::list();
  if (properties == nullptr) return out;
  // Name -> value node, in order of first appearance; a later value replaces an earlier one.
  std::vector<std::pair<std::string, OmrelParser::PropertyValueContext*>> written;
  if (auto* assignments = properties->propertyAssignments()) {
    for (OmrelParser::Property_Context* property : assignments->property_()) {
      const std::string name = get_text(property->identifier()).value_or(std::string());
      // A linear search keeps the written order, which a map sorted by name would lose; that order
      // decides which unknown property is reported first.
      auto it = std::find_if(written.begin(), written.end(),
                             [&](const auto& w) { return w.first == name; });
      if (it == written.end()) {
        written.emplace_back(name, property->propertyValue());
      } else {
        it->second = property->propertyValue();
      }
    }
  }
  std::string allowed;
  for (std::string_view name : possible_properties) {
    if (!allowed.empty()) allowed += ", ";
    allowed += name;
  }
  // All names are checked before a value is referenced, so a misspelt property raises instead of
  // being silently passed over by the loop below.
  for (const auto& [name, value] : written) {
    if (std::find(possible_properties.begin(), possible_properties.end(), name) ==
        possible_properties.end()) {
      raise_user_exception(call, "SOURCE-FUNCTION-INVALID-PROPERTIES",
                           "Unknown property '" + name +
                               "' for this SOURCE_* call; allowed properties are: " + allowed);
    }
  }
  for (std::string_view name : possible_properties) {
    auto it = std::find_if(written.begin(), written.end(),
                           [&](const auto& w) { return w.first == name; });
    // A property left out, one without a value and one set to DEFAULT all give None, so the reader
    // of the parameters cannot tell them apart.
    if (it == written.end() || it->second == nullptr ||
        exact_context<OmrelParser::DefaultPropertyValueContext>(it->second) != nullptr) {
      out.as_list().append(Value());
    } else if (std::find(secret_properties.begin(), secret_properties.end(), name) !=
               secret_properties.end()) {
      // Secret values take a separate path, because the fallback there holds a redaction mark and
      // a hash where the source text would be.
      out.as_list().append(secret_reference(self, it->second));
    } else {
      out.as_list().append(ref_of(self, it->second));
    }
  }
  return out;
}

Value secret_reference(const CustomOmrelListener& self, const ParseNode* node) {
  // A value that the parser state already knows is returned as found. Only an unknown one goes on
  // to the fallback, which warns and returns a marked text instead of raising.
  if (std::optional<std::string> known = self.global_state.display_feature(node, true))
    return Value(*known);
  // Both the log entry and the returned text are built from the hash and the redaction mark, so
  // the secret's own text must not be added to display.
  const std::string hash = get_hash(node);
  std::string display = "UNKNOWN! " + hash + " " + std::string(shared::kRedacted);
  shared::get_logger().warning(
      "DISPLAY-FEATURE-UNKNOWN will_be_skipped=" +
          std::string(self.global_state.inside_sql_query() ? "True" : "False") + ": " + display,
      {{"feature_name", hash}});
  return Value(std::move(display));
}

// --- EXTEND parameters ----------------------------------------------------------------------

const ParseNode* row_field_expr(const OmrelParser::RowValueFieldContext* item) {
  // An item comes in two grammar alternatives, each with its own expr member; for another class
  // the result is null. A new alternative has to be added here and in row_field_name alike.
  if (const auto* expr = exact_context<OmrelParser::RowValueFieldExprContext>(item))
    return expr->expr;
  if (const auto* assign = exact_context<OmrelParser::RowValueFieldAssignContext>(item))
    return assign->expr;
  return nullptr;
}

const ParseNode* row_field_name(const OmrelParser::RowValueFieldContext* item) {
  // The name can be null even for a known alternative, when the item has no AS name;
  // build_extend_register_params then records None for it.
  if (const auto* expr = exact_context<OmrelParser::RowValueFieldExprContext>(item))
    return expr->as_fieldname;
  if (const auto* assign = exact_context<OmrelParser::RowValueFieldAssignContext>(item)) {
    return assign->as_fieldname;
  }
  return nullptr;
}

Value source_text_literal(CustomOmrelListener& self, std::string_view text) {
  // Single quotes are doubled before hashing, so that the text can stand within a quoted literal:
  // it's is stored as it''s.
  return Value(self.global_state.hash_value_and_log(Value(pycompat::replace(text, "'", "''")),
                                                    "QueryLiteral"));
}

namespace {

const antlr4::Token* first_token(antlr4::tree::ParseTree* node) {
  // A null node fails both casts and gives null, so the result of neighbour can be passed on
  // unchecked.
  if (auto* terminal = dynamic_cast<antlr4::tree::TerminalNode*>(node))
    return terminal->getSymbol();
  if (auto* rule = dynamic_cast<antlr4::ParserRuleContext*>(node)) return rule->start;
  return nullptr;
}

const antlr4::Token* last_token(antlr4::tree::ParseTree* node) {
  if (auto* terminal = dynamic_cast<antlr4::tree::TerminalNode*>(node))
    return terminal->getSymbol();
  if (auto* rule = dynamic_cast<antlr4::ParserRuleContext*>(node)) return rule->stop;
  return nullptr;
}

// The node written right before (`step` -1) or right after (`step` 1) `node`: its sibling
// there, or that of the nearest ancestor that has one.
antlr4::tree::ParseTree* neighbour(antlr4::tree::ParseTree* node, int step) {
  // Climbs while the node is the first (or last) child of its parent. For the query in "( query )"
  // wrapped in rules with a single child, the climb passes those rules and stops at the level
  // where the parenthesis is a sibling.
  for (antlr4::tree::ParseTree* at = node; at != nullptr && at->parent != nullptr;
       at = at->parent) {
    const std::vector<antlr4::tree::ParseTree*>& siblings = at->parent->children;
    const auto it = std::find(siblings.begin(), siblings.end(), at);
    // A node that its parent does not list has no known place among the siblings, so the search
    // ends.
    if (it == siblings.end()) return nullptr;
    if (step < 0 && it != siblings.begin()) return *(it - 1);
    if (step > 0 && it + 1 != siblings.end()) return *(it + 1);
  }
  return nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

InnerQueryText inner_query_text(const antlr4::ParserRuleContext* query) {
  InnerQueryText out;
  // A query without both end tokens has no place in the source, so the default-built result goes
  // back with no text set.
  if (query == nullptr || query->start == nullptr || query->stop == nullptr) return out;
  auto* node = const_cast<antlr4::ParserRuleContext*>(query);
  // The query's own text and range are set first as the fallback: the early returns below leave
  // this result, which lacks only the comments around the query.
  out.text = get_input_stream(query);
  out.start_index = static_cast<std::int64_t>(query->start->getStartIndex());
  out.stop_index = static_cast<std::int64_t>(query->stop->getStopIndex());
  const antlr4::Token* before = last_token(neighbour(node, -1));
  const antlr4::Token* after = first_token(neighbour(node, 1));
  antlr4::CharStream* chars = query->start->getInputStream();
  if (before == nullptr || after == nullptr || chars == nullptr) return out;
  // The range is widened from just after the previous token to just before the next. Token indexes
  // are inclusive at both ends, hence the + 1 and - 1.
  const auto from = static_cast<std::int64_t>(before->getStopIndex()) + 1;
  const auto to = static_cast<std::int64_t>(after->getStartIndex()) - 1;
  // Only hidden text (blanks and comments) stands between those tokens and the query.
  if (from > out.start_index || to < out.stop_index) return out;
  const std::string around =
      chars->getText(antlr4::misc::Interval(static_cast<ssize_t>(from), static_cast<ssize_t>(to)));
  // The blanks are single characters, so that the places move by as many as are dropped.
  std::size_t lead = 0;
  while (lead < around.size() && is_blank(around[lead])) ++lead;
  // The search for the end stops at lead, so for text that is all blanks the two meet, and the
  // next test keeps the fallback.
  std::size_t end = around.size();
  while (end > lead && is_blank(around[end - 1])) --end;
  if (end == lead) return out;
  out.text = around.substr(lead, end - lead);
  // A line comment after the query keeps the line break that ends it: the text is compiled
  // inside a longer request, whose next clause it would take in.
  if (out.stop_index < to) {
    const std::string after_query = chars->getText(
        antlr4::misc::Interval(static_cast<ssize_t>(out.stop_index + 1), static_cast<ssize_t>(to)));
    // Trailing blanks are left out of the search for the last line; otherwise a final line break
    // would make that line look empty and hide the comment before it. The test for zero keeps kept
    // - 1 from wrapping.
    std::size_t kept = after_query.size();
    while (kept > 0 && is_blank(after_query[kept - 1])) --kept;
    const std::size_t last_line = after_query.rfind('\n', kept == 0 ? 0 : kept - 1);
    // Only the last line with text matters, as earlier line comments still have their line breaks.
    // For " -- note" and a line break, the last line holds "--" and a break is added; with a block
    // comment alone on the last line none is.
    const std::size_t tail = last_line == std::string::npos ? 0 : last_line + 1;
    if (tail < kept && after_query.substr(tail, kept - tail).find("--") != std::string::npos)
      out.text += '\n';
  }
  out.start_index = from + static_cast<std::int64_t>(lead);
  out.stop_index = to - static_cast<std::int64_t>(around.size() - end);
  return out;
}

Value inner_query_span_entry(const InnerQueryText& body) {
  // A negative start, or a stop before the start, gives None instead of an entry, so no reversed
  // span is passed on.
  if (body.start_index < 0 || body.stop_index < body.start_index) return Value();
  return Value::dict(
      {{Value("body_span"), Value::list({Value(body.start_index), Value(body.stop_index)})}});
}

Value verbatim_spans_entry(const std::vector<const ParserRuleContext*>& texts) {
  Value spans = Value::list();
  for (const ParserRuleContext* rule : texts) {
    // Nodes without both end tokens are left out silently. The entry is returned even if no span
    // remains, with an empty list, so the spans need not match the texts by index.
    if (rule == nullptr || rule->start == nullptr || rule->stop == nullptr) continue;
    const auto start = static_cast<std::int64_t>(rule->start->getStartIndex());
    const auto stop = static_cast<std::int64_t>(rule->stop->getStopIndex());
    // A rule that matched no tokens has its stop token before its start token in ANTLR, which this
    // test filters out; a span of one character, where both are equal, stays.
    if (start < 0 || stop < start) continue;
    spans.as_list().append(Value::list({Value(start), Value(stop)}));
  }
  return Value::dict({{Value("body_spans"), std::move(spans)}});
}

namespace {

Value captured_text(CustomOmrelListener& self, const ParseNode* node) {
  // Only a rule context has a source range, so another kind of node reaches get_input_stream as
  // null. The text is trimmed before its quotes are doubled and it is hashed.
  const auto* rule = dynamic_cast<const ParserRuleContext*>(node);
  return source_text_literal(self, pycompat::strip(get_input_stream(rule)));
}

}  // namespace

Value capture_extend_on_field_exprs(
    CustomOmrelListener& self, const std::vector<OmrelParser::RowValueFieldContext*>& add_items) {
  // One literal per added item, in order, so entry i belongs to the same item as entry i of the
  // field names.
  Value out = Value::list();
  for (const auto* item : add_items)
    out.as_list().append(captured_text(self, row_field_expr(item)));
  return out;
}

Value capture_extend_on_condition(CustomOmrelListener& self, const ParserRuleContext* on_ctx) {
  return captured_text(self, on_ctx);
}

namespace {

// Whether the expression is a literal and nothing else (1, -1, 'a', NULL, TRUE, DATE '...'):
// the chain of single rule children under it ends at a literal's rule.
bool is_bare_literal(const ParseNode* node) {
  while (node != nullptr) {
    // The literal rules are tested before the children are counted, because a literal such as DATE
    // '...' has more than one child itself.
    if (exact_context<OmrelParser::NumericLiteralContext>(node) != nullptr ||
        exact_context<OmrelParser::StringLiteralContext>(node) != nullptr ||
        exact_context<OmrelParser::BooleanLiteralContext>(node) != nullptr ||
        exact_context<OmrelParser::NullLiteralContext>(node) != nullptr ||
        exact_context<OmrelParser::TypeConstructorContext>(node) != nullptr ||
        exact_context<OmrelParser::BinaryLiteralContext>(node) != nullptr)
      return true;
    // More than one child means an operator, a call or parentheses: 1 + 2 stops here, and so does
    // (1), which therefore takes the ordinary path of a feature reference.
    if (node->children.size() != 1) return false;
    // A lone child that is a leaf fails the cast, which ends the loop with false.
    node = dynamic_cast<const ParserRuleContext*>(node->children.front());
  }
  return false;
}

}  // namespace

// Both forms return seven slots in one order: base, features, field names, binding fields, binding
// features, ON expressions, ON condition. With ON, slots 1, 3 and 4 are empty lists; without it,
// slot 5 is an empty list and slot 6 is None. Callers can thus read by index whichever form was
// written.
Value build_extend_register_params(
    CustomOmrelListener& self, const ParserRuleContext* on, const ParseNode* base_expr,
    const std::vector<OmrelParser::RowValueFieldContext*>& add_items,
    const std::vector<OmrelParser::FieldIdentifierContext*>* binding_fields,
    const std::vector<OmrelParser::ExpressionContext*>* binding_features) {
  Value as_fields = Value::list();
  for (const auto* item : add_items) {
    const ParseNode* name = row_field_name(item);
    // An item without a name gets None instead of being skipped, so the names stay aligned with
    // the items; this list is shared by both forms.
    as_fields.as_list().append(
        name != nullptr ? Value(self.global_state.hash_value_and_log(name, "FieldLiteral"))
                        : Value());
  }
  // The ON form returns early with the expressions and the condition captured as source text, so
  // no feature reference is made for the items and no literal is wrapped.
  if (on != nullptr) {
    Value base = ref_of(self, base_expr);
    Value on_fields = capture_extend_on_field_exprs(self, add_items);
    Value condition = capture_extend_on_condition(self, on);
    return Value::list({std::move(base), Value::list(), std::move(as_fields), Value::list(),
                        Value::list(), std::move(on_fields), std::move(condition)});
  }
  // The features added are named by reference: an item that is a literal (1 AS total) names
  // no feature, and is added as the feature of its value, as (1) AS total is, written as the
  // literal alone.
  Value features = Value::list();
  for (auto* item : add_items) {
    // Either way round, each item adds one entry to features, which keeps that list in step with
    // the field names.
    const ParseNode* expr = row_field_expr(item);
    if (!is_bare_literal(expr)) {
      features.as_list().append(ref_of(self, expr));
      continue;
    }
    // The wrapper is registered on the item, not on the literal, and must come before the
    // ref_of(self, item) below, which refers to that item. For 1 AS total the PARENTHESIZED
    // feature holds the reference of 1, and bare_literal records that no parentheses were written.
    self.register_feature(item, "PARENTHESIZED", list_of(ref_of(self, expr)),
                          {.stylistic_form = shared::StylisticFormEnum::SPECIAL,
                           .stylistic_details = Value::dict({{"bare_literal", Value(true)}}),
                           .param_contexts = {expr}});
    features.as_list().append(ref_of(self, item));
  }
  Value fields = Value::list();
  // The binding lists are optional: a null pointer leaves an empty list in the slot instead of
  // shortening the result.
  if (binding_fields != nullptr) {
    for (const auto* field : *binding_fields) {
      fields.as_list().append(Value(self.global_state.hash_value_and_log(field, "FieldLiteral")));
    }
  }
  Value bound = Value::list();
  if (binding_features != nullptr) bound = refs_of(self, *binding_features);
  return Value::list({ref_of(self, base_expr), std::move(features), std::move(as_fields),
                      std::move(fields), std::move(bound), Value::list(), Value()});
}

}  // namespace lumora::parser
