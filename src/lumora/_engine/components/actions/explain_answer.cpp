/*
 * Builds the EXPLAIN answer as one dictionary and narrows it to the requested fields. On the
 * normal path the base graph supplies the document, and keyset resolutions, warnings and
 * incremental queries are added to it. The recovery path instead rebuilds a feature set from its
 * recorded dictionary form, graphs it and fills a payload the caller owns. Both paths turn
 * incremental queries into dictionaries with the same helper, but only the normal path swallows
 * errors from that part. The entries filter is worked out from the actions before building, and
 * projection runs last on the finished payload.
 */
#include "lumora/_engine/components/actions/explain_answer.hpp"

#include <algorithm>

#include "lumora/_engine/components/actions/query_tool_fields.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/text.hpp"

namespace lumora::actions {

using pycompat::Value;

namespace {

// The warnings of the response namespace as they stand now.
Value response_warnings() {
  Value output = shared::get_output_data();
  const Value* ns = output.as_dict().find("default");
  if (ns == nullptr || !ns->is_dict()) return Value::list();
  const Value* warnings = ns->as_dict().find("warnings");
  // The deep copy makes the returned list independent of the output data it is read from.
  return warnings ? warnings->deep_copy() : Value::list();
}

// Features without a resolution add nothing, so a position in this list is not a position in the
// feature set.
Value keyset_resolutions(const datamodel::LocalFeatures* features) {
  Value list = Value::list();
  if (features == nullptr) return list;
  for (const auto& [name, feature] : features->iter_all()) {
    if (!feature->computed_properties.is_dict()) continue;
    if (const Value* found = feature->computed_properties.as_dict().find("keyset_resolution")) {
      list.as_list().append(*found);
    }
  }
  return list;
}

// Both handlers of add_incremental_queries end here: the failure shows as a debug entry, not in
// the payload.
void log_incremental_failure(std::string_view error, std::string_view error_type) {
  shared::get_logger().debug("explain_incremental_queries_failed",
                             {{"error", error}, {"error_type", error_type}});
}

// The incremental queries of the graph of a feature set, one dictionary each.
Value incremental_query_list(const translator::FeatureGraph& graph,
                             const datamodel::LocalFeatures& features,
                             const std::optional<std::vector<std::string>>& selected) {
  Value list = Value::list();
  for (const translator::IncrementalQuery& query : graph.incremental_queries(&features, selected)) {
    list.as_list().append(Value::dict(
        {{"feature_added", Value(query.feature_added)},
         {"query", Value(query.query)},
         {"expected_columns", translator::names_list(query.expected_columns)},
         {"layer", Value(query.layer)},
         {"is_nested_boundary", Value(query.is_nested_boundary)},
         {"hint", Value(query.hint)},
         {"literal_kind", Value(std::string(shared::enum_value(query.literal_kind)))}}));
  }
  return list;
}

// The incremental queries of the request as parsed; a failure only leaves them out.
void add_incremental_queries(const translator::BaseState& state, Value& payload) {
  if (!state.local_features) return;
  try {
    const std::vector<std::string> outputs = translator::selection_output_names(state);
    std::optional<std::vector<std::string>> selected;
    // With no output names this stays unset instead of holding an empty list, so "no selection
    // known" is not passed on as "nothing selected".
    if (!outputs.empty()) selected = outputs;
    translator::FeatureGraphOptions options;
    options.final_nodes = selected;
    options.stage = "parsed";
    const translator::FeatureGraph graph =
        translator::FeatureGraph::from_local_features(*state.local_features, options);
    Value list = incremental_query_list(graph, *state.local_features, selected);
    if (list.as_list().size() == 0) return;
    // The payload is first touched here, once graph and list are complete, so a failure in
    // building either leaves no half-made section behind.
    payload.as_dict().set(Value("incremental_queries"), list);
  } catch (const shared::LumoraError& e) {
    // This handler keeps the error's own type name; the general one below can only log
    // "Exception".
    log_incremental_failure(e.message(), e.type_name());
  } catch (const std::exception& e) {
    log_incremental_failure(e.what(), "Exception");
  }
}

}  // namespace

// Input of an unexpected shape counts as absent, so it yields an empty set or no selection. The
// payload must already be a dictionary, and an error thrown midway can leave it partly filled.
void explain_recovery_graph(const Value& local_features, const Value& feature_details,
                            Value& payload, const translator::ExplainEntries& kept) {
  // The parsed feature set as the pipeline recorded it.
  datamodel::LocalFeatures features;
  if (const Value* defined =
          local_features.is_dict() ? local_features.as_dict().find("features") : nullptr;
      defined != nullptr && defined->is_dict()) {
    // Nothing is caught here: an error in building one feature ends the whole recovery.
    for (const auto& [name, fields] : defined->as_dict())
      features.set(std::string(name.as_str()),
                   datamodel::create_feature_or_raise_from_dict(fields));
  }
  if (const Value* finals =
          local_features.is_dict() ? local_features.as_dict().find("final_nodes") : nullptr;
      finals != nullptr && finals->is_list()) {
    std::vector<std::string> names;
    for (const Value& name : finals->as_list()) {
      if (name.is_str()) names.emplace_back(name.as_str());
    }
    features.set_final_nodes(std::move(names));
  }
  std::vector<std::string> names;
  const Value* entries =
      feature_details.is_dict() ? feature_details.as_dict().find("antlr_features") : nullptr;
  if (entries != nullptr && entries->is_list()) {
    for (const Value& entry : entries->as_list()) {
      if (!entry.is_dict()) continue;
      const Value* to_select = entry.as_dict().find("to_select");
      const Value* name = entry.as_dict().find("feature_absolute_name");
      // The flag must be a real boolean true. Entries a (true), b (false) and c (no flag) give the
      // names {a}.
      if (to_select && to_select->is_bool() && to_select->as_bool() && name && name->is_str())
        names.emplace_back(name->as_str());
    }
  }
  std::optional<std::vector<std::string>> selected;
  if (!names.empty()) selected = names;
  translator::FeatureGraphOptions options;
  options.final_nodes = selected;
  options.stage = "parsed";
  // This graph is also explained below, not used for incremental queries alone.
  options.include_formulas = true;
  const translator::FeatureGraph graph =
      translator::FeatureGraph::from_local_features(features, options);
  payload.as_dict().set(Value("partial"), Value(true));
  const Value explained = graph.explain_json(kept);
  // These three keys are written even when the graph's document lacks them, as empty lists, so a
  // partial answer has them in any case.
  for (const char* key : {"features", "synthetic_features", "final_nodes"}) {
    const Value* found = explained.is_dict() ? explained.as_dict().find(key) : nullptr;
    payload.as_dict().set(Value(key), found != nullptr ? *found : Value::list());
  }
  Value list = incremental_query_list(graph, features, selected);
  if (list.as_list().size() > 0) payload.as_dict().set(Value("incremental_queries"), list);
}

Value build_explain_payload(const translator::BaseState& state,
                            const translator::ExplainEntries& entries) {
  Value payload = Value::dict();
  if (state.feature_graph_base) {
    payload = state.feature_graph_base->explain_json(entries);
    // The writes below need a dictionary, so any other result is replaced by an empty one.
    if (!payload.is_dict()) payload = Value::dict();
    payload.as_dict().set(Value("keyset_resolutions"),
                          keyset_resolutions(state.local_features_for_graph.get()));
    payload.as_dict().set(Value("warnings"), response_warnings());
  }
  // Outside the condition because it reads the local features, not the base graph: a request
  // without that graph can still show its queries.
  add_incremental_queries(state, payload);
  return payload;
}

translator::ExplainEntries explain_fields_feature_entries(const parser::AntlrActions& actions) {
  const std::optional<std::vector<std::string>> fields =
      fields_from_explain_or_describe_actions(actions, shared::OmrelActionType::EXPLAIN);
  if (!fields || fields->empty()) return {};
  const auto kept = [&fields](std::string_view key) {
    // Only the field is upper-cased, so keys must be passed in capitals. FIELDS holding just
    // "features" matches "FEATURES" and gives features = true, synthetic_features = false.
    return std::any_of(fields->begin(), fields->end(),
                       [key](const std::string& field) { return pycompat::upper(field) == key; });
  };
  return {.features = kept("FEATURES"), .synthetic_features = kept("SYNTHETIC_FEATURES")};
}

Value project_explain_payload(const parser::AntlrActions& actions, const Value& payload) {
  // The fields are read from the actions again: pass the same actions the entries filter came
  // from, or a list left empty while building could be kept as if it were complete.
  return project_payload_fields(
      payload, fields_from_explain_or_describe_actions(actions, shared::OmrelActionType::EXPLAIN),
      explain_fields_allowlist(), "EXPLAIN");
}

}  // namespace lumora::actions
