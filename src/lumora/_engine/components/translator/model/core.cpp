#include "lumora/_engine/components/translator/model/core.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/closure.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/dependencies/internal.hpp"
#include "lumora/_engine/components/translator/model/function_answers.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/feature_lookup.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator {

namespace {

using datamodel::LocalFeatures;
using pycompat::Value;

constexpr std::array<std::string_view, 5> kSourceFunctions = {
    "INPUT", "EXTERNAL_SQL_EXTRACT", "EXTERNAL_REDIS", "EXTERNAL_VIEW_EXTRACT", "EXTERNAL_HTTP"};
constexpr std::array<std::string_view, 5> kBinderFunctions = {
    "BIND_SQL", "BIND_SQL_OR", "BIND_VALUES", "BIND_COLUMNS", "BIND_KEYSET"};

Value names_value(const std::vector<std::string>& names) {
  Value list = Value::list();
  for (const auto& n : names) list.as_list().append(Value(n));
  return list;
}

// Whether the two lists hold the same names in the same order, each pair compared in place.
bool same_names(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!pycompat::same_text(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

LayerGroups node_positions_to_layers(const dag::LayerMap& node_positions) {
  // The names are sorted by layer, then name, as pointers into the map with their sort keys,
  // and copied once, in their final order. A map's names are distinct, so the order is the
  // same as sorting the copies.
  struct Placed {
    std::int64_t layer;
    std::uint64_t key;
    const std::string* name;
  };
  std::vector<Placed> placed;
  placed.reserve(node_positions.size());
  for (const auto& [name, layer] : node_positions)
    placed.push_back({layer, dag::name_sort_key(name), &name});
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return a.layer != b.layer ? a.layer < b.layer : dag::name_less(a.key, *a.name, b.key, *b.name);
  });
  // Each layer's run of names is copied into a list made to its length.
  LayerGroups out;
  for (std::size_t i = 0; i < placed.size();) {
    std::size_t end = i + 1;
    while (end < placed.size() && placed[end].layer == placed[i].layer) ++end;
    std::vector<std::string>& list =
        out.emplace_hint(out.end(), placed[i].layer, std::vector<std::string>())->second;
    list.reserve(end - i);
    for (; i < end; ++i) list.push_back(*placed[i].name);
  }
  return out;
}

namespace {

// Each layer of a query is a stage of its own that computes its columns and carries every
// column a later layer reads, so a request that is both wide and deep (thousands of columns
// through hundreds of layers) is laid out in a plan, and written in SQL, that grows with the
// product of the two: gigabytes while planning and hundreds of megabytes of SQL, which no
// database plans in reasonable time. Past this many columns across all layers (computed or
// carried) the request is refused, counted from the layer bounds before the plan is built.
constexpr std::size_t kMaxLayeredColumns = 200000;

// The columns the plan of these bounds holds: each node on its minimum layer, then carried
// through every later layer up to its final maximum (at most the last layer). The bounds'
// per-key layers are read: every node is a key.
void refuse_overwide_layering(const dag::LayerBounds& bounds) {
  const std::vector<std::int64_t>& min = bounds.min_by_key;
  std::int64_t last = 0;
  for (const std::int64_t layer : min) last = std::max(last, layer);
  std::size_t columns = 0;
  for (std::size_t k = 0; k < min.size(); ++k) {
    const std::int64_t until = std::min(last, bounds.final_by_key[k]);
    columns += 1 + static_cast<std::size_t>(std::max<std::int64_t>(0, until - min[k]));
  }
  if (columns <= kMaxLayeredColumns) return;
  throw shared::UserException("REQUEST-TOO-COMPLEX",
                              "The request is too complex to compile: its query has " +
                                  std::to_string(last + 1) + " layers carrying " +
                                  std::to_string(columns) + " columns in all; at most " +
                                  std::to_string(kMaxLayeredColumns) +
                                  " columns are carried across the layers of one query.");
}

}  // namespace

namespace {

// Layer to the names of the map's keys on it, in name order, from each key's layer (every one
// placed): what node_positions_to_layers gives for a layer map of these keys, the keys given
// in name order (dag::keys_by_name). `name_of(k)` is the name of key k, copied or moved from.
template <class NameOf>
LayerGroups layers_by_name(const std::vector<std::size_t>& by_name,
                           const std::vector<std::int64_t>& layer_of_key, NameOf&& name_of) {
  LayerGroups out;
  if (layer_of_key.empty()) return out;
  std::int64_t last = 0;
  for (const std::int64_t layer : layer_of_key) last = std::max(last, layer);
  std::vector<std::size_t> count(static_cast<std::size_t>(last) + 1, 0);
  for (const std::int64_t layer : layer_of_key) ++count[static_cast<std::size_t>(layer)];
  // Each layer that holds a node gets a list made to its length.
  std::vector<std::vector<std::string>*> lists(count.size(), nullptr);
  for (std::size_t layer = 0; layer < count.size(); ++layer) {
    if (count[layer] == 0) continue;
    lists[layer] =
        &out.emplace_hint(out.end(), static_cast<std::int64_t>(layer), std::vector<std::string>())
             ->second;
    lists[layer]->reserve(count[layer]);
  }
  for (const std::size_t k : by_name)
    lists[static_cast<std::size_t>(layer_of_key[k])]->push_back(name_of(k));
  return out;
}

// The same with the names copied from the map's keys.
LayerGroups layers_by_name(const dag::DependencyMap& node_deps,
                           const std::vector<std::size_t>& by_name,
                           const std::vector<std::int64_t>& layer_of_key) {
  return layers_by_name(by_name, layer_of_key, [&node_deps](std::size_t k) -> const std::string& {
    return node_deps[k].first;
  });
}

// plan_to_layers_with_report of a plan that nothing reads afterwards: its lists are moved.
LayerGroups take_layers_with_report(dag::LayerPlan& plan) {
  LayerGroups out;
  for (auto& [layer, entry] : plan) {
    std::vector<std::string>& names =
        out.emplace_hint(out.end(), layer, std::move(entry.computed))->second;
    names.insert(names.end(), std::make_move_iterator(entry.reported.begin()),
                 std::make_move_iterator(entry.reported.end()));
  }
  return out;
}

}  // namespace

LayerGroups plan_to_layers_with_report(const dag::LayerPlan& plan) {
  dag::LayerPlan copy = plan;
  return take_layers_with_report(copy);
}

namespace {

// Records the layering round for the debug documents.
void record_layering_round(const ComputeFeaturesPerLayerOutput& out, const dag::LayerBounds& bounds,
                           const dag::DependencyMap& node_deps,
                           const std::vector<std::string>& final_nodes,
                           const std::vector<std::string>& isolated_features,
                           bool follow_feature_literals) {
  Value per_layer = Value::dict();
  for (const auto& [layer, names] : out.features_per_layer_max) {
    per_layer.as_dict().set(Value(std::to_string(layer)), names_value(names));
  }
  Value artificial = Value::dict();
  for (const auto& [name, deps] : bounds.artificial.expand(node_deps)) {
    if (!deps.empty()) artificial.as_dict().set(Value(name), names_value(deps));
  }
  Value round = Value::dict();
  auto& r = round.as_dict();
  r.set(Value("phase"), Value("layering"));
  r.set(Value("follow_feature_literals"), Value(follow_feature_literals));
  r.set(Value("final_nodes"), names_value(final_nodes));
  r.set(Value("isolated_nodes"), names_value(isolated_features));
  r.set(Value("layer_count"), Value(static_cast<std::int64_t>(out.features_per_layer_max.size())));
  r.set(Value("features_per_layer_max"), per_layer);
  r.set(Value("is_valid"), Value(true));
  r.set(Value("errors"), Value::list());
  r.set(Value("artificial_deps"), artificial);
  shared::add_output_data(
      "inference_rounds", round, shared::DebugStage::INFERENCE, shared::DebugLevel::DEBUG,
      {.description = "AST layering round", .mode = shared::AddOutputMode::APPEND});
}

}  // namespace

bool inference_edits_beyond_types(std::string_view function) {
  return function == "UDF" || function == "TRANSFORM_L";
}

// Kept out of line with what it calls inlined: the upstream walk calls it for each list it reads
// from the closure's walks, and its loop then copies the names with no call per name.
[[gnu::noinline, gnu::flatten]] void append_kept_list(
    const datamodel::ClosureTiers::StructuralLists& kept,
    const datamodel::OrderedMap<datamodel::FeaturePtr>& features, std::size_t at,
    std::vector<std::string>& out) {
  const auto [begin, end] = kept.ranges[at];
  out.reserve(out.size() + (end - begin));
  for (std::uint32_t i = begin; i < end; ++i) out.push_back(features[kept.targets[i]].first);
}

namespace {

// Under LocalFeatures::closure_memo_checked, asks the rules for a list the upstream walk read
// from the closure's walks, and stops the process where the two differ.
void check_kept_list(const std::string& name, std::size_t at, LocalFeatures& local_features,
                     const StructuralUpstreamWalk& walk, const NameList& kept) {
  FeatureDependencyList map = walk.additional_dependencies;
  if (compute_direct_dependencies_at(name, at, local_features, &map, false) == kept) return;
  std::fprintf(stderr, "structural list kept from the closure's walks differs for %s\n",
               name.c_str());
  std::abort();
}

// The walk, with the set's answer of closure_structural_lists() in `*given` when the caller
// asked it already (null: the set is asked when the lists can serve). Without `fall_back`, a
// walk the lists cannot answer is not made by the rules either: the result then has no
// `lists_known`, and nothing else of it is to be read.
StructuralUpstreamWalk walk_upstream_structural_given(
    const std::vector<std::string>& from, LocalFeatures& local_features,
    const FeatureDependencyList* additional_dependencies,
    const datamodel::ClosureTiers::StructuralLists* const* given, bool fall_back = true) {
  StructuralUpstreamWalk walk;
  walk.from = from;
  if (additional_dependencies != nullptr) walk.additional_dependencies = *additional_dependencies;
  // The walk over lists the rules give as it asks for them, kept by the place of the feature in
  // the set: the names and the order of the walk of the rules, which asks the same lists in the
  // same order while it loads nothing. It gives nothing as soon as a list names a feature the set
  // lacks (the walk of the rules would load it) or a rule refuses.
  const auto& features = local_features.features();
  constexpr std::size_t npos = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
  walk.features_revision = local_features.features_revision();
  walk.walked_at.assign(features.size(), 0);
  walk.list_at.resize(features.size());
  // The lists the set's closure was computed from serve for the features its walks asked, under
  // the map they were asked under (the set's), while no rule asked here has written to the
  // walk's copy of it: a list asked after such a write may read it.
  const datamodel::FeatureDependencyList& set_map = local_features.additional_dependencies();
  const bool set_map_given =
      additional_dependencies != nullptr
          ? additional_dependencies == &set_map || *additional_dependencies == set_map
          : set_map.empty();
  const datamodel::ClosureTiers::StructuralLists* kept =
      !set_map_given     ? nullptr
      : given != nullptr ? *given
                         : local_features.closure_structural_lists();
  KnownDirectDependencies asked;
  asked.set_size = features.size();
  asked.of = [&](const std::string& name, std::size_t place) -> const std::vector<std::string>* {
    const std::size_t at = place != npos ? place : features.index_of(name);
    if (at == npos || at >= walk.list_at.size()) return nullptr;
    if (kept != nullptr &&
        kept->ranges[at].first != datamodel::ClosureTiers::StructuralLists::kNotAsked) {
      NameList& list = walk.list_at[at];
      list.clear();
      append_kept_list(*kept, features, at, list);
      if (LocalFeatures::closure_memo_checked())
        check_kept_list(name, at, local_features, walk, list);
      walk.walked_at[at] = 1;
      return &list;
    }
    try {
      walk.list_at[at] = compute_direct_dependencies_at(name, at, local_features,
                                                        &walk.additional_dependencies, false);
    } catch (...) {
      return nullptr;
    }
    if (local_features.features_revision() != walk.features_revision) return nullptr;
    if (kept != nullptr && !(walk.additional_dependencies == set_map)) kept = nullptr;
    walk.walked_at[at] = 1;
    return &walk.list_at[at];
  };
  std::optional<NameList> replayed;
  {
    // As in the walk of the rules, the set is not refreshed while the rules are asked.
    const LocalFeatures::RefreshSuppression suppressed(local_features);
    replayed = get_upstream_dependencies_from_known_lists(walk.from, local_features, asked,
                                                          &walk.upstream_at);
  }
  if (replayed) {
    walk.upstream = std::move(*replayed);
    walk.lists_known = true;
    return walk;
  }
  if (!fall_back) return walk;
  // The walk of the rules answers, loads or refusal, from the map as it was given.
  walk.walked_at.clear();
  walk.list_at.clear();
  walk.upstream_at.clear();
  walk.additional_dependencies =
      additional_dependencies != nullptr ? *additional_dependencies : FeatureDependencyList();
  walk.upstream =
      get_upstream_dependencies(walk.from, local_features, &walk.additional_dependencies, false);
  return walk;
}

}  // namespace

StructuralUpstreamWalk walk_upstream_structural(
    const std::vector<std::string>& from, LocalFeatures& local_features,
    const FeatureDependencyList* additional_dependencies) {
  return walk_upstream_structural_given(from, local_features, additional_dependencies, nullptr);
}

StructuralUpstreamWalk walk_upstream_structural(
    const std::vector<std::string>& from, LocalFeatures& local_features,
    const FeatureDependencyList* additional_dependencies,
    const datamodel::ClosureTiers::StructuralLists* kept) {
  return walk_upstream_structural_given(from, local_features, additional_dependencies, &kept);
}

std::optional<StructuralUpstreamWalk> walk_upstream_structural_over_lists(
    const std::vector<std::string>& from, LocalFeatures& local_features) {
  StructuralUpstreamWalk walk =
      walk_upstream_structural_given(from, local_features, nullptr, nullptr, false);
  if (!walk.lists_known || !walk.additional_dependencies.empty()) return std::nullopt;
  return walk;
}

std::optional<std::vector<char>> upstream_places_over_kept_lists(
    const std::vector<std::string>& from, const LocalFeatures& local_features) {
  using Lists = datamodel::ClosureTiers::StructuralLists;
  if (LocalFeatures::closure_memo_checked()) return std::nullopt;
  const Lists* kept = local_features.closure_structural_lists();
  if (kept == nullptr) return std::nullopt;
  const auto& features = local_features.features();
  constexpr std::size_t npos = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
  std::vector<char> reached(features.size(), 0);
  std::vector<std::uint32_t> stack;
  stack.reserve(features.size());
  for (const std::string& name : from) {
    const std::size_t at = features.index_of(name);
    if (at == npos || at >= reached.size()) return std::nullopt;
    if (reached[at]) continue;
    reached[at] = 1;
    stack.push_back(static_cast<std::uint32_t>(at));
  }
  while (!stack.empty()) {
    const std::uint32_t at = stack.back();
    stack.pop_back();
    const auto [begin, end] = kept->ranges[at];
    if (begin == Lists::kNotAsked) return std::nullopt;
    for (std::uint32_t i = begin; i < end; ++i) {
      const std::uint32_t dep = kept->targets[i];
      if (dep >= reached.size()) return std::nullopt;
      if (reached[dep]) continue;
      reached[dep] = 1;
      stack.push_back(dep);
    }
  }
  return reached;
}

namespace {

// Whether the dependency rule of `function` reads the type of a feature: the rule of an
// extension, whose ON keys follow a base of row type. Every other rule reads the functions,
// parameters and unnamed dependencies of the features, and the types written in their
// parameters, but not the features' own types, which type inference sets.
bool rule_reads_feature_types(std::string_view function) {
  return model::has_stage_kind(function, "extend");
}

// What type inference changes that the structural direct-dependency rules read: the types of
// the features (rule_reads_feature_types). A set holding a feature whose inference edits more
// than its type is not compared.
class InferredTypesSnapshot {
 public:
  explicit InferredTypesSnapshot(const LocalFeatures& local_features) {
    types_.reserve(local_features.size());
    for (const auto& [name, feature] : local_features.iter_all()) {
      if (inference_edits_beyond_types(feature->function)) {
        comparable_ = false;
        return;
      }
      types_.push_back(feature->feature_type);
    }
  }
  // Whether the set (holding the same features as when the snapshot was taken) can be compared,
  // and then whether every feature kept its type.
  bool comparable(const LocalFeatures& local_features) const {
    return comparable_ && types_.size() == local_features.size();
  }
  bool types_kept(const LocalFeatures& local_features) const {
    std::size_t i = 0;
    for (const auto& [name, feature] : local_features.iter_all()) {
      if (feature->feature_type != types_[i++]) return false;
    }
    return true;
  }

