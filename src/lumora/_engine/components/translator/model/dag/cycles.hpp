#pragma once
// Dependency cycles of a graph, for the report of a layering that cannot place every
// node: the strongly connected components (Tarjan's algorithm) and, for each component
// that is a cycle, one simple cycle through all of its nodes, starting at its smallest
// name. Pure functions over the graph handed in; every search keeps an explicit stack,
// so a graph as deep as it is long never exhausts the call stack.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/model/dag/name_map.hpp"

namespace lumora::translator::dag {

// The backtracking steps that one cycle search may spend before it gives up.
inline constexpr std::uint64_t kDefaultCycleSearchSteps = 1'000'000;

// A cycle: node names starting and ending with the same node.
using Cycle = std::vector<std::string>;

// The strongly connected components. Nodes are the keys followed by the names found only
// in successor lists, taken in that (first-seen) order as starting points. A component
// lists its members in the order they leave the search stack (root last); components come
// in reverse topological order of the component graph.
std::vector<std::vector<std::string>> tarjan_scc(const DependencyMap& graph);

// Each node of `nodes` with the successors that lie in `nodes`, order and repeats kept.
// Keys follow the code-point order of the set.
DependencyMap induced_subgraph(const DependencyMap& graph, const std::set<std::string>& nodes);

// A cycle through every node of `nodes` (non-empty), found by backtracking from the
// smallest name and exploring successors in list order; nothing when there is none. The
// search gives up after `step_budget` successor trials and then also answers nothing.
std::optional<Cycle> find_hamiltonian_cycle(const DependencyMap& subgraph,
                                            const std::set<std::string>& nodes,
                                            std::uint64_t step_budget = kDefaultCycleSearchSteps);

// One cycle per component that is a cycle (more than one node, or a node that points to
// itself), in component order: the cycle through all its nodes when there is one; a
// component that admits none contributes nothing. The whole backtracking work of one call
// is bounded (a fixed budget plus a share in proportion to the graph); a component met
// after the budget is spent contributes its shortest cycle through its smallest name, so
// a graph with many or long cycles is still reported, in bounded time.
std::vector<Cycle> find_clean_cycles(const DependencyMap& graph);

// The same, where a component that admits no cycle through all its nodes (two cycles that
// share a node) contributes its shortest cycle through its smallest name: every component
// that holds a cycle is reported, as a layering that cannot place its nodes must.
std::vector<Cycle> find_every_component_cycle(const DependencyMap& graph);

}  // namespace lumora::translator::dag
