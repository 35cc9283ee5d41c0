#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

#include "lumora/_engine/components/translator/model/base_steps.hpp"
#include "lumora/_engine/components/translator/model/closure.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator {

using pycompat::Value;
using shared::DebugStage;
using Names = std::vector<std::string>;

namespace {

template <class A, class B>
NameSet difference(const A& a, const B& b) {
  NameSet out;
  for (const std::string& name : a) {
    if (!b.contains(name)) out.insert(name);
  }
  return out;
}

// Records where the partition's unused tier and the names left off the closure in the
// parsed graph disagree; the request goes on.
void report_partition_drift(const ClosurePartition& partition, const Names& nodes_off_closure) {
  // The names off the closure are distinct (names of the base set-up's feature set), so
  // they are the unused tier exactly when they are as many and each is in it: lookups in
  // the tier, no set of them made unless they disagree.
  const TierNames& unused = partition.unused();
  if (nodes_off_closure.size() == unused.size() &&
      std::all_of(nodes_off_closure.begin(), nodes_off_closure.end(),
                  [&unused](const std::string& name) { return unused.contains(name); }))
    return;
  const NameSet off(nodes_off_closure.begin(), nodes_off_closure.end());
  if (std::equal(off.begin(), off.end(), unused.begin(), unused.end())) return;
  record_artefact(
      "closure_partition_drift__orchestrator",
      [&] {
        return Value::dict(
            {{"only_in_legacy_off_closure", names_list(difference(off, partition.unused()))},
             {"only_in_partition_unused", names_list(difference(partition.unused(), off))}});
      },
      DebugStage::REWRITES_CANONICAL);
}

}  // namespace

// Anything else is a broken invariant of the closure computation.
void check_partition_coverage(const ClosurePartition& partition,
                              const datamodel::LocalFeatures& base) {
  // The tiers are disjoint (the partition refuses overlaps) and each holds a name once, so
  // they cover the features exactly when they hold as many names as there are features
  // and each of their names is held: lookups in the set's own index, no set of names made.
  // The ordered sets below are built only when this fails, to report it.
  {
    const datamodel::OrderedMap<datamodel::FeaturePtr>& held = base.features();
    const std::size_t named = partition.seeds().size() + partition.direct_deps().size() +
                              partition.indirect_deps().size() + partition.unused().size();
    bool all_held = named == held.size();
    for (const TierNames* tier : {&partition.seeds(), &partition.direct_deps(),
                                  &partition.indirect_deps(), &partition.unused()}) {
      for (const std::string& name : *tier) {
        if (!all_held) break;
        all_held = held.contains(name);
      }
    }
    if (all_held) return;
  }
  const NameSet covered = partition.all_names();
  NameSet names;
  for (const auto& entry : base.iter_all()) names.insert(entry.first);
  if (covered == names) return;
  const NameSet missing = difference(names, covered);
  const NameSet extra = difference(covered, names);
  record_artefact(
      "closure_partition_coverage_error",
      [&] {
        return Value::dict({{"missing_from_partition", names_list(missing)},
                            {"extra_in_partition", names_list(extra)},
                            {"partition_size", Value(static_cast<std::int64_t>(covered.size()))},
                            {"features_size", Value(static_cast<std::int64_t>(names.size()))},
                            {"seeds", names_list(partition.seeds())},
                            {"direct_deps", names_list(partition.direct_deps())},
                            {"indirect_deps", names_list(partition.indirect_deps())},
                            {"unused", names_list(partition.unused())}});
      },
      DebugStage::REWRITES_CANONICAL);
  throw shared::ApplicationException(
      "CLOSURE-PARTITION-COVERAGE",
      "Closure partition does not cover all features: " + std::to_string(covered.size()) +
          " in partition vs " + std::to_string(names.size()) +
          " in features. Missing from partition: " + names_list(missing).repr() +
          ". Extra in partition: " + names_list(extra).repr() + ".");
}

