#pragma once
// Placement of the nodes of a dependency map on computation layers: the topological
// layering with its cycle report, the restriction of a map to its explicit nodes, the
// isolation constraints that give chosen nodes a layer of their own, the layer bounds
// (where each node is computed and how long it is carried), the layer plan, its
// validation and a text report of one run. Pure functions: no state, inputs unchanged.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/model/dag/name_map.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::dag {

// The layer of every key: 0 without dependencies, else one above its highest dependency;
// entries layer by layer, in processing order inside a layer. Every dependency must be a
// key (a pycompat::KeyError otherwise). A map that cannot be placed completely raises the
// UserException "CYCLE-DETECTED" naming its cycles, or "TOPOLOGICAL-ORDER-INCOHERENCES"
// naming the keys left without a layer when no cycle through a whole component exists.
LayerMap get_topological_layers(const DependencyMap& node_deps);

// A dependency map's lists as the positions of their names among its keys, list by list
// in key order (DependencyMap::npos for a name that is no key). The lists are kept one
// after another in one array, with the end of each: a walk that numbers every key's list
// makes two arrays, where a list of its own per key would be one allocation per key.
class KeyDependencies {
 public:
  KeyDependencies() = default;
  KeyDependencies(std::initializer_list<std::initializer_list<std::size_t>> lists) {
    for (const auto& list : lists)
      push_back(std::span<const std::size_t>(list.begin(), list.size()));
  }
  KeyDependencies(const KeyDependencies&) = default;
  KeyDependencies& operator=(const KeyDependencies&) = default;
  // A list given up is left without lists.
  KeyDependencies(KeyDependencies&& other) noexcept
      : ends_(std::move(other.ends_)),
        at_(std::move(other.at_)),
        lists_(std::exchange(other.lists_, 0)),
        used_(std::exchange(other.used_, 0)) {}
  KeyDependencies& operator=(KeyDependencies&& other) noexcept {
    ends_ = std::move(other.ends_);
    at_ = std::move(other.at_);
    lists_ = std::exchange(other.lists_, 0);
    used_ = std::exchange(other.used_, 0);
    return *this;
  }
  std::size_t size() const noexcept { return lists_; }
  bool empty() const noexcept { return lists_ == 0; }
  // The list of key `k`.
  std::span<const std::size_t> operator[](std::size_t k) const noexcept {
    const std::size_t from = k == 0 ? 0 : ends_[k - 1];
    return {at_.data() + from, ends_[k] - from};
  }
  // Room for `lists` lists of `positions` positions in all.
  void reserve(std::size_t lists, std::size_t positions) {
    if (ends_.size() < lists) ends_.resize(lists);
    if (at_.size() < positions) at_.resize(positions);
  }
  void clear() noexcept { lists_ = used_ = 0; }
  // Appends an empty list, which add_to_back then extends.
  void emplace_back() {
    if (lists_ == ends_.size()) grow(ends_);
    ends_[lists_++] = used_;
  }
  // Appends `id` to the last list (one must have been appended).
  void add_to_back(std::size_t id) {
    if (used_ == at_.size()) grow(at_);
    at_[used_++] = id;
    ends_[lists_ - 1] = used_;
  }
  // Appends a list.
  void push_back(std::span<const std::size_t> list) {
    emplace_back();
    for (const std::size_t id : list) add_to_back(id);
  }
  friend bool operator==(const KeyDependencies& a, const KeyDependencies& b) noexcept {
    return a.lists_ == b.lists_ && a.used_ == b.used_ &&
           std::equal(a.ends_.begin(), a.ends_.begin() + static_cast<std::ptrdiff_t>(a.lists_),
                      b.ends_.begin()) &&
           std::equal(a.at_.begin(), a.at_.begin() + static_cast<std::ptrdiff_t>(a.used_),
                      b.at_.begin());
  }

