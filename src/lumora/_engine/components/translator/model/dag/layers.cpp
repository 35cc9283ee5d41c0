#include "lumora/_engine/components/translator/model/dag/layers.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <queue>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lumora/_engine/components/translator/common/last_answers.hpp"
#include "lumora/_engine/components/translator/model/dag/cycles.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::dag {

namespace {

using shared::ApplicationException;
using shared::UserException;

// The keys of a dependency map numbered in order, with their dependencies as numbers.
struct KeyGraph {
  const DependencyMap* map = nullptr;
  KeyDependencies deps;
};

KeyGraph key_graph(const DependencyMap& m) {
  KeyGraph g;
  g.map = &m;
  g.deps.reserve(m.size(), m.size());
  for (std::size_t k = 0; k < m.size(); ++k) {
    g.deps.emplace_back();
    for (const std::string& d : m[k].second) {
      const std::size_t id = m.index_of(d);
      if (id == DependencyMap::npos) throw pycompat::KeyError(pycompat::repr_str(d));
      g.deps.add_to_back(id);
    }
  }
  return g;
}

struct Layout {
  std::vector<std::size_t> order;   // layer-map order
  std::vector<std::int64_t> layer;  // by key number
};

// `node_deps` is the map whose edges the layering followed.
[[noreturn]] void raise_unplaced(const DependencyMap& node_deps,
                                 const std::vector<std::int64_t>& layer) {
  std::vector<std::string> texts;
  for (const Cycle& cycle : find_every_component_cycle(node_deps)) {
    std::vector<std::string> names = cycle;
    std::sort(names.begin(), names.end());
    names = shared::deduplicate_preserve_order(names);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) text += ", ";
      text += names[i];
    }
    texts.push_back(std::move(text));
  }
  std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  if (!texts.empty()) {
    throw UserException(
        "CYCLE-DETECTED",
        "Some cycles have been detected in the dependency graph: " + format_name_list(texts));
  }
  std::vector<std::string> missing;
  for (std::size_t k = 0; k < node_deps.size(); ++k) {
    if (layer[k] < 0) missing.push_back(node_deps[k].first);
  }
  std::sort(missing.begin(), missing.end());
  std::string joined;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i) joined += ", ";
    joined += missing[i];
  }
  throw UserException("TOPOLOGICAL-ORDER-INCOHERENCES",
                      "Dependency layers are missing for some features: " + joined + ".");
}

// The dependents of every key in one array, for Kahn's layering: those of key d are
// dependents[first[d]] .. dependents[first[d + 1] - 1], in ascending key order; `remaining`
// starts as each key's count of dependencies.
struct DependentsIndex {
  std::vector<std::size_t> first;
  std::vector<std::size_t> dependents;
  std::vector<std::size_t> remaining;

  explicit DependentsIndex(const KeyDependencies& deps)
      : first(deps.size() + 1, 0), remaining(deps.size()) {
    const std::size_t n = deps.size();
    for (std::size_t k = 0; k < n; ++k) {
      remaining[k] = deps[k].size();
      for (std::size_t d : deps[k]) ++first[d + 1];
    }
    for (std::size_t d = 0; d < n; ++d) first[d + 1] += first[d];
    dependents.resize(first[n]);
    std::vector<std::size_t> fill(first.begin(), first.end() - 1);
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t d : deps[k]) dependents[fill[d]++] = k;
    }
  }
};

// Kahn's layering, layer by layer; `total` gives the map for the failure report.
Layout layout(const KeyDependencies& deps, const DependencyMap& total) {
  const std::size_t n = deps.size();
  DependentsIndex index(deps);
  std::vector<std::size_t>& remaining = index.remaining;
  const std::vector<std::size_t>& first = index.first;
  const std::vector<std::size_t>& dependents = index.dependents;
  Layout out;
  out.layer.assign(n, -1);
  out.order.reserve(n);
  std::vector<std::size_t> queue;
  for (std::size_t k = 0; k < n; ++k) {
    if (remaining[k] == 0) queue.push_back(k);
  }
  const std::size_t bound = n;
  std::size_t iteration = 0;
  std::int64_t current = 0;
  std::vector<std::size_t> next;
  while (iteration < bound && !queue.empty()) {
    next.clear();
    for (std::size_t v : queue) {
      out.layer[v] = current;
      out.order.push_back(v);
      for (std::size_t i = first[v]; i < first[v + 1]; ++i) {
        const std::size_t w = dependents[i];
        if (--remaining[w] == 0) next.push_back(w);
      }
    }
    ++current;
    if (iteration == bound - 1 && !next.empty()) {
      throw ApplicationException("TOPOLOGICAL-SORT-MAX-ITERATIONS",
                                 "Topological sort exceeded maximum iterations (" +
                                     std::to_string(bound) +
                                     "). This suggests a cycle or algorithm bug.");
    }
    ++iteration;
    queue.swap(next);
  }
  // The cycles are sought among the edges laid out: a map known by its key positions may
  // have left its lists out.
  if (out.order.size() != n) raise_unplaced(name_positions(total, deps), out.layer);
  return out;
}

LayerMap to_layer_map(const DependencyMap& m, const Layout& l) {
  LayerMap out;
  out.reserve(l.order.size());
  // The layout places every key once: each name is new to the map.
  for (std::size_t v : l.order) out.append_new_hashed(m[v].first, m.hash_at(v), l.layer[v]);
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

pycompat::Value names_value(const std::vector<std::string>& names) {
  pycompat::Value list = pycompat::Value::list();
  for (const std::string& n : names) list.as_list().append(pycompat::Value(n));
  return list;
}

pycompat::Value deps_value(const DependencyMap& m) {
  pycompat::Value d = pycompat::Value::dict();
  for (const auto& [k, v] : m) d.as_dict().set(pycompat::Value(k), names_value(v));
  return d;
}

pycompat::Value layers_value(const LayerMap& m) {
  pycompat::Value d = pycompat::Value::dict();
  for (const auto& [k, v] : m) d.as_dict().set(pycompat::Value(k), pycompat::Value(v));
  return d;
}

std::int64_t layer_of(const LayerMap& m, const std::string& name) {
  const std::int64_t* v = m.find(name);
  if (v == nullptr) throw pycompat::KeyError(pycompat::repr_str(name));
  return *v;
}

// A map key's position with its name's sort key (name_sort_key).
struct Placed {
  std::uint64_t sort_key;
  std::size_t key;
};

// Sorts the records by the names of their keys in `m`: on the sort keys alone, then each
// stretch of equal sort keys (names that share their first eight bytes) by the names. Two
// names with different sort keys compare as their keys, so this is the name order; a map's
// keys are distinct, so no two records tie.
void sort_by_name(std::vector<Placed>::iterator first, std::vector<Placed>::iterator last,
                  const DependencyMap& m) {
  if (last - first < 2) return;
  std::sort(first, last, [](const Placed& a, const Placed& b) { return a.sort_key < b.sort_key; });
  for (auto same = first; same != last;) {
    auto past = same + 1;
    while (past != last && past->sort_key == same->sort_key) ++past;
    if (past - same > 1) {
      std::sort(same, past,
                [&m](const Placed& a, const Placed& b) { return m[a.key].first < m[b.key].first; });
    }
    same = past;
  }
}

// The key position of `name` (npos when it is no key). A map that starts with a list of
// names in order (a layering walk's map starts with its explicit names, an explicit map
// with its final nodes) has each at `next`, which then moves on: such a name is not
// looked up.
std::size_t next_key_or_index_of(const DependencyMap& map, const std::string& name,
                                 std::size_t& next) {
  if (next < map.size() && pycompat::same_text(map[next].first, name)) return next++;
  return map.index_of(name);
}

}  // namespace

