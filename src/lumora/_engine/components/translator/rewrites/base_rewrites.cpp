#include "lumora/_engine/components/translator/rewrites/base_rewrites.hpp"

#include "lumora/_engine/components/translator/rewrites/eval_const.hpp"
#include "lumora/_engine/components/translator/rewrites/internal_rewrites.hpp"
#include "lumora/_engine/components/translator/rewrites/related.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_misc.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/components/translator/rewrites/transform_method.hpp"
#include "lumora/_engine/components/translator/rewrites/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace lumora::translator::rewrites {

using shared::DebugStage;
using shared::OmrelActionType;

void apply_user_level_rewrites(BaseState& state) {
  datamodel::LocalFeatures* base = state.local_features_base.get();
  if (base == nullptr) return;
  using Rewrite = void (*)(datamodel::LocalFeatures&);
  // A prepared statement selected in a query is its base over the request's bindings of
  // its inputs; a request that prepares or only defines one keeps it as written.
  const bool selects_prepared =
      !state.prepared_statement &&
      state.antlr_actions.includes_any({OmrelActionType::SELECT_FEATURES});
  static constexpr std::pair<std::string_view, Rewrite> kRewrites[] = {
      // MACRO calls become VARIANTs, which the variant expansion turns into copies; UDF
      // calls left after the macros become plain calls; a prepared statement becomes a
      // VARIANT over its parameters.
      {"rewrite_macros", &rewrite_macros},
      {"rewrite_udfs", &rewrite_udfs},
      {"rewrite_prepared_statements", &rewrite_prepared_statements},
      {"rewrite_variants", &rewrite_variants},
      {"rewrite_transform_method", &rewrite_transform_method},
      {"rewrite_eval_const", &rewrite_eval_const},
      {"rewrite_element_at_key_or_keys", &rewrite_element_at_key_or_keys},
      {"rewrite_features_related_batch", &rewrite_features_related_batch},
      {"rewrite_related", &rewrite_related},
  };
  // The rewrites ask which functions the base holds, and load its unnamed dependencies, again
  // and again over a set that most of them leave as it is: one list answers while the set
  // stands (they store new features rather than change a function in place).
  HeldFunctions held(*base);
  for (const auto& [name, rewrite] : kRewrites) {
    if (name == "rewrite_prepared_statements" && !selects_prepared) continue;
    base->run_rewrite(name, rewrite);
    record_artefact(
        name, [base] { return base->to_dict(); }, DebugStage::REWRITES_USER);
  }
  base->refresh();
}

void compute_canonical_base(BaseState& state) {
  datamodel::LocalFeatures* base = state.local_features_base.get();
  if (base == nullptr) return;
  base->validate_bind_target_features();
  // With a selection, the step that follows (bind_dependencies_and_partition) gives the
  // base the tiers of its closure partition, so a closure computed here would only be
  // replaced; without one, that step recomputes the closure from this one's seeds.
  base->compute_local_features_base(state.language,
                                    /*closure_follows=*/!state.select_feature_names.empty());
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