void bind_dependencies_and_partition(BaseState& state) {
  datamodel::LocalFeatures* base = state.local_features_base.get();
  if (base == nullptr) return;
  base->run_operation("validate_bind_keyset_params_are_constant");
  // Binding features become structural dependencies of what they bind.
  const datamodel::FeatureDependencyList bind_dependencies = compute_bind_dependencies(*base);
  if (!bind_dependencies.empty()) {
    datamodel::FeatureDependencyList extended = base->additional_dependencies();
    for (const auto& [target, binders] : bind_dependencies) {
      const std::vector<std::string>* existing = extended.find(target);
      std::vector<std::string> list = existing ? *existing : std::vector<std::string>{};
      list.insert(list.end(), binders.begin(), binders.end());
      extended.set(target, std::move(list));
    }
    base->set_additional_dependencies(std::move(extended));
  }
  // The selection's names without repeats are none exactly when it names none.
  if (state.select_feature_names.empty()) {
    base->recompute_closure();
    return;
  }
  state.additional_deps = base->additional_dependencies();
  // The walks read the state's base and dependency map when they run. One walk from all
  // the seeds reaches what the walks from each seed reach together, and asks each
  // feature's dependencies once instead of once per seed that reaches it; the partition
  // only uses the union. The seeds are stacked last first, so the depth-first walk goes
  // through the first seed's upstream before the next seed's, in the order the walk from
  // each seed alone would (a refusal met on the way is the same one).
  auto walk = [&state](bool follow_feature_literals) {
    return [&state, follow_feature_literals](const std::vector<std::string>& seeds) {
      const NameList stacked(seeds.rbegin(), seeds.rend());
      return get_upstream_dependencies(stacked, *state.local_features_base, &state.additional_deps,
                                       follow_feature_literals);
    };
  };
  // The walks load the registry features they reach into the base; the partition is
  // taken again until it covers a base that no longer grows. A base that holds all it
  // reaches has both walks made as one, which reads it only.
  // The tier of each place of the base as the last walks began, and the base's features
  // revision then: the base takes the places over with the tiers only while it still holds
  // the features it held then (a walk that loads moves the revision).
  std::vector<std::uint8_t> tier_at;
  std::uint64_t tier_at_revision = 0;
  const auto partition_now = [&] {
    const datamodel::FeatureDependencyList as_given = state.additional_deps;
    PairedUpstreamWalks paired(*base, state.additional_deps, as_given);
    tier_at_revision = base->features_revision();
    return compute_closure_partition_in_one_walk(
        base->features(), state.closure_seeds,
        [&](const std::vector<std::string>& from) { return paired.structural(from, walk(false)); },
        [&](const std::vector<std::string>& from) { return paired.full(from, walk(true)); },
        [&](const std::vector<std::string>& from, const std::vector<std::uint32_t>& at,
            std::vector<std::uint32_t>& structural,
            std::vector<std::uint32_t>& full) { return paired.places(from, at, structural, full); },
        {}, &tier_at);
  };
  std::size_t size = base->size();
  ClosurePartition partition = partition_now();
  while (base->size() != size) {
    size = base->size();
    partition = partition_now();
  }
  if (state.feature_graph_parsed) state.feature_graph_parsed->closure = partition;
  // The checks read the partition and the base's names, not the base's closure: the base
  // takes the partition's tiers over once they are done, and a refused partition leaves
  // with the request's state. Tiers taken by position from a base that has not changed since
  // its walks began cover it exactly: each of its places got one tier, and its names are
  // distinct. Only tiers of a base that changed on the way are checked name by name.
  if (tier_at_revision != base->features_revision() || tier_at.size() != base->size())
    check_partition_coverage(partition, *base);
  report_partition_drift(partition, state.nodes_off_closure);
  base->set_closure(datamodel::ClosureTiers{.seeds = std::move(partition).seeds(),
                                            .direct_deps = std::move(partition).direct_deps(),
                                            .indirect_deps = std::move(partition).indirect_deps(),
                                            .unused = std::move(partition).unused(),
                                            .tier_at = std::move(tier_at),
                                            .tier_at_revision = tier_at_revision});
}

void save_local_features_base(BaseState& state) {
  if (!state.local_features_base) return;
  // The saved set holds the working base's features themselves, not copies of them. The
  // working base is frozen here and only read from now on: the internal rewrites work on a
  // deep copy of it, the base graph and the static checks read it, and nothing reads it once
  // the statement handlers run. The handlers and the stages read the saved set and work on
  // copies or slices of it; an edit that does reach a saved feature in place (a type that a
  // stage infers into an entity marker of its slice) is made while the handlers run, when
  // the working base has no reader left, so both sets read as two copies would.
  auto saved = std::make_shared<datamodel::LocalFeatures>(
      state.local_features_base->clone_sharing_features());
  shared::set_local_features_base(saved);
  state.local_features_base->freeze();
  record_artefact(
      "frozen_canonical_base",
      [&saved] {
        Value dict = saved->to_dict();
        const Value* features = dict.as_dict().find("features");
        return features ? features->deep_copy() : Value::dict();
      },
      DebugStage::REWRITES_CANONICAL);
}

}  // namespace lumora::translator
