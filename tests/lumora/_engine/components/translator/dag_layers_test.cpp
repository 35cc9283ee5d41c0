/*
 * Checks the layering of dependency graphs held as maps from a name to the names it depends on.
 * Tables with exact answers cover sorting into layers, restricting a map to explicit names, adding
 * edges that leave isolated nodes alone, deriving layer bounds, building a plan and validating it.
 * Several steps also take or return key positions, numbers that index a map's keys in their order,
 * and names and positions have to give one answer. Random graphs compare the steps with plain
 * computations written out in the tests, or with one another. In the pipeline tests the data runs
 * from dependencies to bounds, from bounds to a plan, and from the plan to its validation with the
 * same final nodes and artificial edges.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "lumora/_engine/components/translator/model/dag/layers.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/value.hpp"

using namespace lumora::translator::dag;
using lumora::shared::ApplicationException;
using lumora::shared::UserException;
using Names = std::vector<std::string>;

namespace {

// Runs the callable and hands back the code and message of the UserException it throws. A call
// that throws nothing gives two empty strings, so a comparison with a real code fails instead of
// passing unnoticed. Exceptions of other types are not caught here and fail the test that made the
// call.
template <class F>
std::pair<std::string, std::string> user_error_of(F&& f) {
  try {
    f();
  } catch (const UserException& e) {
    return {e.code(), e.message()};
  }
  return {};
}

}  // namespace

// A node's layer is one more than the highest layer among its dependencies, and 0 without any. In
// the diamond, b and c stand on 1, so d stands on 2. The repeated dependency guards the counting:
// b lists a twice, and both listings must be settled when a is placed, or b would never become
// ready.
TEST(TopologicalLayers, Table) {
  struct Case {
    const char* label;
    DependencyMap deps;
    LayerMap expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"chain", {{"c", {"b"}}, {"b", {"a"}}, {"a", {}}}, {{"a", 0}, {"b", 1}, {"c", 2}}},
      {"diamond",
       {{"a", {}}, {"b", {"a"}}, {"c", {"a"}}, {"d", {"b", "c"}}},
       {{"a", 0}, {"b", 1}, {"c", 1}, {"d", 2}}},
      {"key order inside a layer",
       {{"x", {"a"}}, {"y", {"a"}}, {"a", {}}},
       {{"a", 0}, {"x", 1}, {"y", 1}}},
      {"repeated dependency", {{"a", {}}, {"b", {"a", "a"}}}, {{"a", 0}, {"b", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(get_topological_layers(c.deps), c.expected) << c.label;
}

// Sorting by the numeric key of the first eight bytes orders names as comparing the texts
// does: names equal over those bytes, a name that is another's beginning, bytes above 0x7f
// (compared unsigned) and a zero byte inside a name. Names found equal by their loads are the
// equal texts, at every length the loads overlap at.
TEST(NameSortKey, OrdersAsTheTexts) {
  using namespace std::string_literals;
  // The names with a zero byte inside need the string literal suffix: built from a plain character
  // pointer they would end at that byte, and "A\0B" would turn into a second "A". Several names
  // differ only at or after the ninth byte, where the numeric keys tie and the texts must decide.
  const std::vector<std::string> names = {"",
                                          "A",
                                          "AB",
                                          "A\0"s,
                                          "A\0B"s,
                                          "CUSTOMER",
                                          "CUSTOMER_ID",
                                          "CUSTOMER_REGION",
                                          "CUSTOMERS",
                                          "F10",
                                          "F1",
                                          "F9",
                                          "f1",
                                          "\xC3\xA9T",
                                          "\x7F",
                                          "ABCDEFGH",
                                          "ABCDEFGHI",
                                          "ABCDEFGG",
                                          "ABCD",
                                          "ABCE",
                                          "ABCDE",
                                          "ABCDF",
                                          "ABCDEF",
                                          "ABCDEG",
                                          "ABCDEFG",
                                          "ABCDEFF",
                                          "ABC\xFF",
                                          "AB\0CD"s,
                                          "AB\0CDE"s,
                                          "CUSTOMER_REGIONS",
                                          "CUSTOMER_REGION_ID",
                                          "CUSTOMER_REGIOM_ID"};
  // Each name meets each other name in both orders, and itself, so the test also covers that
  // nothing is less than itself and that two names are never less than each other.
  for (const std::string& a : names) {
    for (const std::string& b : names) {
      SCOPED_TRACE(testing::PrintToString(a) + " vs " + testing::PrintToString(b));
      // The texts are passed beside their keys because equal keys settle nothing. CUSTOMERS and
      // CUSTOMER_ID share their first eight bytes, and the ninth decides: 'S' is 0x53 and '_' is
      // 0x5F, so CUSTOMERS comes first.
      EXPECT_EQ(name_less(name_sort_key(a), a, name_sort_key(b), b), a < b);
      EXPECT_EQ(pycompat::same_text(a, b), a == b);
    }
  }
}

// The thread keeps recent orders: maps that agree in their names' sort keys but differ in
// the names that share one, or in where a name stands, still get their own order.
TEST(KeysByName, RepeatedSortsAgreeWithTheNames) {
  // Neighbouring maps are close variants of each other. UNNAMED_ fills eight bytes, so swapping
  // UNNAMED_C for UNNAMED_0 leaves the sort keys alone but changes the order from positions 1, 0,
  // 3, 2, 4 to 3, 1, 0, 2, 4. An answer reused on the strength of sort keys alone would be wrong
  // there.
  const std::vector<Names> maps = {
      {"F2", "F10", "F1"},
      {"F2", "F10", "F1"},
      {"CUSTOMER_ID", "CUSTOMERS", "A"},
      {"CUSTOMERAA", "CUSTOMERS", "A"},
      {"CUSTOMERS", "CUSTOMER_ID", "A"},
      {"CUSTOMER_ID", "CUSTOMERS", "A"},
      {"F10", "F2", "F1"},
      {"F2", "F10", "F1"},
      {},
      {"UNNAMED_B", "UNNAMED_A", "X", "UNNAMED_C", "Y"},
      {"UNNAMED_B", "UNNAMED_A", "X", "UNNAMED_0", "Y"},
      {"UNNAMED_B", "UNNAMED_A", "X", "UNNAMED_C", "Y"},
  };
  // The second round asks for every map again after all the others have been sorted, so an order
  // kept from the first round must still belong to its own map.
  for (int round = 0; round < 2; ++round) {
    for (const Names& keys : maps) {
      SCOPED_TRACE(testing::PrintToString(keys));
      DependencyMap deps;
      for (const std::string& key : keys) deps.set(key, {});
      // Expected positions refer to the place of a name in the list. They match the map's
      // positions because the names within one list are distinct, so each call to set adds a key
      // at the end. Distinct names also leave no ties, for which std::sort promises no order.
      std::vector<std::size_t> expected(keys.size());
      for (std::size_t k = 0; k < keys.size(); ++k) expected[k] = k;
      std::sort(expected.begin(), expected.end(),
                [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
      EXPECT_EQ(keys_by_name(deps), expected);
    }
  }
}

// One dependency per node makes the deepest graph possible for this size. No time is asserted:
// work that grows with the square of the node count would show as a very long run, and a recursion
// with one call per node could run out of stack.
TEST(TopologicalLayers, ChainOfManyNodesIsLinear) {
  DependencyMap chain;
  // Node n0 is on layer 0 and each later node is one layer higher, so n99999 ends on layer 99999,
  // which is kNodes - 1.
  constexpr int kNodes = 100000;
  chain.set("n0", {});
  for (int i = 1; i < kNodes; ++i)
    chain.set("n" + std::to_string(i), {"n" + std::to_string(i - 1)});
  const LayerMap layers = get_topological_layers(chain);
  ASSERT_EQ(layers.size(), static_cast<std::size_t>(kNodes));
  EXPECT_EQ(*layers.find("n99999"), kNodes - 1);
}

// A listed name without a key is told apart from a cycle. Both leave a node that can never be
// placed, but this one must surface as a KeyError and not as the UserException that reports
// cycles.
TEST(TopologicalLayers, DependencyThatIsNoKeyIsAFailedLookup) {
  EXPECT_THROW(get_topological_layers({{"a", {}}, {"b", {"zz"}}}), pycompat::KeyError);
}

// The message names only nodes that lie on a cycle: "ok" is free of them, and "behind" merely
// depends on one, so neither appears. Each cycle is written from its smallest name along its
// dependencies, while the cycles themselves are not sorted by name, since 'x, y' stands before 'a,
// b, c'.
TEST(TopologicalLayers, CycleReports) {
  EXPECT_EQ(user_error_of([] {
              get_topological_layers({{"x", {"y"}},
                                      {"y", {"x"}},
                                      {"a", {"b"}},
                                      {"b", {"c"}},
                                      {"c", {"a"}},
                                      {"ok", {}},
                                      {"behind", {"a"}}});
            }),
            std::make_pair(std::string("CYCLE-DETECTED"),
                           std::string("Some cycles have been detected in the dependency graph: "
                                       "['x, y', 'a, b, c']")));
  // A node that depends on itself is a cycle of length one. It is easy to lose when cycles are
  // sought as groups of several connected nodes, as this group has a single member.
  EXPECT_EQ(user_error_of([] {
              get_topological_layers({{"a", {"a"}}});
            }).second,
            "Some cycles have been detected in the dependency graph: ['a']");
  // Two cycles through one node admit no cycle through all the nodes of their component: the
  // report names its shortest cycle through its smallest name, where it named no cycle and
  // called the cycle missing layers (TOPOLOGICAL-ORDER-INCOHERENCES).
  EXPECT_EQ(user_error_of([] {
              // Node a lies on a to b to a and on a to c to a. Both have two nodes, and the
              // expected report names the one through b.
              get_topological_layers({{"a", {"b", "c"}}, {"b", {"a"}}, {"c", {"a"}}});
            }),
            std::make_pair(std::string("CYCLE-DETECTED"),
                           std::string("Some cycles have been detected in the dependency graph: "
                                       "['a, b']")));
  // A map known by its key positions, its lists left out: the cycle is sought among the edges
  // the positions give.
  const DependencyMap keys_alone{{"a", {}}, {"b", {}}, {"c", {}}};
  // The outer index is the depending key and each inner number the key it depends on: a at 0 reads
  // position 1, which is b, and b reads position 0, which is a. The map's own lists are empty, so
  // a search that read them would find no cycle at all.
  const KeyDependencies positions{{1}, {0}, {}};
  EXPECT_EQ(user_error_of([&] { keys_by_layer_then_name(keys_alone, &positions); }),
            std::make_pair(std::string("CYCLE-DETECTED"),
                           std::string("Some cycles have been detected in the dependency graph: "
                                       "['a, b']")));
}

// For each explicit name the answer lists the explicit names reached from it when hidden names are
// walked through. Its keys follow the order of explicit_nodes with repeats dropped, and an
// explicit name that is no key of the source still gets an entry with an empty list.
TEST(FilterDag, KeepsDependenciesThroughNonExplicitNodes) {
  struct Case {
    const char* label;
    DependencyMap dag;
    Names explicit_nodes;
    DependencyMap expected;
  };
  // In the hidden cycle, A enters B, then C, which lists B again. B was already entered, so the
  // walk goes on to D and E and ends. The marks that stop it belong to one root only: in the
  // shared case, H must be entered again for B after A has passed through it. The cases with every
  // key explicit still demand the general result, such as one B from a list naming B twice.
  const std::vector<Case> cases = {
      {"through a hidden node",
       {{"A", {"B"}}, {"B", {"C"}}, {"C", {}}},
       {"A", "C"},
       {{"A", {"C"}}, {"C", {}}}},
      {"explicit name without key, repeated name",
       {{"A", {}}},
       {"A", "Q", "A"},
       {{"A", {}}, {"Q", {}}}},
      {"back to itself", {{"A", {"B"}}, {"B", {"A"}}}, {"A"}, {{"A", {"A"}}}},
      {"hidden cycle below an explicit node",
       {{"A", {"B"}}, {"B", {"C"}}, {"C", {"B", "D", "E"}}, {"D", {}}, {"E", {"D"}}},
       {"A", "D", "E"},
       {{"A", {"D", "E"}}, {"D", {}}, {"E", {"D"}}}},
      {"explicit dependency stops the walk",
       {{"A", {"B"}}, {"B", {"C"}}, {"C", {}}},
       {"A", "B", "C"},
       {{"A", {"B"}}, {"B", {"C"}}, {"C", {}}}},
      {"a hidden node shared by two walks is entered by each",
       {{"A", {"H"}}, {"B", {"H"}}, {"H", {"C"}}, {"C", {}}},
       {"A", "B", "C"},
       {{"A", {"C"}}, {"B", {"C"}}, {"C", {}}}},
      {"dependencies that are no key: an explicit one found once, others skipped",
       {{"A", {"Q", "Z", "B"}}, {"B", {"Q", "Z"}}},
       {"A", "Q"},
       {{"A", {"Q"}}, {"Q", {}}}},
      {"every key explicit, named again",
       {{"A", {"B"}}, {"B", {}}},
       {"A", "B", "A"},
       {{"A", {"B"}}, {"B", {}}}},
      {"every key explicit, out of key order",
       {{"A", {"B"}}, {"B", {}}},
       {"B", "A"},
       {{"B", {}}, {"A", {"B"}}}},
      {"every key explicit, a list naming one twice",
       {{"A", {"B", "B"}}, {"B", {}}},
       {"A", "B"},
       {{"A", {"B"}}, {"B", {}}}},
      {"explicit keys first, hidden ones after them",
       {{"A", {"H"}}, {"C", {"G"}}, {"H", {"C", "G"}}, {"G", {}}},
       {"A", "C"},
       {{"A", {"C"}}, {"C", {}}}},
  };
  // Checks that each position, looked up in the answer itself, gives the name at the same place in
  // the answer's list. Positions left over from the source map would fail as soon as a hidden key
  // had been dropped or the keys reordered. The ASSERT macros return from this lambda only, so the
  // caller goes on with its next check.
  const auto expect_own_positions = [](const DependencyMap& got, const KeyDependencies& ids,
                                       const char* label) {
    ASSERT_EQ(ids.size(), got.size()) << label;
    for (std::size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(ids[k].size(), got[k].second.size()) << label;
      for (std::size_t j = 0; j < ids[k].size(); ++j)
        EXPECT_EQ(got[ids[k][j]].first, got[k].second[j]) << label;
    }
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_dag_preserve_dependencies(c.dag, c.explicit_nodes), c.expected) << c.label;
    // The answer's key positions name the answer's own lists, with or without the map's
    // positions given (those only where every listed name is a key).
    KeyDependencies ids;
    // The null third argument means that the source map's key positions are not supplied, so the
    // positions returned through ids have to be worked out from the names.
    const DependencyMap got =
        filter_dag_preserve_dependencies(c.dag, c.explicit_nodes, nullptr, &ids);
    expect_own_positions(got, ids, c.label);
    // A map given up with its key positions has the same answer.
    KeyDependencies known;
    // Positions can stand in for the lists only if every listed name is a key. In the case that
    // lists Q and Z, index_of yields npos for both, so the positions cannot express those names
    // and the remaining checks are left out for that case.
    bool every_name_a_key = true;
    for (const auto& [key, list] : c.dag) {
      // This opens the list of the current key, and add_to_back extends the list opened last.
      // There must therefore be one such call per key, in map order and before its entries, even
      // for a key without dependencies; otherwise later lists would belong to the wrong keys.
      known.emplace_back();
      for (const std::string& d : list) {
        const std::size_t id = c.dag.index_of(d);
        known.add_to_back(id);
        every_name_a_key = every_name_a_key && id != DependencyMap::npos;
      }
    }
    if (!every_name_a_key) continue;
    // The next call consumes its map, and c.dag is still read further down, so a copy is given up
    // instead.
    DependencyMap given = c.dag;
    KeyDependencies given_ids;
    const DependencyMap moved = filter_dag_preserve_dependencies(std::move(given), c.explicit_nodes,
                                                                 std::move(known), &given_ids);
    EXPECT_EQ(moved, c.expected) << c.label;
    expect_own_positions(moved, given_ids, c.label);
    // A map without its lists (as a walk that reads positions alone leaves it), with the lists
    // left out: the key positions alone name them.
    KeyDependencies kept_ids;
    // Both objects were moved from above, so they are replaced with fresh ones before being filled
    // again; what a moved-from object still holds must not be relied on.
    given = DependencyMap();
    known = KeyDependencies();
    for (const auto& [key, list] : c.dag) {
      given.set(key, {});
      known.emplace_back();
      for (const std::string& d : list) known.add_to_back(c.dag.index_of(d));
    }
    const DependencyMap keys = filter_dag_preserve_dependencies(
        std::move(given), c.explicit_nodes, std::move(known), &kept_ids, /*keep_lists=*/false);
    // With the lists left out, the answer's edges exist only in kept_ids. The map supplies the
    // keys, and name_positions turns the two back into a map with lists, which is then held to the
    // same expected answer.
    for (const auto& [key, list] : keys) EXPECT_TRUE(list.empty()) << c.label << " " << key;
    EXPECT_EQ(name_positions(keys, kept_ids), c.expected) << c.label;
  }
}