std::string format_name_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    pycompat::repr_str_to(out, names[i]);
  }
  return out + "]";
}

std::string format_name_set(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string out = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    pycompat::repr_str_to(out, names[i]);
  }
  return out + "}";
}

LayerMap get_topological_layers(const DependencyMap& node_deps) {
  const KeyGraph g = key_graph(node_deps);
  return to_layer_map(node_deps, layout(g.deps, node_deps));
}

std::vector<std::size_t> keys_by_layer_then_name(const DependencyMap& node_deps,
                                                 const KeyDependencies* ids) {
  KeyGraph g;
  if (ids == nullptr) g = key_graph(node_deps);
  const Layout l = layout(ids != nullptr ? *ids : g.deps, node_deps);
  // The layout places the keys layer by layer, lower layers first: sorting each layer's run
  // by name orders them by layer, then name.
  std::vector<Placed> placed(l.order.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const std::size_t k = l.order[i];
    placed[i] = {name_sort_key(node_deps[k].first), k};
  }
  for (auto run = placed.begin(); run != placed.end();) {
    const std::int64_t layer = l.layer[run->key];
    auto end = run + 1;
    while (end != placed.end() && l.layer[end->key] == layer) ++end;
    sort_by_name(run, end, node_deps);
    run = end;
  }
  std::vector<std::size_t> keys(placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i) keys[i] = placed[i].key;
  return keys;
}

namespace {

// Whether the map is its own restriction to the explicit nodes, with `ids` its key positions:
// its keys are the distinct explicit names themselves, in order (a layering whose every
// reached feature is explicit), and no list repeats a name, so that each key's explicit
// dependencies are its own list.
bool is_own_restriction(const DependencyMap& dag, std::span<const std::string> explicit_nodes,
                        const KeyDependencies& ids) {
  constexpr std::size_t npos = DependencyMap::npos;
  const std::size_t n = dag.size();
  // Fewer explicit names than keys leave a key that is not explicit.
  if (ids.size() != n || explicit_nodes.size() < n) return false;
  // The first places of the distinct names are the keys 0, 1, ... in turn; a name met again
  // is a key before them.
  std::size_t next = 0;
  for (const std::string& x : explicit_nodes) {
    if (next < n && pycompat::same_text(dag[next].first, x)) {
      ++next;
      continue;
    }
    const std::size_t id = dag.index_of(x);
    if (id == npos || id >= next) return false;
  }
  if (next != n) return false;
  std::vector<std::size_t> listed_by(n, npos);
  for (std::size_t k = 0; k < n; ++k) {
    for (const std::size_t d : ids[k]) {
      if (d >= n || listed_by[d] == k) return false;
      listed_by[d] = k;
    }
  }
  return true;
}

}  // namespace

DependencyMap name_positions(const DependencyMap& map, const KeyDependencies& ids) {
  DependencyMap named;
  named.reserve(map.size());
  for (std::size_t k = 0; k < map.size() && k < ids.size(); ++k) {
    std::vector<std::string> list;
    list.reserve(ids[k].size());
    for (const std::size_t id : ids[k]) list.push_back(map[id].first);
    named.append_new_hashed(map[k].first, map.hash_at(k), std::move(list));
  }
  return named;
}