 private:
  // Held, so that no new type takes the address of one replaced.
  std::vector<datamodel::TypePtr> types_;
  bool comparable_ = true;
};

}  // namespace

namespace {

// The restriction to the explicit nodes of the map of every feature they reach, without the
// lists, as filter_dag_preserve_dependencies gives it for the map and key positions of
// reach_breadth_first from the explicit nodes (distinct, in order).
struct ExplicitRestriction {
  dag::DependencyMap map;
  dag::KeyDependencies ids;
};
// That walk made on the key positions alone, each name told apart by its place in the set
// (found once, where it is first listed, or given with a held list): only the explicit nodes'
// map is made, from their names and the set's hashes of them (the set's maps hash a name as the
// dependency map does), and no name the explicit nodes reach through others is copied. A name
// the set lacks, or one it took in during the walk (at its end, so no place moves), is told
// apart by its name. `explicit_at` holds the explicit nodes' places where they are known (npos
// for a name the set lacks); `held_for(name, at, &places)` is the held list of the feature at
// `at` that stands for the rules' answer, with its names' places where known, or null (the
// rules are then asked, with the additional dependencies `extra`). Its steps per listed name
// (the lookups and the growth of the key lists) are made in line.
template <class HeldFor>
[[gnu::flatten]] ExplicitRestriction restrict_reached_by_place(
    std::span<const std::string> explicit_nodes, const std::vector<std::size_t>* explicit_at,
    LocalFeatures& local_features, FeatureDependencyList& extra, HeldFor&& held_for) {
  constexpr std::size_t npos = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
  const auto& features = local_features.features();
  const std::size_t explicit_count = explicit_nodes.size();
  const std::size_t set_size = features.size();
  std::vector<std::size_t> key_at(set_size, npos);
  // Each key's place in the set, or, past the set's size, one past its place in `outside`.
  std::vector<std::size_t> key_place(explicit_count);
  datamodel::OrderedMap<std::size_t> outside;
  const auto place_outside = [&](const std::string& name, std::size_t key) {
    key_place[key] = set_size + outside.size();
    outside.append_new(name, key);
  };
  for (std::size_t k = 0; k < explicit_count; ++k) {
    const std::size_t at =
        explicit_at != nullptr ? (*explicit_at)[k] : features.index_of(explicit_nodes[k]);
    if (at < set_size) {
      key_at[at] = k;
      key_place[k] = at;
    } else {
      place_outside(explicit_nodes[k], k);
    }
  }
  const auto key_name = [&](std::size_t k) -> const std::string& {
    const std::size_t at = key_place[k];
    return k < explicit_count ? explicit_nodes[k]
           : at < set_size    ? features[at].first
                              : outside[at - set_size].first;
  };
  dag::KeyDependencies ids;
  ids.reserve(explicit_count, explicit_count);
  std::vector<std::string> own;
  std::string asked_name;
  // The lists of a query often name the same feature one after another (many features reading
  // one column): the key listed last is compared before its place is read or looked up.
  std::size_t last_id = npos;
  for (std::size_t k = 0; k < key_place.size(); ++k) {
    const std::size_t at = key_place[k];
    const bool in_set = at < set_size;
    const std::string& name = key_name(k);
    const std::size_t* places = nullptr;
    const std::vector<std::string>* list = held_for(name, in_set ? at : npos, &places);
    if (list == nullptr) {
      // A name read from the set or from `outside` is copied first: the rules may add
      // features to the set, and the walk adds names to `outside`.
      const bool copied = k >= explicit_count;
      if (copied) asked_name = name;
      own = compute_direct_dependencies(copied ? asked_name : name, local_features, &extra, false);
      list = &own;
    }
    ids.emplace_back();
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string& dep = (*list)[i];
      if (last_id != npos && pycompat::same_text(key_name(last_id), dep)) {
        ids.add_to_back(last_id);
        continue;
      }
      const std::size_t dep_at = places != nullptr ? places[i] : features.index_of(dep);
      std::size_t id;
      if (dep_at < set_size) {
        id = key_at[dep_at];
        if (id == npos) {
          id = key_place.size();
          key_at[dep_at] = id;
          key_place.push_back(dep_at);
        }
      } else if (const std::size_t* known_key = outside.find(dep)) {
        id = *known_key;
      } else {
        id = key_place.size();
        key_place.push_back(0);
        place_outside(dep, id);
      }
      ids.add_to_back(id);
      last_id = id;
    }
  }
  ExplicitRestriction out;
  dag::DependencyMap& restricted = out.map;
  restricted.reserve(explicit_count);
  for (std::size_t k = 0; k < explicit_count; ++k) {
    const std::size_t at = key_place[k];
    restricted.append_new_hashed(
        std::string_view(explicit_nodes[k]),
        at < set_size ? features.hash_at(at) : dag::DependencyMap::key_hash(explicit_nodes[k]));
  }
  out.ids = dag::restrict_positions_to_explicit(std::move(ids), explicit_count);
  return out;
}

}  // namespace