TEST(FilterDag, MapGivenUpWithExplicitKeysFirstKeepsLookingThemUp) {
  // Explicit keys first and a few hidden keys after them, the map large enough to keep a
  // table of its keys (which dropping the hidden keys rebuilds), and with more hidden keys
  // than are dropped one by one.
  for (const int hidden : {1, 3, 4, 5, 9}) {
    // The map holds keys with empty lists throughout, so ids is the only source of edges. Explicit
    // keys take positions 0 to 19 and hidden keys start at 20.
    DependencyMap dag;
    Names explicit_nodes;
    KeyDependencies ids;
    const int explicit_count = 20;
    for (int i = 0; i < explicit_count; ++i) {
      const std::string name = "e" + std::to_string(i);
      explicit_nodes.push_back(name);
      // Each explicit key reads the next one through the first hidden key.
      dag.set(name, {});
      ids.emplace_back();
      // Position 20 is h0, which is added only after this loop. The last explicit key gets no
      // dependency and so ends every path.
      if (i + 1 < explicit_count) ids.add_to_back(static_cast<std::size_t>(explicit_count));
    }
    // The hidden keys are a chain that ends on the last explicit key.
    for (int h = 0; h < hidden; ++h) {
      dag.set("h" + std::to_string(h), {});
      ids.emplace_back();
      // With three hidden keys, h0 at 20 reads 21, h1 reads 22 and h2 reads 19, which is e19. For
      // a single hidden key, h0 reads 19 directly.
      ids.add_to_back(h + 1 < hidden ? static_cast<std::size_t>(explicit_count + h + 1)
                                     : static_cast<std::size_t>(explicit_count - 1));
    }
    KeyDependencies slow_ids;
    // This call passes the map as it stands and the positions by pointer, so dag and ids keep
    // their contents for the call below. Its result is the reference.
    const DependencyMap slow =
        filter_dag_preserve_dependencies(dag, explicit_nodes, &ids, &slow_ids, false);
    KeyDependencies fast_ids;
    // Fresh copies are given up here, which lets the callee reuse their storage while both calls
    // start from equal input.
    const DependencyMap fast = filter_dag_preserve_dependencies(
        DependencyMap(dag), explicit_nodes, KeyDependencies(ids), &fast_ids, false);
    EXPECT_EQ(fast, slow) << hidden;
    EXPECT_EQ(fast_ids, slow_ids) << hidden;
    ASSERT_EQ(fast.size(), static_cast<std::size_t>(explicit_count)) << hidden;
    for (std::size_t k = 0; k < fast.size(); ++k) {
      // Equality with the reference compares contents, not the means of finding them. Looking each
      // key up by name and comparing its kept hash with a newly computed one shows that lookups
      // still work after keys were dropped.
      EXPECT_EQ(fast.index_of(explicit_nodes[k]), k) << hidden;
      EXPECT_EQ(fast.hash_at(k), DependencyMap::key_hash(explicit_nodes[k])) << hidden;
    }
    // A dropped key must no longer be found; an entry left in the lookup table would still lead to
    // h0.
    EXPECT_FALSE(fast.contains("h0")) << hidden;
    // Every explicit key but the last reaches the last through the hidden chain.
    ASSERT_EQ(fast_ids.size(), fast.size()) << hidden;
    // Each path runs from an explicit key through h0 and the rest of the chain to e19, so the list
    // holds the single position 19, which is fast.size() - 1.
    for (std::size_t k = 0; k + 1 < fast.size(); ++k) {
      ASSERT_EQ(fast_ids[k].size(), 1u) << hidden;
      EXPECT_EQ(fast_ids[k][0], fast.size() - 1) << hidden;
    }
  }
}