namespace {

// The restriction of filter_dag_preserve_dependencies. A caller that can give up the map and
// reads no list (`keys_in_front` given, `keep_lists` false) is told, through it, where the
// distinct explicit names are the map's first keys, in order, with no key after them but a
// few: the answer is then the map without those keys, and only `out_ids` is made here.
DependencyMap restrict_to_explicit(const DependencyMap& dag,
                                   std::span<const std::string> explicit_nodes,
                                   const KeyDependencies* known_ids, KeyDependencies* out_ids,
                                   bool keep_lists, bool* keys_in_front) {
  constexpr std::size_t npos = DependencyMap::npos;
  const std::size_t n = dag.size();
  // The walks run on the keys' numbers: each key's dependencies are looked up once, when
  // a walk first enters it, and a walk marks the keys it entered and the explicit keys it
  // found with its own number. A dependency that is no key is kept as npos; an explicit
  // one of those is found by name.
  // Each distinct explicit name's place among the answer's keys, which are the distinct
  // explicit names in order.
  // What the walks keep of each key, in one array: its place among the answer's keys when
  // it is explicit, the last walk that entered it or found it, and whether it was walked.
  struct KeyMarks {
    std::size_t rank = DependencyMap::npos;
    std::size_t entered = 0;
    std::size_t found_in = 0;
    bool is_explicit = false;
    bool done = false;
  };
  std::vector<KeyMarks> marks(n);
  std::unordered_map<std::string_view, std::size_t> explicit_off_map;
  std::size_t ranked = 0;
  // Each explicit name's key position, looked up once for both loops. The map of a layering
  // walk starts with the explicit names in order: a name found at the next such place is not
  // looked up.
  std::vector<std::size_t> roots(explicit_nodes.size());
  std::size_t next_key = 0;
  for (std::size_t r = 0; r < explicit_nodes.size(); ++r) {
    const std::string& x = explicit_nodes[r];
    const std::size_t id = next_key_or_index_of(dag, x, next_key);
    roots[r] = id;
    if (id != npos) {
      if (!marks[id].is_explicit) marks[id].rank = ranked++;
      marks[id].is_explicit = true;
    } else if (explicit_off_map.emplace(x, ranked).second) {
      ++ranked;
    }
  }
  if (out_ids != nullptr) out_ids->clear();
  // The map that is its own restriction is read off its key positions.
  if (known_ids != nullptr && ranked == n && explicit_off_map.empty() &&
      is_own_restriction(dag, explicit_nodes, *known_ids)) {
    if (out_ids != nullptr) *out_ids = *known_ids;
    return dag;
  }
  std::vector<std::vector<std::size_t>> ids(known_ids != nullptr ? 0 : n);
  std::vector<char> has_ids(known_ids != nullptr ? 0 : n, 0);
  const auto ids_of = [&](std::size_t k) -> std::span<const std::size_t> {
    if (known_ids != nullptr) return (*known_ids)[k];
    if (!has_ids[k]) {
      has_ids[k] = 1;
      const std::vector<std::string>& list = dag[k].second;
      ids[k].reserve(list.size());
      for (const std::string& d : list) ids[k].push_back(dag.index_of(d));
    }
    return ids[k];
  };
  // The answer's keys are the map's first `ranked` ones where each explicit name is found at
  // the next key. Dropping a key from the back of a map with a table rebuilds the table: a
  // few such keys cost less than a map of copied names.
  bool in_front = false;
  if (keys_in_front != nullptr && !keep_lists && explicit_off_map.empty() && n - ranked <= 4) {
    in_front = true;
    for (std::size_t r = 0; r < roots.size() && in_front; ++r) in_front = roots[r] == r;
    *keys_in_front = in_front;
  }
  DependencyMap out;
  if (!in_front) out.reserve(explicit_nodes.size());
  // One walk per explicit key; each non-explicit node is entered at most once per walk,
  // which finds the same explicit nodes as walking every path, in time linear in the
  // part of the map the walk reaches.
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // key, next dependency
  std::unordered_set<std::string_view> found_off_map;
  std::size_t walk = 0;
  for (std::size_t r = 0; r < explicit_nodes.size(); ++r) {
    const std::string& x = explicit_nodes[r];
    const std::size_t root = roots[r];
    if (root == npos) {
      if (!out.contains(x)) {
        out.set(x, {});
        if (out_ids != nullptr) out_ids->emplace_back();
      }
      continue;
    }
    if (marks[root].done) continue;
    marks[root].done = true;
    ++walk;
    std::vector<std::string> found;
    // The walk's found positions go straight into the answer's list of the key.
    if (out_ids != nullptr) out_ids->emplace_back();
    found_off_map.clear();
    marks[root].entered = walk;
    stack.assign(1, {root, 0});
    while (!stack.empty()) {
      auto& [key, next] = stack.back();
      const std::span<const std::size_t> deps = ids_of(key);
      if (next == deps.size()) {
        stack.pop_back();
        continue;
      }
      const std::size_t i = next++;
      const std::size_t d = deps[i];
      if (d == npos) {
        const std::string& name = dag[key].second[i];
        const auto off = explicit_off_map.find(name);
        if (off != explicit_off_map.end() && found_off_map.insert(name).second) {
          if (keep_lists) found.push_back(name);
          if (out_ids != nullptr) out_ids->add_to_back(off->second);
        }
        continue;
      }
      if (marks[d].is_explicit) {
        if (marks[d].found_in != walk) {
          marks[d].found_in = walk;
          if (keep_lists) found.push_back(dag[d].first);
          if (out_ids != nullptr) out_ids->add_to_back(marks[d].rank);
        }
        continue;
      }
      if (marks[d].entered == walk) continue;
      marks[d].entered = walk;
      stack.emplace_back(d, 0);
    }
    // A key's name is new to the answer (each key is walked once), with the key's hash.
    if (!in_front) out.append_new_hashed(x, dag.hash_at(root), std::move(found));
  }
  return out;
}

}  // namespace

KeyDependencies restrict_positions_to_explicit(KeyDependencies ids, std::size_t explicit_count) {
  const std::size_t n = ids.size();
  // Where every key is explicit and no list repeats a key, each list is its own restriction.
  if (n == explicit_count) {
    std::vector<std::size_t> listed_by(n, DependencyMap::npos);
    bool repeated = false;
    for (std::size_t k = 0; k < n && !repeated; ++k) {
      for (const std::size_t d : ids[k]) {
        if (listed_by[d] == k) {
          repeated = true;
          break;
        }
        listed_by[d] = k;
      }
    }
    if (!repeated) return ids;
  }
  // One walk per explicit key, as restrict_to_explicit walks: an explicit key met is found
  // (once per walk), a non-explicit one is entered once per walk.
  KeyDependencies out;
  out.reserve(explicit_count, explicit_count);
  std::vector<std::size_t> entered(n, 0);
  std::vector<std::size_t> found_in(explicit_count, 0);
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // key, next dependency
  for (std::size_t root = 0; root < explicit_count; ++root) {
    const std::size_t walk = root + 1;
    out.emplace_back();
    entered[root] = walk;
    stack.assign(1, {root, 0});
    while (!stack.empty()) {
      auto& [key, next] = stack.back();
      const std::span<const std::size_t> deps = ids[key];
      if (next == deps.size()) {
        stack.pop_back();
        continue;
      }
      const std::size_t d = deps[next++];
      if (d < explicit_count) {
        if (found_in[d] != walk) {
          found_in[d] = walk;
          out.add_to_back(d);
        }
        continue;
      }
      if (entered[d] == walk) continue;
      entered[d] = walk;
      stack.emplace_back(d, 0);
    }
  }
  return out;
}

DependencyMap filter_dag_preserve_dependencies(const DependencyMap& dag,
                                               std::span<const std::string> explicit_nodes,
                                               const KeyDependencies* known_ids,
                                               KeyDependencies* out_ids, bool keep_lists) {
  return restrict_to_explicit(dag, explicit_nodes, known_ids, out_ids, keep_lists, nullptr);
}

DependencyMap filter_dag_preserve_dependencies(DependencyMap&& dag,
                                               std::span<const std::string> explicit_nodes,
                                               KeyDependencies&& ids, KeyDependencies* out_ids,
                                               bool keep_lists) {
  if (is_own_restriction(dag, explicit_nodes, ids)) {
    if (out_ids != nullptr) *out_ids = std::move(ids);
    return std::move(dag);
  }
  bool keys_in_front = false;
  DependencyMap out =
      restrict_to_explicit(dag, explicit_nodes, &ids, out_ids, keep_lists, &keys_in_front);
  if (!keys_in_front) return out;
  // The explicit keys stay, their lists left out; the keys after them are dropped, the last
  // first, so that no key moves (the erase finds the key before it destroys the entry).
  while (dag.size() > explicit_nodes.size()) dag.erase(dag[dag.size() - 1].first);
  for (std::size_t k = 0; k < dag.size(); ++k) dag.value_at(k).clear();
  return std::move(dag);
}

DependencyMap compute_total_deps(const DependencyMap& node_deps,
                                 const DependencyMap& artificial_deps) {
  if (artificial_deps.empty()) return node_deps;
  DependencyMap out;
  auto merged = [&](const std::string& key) {
    std::vector<std::string> list;
    if (const auto* n = node_deps.find(key)) list = *n;
    if (const auto* a = artificial_deps.find(key)) list.insert(list.end(), a->begin(), a->end());
    return list;
  };
  for (const auto& [key, deps] : node_deps) out.set(key, merged(key));
  for (const auto& [key, deps] : artificial_deps) {
    out.insert_if_absent(key, [&merged, &key] { return merged(key); });
  }
  return out;
}