 private:
  // The arrays are sized ahead of their use, and grown out of line when full: appending is a
  // store and a count.
  [[gnu::noinline]] static void grow(std::vector<std::size_t>& v) {
    v.resize(std::max<std::size_t>(16, v.size() * 2));
  }
  // By key: one past its list's last place in `at_`; the first `lists_` are used.
  std::vector<std::size_t> ends_;
  // The lists one after another; the first `used_` are used.
  std::vector<std::size_t> at_;
  std::size_t lists_ = 0;
  std::size_t used_ = 0;
};

// The map of every name `roots` reach, each to its list `direct(name)`, with its key
// positions. The keys are in first-visit order of a breadth-first walk (the distinct roots
// first, then each list's new names in the order the keys are visited), which is the
// order of first pops of a first-in first-out queue that is pushed every listed name;
// `direct` is called once per key, in key order, with the key's name, and with its hash
// (DependencyMap::key_hash) too when it takes one. Every listed name is a key. A caller
// whose roots hold no name twice says so (`roots_distinct`): each is then appended without
// looking for it among the keys before it.
// `direct` gives the list by value, or, called with a third argument (a list of the walk's
// own), as a pointer: to that list, filled, or to one the caller holds unchanged until the
// walk returns, which is read in place. A caller that reads the key positions alone leaves
// the lists out (`keep_lists` false): the map's lists are then left empty, and no list is
// copied or kept.
struct ReachedDependencies {
  DependencyMap deps;
  KeyDependencies ids;
};
template <class Direct>
ReachedDependencies reach_breadth_first(std::span<const std::string> roots, Direct&& direct,
                                        bool roots_distinct = false, bool keep_lists = true) {
  ReachedDependencies r;
  // Every root is a key: room for them up front.
  r.deps.reserve(roots.size());
  r.ids.reserve(roots.size(), roots.size());
  if (roots_distinct) {
    for (const std::string& name : roots) r.deps.append_new(name);
  } else {
    for (const std::string& name : roots) {
      r.deps.insert_if_absent(name, [] { return std::vector<std::string>(); });
    }
  }
  // A name gets its key when it is first listed, and its list when its key is visited. The
  // lists of a query often name the same feature one after another (many features reading one
  // column): the key placed last is compared before a lookup.
  std::size_t last_id = DependencyMap::npos;
  std::vector<std::string> own;
  for (std::size_t k = 0; k < r.deps.size(); ++k) {
    const std::vector<std::string>* list = &own;
    if constexpr (std::is_invocable_v<Direct&, const std::string&, std::size_t,
                                      std::vector<std::string>&>) {
      list = direct(r.deps[k].first, r.deps.hash_at(k), own);
    } else if constexpr (std::is_invocable_v<Direct&, const std::string&, std::size_t>) {
      own = direct(r.deps[k].first, r.deps.hash_at(k));
    } else {
      own = direct(r.deps[k].first);
    }
    r.ids.emplace_back();
    for (const std::string& d : *list) {
      if (last_id != DependencyMap::npos && pycompat::same_text(r.deps[last_id].first, d)) {
        r.ids.add_to_back(last_id);
        continue;
      }
      const std::size_t hash = DependencyMap::key_hash(d);
      std::size_t id = r.deps.index_of(d, hash);
      if (id == DependencyMap::npos) {
        id = r.deps.size();
        r.deps.append_new_hashed(d, hash);
      }
      r.ids.add_to_back(id);
      last_id = id;
    }
    if (keep_lists) {
      if (list == &own) {
        r.deps.value_at(k) = std::move(own);
      } else {
        r.deps.value_at(k) = *list;
      }
    }
  }
  return r;
}
template <class Direct>
ReachedDependencies reach_breadth_first(const std::vector<std::string>& roots, Direct&& direct,
                                        bool roots_distinct = false, bool keep_lists = true) {
  return reach_breadth_first(std::span<const std::string>(roots), std::forward<Direct>(direct),
                             roots_distinct, keep_lists);
}

// The positions of the keys of `node_deps`, ordered by the layer that
// get_topological_layers gives them and by name within a layer, with the same failures.
// `ids` are the map's key positions when known (every listed name a key).
std::vector<std::size_t> keys_by_layer_then_name(const DependencyMap& node_deps,
                                                 const KeyDependencies* ids = nullptr);