// The restriction read off the key positions of a breadth-first walk from the explicit names
// agrees with the restriction of the walk's map: hidden chains, names listed twice, a hidden
// path back to its own root, hidden keys shared by several roots.
TEST(FilterDag, PositionsOfAWalkFromTheExplicitNodes) {
  struct Case {
    const char* label;
    DependencyMap graph;
    Names explicit_nodes;
  };
  // In the case of the path back to its root, the walk places A at 0, B at 1 and h at 2, with
  // positions {2}, {} and {0, 1}. Walking through h gives A the list {0, 1}, which includes A
  // itself, and leaves B empty.
  const std::vector<Case> cases = {
      {"every key explicit", {{"A", {"B", "C"}}, {"B", {"C"}}, {"C", {}}}, {"A", "B", "C"}},
      {"a name listed twice", {{"A", {"B", "B", "C"}}, {"B", {}}, {"C", {"B"}}}, {"A", "B", "C"}},
      {"a hidden chain beside a direct edge",
       {{"A", {"h1", "B"}}, {"h1", {"h2"}}, {"h2", {"B", "C"}}, {"B", {}}, {"C", {}}},
       {"A", "B", "C"}},
      {"a hidden path back to its root", {{"A", {"h"}}, {"h", {"A", "B"}}, {"B", {}}}, {"A", "B"}},
      {"hidden keys shared by roots",
       {{"A", {"h1", "h2"}},
        {"B", {"h2"}},
        {"h1", {"C", "h2"}},
        {"h2", {"C", "D"}},
        {"C", {}},
        {"D", {"h1"}}},
       {"A", "B", "C", "D"}},
  };
  for (const Case& c : cases) {
    // The callable dereferences what find returns, so every name listed in these graphs must be a
    // key of its graph. Passing roots_distinct as true is allowed because no case repeats an
    // explicit name.
    const ReachedDependencies r = reach_breadth_first(
        c.explicit_nodes, [&](const std::string& name) { return *c.graph.find(name); },
        /*roots_distinct=*/true);
    KeyDependencies slow_ids;
    // Only the positions are wanted, so the returned map is dropped and its lists are not built.
    filter_dag_preserve_dependencies(r.deps, c.explicit_nodes, &r.ids, &slow_ids, false);
    // The number of explicit names is enough to tell the two kinds of key apart. Roots are placed
    // before anything they reach, so positions below that number are explicit and the rest are
    // hidden.
    EXPECT_EQ(restrict_positions_to_explicit(r.ids, c.explicit_nodes.size()), slow_ids) << c.label;
  }
}

