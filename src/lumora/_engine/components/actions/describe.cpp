#include "lumora/_engine/components/actions/describe.hpp"

#include "lumora/_engine/components/actions/query_tool_fields.hpp"
#include "lumora/_engine/components/actions/show_entities.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::actions {

using pycompat::Value;
using shared::DebugLevel;
using shared::DebugStage;

namespace {

// Whether "entities" is already recorded, at the top of the output data or in the
// namespace this request's answer goes to (where a second answer would land).
bool entities_recorded() {
  const Value output = shared::get_output_data();
  auto holds = [](const Value& dict) {
    const Value* existing = dict.is_dict() ? dict.as_dict().find("entities") : nullptr;
    return existing != nullptr && !existing->is_none();
  };
  if (holds(output)) return true;
  const shared::OutputDataStack stack = shared::get_output_data_stack();
  const std::string ns_name = shared::resolve_output_namespace(true, std::nullopt, stack.get());
  const Value* ns = output.as_dict().find(std::string_view(ns_name));
  return ns != nullptr && holds(*ns);
}

}  // namespace

void describe(const parser::AntlrActions& actions, const Value& used_global_properties,
              bool /*is_explain_only*/, shared::LanguageEnum language,
              const Translation& feature_details_from_antlr_actions) {
  std::vector<std::string> names;
  std::vector<Value> places;  // where each name is written
  for (const parser::AntlrAction& action : actions.where_type(shared::OmrelActionType::DESCRIBE)) {
    const Value entities = action.get("entities");
    if (!entities.is_list()) continue;
    const Value locations = action.get("locations");
    const std::size_t placed = locations.is_list() ? locations.as_list().size() : 0;
    for (std::size_t i = 0; i < entities.as_list().size(); ++i) {
      const Value& name = entities.as_list()[i];
      names.push_back(name.is_str() ? std::string(name.as_str()) : name.str());
      places.push_back(i < placed ? locations.as_list()[i] : Value());
    }
  }
  if (names.empty()) return;
  if (entities_recorded()) {
    throw shared::ApplicationException("ENTITIES-OVERWRITTEN", "Entities already defined");
  }
  const std::shared_ptr<datamodel::LocalFeatures>& local =
      feature_details_from_antlr_actions.local_features;
  const datamodel::LocalFeatures empty;
  const datamodel::LocalFeatures& local_features = local ? *local : empty;
  std::vector<Value> described;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& written = names[i];
    std::string name = written;
    // A name the request does not define is read under its USE, as a selection reads it.
    if (!local_features.contains(name))
      name = std::move(feature_names_under_use({name}, used_global_properties).front());
    // A name that no feature can have ("a b") is no feature of the request or the registry.
    if (!shared::is_valid_name(name)) {
      throw shared::UserException("REGISTRY-FEATURE-NOT-FOUND",
                                  "Feature " + Value::str(name).repr() +
                                      " is not defined in this query and was not found in the "
                                      "registry: no feature can have this name.",
                                  places[i]);
    }
    try {
      described.push_back(datamodel::feature_to_dict(registry::get_feature(name, local_features)));
    } catch (const shared::UserException& e) {
      // The name described is found nowhere: refused at it in words of DESCRIBE, where the
      // lookup's refusal had no place and listed the local features of a request that has
      // none. A refusal of another name (one the stored feature reads) passes as it is.
      if (e.code() != "REGISTRY-FEATURE-NOT-FOUND" ||
          !e.message().starts_with("Feature " + Value::str(name).repr() + " "))
        throw;
      throw shared::UserException("REGISTRY-FEATURE-NOT-FOUND",
                                  "DESCRIBE names the feature " + Value::str(written).repr() +
                                      (name == written ? "" : " (" + name + " under USE)") +
                                      ", which is not defined in this query and was not found "
                                      "in the registry.",
                                  places[i]);
    }
  }
  const Value entities = project_payload_fields(
      Value::list(std::move(described)),
      fields_from_explain_or_describe_actions(actions, shared::OmrelActionType::DESCRIBE),
      describe_fields_allowlist(), "DESCRIBE");
  const shared::OutputOptions for_response{.for_client_response = true};
  shared::add_output_data("entities", entities, DebugStage::OUTPUT, DebugLevel::INFO, for_response);
  const Value rows = Value::list({Value::dict({{"OUTPUT", Value(shared::json_dumps(entities))}})});
  const std::string sql =
      generate_query_sql_to_return_static_data(rows, FixedColumns{{"OUTPUT", "VARCHAR"}}, language);
  const shared::OutputOptions overwrite{.for_client_response = true,
                                        .mode = shared::AddOutputMode::OVERWRITE};
  shared::add_output_data("query_sql", Value(sql), DebugStage::OUTPUT, DebugLevel::INFO, overwrite);
  shared::add_output_data("query_outputs",
                          Value::list({Value::tuple({Value("OUTPUT"), Value("VARCHAR")})}),
                          DebugStage::OUTPUT, DebugLevel::INFO, overwrite);
}

}  // namespace lumora::actions
