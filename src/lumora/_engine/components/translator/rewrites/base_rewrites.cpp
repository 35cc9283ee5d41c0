#include "lumora/_engine/components/translator/rewrites/base_rewrites.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "lumora/_engine/components/registry/features.hpp"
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
#include "lumora/_engine/shared/exceptions.hpp"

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

// Loads into `base` the persisted TRANSFORMs, ELEMENT_AT_KEYs, ELEMENTS_AT_KEYs, EVAL_CONSTs
// and RELATED_EXTENDs that its features read, directly or through other persisted features.
// The registry keeps them as written, and the features a request reads from the registry join
// the base only when its layers are computed, after the rewrites that give a TRANSFORM its
// concrete function, a lookup the array its index was built over, an EVAL_CONST its value and
// a RELATED_EXTEND its EXTEND: one that joined then would stay unrewritten.
// What they read is found in a copy of the base, which loads it all (persisted MACRO
// definitions too, which the macro rewrite must not meet in the base); only these features
// join the base here, the rest when its layers are computed.
void load_persisted_rewrite_targets(datamodel::LocalFeatures& base) {
  if (!shared::get_registry_store()) return;
  NameList names;
  names.reserve(base.size());
  for (const datamodel::LocalFeatures::Entry& entry : base.features().entries())
    names.push_back(entry.first);
  datamodel::FeatureDependencyList extra = base.additional_dependencies();
  // Nothing to load: every feature the base reads is held.
  if (get_upstream_dependencies_without_loading(names, base, &extra, true)) return;
  datamodel::LocalFeatures scratch = base.clone();
  NameList upstream;
  try {
    upstream = get_upstream_dependencies(names, scratch, &extra, true);
  } catch (const shared::LumoraError&) {
    // A definition the walk cannot follow before the rewrites: the base loads what it reads
    // when its layers are computed, as it does for everything else.
    return;
  }
  // A target is such a call, or a persisted feature that holds one among the unnamed
  // features of its definition (o := ELEMENT_AT_KEY(u, k)[v]): those join the base with it.
  std::set<std::string, std::less<>> held_calls;
  std::vector<std::pair<std::string, NameList>> unnamed;  // with their direct dependencies
  NameList targets;
  NameList persisted;
  for (const std::string& name : upstream) {
    if (base.contains(name)) continue;
    const datamodel::Feature* loaded = scratch.get(name);
    if (loaded == nullptr) continue;
    const bool stored = registry::get_feature_from_registry(name) != nullptr;
    const std::string_view function = loaded->function;
    if (function == "TRANSFORM" || function == "ELEMENT_AT_KEY" || function == "ELEMENTS_AT_KEY" ||
        function == "EVAL_CONST" || function == "RELATED_EXTEND") {
      if (stored)
        targets.push_back(name);
      else
        held_calls.insert(name);
    } else if (stored) {
      persisted.push_back(name);
    } else {
      unnamed.emplace_back(name, compute_direct_dependencies(name, scratch, &extra, true));
    }
  }
  const auto reads_held_call = [&held_calls](const NameList& deps) {
    return std::any_of(deps.begin(), deps.end(),
                       [&held_calls](const std::string& d) { return held_calls.contains(d); });
  };
  // An unnamed feature over such a call holds it in turn, up to the persisted feature.
  for (bool grew = !held_calls.empty(); grew;) {
    grew = false;
    for (const auto& [name, deps] : unnamed)
      if (!held_calls.contains(name) && reads_held_call(deps))
        grew = held_calls.insert(name).second;
  }
  if (!held_calls.empty()) {
    for (const std::string& name : persisted)
      if (reads_held_call(compute_direct_dependencies(name, scratch, &extra, true)))
        targets.push_back(name);
  }
  if (targets.empty()) return;
  base.load_features(targets);
  base.load_unnamed_features("load_persisted_rewrite_targets");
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
  load_persisted_rewrite_targets(*base);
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