InferenceOverKnownLists& inference_over_known_lists_hook() {
  static InferenceOverKnownLists hook;
  return hook;
}

ComputeFeaturesPerLayerOutput compute_features_per_layer(
    const std::vector<std::string>& final_nodes, LocalFeatures& local_features,
    const std::vector<std::string>& intermediary_nodes,
    const std::vector<std::string>& isolated_features,
    const FeatureDependencyList* additional_dependencies,
    std::optional<bool> follow_feature_literals, LayeringDetail detail,
    const KnownDirectDependencies* known, StructuralUpstreamWalk* walked) {
  // The layer plan and every layer map are made for all but the minimum layering.
  const bool full = detail != LayeringDetail::MIN_LAYERS;
  FeatureDependencyList extra;
  if (additional_dependencies != nullptr) extra = *additional_dependencies;
  require_follow_flag(follow_feature_literals);
  if (final_nodes.empty()) {
    throw shared::ApplicationException("NO-FEATURES-TO-DISPLAY", "No features to display.");
  }
  // The final nodes' places in the set, found once for the load and for the explicit nodes
  // below. The load adds nothing where every final node is a feature of the set, and is then
  // made only while debugging (its trace is recorded).
  const auto& features = local_features.features();
  constexpr std::size_t npos = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
  std::vector<std::size_t> final_at(final_nodes.size());
  bool finals_held = true;
  // The final nodes mostly come in the set's order: the feature after the last one found is
  // compared before a lookup.
  std::size_t next_final = 0;
  for (std::size_t i = 0; i < final_nodes.size(); ++i) {
    const std::string& name = final_nodes[i];
    final_at[i] = features.index_in_order(name, next_final);
    finals_held = finals_held && final_at[i] != npos;
  }
  const std::uint64_t revision_finals_found = local_features.features_revision();
  // Whether the final nodes are the set's features, each once (a feature graph of the whole
  // request lays out such a set).
  bool every_feature_final = finals_held && final_nodes.size() == features.size();
  if (every_feature_final) {
    std::vector<char> final_here(features.size(), 0);
    for (const std::size_t at : final_at) {
      if (final_here[at]) {
        every_feature_final = false;
        break;
      }
      final_here[at] = 1;
    }
  }
  const bool debugging = shared::current_context().debug_mode;
  if (!finals_held || debugging) local_features.load_features(final_nodes);
  local_features.load_unnamed_features();
  local_features.load_functions_in_local_function_registry();
  // The set as these loads leave it: every feature's unnamed dependencies are in it.
  const std::uint64_t revision_loaded = local_features.features_revision();

  std::optional<NameList> replayed;
  // The places in the set of the replayed names, as the walk found them.
  std::vector<std::size_t> replayed_at;
  // The caller's lists and their names' places as the walk read them, by the place in the set
  // of the feature read. While the set keeps the revision it had then (the terms on which the
  // places are read again below), the caller would give the same ones: they are read here
  // instead of asking the caller again.
  struct ReadList {
    const std::vector<std::string>* list = nullptr;
    const std::size_t* places = nullptr;
    bool places_read = false;
  };
  std::vector<ReadList> read_at;
  if (known != nullptr && !*follow_feature_literals) {
    read_at.resize(features.size());
    KnownDirectDependencies reading;
    reading.set_size = known->set_size;
    reading.of = [&](const std::string& name, std::size_t at) {
      const std::vector<std::string>* list = known->of(name, at);
      if (at < read_at.size()) read_at[at].list = list;
      return list;
    };
    if (known->places_of) {
      reading.places_of = [&](std::size_t at) {
        const std::size_t* places = known->places_of(at);
        if (at < read_at.size()) read_at[at] = {read_at[at].list, places, true};
        return places;
      };
    }
    // Whether the caller knows a list for every feature of the set, each naming features of the
    // set alone (no empty name among them): the walk from all of them then gives an answer. The
    // lists and places asked are kept as the walk keeps them.
    const auto every_list_known = [&] {
      if (known->set_size != features.size()) return false;
      for (std::size_t at = 0; at < features.size(); ++at) {
        const std::string& name = features[at].first;
        if (name.empty()) return false;
        const std::vector<std::string>* list = known->of(name, at);
        if (list == nullptr) return false;
        const std::size_t* places = nullptr;
        read_at[at].list = list;
        if (known->places_of) {
          places = known->places_of(at);
          read_at[at].places = places;
          read_at[at].places_read = true;
        }
        for (std::size_t i = 0; i < list->size(); ++i) {
          const std::string& dep = (*list)[i];
          if (dep.empty()) return false;
          if ((places != nullptr ? places[i] : features.index_of(dep)) == npos) return false;
        }
      }
      return true;
    };
    if (every_feature_final && local_features.features_revision() == revision_finals_found &&
        every_list_known()) {
      // The walk would visit every feature, each a final node, and list only final nodes,
      // which the explicit nodes below hold already, in their order: the names it lists add
      // nothing there, and none is handed on.
      replayed.emplace();
    } else {
      std::fill(read_at.begin(), read_at.end(), ReadList{});
      replayed = get_upstream_dependencies_from_known_lists(final_nodes, local_features, reading,
                                                            &replayed_at, &final_at);
    }
  }
  if (!replayed) {
    replayed_at.clear();
    read_at.clear();
  }
  // The caller's lists stood for the rules' answers for the walk: they do for the dependency maps
  // below on the same terms as the walk's own.
  const bool known_lists = replayed.has_value();
  const std::uint64_t revision_walked = local_features.features_revision();
  // Without literals followed the walk keeps the lists it asks, which the dependency maps below
  // read again; a caller's walk of the same set serves as it is.
  std::optional<StructuralUpstreamWalk> own_walk;
  StructuralUpstreamWalk* walk = nullptr;
  if (!replayed && !*follow_feature_literals) {
    if (walked != nullptr && same_names(walked->from, final_nodes) &&
        walked->features_revision == local_features.features_revision()) {
      walk = walked;
    } else {
      own_walk.emplace(walk_upstream_structural(final_nodes, local_features, &extra));
      walk = &*own_walk;
    }
    extra = std::move(walk->additional_dependencies);
    replayed = std::move(walk->upstream);
    replayed_at = std::move(walk->upstream_at);
  }
  const NameList upstream = replayed ? std::move(*replayed)
                                     : get_upstream_dependencies(final_nodes, local_features,
                                                                 &extra, follow_feature_literals);
  // Each upstream name's place in the set (npos for a name it lacks), found once for the sources
  // and for the list of every name below (the set does not change until the lists are made).
  std::vector<std::size_t> upstream_at(upstream.size());
  std::vector<std::size_t> sources;  // positions in `upstream`
  // A place the walk found is the name's while the set holds the name there (the set's names
  // are distinct); any other name is looked up.
  const bool walk_placed = replayed_at.size() == upstream.size();
  for (std::size_t i = 0; i < upstream.size(); ++i) {
    const std::size_t at = walk_placed && features.holds_at(replayed_at[i], upstream[i])
                               ? replayed_at[i]
                               : features.index_of(upstream[i]);
    upstream_at[i] = at;
    const std::string& function = at != npos
                                      ? features[at].second->function
                                      : model::get_feature(upstream[i], local_features).function;
    if (name_in(kSourceFunctions, function)) sources.push_back(i);
  }
  // The explicit nodes, then every other upstream name, each once in its first place. A name
  // of a feature of the set is marked at its place; any other is kept as a view into the list it
  // comes from (the arguments), which stays unchanged meanwhile.
  std::vector<char> seen_at(features.size(), 0);
  std::unordered_set<std::string_view> seen_outside;
  const auto was_seen = [&](std::string_view name) {
    const std::size_t at = features.index_of(name);
    return at != npos ? seen_at[at] != 0 : seen_outside.contains(name);
  };
  // Whether the name, at `at` in the set, is met for the first time.
  const auto first_seen_at = [&](const std::string& name, std::size_t at) {
    if (at == npos) return seen_outside.insert(name).second;
    if (seen_at[at]) return false;
    seen_at[at] = 1;
    return true;
  };
  // The explicit nodes, then the other upstream names: one copy of each name, of which the
  // explicit nodes are the first `explicit_count` (read in place below, as `explicit_nodes`).
  std::vector<std::string> names;
  names.reserve(final_nodes.size() + sources.size() + intermediary_nodes.size() +
                isolated_features.size() + upstream.size());
  // Each explicit node's place in the set (npos where it lacks the name), as found here.
  std::vector<std::size_t> explicit_at;
  explicit_at.reserve(names.capacity() - upstream.size());
  const auto add_explicit = [&](const std::string& name, std::size_t at) {
    if (!first_seen_at(name, at)) return;
    names.push_back(name);
    explicit_at.push_back(at);
  };
  const auto add_new = [&](const std::vector<std::string>& from) {
    for (const std::string& name : from) add_explicit(name, features.index_of(name));
  };
  // A final node keeps the place found before the loads and the walk, which only add features
  // at the end of the set; one found nowhere then is looked up again. Where the set holds the
  // same features as then, every place found then (and every absence) stands as it is.
  const bool finals_placed = local_features.features_revision() == revision_finals_found;
  for (std::size_t i = 0; i < final_nodes.size(); ++i) {
    const std::string& name = final_nodes[i];
    const std::size_t at = finals_placed || (final_at[i] < features.size() &&
                                             pycompat::same_text(features[final_at[i]].first, name))
                               ? final_at[i]
                               : features.index_of(name);
    add_explicit(name, at);
  }
  for (const std::size_t i : sources) add_explicit(upstream[i], upstream_at[i]);
  add_new(intermediary_nodes);
  add_new(isolated_features);
  std::vector<std::string> binders;
  {
    for (const auto& [name, feature] : local_features.iter_all()) {
      if (!name_in(kBinderFunctions, feature->function)) continue;
      const ExprPtr& bound = model::get_feature_param(name, "features", local_features);
      for (const ExprPtr& e : bound->get_inner_exprs(&local_features)) {
        // Bound names are identifiers; a text element names the feature it holds.
        const std::string bound_name =
            e->is_identifier() ? e->get_value_identifier()
                               : (e->get_value().is_str() ? e->get_value().str() : std::string());
        // The names seen are exactly the explicit nodes so far.
        if (was_seen(bound_name)) {
          binders.push_back(name);
          break;
        }
      }
    }
    add_new(binders);
  }
  // The places above hold while the set keeps this revision.
  const std::uint64_t revision_explicit_placed = local_features.features_revision();
  ComputeFeaturesPerLayerOutput out;
  const std::size_t explicit_count = names.size();
  for (std::size_t i = 0; i < upstream.size(); ++i)
    if (first_seen_at(upstream[i], upstream_at[i])) names.push_back(upstream[i]);
  // The list is complete: its first names stay where they are until it is handed on.
  const std::span<const std::string> explicit_nodes(names.data(), explicit_count);
  // The walk's lists stand for the rules' answers below while the loads and the inference
  // change no feature of the set and no type.
  const bool walk_lists = (walk != nullptr && walk->lists_known &&
                           walk->features_revision == local_features.features_revision()) ||
                          (known_lists && revision_walked == local_features.features_revision());
  std::optional<InferredTypesSnapshot> types;
  if (walk_lists) types.emplace(local_features);
  // A name was kept by name only where the set lacks it: without one, the load would find every
  // name present and add nothing, and is made only while debugging (its trace is recorded).
  if (!seen_outside.empty() || debugging) local_features.load_features(names);
  // The loads of the unnamed dependencies and of the functions are made again for a set that
  // changed since they were made: one that holds the same features has them all already (a
  // feature's unnamed dependencies are fixed when it is made).
  if (local_features.features_revision() != revision_loaded) {
    local_features.load_unnamed_features();
    local_features.load_functions_in_local_function_registry();
  }
  // The list the walk (else the caller's known lists) holds for `name`, the feature at `at` of
  // the set, or null.
  const auto held_list = [&](const std::string& name,
                             std::size_t at) -> const std::vector<std::string>* {
    if (at == npos) return nullptr;
    if (walk == nullptr) {
      // While the set keeps the walk's revision, the feature at `at` is the one the walk read
      // there.
      if (at < read_at.size() && read_at[at].list != nullptr &&
          local_features.features_revision() == revision_walked)
        return read_at[at].list;
      return known->of(name, at);
    }
    return at < walk->walked_at.size() && walk->walked_at[at] ? &walk->list_at[at] : nullptr;
  };
  // The inference pass first walks the same features with no additional dependencies. A rule
  // reads the map only under the name of the feature it is asked for and, for an aggregate's
  // inline features, under theirs (the elements of its `features`), and writes only under the
  // feature's own name; the map is never emptied. So where none of those names is a key of the
  // map as the walk left it, the walk's list is the one the pass would ask for, while the loads
  // changed no feature of the set. A feature the walk did not list is asked of the rules.
  const InferenceOverKnownLists& over_known = inference_over_known_lists_hook();
  if (over_known && datamodel::local_features_hooks().infer_attributes && walk_lists &&
      revision_walked == local_features.features_revision() && types->comparable(local_features)) {
    // The set's features that are keys of the map, by their place in the set, found once.
    std::vector<char> keyed_at;
    if (!extra.empty()) {
      keyed_at.assign(features.size(), 0);
      for (const auto& [key, listed] : extra) {
        const std::size_t at = features.index_of(key);
        if (at != npos) keyed_at[at] = 1;
      }
    }
    const auto reads_no_extra = [&](std::size_t at) {
      if (extra.empty()) return true;
      if (keyed_at[at]) return false;
      // The inline features of an aggregate are the elements of its `features`.
      for (const auto& [param, e] : features[at].second->params) {
        if (std::string_view(param) != "features") continue;
        for (const ExprPtr& element : e->get_inner_exprs(&local_features)) {
          const auto f = element->get_value_feature();
          if (f != nullptr && extra.find(f->name) != nullptr) return false;
        }
      }
      return true;
    };
    // The list and place of `name`, the name at position `i` of the names handed on (npos for
    // another name). The first names handed on are the explicit nodes: while the set holds the
    // features it held when their places were found, each is at the place found then.
    const auto held_of = [&](const std::string& name, std::size_t hash, std::size_t i,
                             std::size_t& place) -> const std::vector<std::string>* {
      const bool placed =
          i < explicit_at.size() && local_features.features_revision() == revision_walked;
      const std::size_t at = placed ? explicit_at[i] : features.index_of(name, hash);
      place = at;
      const std::vector<std::string>* list = held_list(name, at);
      return list != nullptr && reads_no_extra(at) ? list : nullptr;
    };
    // Each function holds no more than two references, which it keeps in place (no block of
    // its own is allocated).
    InferenceKnownLists lists;
    lists.of = [&held_of](const std::string& name, std::size_t hash, std::size_t& place) {
      return held_of(name, hash, npos, place);
    };
    lists.given = [&held_of, &names](std::size_t i, std::size_t hash, std::size_t& place) {
      return held_of(names[i], hash, i, place);
    };
    over_known(local_features, names, lists);
  } else {
    local_features.infer_attributes(names, *follow_feature_literals);
  }
  // A list read from the walk is the rules' answer while the set holds the same features; where
  // a type changed, only for a feature whose rule reads no type.
  const bool lists_hold = walk_lists && revision_walked == local_features.features_revision() &&
                          types->comparable(local_features);
  const bool types_kept = lists_hold && types->types_kept(local_features);
  out.inference_kept_features = lists_hold && revision_loaded == revision_walked;
  out.inference_kept_types = out.inference_kept_features && types_kept;

  // Direct dependencies of everything the explicit nodes reach, first visits first (the
  // explicit nodes, in their order, before any other). Which explicit nodes each explicit
  // node reaches is not asked: nothing reads it, and it costs a walk per explicit node.
  // The walk's key positions serve the restriction to the explicit nodes.
  // A feature the walk listed has its list moved out of the walk (each key is asked once).
  // Asked while the explicit nodes' map is made, which registers no function.
  model::PassFunctionAnswers<&rule_reads_feature_types> reads_extension_types;
  // The walk asks the keys in order, and its first keys are the explicit nodes (distinct, in
  // their order): their places are those found above while the set holds the same features.
  const bool explicit_placed = local_features.features_revision() == revision_explicit_placed;
  // Only the full layering keeps the maps' lists: the others read their key positions alone,
  // so a list held here is read in place and none is copied.
  const bool keep_lists = detail == LayeringDetail::FULL;
  // The held list of the feature at `at` of the set while it stands for the rules' answer (null
  // otherwise), with its names' places where its holder knows them (`places`, when given).
  const auto held_for = [&](const std::string& name, std::size_t at,
                            const std::size_t** places) -> const std::vector<std::string>* {
    if (!lists_hold) return nullptr;
    const std::vector<std::string>* list = held_list(name, at);
    if (list == nullptr || (!types_kept && reads_extension_types(features[at].second->function)))
      return nullptr;
    if (places != nullptr && walk == nullptr && known->places_of) {
      *places = at < read_at.size() && read_at[at].places_read ? read_at[at].places
                                                               : known->places_of(at);
    }
    return list;
  };
  dag::KeyDependencies explicit_ids;
  // The walk on the set's places pays for its tables where the set's own lookups are hashed (a
  // set of at least this many features): a smaller one is walked by name, its lookups a few
  // compares each.
  constexpr std::size_t kPlacedWalkFrom = 16;
  if (keep_lists || features.size() < kPlacedWalkFrom) {
    std::size_t asked = 0;
    dag::ReachedDependencies reached = dag::reach_breadth_first(
        explicit_nodes,
        [&](const std::string& name, std::size_t hash,
            std::vector<std::string>& own) -> const std::vector<std::string>* {
          const std::size_t key = asked++;
          if (lists_hold) {
            // The set's maps hash a name as the dependency map does.
            const std::size_t at = explicit_placed && key < explicit_at.size()
                                       ? explicit_at[key]
                                       : features.index_of(name, hash);
            if (const std::vector<std::string>* list = held_for(name, at, nullptr)) {
              // A list the map keeps is moved out of the walk (each key is asked once).
              if (walk == nullptr || !keep_lists) return list;
              own = std::move(walk->list_at[at]);
              return &own;
            }
          }
          own = compute_direct_dependencies(name, local_features, &extra, false);
          return &own;
        },
        /*roots_distinct=*/true, keep_lists);
    if (keep_lists) {
      out.dependencies_direct_all_nodes = std::move(reached.deps);
      out.dependencies_direct_explicit_nodes = dag::filter_dag_preserve_dependencies(
          out.dependencies_direct_all_nodes, explicit_nodes, &reached.ids, &explicit_ids);
    } else {
      // Where the map of every reached feature is its own restriction to the explicit nodes
      // (every reached feature explicit), it becomes that restriction uncopied.
      out.dependencies_direct_explicit_nodes = dag::filter_dag_preserve_dependencies(
          std::move(reached.deps), explicit_nodes, std::move(reached.ids), &explicit_ids, false);
    }
  } else {
    // The map of every reached feature is not kept, nor are its lists: only the restriction
    // to the explicit nodes is made.
    ExplicitRestriction restricted = restrict_reached_by_place(
        explicit_nodes, explicit_placed ? &explicit_at : nullptr, local_features, extra, held_for);
    out.dependencies_direct_explicit_nodes = std::move(restricted.map);
    explicit_ids = std::move(restricted.ids);
  }

  // The features by maximum layer are read by the full layering's callers and by the debug
  // record of the round; the minimum layering alone (the feature graph's) reads neither, and
  // its bounds leave the maximum layers out. Nothing here reads the natural maximum map.
  const bool recorded = shared::debug_records_kept();
  dag::LayerBounds bounds = dag::compute_layer_bounds(
      out.dependencies_direct_explicit_nodes, final_nodes, isolated_features, &explicit_ids,
      full || recorded ? dag::BoundsDetail::MIN_AND_FINAL : dag::BoundsDetail::MIN_ONLY);
  // The explicit nodes in name order, once for every list below that is sorted by name.
  const std::vector<std::size_t> by_name =
      dag::keys_by_name(out.dependencies_direct_explicit_nodes);
  dag::LayerPlan plan;
  dag::LayerPlanCheck check;
  // The plan is checked on the key positions; only one found unsound there is made and checked
  // by name, which words its errors. A sound plan is read only as its lists of each layer,
  // which are made without it.
  bool plan_made = false;
  if (full) {
    refuse_overwide_layering(bounds);
    if (!dag::bounds_plan_is_sound(out.dependencies_direct_explicit_nodes, explicit_ids, bounds,
                                   final_nodes)) {
      plan = dag::create_layer_plan(out.dependencies_direct_explicit_nodes, bounds, by_name);
      plan_made = true;
      const dag::DependencyMap artificial =
          bounds.artificial.expand(out.dependencies_direct_explicit_nodes);
      // A map without its lists has them named from its key positions.
      const dag::DependencyMap named =
          keep_lists ? dag::DependencyMap()
                     : dag::name_positions(out.dependencies_direct_explicit_nodes, explicit_ids);
      check = dag::validate_layer_plan(plan,
                                       keep_lists ? out.dependencies_direct_explicit_nodes : named,
                                       final_nodes, &artificial);
    }
  }
  if (!check.is_valid) {
    std::string joined;
    for (std::size_t i = 0; i < check.errors.size(); ++i) {
      if (i) joined += '\n';
      joined += check.errors[i];
    }
    throw shared::ApplicationException("LAYERING_ERROR", "Layering error: " + joined);
  }
  // The debug record names every artificial dependency, which a request of many isolated
  // features has about the square of; it is built only when it can be kept.
  // A final node that is no explicit node (none the lists above leave out) has its final
  // maximum in the map alone, which the bounds fill only then.
  // The plan's one caller (the query's layering) reads them only for its debug record, which
  // is kept only where this round's is.
  if (detail == LayeringDetail::FULL || recorded) {
    out.features_per_layer_max =
        bounds.max_layers_final.empty()
            ? layers_by_name(out.dependencies_direct_explicit_nodes, by_name, bounds.final_by_key)
            : node_positions_to_layers(bounds.max_layers_final);
  }
  if (recorded)
    record_layering_round(out, bounds, out.dependencies_direct_explicit_nodes, final_nodes,
                          isolated_features, *follow_feature_literals);

  // The explicit map's keys are the explicit nodes, in their order, each once: the minimum
  // layering, which hands on neither list of names, moves the names of its layers out of the list.
  if (detail == LayeringDetail::MIN_LAYERS &&
      out.dependencies_direct_explicit_nodes.size() == explicit_count) {
    out.features_per_layer_min =
        layers_by_name(by_name, bounds.min_by_key,
                       [&names](std::size_t k) -> std::string&& { return std::move(names[k]); });
  } else {
    out.features_per_layer_min =
        layers_by_name(out.dependencies_direct_explicit_nodes, by_name, bounds.min_by_key);
  }
  if (full) {
    out.features_per_layer_with_report =
        plan_made ? take_layers_with_report(plan)
                  : dag::layer_plan_lists(out.dependencies_direct_explicit_nodes, bounds, by_name);
  }
  if (full) out.layer_for_feature_min = std::move(bounds.min_layers);
  out.min_layer_by_key = std::move(bounds.min_by_key);
  // The layering of the plan hands on its list of names as the explicit nodes, which is what its
  // callers read of it; the full layering gives both lists.
  if (detail != LayeringDetail::MIN_LAYERS) {
    if (detail == LayeringDetail::FULL) out.feature_names = names;
    names.resize(explicit_count);
    out.explicit_nodes = std::move(names);
  }
  return out;
}

