// The listener's handlers of the start of every statement; transactions and SELECT.

#include "antlr4-runtime.h"
#include "pycompat/interned.hpp"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using namespace pycompat::literals;
using shared::OmrelActionType;
using shared::QueryClauseEnum;
using shared::StylisticFormEnum;

// Clears the listener's store when a statement starts and turns what a transaction or SELECT left
// there into actions when it ends. The enter handlers all go through begin_statement, which has to
// run before the nodes inside the statement register anything. The exit handlers hand their
// results to append_action. A SELECT first yields a CREATE_FEATURES action, if anything was
// registered, and then a SELECT_FEATURES action.
OMREL_ENTER(Select) { begin_statement(self, ctx); }
OMREL_ENTER(UseNamespaceAsAlias) { begin_statement(self, ctx); }
OMREL_ENTER(CreateFeatures) { begin_statement(self, ctx); }
OMREL_ENTER(CreateFeature) { begin_statement(self, ctx); }
OMREL_ENTER(DropFeatures) { begin_statement(self, ctx); }
OMREL_ENTER(DropFeature) { begin_statement(self, ctx); }
OMREL_ENTER(AlterFeatures) { begin_statement(self, ctx); }
OMREL_ENTER(AlterFeature) { begin_statement(self, ctx); }
OMREL_ENTER(ExplainStatement) { begin_statement(self, ctx); }
OMREL_ENTER(ExplainMultiStatements) { begin_statement(self, ctx); }
OMREL_ENTER(FormatStatement) { begin_statement(self, ctx); }
OMREL_ENTER(FormatMultiStatements) { begin_statement(self, ctx); }
OMREL_ENTER(ShowCreateFeatures) { begin_statement(self, ctx); }
OMREL_ENTER(DescribeFeatures) { begin_statement(self, ctx); }
OMREL_ENTER(ShowEntities) { begin_statement(self, ctx); }
OMREL_ENTER(StartTransaction) { begin_statement(self, ctx); }
OMREL_ENTER(CommitTransaction) { begin_statement(self, ctx); }

OMREL_EXIT(StartTransaction) {
  (void)ctx;
  // A transaction action carries its type alone, without the statement properties that a SELECT
  // adds.
  self.append_action(
      Value::dict({{"action_type"_pv, action_type(OmrelActionType::START_TRANSACTION)}}));
}

OMREL_EXIT(CommitTransaction) {
  (void)ctx;
  self.append_action(
      Value::dict({{"action_type"_pv, action_type(OmrelActionType::COMMIT_TRANSACTION)}}));
}

// The namespace and query properties of the statement, each when stored.
Value statement_properties(const CustomOmrelListener& self) {
  // The namespace can stem from an earlier statement, because begin_statement carries it over. The
  // two query property entries are cleared with the rest of the store.
  Value properties = Value::dict();
  set_if_present(properties, "namespace_used",
                 self.global_state.get_value(AntlrSetValueEnum::NAMESPACE_USE));
  set_if_present(properties, "query_properties_qs",
                 self.global_state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_QS));
  set_if_present(properties, "query_properties_qnw",
                 self.global_state.get_value(AntlrSetValueEnum::QUERY_PROPERTIES_QNW));
  return properties;
}

// A selection defines what it registered as temporary features, then selects.
void exit_execute_analytics_or_inference(CustomOmrelListener& self,
                                         const Value& additional_details) {
  Value features = create_features(self);
  // Both actions carry the statement's properties; each gets a dictionary of its own.
  Value statement = statement_properties(self);
  // A selection that registered nothing adds no CREATE_FEATURES action, only the selecting one.
  // When both exist, the definitions come first, so the selection finds its features defined.
  if (!features.as_list().empty()) {
    Value properties = Value::dict_with_room(2 + statement.as_dict().size());
    properties.as_dict().insert_new("mode_overwrite"_pv, "OR_REPLACE"_pv);
    properties.as_dict().insert_new("mode_temporary"_pv, "TEMPORARY"_pv);
    // The properties are merged in, not moved, because the selecting action below still needs the
    // statement dictionary and takes it over.
    properties.as_dict().update(statement.as_dict());
    self.append_action(
        Value::dict({{"action_type"_pv, action_type(OmrelActionType::CREATE_FEATURES)},
                     {"properties"_pv, std::move(properties)},
                     {"features"_pv, std::move(features)}}));
  }
  Value selected = Value::list();
  selected.as_list().items().reserve(
      self.global_state.listed_count(AntlrSetValueEnum::SELECT_FEATURE));
  // The registration keys are ignored here: the selecting action lists the stored values alone, in
  // the order of the walk.
  self.global_state.for_each_listed(
      AntlrSetValueEnum::SELECT_FEATURE,
      [&](const Value&, const Value& value) { selected.as_list().append(value); });
  Value action = Value::dict({{"action_type"_pv, action_type(OmrelActionType::SELECT_FEATURES)},
                              {"features"_pv, std::move(selected)},
                              {"properties"_pv, std::move(statement)}});
  // The details are merged last, so an entry of the same name would replace the one set above. For
  // a SELECT they add the sub_action_type.
  action.as_dict().update(additional_details.as_dict());
  self.append_action(std::move(action));
}

OMREL_EXIT(Select) {
  (void)ctx;
  exit_execute_analytics_or_inference(
      self, Value::dict({{"sub_action_type"_pv, action_type(OmrelActionType::RUN_ANALYTICS)}}));
}

}  // namespace
}  // namespace lumora::parser