// The map restricted to the explicit nodes: each distinct explicit name (in the given
// order) lists the explicit nodes it reaches through one or more steps whose
// intermediate nodes are all non-explicit (itself included when such a path returns to
// it); a name that is no key of `dag` gets an empty list. `ids` are the map's key
// positions when known (the map's lists are then not read); `out_ids`, when given, gets the
// answer's own. A caller that reads the answer's key positions alone leaves its lists out
// (`keep_lists` false): none is written, and `out_ids` alone says them (name_positions gives
// them back); a map that is its own restriction is the answer with the lists it holds.
DependencyMap filter_dag_preserve_dependencies(const DependencyMap& dag,
                                               std::span<const std::string> explicit_nodes,
                                               const KeyDependencies* ids = nullptr,
                                               KeyDependencies* out_ids = nullptr,
                                               bool keep_lists = true);
// The same for a map and key positions the caller gives up: a map that is its own restriction
// is handed back, with its positions, instead of copied.
DependencyMap filter_dag_preserve_dependencies(DependencyMap&& dag,
                                               std::span<const std::string> explicit_nodes,
                                               KeyDependencies&& ids, KeyDependencies* out_ids,
                                               bool keep_lists = true);

// The key positions the restriction above gives (`out_ids`) for a map known by its key positions
// `ids` alone, whose first `explicit_count` keys are the distinct explicit names, in order, and
// whose every listed name is a key (the map of a breadth-first walk from the explicit names,
// reach_breadth_first): each explicit key lists, as positions among the explicit keys, those it
// reaches through non-explicit ones. The answer's keys are the map's first `explicit_count`.
KeyDependencies restrict_positions_to_explicit(KeyDependencies ids, std::size_t explicit_count);

// The map's keys, each listing the keys at its positions `ids` (one list per key): the lists
// of a map whose lists were left out, as its key positions say them.
DependencyMap name_positions(const DependencyMap& map, const KeyDependencies& ids);

// Keys of `node_deps`, then the keys only `artificial_deps` has; each with its natural
// list followed by its artificial list (nothing removed).
DependencyMap compute_total_deps(const DependencyMap& node_deps,
                                 const DependencyMap& artificial_deps);

// Artificial dependencies that leave every isolated node alone on its layer: empty
// without isolated nodes, else one (possibly empty) list per key of `node_deps`.
DependencyMap add_isolation_constraints(const DependencyMap& node_deps,
                                        const std::vector<std::string>& isolated_nodes);

// The artificial dependencies of the isolation constraints, kept compactly. The pass that
// adds them clears some layers down to one isolated node and moves the rest of the layer on;
// a moved node is ready again on the next layer, so the layers it is moved off form one run,
// and its artificial list is the isolated node of each layer of that run, in layer order.
// Stored as lists these are about the square of the nodes when many are isolated.
struct IsolationEdges {
  bool given = false;                       // isolated nodes were given
  std::vector<std::size_t> alone_on_layer;  // key number, or npos when not cleared
  // By key number; -1 when never moved. Both are left empty where no key is isolated (none
  // is then moved).
  std::vector<std::int64_t> first_moved, last_moved;
  // The lists as a map: empty without isolated nodes, else one (possibly empty) list per
  // key of `node_deps`, the map whose key numbers these are.
  DependencyMap expand(const DependencyMap& node_deps) const;
};

struct LayerBounds {
  LayerMap min_layers;
  LayerMap max_layers_natural;
  LayerMap max_layers_final;
  IsolationEdges artificial;
  // The minimum layer and the final maximum of each key of the map the bounds are of, by key
  // position (the final maximum left empty when it is not worked out): what the two maps
  // hold for the keys, reached without looking a name up.
  std::vector<std::int64_t> min_by_key;
  std::vector<std::int64_t> final_by_key;
};

// Which bounds compute_layer_bounds fills: all of them; all but the natural maximum map
// (left empty; the final maximum is still worked out from the natural one) for a caller
// that reads the final maximum by key alone, the final maximum map then filled only when a
// final node is no key of the map (which only the map can hold); or the minimum layers by
// key and the artificial edges alone (the three maps and the final maximum left empty) for a
// caller that reads neither maximum and reads the minimum layers by key.
enum class BoundsDetail { ALL, MIN_AND_FINAL, MIN_ONLY };

