/*
 * Joins the names of the request's SELECT actions into one list, compiles that list as a single
 * selection over a private copy of the base feature set, and records the resulting text for the
 * client. The guards run in order: no matching action ends the call silently, while an empty list
 * of names is a user error.
 */
#include "lumora/_engine/components/actions/prepare_prepared_statement.hpp"

#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::actions {

using pycompat::Value;
using shared::OmrelActionType;

// An action whose "features" entry is not a list gives no names instead of failing, so the
// decision about an empty selection stays with the caller.
std::vector<std::string> selected_feature_names(const parser::AntlrAction& action,
                                                const Translation& translation) {
  std::vector<std::string> names;
  const Value features = action.get("features");
  if (!features.is_list()) return names;
  for (const Value& id : features.as_list()) names.push_back(translation.feature_name(id));
  return names;
}

void prepare_prepared_statement(const parser::AntlrActions& actions,
                                const Value& /*used_global_properties*/, bool /*is_explain_only*/,
                                shared::LanguageEnum /*language*/,
                                const Translation& feature_details_from_antlr_actions) {
  if (actions.where_type(OmrelActionType::PREPARE_PREPARED_STATEMENT).size() == 0) return;
  std::vector<std::string> names;
  for (const parser::AntlrAction& action : actions.where_type(OmrelActionType::SELECT_FEATURES)) {
    for (std::string& name : selected_feature_names(action, feature_details_from_antlr_actions))
      names.push_back(std::move(name));
  }
  // Several SELECT actions may name the same feature: a, b and then b, c become a, b, c.
  names = shared::deduplicate_preserve_order(names);
  // Tested on the joined list, so a SELECT without features is accepted as long as another one
  // names some.
  if (names.empty()) {
    throw shared::UserException("PREPARE-PREPARED-STATEMENT-NO-FEATURES",
                                "No features to prepare stored procedure");
  }
  // The clone keeps the target set below, and what the driver changes while compiling, out of the
  // base that the rest of the request shares. The base must have been set before this point.
  datamodel::LocalFeatures specific = shared::get_local_features_base()->clone();
  specific.set_compilation_target(shared::LanguageEnum::OMREL, shared::SqlEmitter::JINJA);
  const datamodel::QueryAttributes selection = datamodel::query_attributes_for_select(names);
  // The selection and the feature set are passed by address, so both locals have to outlive this
  // call.
  const translator::FetchSqlQueryResult result =
      translator::fetch_sql_query({.query_attributes = &selection,
                                   .local_features_specific = &specific,
                                   .language = shared::LanguageEnum::OMREL,
                                   .reference = "prepared_statement"});
  shared::add_output_data("code_snippet", Value(result.query), shared::DebugStage::OUTPUT,
                          shared::DebugLevel::INFO, {.for_client_response = true});
}

}  // namespace lumora::actions