TEST(ReachBreadthFirst, KeysInFirstVisitOrderWithTheirPositions) {
  // Repeated roots and names listed again before and after their visit.
  const DependencyMap graph = {{"A", {"C", "B"}}, {"B", {"D", "C"}}, {"C", {"D"}}, {"D", {}}};
  // Records each request for a list. A name may be listed many times, but its dependencies must be
  // asked for once only, in the order of the keys; the second root "B" causes no further call.
  std::vector<std::string> calls;
  const ReachedDependencies r = reach_breadth_first({"B", "A", "B"}, [&](const std::string& name) {
    calls.push_back(name);
    return *graph.find(name);
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"B", "A", "D", "C"}));
  const DependencyMap expected = {{"B", {"D", "C"}}, {"A", {"C", "B"}}, {"D", {}}, {"C", {"D"}}};
  EXPECT_EQ(r.deps, expected);
  // B is at 0 and A at 1 as roots. Visiting B adds D at 2 and C at 3, so B reads {2, 3}. A then
  // finds both of its names already placed and reads {3, 0}, D reads nothing and C reads {2}.
  EXPECT_EQ(r.ids, (KeyDependencies{{2, 3}, {3, 0}, {}, {2}}));
  // The layering reads the positions as it reads the names.
  EXPECT_EQ(keys_by_layer_then_name(r.deps, &r.ids), (std::vector<std::size_t>{2, 3, 0, 1}));
  // D at position 2 is on layer 0, C at 3 on layer 1, B at 0 on layer 2 and A at 1 on layer 3,
  // which gives 2, 3, 0, 1. Leaving out the positions must not change this.
  EXPECT_EQ(keys_by_layer_then_name(r.deps), (std::vector<std::size_t>{2, 3, 0, 1}));
}

TEST(ReachBreadthFirst, RepeatedNamesKeepTheirPositionsWhileTheMapGrows) {
  // Names listed again right after themselves, and after new keys were added (the map's
  // entries move as it grows): long names outside the strings' own buffer and short ones.
  const std::string shared = "a_column_name_longer_than_a_short_string";
  Names roots;
  for (int i = 0; i < 40; ++i) roots.push_back("r" + std::to_string(i));
  // Each root adds a new key of its own between names that are already known, so the map keeps
  // growing while repeated names have to resolve to their old positions. A text or reference
  // remembered across such growth would no longer point at the entry.
  const ReachedDependencies r = reach_breadth_first(roots, [&](const std::string& name) {
    if (name[0] == 'r') {
      const std::string own = "c" + name.substr(1);
      return Names{shared, shared, own, own, "x", shared};
    }
    // The two shared names end the walk, and the "c" names list only names already placed. No name
    // but the roots begins with 'r', so the test on the first letter above picks out exactly
    // those.
    return name == "x" || name == shared ? Names{} : Names{"x", "x", shared};
  });
  // The 40 roots, one "c" name for each of them, "x" and the long shared name make 82 keys.
  ASSERT_EQ(r.deps.size(), 82u);
  for (std::size_t k = 0; k < r.deps.size(); ++k) {
    const Names& list = r.deps[k].second;
    ASSERT_EQ(r.ids[k].size(), list.size()) << r.deps[k].first;
    for (std::size_t i = 0; i < list.size(); ++i)
      EXPECT_EQ(r.ids[k][i], r.deps.index_of(list[i])) << r.deps[k].first << " " << i;
  }
  // The same walk over lists written into the walk's own list, each overwritten by the next,
  // or held by the caller, with the lists left out: the same keys and positions, no list.
  const Names held{"x", "x", shared};
  // This form of the callable returns a pointer to a list instead of a list by value. The pointer
  // may lead to the walk's own list, filled here, or to one held by the caller, which has to
  // outlive the call, as held does.
  const ReachedDependencies positions = reach_breadth_first(
      roots,
      [&](const std::string& name, std::size_t, Names& own) -> const Names* {
        if (name[0] != 'r' && name != "x" && name != shared) return &held;
        const std::string suffix = name.substr(1);
        // Each visit overwrites the same list, so the walk must have finished with the previous
        // contents before it asks again. For "x" the suffix is empty, which substr allows at a
        // position equal to the length.
        own = name[0] == 'r' ? Names{shared, shared, "c" + suffix, "c" + suffix, "x", shared}
                             : Names{};
        return &own;
      },
      /*roots_distinct=*/true, /*keep_lists=*/false);
  ASSERT_EQ(positions.deps.size(), r.deps.size());
  for (std::size_t k = 0; k < r.deps.size(); ++k) {
    EXPECT_EQ(positions.deps[k].first, r.deps[k].first);
    EXPECT_TRUE(positions.deps[k].second.empty()) << r.deps[k].first;
  }
  EXPECT_EQ(positions.ids, r.ids);
  EXPECT_EQ(name_positions(positions.deps, positions.ids), r.deps);
}

