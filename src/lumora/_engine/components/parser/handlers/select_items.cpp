// The listener's handlers of select items; table-valued items.

#include "antlr4-runtime.h"
#include "pycompat/interned.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::QueryClauseEnum;

// The details of an alias written without quotes, {"alias_placement": placement}: one
// dictionary for each of the two placements, immortal, so that a record counts nothing to
// copy or release it. No one writes into an alias's details in place: the translation merges
// them into a copy of its own, and the formatter, the describe and explain answers and the
// JSON of the actions only read them.
Value made_plain_alias_details(const Value& placement) {
  Value details = Value::dict_with_room(1);
  details.as_dict().insert_new("alias_placement"_pv, placement);
  details.heap()->make_immortal();
  return details;
}
const Value& plain_as_details() {
  static const Value kAs = made_plain_alias_details("AS"_pv);
  return kAs;
}
const Value& plain_assignment_details() {
  static const Value kAssignment = made_plain_alias_details("ASSIGNMENT"_pv);
  return kAssignment;
}

// A named or unnamed expression item (`expr AS name`, `name := expr`, `expr`);
// `plain_details` are the details of its alias when written without quotes.
template <class Item>
void exit_select_single(CustomOmrelListener& self, Item* ctx, const Value& alias_placement,
                        const Value& plain_details) {
  OmrelParser::FeatureIdentifierContext* alias = ctx->asname;
  OmrelParser::ExpressionContext* expression =
      rule_child<OmrelParser::ExpressionContext>(ctx, OmrelParser::RuleExpression);

  if (self.current_query_clause == QueryClauseEnum::WITH && alias == nullptr) {
    const std::string label = expression != nullptr
                                  ? std::string(pycompat::strip(get_input_stream(expression)))
                                  : std::string(pycompat::strip(text_or_empty(ctx)));
    raise_user_exception(
        ctx, "WITH-UNNAMED-FEATURE-NOT-ALLOWED",
        "WITH requires every definition to use a feature name; got bare expression " +
            value_quotes(label) +
            ". Use NAME := expression or expression AS NAME (bare expressions are allowed in "
            "SELECT "
            "but not in WITH).");
  }

  // The alias as a str, read once from the input for the reserved-name check, the token's
  // feature_used and the selected name.
  std::optional<bool> alias_double_quoted;
  Value alias_value = alias != nullptr ? get_text_value(alias, alias_double_quoted) : Value();
  const std::string_view alias_text =
      alias_value.is_str() ? alias_value.as_str() : std::string_view();
  Value expression_hash;
  if (alias != nullptr) {
    const bool quoted =
        alias_double_quoted ? *alias_double_quoted : identifier_is_double_quoted(alias);
    Value details;
    if (!quoted) {
      details = plain_details;
    } else {
      details = Value::dict_with_room(2);
      details.as_dict().insert_new("alias_placement"_pv, alias_placement);
      details.as_dict().insert_new("quoted"_pv, Value(true));
    }
    raise_if_parameterless_reserved_feature_name(alias, alias_text, quoted);
    if (alias_value.is_str() && alias_text.empty()) {
      raise_user_exception(alias, "INVALID-FEATURE-NAME-TO-SELECT",
                           "The name '' is not a valid feature identifier for SELECT.");
    }
    static const Value shape =
        record_shape({"function"_pv, "as_name"_pv, "feature_used"_pv, "context"_pv, "namespace"_pv,
                      "expression"_pv, "declaration_order"_pv, "stylistic_details"_pv},
                     {});
    // Room for the feature_name the statement's features add.
    Value record = Value::dict_from_shape(shape.as_dict(), 1);
    pycompat::Dict& r = record.as_dict();
    pycompat::DictEntry* const e = record_entries(r);
    fill_slot(e[0].value, "FEATURE_OR_FIELD_IDENTIFIER"_pv);
    fill_slot(e[1].value, Value(true));
    // A name still written as a node's hash is refused, as feature_used_value refuses it.
    if (alias_text.starts_with(kContextHashPrefix)) refuse_id_like_name(alias, alias_text);
    fill_slot(e[2].value, alias_value);
    fill_slot(e[3].value, "AS_NAME"_pv);
    fill_slot(e[4].value, token_namespace(self));
    expression_hash = self.global_state.hash_value_of(expression);
    fill_slot(e[5].value, expression_hash);
    fill_slot(e[6].value, Value(self.declaration_counter));
    fill_slot(e[7].value, std::move(details));
    place_positions(r, 8, alias);
    self.global_state.set_node_value(AntlrSetValueEnum::REGISTER_TOKEN, std::move(record),
                                     hash_ref(alias));
    ++self.declaration_counter;
  } else {
    expression_hash = self.global_state.hash_value_of(expression);
  }

  if (ctx->comment != nullptr) {
    self.global_state.set_node_value(AntlrSetValueEnum::FEATURE_COMMENTS,
                                     text_value(get_text(ctx->comment)), expression_hash);
  }
  const Value* named_query = self.global_state.peek_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS);
  if (named_query == nullptr || is_empty_value(*named_query)) {
    // An item named through a namespace alias (_n.v := 7) is listed by its expression's id,
    // which takes the resolved name the definition gets (that of the alias's namespace); its
    // written name is no feature's.
    self.global_state.set_node_value(
        AntlrSetValueEnum::SELECT_FEATURE,
        alias_text.empty() || alias_text.starts_with('_') ? expression_hash : alias_value,
        expression_hash);
  }
  // The last reads of both: `alias_text` is not read past here.
  self.selected_items.push_back({ctx, std::move(expression_hash), std::move(alias_value)});
}

