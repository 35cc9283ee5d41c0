/*
 * Finds strongly connected components in a dependency map and reports cycles in them as name lists
 * whose first name is repeated at the end. The map is first turned into numbered nodes, Tarjan's
 * algorithm splits those into components, and each component is renumbered by name order so that
 * the searches start from its smallest name. A budgeted backtracking search looks for a cycle
 * through the whole component, and a breadth-first search supplies a shorter one where that fails
 * or runs out of steps. Results are translated back to names last, through both numberings.
 */
#include "lumora/_engine/components/translator/model/dag/cycles.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace lumora::translator::dag {

namespace {

// The graph with nodes numbered in first-seen order: keys, then names met only in lists.
struct IndexedGraph {
  std::vector<std::string> names;
  std::vector<std::vector<std::size_t>> succ;
};

// Keys are numbered in a pass of their own, so a name met only in a list comes after all of them:
// {a: [c], b: [a]} gives a=0, b=1, c=2. Such a name keeps an empty successor list, and repeated
// dependencies stay repeated.
IndexedGraph index_graph(const DependencyMap& graph) {
  IndexedGraph g;
  // The views refer to the strings passed to `id_of`, not to the copies in `g.names`, which may
  // move when that vector grows.
  std::unordered_map<std::string_view, std::size_t> ids;
  auto id_of = [&](const std::string& name) {
    auto [it, inserted] = ids.emplace(name, g.names.size());
    if (inserted) {
      g.names.push_back(name);
      g.succ.emplace_back();
    }
    return it->second;
  };
  for (const auto& [key, deps] : graph) id_of(key);
  for (const auto& [key, deps] : graph) {
    std::size_t k = ids.at(key);
    for (const std::string& d : deps) {
      std::size_t w = id_of(d);
      g.succ[k].push_back(w);
    }
  }
  return g;
}

// Tarjan's algorithm with an explicit call stack, so a long dependency chain cannot overflow the
// thread's stack. A component is emitted after the components it depends on.
std::vector<std::vector<std::size_t>> tarjan_ids(const IndexedGraph& g) {
  constexpr std::size_t kUnseen = static_cast<std::size_t>(-1);
  const std::size_t n = g.names.size();
  std::vector<std::size_t> index(n, kUnseen), lowlink(n, 0);
  std::vector<char> on_stack(n, 0);
  std::vector<std::size_t> stack;
  std::vector<std::vector<std::size_t>> sccs;
  std::size_t current_index = 0;
  struct Frame {
    std::size_t v;
    std::size_t next;
  };
  std::vector<Frame> calls;
  auto discover = [&](std::size_t v) {
    index[v] = lowlink[v] = current_index++;
    stack.push_back(v);
    on_stack[v] = 1;
    calls.push_back({v, 0});
  };
  for (std::size_t s = 0; s < n; ++s) {
    if (index[s] != kUnseen) continue;
    discover(s);
    while (!calls.empty()) {
      Frame& f = calls.back();
      const std::size_t v = f.v;
      if (f.next < g.succ[v].size()) {
        // `next` advances before `discover` can reallocate `calls`; on return to this frame the
        // scan resumes at the following successor.
        const std::size_t w = g.succ[v][f.next++];
        if (index[w] == kUnseen) {
          discover(w);  // invalidates f
        } else if (on_stack[w]) {
          // Only nodes still on the stack count: one already popped belongs to a finished
          // component and must not lower the link.
          lowlink[v] = std::min(lowlink[v], index[w]);
        }
        continue;
      }
      // Nothing reachable from `v` leads to an earlier node on the stack, so `v` and everything
      // above it form one component.
      if (lowlink[v] == index[v]) {
        std::vector<std::size_t> component;
        std::size_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = 0;
          component.push_back(w);
        } while (w != v);
        sccs.push_back(std::move(component));
      }
      calls.pop_back();
      if (!calls.empty()) {
        const std::size_t u = calls.back().v;
        // This replaces the update a recursive version makes when the call returns; it has to
        // follow the pop, when the top frame is the parent.
        lowlink[u] = std::min(lowlink[u], lowlink[v]);
      }
    }
  }
  return sccs;
}