// The expected maps hold only the added edges, not the original ones. With no isolated names the
// answer is an empty map; otherwise each key appears, if need be with an empty list. In the case
// with several partners, P and Q share layer 1 with I, and both receive an edge to I, which moves
// them to layer 2.
TEST(IsolationConstraints, Table) {
  struct Case {
    const char* label;
    DependencyMap deps;
    Names isolated;
    DependencyMap expected;
  };
  const std::vector<Case> cases = {
      {"no isolated nodes", {{"a", {}}, {"b", {}}}, {}, {}},
      {"already alone", {{"a", {}}, {"b", {"a"}}}, {"b"}, {{"a", {}}, {"b", {}}}},
      {"empty map", {}, {"a"}, {}},
      {"partners move one by one",
       {{"r", {}}, {"I", {"r"}}, {"P", {"r"}}, {"Q", {"r"}}},
       {"I"},
       {{"r", {}}, {"I", {}}, {"P", {"I"}}, {"Q", {"I"}}}},
      {"two isolated nodes alone on a layer",
       {{"I1", {}}, {"I2", {}}},
       {"I1", "I2"},
       {{"I1", {}}, {"I2", {"I1"}}}},
      {"layer without isolated node untouched",
       {{"a", {}}, {"b", {}}, {"c", {"a"}}},
       {"c"},
       {{"a", {}}, {"b", {}}, {"c", {}}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(add_isolation_constraints(c.deps, c.isolated), c.expected) << c.label;
}

namespace {

// The constraints found the slow way: lay the whole graph out (Kahn's layers, each in the
// order its nodes became ready), add one edge for the first layer that holds an isolated
// node beside another, and start again until no layer does.
DependencyMap isolation_by_relayout(const DependencyMap& deps, const Names& isolated_names) {
  const std::size_t n = deps.size();
  std::vector<char> isolated(n, 0);
  for (const std::string& name : isolated_names) {
    const std::size_t at = deps.index_of(name);
    // A name that is no key gives a position beyond n and is ignored, as isolated names need not
    // occur in the graph.
    if (at < n) isolated[at] = 1;
  }
  std::vector<Names> artificial(n);
  // Each pass adds one edge at most and starts again, because moving one node can change the
  // layers of everything that depends on it. The edge joins two nodes of the same layer, neither
  // of which can depend on the other, so it never closes a cycle.
  for (;;) {
    std::vector<std::vector<std::size_t>> dependents(n);
    std::vector<std::size_t> remaining(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
      Names all = deps[k].second;
      all.insert(all.end(), artificial[k].begin(), artificial[k].end());
      // Every listed name must be a key here, since its position is used as an index straight
      // away. A name listed twice is entered twice and also counted twice in remaining, so the
      // count still comes down to zero.
      for (const std::string& d : all) dependents[deps.index_of(d)].push_back(k);
      remaining[k] = all.size();
    }
    std::vector<std::size_t> layer;
    for (std::size_t k = 0; k < n; ++k) {
      if (remaining[k] == 0) layer.push_back(k);
    }
    bool added = false;
    while (!layer.empty() && !added) {
      // The value n means that none was found yet. The loop below then picks the first isolated
      // node, the first node that is not isolated and the second isolated one, each by the order
      // in which the nodes became ready.
      std::size_t iso = n, partner = n, second = n;
      for (std::size_t v : layer) {
        if (!isolated[v]) {
          if (partner == n) partner = v;
        } else if (iso == n) {
          iso = v;
        } else if (second == n) {
          second = v;
        }
      }
      // Ordinary nodes move away before other isolated ones. On a layer with I1, P and I2, P gets
      // the edge to I1 first, and I2 gets its own in a later pass, if it still shares the layer.
      if (iso != n && (partner != n || second != n)) {
        artificial[partner != n ? partner : second].push_back(deps[iso].first);
        added = true;
      }
      std::vector<std::size_t> next;
      for (std::size_t v : layer) {
        for (std::size_t w : dependents[v]) {
          // A node is ready when its last dependency has been laid out, which puts it one layer
          // above the highest of them. The order in which nodes reach zero is the order inside the
          // next layer, and so decides which one is picked first there.
          if (--remaining[w] == 0) next.push_back(w);
        }
      }
      layer.swap(next);
    }
    if (!added) break;
  }
  DependencyMap out;
  // Each key is written, also with an empty list, to match the shape of the answer it is compared
  // with.
  for (std::size_t k = 0; k < n; ++k) out.set(deps[k].first, artificial[k]);
  return out;
}

}  // namespace

// Random graphs, with repeated dependencies and isolated nodes that share layers, give the
// same edges as the relayout after each edge, and the layer bounds of the merged map.
TEST(IsolationConstraints, SameAsRelayoutAfterEachEdge) {
  // The fixed seed lets a failing round be run again with the same numbers; the round number in
  // the message tells which one it was.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(rng() % 24);
    // Node r depends only on nodes of lower rank; the keys come in a shuffled order, so
    // that the key order is not a topological one.
    std::vector<int> rank(n);
    for (int k = 0; k < n; ++k) rank[k] = k;
    std::shuffle(rank.begin(), rank.end(), rng);
    DependencyMap deps;
    Names isolated;
    for (int k = 0; k < n; ++k) {
      Names list;
      const int r = rank[k];
      // Rank 0 has no lower rank to depend on, so it gets no dependencies, which also keeps the
      // remainder by r below from dividing by zero.
      const int count = r == 0 ? 0 : static_cast<int>(rng() % 4);
      for (int i = 0; i < count; ++i) list.push_back(std::string("n") + std::to_string(rng() % r));
      deps.set(std::string("n") + std::to_string(r), std::move(list));
      if (rng() % 3 == 0) isolated.push_back(std::string("n") + std::to_string(r));
    }
    // Without isolated names the two sides differ in shape by design: the tested function returns
    // an empty map, the relayout one with an empty list for each key.
    if (isolated.empty()) continue;
    const DependencyMap artificial = isolation_by_relayout(deps, isolated);
    EXPECT_EQ(add_isolation_constraints(deps, isolated), artificial) << "round " << round;
    // The bounds, worked out without the artificial lists, are those of the merged map:
    // its layers in the same order, and each node kept to one below its highest dependent.
    const DependencyMap total = compute_total_deps(deps, artificial);
    const LayerMap layers = get_topological_layers(total);
    LayerMap natural;
    // A node starts from its own layer, which remains its bound when nothing depends on it.
    for (const auto& [name, list] : total) natural.set(name, *layers.find(name));
    for (const auto& [name, list] : total) {
      for (const std::string& d : list) {
        std::int64_t& v = *natural.find(d);
        // The bound uses the layer on which a dependent is computed, not that dependent's own
        // bound. A node on layer 0 read from layers 1 and 3 gets the larger of 0 and 2, so it is
        // kept up to layer 2.
        v = std::max(v, *layers.find(name) - 1);
      }
    }
    // The call receives the original dependencies and the isolated names only, and has to find the
    // artificial edges itself. No final nodes are given, as this test looks at the bounds that
    // come before them.
    const LayerBounds b = compute_layer_bounds(deps, {}, isolated);
    // Copying the entries into a vector makes their order part of the comparison, not just the
    // layer of each name.
    const auto entries = [](const LayerMap& m) {
      return std::vector<std::pair<std::string, std::int64_t>>(m.begin(), m.end());
    };
    EXPECT_EQ(entries(b.min_layers), entries(layers)) << "round " << round;
    EXPECT_EQ(entries(b.max_layers_natural), entries(natural)) << "round " << round;
    EXPECT_EQ(b.artificial.expand(deps), artificial) << "round " << round;
  }
}

// The artificial list is appended to a key's own list without removing repeats: X has a in both
// maps and so lists it twice. Y is a key of the artificial map alone and comes after the keys of
// the first.
TEST(TotalDeps, NothingRemovedArtificialOnlyKeysLast) {
  EXPECT_EQ(compute_total_deps({{"X", {"a"}}, {"a", {}}}, {{"Y", {"X"}}, {"X", {"a"}}}),
            (DependencyMap{{"X", {"a", "a"}}, {"a", {}}, {"Y", {"X"}}}));
}

TEST(LayerBounds, Table) {
  struct Case {
    const char* label;
    DependencyMap deps;
    Names finals;
    Names isolated;
    // The first is the layer on which a node is computed, the second the last one on which its
    // dependents still need it held, and the third raises that to the plan's last layer for final
    // nodes.
    LayerMap min, natural, final_max;
  };
  // In the third case a is read by b on layer 1 and by d on layer 3, so it is held up to 2. The
  // final f is carried to layer 3, and so is zz, although it is no key. In the last case P moves
  // to layer 2 behind I, which holds r up to 1, while I, being final, is held up to 2.
  const std::vector<Case> cases = {
      {"single final", {{"a", {}}}, {"a"}, {}, {{"a", 0}}, {{"a", 0}}, {{"a", 0}}},
      {"chain",
       {{"a", {}}, {"b", {"a"}}, {"c", {"b"}}},
       {"c"},
       {},
       {{"a", 0}, {"b", 1}, {"c", 2}},
       {{"a", 0}, {"b", 1}, {"c", 2}},
       {{"a", 0}, {"b", 1}, {"c", 2}}},
      {"needed on two layers, final carried, final outside the map",
       {{"a", {}}, {"b", {"a"}}, {"c", {"b"}}, {"d", {"a", "c"}}, {"f", {}}},
       {"d", "f", "zz"},
       {},
       {{"a", 0}, {"f", 0}, {"b", 1}, {"c", 2}, {"d", 3}},
       {{"a", 2}, {"b", 1}, {"c", 2}, {"d", 3}, {"f", 0}},
       {{"a", 2}, {"b", 1}, {"c", 2}, {"d", 3}, {"f", 3}, {"zz", 3}}},
      {"isolated node kept up to its moved partner",
       {{"r", {}}, {"I", {"r"}}, {"P", {"r"}}},
       {"I", "P"},
       {"I"},
       {{"r", 0}, {"I", 1}, {"P", 2}},
       {{"r", 1}, {"I", 1}, {"P", 2}},
       {{"r", 1}, {"I", 2}, {"P", 2}}},
  };
  for (const auto& c : cases) {
    const LayerBounds b = compute_layer_bounds(c.deps, c.finals, c.isolated);
    EXPECT_EQ(b.min_layers, c.min) << c.label;
    EXPECT_EQ(b.max_layers_natural, c.natural) << c.label;
    EXPECT_EQ(b.max_layers_final, c.final_max) << c.label;
  }
}

TEST(LayerPlan, ComputedOnceReportedUpToFinalMaximum) {
  // With no node to compute there are no layers, whatever the other two maps say.
  EXPECT_TRUE(create_layer_plan({}, {{"a", 0}}, {{"a", 0}}).empty());
  // Node z is computed on layer 0 and held up to 2, so layers 1 and 2 report it. Likewise b,
  // computed on 1, is reported on 2 and 3. Layer 2 computes nothing but still has an entry, and
  // names inside a layer are sorted, so m precedes z. The name "outside" has no computing layer
  // and is left out.
  const LayerMap min = {{"z", 0}, {"m", 0}, {"b", 1}, {"c", 3}};
  const LayerMap final_max = {{"z", 2}, {"m", 0}, {"b", 3}, {"c", 3}, {"outside", 3}};
  // The natural bounds are passed empty and the plan is still complete, so the reports follow the
  // final maximum alone.
  const LayerPlan plan = create_layer_plan(min, {}, final_max);
  const LayerPlan expected = {
      {0, {{"m", "z"}, {}}}, {1, {{"b"}, {"z"}}}, {2, {{}, {"b", "z"}}}, {3, {{"c"}, {"b"}}}};
  EXPECT_EQ(plan, expected);
}

TEST(ValidateLayerPlan, Messages) {
  struct Case {
    const char* label;
    LayerPlan plan;
    DependencyMap deps;
    Names finals;
    Names expected;
  };
  // The messages are compared as an ordered list, so their sequence matters as well as their text.
  // Dependencies print as a list with repeats in one message and as a set in another. In the last
  // case b is reported on layer 2, where its only consumer c is computed; c takes b from layer 1,
  // so that report counts as unused. For f, being final, no such message is expected.
  const std::vector<Case> cases = {
      {"empty plan", {}, {{"a", {}}}, {"a"}, {"Empty plan"}},
      {"sound", {{0, {{"a"}, {}}}, {1, {{"b"}, {"a"}}}}, {{"a", {}}, {"b", {"a"}}}, {"a", "b"}, {}},
      {"layer 0 with dependencies and a report",
       {{0, {{"b"}, {"x"}}}},
       {{"b", {"a", "a"}}, {"a", {}}},
       {"b"},
       {"Layer 0: cannot report nodes {'x'} - nothing computed yet",
        "Layer 0: node 'b' has dependencies ['a', 'a'] but none can be available yet",
        "Layer 0: node 'x' reported but not available",
        "Layer 0: node 'b' computed but dependencies {'a'} not available from previous layer",
        "Nodes {'a'} never computed", "Layer 0: node 'x' reported but never consumed"}},
      {"computed and reported, computed twice, same-layer dependency, unknown",
       {{0, {{"a"}, {}}}, {1, {{"a", "b", "c", "u"}, {"a"}}}},
       {{"a", {}}, {"b", {}}, {"c", {"b"}}},
       {"c"},
       {"Layer 1: nodes {'a'} are both computed and reported",
        "Layer 1: nodes {'a'} computed multiple times",
        "Layer 1: node 'c' computed but dependencies {'b'} not available from previous layer",
        "Unknown nodes {'u'} computed", "Layer 1: node 'a' reported but never consumed"}},
      {"final node missing; a consumer in the same layer does not count",
       {{0, {{"a", "f"}, {}}}, {1, {{"b"}, {"f"}}}, {2, {{"c"}, {"b"}}}},
       {{"a", {}}, {"f", {}}, {"b", {"a"}}, {"c", {"b"}}},
       {"c", "f", "g"},
       {"Final nodes {'f', 'g'} not available in last layer 2",
        "Layer 2: node 'b' reported but never consumed"}},
  };
  for (const auto& c : cases) {
    const LayerPlanCheck check = validate_layer_plan(c.plan, c.deps, c.finals);
    EXPECT_EQ(check.errors, c.expected) << c.label;
    EXPECT_EQ(check.is_valid, c.expected.empty()) << c.label;
  }
}

// A plan with one fault is reported with that fault alone: a plan the quick soundness test
// passes gets no messages, so each fault must fail that test by itself.
TEST(ValidateLayerPlan, EachSingleFaultIsFound) {
  struct Case {
    const char* label;
    LayerPlan plan;
    DependencyMap deps;
    Names finals;
    std::string expected;
  };
  // The final nodes are chosen so that no second message arises: a reported node that nobody reads
  // is made final, which excuses the report. In the missing layer case, a is on 0 and b on 2.
  // Availability is judged from layer 1 by its number, not from the preceding entry, so a counts
  // as gone.
  const std::vector<Case> cases = {
      {"computed again",
       {{0, {{"a"}, {}}}, {1, {{"a", "b"}, {}}}},
       {{"a", {}}, {"b", {"a"}}},
       {"a", "b"},
       "Layer 1: nodes {'a'} computed multiple times"},
      {"computed and reported on one layer",
       {{0, {{"a"}, {}}}, {1, {{"b"}, {"b"}}}},
       {{"a", {}}, {"b", {"a"}}},
       {"b"},
       "Layer 1: nodes {'b'} are both computed and reported"},
      {"unknown node",
       {{0, {{"a", "u"}, {}}}},
       {{"a", {}}},
       {"a", "u"},
       "Unknown nodes {'u'} computed"},
      {"reported without being carried",
       {{0, {{"a"}, {}}}, {1, {{"b"}, {}}}, {2, {{"c"}, {"a"}}}},
       {{"a", {}}, {"b", {"a"}}, {"c", {"b"}}},
       {"a", "c"},
       "Layer 2: node 'a' reported but not available"},
      {"dependency not carried",
       {{0, {{"a"}, {}}}, {1, {{"b"}, {}}}, {2, {{"c"}, {}}}},
       {{"a", {}}, {"b", {"a"}}, {"c", {"a"}}},
       {"c"},
       "Layer 2: node 'c' computed but dependencies {'a'} not available from previous layer"},
      {"dependency across a missing layer",
       {{0, {{"a"}, {}}}, {2, {{"b"}, {}}}},
       {{"a", {}}, {"b", {"a"}}},
       {"b"},
       "Layer 2: node 'b' computed but dependencies {'a'} not available from previous layer"},
      {"final node not in the last layer",
       {{0, {{"a"}, {}}}, {1, {{"b"}, {}}}},
       {{"a", {}}, {"b", {"a"}}},
       {"a", "b"},
       "Final nodes {'a'} not available in last layer 1"},
  };
  for (const auto& c : cases) {
    const LayerPlanCheck check = validate_layer_plan(c.plan, c.deps, c.finals);
    // The single message must be the whole list; a further message caused by the same fault would
    // fail the case.
    EXPECT_EQ(check.errors, Names{c.expected}) << c.label;
    EXPECT_FALSE(check.is_valid) << c.label;
  }
}

// Node b reads a on layer 1, the very layer that reports it, and c reads only b. Neither report of
// a has a reader on a later layer, so both are named.
TEST(ValidateLayerPlan, ConsumptionLooksAtEveryLaterLayerAndArtificialEdges) {
  const LayerPlan plan = {{0, {{"a"}, {}}}, {1, {{"b"}, {"a"}}}, {2, {{"c"}, {"a"}}}};
  const DependencyMap deps = {{"a", {}}, {"b", {"a"}}, {"c", {"b"}}};
  EXPECT_EQ(validate_layer_plan(plan, deps, {"c"}).errors,
            (Names{"Layer 1: node 'a' reported but never consumed",
                   "Layer 2: node 'a' reported but never consumed"}));
  // With the artificial edge, c reads a on layer 2, which justifies the report on layer 1. The
  // report on layer 2 has no layer after it and stays unused.
  const DependencyMap artificial = {{"c", {"a"}}};
  EXPECT_EQ(validate_layer_plan(plan, deps, {"c"}, &artificial).errors,
            Names{"Layer 2: node 'a' reported but never consumed"});
  // A key of the artificial map counts as a node that has to be computed, even if the dependencies
  // do not know it. Making a final silences the two reports seen above, so only q remains.
  const DependencyMap artificial_key = {{"q", {}}};
  EXPECT_EQ(validate_layer_plan(plan, deps, {"c", "a"}, &artificial_key).errors,
            Names{"Nodes {'q'} never computed"});
}

// Random maps: the bounds give a plan the validation accepts, and every isolated node is
// alone on its layer.
TEST(LayerPipeline, RandomMapsGiveValidPlans) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const int n = 1 + static_cast<int>(rng() % 14);
    DependencyMap deps;
    Names finals, isolated;
    for (int i = 0; i < n; ++i) {
      Names d;
      for (int j = 0; j < i; ++j) {
        // Dependencies go only to lower numbers, so the graph cannot hold a cycle and every listed
        // name is already a key.
        if (rng() % 4 == 0) d.push_back("n" + std::to_string(j));
      }
      deps.set("n" + std::to_string(i), d);
      if (rng() % 3 == 0) finals.push_back("n" + std::to_string(i));
      if (rng() % 5 == 0) isolated.push_back("n" + std::to_string(i));
    }
    if (finals.empty()) finals.push_back("n" + std::to_string(n - 1));
    const LayerBounds b = compute_layer_bounds(deps, finals, isolated);
    const LayerPlan plan =
        create_layer_plan(b.min_layers, b.max_layers_natural, b.max_layers_final);
    // The validation needs the artificial edges too: a node held longer only because of such an
    // edge would otherwise be reported without a consumer, and a sound plan would be refused.
    const DependencyMap artificial = b.artificial.expand(deps);
    const LayerPlanCheck check = validate_layer_plan(plan, deps, finals, &artificial);
    EXPECT_TRUE(check.is_valid) << round << ": " << (check.errors.empty() ? "" : check.errors[0]);
    for (const auto& iso : isolated) {
      const std::int64_t layer = *b.min_layers.find(iso);
      // Only the computed list is compared. Nodes carried over from earlier layers may still be
      // reported on the isolated node's layer.
      EXPECT_EQ(plan.at(layer).computed, Names{iso}) << round;
    }
  }
}