OMREL_EXIT(SelectSingleExpr) { exit_select_single(self, ctx, "AS"_pv, plain_as_details()); }
OMREL_EXIT(SelectSingleAssign) {
  exit_select_single(self, ctx, "ASSIGNMENT"_pv, plain_assignment_details());
}

// A star item selects by a query text: all features, or those of a namespace or of the
// FROM tables.
void select_query_text(CustomOmrelListener& self, const std::string& query_text) {
  const std::string hash = self.global_state.get_hash_and_log(Value(query_text), "QueryLiteral");
  self.global_state.set_value(AntlrSetValueEnum::SELECT_FEATURE, Value(query_text), hash);
}

OMREL_EXIT(SelectAll) {
  select_query_text(self, "*(IN " + text_or_empty(ctx->namespaceIdentifier()) + ")");
}

OMREL_EXIT(SelectAllBare) {
  (void)ctx;
  std::string query_text = "*";
  const Value record = self.global_state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY);
  if (record.is_dict()) {
    const Value tables = record.as_dict().get("tables"_pv, Value::list());
    if (tables.is_list() && !tables.as_list().empty()) {
      query_text = "*(IN ";
      bool first = true;
      for (const Value& table : tables.as_list()) {
        if (!first) query_text += ", ";
        first = false;
        query_text += table.str();
      }
      query_text += ")";
    }
  }
  select_query_text(self, query_text);
}

// `*( ... )`: the filter is kept as written; nothing inside it is recorded.
OMREL_ENTER(SelectSome) {
  (void)ctx;
  self.global_state.set_value(AntlrSetValueEnum::INSIDE_SQL_QUERY, "select_some"_pv);
}

OMREL_EXIT(SelectSome) {
  leave_sql_scope(self, ctx);
  const std::string query_text(pycompat::strip(get_input_stream(ctx)));
  if (query_text.empty()) {
    raise_user_exception(
        ctx, "SELECT-SOME-ERROR",
        "Parenthesized SELECT filters cannot be empty; add at least one feature, namespace, or "
        "IN-clause between the parentheses.");
  }
  select_query_text(self, query_text);
}

template <class Item>
void enter_select_single_table(CustomOmrelListener& self, Item* ctx) {
  if (ctx->asnames.empty()) return;
  Value features = Value::list();
  for (OmrelParser::FeatureIdentifierContext* name : ctx->asnames) {
    const std::optional<std::string> full_name = get_text(name);
    raise_if_parameterless_reserved_feature_name(name, full_name,
                                                 identifier_is_double_quoted(name));
    features.as_list().append(text_value(full_name));
  }
  // The generated name depends only on the names, their order and where the item starts.
  const Value position = get_position_info(ctx);
  const std::string hash_input = shared::pprint(features) +
                                 position.as_dict().get("start_line"_pv).str() +
                                 position.as_dict().get("start_column"_pv).str();
  self.global_state.set_value(
      AntlrSetValueEnum::SELECT_SINGLE_TABLE,
      Value::dict({{"name"_pv, Value("UNNAMED_" + shared::alphanum_hash(hash_input))},
                   {"features"_pv, std::move(features)}}));
}

template <class Item>
void exit_select_single_table(CustomOmrelListener& self, Item* ctx) {
  if (!self.global_state.get_value(AntlrSetValueEnum::NAMED_QUERY_DETAILS).is_none()) return;
  for (OmrelParser::FeatureIdentifierContext* name : ctx->asnames) {
    self.global_state.set_node_value(AntlrSetValueEnum::SELECT_FEATURE, get_text_value(name),
                                     hash_ref(name));
  }
}

OMREL_ENTER(SelectSingleTableAs) { enter_select_single_table(self, ctx); }
OMREL_ENTER(SelectSingleTableAssign) { enter_select_single_table(self, ctx); }
OMREL_EXIT(SelectSingleTableAs) { exit_select_single_table(self, ctx); }
OMREL_EXIT(SelectSingleTableAssign) { exit_select_single_table(self, ctx); }

}  // namespace
}  // namespace lumora::parser