namespace {

// The function of the source that the table-binding rewrite gathers table bindings into.
constexpr std::string_view kGatheredSource = "EXTERNAL_WITH_BINDINGS";

// The stage of a layer that holds a key binding writes every feature it computes as a
// FROM item of its cross join. A RECURSE that reads none of the bound features (over a
// constant seed, or over edges its own step fetch reads) has the bindings' layer (or the
// layer of the source that gathered them with the lookups they feed), or one before it, as
// its lowest one; written there it is no table or no column of the bound
// rows, and the query fails. Such a RECURSE is moved after the bound features it does
// not feed, on a layer of its own (its stage computes one feature), and is computed once
// per row of the bindings. `holds_recurse` tells whether the set holds a RECURSE.
std::vector<std::string> recurse_on_binding_layers(const LocalFeatures& lf,
                                                   const ComputeFeaturesPerLayerOutput& layered,
                                                   bool holds_recurse) {
  // A set without a RECURSE has none to move: its layers are not read name by name.
  if (!holds_recurse) return {};
  const auto function_of = [&lf](const std::string& name) -> std::string_view {
    const datamodel::Feature* feature = lf.get(name);
    return feature != nullptr ? std::string_view(feature->function) : std::string_view();
  };
  // The functions that make a layer a keys-and-inputs stage.
  static constexpr std::array<std::string_view, 4> kKeyBindings = {"BIND_SQL", "BIND_SQL_OR",
                                                                   "BIND_VALUES", "BIND_COLUMNS"};
  // One look at every feature: the last layer holding a key binding, and each RECURSE with
  // its layer, in layer order.
  std::optional<std::int64_t> last_binding_layer;
  std::vector<std::pair<std::int64_t, const std::string*>> recurses;
  for (const auto& [layer, names] : layered.features_per_layer_min) {
    for (const std::string& name : names) {
      const std::string_view function = function_of(name);
      if (function == "RECURSE") {
        recurses.emplace_back(layer, &name);
      } else if (std::find(kKeyBindings.begin(), kKeyBindings.end(), function) !=
                     kKeyBindings.end() ||
                 function == kGatheredSource) {
        last_binding_layer = layer;
      }
    }
  }
  // A RECURSE on a layer of its own before the bindings is no column of their stage either.
  std::vector<std::string> found;
  if (!last_binding_layer) return found;
  for (const auto& [layer, name] : recurses) {
    if (layer > *last_binding_layer) break;
    found.push_back(*name);
  }
  return found;
}

// Whether `function` binds keys in the FOR clause. Told by the name's length first: the
// layering's checks ask it of every feature of the set, and most are of other lengths.
bool is_key_binding(std::string_view function) {
  switch (function.size()) {
    case 8:
      return function == "BIND_SQL";
    case 11:
      return function == "BIND_SQL_OR" || function == "BIND_VALUES";
    case 12:
      return function == "BIND_COLUMNS";
    default:
      return false;
  }
}

// Whether a binding of the FOR clause is NESTED: its rows are no rows of the query.
bool is_nested(const datamodel::Feature& binder) {
  const ExprPtr nested = binder.param("nested");
  return nested && nested->is_not_empty() && nested->get_value().is_bool() &&
         nested->get_value().as_bool();
}

// Whether `source`, a source that the table-binding rewrite gathered the FOR clause's table
// bindings into with the external sources read beside them, holds a binding of the query's
// rows (one that is not NESTED): its catalog keeps the binding's record.
bool gathers_query_binding(const datamodel::Feature& source, const LocalFeatures& lf) {
  const ExprPtr catalog = source.param("catalog");
  if (!catalog || !catalog->is_not_empty()) return false;
  for (const ExprPtr& element : catalog->get_inner_exprs(&lf)) {
    const datamodel::ConstFeaturePtr member = element->get_value_feature(&lf);
    if (member && is_key_binding(member->function) && !is_nested(*member)) return true;
  }
  return false;
}

// Each bound feature that is a column after its bindings, with what it depends on: the
// features a RECURSE that reads none of them is placed after. A bound input that only table
// bindings bind and that the query does not read is no such column.
std::vector<std::pair<std::string, NameList>> bound_columns(
    LocalFeatures& lf, const datamodel::FeatureDependencyList& dependencies) {
  std::vector<std::pair<std::string, NameList>> bound;
  for (const auto& [target, binders] : dependencies) {
    const datamodel::Feature* feature = lf.get(target);
    if (feature == nullptr) continue;
    const bool table_bound =
        std::all_of(binders.begin(), binders.end(), [&lf](const std::string& name) {
          const datamodel::Feature* binder = lf.get(name);
          return binder != nullptr && model::is_table_binder_function(binder->function);
        });
    if (feature->function == "INPUT" && table_bound) continue;
    datamodel::FeatureDependencyList walk = dependencies;
    bound.emplace_back(target, get_upstream_dependencies({target}, lf, &walk, false));
  }
  return bound;
}

// Each binding of the FOR clause that is not NESTED and each source holding one, with what
// it depends on: the rows of the query, which a total that reads no row is placed after.
std::vector<std::pair<std::string, NameList>> query_bindings(
    LocalFeatures& lf, const datamodel::FeatureDependencyList& dependencies) {
  std::vector<std::pair<std::string, NameList>> bindings;
  const auto add = [&](const std::string& name) {
    if (std::any_of(bindings.begin(), bindings.end(),
                    [&name](const auto& b) { return b.first == name; }))
      return;
    datamodel::FeatureDependencyList walk = dependencies;
    bindings.emplace_back(name, get_upstream_dependencies({name}, lf, &walk, false));
  };
  for (const auto& [target, binders] : dependencies) {
    for (const std::string& name : binders) {
      const datamodel::Feature* binder = lf.get(name);
      if (binder != nullptr && is_key_binding(binder->function) && !is_nested(*binder)) add(name);
    }
  }
  // A gathered source binds through no dependency: the features it replaced read it.
  for (const auto& [name, feature] : lf.iter_all()) {
    if (feature->function == kGatheredSource && gathers_query_binding(*feature, lf)) add(name);
  }
  return bindings;
}

// Whether a feature of `function` is a row or a column of rows: an aggregate that reaches
// none of them reads no row.
bool reads_rows(std::string_view function) {
  static constexpr std::array<std::string_view, 12> kRowFunctions = {"INPUT",
                                                                     "INPUT_TRANSFORM_L",
                                                                     "RELATED",
                                                                     "EXTERNAL_COLUMNS",
                                                                     "INLINE_COLUMNS",
                                                                     "UNNEST",
                                                                     "EXTERNAL_WITH_BINDINGS",
                                                                     "RECURSE",
                                                                     "BIND_SQL",
                                                                     "BIND_SQL_OR",
                                                                     "BIND_VALUES",
                                                                     "BIND_COLUMNS"};
  return std::find(kRowFunctions.begin(), kRowFunctions.end(), function) != kRowFunctions.end() ||
         registry::is_window_function(function);
}

// Whether the layers up to the one after the bindings' hold no total, known from a few
// lookups in place of a look at each of their features: the last binding is on layer 0,
// which holds bindings and gathered sources alone; the set adds no dependency to those of
// the features' definitions; and no isolated feature is on layer 0 or 1, so that no layer
// there was cleared for one. Layer 0 then holds no aggregate, and a feature on layer 1 is
// there for a dependency on layer 0, a binding or a gathered source, which reads rows.
bool bindings_alone_below_layer_two(const LocalFeatures& lf,
                                    const ComputeFeaturesPerLayerOutput& layered,
                                    std::int64_t last_binding_layer) {
  if (last_binding_layer != 0) return false;
  for (const auto& [name, added] : lf.additional_dependencies()) {
    if (!added.empty()) return false;
  }
  const auto first = layered.features_per_layer_min.begin();
  if (first == layered.features_per_layer_min.end() || first->first != 0) return false;
  for (const std::string& name : first->second) {
    const datamodel::Feature* feature = lf.get(name);
    if (feature == nullptr ||
        !(is_key_binding(feature->function) || feature->function == kGatheredSource))
      return false;
  }
  for (const std::string& name : lf.isolated_features()) {
    const std::int64_t* layer = layered.layer_for_feature_min.find(name);
    if (layer != nullptr && *layer <= 1) return false;
  }
  return true;
}

// Whether a feature of `function` is an aggregate: an AGGREGATE of several, an aggregate
// function or a geospatial aggregation.
bool is_aggregate_function(std::string_view function) {
  const datamodel::FunctionConfig* config = datamodel::find_function_record(function);
  return function == "AGGREGATE" || registry::is_aggregate_function_record(config) ||
         (config != nullptr &&
          config->category == shared::FunctionCategoryEnum::GEOSPATIAL_AGGREGATION);
}

// What the layering's checks read of every feature of the set, found in one look at them.
struct SetLook {
  // Whether the set holds a RECURSE (recurse_on_binding_layers).
  bool holds_recurse = false;
  // The last layer holding a binding of the query's rows: -1 when such a binding is on no
  // layer (one that nothing reads may be), none when the query has no such binding. A
  // gathered source counts without a look at its catalog: one that holds no such binding is
  // no binding the totals are then placed after (query_bindings).
  std::optional<std::int64_t> last_binding_layer;
};

SetLook look_at_set(const LocalFeatures& lf, const ComputeFeaturesPerLayerOutput& layered) {
  SetLook look;
  for (const auto& [name, feature] : lf.iter_all()) {
    const std::string_view function = feature->function;
    if (function == "RECURSE") {
      look.holds_recurse = true;
      continue;
    }
    if (is_key_binding(function) ? is_nested(*feature) : function != kGatheredSource) continue;
    const std::int64_t* layer = layered.layer_for_feature_min.find(name);
    look.last_binding_layer = std::max(look.last_binding_layer.value_or(-1), layer ? *layer : -1);
  }
  return look;
}

// An aggregate that reads no row (a COUNT(*), a SUM of a constant) depends on nothing that
// puts it after the key bindings: on layer 0 its stage has no FROM and aggregates one row,
// which every bound row then gets. Such an aggregate of a query with key bindings is moved
// after the bindings, so that it aggregates the bound rows into one total. Without a binding
// the query has one row, and it stays where it is. `last_binding_layer` is the set's
// (SetLook).
std::vector<std::string> aggregates_reading_no_row(LocalFeatures& lf,
                                                   const ComputeFeaturesPerLayerOutput& layered,
                                                   std::optional<std::int64_t> last_binding_layer) {
  if (!last_binding_layer) return {};
  if (bindings_alone_below_layer_two(lf, layered, *last_binding_layer)) return {};
  // An aggregate of a bound row comes after the bound input, itself after its binding: the
  // aggregates of the layers up to the one after the bindings' (a merged AGGREGATE computes
  // several together).
  std::vector<const std::string*> aggregates;
  // The layers repeat few functions (the columns a gathered source gives are all extractions).
  model::PassFunctionAnswers<&is_aggregate_function> aggregates_rows;
  for (const auto& [layer, names] : layered.features_per_layer_min) {
    if (layer > *last_binding_layer + 1) break;
    for (const std::string& name : names) {
      const datamodel::Feature* feature = lf.get(name);
      if (feature != nullptr && aggregates_rows(feature->function)) aggregates.push_back(&name);
    }
  }
  std::vector<std::string> found;
  for (const std::string* name : aggregates) {
    const NameList reads = get_upstream_dependencies({*name}, lf, nullptr, false);
    if (std::none_of(reads.begin(), reads.end(), [&lf](const std::string& read) {
          const datamodel::Feature* feature = lf.get(read);
          return feature == nullptr || reads_rows(feature->function);
        }))
      found.push_back(*name);
  }
  return found;
}

// Whether a feature is an aggregate (see is_aggregate_function), its function's answer kept
// for the thread while the catalogue alone defines functions.
bool is_aggregate(const datamodel::Feature& feature) {
  return model::catalogue_answer<&is_aggregate_function>(feature.function);
}

// The aggregates of the layering that have no GROUP BY (a total over all the rows), with the
// last layer that holds one. An aggregate is alone on its layer: the isolated features
// hold every aggregate.
std::vector<std::string> grand_totals(LocalFeatures& lf,
                                      const ComputeFeaturesPerLayerOutput& layered,
                                      std::int64_t& last_layer) {
  std::vector<std::string> totals;
  for (const std::string& name : lf.isolated_features()) {
    const std::int64_t* layer = layered.layer_for_feature_min.find(name);
    if (layer == nullptr || *layer == 0) continue;
    const datamodel::Feature* feature = lf.get(name);
    if (feature == nullptr || !is_aggregate(*feature)) continue;
    const ExprPtr group_by = feature->param("group_by");
    if (group_by && group_by->is_not_empty() &&
        !(group_by->is_array() && group_by->get_inner_exprs(&lf).empty()))
      continue;
    totals.push_back(name);
    last_layer = std::max(last_layer, *layer);
  }
  return totals;
}

// Whether a feature has one value for the whole query: a literal, a VALUE or CONST, or a
// formula over such features only. What reads a row (an input, a binding, a source, an
// entity), an aggregate and a window are no such value; nor is a function of nothing (a
// random number).
bool is_query_constant(const std::string& name, LocalFeatures& lf,
                       std::unordered_map<std::string, bool>& memo) {
  if (const auto found = memo.find(name); found != memo.end()) return found->second;
  memo[name] = false;  // a cycle is no proof
  const datamodel::Feature* feature = lf.get(name);
  if (feature == nullptr) return false;
  const std::string_view function = feature->function;
  bool result = false;
  if (function == "VALUE" || function == "CONST") {
    result = true;
  } else if (function == "INPUT" || function == "INPUT_TRANSFORM_L" || function == "ENTITY" ||
             model::is_binding_function(function) || model::has_stage_kind(function, "external") ||
             is_aggregate(*feature) || registry::is_window_function(function)) {
    result = false;
  } else if (feature->literal_status) {
    result = *feature->literal_status != shared::LiteralStatusEnum::NOT_LITERAL;
  } else {
    const NameList deps = compute_direct_dependencies(name, lf, nullptr, false);
    result = !deps.empty() && std::all_of(deps.begin(), deps.end(), [&](const std::string& d) {
      return is_query_constant(d, lf, memo);
    });
  }
  memo[name] = result;
  return result;
}

// The constants of the layering computed before the layer `last`, that of the last total.
// Such a constant, computed on an earlier layer, is a column that a total's stage carries
// and so groups by: over no rows that gives no group, and the total's one row is lost.
// Placed after the totals, it is computed on their row instead, which holds the one value
// it has for the whole query.
std::vector<std::string> constants_before(LocalFeatures& lf,
                                          const ComputeFeaturesPerLayerOutput& layered,
                                          std::int64_t last) {
  std::vector<std::string> found;
  std::unordered_map<std::string, bool> memo;
  for (const auto& [layer, names] : layered.features_per_layer_min) {
    if (layer >= last) break;
    for (const std::string& name : names) {
      if (is_query_constant(name, lf, memo)) found.push_back(name);
    }
  }
  return found;
}

// Adds to `dependencies` an edge from each feature to every bound feature of `bound` that
// does not depend on the feature, and isolates the features when `isolate` holds.
void place_after_bound_columns(const std::vector<std::pair<std::string, NameList>>& bound,
                               const std::vector<std::string>& features, bool isolate,
                               std::vector<std::string>& isolated,
                               datamodel::FeatureDependencyList& dependencies) {
  for (const std::string& name : features) {
    if (isolate && std::find(isolated.begin(), isolated.end(), name) == isolated.end())
      isolated.push_back(name);
    for (const auto& [target, upstream] : bound) {
      if (target == name || std::find(upstream.begin(), upstream.end(), name) != upstream.end())
        continue;
      std::vector<std::string>* extra = dependencies.find(name);
      if (extra == nullptr) extra = &dependencies.set(name, {});
      if (std::find(extra->begin(), extra->end(), target) == extra->end()) extra->push_back(target);
    }
  }
}

// The constants computed before a total over all the rows (see constants_before), none when
// the layering holds no such total after its first layer.
std::vector<std::string> constants_before_totals(LocalFeatures& lf,
                                                 const ComputeFeaturesPerLayerOutput& layered) {
  if (layered.features_per_layer_min.size() < 2) return {};
  std::int64_t last = 0;
  grand_totals(lf, layered, last);
  if (last == 0) return {};
  return constants_before(lf, layered, last);
}

// Adds to `dependencies` an edge from each of `constants` to every total over all the rows
// that does not read it: the constant is then computed after the totals.
void place_after_totals(LocalFeatures& lf, const ComputeFeaturesPerLayerOutput& layered,
                        const std::vector<std::string>& constants,
                        std::vector<std::string>& isolated,
                        datamodel::FeatureDependencyList& dependencies) {
  std::int64_t last = 0;
  std::vector<std::pair<std::string, NameList>> totals;
  for (std::string& name : grand_totals(lf, layered, last)) {
    NameList reads = get_upstream_dependencies({name}, lf, nullptr, false);
    totals.emplace_back(std::move(name), std::move(reads));
  }
  place_after_bound_columns(totals, constants, false, isolated, dependencies);
}

}  // namespace