namespace {

// The isolation pass with what it finds besides the artificial edges: the natural map's key
// graph and the layering of the map with the artificial edges added.
struct IsolationPass {
  KeyGraph natural;  // its `deps` left empty when the key positions are given
  IsolationEdges edges;
  Layout layout;
};

// One pass of Kahn's layering that settles each layer before the next is formed: where a
// layer holds an isolated node beside others, every other node of it (the non-isolated ones
// in layer order, then the other isolated ones) gets an artificial dependency on the first
// isolated node and leaves the layer. Adding such an edge moves only nodes of this layer and
// later ones, and keeps the order of the rest, so this finds the same edges as laying the
// whole graph out again after each added edge. The layers it settles are those of the map
// with the artificial edges, in the same order inside each layer as Kahn's layering of that
// map: a cleared layer's next layer is the dependents of its isolated node that become ready
// (the moved nodes among them), in ascending key order, as that layering visits them.
IsolationPass isolation_pass(const DependencyMap& node_deps,
                             const std::vector<std::string>& isolated_nodes,
                             const KeyDependencies* ids = nullptr) {
  IsolationPass out;
  if (ids == nullptr) out.natural = key_graph(node_deps);
  const std::size_t n = node_deps.size();
  const KeyDependencies& deps = ids != nullptr ? *ids : out.natural.deps;
  std::vector<char> isolated(n, 0);
  bool any_isolated = false;
  for (const std::string& name : isolated_nodes) {
    const std::size_t id = node_deps.index_of(name);
    if (id != DependencyMap::npos) {
      isolated[id] = 1;
      any_isolated = true;
    }
  }
  IsolationEdges& e = out.edges;
  e.given = !isolated_nodes.empty();
  // Without an isolated key no layer is cleared and no node is moved: the layers are Kahn's,
  // and the edges hold no list (no key has a first moved layer).
  if (!any_isolated) {
    out.layout = layout(deps, node_deps);
    return out;
  }
  e.first_moved.assign(n, -1);
  e.last_moved.assign(n, -1);
  DependentsIndex index(deps);
  std::vector<std::size_t>& remaining = index.remaining;
  const std::vector<std::size_t>& first = index.first;
  const std::vector<std::size_t>& dependents = index.dependents;
  Layout& l = out.layout;
  l.layer.assign(n, -1);
  l.order.reserve(n);
  // A cleared layer sends on its other nodes and its isolated node's ready dependents, and
  // the next layer holds them in ascending key order; while layers keep being cleared they
  // stay in that order, the first isolated one is the smallest isolated key and all others
  // move on again. Such a run of layers is kept as a pool (the nodes not yet placed, whose
  // order is worked out once, when the run ends) and a heap of its isolated keys, so a node
  // waiting through many cleared layers costs nothing on each: its artificial list is the
  // run of layers from the one it was first moved off to the one before it is placed.
  std::vector<std::size_t> queue, next, pool, fresh, fresh_next;
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> pool_isolated;
  std::size_t pool_live = 0;
  bool pooled = false;
  auto set_cleared = [&](std::int64_t current, std::size_t iso) {
    if (e.alone_on_layer.size() <= static_cast<std::size_t>(current))
      e.alone_on_layer.resize(static_cast<std::size_t>(current) + 1, DependencyMap::npos);
    e.alone_on_layer[static_cast<std::size_t>(current)] = iso;
  };
  auto place = [&](std::size_t v, std::int64_t current, std::vector<std::size_t>& ready) {
    l.layer[v] = current;
    l.order.push_back(v);
    if (e.first_moved[v] >= 0) e.last_moved[v] = current - 1;
    for (std::size_t i = first[v]; i < first[v + 1]; ++i) {
      const std::size_t w = dependents[i];
      if (--remaining[w] == 0) ready.push_back(w);
    }
  };
  auto add_to_pool = [&](const std::vector<std::size_t>& nodes) {
    for (std::size_t v : nodes) {
      pool.push_back(v);
      if (isolated[v]) pool_isolated.push(v);
    }
    pool_live += nodes.size();
  };
  for (std::size_t k = 0; k < n; ++k) {
    if (remaining[k] == 0) queue.push_back(k);
  }
  for (std::int64_t current = 0; pooled ? pool_live > 0 : !queue.empty(); ++current) {
    if (!pooled) {
      std::size_t iso = DependencyMap::npos;
      for (std::size_t v : queue) {
        if (isolated[v]) {
          iso = v;
          break;
        }
      }
      next.clear();
      if (iso != DependencyMap::npos && queue.size() > 1) {
        set_cleared(current, iso);
        for (std::size_t v : queue) {
          if (v != iso) e.first_moved[v] = current;
        }
        place(iso, current, fresh);
        pool.clear();
        pool_live = 0;
        for (std::size_t v : queue) {
          if (v != iso) {
            pool.push_back(v);
            if (isolated[v]) pool_isolated.push(v);
            ++pool_live;
          }
        }
        add_to_pool(fresh);
        pooled = true;
      } else {
        for (std::size_t v : queue) place(v, current, next);
        queue.swap(next);
      }
      continue;
    }
    // The layer is the pool in ascending key order.
    if (!pool_isolated.empty() && pool_live > 1) {
      const std::size_t iso = pool_isolated.top();
      pool_isolated.pop();
      set_cleared(current, iso);
      for (std::size_t v : fresh) {
        if (v != iso) e.first_moved[v] = current;
      }
      --pool_live;
      fresh_next.clear();
      place(iso, current, fresh_next);
      fresh.swap(fresh_next);
      add_to_pool(fresh);
      continue;
    }
    // The run ends: the whole pool is placed on this layer, in ascending key order.
    std::sort(pool.begin(), pool.end());
    next.clear();
    for (std::size_t v : pool) {
      if (l.layer[v] < 0) place(v, current, next);
    }
    while (!pool_isolated.empty()) pool_isolated.pop();
    pool.clear();
    pool_live = 0;
    fresh.clear();
    pooled = false;
    queue.swap(next);
  }
  // Artificial edges never close a cycle, so a failure reports the natural map's.
  if (l.order.size() != n) raise_unplaced(node_deps, l.layer);
  return out;
}

}  // namespace

DependencyMap IsolationEdges::expand(const DependencyMap& node_deps) const {
  DependencyMap m;
  if (!given) return m;
  m.reserve(node_deps.size());
  for (std::size_t k = 0; k < node_deps.size(); ++k) {
    std::vector<std::string> list;
    if (k < first_moved.size() && first_moved[k] >= 0) {
      for (std::int64_t layer = first_moved[k]; layer <= last_moved[k]; ++layer)
        list.push_back(node_deps[alone_on_layer[static_cast<std::size_t>(layer)]].first);
    }
    m.append_new_hashed(node_deps[k].first, node_deps.hash_at(k), std::move(list));
  }
  return m;
}

DependencyMap add_isolation_constraints(const DependencyMap& node_deps,
                                        const std::vector<std::string>& isolated_nodes) {
  if (isolated_nodes.empty()) return {};
  return isolation_pass(node_deps, isolated_nodes).edges.expand(node_deps);
}

