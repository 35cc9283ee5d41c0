// The listener's handlers of CREATE.

#include "antlr4-runtime.h"
#include "pycompat/interned.hpp"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "lumora/_engine/components/parser/node_kinds.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::OmrelActionType;
using shared::QueryClauseEnum;
using shared::StylisticFormEnum;

// Turns CREATE FEATURE and CREATE FEATURES statements into actions appended to the listener. On
// entry the namespace clause is put into the global state, where it stays while the body is
// walked; on exit the statement is validated, its properties are gathered and the action is
// appended. The single form also registers a token for its feature name, while the multi form adds
// the query properties found in the state. Both end in the same template, which drops the
// namespace again.
template <class Statement>
void enter_create_feature_or_features(CustomOmrelListener& self, Statement* ctx) {
  self.global_state.set_value(AntlrSetValueEnum::NAMESPACE_IN,
                              text_value(get_text(ctx->namespace_in)));
}

OMREL_ENTER(CreateSingleFeatureStatement) {
  enter_create_feature_or_features(self, ctx);
  // Done on entry, so the names from the FROM items are registered before the feature's expression
  // is walked.
  register_tables_and_aliases_in_query_properties_subquery(self, ctx->from);
}

OMREL_ENTER(CreateMultiFeaturesStatement) { enter_create_feature_or_features(self, ctx); }

// The shared end of both statements. The properties must arrive as a dict, since entries are set
// on it directly; the caller adds what is particular to its form first.
template <class Statement>
void exit_create_feature_or_features(CustomOmrelListener& self, Statement* ctx,
                                     OmrelActionType type, Value properties) {
  const bool or_replace = has_modifier(ctx, {"OR_REPLACE"});
  const bool temporary = has_modifier(ctx, {"TEMPORARY"});
  // Raised before the action is appended, so a rejected statement adds none.
  if (ctx->IF_NOT_EXISTS() != nullptr) {
    raise_user_exception(
        ctx, "CREATE-FEATURES-IF-NOT-EXISTS-NOT-SUPPORTED",
        "CREATE FEATURES does not support IF NOT EXISTS; use CREATE OR REPLACE FEATURES or omit IF "
        "NOT EXISTS.");
  }
  properties.as_dict().set("mode_overwrite"_pv, Value(or_replace ? "OR_REPLACE" : "NORMAL"));
  properties.as_dict().set("mode_temporary"_pv, Value(temporary ? "TEMPORARY" : "PERSISTENT"));
  // Reads back the value stored on entry; the location below comes from the node and is added only
  // when the clause was written.
  set_if_present(properties, "namespace_in",
                 self.global_state.get_value(AntlrSetValueEnum::NAMESPACE_IN));
  if (ctx->namespace_in != nullptr)
    properties.as_dict().set("namespace_in_location"_pv, start_location(ctx->namespace_in));
  set_if_present(properties, "namespace_used",
                 self.global_state.get_value(AntlrSetValueEnum::NAMESPACE_USE));
  // The properties are moved into the action here, so anything to be added to them has to be set
  // above this line.
  Value action = Value::dict(
      {{"action_type"_pv, action_type(type)}, {"properties"_pv, std::move(properties)}});
  action.as_dict().set("features"_pv, create_features(self));
  self.append_action(action);
  // Dropped only after it has been read above. Left in place, it would still be in the state for
  // the statements that follow.
  self.global_state.drop_value(AntlrSetValueEnum::NAMESPACE_IN);
}

OMREL_EXIT(CreateSingleFeatureStatement) {
  reject_duplicate_modifiers(ctx);
  // Tested before the expression is required, so that a query body gets the message pointing to
  // CREATE OR REPLACE FEATURES and not the one about a missing expression.
  if (ctx->bodyQuery != nullptr) {
    raise_user_exception(ctx, "PARSER-CREATE-FEATURE-QUERY-BODY",
                         "CREATE FEATURE ... AS expects an expression; to persist a query body use "
                         "CREATE OR REPLACE "
                         "FEATURES AS (SELECT ...).");
  }
  auto* expression = require_tree_node(
      ctx->expressionFeature, ctx, "PARSER-CREATE-FEATURE-MISSING-EXPRESSION",
      "CREATE FEATURE requires an expression body; the parser did not attach one.");
  auto* name_node =
      require_tree_node(ctx->featureName, ctx, "PARSER-CREATE-FEATURE-MISSING-NAME",
                        "CREATE FEATURE requires a feature name; the parser did not attach one.");
  const std::string name = text_or_empty(name_node);
  // Receives the quoting along with the text, because the text alone does not tell whether the
  // name was double quoted.
  raise_if_parameterless_reserved_feature_name(name_node, name,
                                               identifier_is_double_quoted(name_node));
  // This token stands for the name being defined, not a use of it: as_name is true, and the
  // expression is linked by the hash of its node.
  Value token =
      Value::dict({{"function"_pv, "FEATURE_IDENTIFIER"_pv},
                   {"as_name"_pv, Value(true)},
                   {"feature_used"_pv, Value(raise_if_feature_used_still_id(Value(name)))},
                   {"context"_pv, "CREATE_SINGLE_FEATURE"_pv},
                   {"expression"_pv, get_hash_value(expression)}});
  // Makes room beyond the five entries above before the position entries are added.
  token.as_dict().reserve(11);
  add_position_info(token.as_dict(), name_node);
  // Stored under the hash of the name node, and before exit_create_feature_or_features calls
  // create_features.
  self.global_state.set_node_value(AntlrSetValueEnum::REGISTER_TOKEN, std::move(token),
                                   hash_ref(name_node));

  Value properties = Value::dict();
  // The key is left out when there is no FROM item, so readers must not expect it.
  if (!ctx->from.empty()) properties.as_dict().set("from"_pv, refs_of(self, ctx->from));
  exit_create_feature_or_features(self, ctx, OmrelActionType::CREATE_FEATURE,
                                  std::move(properties));
}

[[noreturn]] void raise_create_features_invalid_expression_body(const ParseNode* node) {
  raise_user_exception(node, "PARSER-CREATE-FEATURES-EXPRESSION-BODY",
                       "CREATE FEATURES requires a query body; for a single expression use CREATE "
                       "OR REPLACE FEATURE "
                       "name AS expr.");
}

// A body node is left before the statement around it, so a plain expression is reported here, at
// the body itself.
OMREL_EXIT(CreateFeaturesAsBodyExpression) {
  (void)self;
  raise_create_features_invalid_expression_body(ctx);
}

OMREL_EXIT(CreateMultiFeaturesStatement) {
  reject_duplicate_modifiers(ctx);
  OmrelParser::CreateFeaturesAsBodyContext* body = ctx->createFeaturesAsBody();
  if (exact_context<OmrelParser::CreateFeaturesAsBodyExpressionContext>(body) != nullptr) {
    raise_create_features_invalid_expression_body(body);
  }
  Value properties = Value::dict();
  // These come from the state, not from this node, and are left out when the state has no value
  // for them.
  set_if_present(properties, "query_properties_qs",
                 self.global_state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_QS));
  set_if_present(properties, "query_properties_qnw",
                 self.global_state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_QNW));
  exit_create_feature_or_features(self, ctx, OmrelActionType::CREATE_FEATURES,
                                  std::move(properties));
}

}  // namespace
}  // namespace lumora::parser