// Minimum layer, natural maximum (one below the highest dependent) and final maximum
// (final nodes carried to the last layer) of every node, after the isolation
// constraints. `node_deps` must hold at least one key. `ids` are the map's key positions
// when known (every listed name a key).
LayerBounds compute_layer_bounds(const DependencyMap& node_deps,
                                 const std::vector<std::string>& final_nodes,
                                 const std::vector<std::string>& isolated_nodes = {},
                                 const KeyDependencies* ids = nullptr,
                                 BoundsDetail detail = BoundsDetail::ALL);

// The key positions of the map in ascending order of their names.
std::vector<std::size_t> keys_by_name(const DependencyMap& node_deps);

struct LayerEntry {
  std::vector<std::string> computed;
  std::vector<std::string> reported;
  friend bool operator==(const LayerEntry&, const LayerEntry&) = default;
};
// Layer number to the nodes computed and reported (carried) on it, ascending.
using LayerPlan = std::map<std::int64_t, LayerEntry>;

// Layers 0 to the highest minimum layer; "computed" holds the nodes of that minimum
// layer, "reported" the nodes computed earlier whose final maximum reaches the layer;
// both sorted. `max_layers_natural` is not read.
LayerPlan create_layer_plan(const LayerMap& min_layers, const LayerMap& max_layers_natural,
                            const LayerMap& max_layers_final);
// The same plan from bounds with both per-key layers (BoundsDetail other than MIN_ONLY) of
// the map `node_deps`, whose keys in name order (keys_by_name) are given.
LayerPlan create_layer_plan(const DependencyMap& node_deps, const LayerBounds& bounds,
                            const std::vector<std::size_t>& by_name);
// Each layer of that plan as one list: the nodes computed on it, then those reported on it,
// each part in name order, as the plan's two lists of the layer joined say them. A caller
// that reads only these lists gets them without the plan.
std::map<std::int64_t, std::vector<std::string>> layer_plan_lists(
    const DependencyMap& node_deps, const LayerBounds& bounds,
    const std::vector<std::size_t>& by_name);

struct LayerPlanCheck {
  bool is_valid = true;
  std::vector<std::string> errors;
};

// One message per inconsistency of the plan against the dependencies (merged with the
// artificial ones when given, an empty map counting as given).
LayerPlanCheck validate_layer_plan(const LayerPlan& plan, const DependencyMap& node_deps,
                                   const std::vector<std::string>& final_nodes,
                                   const DependencyMap* artificial_deps = nullptr);

// Whether the plan that create_layer_plan(node_deps, bounds, by_name) gives passes
// validate_layer_plan against `node_deps` with the bounds' artificial edges, worked out on
// the key positions `ids` of the map's lists and the bounds' per-key layers (both filled). A
// true answer is always right; a false one (a plan the layering never builds, or a name
// that is no key) is for validate_layer_plan to word.
bool bounds_plan_is_sound(const DependencyMap& node_deps, const KeyDependencies& ids,
                          const LayerBounds& bounds, const std::vector<std::string>& final_nodes);

// The text report of one layering run.
std::string return_audit_layers(const DependencyMap& node_deps,
                                const std::vector<std::string>& final_nodes,
                                const std::vector<std::string>& isolated_nodes,
                                const LayerMap& min_layers, const LayerMap& max_layers_natural,
                                const LayerMap& max_layers_final, const LayerPlan& plan,
                                bool is_valid, const std::vector<std::string>& errors,
                                const DependencyMap* artificial_deps = nullptr);

// Runs the layering on a fixed nine-node example and writes its report to standard
// output (a demonstration; nothing calls it).
void non_trivial_test();

// Printed forms used by the messages: "['a', 'b']" in list order, "{'a', 'b'}" sorted.
std::string format_name_list(const std::vector<std::string>& names);
std::string format_name_set(std::vector<std::string> names);

}  // namespace lumora::translator::dag