LayerBounds compute_layer_bounds(const DependencyMap& node_deps,
                                 const std::vector<std::string>& final_nodes,
                                 const std::vector<std::string>& isolated_nodes,
                                 const KeyDependencies* ids, BoundsDetail detail) {
  LayerBounds b;
  // The isolation pass lays out the map with its artificial edges; without isolated nodes
  // it adds none and its layout is the natural map's.
  IsolationPass pass = isolation_pass(node_deps, isolated_nodes, ids);
  const KeyDependencies& deps = ids != nullptr ? *ids : pass.natural.deps;
  const Layout& l = pass.layout;
  if (l.order.empty()) throw pycompat::ValueError("max() arg is an empty sequence");
  if (detail == BoundsDetail::MIN_ONLY) {
    b.min_by_key = std::move(pass.layout.layer);
    b.artificial = std::move(pass.edges);
    return b;
  }
  b.min_layers = to_layer_map(node_deps, l);
  b.min_by_key = l.layer;

  // A node's natural maximum is one below its highest dependent, its own layer without
  // dependents; every dependent is above it, so this is the larger of the two.
  const std::size_t n = node_deps.size();
  std::vector<std::int64_t> natural(l.layer);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t d : deps[k]) natural[d] = std::max(natural[d], l.layer[k] - 1);
  }
  // A node moved off layers a..m is computed on m + 1 and depends on the isolated node of
  // every layer from a to m: that one is kept up to m at least. The highest such m over the
  // runs that hold a cleared layer j is the highest m of the runs starting at j or before,
  // once it reaches j (the run reaching it holds j).
  const IsolationEdges& e = pass.edges;
  if (!e.alone_on_layer.empty()) {
    std::vector<std::int64_t> reach(e.alone_on_layer.size(), -1);
    for (std::size_t k = 0; k < n; ++k) {
      if (e.first_moved[k] < 0) continue;
      std::int64_t& r = reach[static_cast<std::size_t>(e.first_moved[k])];
      r = std::max(r, e.last_moved[k]);
    }
    std::int64_t running = -1;
    for (std::size_t j = 0; j < e.alone_on_layer.size(); ++j) {
      running = std::max(running, reach[j]);
      const std::size_t iso = e.alone_on_layer[j];
      if (iso != DependencyMap::npos && running >= static_cast<std::int64_t>(j))
        natural[iso] = std::max(natural[iso], running);
    }
  }
  if (detail == BoundsDetail::ALL) {
    b.max_layers_natural.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
      b.max_layers_natural.append_new_hashed(node_deps[k].first, node_deps.hash_at(k), natural[k]);
  }

  std::int64_t last = 0;
  for (const std::int64_t layer : l.layer) last = std::max(last, layer);
  // The natural maximum already keeps every dependency up to the layer below each of its
  // dependents (artificial ones included), and the final nodes are only raised: no edge
  // asks more, so no propagation over the edges is needed.
  std::vector<std::int64_t> final_max = std::move(natural);
  std::vector<std::pair<std::string, std::int64_t>> extra_finals;
  // The final nodes are the map's first keys, in order, when the map is an explicit map of
  // the layering: a name is looked up only otherwise (the keys are distinct, so a name at
  // the next such place is the key found there).
  std::size_t next_key = 0;
  for (const std::string& f : final_nodes) {
    std::size_t id = DependencyMap::npos;
    if (next_key < n && pycompat::same_text(node_deps[next_key].first, f)) {
      id = next_key++;
    } else {
      id = node_deps.index_of(f);
    }
    if (id != DependencyMap::npos) {
      final_max[id] = last;
    } else {
      extra_finals.emplace_back(f, last);
    }
  }
  // Where every final node is a key, the per-key maxima say all the map would: a caller that
  // reads those alone gets no map of the names.
  if (detail == BoundsDetail::ALL || !extra_finals.empty()) {
    b.max_layers_final.reserve(n + extra_finals.size());
    for (std::size_t k = 0; k < n; ++k)
      b.max_layers_final.append_new_hashed(node_deps[k].first, node_deps.hash_at(k), final_max[k]);
    for (auto& [name, layer] : extra_finals) b.max_layers_final.set(name, layer);
  }
  b.final_by_key = std::move(final_max);
  b.artificial = std::move(pass.edges);
  return b;
}

std::vector<std::size_t> keys_by_name(const DependencyMap& node_deps) {
  const std::size_t n = node_deps.size();
  if (n == 0) return {};
  std::vector<Placed> placed(n);
  for (std::size_t k = 0; k < n; ++k) placed[k] = {name_sort_key(node_deps[k].first), k};
  // The order follows from the names' sort keys in map order and from the full names of those
  // that share a sort key (their stretch is ordered by name). The thread keeps the last four
  // orders with both (a request sorts the graph's and the query's nodes, and those of any
  // query it compiles within); a map that has the same keys and the same shared-key names at
  // the same positions has the same order without a sort.
  struct KeptKey {
    std::vector<Placed> placed;  // the sort keys in map order, before the sort
    std::vector<std::pair<std::size_t, std::string>> tied;  // names sharing a sort key
  };
  thread_local LastAnswers<KeptKey, std::vector<std::size_t>, 4> kept;
  if (const std::vector<std::size_t>* order = kept.find_if([&](const KeptKey& key) {
        if (key.placed.size() != n ||
            std::memcmp(key.placed.data(), placed.data(), n * sizeof(Placed)) != 0)
          return false;
        for (const auto& [k, name] : key.tied) {
          if (node_deps[k].first != name) return false;
        }
        return true;
      }))
    return *order;
  KeptKey key{placed, {}};
  sort_by_name(placed.begin(), placed.end(), node_deps);
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k) {
    order[k] = placed[k].key;
    if ((k > 0 && placed[k].sort_key == placed[k - 1].sort_key) ||
        (k + 1 < n && placed[k].sort_key == placed[k + 1].sort_key))
      key.tied.emplace_back(placed[k].key, node_deps[placed[k].key].first);
  }
  return kept.keep(std::move(key), std::move(order));
}