// The plan from the bounds' per-key layers is the plan from their maps, and the check on key
// positions accepts it; with one key's layer moved, the check accepts only plans that the
// validation by name accepts too.
TEST(LayerPipeline, PlanOfBoundsAndItsCheckOnKeyPositions) {
  std::mt19937 rng(11);
  // Counts the changed plans that the check on positions turns down. The final expectation that
  // some were refused keeps the implication tested below from holding merely because every plan
  // was accepted.
  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(rng() % 12);
    DependencyMap deps;
    Names finals, isolated;
    for (int i = 0; i < n; ++i) {
      Names d;
      for (int j = 0; j < i; ++j) {
        if (rng() % 3 == 0) d.push_back("n" + std::to_string(j));
      }
      deps.set("n" + std::to_string(i), d);
      if (rng() % 3 == 0) finals.push_back("n" + std::to_string(i));
      if (rng() % 5 == 0) isolated.push_back("n" + std::to_string(i));
    }
    if (finals.empty()) finals.push_back("n" + std::to_string(n - 1));
    KeyDependencies ids;
    for (const auto& [name, list] : deps) {
      ids.emplace_back();
      for (const std::string& d : list) ids.add_to_back(deps.index_of(d));
    }
    // The bounds are read in two forms below: as maps by name, and as one layer per key position.
    // They are not const because the loop later changes one of the per-key layers.
    LayerBounds b = compute_layer_bounds(deps, finals, isolated, nullptr, BoundsDetail::ALL);
    // This order can serve every plan of the round, since changing a layer leaves the names and
    // their positions as they were.
    const std::vector<std::size_t> by_name = keys_by_name(deps);
    // Each layer's list without the plan is the plan's two lists of the layer, joined.
    const auto joined = [](const LayerPlan& plan) {
      std::map<std::int64_t, Names> out;
      for (const auto& [layer, entry] : plan) {
        // The entry is created before anything is copied into it, so a layer with two empty lists
        // is still present in the joined result.
        Names& names = out[layer];
        names = entry.computed;
        names.insert(names.end(), entry.reported.begin(), entry.reported.end());
      }
      return out;
    };
    EXPECT_EQ(create_layer_plan(deps, b, by_name),
              create_layer_plan(b.min_layers, b.max_layers_natural, b.max_layers_final))
        << round;
    EXPECT_EQ(layer_plan_lists(deps, b, by_name), joined(create_layer_plan(deps, b, by_name)))
        << round;
    // The unchanged bounds must pass. The check may be stricter than the validation by name, but
    // not so strict that it refuses what the bounds themselves produce.
    EXPECT_TRUE(bounds_plan_is_sound(deps, ids, b, finals)) << round;

    const std::size_t k = rng() % static_cast<std::size_t>(n);
    // Either one key is computed a layer later, where its dependents may come too early for it, or
    // it is held one layer less, where a later reader or the last layer may miss it. A key with
    // room to spare can still yield a valid plan. The maps by name are not changed, so from here
    // on only the per-key layers describe the plan.
    if (rng() % 2 == 0) {
      ++b.min_by_key[k];
    } else {
      --b.final_by_key[k];
    }
    const LayerPlan moved = create_layer_plan(deps, b, by_name);
    EXPECT_EQ(layer_plan_lists(deps, b, by_name), joined(moved)) << round;
    const DependencyMap artificial = b.artificial.expand(deps);
    const bool valid = validate_layer_plan(moved, deps, finals, &artificial).is_valid;
    const bool sound = bounds_plan_is_sound(deps, ids, b, finals);
    // The implication runs one way. Accepting a plan that the validation by name rejects is an
    // error, whereas refusing one that it would accept is allowed.
    EXPECT_TRUE(!sound || valid) << round;
    if (!sound) ++refused;
  }
  EXPECT_GT(refused, 0);
}

