// The read-only walks over a frozen feature graph and the selection queries.

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_set>

#include "lumora/_engine/components/registry/store_base.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/model/feature_graph/internal.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace lumora::translator {

namespace graph_detail {

// Tarjan's algorithm with explicit frames instead of recursion. For first {0, 1, 2, 2} and at {1,
// 0}, the vertices 0 and 1 form a cycle and 2 stands alone, so the result is {0, 0, 1}.
std::vector<std::size_t> strongly_connected_components(const std::vector<std::size_t>& first,
                                                       const std::vector<std::size_t>& at) {
  constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
  // The offsets have one entry more than there are vertices, so that first[v + 1] exists for the
  // last one. An empty list is taken as a graph without vertices.
  const std::size_t n = first.empty() ? 0 : first.size() - 1;
  // index is the order of the first visit, and low is the smallest index a vertex is known to lead
  // back to within its open component. kUnset in index means not visited yet.
  std::vector<std::size_t> index(n, kUnset);
  std::vector<std::size_t> low(n, 0);
  std::vector<bool> on_stack(n, false);
  std::vector<std::size_t> component(n, kUnset);
  std::vector<std::size_t> stack;
  // (vertex, next successor position) frames of the depth-first walk.
  std::vector<std::pair<std::size_t, std::size_t>> frames;
  std::size_t next_index = 0;
  std::size_t next_component = 0;
  for (std::size_t root = 0; root < n; ++root) {
    if (index[root] != kUnset) continue;
    frames.emplace_back(root, 0);
    index[root] = low[root] = next_index++;
    stack.push_back(root);
    on_stack[root] = true;
    while (!frames.empty()) {
      // These are references into the last frame. Pushing a frame can move the vector's storage,
      // so v and pos must not be used after the push below.
      auto& [v, pos] = frames.back();
      if (first[v] + pos < first[v + 1]) {
        // The position is advanced before the successor is entered, so the walk resumes with the
        // next one when it comes back to this frame.
        std::size_t w = at[first[v] + pos++];
        if (index[w] == kUnset) {
          index[w] = low[w] = next_index++;
          stack.push_back(w);
          on_stack[w] = true;
          // Nothing after this push touches v or pos: the continue fetches the new last frame
          // afresh.
          frames.emplace_back(w, 0);
        } else if (on_stack[w]) {
          // Only a vertex still on the stack counts. One already assigned to a component cannot
          // lead back to v, and using its index would merge separate components.
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      // The vertex is copied because v refers to the frame that is removed next.
      const std::size_t done = v;
      frames.pop_back();
      if (!frames.empty()) {
        std::size_t parent = frames.back().first;
        // This is what a recursive version would do after its call returns: the parent can reach
        // whatever the finished child can reach.
        low[parent] = std::min(low[parent], low[done]);
      }
      // The vertex leads back to nothing earlier, so it and all that lies above it on the stack
      // form one component. Components it leads to were closed before, which gives dependencies
      // the smaller numbers.
      if (low[done] == index[done]) {
        std::size_t w = kUnset;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = false;
          component[w] = next_component;
        } while (w != done);
        ++next_component;
      }
    }
  }
  return component;
}

NameSet breadth_first(
    std::deque<FeatureName> queue,
    const std::function<std::vector<FeatureName>(const FeatureName&)>& neighbours) {
  // The walk asks a hash set whether a name was visited; the ordered set it answers is
  // built once at the end, from the names sorted, each inserted at its end.
  std::unordered_set<FeatureName> visited;
  while (!queue.empty()) {
    FeatureName current = std::move(queue.front());
    queue.pop_front();
    // A name can be queued more than once before it is first taken, so the test is needed here as
    // well as at the push below.
    if (visited.contains(current)) continue;
    // The neighbours are asked for before the name is moved into the set, because the move leaves
    // current without a usable text.
    std::vector<FeatureName> next = neighbours(current);
    visited.insert(std::move(current));
    for (FeatureName& name : next) {
      // Only saves queue space by leaving out names already expanded; duplicates still waiting in
      // the queue are caught when they are taken.
      if (!visited.contains(name)) queue.push_back(std::move(name));
    }
  }
  // Sorts pointers instead of copies of the texts. They stay valid because the hash set is not
  // changed after this point.
  std::vector<const FeatureName*> sorted;
  sorted.reserve(visited.size());
  for (const FeatureName& name : visited) sorted.push_back(&name);
  std::sort(sorted.begin(), sorted.end(),
            [](const FeatureName* a, const FeatureName* b) { return *a < *b; });
  NameSet out;
  for (const FeatureName* name : sorted) out.emplace_hint(out.end(), *name);
  return out;
}

}  // namespace graph_detail

namespace {

// Appends `name` when the list does not hold it yet.
void append_new(std::vector<FeatureName>& names, const FeatureName& name) {
  // A linear search, which keeps the order of the first appearance without a second container.
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace

// The order of the result matters to callers that walk it: edges held by the node come first and
// catalog entries last. A partial selection always includes the structural dependencies.
std::vector<FeatureName> FeatureGraph::iter_deps(const FeatureNode& node,
                                                 const EdgeSelection& include_literal_edges) const {
  if (include_literal_edges.structural_only()) return node.direct_dependencies;
  if (include_literal_edges.all()) {
    std::vector<FeatureName> names = node.all_dependency_names();
    if (node.catalog_features && !node.catalog_features->empty()) {
      // The set keeps a catalog entry from being added when an edge already names it or when the
      // catalog repeats it.
      NameSet present(names.begin(), names.end());
      for (const FeatureName& entry : *node.catalog_features) {
        if (present.insert(entry).second) names.push_back(entry);
      }
    }
    return names;
  }
  std::vector<FeatureName> names = node.direct_dependencies;
  const std::set<LiteralEdgeKind>& kinds = include_literal_edges.kinds();
  for (std::size_t i = 0; i < node.all_edge_count(); ++i) {
    const std::optional<LiteralEdgeKind> kind = node.all_edge_kind(i);
    // An edge without a kind is not added here. For a node with the dependency a and the catalog
    // entry c, a selection of CATALOG_ENTRY alone gives a and c.
    if (kind && kinds.contains(*kind)) append_new(names, node.all_edge_name(i));
  }
  // Catalog entries are kept in a list of their own on the node, so the loop over the edges does
  // not cover them.
  if (kinds.contains(LiteralEdgeKind::CATALOG_ENTRY) && node.catalog_features) {
    for (const FeatureName& entry : *node.catalog_features) append_new(names, entry);
  }
  return names;
}

// The walk includes its starting name, which is removed again, even when a cycle leads back to it.
// A name without a node gives an empty set.
NameSet FeatureGraph::upstream_of(std::string_view name,
                                  const EdgeSelection& include_literal_edges) const {
  NameSet visited = reach({FeatureName(name)}, include_literal_edges);
  visited.erase(std::string(name));
  return visited;
}

// Unlike upstream_of, this keeps the starting names in the result, including those that have no
// node.
NameSet FeatureGraph::reachable_from(const std::vector<FeatureName>& names,
                                     const EdgeSelection& include_literal_edges) const {
  return reach(std::deque<FeatureName>(names.begin(), names.end()), include_literal_edges);
}

ReachedNames FeatureGraph::reached_views(const std::vector<FeatureName>& names) const {
  // The nodes are marked by position: a node that many edges name is looked up, not hashed
  // into a set, each time it is met again.
  constexpr std::size_t npos = datamodel::OrderedMap<FeatureNode>::npos;
  ReachedNames reached;
  // The result keeps a pointer to this graph's nodes, so it must not outlive the graph.
  reached.nodes_ = &nodes;
  reached.marked_.assign(nodes.size(), 0);
  reached.names_.reserve(nodes.size());
  std::vector<std::size_t> pending;
  // The name at node position `at` (npos for a name of no node).
  const auto reach_at = [&](std::size_t at, std::string_view name) {
    // A name without a node has no position to mark, so a set guards it against repeats. It has no
    // edges to follow either and is not put on the pending list.
    if (at == npos) {
      if (reached.others_.insert(name).second) reached.names_.push_back(name);
      return;
    }
    if (reached.marked_[at]) return;
    reached.marked_[at] = 1;
    // Names are listed in the order in which they are first met, not sorted as in a NameSet.
    reached.names_.push_back(nodes[at].first);
    pending.push_back(at);
  };
  // The edges of a request often name the same node one after another (many features reading
  // one column): the node found last is compared, by its key, before a lookup.
  std::size_t last_found = npos;
  const auto reach_name = [&](std::string_view name) {
    // npos has to be ruled out first, because it is no valid position to read a key from.
    if (last_found == npos || !pycompat::same_text(nodes[last_found].first, name)) {
      const std::size_t at = nodes.index_of(name);
      if (at == npos) {
        reach_at(npos, name);
        return;
      }
      // Only a successful lookup changes the remembered position, so a name without a node in
      // between does not lose it.
      last_found = at;
    }
    reach_at(last_found, name);
  };
  // The seeds mostly name nodes in node order: the node after the last seed found is tried
  // before a lookup.
  std::size_t next = 0;
  for (const FeatureName& name : names) {
    // For seeds at the positions 4, 5 and 9, the first is looked up, 5 is found at once as the
    // next place, and 9 is looked up after the guess 6 fails.
    const std::size_t at = next < nodes.size() && pycompat::same_text(nodes[next].first, name)
                               ? next
                               : nodes.index_of(name);
    if (at != npos) next = at + 1;
    reach_at(at, name);
  }
  while (!pending.empty()) {
    // The position is copied out before the edges are followed, since reach_at adds to the same
    // vector.
    const std::size_t at = pending.back();
    pending.pop_back();
    for_each_dependency(nodes[at].second, reach_name);
  }
  return reached;
}

// The start names are part of the result. A name without a node stays in it too, but leads no
// further.
NameSet FeatureGraph::reach(std::deque<FeatureName> queue,
                            const EdgeSelection& include_literal_edges) const {
  return graph_detail::breadth_first(std::move(queue), [&](const FeatureName& current) {
    const FeatureNode* node = nodes.find(current);
    return node == nullptr ? std::vector<FeatureName>{} : iter_deps(*node, include_literal_edges);
  });
}

// Follows the reversed edges from the name. The result is empty when there are no reverse
// dependencies to read or when nothing depends on the name.
NameSet FeatureGraph::downstream_of(std::string_view name) const {
  const std::optional<ReverseDependencies> reverse = _reverse_deps();
  if (!reverse) return {};
  // The dependents are nodes: the walk marks them by position, and the name itself (a node
  // or a name its edges give) is left out.
  const std::vector<std::vector<std::size_t>>& of_node = reverse->of_node;
  // For a name without a node the position is not below the size of the list, so its dependents
  // are taken from of_other instead.
  const std::size_t start = nodes.index_of(name);
  const std::vector<std::size_t>* first =
      start < of_node.size() ? &of_node[start] : reverse->of_other.find(name);
  if (first == nullptr) return {};
  std::vector<char> reached(nodes.size(), 0);
  // Marking the start keeps it out of the result when a cycle leads back to it.
  if (start < reached.size()) reached[start] = 1;
  std::vector<std::size_t> pending;
  const auto reach_all = [&](const std::vector<std::size_t>& dependents) {
    for (const std::size_t d : dependents) {
      // A dependent is marked when it is queued, not when it is taken, so it enters the pending
      // list once at most.
      if (reached[d]) continue;
      reached[d] = 1;
      pending.push_back(d);
    }
  };
  reach_all(*first);
  std::vector<const FeatureName*> found;
  while (!pending.empty()) {
    const std::size_t d = pending.back();
    pending.pop_back();
    found.push_back(&nodes[d].first);
    if (d < of_node.size()) reach_all(of_node[d]);
  }
  // Sorted by name so that each insertion below goes at the end of the set; the pointers refer to
  // the keys held by the graph.
  std::sort(found.begin(), found.end(),
            [](const FeatureName* a, const FeatureName* b) { return *a < *b; });
  NameSet visited;
  for (const FeatureName* dependent : found) visited.emplace_hint(visited.end(), *dependent);
  return visited;
}

// A breadth-first search over the structural edges only, so the path found has the fewest steps.
// It runs from the dependent to the dependency, with both ends included.
std::optional<std::vector<FeatureName>> FeatureGraph::path_between(std::string_view source,
                                                                   std::string_view target) const {
  // This test comes before the node test, so a name equal to itself gives a path of one even when
  // it has no node.
  if (source == target) return std::vector<FeatureName>{FeatureName(source)};
  if (!nodes.contains(source) || !nodes.contains(target)) return std::nullopt;
  NameSet visited{FeatureName(source)};
  std::map<FeatureName, FeatureName, std::less<>> predecessor;
  std::deque<FeatureName> queue{FeatureName(source)};
  while (!queue.empty()) {
    FeatureName current = std::move(queue.front());
    queue.pop_front();
    const FeatureNode* node = nodes.find(current);
    if (node == nullptr) continue;
    for (const FeatureName& dep : node->direct_dependencies) {
      // Names are marked when they are queued, so the first predecessor found is kept, and that is
      // the one on a shortest path.
      if (visited.contains(dep)) continue;
      // Recorded before the target test, because the way back below starts from this entry.
      predecessor[dep] = current;
      if (dep == target) {
        std::vector<FeatureName> path{dep};
        FeatureName at = dep;
        // The loop ends at the source: it is marked visited from the start, so it never gets a
        // predecessor, while each other name on the way has one.
        while (at != source) {
          at = predecessor.at(at);
          path.push_back(at);
        }
        std::reverse(path.begin(), path.end());
        return path;
      }
      visited.insert(dep);
      queue.push_back(dep);
    }
  }
  return std::nullopt;
}

// With c as the output, c depending on a and b, and an unrelated node d, the order is a, b, c, d.
// Names that only edges mention are listed too, so the result can be longer than nodes.
std::vector<FeatureName> FeatureGraph::_dfs_order() const {
  std::vector<FeatureName> result;
  result.reserve(nodes.size());
  NameSet visited;
  // The recursive post-order, with an explicit stack: (name, node, next child position);
  // the children of a node are its structural edges, then all of its edges.
  struct Frame {
    const FeatureName* name;
    const FeatureNode* node;
    std::size_t next;
  };
  std::vector<Frame> frames;
  auto enter = [&](const FeatureName& name) {
    // A name is marked on entry, so a cycle ends here. Within a cycle, dependencies can then no
    // longer all come first.
    if (!visited.insert(name).second) return;
    // The frame stores the address of the name, so the name passed in has to outlive the frame.
    frames.push_back({&name, nodes.find(name), 0});
  };
  auto visit = [&](const FeatureName& start) {
    enter(start);
    while (!frames.empty()) {
      // The reference is good only until enter pushes a frame, which can move the storage; the
      // loop fetches it again each time round.
      Frame& frame = frames.back();
      const FeatureNode* node = frame.node;
      if (node != nullptr) {
        const std::size_t direct = node->direct_dependencies.size();
        const std::size_t total = direct + node->all_edge_count();
        if (frame.next < total) {
          std::size_t at = frame.next++;
          // Positions below direct are structural edges, the rest are entries of the full edge
          // list. An edge found in both is harmless, as the second entry is turned away by the
          // visited set.
          enter(at < direct ? node->direct_dependencies[at] : node->all_edge_name(at - direct));
          continue;
        }
      }
      result.push_back(*frame.name);
      frames.pop_back();
    }
  };
  // The outputs are walked first, in their order; the second loop then adds the nodes that no
  // output leads to.
  for (const FeatureName& name : final_nodes) visit(name);
  for (const auto& entry : nodes) visit(entry.first);
  return result;
}

std::vector<FeatureName> FeatureGraph::_nested_grain_features_for(
    std::string_view feature_name) const {
  const FeatureNode* node = nodes.find(feature_name);
  // Tested before the walk is built, so a function without a nested stage does not pay for
  // ordering the whole graph.
  if (node == nullptr || !model::has_nested_query_stage(node->function)) return {};
  datamodel::OrderedMap<std::size_t> rank;
  std::vector<FeatureName> order = _dfs_order();
  // Each name is moved into the ranking, so order must not be read after this loop.
  for (std::size_t i = 0; i < order.size(); ++i) rank.set(std::move(order[i]), i);
  return nested_grain_features(*node, rank);
}

// Finds the features that belong inside the nested query of a node: it gathers candidates from the
// catalog and the non-structural edges with their upstream, then keeps those whose grain is apart
// from that of the direct dependencies.
std::vector<FeatureName> FeatureGraph::nested_grain_features(
    const FeatureNode& node, const datamodel::OrderedMap<std::size_t>& rank) const {
  if (!model::has_nested_query_stage(node.function)) return {};
  NameSet base_grain;
  for (const FeatureName& dep : node.direct_dependencies) {
    if (const FeatureNode* dep_node = nodes.find(dep))
      base_grain.insert(dep_node->grain.begin(), dep_node->grain.end());
  }
  // Without a grain to compare with, no candidate could be told apart from the outer query, so
  // none is returned.
  if (base_grain.empty()) return {};
  NameSet candidates;
  auto add_with_upstream = [&](const FeatureName& name) {
    candidates.insert(name);
    // The upstream is taken over every kind of edge, and the name is added separately because
    // upstream_of leaves it out.
    NameSet upstream = upstream_of(name, true);
    candidates.insert(upstream.begin(), upstream.end());
  };
  const bool has_catalog = node.catalog_features && !node.catalog_features->empty();
  if (has_catalog) {
    for (const FeatureName& entry : *node.catalog_features) add_with_upstream(entry);
  }
  // An edge that is no structural one is held in the node's list of every edge.
  for (const DependencyEdge& edge : node.all_dependencies) {
    if (std::find(node.direct_dependencies.begin(), node.direct_dependencies.end(), edge.first) ==
        node.direct_dependencies.end())
      add_with_upstream(edge.first);
  }
  std::vector<std::pair<std::size_t, FeatureName>> ranked;
  ranked.reserve(candidates.size());
  for (const FeatureName& name : candidates) {
    const std::size_t* at = rank.find(name);
    // A name missing from the ranking gets position 0 and sorts to the front. Names with equal
    // positions are ordered by their text, as the pairs compare both parts.
    ranked.emplace_back(at != nullptr ? *at : 0, name);
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<FeatureName> kept;
  for (const auto& [position, name] : ranked) {
    const FeatureNode* candidate = nodes.find(name);
    if (candidate == nullptr) continue;
    if (candidate->is_synthetic() || candidate->origin == FeatureOrigin::REGISTRY) continue;
    // A candidate without a grain is kept only when the catalog itself lists it; one that came in
    // as upstream or by an edge is dropped.
    if (candidate->grain.empty()) {
      if (!has_catalog || std::find(node.catalog_features->begin(), node.catalog_features->end(),
                                    name) == node.catalog_features->end())
        continue;
    } else {
      bool shares = false;
      for (const FeatureName& entity : candidate->grain) {
        // One shared entity is enough to drop a candidate. With the base grain {customer}, a grain
        // of {order} is kept and {customer, order} is not.
        if (base_grain.contains(entity)) {
          shares = true;
          break;
        }
      }
      if (shares) continue;
    }
    kept.push_back(name);
  }
  return kept;
}

// --- selection queries --------------------------------------------------------------------

std::vector<FeatureName> FeatureGraph::features_by_function(
    const std::vector<std::string>& functions) const {
  // The function texts must match exactly. Features come out in node order, not in the order of
  // the functions asked for.
  std::set<std::string, std::less<>> wanted(functions.begin(), functions.end());
  std::vector<FeatureName> out;
  if (wanted.empty()) return out;
  for (const auto& [name, node] : nodes) {
    if (wanted.contains(node.function)) out.push_back(name);
  }
  return out;
}

std::vector<FeatureName> FeatureGraph::features_by_function(
    std::initializer_list<std::string_view> functions) const {
  return features_by_function(std::vector<std::string>(functions.begin(), functions.end()));
}

std::vector<FeatureName> FeatureGraph::input_features_of(
    std::string_view name, const EdgeSelection& include_literal_edges,
    const std::optional<std::set<std::string, std::less<>>>& input_functions) const {
  static const std::set<std::string, std::less<>> kInputs = {"INPUT", "INPUT_TRANSFORM_L"};
  // A set that is given but empty is used as it is and matches nothing; only a missing one means
  // the default.
  const std::set<std::string, std::less<>>& functions =
      input_functions ? *input_functions : kInputs;
  NameSet closure = upstream_of(name, include_literal_edges);
  // upstream_of leaves the name itself out, but a feature that is an input belongs to its own
  // inputs. The result follows the sorted order of the set.
  closure.insert(std::string(name));
  std::vector<FeatureName> out;
  for (const FeatureName& member : closure) {
    const FeatureNode* node = nodes.find(member);
    if (node != nullptr && functions.contains(node->function)) out.push_back(member);
  }
  return out;
}

std::vector<FeatureName> FeatureGraph::unused_features() const {
  std::vector<FeatureName> out;
  // When the graph has a closure, its answer is used and no walk is made. The filter for local
  // features applies on both ways.
  if (closure) {
    for (const FeatureName& name : closure->unused()) {
      const FeatureNode* node = nodes.find(name);
      if (node != nullptr && node->origin == FeatureOrigin::LOCAL) out.push_back(name);
    }
    return out;
  }
  // Without outputs nothing would be reachable and every local feature would be called unused, so
  // the answer is left empty.
  if (final_nodes.empty()) return out;
  // One walk from every output over every edge: the union of their closures.
  const NameSet reachable = reach({final_nodes.begin(), final_nodes.end()}, true);
  for (const auto& [name, node] : nodes) {
    if (node.origin == FeatureOrigin::LOCAL && !reachable.contains(name)) out.push_back(name);
  }
  return out;
}

datamodel::FeaturePtr get_feature_from_registry(const FeatureName& feature_name) {
  std::shared_ptr<registry::RegistryStore> store = shared::get_registry_store();
  // Null covers both cases, no registry store and no such feature, so callers cannot tell them
  // apart.
  if (store == nullptr) return nullptr;
  if (datamodel::FeaturePtr found = store->get_feature(feature_name)) return found;
  std::string canonical = datamodel::standardize_identifier(feature_name);
  // The second lookup is made only when the standardized name differs, since the same text has
  // just been looked up.
  if (canonical != feature_name) return store->get_feature(canonical);
  return nullptr;
}

std::vector<std::pair<FeatureName, FeatureName>> FeatureGraph::shadowed_registry_features(
    const std::optional<NameSet>& parsed_feature_names,
    const RegistryNameResolver& namespace_context) const {
  std::vector<std::pair<FeatureName, FeatureName>> result;
  // The resolver is a callable that may be empty, and it is tested here because the loop calls it
  // without asking again.
  if (!parsed_feature_names || parsed_feature_names->empty() || !namespace_context) return result;
  std::set<std::pair<std::string, std::string>> seen;
  // A NameSet iterates in ascending order of the name texts. The i-th name's node is read
  // at the position the origin pass found for its i-th parsed name while the node there has
  // this name (names are unique among the nodes), and looked up otherwise.
  std::size_t ordinal = 0;
  for (const FeatureName& name : *parsed_feature_names) {
    const std::size_t hint = ordinal < parsed_positions_.size()
                                 ? parsed_positions_[ordinal]
                                 : datamodel::OrderedMap<FeatureNode>::npos;
    // Counted before any continue, so the number stays in step with the names even when some are
    // skipped.
    ++ordinal;
    // The range test also covers the missing position, which is not below the node count. The name
    // is compared because the node at a remembered position may be a different one.
    const FeatureNode* node = hint < nodes.size() && pycompat::same_text(nodes[hint].first, name)
                                  ? &nodes[hint].second
                                  : nodes.find(name);
    if (node == nullptr || node->origin != FeatureOrigin::LOCAL) continue;
    // Features defined in a WITH clause are not reported, whatever the resolver would say about
    // them.
    if (node->query_clause == shared::QueryClauseEnum::WITH) continue;
    std::optional<FeatureName> persisted = namespace_context(name);
    if (!persisted) continue;
    std::string local_key = datamodel::standardize_identifier(name);
    std::string persisted_key = datamodel::standardize_identifier(*persisted);
    // When both names standardize to the same key, the feature is not reported as shadowing
    // another.
    if (local_key == persisted_key) continue;
    const FeatureNode* held = nodes.find(*persisted);
    bool exists = held != nullptr && held->origin == FeatureOrigin::REGISTRY;
    // The graph is asked first, and the registry store only when the graph has no registry node of
    // that name.
    if (!exists) exists = get_feature_from_registry(*persisted) != nullptr;
    if (!exists) continue;
    // Two spellings that standardize to the same pair are reported once, under the first in name
    // order. The keys are moved away here and must not be read afterwards.
    if (!seen.emplace(std::move(local_key), std::move(persisted_key)).second) continue;
    result.emplace_back(name, *persisted);
  }
  return result;
}

}  // namespace lumora::translator
