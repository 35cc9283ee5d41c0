#include "lumora/_engine/components/translator/rewrites/base_rewrites.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "lumora/_engine/components/translator/model/dependencies.hpp"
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

namespace {

// What the closure's seeds reach in `base`, literal edges followed.
std::set<std::string, std::less<>> reached_from_seeds(const BaseState& state,
                                                      datamodel::LocalFeatures& base) {
  datamodel::FeatureDependencyList extra = base.additional_dependencies();
  const NameList upstream = get_upstream_dependencies(state.closure_seeds, base, &extra, true);
  return {upstream.begin(), upstream.end()};
}

// Expands the VARIANTs of the base. The base's final nodes are what the selection reaches; a
// final node that only an expanded VARIANT reached (its base, the features it replaces and
// what only they read) is reached no more once the VARIANT is a copy of its expanded node,
// and leaves the final nodes as a feature the selection never reached is off them: the
// rewrites that make the closure's features ready for the query leave it as it is, and the
// query would compute it half-prepared.
void expand_variants(const BaseState& state, datamodel::LocalFeatures& base) {
  std::optional<std::set<std::string, std::less<>>> reached_before;
  if (!state.closure_seeds.empty() && holds_function(base, {"VARIANT"}))
    reached_before = reached_from_seeds(state, base);
  base.run_rewrite("rewrite_variants", &rewrite_variants);
  if (!reached_before) return;
  const std::set<std::string, std::less<>> reached_after = reached_from_seeds(state, base);
  const std::vector<std::string>& seeds = state.closure_seeds;
  std::vector<std::string> kept;
  for (const std::string& name : base.final_nodes()) {
    if (reached_before->contains(name) && !reached_after.contains(name) &&
        std::find(seeds.begin(), seeds.end(), name) == seeds.end())
      continue;
    kept.push_back(name);
  }
  if (!kept.empty() && kept.size() != base.final_nodes().size())
    base.set_final_nodes(std::move(kept));
}

}  // namespace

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
      // VARIANT over its parameters. A TRANSFORM takes its concrete function before the
      // variants are expanded: the expansion types the features it writes, and a TRANSFORM
      // typed by its generic signature would keep that row type without fields once it
      // became TRANSFORM_U.
      {"rewrite_macros", &rewrite_macros},
      {"rewrite_udfs", &rewrite_udfs},
      {"rewrite_prepared_statements", &rewrite_prepared_statements},
      {"rewrite_transform_method", &rewrite_transform_method},
      {"rewrite_variants", &rewrite_variants},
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
    if (name == "rewrite_variants") {
      expand_variants(state, *base);
      record_artefact(
          name, [base] { return base->to_dict(); }, DebugStage::REWRITES_USER);
      continue;
    }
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
