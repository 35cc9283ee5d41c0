#include "lumora/_engine/components/translator/rewrites/base_rewrites.hpp"

#include "lumora/_engine/components/translator/rewrites/internal_rewrites.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace lumora::translator::rewrites {

using shared::DebugStage;
using shared::OmrelActionType;

void apply_user_level_rewrites(BaseState& state) {
  datamodel::LocalFeatures* base = state.local_features_base.get();
  if (base == nullptr) return;
  using Rewrite = void (datamodel::LocalFeatures::*)();
  // A prepared statement selected in a query is its base over the request's bindings of
  // its inputs; a request that prepares or only defines one keeps it as written.
  const bool selects_prepared =
      !state.prepared_statement &&
      state.antlr_actions.includes_any({OmrelActionType::SELECT_FEATURES});
  static constexpr std::pair<std::string_view, Rewrite> kRewrites[] = {
      // MACRO calls become VARIANTs, which the variant expansion turns into copies; UDF
      // calls left after the macros become plain calls; a prepared statement becomes a
      // VARIANT over its parameters.
      {"rewrite_macros", &datamodel::LocalFeatures::rewrite_macros},
      {"rewrite_udfs", &datamodel::LocalFeatures::rewrite_udfs},
      {"rewrite_prepared_statements", &datamodel::LocalFeatures::rewrite_prepared_statements},
      {"rewrite_variants", &datamodel::LocalFeatures::rewrite_variants},
      {"rewrite_transform_method", &datamodel::LocalFeatures::rewrite_transform_method},
      {"rewrite_eval_const", &datamodel::LocalFeatures::rewrite_eval_const},
      {"rewrite_element_at_key_or_keys", &datamodel::LocalFeatures::rewrite_element_at_key_or_keys},
      {"rewrite_features_related_batch", &datamodel::LocalFeatures::rewrite_features_related_batch},
      {"rewrite_related", &datamodel::LocalFeatures::rewrite_related},
  };
  for (const auto& [name, rewrite] : kRewrites) {
    if (name == "rewrite_prepared_statements" && !selects_prepared) continue;
    (base->*rewrite)();
    record_artefact(
        name, [base] { return base->to_dict(); }, DebugStage::REWRITES_USER);
  }
  base->refresh();
}

void compute_canonical_base(BaseState& state) {
  datamodel::LocalFeatures* base = state.local_features_base.get();
  if (base == nullptr) return;
  base->validate_bind_target_features();
  base->compute_local_features_base(state.language);
  record_artefact(
      "local_features_base", [base] { return base->to_dict(); }, DebugStage::REWRITES_CANONICAL);
}

void internal_rewrites_for_graph(BaseState& state) {
  if (!state.local_features_base) return;
  auto copy = std::make_shared<datamodel::LocalFeatures>(state.local_features_base->clone());
  state.local_features_for_graph = copy;
  datamodel::LocalFeatures* features = copy.get();
  auto snapshot = [features] { return features->to_dict(); };
  run_internal_rewrites(*features, [&snapshot](std::string_view key) {
    record_artefact(key, snapshot, DebugStage::REWRITES_INTERNAL);
  });
  // The SQL driver compiles a clone of this copy, so the rewrites run once per request.
  shared::set_local_features_rewritten(copy);
}

}  // namespace lumora::translator::rewrites