datamodel::ComputeFeaturesPerLayerOutput layer_query(LocalFeatures& lf,
                                                     StructuralUpstreamWalk* walked,
                                                     LayeringKept* kept) {
  // Every load gives the set a new revision: one kept throughout loaded nothing.
  const std::uint64_t revision_given = lf.features_revision();
  ComputeFeaturesPerLayerOutput layered = compute_features_per_layer(
      lf.final_nodes(), lf, lf.intermediary_nodes(), lf.isolated_features(),
      &lf.additional_dependencies(), false, LayeringDetail::PLAN, nullptr, walked);
  const SetLook look = look_at_set(lf, layered);
  const std::vector<std::string> misplaced =
      recurse_on_binding_layers(lf, layered, look.holds_recurse);
  const std::vector<std::string> totals =
      aggregates_reading_no_row(lf, layered, look.last_binding_layer);
  const std::vector<std::string> constants = constants_before_totals(lf, layered);
  if (!misplaced.empty() || !totals.empty() || !constants.empty()) {
    std::vector<std::string> isolated = lf.isolated_features();
    datamodel::FeatureDependencyList dependencies = lf.additional_dependencies();
    const datamodel::FeatureDependencyList given = dependencies;
    bool moved = false;
    if (!misplaced.empty()) {
      // The bound columns, and the columns of each source that gathered the bindings of the
      // query's rows with the lookups they feed (its layer's other features): those are
      // bound through no dependency, and the source itself is a stage, not a column.
      auto bound = bound_columns(lf, given);
      for (const auto& [layer, names] : layered.features_per_layer_min) {
        const bool gathered = std::any_of(names.begin(), names.end(), [&lf](const auto& name) {
          const datamodel::Feature* feature = lf.get(name);
          return feature != nullptr && feature->function == kGatheredSource;
        });
        if (!gathered) continue;
        for (const std::string& name : names) {
          const datamodel::Feature* feature = lf.get(name);
          if (feature == nullptr || feature->function == kGatheredSource ||
              feature->function == "RECURSE")
            continue;
          datamodel::FeatureDependencyList walk = given;
          bound.emplace_back(name, get_upstream_dependencies({name}, lf, &walk, false));
        }
      }
      place_after_bound_columns(bound, misplaced, true, isolated, dependencies);
      moved = !bound.empty();
    }
    std::vector<std::string> finals = lf.final_nodes();
    std::vector<std::string> intermediary = lf.intermediary_nodes();
    if (!totals.empty()) {
      const auto binders = query_bindings(lf, given);
      place_after_bound_columns(binders, totals, false, isolated, dependencies);
      moved = moved || !binders.empty();
      // A binding that the query reads nowhere else is a final node, carried to the last
      // layer with what it reads: carried beside a total it would be grouped by, and an
      // empty binding would give no row instead of the total of no rows. The totals read it
      // now, so it is layered as an intermediary node. A NESTED binding is no final node
      // either: what reads it reaches it, and crossed unread with the query's rows it would
      // multiply them.
      const datamodel::ClosureTiers* tiers = lf.get_closure();
      std::erase_if(finals, [&](const std::string& name) {
        if (tiers != nullptr && tiers->seeds.contains(name)) return false;
        const datamodel::Feature* feature = lf.get(name);
        if (feature != nullptr && is_key_binding(feature->function) && is_nested(*feature))
          return true;
        return std::any_of(binders.begin(), binders.end(), [&name](const auto& binder) {
          return binder.first == name ||
                 std::find(binder.second.begin(), binder.second.end(), name) != binder.second.end();
        });
      });
      for (const auto& binder : binders) intermediary.push_back(binder.first);
    }
    if (!constants.empty()) {
      place_after_totals(lf, layered, constants, isolated, dependencies);
      moved = true;
    }
    if (moved) {
      const bool first_kept_features = layered.inference_kept_features;
      const bool first_kept_types = layered.inference_kept_types;
      layered = compute_features_per_layer(finals, lf, intermediary, isolated, &dependencies, false,
                                           LayeringDetail::PLAN);
      layered.inference_kept_features = layered.inference_kept_features && first_kept_features;
      layered.inference_kept_types = layered.inference_kept_types && first_kept_types;
    }
  }
  if (kept != nullptr) {
    kept->features = layered.inference_kept_features && lf.features_revision() == revision_given;
    kept->types = kept->features && layered.inference_kept_types;
  }
  // The layering's lists are handed on, not copied: nothing else reads them.
  datamodel::ComputeFeaturesPerLayerOutput out;
  out.explicit_nodes = std::move(layered.explicit_nodes);
  out.layer_for_feature_min = std::move(layered.layer_for_feature_min);
  out.features_per_layer_min = std::move(layered.features_per_layer_min);
  out.features_per_layer_max = std::move(layered.features_per_layer_max);
  out.features_per_layer_with_report = std::move(layered.features_per_layer_with_report);
  return out;
}

