// Walks over the direct dependencies: the upstream closure, the binder map, recursive
// dependencies among explicit nodes, downstream features and input features. Every walk
// keeps an explicit stack or queue and visits each feature once. The RECURSE seed and step
// inputs read the request's frozen feature graph instead of asking the rules afresh.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/dependencies/internal.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/feature_lookup.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/feature_intake.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator {

namespace {

// The working lists of a walk, kept for the thread between walks so that a walk over a set of
// some size allocates nothing for them once one as large has run. A walk that starts while
// another of its kind is running on the thread (a rule that walks again) takes lists of its
// own.
template <typename Lists>
class WalkScratch {
 public:
  WalkScratch() {
    thread_local Lists kept;
    if (!kept.busy) {
      lists_ = &kept;
      kept.busy = true;
    } else {
      own_.emplace();
      lists_ = &*own_;
    }
  }
  ~WalkScratch() {
    if (!own_) lists_->busy = false;
  }
  WalkScratch(const WalkScratch&) = delete;
  WalkScratch& operator=(const WalkScratch&) = delete;
  Lists& operator*() const { return *lists_; }

 private:
  Lists* lists_ = nullptr;
  std::optional<Lists> own_;
};

// The lists of the upstream walk: an entry per place of the set, the rules' lists, the stack
// and the places of one list's names.
struct UpstreamWalkLists {
  struct Seen {
    bool walked = false;
    bool listed = false;
  };
  std::vector<Seen> seen_at;
  std::vector<NameList> asked;
  std::vector<std::pair<const FeatureName*, std::size_t>> stack;
  std::vector<std::size_t> places;
  bool busy = false;
};

// The lists of the walk of both flags at once.
struct JointWalkLists {
  struct Edges {
    std::uint32_t structural_begin = 0, structural_end = 0, full_begin = 0, full_end = 0;
  };
  std::vector<const std::string*> outside;
  std::vector<std::uint32_t> starts;
  std::vector<Edges> edges;
  std::vector<std::uint32_t> targets;
  std::vector<std::uint8_t> walked;
  std::vector<std::uint32_t> stack;
  std::vector<std::uint8_t> listed;
  std::vector<std::uint8_t> expanded;
  std::vector<std::uint32_t> todo;
  StructuralAndFullDependencies deps;
  bool busy = false;
};

// The upstream walk. With `may_load` false the set is only read: the walk gives nothing as
// soon as a dependency is not a feature of the set yet (the one case where it would load).
// With `known` lists (literals not followed, nothing loaded) each walked feature's list is
// the caller's instead of the rules' answer, and the walk gives nothing as soon as a feature
// has none, or its list names no feature of the set: the walk of the rules then answers.
// `start_places`, when given, are places in the set found for the start names, one per name
// (a place that does not hold its name is not read). `result_places`, when given, gets the
// place in the set of each name listed, as the walk found it (npos for a name the set lacked
// then). The walk's own steps per listed name (the lookups, the growth of its lists) are made
// in line.
[[gnu::flatten]] std::optional<NameList> upstream_walk(
    const NameList& nodes, LocalFeatures& local_features,
    FeatureDependencyList* additional_dependencies, std::optional<bool> follow_feature_literals,
    bool may_load, const KnownDirectDependencies* known = nullptr,
    std::vector<std::size_t>* result_places = nullptr,
    const std::vector<std::size_t>* start_places = nullptr) {
  for (const FeatureName& node : nodes) {
    if (node.empty()) {
      if (known != nullptr) return std::nullopt;
      throw shared::ApplicationException(
          "NODE-NOT-STRING-OR-EMPTY",
          "Node node=" + pycompat::repr_str(node) + " is not a string or is empty.");
    }
  }
  if (known != nullptr && local_features.size() != known->set_size) return std::nullopt;
  FeatureDependencyList own;
  FeatureDependencyList* extra = &map_in_use(additional_dependencies, own);
  require_follow_flag(follow_feature_literals);
  // Loads change the set: refresh waits until the walk is over.
  std::optional<LocalFeatures::RefreshSuppression> suppressed;
  if (may_load) suppressed.emplace(local_features);

  // One entry per name met, looked up once per visit and once per edge: whether the
  // feature was walked, and whether it is in the result. A feature of the set has its entry
  // at its place in the set, found by the same lookup that tells whether it is one; loads
  // only add features at the end, so the places stay. A name the set lacks has its entry by
  // name until a load brings it in.
  using Seen = UpstreamWalkLists::Seen;
  const auto& features = local_features.features();
  constexpr std::size_t npos = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
  const WalkScratch<UpstreamWalkLists> scratch;
  UpstreamWalkLists& lists = *scratch;
  std::vector<Seen>& seen_at = lists.seen_at;
  seen_at.assign(features.size(), Seen{});
  std::unordered_map<std::string, Seen> seen_outside;
  // The entry of a name, at `at` (its place, npos when the set lacks it).
  const auto seen_of = [&](const FeatureName& name, std::size_t at) -> Seen& {
    return at != npos ? seen_at[at] : seen_outside[name];
  };
  // The features added to the set get entries at their places, taking over those they had
  // by name.
  const auto took_in_added_features = [&] {
    if (seen_at.size() == features.size()) return;
    seen_at.resize(features.size());
    for (auto it = seen_outside.begin(); it != seen_outside.end();) {
      const std::size_t now = features.index_of(it->first);
      if (now == npos) {
        ++it;
        continue;
      }
      seen_at[now] = it->second;
      it = seen_outside.erase(it);
    }
  };
  // The rules' lists are kept until the walk ends, so that the stack holds views of the
  // names: each with its place in the set when it was stacked (npos: look it up). A kept
  // list's names stay where they are when the list is moved into `asked`. The start names
  // are kept as a list of the walk's own when the rules are asked: the caller's list may be
  // one of the set's, which the rules and the loads may change.
  // The lists asked are let go when the walk ends; the list of them keeps its room.
  std::vector<NameList>& asked = lists.asked;
  asked.clear();
  struct LetGo {
    std::vector<NameList>& asked;
    ~LetGo() { asked.clear(); }
  } const let_go{asked};
  const NameList* starts = &nodes;
  if (known == nullptr) {
    asked.push_back(nodes);
    starts = &asked.back();
  }
  std::vector<std::pair<const FeatureName*, std::size_t>>& stack = lists.stack;
  stack.clear();
  // Each start name is placed as it is stacked: at the place the caller found for it while
  // that place holds it, else the feature after the one found last is compared before a
  // lookup. Loads only add features at the end, so the places stay, as those of the listed
  // names do.
  const bool starts_placed = start_places != nullptr && start_places->size() == starts->size();
  std::size_t next_start = 0;
  for (std::size_t i = 0; i < starts->size(); ++i) {
    const FeatureName& node = (*starts)[i];
    if (starts_placed && features.holds_at((*start_places)[i], node)) {
      stack.emplace_back(&node, (*start_places)[i]);
      continue;
    }
    stack.emplace_back(&node, features.index_in_order(node, next_start));
  }
  // At most every feature of the set is listed (and those a load adds): room for them up front,
  // so that no name is moved again while the list grows.
  NameList result;
  result.reserve(features.size());
  if (result_places != nullptr) {
    result_places->clear();
    result_places->reserve(features.size());
  }
  std::vector<std::size_t>& places = lists.places;
  // The lists often name the feature the list before named (many features reading one
  // column): the place found last is compared before a lookup.
  std::size_t last_place = npos;
  std::int64_t preloads = 0;
  // The places before this hold no unnamed dependency left to load: a load of the walk
  // appends what it loads, so each load's unnamed features are looked for among the
  // features appended since the one before, not again over the whole set (a chain of stored
  // features is loaded one feature at a time).
  std::size_t unnamed_loaded_before = 0;
  const auto load_unnamed = [&] {
    if (unnamed_loaded_before > local_features.size()) unnamed_loaded_before = 0;
    local_features.load_unnamed_features({}, unnamed_loaded_before);
    unnamed_loaded_before = local_features.size();
  };
  while (!stack.empty()) {
    const FeatureName& current = *stack.back().first;
    std::size_t at = stack.back().second;
    stack.pop_back();
    if (at == npos) at = features.index_of(current);
    // A start name the set lacks but the registry holds (an import, the feature a lookup
    // reads: no feature of the set names it by an edge) is loaded with the unnamed features
    // its definition holds before its rules are asked, as each dependency is below: read from
    // the registry alone, its unnamed features would be found nowhere.
    if (at == npos && may_load && known == nullptr &&
        registry::get_feature_from_registry(current) != nullptr) {
      local_features.load_features({current});
      if ((at = features.index_of(current)) != npos) {
        load_unnamed();
        took_in_added_features();
      }
    }
    Seen& walked = seen_of(current, at);
    if (walked.walked) continue;
    walked.walked = true;
    const NameList* listed = nullptr;
    // The places of the list's names in the set, when the caller knows them.
    const std::size_t* known_places = nullptr;
    if (known != nullptr) {
      listed = known->of(current, at);
      if (listed == nullptr) return std::nullopt;
      if (known->places_of && at != npos) known_places = known->places_of(at);
    } else {
      asked.push_back(compute_direct_dependencies_at(current, at, local_features, extra,
                                                     follow_feature_literals));
      listed = &asked.back();
      took_in_added_features();
    }
    const NameList& deps = *listed;
    // Loading is needed only when a dependency is not a feature of the set yet: the set
    // does not change otherwise during the walk, and each load visits the whole set, so
    // repeating it for every feature of a long chain would cost quadratic time.
    places.clear();
    bool all_local = true;
    if (known_places != nullptr) {
      places.assign(known_places, known_places + deps.size());
      for (const std::size_t place : places) all_local = all_local && place != npos;
    } else {
      for (const FeatureName& dep : deps) {
        if (last_place == npos || !features.holds_at(last_place, dep)) {
          const std::size_t at = features.index_of(dep);
          if (at != npos) last_place = at;
          places.push_back(at);
        } else {
          places.push_back(last_place);
        }
        all_local = all_local && places.back() != npos;
      }
    }
    if (!all_local) {
      if (!may_load) return std::nullopt;
      NameList pending;
      const bool traced = shared::current_context().debug_mode;
      if (traced) {
        for (const FeatureName& dep : deps)
          if (!local_features.contains(dep)) pending.push_back(dep);
      }
      local_features.load_features(deps);
      load_unnamed();
      local_features.load_functions_in_local_function_registry();
      // One preload of registry dependencies: the feature walked, what it depends on,
      // what the set lacked before the load, and the set's size after it.
      if (traced) {
        shared::record_preload_registry_deps(++preloads, {current}, deps, pending,
                                             static_cast<std::int64_t>(local_features.size()));
      }
      took_in_added_features();
      for (std::size_t i = 0; i < deps.size(); ++i) places[i] = features.index_of(deps[i]);
    }
    for (std::size_t i = 0; i < deps.size(); ++i) {
      const FeatureName& dep = deps[i];
      if (dep.empty()) {
        throw shared::ApplicationException(
            "DEPENDENCY-EMPTY-OR-NONE",
            "Dependency dep=" + pycompat::repr_str(dep) + " is empty or None.");
      }
      Seen& met = seen_of(dep, places[i]);
      if (met.walked) continue;
      if (!met.listed) {
        met.listed = true;
        result.push_back(dep);
        if (result_places != nullptr) result_places->push_back(places[i]);
      }
      stack.emplace_back(&dep, places[i]);
    }
  }
  return result;
}

}  // namespace