// `kNone` means the search ran to its end without a cycle; `kExhausted` leaves the question open.
enum class SearchOutcome { kFound, kNone, kExhausted };

// Backtracking search of a cycle through all `n` nodes of `adj` (local numbering) from
// `start`; successors are tried in list order. `steps` is the remaining budget.
SearchOutcome hamiltonian_ids(const std::vector<std::vector<std::size_t>>& adj, std::size_t start,
                              std::uint64_t& steps, std::vector<std::size_t>& cycle) {
  const std::size_t n = adj.size();
  std::vector<char> visited(n, 0);
  std::vector<std::size_t> path{start};
  // Parallel to `path`: the position of the next successor to try for each node on it.
  std::vector<std::size_t> next_succ{0};
  visited[start] = 1;
  while (!path.empty()) {
    const std::size_t current = path.back();
    // A full path can only be closed, which costs no step. With 0→{1,2}, 1→{0}, 2→{1}, the path
    // 0,1 dead-ends, then 0,2,1 closes to 0,2,1,0 after four steps. A single node needs an edge to
    // itself.
    if (path.size() == n) {
      const auto& s = adj[current];
      if (std::find(s.begin(), s.end(), start) != s.end()) {
        cycle = path;
        cycle.push_back(start);
        return SearchOutcome::kFound;
      }
    } else if (next_succ.back() < adj[current].size()) {
      const std::size_t nxt = adj[current][next_succ.back()++];
      // Every successor tried costs a step, visited or not, and the caller's counter is what goes
      // down.
      if (steps == 0) return SearchOutcome::kExhausted;
      --steps;
      if (!visited[nxt]) {
        visited[nxt] = 1;
        path.push_back(nxt);
        next_succ.push_back(0);
      }
      continue;
    }
    // Unmarking lets the node be used again at another position of a different path.
    visited[current] = 0;
    path.pop_back();
    next_succ.pop_back();
  }
  return SearchOutcome::kNone;
}

// The shortest cycle from `start` back to itself (breadth first over list order).
std::vector<std::size_t> shortest_cycle_ids(const std::vector<std::vector<std::size_t>>& adj,
                                            std::size_t start) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Also serves as the visited mark.
  std::vector<std::size_t> parent(adj.size(), kNone);
  std::deque<std::size_t> queue{start};
  parent[start] = start;
  while (!queue.empty()) {
    const std::size_t u = queue.front();
    queue.pop_front();
    for (std::size_t w : adj[u]) {
      if (w == start) {
        std::vector<std::size_t> cycle;
        // Walks back from the node that closes the cycle, hence the reversal; a self-edge on
        // `start` gives start, start.
        for (std::size_t x = u; x != start; x = parent[x]) cycle.push_back(x);
        cycle.push_back(start);
        std::reverse(cycle.begin(), cycle.end());
        cycle.push_back(start);
        return cycle;
      }
      if (parent[w] == kNone) {
        parent[w] = u;
        queue.push_back(w);
      }
    }
  }
  return {};  // not reached for a strongly connected component
}

// The component restricted to its own nodes, numbered by code-point order of the names
// (so the smallest name is 0).
struct LocalGraph {
  std::vector<std::size_t> global;  // local id -> graph id
  std::vector<std::vector<std::size_t>> adj;
};

// Edges leaving the component are dropped and the rest keep their list order, which decides the
// cycle found first. If c=0, a=1, b=2 in the graph, `global` becomes 1, 2, 0.
LocalGraph restrict_ids(const IndexedGraph& g, std::vector<std::size_t> members) {
  std::sort(members.begin(), members.end(),
            [&](std::size_t a, std::size_t b) { return g.names[a] < g.names[b]; });
  members.erase(std::unique(members.begin(), members.end()), members.end());
  LocalGraph lg;
  lg.global = members;
  std::unordered_map<std::size_t, std::size_t> local;
  for (std::size_t i = 0; i < members.size(); ++i) local.emplace(members[i], i);
  lg.adj.resize(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t w : g.succ[members[i]]) {
      auto it = local.find(w);
      if (it != local.end()) lg.adj[i].push_back(it->second);
    }
  }
  return lg;
}