void install_layering_hook() {
  datamodel::local_features_hooks().compute_layers = [](LocalFeatures& lf) {
    return layer_query(lf);
  };
}

namespace {

// Whether a feature of the set has a dependency rule that reads the type of a feature
// (rule_reads_feature_types). A set holding a feature whose inference edits more than its type
// counts as one whose rules read types.
bool reads_or_edits_types(std::string_view function) {
  return inference_edits_beyond_types(function) || rule_reads_feature_types(function);
}

bool rules_read_types(const LocalFeatures& lf) {
  // Asked of every feature each time a set whose types changed compares its closure's record;
  // the thread's passes meet the same few functions, and features of one function mostly come
  // one after another: the last function is compared first.
  model::PassFunctionAnswers<&reads_or_edits_types> reads_types;
  std::string_view last;
  for (const auto& entry : lf.iter_all()) {
    const std::string_view function = entry.second->function;
    if (last.data() != nullptr && pycompat::same_text(last, function)) continue;
    if (reads_types(function)) return true;
    last = function;
  }
  return false;
}

}  // namespace

// The partition's tier of each place is the set's tier bit for it.
static_assert(kSeedTier == datamodel::ClosureTiers::SEED &&
              kDirectTier == datamodel::ClosureTiers::DIRECT &&
              kIndirectTier == datamodel::ClosureTiers::INDIRECT &&
              kUnusedTier == datamodel::ClosureTiers::UNUSED);