NameList get_upstream_dependencies(const NameList& nodes, LocalFeatures& local_features,
                                   FeatureDependencyList* additional_dependencies,
                                   std::optional<bool> follow_feature_literals) {
  return *upstream_walk(nodes, local_features, additional_dependencies, follow_feature_literals,
                        true);
}

std::optional<NameList> get_upstream_dependencies_without_loading(
    const NameList& nodes, const LocalFeatures& local_features,
    FeatureDependencyList* additional_dependencies, std::optional<bool> follow_feature_literals) {
  // The direct-dependency rules take the set by reference but only read it; without
  // loading the walk itself writes nothing to it.
  return upstream_walk(nodes, const_cast<LocalFeatures&>(local_features), additional_dependencies,
                       follow_feature_literals, false);
}

std::optional<NameList> get_upstream_dependencies_from_known_lists(
    const NameList& nodes, const LocalFeatures& local_features,
    const KnownDirectDependencies& known, std::vector<std::size_t>* places,
    const std::vector<std::size_t>* node_places) {
  // No rule is asked and nothing is loaded: the set is only read.
  return upstream_walk(nodes, const_cast<LocalFeatures&>(local_features), nullptr, false, false,
                       &known, places, node_places);
}

namespace {

// The walk of both flags at once, giving the places in the set of the names each walk reaches
// (in its order): false where `get_structural_and_full_upstream_without_loading` gives nothing.
// `start_places`, when given, are the places of the start names in the set (each a feature of
// it), which the walk then does not look up again. The walk's own steps (the lookups of the
// names and the growth of its lists) are made in line: it runs them once per edge.
[[gnu::flatten]] bool structural_and_full_places(
    const NameList& nodes, const LocalFeatures& local_features,
    FeatureDependencyList* additional_dependencies, const std::vector<std::uint32_t>* start_places,
    std::vector<std::uint32_t>& structural_places, std::vector<std::uint32_t>& full_places,
    datamodel::ClosureTiers::StructuralLists* lists_out) {
  // The rules take the set by reference but only read it; nothing is loaded here.
  LocalFeatures& lf = const_cast<LocalFeatures&>(local_features);
  FeatureDependencyList own;
  FeatureDependencyList* extra = &map_in_use(additional_dependencies, own);
  for (const FeatureName& node : nodes) {
    if (node.empty()) return false;
  }
  // Every dependency must be a feature of the set, so a feature is numbered by its place in
  // the set: one lookup per edge finds both whether it is a feature and its number. A start
  // name the set lacks (which no dependency can then name) is numbered after the set's.
  const auto& features = lf.features();
  const std::size_t in_set = features.size();
  const WalkScratch<JointWalkLists> scratch;
  JointWalkLists& lists = *scratch;
  std::vector<const std::string*>& outside = lists.outside;
  outside.clear();
  const auto start_number = [&](const FeatureName& name) {
    const std::size_t at = features.index_of(name);
    if (at != datamodel::OrderedMap<datamodel::FeaturePtr>::npos)
      return static_cast<std::uint32_t>(at);
    std::size_t i = 0;
    while (i < outside.size() && *outside[i] != name) ++i;
    if (i == outside.size()) outside.push_back(&name);
    return static_cast<std::uint32_t>(in_set + i);
  };
  std::vector<std::uint32_t>& own_starts = lists.starts;
  const std::vector<std::uint32_t>* start_list = start_places;
  if (start_list == nullptr) {
    own_starts.clear();
    for (const FeatureName& node : nodes) own_starts.push_back(start_number(node));
    start_list = &own_starts;
  }
  const std::vector<std::uint32_t>& starts = *start_list;
  const std::size_t count = in_set + outside.size();
  const auto name_of = [&](std::uint32_t n) -> const std::string& {
    return n < in_set ? features[n].first : *outside[n - in_set];
  };
  // Each walked feature's edges are ranges of one array: its structural dependencies, then
  // its full ones (the same range when both lists are equal).
  using Edges = JointWalkLists::Edges;
  std::vector<Edges>& edges = lists.edges;
  edges.assign(count, Edges{});
  // About one edge of each list per feature.
  std::vector<std::uint32_t>& targets = lists.targets;
  targets.clear();
  targets.reserve(2 * count);
  std::vector<std::uint8_t>& walked = lists.walked;
  walked.assign(count, 0);
  std::vector<std::uint32_t>& stack = lists.stack;
  stack.assign(starts.begin(), starts.end());
  // Appends the numbers of a list's names; false when a name is empty or not a feature of
  // the set. The lists often name the feature named last (many features reading one column):
  // its place is compared before a lookup.
  std::size_t last_at = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
  const auto append_numbers = [&](const NameList& deps) {
    for (const FeatureName& dep : deps) {
      if (dep.empty()) return false;
      const std::size_t at = features.holds_at(last_at, dep) ? last_at : features.index_of(dep);
      if (at == datamodel::OrderedMap<datamodel::FeaturePtr>::npos) return false;
      last_at = at;
      const auto n = static_cast<std::uint32_t>(at);
      targets.push_back(n);
      if (!walked[n]) stack.push_back(n);
    }
    return true;
  };
  // One record of the two lists for every walked feature: its lists keep their storage.
  StructuralAndFullDependencies& deps = lists.deps;
  // Whether a walked feature's full edges differ from its structural ones.
  bool full_edges_differ = false;
  while (!stack.empty()) {
    const std::uint32_t current = stack.back();
    stack.pop_back();
    if (walked[current]) continue;
    walked[current] = 1;
    // A feature of the set is read at its place, not looked up by its name again.
    compute_structural_and_full_dependencies_into(
        name_of(current), lf, extra, current < in_set ? &features[current].second : nullptr, true,
        deps);
    // The numbers are places in the set as it was: a set that changed is left to the
    // separate walks.
    if (features.size() != in_set) return false;
    Edges& e = edges[current];
    e.structural_begin = static_cast<std::uint32_t>(targets.size());
    if (!append_numbers(deps.structural)) return false;
    e.structural_end = static_cast<std::uint32_t>(targets.size());
    if (deps.full_same || deps.full == deps.structural) {
      e.full_begin = e.structural_begin;
      e.full_end = e.structural_end;
    } else {
      full_edges_differ = true;
      e.full_begin = e.structural_end;
      if (!append_numbers(deps.full)) return false;
      e.full_end = static_cast<std::uint32_t>(targets.size());
    }
  }
  // Each walk's reach over its own edges, in the separate walk's order; a start name is
  // listed only when a feature expanded before it names it. Every name listed is a
  // dependency, so a feature of the set: its number is its place.
  std::vector<std::uint8_t>& listed = lists.listed;
  std::vector<std::uint8_t>& expanded = lists.expanded;
  listed.resize(count);
  expanded.resize(count);
  std::vector<std::uint32_t>& todo = lists.todo;
  const auto reach = [&](bool full, std::vector<std::uint32_t>& out) {
    out.clear();
    std::fill(listed.begin(), listed.end(), 0);
    std::fill(expanded.begin(), expanded.end(), 0);
    todo.assign(starts.begin(), starts.end());
    while (!todo.empty()) {
      const std::uint32_t current = todo.back();
      todo.pop_back();
      if (expanded[current]) continue;
      expanded[current] = 1;
      const Edges& e = edges[current];
      const std::uint32_t begin = full ? e.full_begin : e.structural_begin;
      const std::uint32_t end = full ? e.full_end : e.structural_end;
      for (std::uint32_t i = begin; i < end; ++i) {
        const std::uint32_t dep = targets[i];
        if (expanded[dep]) continue;
        if (!listed[dep]) {
          listed[dep] = 1;
          out.push_back(dep);
        }
        todo.push_back(dep);
      }
    }
  };
  reach(false, structural_places);
  // Over the same edges from the same starts the full walk reaches what the structural one
  // does, in the same order.
  if (full_edges_differ) {
    reach(true, full_places);
  } else {
    full_places = structural_places;
  }
  // The structural and full lists by place, where every one was asked under the map as given:
  // a map of the walk's own that a rule wrote to was read by the rules asked after the write.
  if (lists_out != nullptr && (extra != &own || own.empty())) {
    constexpr auto kNotAsked = datamodel::ClosureTiers::StructuralLists::kNotAsked;
    lists_out->ranges.assign(in_set, {kNotAsked, kNotAsked});
    lists_out->full_ranges.assign(in_set, {kNotAsked, kNotAsked});
    for (std::size_t n = 0; n < in_set; ++n) {
      if (!walked[n]) continue;
      lists_out->ranges[n] = {edges[n].structural_begin, edges[n].structural_end};
      lists_out->full_ranges[n] = {edges[n].full_begin, edges[n].full_end};
    }
    lists_out->targets = targets;
    lists_out->revision = local_features.features_revision();
  }
  return true;
}

}  // namespace