namespace {

// The sizes of the lists of every layer from 0 to the last, counted from the bounds before
// any list is made (so that no name is moved while a list grows): per layer, the keys computed
// there and the keys carried through it (layer + 1 .. the key's final layer, counted as runs
// and summed).
struct LayerListSizes {
  std::int64_t last = 0;
  std::vector<std::size_t> computed;
  std::vector<std::size_t> reported;
};

LayerListSizes layer_list_sizes(const LayerBounds& bounds) {
  LayerListSizes sizes;
  const std::vector<std::int64_t>& min = bounds.min_by_key;
  for (const std::int64_t layer : min) sizes.last = std::max(sizes.last, layer);
  const std::size_t layers = static_cast<std::size_t>(sizes.last) + 1;
  sizes.computed.assign(layers, 0);
  std::vector<std::int64_t> runs(layers + 1, 0);
  for (std::size_t k = 0; k < min.size(); ++k) {
    const std::int64_t layer = min[k];
    const std::int64_t until = std::min(sizes.last, bounds.final_by_key[k]);
    ++sizes.computed[static_cast<std::size_t>(layer)];
    if (until > layer) {
      ++runs[static_cast<std::size_t>(layer + 1)];
      --runs[static_cast<std::size_t>(until + 1)];
    }
  }
  sizes.reported.resize(layers);
  std::int64_t carried = 0;
  for (std::size_t layer = 0; layer < layers; ++layer) {
    carried += runs[layer];
    sizes.reported[layer] = static_cast<std::size_t>(carried);
  }
  return sizes;
}

}  // namespace

LayerPlan create_layer_plan(const DependencyMap& node_deps, const LayerBounds& bounds,
                            const std::vector<std::size_t>& by_name) {
  LayerPlan plan;
  const std::vector<std::int64_t>& min = bounds.min_by_key;
  if (min.empty()) return plan;
  const LayerListSizes sizes = layer_list_sizes(bounds);
  const std::int64_t last = sizes.last;
  // Every key has a layer from 0 to the last: the layers are reached by number.
  std::vector<LayerEntry*> entries;
  entries.reserve(static_cast<std::size_t>(last) + 1);
  for (std::int64_t layer = 0; layer <= last; ++layer) {
    LayerEntry& entry = plan.emplace_hint(plan.end(), layer, LayerEntry())->second;
    entry.computed.reserve(sizes.computed[static_cast<std::size_t>(layer)]);
    entry.reported.reserve(sizes.reported[static_cast<std::size_t>(layer)]);
    entries.push_back(&entry);
  }
  // Taken in ascending name order, every list is filled sorted.
  for (const std::size_t k : by_name) {
    const std::string& name = node_deps[k].first;
    const std::int64_t layer = min[k];
    const std::int64_t until = std::min(last, bounds.final_by_key[k]);
    entries[static_cast<std::size_t>(layer)]->computed.push_back(name);
    for (std::int64_t l = layer + 1; l <= until; ++l)
      entries[static_cast<std::size_t>(l)]->reported.push_back(name);
  }
  return plan;
}

std::map<std::int64_t, std::vector<std::string>> layer_plan_lists(
    const DependencyMap& node_deps, const LayerBounds& bounds,
    const std::vector<std::size_t>& by_name) {
  std::map<std::int64_t, std::vector<std::string>> out;
  const std::vector<std::int64_t>& min = bounds.min_by_key;
  if (min.empty()) return out;
  const LayerListSizes sizes = layer_list_sizes(bounds);
  const std::int64_t last = sizes.last;
  const std::size_t layers = static_cast<std::size_t>(last) + 1;
  // Each layer's list is made to its length: the computed nodes fill its front and the
  // reported ones follow them.
  std::vector<std::vector<std::string>*> lists;
  lists.reserve(layers);
  // Where the next computed and the next reported name of each layer go.
  std::vector<std::size_t> next_computed(layers, 0), next_reported(layers, 0);
  for (std::size_t layer = 0; layer < layers; ++layer) {
    const std::size_t size = sizes.computed[layer] + sizes.reported[layer];
    lists.push_back(&out.emplace_hint(out.end(), static_cast<std::int64_t>(layer),
                                      std::vector<std::string>(size))
                         ->second);
    next_reported[layer] = sizes.computed[layer];
  }
  // Taken in ascending name order, each part of every list is filled sorted.
  for (const std::size_t k : by_name) {
    const std::string& name = node_deps[k].first;
    const std::int64_t layer = min[k];
    const std::int64_t until = std::min(last, bounds.final_by_key[k]);
    const std::size_t at = static_cast<std::size_t>(layer);
    (*lists[at])[next_computed[at]++] = name;
    for (std::int64_t l = layer + 1; l <= until; ++l) {
      const std::size_t on = static_cast<std::size_t>(l);
      (*lists[on])[next_reported[on]++] = name;
    }
  }
  return out;
}

LayerPlan create_layer_plan(const LayerMap& min_layers, const LayerMap& /*max_layers_natural*/,
                            const LayerMap& max_layers_final) {
  LayerPlan plan;
  if (min_layers.empty()) return plan;
  std::int64_t last = 0;
  for (const auto& [name, layer] : min_layers) last = std::max(last, layer);
  // The layers 0 to the last, reached by number; a layer outside them (none that the
  // layering gives) is made in the map.
  std::vector<LayerEntry*> entries;
  entries.reserve(static_cast<std::size_t>(last) + 1);
  for (std::int64_t layer = 0; layer <= last; ++layer)
    entries.push_back(&plan.emplace_hint(plan.end(), layer, LayerEntry())->second);
  const auto entry_of = [&](std::int64_t layer) -> LayerEntry& {
    return layer >= 0 && layer <= last ? *entries[static_cast<std::size_t>(layer)] : plan[layer];
  };
  // The last layer each name is carried to, looked up in map order (a name without a final
  // maximum is refused here, the first in that order).
  std::vector<std::int64_t> until(min_layers.size());
  for (std::size_t k = 0; k < until.size(); ++k)
    until[k] = std::min(last, layer_of(max_layers_final, min_layers[k].first));
  // The names are distinct: taken in ascending order, every list is filled sorted.
  std::vector<std::size_t> by_name(min_layers.size());
  std::vector<std::uint64_t> keys(min_layers.size());
  for (std::size_t k = 0; k < by_name.size(); ++k) {
    by_name[k] = k;
    keys[k] = name_sort_key(min_layers[k].first);
  }
  std::sort(by_name.begin(), by_name.end(), [&](std::size_t a, std::size_t b) {
    return name_less(keys[a], min_layers[a].first, keys[b], min_layers[b].first);
  });
  for (const std::size_t k : by_name) {
    const auto& [name, layer] = min_layers[k];
    entry_of(layer).computed.push_back(name);
    for (std::int64_t l = layer + 1; l <= until[k]; ++l) entry_of(l).reported.push_back(name);
  }
  return plan;
}