void install_closure_hook() {
  datamodel::local_features_hooks().compute_closure =
      [](const LocalFeatures& lf, const std::vector<datamodel::FeatureName>& seeds) {
        // The walks read the set itself; only a walk that must load a dependency the set
        // lacks works on a copy (made then, and used by every later walk), so the set the
        // closure is computed for never changes.
        std::optional<LocalFeatures> snapshot;
        FeatureDependencyList extra = lf.additional_dependencies();
        auto walk = [&](bool follow) {
          return [&lf, &snapshot, &extra, follow](const std::vector<std::string>& from) {
            NameList nodes(from.begin(), from.end());
            if (!snapshot) {
              if (auto read = get_upstream_dependencies_without_loading(nodes, lf, &extra, follow))
                return std::move(*read);
              snapshot.emplace(lf.clone());
            }
            return get_upstream_dependencies(nodes, *snapshot, &extra, follow);
          };
        };
        PairedUpstreamWalks paired(lf, extra, lf.additional_dependencies());
        auto structural_walk = [&](const std::vector<std::string>& from) {
          return paired.structural(from, walk(false));
        };
        auto full_walk = [&](const std::vector<std::string>& from) {
          return paired.full(from, walk(true));
        };
        // The walks start from the seeds in sorted order: the closure then depends on the
        // set of seeds only, which is what the set's memo of its closure compares. The set
        // hands its seeds over sorted already; they are sorted here for any other caller.
        std::vector<datamodel::FeatureName> sorted_copy;
        const std::vector<datamodel::FeatureName>* sorted_seeds = &seeds;
        if (!std::is_sorted(seeds.begin(), seeds.end())) {
          sorted_copy = seeds;
          std::sort(sorted_copy.begin(), sorted_copy.end());
          sorted_seeds = &sorted_copy;
        }
        // The structural lists of the walk of both flags go with the tiers, for a later walk of
        // the set as it is (walk_upstream_structural).
        auto lists = std::make_shared<datamodel::ClosureTiers::StructuralLists>();
        auto both_places =
            [&](const std::vector<std::string>& from, const std::vector<std::uint32_t>& at,
                std::vector<std::uint32_t>& structural, std::vector<std::uint32_t>& full) {
              return paired.places(from, at, structural, full, lists.get());
            };
        // The set's closure so far: its tiers that come out the same are copied from it.
        std::array<const TierNames*, 4> earlier{};
        if (const datamodel::ClosureTiers* before = lf.get_closure())
          earlier = {&before->seeds, &before->direct_deps, &before->indirect_deps, &before->unused};
        // The partition's places of the set's names go with the tiers, for the set to list
        // them without finding each name again (the walks never change the set itself).
        std::vector<std::uint8_t> tier_at;
        ClosurePartition p =
            compute_closure_partition_in_one_walk(lf.features(), *sorted_seeds, structural_walk,
                                                  full_walk, both_places, earlier, &tier_at);
        datamodel::ClosureTiers tiers{std::move(p).seeds(), std::move(p).direct_deps(),
                                      std::move(p).indirect_deps(), std::move(p).unused()};
        tiers.walks_loaded = snapshot.has_value();
        tiers.tier_at = std::move(tier_at);
        tiers.tier_at_revision = lf.features_revision();
        if (!snapshot && lists->revision == lf.features_revision())
          tiers.structural_lists = std::move(lists);
        return tiers;
      };
}

void install_feature_model_hooks() {
  install_layering_hook();
  install_closure_hook();
  datamodel::local_features_hooks().rules_read_types = rules_read_types;
}

}  // namespace lumora::translator