std::optional<StructuralAndFullUpstream> get_structural_and_full_upstream_without_loading(
    const NameList& nodes, const LocalFeatures& local_features,
    FeatureDependencyList* additional_dependencies) {
  std::vector<std::uint32_t> structural, full;
  if (!structural_and_full_places(nodes, local_features, additional_dependencies, nullptr,
                                  structural, full, nullptr))
    return std::nullopt;
  const auto& features = local_features.features();
  const auto names_at = [&](const std::vector<std::uint32_t>& places) {
    NameList out;
    out.reserve(places.size());
    for (const std::uint32_t at : places) out.push_back(features[at].first);
    return out;
  };
  return StructuralAndFullUpstream{names_at(structural), names_at(full)};
}

bool PairedUpstreamWalks::places(const NameList& from, const std::vector<std::uint32_t>& at,
                                 std::vector<std::uint32_t>& structural,
                                 std::vector<std::uint32_t>& full,
                                 datamodel::ClosureTiers::StructuralLists* lists) {
  both_.reset();
  if (lists != nullptr) lists->revision = 0;
  bool joined = false;
  try {
    joined =
        structural_and_full_places(from, local_features_, &extra_, &at, structural, full, lists);
  } catch (...) {
    joined = false;
  }
  if (joined && extra_ == as_given_) return true;
  if (lists != nullptr) lists->revision = 0;
  // The walks by name come next and answer: the map is put back, and the structural walk
  // does not try the joint walk again.
  extra_ = as_given_;
  refused_ = true;
  return false;
}