TEST(AuditReport, Text) {
  const DependencyMap deps = {{"a", {}}, {"b", {"a"}}};
  // The natural bounds equal the computing layers, so the section on internal reporting stays
  // empty. For a, the final bound is 1 against a natural 0, which yields the one line about final
  // nodes.
  const LayerMap min = {{"a", 0}, {"b", 1}}, natural = {{"a", 0}, {"b", 1}},
                 final_max = {{"a", 1}, {"b", 1}};
  const LayerPlan plan = {{0, {{"a"}, {}}}, {1, {{"b"}, {"a"}}}};
  const DependencyMap artificial = {{"a", {}}, {"b", {"a"}}};
  // The maps and name lists at the top print with double quotes and an indent of four, the lists
  // further down with single quotes on one line. Node a has an empty artificial list and gets no
  // line. The verdict and the error "x" are printed as passed in, and the text ends without a line
  // break.
  const std::string expected =
      "Column dependencies: {\n    \"a\": [],\n    \"b\": [\n        \"a\"\n    ]\n}\n"
      "Final nodes: [\n    \"a\",\n    \"b\"\n]\n"
      "Isolated nodes: []\n"
      "\n"
      "Min layers: {\n    \"a\": 0,\n    \"b\": 1\n}\n"
      "Max layers (natural): {\n    \"a\": 0,\n    \"b\": 1\n}\n"
      "Max layers (with finals): {\n    \"a\": 1,\n    \"b\": 1\n}\n"
      "\n"
      "Artificial dependencies for isolation:\n"
      "  b: ['a']\n"
      "\n"
      "Nodes extended due to internal reporting:\n"
      "\n"
      "Nodes extended due to final node requirements:\n"
      "  a: extended from 0 to 1 (final node dependency)\n"
      "\n"
      "Layer execution plan:\n"
      "Layer 0:\n  Computed: ['a']\n  Reported: []\n\n"
      "Layer 1:\n  Computed: ['b']\n  Reported: ['a']\n\n"
      "\n"
      "Plan valid: False\n"
      "Errors:\n"
      "  - x";
  EXPECT_EQ(return_audit_layers(deps, {"a", "b"}, {}, min, natural, final_max, plan, false, {"x"},
                                &artificial),
            expected);
  // With a null artificial map the whole section disappears, heading included, so the bounds are
  // followed directly by the extended nodes. An empty plan leaves its heading alone, and without
  // errors the text ends at the verdict.
  const std::string without =
      return_audit_layers(deps, {"a", "b"}, {}, min, natural, final_max, {}, true, {}, nullptr);
  EXPECT_NE(without.find("}\n\nNodes extended due to internal reporting:\n\nNodes extended"),
            std::string::npos);
  EXPECT_TRUE(without.ends_with("Layer execution plan:\n\nPlan valid: True"));
}

TEST(AuditReport, DemonstrationRoutinePrintsAValidPlan) {
  // Output is held back from here until it is fetched, so it is fetched before the first
  // expectation, whose own messages go to the same stream.
  testing::internal::CaptureStdout();
  non_trivial_test();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("Column dependencies: {")) << out;
  // The report text itself has no line break at its end, so the one expected here comes from the
  // printing.
  EXPECT_TRUE(out.ends_with("Plan valid: True\n")) << out;
  // The heading is printed when an artificial map is passed and is absent for a null one, so
  // finding it shows that the routine hands its isolation edges to the report.
  EXPECT_NE(out.find("Artificial dependencies for isolation:"), std::string::npos);
}