namespace {

// Whether the plan is free of every inconsistency `validate_layer_plan` reports, worked out
// on the positions of the names among the keys of `deps`. A sound plan (every plan the
// layering builds) needs no messages; a plan this finds unsound is checked again to word
// them, so a doubtful case (a name listed twice on one layer) may be sent there too.
bool layer_plan_is_sound(const LayerPlan& plan, const DependencyMap& deps,
                         const std::vector<std::string>& final_nodes) {
  if (plan.empty()) return false;
  constexpr std::size_t npos = DependencyMap::npos;
  constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
  const std::size_t n = deps.size();
  // Per key: the layer computing it, the last layer listing it (computed or reported)
  // before the current one, the last layer reporting it and the highest layer computing a
  // node that reads it. A name that is no key is never sound: every computed name must be
  // a key, a reported or final one is computed on an earlier layer, a read one available.
  std::vector<std::int64_t> computed_on(n, kNever), present_on(n, kNever), reported_on(n, kNever),
      last_consumer(n, kNever);
  std::vector<std::size_t> listed;  // the keys of the layer
  for (const auto& [layer, entry] : plan) {
    listed.clear();
    for (const std::string& c : entry.computed) {
      const std::size_t id = deps.index_of(c);
      if (id == npos || computed_on[id] != kNever) return false;
      computed_on[id] = layer;
      listed.push_back(id);
      const std::vector<std::string>& list = deps[id].second;
      if (layer == 0 && !list.empty()) return false;
      // Each dependency is listed on the layer just below.
      for (const std::string& dep : list) {
        const std::size_t d = deps.index_of(dep);
        if (d == npos || present_on[d] != layer - 1) return false;
        last_consumer[d] = std::max(last_consumer[d], layer);
      }
    }
    for (const std::string& r : entry.reported) {
      const std::size_t id = deps.index_of(r);
      if (id == npos || layer == 0) return false;
      if (computed_on[id] == layer || reported_on[id] == layer) return false;
      if (present_on[id] != layer - 1) return false;
      reported_on[id] = layer;
      listed.push_back(id);
    }
    // The layer's names are available to the next one only, after its own checks.
    for (const std::size_t id : listed) present_on[id] = layer;
  }
  const std::int64_t last = plan.rbegin()->first;
  std::vector<char> is_final(n, 0);
  for (const std::string& f : final_nodes) {
    const std::size_t id = deps.index_of(f);
    if (id == npos || present_on[id] != last) return false;
    is_final[id] = 1;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (computed_on[k] == kNever) return false;
    // Layers report a node in one run up to its last report: a non-final one must be read
    // above that.
    if (reported_on[k] != kNever && !is_final[k] && last_consumer[k] <= reported_on[k])
      return false;
  }
  return true;
}

}  // namespace

bool bounds_plan_is_sound(const DependencyMap& node_deps, const KeyDependencies& ids,
                          const LayerBounds& bounds, const std::vector<std::string>& final_nodes) {
  constexpr std::size_t npos = DependencyMap::npos;
  constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::int64_t>& min = bounds.min_by_key;
  const std::size_t n = node_deps.size();
  if (n == 0 || min.size() != n || bounds.final_by_key.size() != n || ids.size() != n) return false;
  // The plan lists key k on the layers min[k] .. until[k]: computed on the first, reported on
  // the others.
  std::int64_t last = 0;
  for (const std::int64_t layer : min) last = std::max(last, layer);
  std::vector<std::int64_t> until(n);
  for (std::size_t k = 0; k < n; ++k) {
    until[k] = std::min(last, bounds.final_by_key[k]);
    if (min[k] < 0 || until[k] < min[k]) return false;
  }
  // Each dependency, natural or artificial, is listed on the layer just below its reader.
  const IsolationEdges& e = bounds.artificial;
  std::vector<std::int64_t> last_consumer(n, kNever);
  const auto read_on = [&](std::size_t d, std::int64_t layer) {
    if (d >= n || layer == 0 || min[d] > layer - 1 || until[d] < layer - 1) return false;
    last_consumer[d] = std::max(last_consumer[d], layer);
    return true;
  };
  for (std::size_t k = 0; k < n; ++k) {
    for (const std::size_t d : ids[k]) {
      if (d == npos || !read_on(d, min[k])) return false;
    }
    if (e.given && k < e.first_moved.size() && e.first_moved[k] >= 0) {
      for (std::int64_t layer = e.first_moved[k]; layer <= e.last_moved[k]; ++layer) {
        if (!read_on(e.alone_on_layer[static_cast<std::size_t>(layer)], min[k])) return false;
      }
    }
  }
  // The final nodes are listed on the last layer. They are the map's first keys, in order,
  // when the map is an explicit map of the layering: a name is looked up only otherwise.
  std::vector<char> is_final(n, 0);
  std::size_t next = 0;
  for (const std::string& f : final_nodes) {
    const std::size_t id = next_key_or_index_of(node_deps, f, next);
    if (id == npos || until[id] != last) return false;
    is_final[id] = 1;
  }
  // A reported node that is not final is read above its last report.
  for (std::size_t k = 0; k < n; ++k) {
    if (until[k] > min[k] && !is_final[k] && last_consumer[k] <= until[k]) return false;
  }
  return true;
}

