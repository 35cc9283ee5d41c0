/*
 * Checks how cycles are found among named dependencies, from small tables up to graphs of 100000
 * nodes. A graph maps each name to an ordered successor list, and a cycle is a list of names that
 * repeats its first name at the end. The component search, the subgraph cut and the budgeted
 * covering-cycle search are also checked alone, and the layering call must turn a cycle into a
 * user error.
 */
#include <gtest/gtest.h>

#include <ctime>

#include <algorithm>
#include <chrono>

#include "lumora/_engine/components/translator/model/dag/cycles.hpp"
#include "lumora/_engine/components/translator/model/dag/layers.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

using namespace lumora::translator::dag;
using Names = std::vector<std::string>;

namespace {

struct CycleCase {
  const char* label;
  DependencyMap graph;
  std::vector<Cycle> expected;
};

}  // namespace

TEST(FindCleanCycles, Table) {
  // The two loops a-b-a and a-c-a would have to pass a twice to cover all three names, so nothing
  // is returned. In the backtracking row, a to c leads straight back to a with b unvisited, so the
  // search retries through b.
  const std::vector<CycleCase> cases = {
      {"empty", {}, {}},
      {"acyclic", {{"a", {"b"}}, {"b", {}}}, {}},
      {"self edge", {{"a", {"a"}}}, {{"a", "a"}}},
      {"two nodes", {{"a", {"b"}}, {"b", {"a"}}}, {{"a", "b", "a"}}},
      {"starts at smallest name",
       {{"b", {"c"}}, {"c", {"a"}}, {"a", {"b"}}},
       {{"a", "b", "c", "a"}}},
      {"two loops sharing a node admit no single cycle",
       {{"a", {"b", "c"}}, {"b", {"a"}}, {"c", {"a"}}},
       {}},
      {"backtracks in list order",
       {{"a", {"c", "b"}}, {"b", {"c"}}, {"c", {"a"}}},
       {{"a", "b", "c", "a"}}},
      {"repeated successor", {{"a", {"b", "b"}}, {"b", {"a"}}}, {{"a", "b", "a"}}},
      {"name only in a list is a node", {{"a", {"x"}}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_clean_cycles(c.graph), c.expected) << c.label;
}

TEST(FindCleanCycles, DisjointCyclesEachFixed) {
  const DependencyMap g = {{"x", {"y"}}, {"y", {"x"}}, {"c", {"a"}}, {"a", {"b"}}, {"b", {"c"}}};
  auto cycles = find_clean_cycles(g);
  // Sorted first, so the test does not depend on the order of unrelated cycles.
  std::sort(cycles.begin(), cycles.end());
  EXPECT_EQ(cycles, (std::vector<Cycle>{{"a", "b", "c", "a"}, {"x", "y", "x"}}));
}

TEST(TarjanScc, ComponentsInReverseTopologicalOrderRootLast) {
  EXPECT_EQ(tarjan_scc({{"a", {"b"}}, {"b", {"c"}}, {"c", {}}}),
            (std::vector<Names>{{"c"}, {"b"}, {"a"}}));
  EXPECT_EQ(tarjan_scc({{"a", {"b"}}, {"b", {"a"}}}), (std::vector<Names>{{"b", "a"}}));
}

TEST(InducedSubgraph, KeepsOrderAndRepeatsInsideTheSet) {
  const DependencyMap g = {{"a", {"b", "z", "b"}}, {"b", {"a", "c"}}};
  // z and c fall outside the set and vanish, the repeated b stays, and q gets an empty list though
  // the graph lacks it.
  EXPECT_EQ(induced_subgraph(g, {"a", "b", "q"}),
            (DependencyMap{{"a", {"b", "b"}}, {"b", {"a"}}, {"q", {}}}));
}

TEST(FindHamiltonianCycle, GivesUpAtItsBudget) {
  const DependencyMap g = {{"a", {"c", "b"}}, {"b", {"c"}}, {"c", {"a"}}};
  EXPECT_EQ(find_hamiltonian_cycle(g, {"a", "b", "c"}), (Cycle{"a", "b", "c", "a"}));
  // The cycle exists, so an empty result after a small budget does not prove there is none.
  EXPECT_EQ(find_hamiltonian_cycle(g, {"a", "b", "c"}, 2), std::nullopt);
}

// A dense component whose only way through `zz` is back to `a`: no cycle covers it, and an
// unbounded backtracking search would try every ordering of the other nodes.
TEST(FindCleanCycles, DenseComponentIsReportedInBoundedTime) {
  DependencyMap g;
  Names clique;
  // Starting at 100 keeps the names equally long, so n100 sorts first among them.
  for (int i = 0; i < 22; ++i) clique.push_back("n" + std::to_string(100 + i));
  Names a_succ = clique;
  a_succ.push_back("zz");
  g.set("a", a_succ);
  for (const auto& u : clique) {
    Names s{"a"};
    for (const auto& w : clique) {
      if (w != u) s.push_back(w);
    }
    g.set(u, s);
  }
  g.set("zz", {"a"});
  // Processor time, not wall time: a loaded machine must not fail the bound.
  const std::clock_t start = std::clock();
  EXPECT_EQ(find_clean_cycles(g), (std::vector<Cycle>{{"a", "n100", "a"}}));
  try {
    get_topological_layers(g);
    FAIL() << "expected CYCLE-DETECTED";
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "CYCLE-DETECTED");
    // The message leaves out the closing name: a, n100, a is printed as 'a, n100'.
    EXPECT_EQ(e.message(), "Some cycles have been detected in the dependency graph: ['a, n100']");
  }
  EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 5.0);
}

TEST(FindCleanCycles, LongRingAndManyRingsWithoutDeepRecursion) {
  DependencyMap ring;
  constexpr int kNodes = 100000;
  // The fixed width makes name(0) the smallest name, hence the expected start of the ring.
  auto name = [](int i) { return "f" + std::to_string(1000000 + i); };
  for (int i = 0; i < kNodes; ++i) ring.set(name(i), {name((i + 1) % kNodes)});
  const auto cycles = find_clean_cycles(ring);
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0].size(), static_cast<std::size_t>(kNodes + 1));
  EXPECT_EQ(cycles[0].front(), name(0));
  EXPECT_EQ(cycles[0][1], name(1));

  DependencyMap pairs;
  for (int i = 0; i < kNodes; i += 2) {
    pairs.set(name(i), {name(i + 1)});
    pairs.set(name(i + 1), {name(i)});
  }
  EXPECT_EQ(find_clean_cycles(pairs).size(), static_cast<std::size_t>(kNodes / 2));
}