NameList PairedUpstreamWalks::structural(const NameList& from, const Walk& separate) {
  if (refused_) {
    refused_ = false;
    both_.reset();
    return separate(from);
  }
  try {
    both_ = get_structural_and_full_upstream_without_loading(from, local_features_, &extra_);
  } catch (...) {
    both_.reset();
  }
  if (both_ && extra_ == as_given_) return std::move(both_->structural);
  both_.reset();
  extra_ = as_given_;
  return separate(from);
}

NameList PairedUpstreamWalks::full(const NameList& from, const Walk& separate) {
  if (!both_) return separate(from);
  NameList out = std::move(both_->full);
  both_.reset();
  return out;
}

FeatureDependencyList compute_bind_dependencies(const LocalFeatures& local_features) {
  FeatureDependencyList out;
  for (const auto& [binder, feature] : local_features.iter_all()) {
    if (!name_in(kBindFunctionsForActiveScope, feature->function)) continue;
    const ExprPtr* targets = feature->params.find("features");
    if (targets == nullptr || (*targets)->is_empty()) continue;
    for (const ExprPtr& element : (*targets)->get_inner_exprs(&local_features)) {
      const pycompat::Value& value = element->get_value();
      if (!value.is_str() || value.str().empty()) continue;
      const std::string name = value.str();
      const FeatureName key = local_features._resolve_feature_dict_key(name).value_or(name);
      if (NameList* list = out.find(key)) {
        list->push_back(binder);
      } else {
        out.set(key, {binder});
      }
    }
  }
  return out;
}