Cycle to_names(const IndexedGraph& g, const LocalGraph& lg, const std::vector<std::size_t>& ids) {
  Cycle out;
  out.reserve(ids.size());
  for (std::size_t i : ids) out.push_back(g.names[lg.global[i]]);
  return out;
}

}  // namespace

std::vector<std::vector<std::string>> tarjan_scc(const DependencyMap& graph) {
  const IndexedGraph g = index_graph(graph);
  std::vector<std::vector<std::string>> out;
  for (const auto& component : tarjan_ids(g)) {
    std::vector<std::string> names;
    names.reserve(component.size());
    for (std::size_t v : component) names.push_back(g.names[v]);
    out.push_back(std::move(names));
  }
  return out;
}

// Every name in `nodes` becomes a key, with an empty list if the graph has no entry for it.
DependencyMap induced_subgraph(const DependencyMap& graph, const std::set<std::string>& nodes) {
  DependencyMap out;
  for (const std::string& u : nodes) {
    std::vector<std::string> kept;
    if (const auto* deps = graph.find(u)) {
      for (const std::string& w : *deps) {
        if (nodes.count(w) != 0) kept.push_back(w);
      }
    }
    out.set(u, std::move(kept));
  }
  return out;
}

// An empty result covers both a proven absence and a spent budget. The budget is taken by value,
// so each call starts afresh.
std::optional<Cycle> find_hamiltonian_cycle(const DependencyMap& subgraph,
                                            const std::set<std::string>& nodes,
                                            std::uint64_t step_budget) {
  // The search starts at local node 0, which must exist.
  if (nodes.empty()) return std::nullopt;
  const IndexedGraph g = index_graph(induced_subgraph(subgraph, nodes));
  std::vector<std::size_t> members(g.names.size());
  for (std::size_t i = 0; i < members.size(); ++i) members[i] = i;
  const LocalGraph lg = restrict_ids(g, members);
  std::vector<std::size_t> cycle;
  if (hamiltonian_ids(lg.adj, 0, step_budget, cycle) != SearchOutcome::kFound) return std::nullopt;
  return to_names(g, lg, cycle);
}

namespace {

// One cycle per component that is a cycle, as find_clean_cycles gives them; a component that
// admits no cycle through all its nodes contributes its shortest cycle through its smallest
// name when `every_component` is set, nothing otherwise.
std::vector<Cycle> component_cycles(const DependencyMap& graph, bool every_component) {
  const IndexedGraph g = index_graph(graph);
  std::uint64_t edges = 0;
  for (const auto& s : g.succ) edges += s.size();
  // One budget is shared by all components and grows with the graph: 10 nodes and 20 edges add 480
  // steps. Once it is spent, each later component of two or more nodes falls back to its shortest
  // cycle.
  std::uint64_t budget = kDefaultCycleSearchSteps + 16 * (g.names.size() + edges);
  std::vector<Cycle> cycles;
  for (const auto& component : tarjan_ids(g)) {
    if (component.size() == 1) {
      const auto& s = g.succ[component[0]];
      // A lone node is a cycle only if it depends on itself.
      if (std::find(s.begin(), s.end(), component[0]) == s.end()) continue;
    }
    const LocalGraph lg = restrict_ids(g, component);
    std::vector<std::size_t> cycle;
    switch (hamiltonian_ids(lg.adj, 0, budget, cycle)) {
      case SearchOutcome::kFound:
        cycles.push_back(to_names(g, lg, cycle));
        break;
      case SearchOutcome::kNone:
        if (every_component) cycles.push_back(to_names(g, lg, shortest_cycle_ids(lg.adj, 0)));
        break;
      case SearchOutcome::kExhausted:
        // Reported whatever `every_component` says, since the search did not rule out a full
        // cycle.
        cycles.push_back(to_names(g, lg, shortest_cycle_ids(lg.adj, 0)));
        break;
    }
  }
  return cycles;
}

}  // namespace

std::vector<Cycle> find_clean_cycles(const DependencyMap& graph) {
  return component_cycles(graph, false);
}

std::vector<Cycle> find_every_component_cycle(const DependencyMap& graph) {
  return component_cycles(graph, true);
}

}  // namespace lumora::translator::dag