LayerPlanCheck validate_layer_plan(const LayerPlan& plan, const DependencyMap& node_deps,
                                   const std::vector<std::string>& final_nodes,
                                   const DependencyMap* artificial_deps) {
  LayerPlanCheck check;
  auto& errors = check.errors;
  // Without artificial dependencies the merged map is the natural one: it is read in place.
  DependencyMap merged;
  const bool with_artificial = artificial_deps != nullptr && !artificial_deps->empty();
  if (with_artificial) merged = compute_total_deps(node_deps, *artificial_deps);
  const DependencyMap& deps = with_artificial ? merged : node_deps;
  if (layer_plan_is_sound(plan, deps, final_nodes)) return check;
  static const std::vector<std::string> kNoDeps;
  auto deps_of = [&](const std::string& name) -> const std::vector<std::string>& {
    const auto* d = deps.find(name);
    return d != nullptr ? *d : kNoDeps;
  };
  if (plan.empty()) {
    check.is_valid = false;
    errors.emplace_back("Empty plan");
    return check;
  }
  const std::int64_t last = plan.rbegin()->first;
  using NameSet = std::set<std::string>;
  auto to_set = [](const std::vector<std::string>& v) { return NameSet(v.begin(), v.end()); };
  auto as_vector = [](const NameSet& s) { return std::vector<std::string>(s.begin(), s.end()); };
  NameSet all_computed;
  for (const auto& [layer, entry] : plan) {
    const std::string l = std::to_string(layer);
    const NameSet computed = to_set(entry.computed);
    const NameSet reported = to_set(entry.reported);
    NameSet both, again;
    for (const std::string& c : computed) {
      if (reported.count(c)) both.insert(c);
      if (all_computed.count(c)) again.insert(c);
    }
    if (!both.empty()) {
      errors.push_back("Layer " + l + ": nodes " + format_name_set(as_vector(both)) +
                       " are both computed and reported");
    }
    if (!again.empty()) {
      errors.push_back("Layer " + l + ": nodes " + format_name_set(as_vector(again)) +
                       " computed multiple times");
    }
    all_computed.insert(computed.begin(), computed.end());
    NameSet available;
    if (layer == 0) {
      if (!reported.empty()) {
        errors.push_back("Layer 0: cannot report nodes " + format_name_set(as_vector(reported)) +
                         " - nothing computed yet");
      }
      for (const std::string& c : computed) {
        const auto& d = deps_of(c);
        if (!d.empty()) {
          errors.push_back("Layer 0: node '" + c + "' has dependencies " + format_name_list(d) +
                           " but none can be available yet");
        }
      }
    } else if (auto prev = plan.find(layer - 1); prev != plan.end()) {
      available.insert(prev->second.computed.begin(), prev->second.computed.end());
      available.insert(prev->second.reported.begin(), prev->second.reported.end());
    }
    for (const std::string& r : reported) {
      if (!available.count(r) && !computed.count(r)) {
        errors.push_back("Layer " + l + ": node '" + r + "' reported but not available");
      }
    }
    for (const std::string& c : computed) {
      std::vector<std::string> missing;
      for (const std::string& d : deps_of(c)) {
        if (!available.count(d)) missing.push_back(d);
      }
      if (!missing.empty()) {
        errors.push_back("Layer " + l + ": node '" + c + "' computed but dependencies " +
                         format_name_set(missing) + " not available from previous layer");
      }
    }
  }
  {
    const LayerEntry& last_entry = plan.rbegin()->second;
    const NameSet present = [&] {
      NameSet s = to_set(last_entry.computed);
      s.insert(last_entry.reported.begin(), last_entry.reported.end());
      return s;
    }();
    std::vector<std::string> absent;
    for (const std::string& f : final_nodes) {
      if (!present.count(f)) absent.push_back(f);
    }
    if (!absent.empty()) {
      errors.push_back("Final nodes " + format_name_set(absent) + " not available in last layer " +
                       std::to_string(last));
    }
  }
  {
    std::vector<std::string> never, unknown;
    for (const auto& [key, list] : deps) {
      if (!all_computed.count(key)) never.push_back(key);
    }
    for (const std::string& c : all_computed) {
      if (!deps.contains(c)) unknown.push_back(c);
    }
    if (!never.empty()) errors.push_back("Nodes " + format_name_set(never) + " never computed");
    if (!unknown.empty())
      errors.push_back("Unknown nodes " + format_name_set(unknown) + " computed");
  }
  {
    // The highest layer that computes a node depending on each name.
    NameMap<std::int64_t> last_consumer;
    for (const auto& [layer, entry] : plan) {
      for (const std::string& c : to_set(entry.computed)) {
        for (const std::string& d : deps_of(c)) {
          std::int64_t* v = last_consumer.find(d);
          if (v == nullptr) {
            last_consumer.set(d, layer);
          } else {
            *v = std::max(*v, layer);
          }
        }
      }
    }
    const NameSet finals = to_set(final_nodes);
    for (const auto& [layer, entry] : plan) {
      for (const std::string& r : to_set(entry.reported)) {
        if (finals.count(r)) continue;
        const std::int64_t* consumer = last_consumer.find(r);
        if (consumer == nullptr || *consumer <= layer) {
          errors.push_back("Layer " + std::to_string(layer) + ": node '" + r +
                           "' reported but never consumed");
        }
      }
    }
  }
  check.is_valid = errors.empty();
  return check;
}

std::string return_audit_layers(const DependencyMap& node_deps,
                                const std::vector<std::string>& final_nodes,
                                const std::vector<std::string>& isolated_nodes,
                                const LayerMap& min_layers, const LayerMap& max_layers_natural,
                                const LayerMap& max_layers_final, const LayerPlan& plan,
                                bool is_valid, const std::vector<std::string>& errors,
                                const DependencyMap* artificial_deps) {
  std::vector<std::string> lines;
  lines.push_back("Column dependencies: " + shared::pprint(deps_value(node_deps)));
  lines.push_back("Final nodes: " + shared::pprint(names_value(final_nodes)));
  lines.push_back("Isolated nodes: " + shared::pprint(names_value(isolated_nodes)));
  lines.emplace_back();
  lines.push_back("Min layers: " + shared::pprint(layers_value(min_layers)));
  lines.push_back("Max layers (natural): " + shared::pprint(layers_value(max_layers_natural)));
  lines.push_back("Max layers (with finals): " + shared::pprint(layers_value(max_layers_final)));
  lines.emplace_back();
  if (artificial_deps != nullptr && !artificial_deps->empty()) {
    lines.emplace_back("Artificial dependencies for isolation:");
    for (const auto& [name, list] : *artificial_deps) {
      if (!list.empty()) lines.push_back("  " + name + ": " + format_name_list(list));
    }
    lines.emplace_back();
  }
  lines.emplace_back("Nodes extended due to internal reporting:");
  for (const auto& [name, list] : node_deps) {
    const std::int64_t lo = layer_of(min_layers, name),
                       natural = layer_of(max_layers_natural, name);
    if (lo < natural) {
      lines.push_back("  " + name + ": lives from layer " + std::to_string(lo) + " to " +
                      std::to_string(natural) + " (needed by dependents)");
    }
  }
  lines.emplace_back("\nNodes extended due to final node requirements:");
  for (const auto& [name, list] : node_deps) {
    const std::int64_t natural = layer_of(max_layers_natural, name);
    const std::int64_t final_max = layer_of(max_layers_final, name);
    if (natural < final_max) {
      lines.push_back("  " + name + ": extended from " + std::to_string(natural) + " to " +
                      std::to_string(final_max) + " (final node dependency)");
    }
  }
  lines.emplace_back("\nLayer execution plan:");
  for (const auto& [layer, entry] : plan) {
    lines.push_back("Layer " + std::to_string(layer) + ":");
    lines.push_back("  Computed: " + format_name_list(entry.computed));
    lines.push_back("  Reported: " + format_name_list(entry.reported));
    lines.emplace_back();
  }
  lines.emplace_back();
  lines.push_back(std::string("Plan valid: ") + (is_valid ? "True" : "False"));
  if (!errors.empty()) {
    lines.emplace_back("Errors:");
    for (const std::string& e : errors) lines.push_back("  - " + e);
  }
  return join_lines(lines);
}

void non_trivial_test() {
  const DependencyMap deps = {{"a", {}},    {"b", {}},         {"c", {"a"}},
                              {"d", {"a"}}, {"e", {"c", "d"}}, {"f", {"b"}},
                              {"g", {"e"}}, {"h", {"f"}},      {"i", {"g", "h"}}};
  const std::vector<std::string> isolated = {"h", "d"};
  const std::vector<std::string> finals = {"g", "i", "f"};
  const LayerBounds b = compute_layer_bounds(deps, finals, isolated);
  const LayerPlan plan = create_layer_plan(b.min_layers, b.max_layers_natural, b.max_layers_final);
  const DependencyMap artificial = b.artificial.expand(deps);
  const LayerPlanCheck check = validate_layer_plan(plan, deps, finals, &artificial);
  std::cout << return_audit_layers(deps, finals, isolated, b.min_layers, b.max_layers_natural,
                                   b.max_layers_final, plan, check.is_valid, check.errors,
                                   &artificial)
            << '\n';
}

}  // namespace lumora::translator::dag