RecursiveDependencies compute_recursive_dependencies(
    const NameList& explicit_nodes, LocalFeatures& local_features,
    FeatureDependencyList* additional_dependencies, std::optional<bool> follow_feature_literals,
    const FeatureDependencyList* precomputed_direct_deps) {
  FeatureDependencyList own;
  FeatureDependencyList* extra = &map_in_use(additional_dependencies, own);
  require_follow_flag(follow_feature_literals);
  const std::unordered_set<std::string_view> explicit_set(explicit_nodes.begin(),
                                                          explicit_nodes.end());
  RecursiveDependencies out;
  FeatureDependencyList within;
  for (const FeatureName& node : explicit_nodes) {
    const NameList* pre =
        precomputed_direct_deps != nullptr ? precomputed_direct_deps->find(node) : nullptr;
    NameList direct = pre != nullptr ? *pre
                                     : compute_direct_dependencies(node, local_features, extra,
                                                                   follow_feature_literals);
    NameList inside;
    for (const FeatureName& d : direct) {
      if (explicit_set.count(d) != 0) inside.push_back(d);
    }
    out.direct.set(node, std::move(direct));
    within.set(node, std::move(inside));
  }
  for (const FeatureName& node : explicit_nodes) {
    std::unordered_set<std::string> visited;
    NameList order;
    NameList stack = *within.find(node);
    while (!stack.empty()) {
      FeatureName current = std::move(stack.back());
      stack.pop_back();
      if (!visited.insert(current).second) continue;
      order.push_back(current);
      for (const FeatureName& d : *within.find(current)) {
        if (visited.count(d) == 0) stack.push_back(d);
      }
    }
    out.recursive.set(node, std::move(order));
  }
  return out;
}

