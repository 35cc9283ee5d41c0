/*
 * Gives the pipeline steps shared ways to read what the translation produced and to store
 * artefacts. Translation values come from the state's own field first and from the feature details
 * second.
 */
#include "lumora/_engine/components/orchestrator/base_steps.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::orchestrator {

std::vector<std::string> selection_output_names(const PipelineState& state) {
  return shared::deduplicate_preserve_order(state.select_feature_names);
}

namespace {

// The state's own field, else the entry of the feature details, else None.
pycompat::Value translation_value(const pycompat::Value& field, const pycompat::Value& details,
                                  std::string_view key) {
  // Only None falls through to the details: an empty list or dictionary in the field counts as set
  // and is returned as it is.
  if (!field.is_none()) return field;
  if (!details.is_dict()) return {};
  const pycompat::Value* found = details.as_dict().find(key);
  return found ? *found : pycompat::Value();
}

}  // namespace

pycompat::Value translation_ids_to_feature_names(const PipelineState& state) {
  return translation_value(state.ids_to_feature_names, state.feature_details,
                           "ids_to_feature_names");
}

pycompat::Value translation_antlr_features(const PipelineState& state) {
  return translation_value(state.antlr_features, state.feature_details, "antlr_features");
}

void record_artefact(std::string_view key, const std::function<pycompat::Value()>& value,
                     shared::DebugStage stage, shared::DebugLevel level) {
  // `value` is a callable so that an artefact nobody collects is not built: this return comes
  // before the call.
  if (!shared::should_collect(shared::current_context().debug_mode, false)) return;
  shared::add_output_data(key, value(), stage, level);
}

}  // namespace lumora::orchestrator