NameList get_downstream_features(const NameList& nodes, const LocalFeatures& local_features,
                                 bool follow_feature_literals) {
  std::unordered_map<std::string, NameList> dependents;
  for (const auto& [name, feature] : local_features.iter_full_closure()) {
    for (const auto& [param, expr] : feature->params) {
      for (const FeatureName& d :
           extract_dependencies_from_expr(expr, local_features, follow_feature_literals)) {
        dependents[d].push_back(name);
      }
    }
  }
  NameList result;
  std::unordered_set<std::string> in_result;
  std::deque<FeatureName> queue;
  for (const FeatureName& n : nodes) {
    if (in_result.insert(n).second) {
      result.push_back(n);
      queue.push_back(n);
    }
  }
  while (!queue.empty()) {
    const FeatureName current = std::move(queue.front());
    queue.pop_front();
    auto it = dependents.find(current);
    if (it == dependents.end()) continue;
    for (const FeatureName& d : it->second) {
      if (in_result.insert(d).second) {
        result.push_back(d);
        queue.push_back(d);
      }
    }
  }
  return result;
}

NameList get_input_features_from_dependencies(std::string_view feature_name,
                                              LocalFeatures& local_features,
                                              bool follow_feature_literals,
                                              const FunctionNames& input_functions) {
  return input_features_among(feature_name,
                              get_upstream_dependencies({FeatureName(feature_name)}, local_features,
                                                        nullptr, follow_feature_literals),
                              local_features, input_functions);
}

NameList input_features_among(std::string_view feature_name, const NameList& upstream,
                              const LocalFeatures& local_features,
                              const FunctionNames& input_functions) {
  auto is_input = [&](std::string_view name) {
    const std::string& function = model::get_feature_function(name, local_features);
    for (std::string_view f : input_functions) {
      if (f == function) return true;
    }
    return false;
  };
  NameList out;
  if (is_input(feature_name)) out.emplace_back(feature_name);
  for (const FeatureName& name : upstream) {
    if (is_input(name)) out.push_back(name);
  }
  return out;
}

namespace {

// Appends to `out` the names the identifiers inside the features `expr` holds in literals
// name (at any depth), and to `held` the names of those features.
void collect_held_feature_names(const datamodel::ExprPtr& expr, bool inside,
                                std::vector<std::string>& out, std::set<std::string>& held) {
  if (!expr) return;
  if (const datamodel::ConstFeaturePtr& feature = expr->held_feature()) {
    held.insert(feature->name);
    for (const auto& [param, inner] : feature->params)
      collect_held_feature_names(inner, true, out, held);
    return;
  }
  if (expr->is_identifier()) {
    if (inside) out.push_back(expr->get_value_identifier());
    return;
  }
  if (expr->is_array() || expr->is_row()) {
    for (const datamodel::ExprPtr& element : expr->get_inner_exprs())
      collect_held_feature_names(element, inside, out, held);
  }
}

}  // namespace

std::vector<std::string> held_feature_roots(const datamodel::Feature& feature) {
  std::vector<std::string> out;
  std::set<std::string> held;
  for (const auto& [param, expr] : feature.params)
    collect_held_feature_names(expr, false, out, held);
  std::erase_if(out, [&held](const std::string& name) { return held.contains(name); });
  return out;
}

// --- RECURSE seed and step inputs over the frozen graph ---------------------------------------

NameSet recurse_seed_row_inputs(std::string_view recurse_feature, const FeatureGraph& graph,
                                const LocalFeatures& local_features) {
  const FeatureName seed =
      model::get_feature_param(recurse_feature, "from", local_features)->get_value_identifier();
  NameSet out;
  for (FeatureName& name : graph.input_features_of(seed, true)) {
    const FeatureNode* node = graph.find_node(name);
    if (node != nullptr && node->function == "INPUT") out.insert(std::move(name));
  }
  return out;
}

bool input_drives_recurse_step(std::string_view input_name, std::string_view recurse_feature,
                               const FeatureGraph& graph, const LocalFeatures& local_features) {
  const NameList reached = graph.input_features_of(recurse_feature, true);
  if (std::find(reached.begin(), reached.end(), input_name) == reached.end()) return false;
  return !recurse_seed_row_inputs(recurse_feature, graph, local_features).contains(input_name);
}

}  // namespace lumora::translator
