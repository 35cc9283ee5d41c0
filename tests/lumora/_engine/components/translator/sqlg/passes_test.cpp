// The tree passes of the optimisation levels, on trees read from DuckDB text.

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/trees/optimization/column_pruning.hpp"
#include "lumora/_engine/components/translator/trees/optimization/cte_flatten.hpp"
#include "lumora/_engine/components/translator/trees/optimization/cte_unique_names.hpp"
#include "lumora/_engine/components/translator/trees/optimization/fold_struct_fields.hpp"
#include "lumora/_engine/components/translator/trees/optimization/fold_structs.hpp"
#include "lumora/_engine/components/translator/trees/optimization/qualify_columns.hpp"
#include "lumora/_engine/components/translator/trees/optimization/scope.hpp"
#include "lumora/_engine/components/translator/trees/optimization/uppercase_pass.hpp"
#include "sqltree/parser.hpp"

using namespace lumora::sqlg;
using sqltree::parse_one;

namespace {

struct Case {
  const char* input;
  const char* expected;
};

// Runs `pass` over each case, checks the DuckDB text and that the input is unchanged.
template <class Pass>
void check(const std::vector<Case>& cases, Pass pass) {
  for (const Case& c : cases) {
    auto tree = parse_one(c.input, "duckdb");
    std::string before = tree->sql("duckdb");
    auto out = pass(tree);
    EXPECT_EQ(out->sql("duckdb"), c.expected) << c.input;
    EXPECT_EQ(tree->sql("duckdb"), before) << "argument changed: " << c.input;
  }
}

}  // namespace

TEST(SqlgUniqueNames, RenamesByScope) {
  check(
      {
          {"SELECT 1 AS x", "SELECT 1 AS x"},
          {"WITH a AS (SELECT 1 AS x), b AS (SELECT 2 AS y) SELECT a.x FROM a",
           "WITH a__w0 AS (SELECT 1 AS x), b__w0 AS (SELECT 2 AS y) SELECT a__w0.x FROM a__w0"},
          {"WITH a AS (SELECT 1 AS x) SELECT t.x FROM a AS t",
           "WITH a__w0 AS (SELECT 1 AS x) SELECT t.x FROM a__w0 AS t"},
          // An inner WITH shadows the outer name inside its query only.
          {"WITH a AS (SELECT 1 AS x) SELECT * FROM (WITH a AS (SELECT 2 AS x) SELECT * FROM a) AS "
           "s "
           "JOIN a ON TRUE",
           "WITH a__w0 AS (SELECT 1 AS x) SELECT * FROM (WITH a__w1 AS (SELECT 2 AS x) SELECT * "
           "FROM "
           "a__w1) AS s JOIN a__w0 ON TRUE"},
          // A CTE does not see its later siblings; a table with a schema is never a CTE.
          {"WITH a AS (SELECT * FROM b), b AS (SELECT 1 AS x) SELECT * FROM b, s.a",
           "WITH a__w0 AS (SELECT * FROM b), b__w0 AS (SELECT 1 AS x) SELECT * FROM b__w0, s.a"},
          // A repeated alias in one block: the later CTE's name for every reference.
          {"WITH a AS (SELECT 1 AS x), a AS (SELECT 2 AS x) SELECT * FROM a",
           "WITH a__w0 AS (SELECT 1 AS x), a__w0_2 AS (SELECT 2 AS x) SELECT * FROM a__w0_2"},
          // Each repeat takes the next number, counted within its block only.
          {"WITH a AS (SELECT 1 AS x), b AS (SELECT 2 AS x), a AS (SELECT 3 AS x), a AS (SELECT 4 "
           "AS x) SELECT * FROM a, b, (WITH a AS (SELECT 5 AS x), a AS (SELECT 6 AS x) SELECT * "
           "FROM a) AS s",
           "WITH a__w0 AS (SELECT 1 AS x), b__w0 AS (SELECT 2 AS x), a__w0_2 AS (SELECT 3 AS x), "
           "a__w0_3 AS (SELECT 4 AS x) SELECT * FROM a__w0_3, b__w0, (WITH a__w1 AS (SELECT 5 AS "
           "x), a__w1_2 AS (SELECT 6 AS x) SELECT * FROM a__w1_2) AS s"},
          // A qualifier deep in an expression names the CTE under its new name.
          {"WITH a AS (SELECT 1 AS x) SELECT COALESCE(a.x + 1, 0) AS z, CAST(1 AS INT) AS w FROM a",
           "WITH a__w0 AS (SELECT 1 AS x) SELECT COALESCE(a__w0.x + 1, 0) AS z, CAST(1 AS INT) AS "
           "w "
           "FROM a__w0"},
          // Case matters; quoting is kept on references; a column list is kept.
          {"WITH a(c) AS (SELECT 1) SELECT * FROM A, \"a\"",
           "WITH a__w0(c) AS (SELECT 1) SELECT * FROM A, \"a__w0\""},
          {"WITH RECURSIVE r AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM r WHERE n < 3) SELECT * "
           "FROM r",
           "WITH RECURSIVE r__w0 AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM r__w0 WHERE n < 3) "
           "SELECT * FROM r__w0"},
          // Outside RECURSIVE a CTE cannot read itself: its own name in its body is the
          // outer CTE of that name.
          {"WITH k AS (SELECT 1 AS x), m AS (WITH k AS (SELECT x FROM k) SELECT * FROM k) "
           "SELECT * FROM m",
           "WITH k__w0 AS (SELECT 1 AS x), m__w0 AS (WITH k__w1 AS (SELECT x FROM k__w0) "
           "SELECT * FROM k__w1) SELECT * FROM m__w0"},
          // Blocks are numbered breadth first: the shallower block of the root SELECT's
          // derived table before the deeper one inside a CTE written earlier.
          {"WITH m AS (SELECT * FROM (WITH k AS (SELECT 1 AS x) SELECT * FROM k) AS d) SELECT * "
           "FROM (WITH j AS (SELECT 2 AS y) SELECT * FROM j) AS e, m",
           "WITH m__w0 AS (SELECT * FROM (WITH k__w2 AS (SELECT 1 AS x) SELECT * FROM k__w2) AS "
           "d) SELECT * FROM (WITH j__w1 AS (SELECT 2 AS y) SELECT * FROM j__w1) AS e, m__w0"},
          // cte.s.f: the db part names the CTE unless the table part names a source of the
          // scope, as the sources were named before the renaming.
          {"WITH a AS (SELECT 1 AS x) SELECT a.s.f FROM a",
           "WITH a__w0 AS (SELECT 1 AS x) SELECT a__w0.s.f FROM a__w0"},
          {"WITH a AS (SELECT 1 AS x) SELECT a.a.f FROM a",
           "WITH a__w0 AS (SELECT 1 AS x) SELECT a.a.f FROM a__w0"},
          {"WITH a AS (SELECT 1 AS x) SELECT a.t.f FROM a, b AS t",
           "WITH a__w0 AS (SELECT 1 AS x) SELECT a.t.f FROM a__w0, b AS t"},
          // The ORDER BY of a set operation belongs to no scope; subqueries and lambdas in
          // expressions are read where they stand.
          {"WITH a AS (SELECT 1 AS x) SELECT a.x FROM a UNION SELECT a.x FROM a ORDER BY a.x",
           "WITH a__w0 AS (SELECT 1 AS x) SELECT a__w0.x FROM a__w0 UNION SELECT a__w0.x FROM "
           "a__w0 ORDER BY a.x"},
          {"WITH a AS (SELECT 1 AS x) SELECT LIST_TRANSFORM(a.l, a -> a + 1), (SELECT a.x FROM a) "
           "FROM a WHERE a.x IN (SELECT a.x FROM a)",
           "WITH a__w0 AS (SELECT 1 AS x) SELECT LIST_TRANSFORM(a__w0.l, a -> a + 1), (SELECT "
           "a__w0.x FROM a__w0) FROM a__w0 WHERE a__w0.x IN (SELECT a__w0.x FROM a__w0)"},
          // Only a qualifier that names a table of its scope is renamed, however deep: a
          // struct field's column stays, and so does one named after a table of another scope.
          {"WITH a AS (SELECT 1 AS x) SELECT CASE WHEN s.f > 0 THEN CAST(a.x AS INT) END AS z, "
           "(SELECT a.y FROM b) AS w FROM a",
           "WITH a__w0 AS (SELECT 1 AS x) SELECT CASE WHEN s.f > 0 THEN CAST(a__w0.x AS INT) END "
           "AS z, (SELECT a.y FROM b) AS w FROM a__w0"},
          // A table joined inside a parenthesised source is the scope's as well, though it is
          // not its FROM's or a join's own.
          {"WITH a AS (SELECT 1 AS x), b AS (SELECT 2 AS y) SELECT b.y + 1 AS z FROM (a JOIN b ON "
           "TRUE)",
           "WITH a__w0 AS (SELECT 1 AS x), b__w0 AS (SELECT 2 AS y) SELECT b__w0.y + 1 AS z FROM "
           "a__w0 JOIN b__w0 ON TRUE"},
          // A CTE and a table without a name: a bare column reads the empty name as its table
          // part, and takes the new one.
          {"WITH \"\" AS (SELECT 1 AS x) SELECT x, t.x FROM \"\", t",
           "WITH __w0 AS (SELECT 1 AS x) SELECT __w0.x, t.x FROM \"__w0\", t"},
      },
      [](const auto& t) { return uniquify_cte_names(t); });
}

// A second renaming finds the columns the first renamed in place under their new names.
TEST(SqlgUniqueNames, RenamesAgainWhatItRenamed) {
  check({{"WITH a AS (SELECT 1 AS x) SELECT CAST(a.x AS INT) AS z FROM a",
          "WITH a__w0__w0 AS (SELECT 1 AS x) SELECT CAST(a__w0__w0.x AS INT) AS z FROM "
          "a__w0__w0"}},
        [](const auto& t) {
          NodePtr once = t->copy();
          uniquify_cte_names_in_place(once);
          uniquify_cte_names_in_place(once);
          return once;
        });
}

// The passes number repeated names by the runs of one name: every run holds the places of
// exactly one name, in place order, whatever the names' lengths and bytes.
TEST(SqlgUniqueNames, NameRunsGroupEqualNamesOnly) {
  const std::vector<std::string_view> names = {"ab", "b", "", "ba", "ab", "abc", "", "b", "ab"};
  std::vector<std::size_t> places(names.size());
  for (std::size_t i = 0; i < places.size(); ++i) places[i] = places.size() - 1 - i;
  std::vector<std::vector<std::size_t>> runs;
  for_each_name_run(
      places, [&](std::size_t i) { return names[i]; },
      [&](std::size_t first, std::size_t last) {
        runs.emplace_back(places.begin() + first, places.begin() + last);
      });
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<std::vector<std::size_t>>{{0, 4, 8}, {1, 7}, {2, 6}, {3}, {5}}));
}

TEST(SqlgCteFlatten, OrdersTheRootBlockByDependency) {
  check(
      {
          // A CTE that names a later sibling reads an outer table of that name, not the
          // sibling: no dependency, no reordering.
          {"WITH a AS (SELECT * FROM c), b AS (SELECT 1 AS y), c AS (SELECT 2 AS z) SELECT * FROM "
           "a",
           "WITH a__w0 AS (SELECT * FROM c), b__w0 AS (SELECT 1 AS y), c__w0 AS (SELECT 2 AS z) "
           "SELECT * FROM a__w0"},
          {"WITH a AS (SELECT 1 AS x), b AS (SELECT 2 AS x), c AS (SELECT * FROM b), d AS (SELECT "
           "* "
           "FROM a) SELECT * FROM c, d",
           "WITH a__w0 AS (SELECT 1 AS x), b__w0 AS (SELECT 2 AS x), d__w0 AS (SELECT * FROM "
           "a__w0), "
           "c__w0 AS (SELECT * FROM b__w0) SELECT * FROM c__w0, d__w0"},
          // RECURSIVE exactly when a root CTE reads itself.
          {"WITH RECURSIVE a AS (SELECT 1 AS x) SELECT * FROM a",
           "WITH a__w0 AS (SELECT 1 AS x) SELECT * FROM a__w0"},
          {"WITH RECURSIVE r AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM r WHERE n < 3) "
           "SELECT * FROM r",
           "WITH RECURSIVE r__w0 AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM r__w0 WHERE n < 3) "
           "SELECT * FROM r__w0"},
          // A cycle leaves the block in its first order.
          {"WITH a AS (SELECT * FROM b), b AS (SELECT * FROM a) SELECT * FROM a",
           "WITH a__w0 AS (SELECT * FROM b), b__w0 AS (SELECT * FROM a__w0) SELECT * FROM a__w0"},
          // Duplicated derived-table aliases are numbered, with their SELECT's columns.
          {"WITH p AS (SELECT s.x FROM (SELECT 1 AS x) AS s), q AS (SELECT s.x FROM (SELECT 2 AS "
           "x) "
           "AS s) SELECT * FROM p, q",
           "WITH p__w0 AS (SELECT s_1.x FROM (SELECT 1 AS x) AS s_1), q__w0 AS (SELECT s_2.x FROM "
           "(SELECT 2 AS x) AS s_2) SELECT * FROM p__w0, q__w0"},
          // A column deep in an expression is renamed too, beside parts that name no source.
          {"WITH p AS (SELECT COALESCE(s.x + 1, 0) AS z, CAST(y AS INT) AS w FROM (SELECT 1 AS x, "
           "2 AS y) AS s), q AS (SELECT s.x FROM (SELECT 2 AS x) AS s) SELECT * FROM p, q",
           "WITH p__w0 AS (SELECT COALESCE(s_1.x + 1, 0) AS z, CAST(y AS INT) AS w FROM (SELECT 1 "
           "AS x, 2 AS y) AS s_1), q__w0 AS (SELECT s_2.x FROM (SELECT 2 AS x) AS s_2) SELECT * "
           "FROM p__w0, q__w0"},
          // Two repeated aliases in one SELECT each take their number, with their columns.
          {"WITH p AS (SELECT s.x, u.y FROM (SELECT 1 AS x) AS s, (SELECT 2 AS y) AS u), q AS "
           "(SELECT s.x, u.y FROM (SELECT 3 AS x) AS s, (SELECT 4 AS y) AS u) SELECT * FROM p, q",
           "WITH p__w0 AS (SELECT s_1.x, u_1.y FROM (SELECT 1 AS x) AS s_1, (SELECT 2 AS y) AS "
           "u_1), q__w0 AS (SELECT s_2.x, u_2.y FROM (SELECT 3 AS x) AS s_2, (SELECT 4 AS y) AS "
           "u_2) SELECT * FROM p__w0, q__w0"},
          // A column of a nested SELECT names that SELECT's own source, not the renamed one.
          {"WITH p AS (SELECT s.x, (SELECT s.y FROM t AS s) AS z FROM (SELECT 1 AS x) AS s), q AS "
           "(SELECT s.x FROM (SELECT 2 AS x) AS s) SELECT * FROM p, q",
           "WITH p__w0 AS (SELECT s_1.x, (SELECT s.y FROM t AS s) AS z FROM (SELECT 1 AS x) AS "
           "s_1), q__w0 AS (SELECT s_2.x FROM (SELECT 2 AS x) AS s_2) SELECT * FROM p__w0, q__w0"},
          // A nested block stays; a root CTE it reads orders before the enclosing root CTE.
          {"WITH a AS (SELECT 1 AS x), b AS (SELECT 2 AS x), c AS (WITH i AS (SELECT * FROM b) "
           "SELECT "
           "* FROM i), d AS (SELECT * FROM a) SELECT * FROM c, d",
           "WITH a__w0 AS (SELECT 1 AS x), b__w0 AS (SELECT 2 AS x), d__w0 AS (SELECT * FROM "
           "a__w0), "
           "c__w0 AS (WITH i__w1 AS (SELECT * FROM b__w0) SELECT * FROM i__w1) SELECT * FROM "
           "c__w0, "
           "d__w0"},
          // A sibling read deep inside a body (a derived table in an EXISTS) is a
          // dependency; one named in the root SELECT is none. A derived alias repeated
          // between a body and the root SELECT is numbered in both.
          {"WITH a AS (SELECT 1 AS x), b AS (SELECT 2 AS x), c AS (SELECT * FROM t WHERE EXISTS "
           "(SELECT * FROM (SELECT * FROM b) AS s)), d AS (SELECT * FROM a) SELECT * FROM c, d, "
           "(SELECT * FROM c) AS s",
           "WITH a__w0 AS (SELECT 1 AS x), b__w0 AS (SELECT 2 AS x), d__w0 AS (SELECT * FROM "
           "a__w0), c__w0 AS (SELECT * FROM t WHERE EXISTS(SELECT * FROM (SELECT * FROM b__w0) AS "
           "s_2)) SELECT * FROM c__w0, d__w0, (SELECT * FROM c__w0) AS s_1"},
          // Repeated derived aliases at one depth are numbered in the block's new order.
          {"WITH a AS (SELECT 1 AS x), b AS (SELECT 2 AS x), c AS (SELECT * FROM (SELECT * FROM b) "
           "AS s), d AS (SELECT * FROM (SELECT * FROM a) AS s) SELECT * FROM c, d",
           "WITH a__w0 AS (SELECT 1 AS x), b__w0 AS (SELECT 2 AS x), d__w0 AS (SELECT * FROM "
           "(SELECT * FROM a__w0) AS s_1), c__w0 AS (SELECT * FROM (SELECT * FROM b__w0) AS s_2) "
           "SELECT * FROM c__w0, d__w0"},
      },
      [](const auto& t) { return cte_flatten(t); });
}

TEST(SqlgCteFlatten, ReportsTheCycleMembers) {
  try {
    cte_flatten_detail::toposort({"a", "b", "c", "d"}, {{1}, {0}, {}, {0}});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Cycle among CTEs (cannot flatten): ['a', 'b', 'd']");
  }
}

// The order check stands in for the sort on every block it accepts: over every way that up
// to four names can read one another, it accepts a block exactly when the sort keeps the WITH
// order (a cycle, which the sort refuses, never).
TEST(SqlgCteFlatten, KeepsWithOrderExactlyWhenTheSortDoes) {
  const std::vector<std::string_view> all = {"a", "b", "c", "d"};
  for (std::size_t n = 1; n <= all.size(); ++n) {
    const std::vector<std::string_view> names(all.begin(), all.begin() + n);
    const std::size_t pairs = n * (n - 1);
    for (std::size_t graph = 0; graph < (std::size_t{1} << pairs); ++graph) {
      std::vector<std::vector<std::size_t>> deps(n);
      std::vector<std::size_t> start, reads;
      std::size_t bit = 0;
      for (std::size_t i = 0; i < n; ++i) {
        start.push_back(reads.size());
        for (std::size_t j = 0; j < n; ++j) {
          if (j == i) continue;
          if (graph >> bit++ & 1) {
            deps[i].push_back(j);
            reads.push_back(j);
          }
        }
      }
      start.push_back(reads.size());
      bool kept = false;
      try {
        const std::vector<std::size_t> order = cte_flatten_detail::toposort(names, deps);
        kept = true;
        for (std::size_t i = 0; i < n; ++i) kept = kept && order[i] == i;
      } catch (const std::invalid_argument&) {
      }
      EXPECT_EQ(cte_flatten_detail::keeps_with_order(start, reads), kept)
          << "names " << n << ", graph " << graph;
    }
  }
}

TEST(SqlgScopeUnits, ListsCtesThenAliasedSubqueries) {
  auto tree = parse_one(
      "WITH a AS (SELECT 1 AS x), b AS (SELECT 1 AS x UNION ALL SELECT 2), c AS (WITH n AS (SELECT "
      "3 "
      "AS z) SELECT * FROM n) SELECT * FROM a, (SELECT 2 AS y) AS t, (SELECT 3 AS w)");
  std::vector<std::string> names;
  for (const auto& [name, select] : scope_units(tree)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c", "n", "t"}));
  EXPECT_EQ(root_select(tree), tree);
  EXPECT_TRUE(scope_units(parse_one("SELECT 1")).empty());
  EXPECT_EQ(root_select(parse_one("1 + 2")), nullptr);
}

TEST(SqlgUppercase, UpperCasesBareStructFieldColumns) {
  check(
      {
          {"SELECT {'n': col, 'm': CAST(col AS INT), 'k': CAST(CAST(col AS INT) AS INT), 'q': "
           "t.col, "
           "'r': \"Col\", 's': 1, 'u': {'v': inner_col}} AS s, col FROM t",
           "SELECT {'n': COL, 'm': CAST(COL AS INT), 'k': CAST(CAST(col AS INT) AS INT), 'q': "
           "t.col, "
           "'r': \"COL\", 's': 1, 'u': {'v': INNER_COL}} AS s, col FROM t"},
      },
      [](const auto& t) { return uppercase_pass_struct_columns(t); });
}

TEST(SqlgFoldStructFields, ThreadsFieldsAsFlatColumns) {
  auto qualified = [](const auto& t) { return fold_struct_fields(qualify_tree_columns(t)); };
  check(
      {
          // The construction gains every field; the extraction reads the flat column.
          {"WITH c AS (SELECT {'a': x, 'b': y} AS s FROM src) SELECT c.s.a FROM c",
           "WITH c AS (SELECT {'a': src.x, 'b': src.y} AS s, src.x AS \"s__a\", src.y AS \"s__b\" "
           "FROM src) SELECT \"c\".\"s__a\" FROM c"},
          // A pass-through unit threads the flats under its own name, without the cast.
          {"WITH c AS (SELECT {'a': 1, 'b': 2} AS s), d AS (SELECT CAST(c.s AS STRUCT(a INT, b "
           "INT)) "
           "AS s2 FROM c) SELECT d.s2.a AS v FROM d",
           "WITH c AS (SELECT {'a': 1, 'b': 2} AS s, 1 AS \"s__a\", 2 AS \"s__b\"), d AS (SELECT "
           "CAST(c.s AS STRUCT(a INT, b INT)) AS s2, \"c\".\"s__a\" AS \"s2__a\", \"c\".\"s__b\" "
           "AS \"s2__b\" FROM c) SELECT \"d\".\"s2__a\" AS v FROM d"},
          // Another use of the struct column blocks it everywhere.
          {"WITH c AS (SELECT {'a': 1} AS s) SELECT c.s.a FROM c WHERE NOT c.s IS NULL",
           "WITH c AS (SELECT {'a': 1} AS s) SELECT c.s.a FROM c WHERE NOT c.s IS NULL"},
          // A field the constructor does not name stays an extraction.
          {"WITH c AS (SELECT {'a': 1} AS s) SELECT c.s.z FROM c",
           "WITH c AS (SELECT {'a': 1} AS s, 1 AS \"s__a\") SELECT c.s.z FROM c"},
          // Two derived tables named t in different units, the second a pass later to get the
          // flat: each is threaded by its own flats, and a reference to t reads the flat only
          // once both project it.
          {"WITH c AS (SELECT {'a': 1} AS s), c2 AS (SELECT c.s AS s FROM c), d AS (SELECT t.s "
           "AS s FROM (SELECT c.s AS s FROM c) AS t), e AS (SELECT t.s AS s FROM (SELECT c2.s AS "
           "s FROM c2) AS t) SELECT d.s.a AS x, e.s.a AS y FROM d, e",
           "WITH c AS (SELECT {'a': 1} AS s, 1 AS \"s__a\"), c2 AS (SELECT c.s AS s, "
           "\"c\".\"s__a\" AS \"s__a\" FROM c), d AS (SELECT t.s AS s, \"t\".\"s__a\" AS "
           "\"s__a\" FROM (SELECT c.s AS s, \"c\".\"s__a\" AS \"s__a\" FROM c) AS t), e AS "
           "(SELECT t.s AS s, \"t\".\"s__a\" AS \"s__a\" FROM (SELECT c2.s AS s, "
           "\"c2\".\"s__a\" AS \"s__a\" FROM c2) AS t) SELECT \"d\".\"s__a\" AS x, "
           "\"e\".\"s__a\" AS y FROM d, e"},
      },
      qualified);
  check({{"SELECT 1 AS x", "SELECT 1 AS x"}}, [](const auto& t) { return fold_struct_fields(t); });
}

TEST(SqlgFoldStructFields, Analyses) {
  using namespace fold_detail;
  EXPECT_EQ(flat("address", "City"), "address__City");
  EXPECT_EQ(flat("a__b", "c"), flat("a", "b__c"));
  auto tree = parse_one("WITH c1 AS (SELECT {'x': a, 'y': b, 'x': z} AS s, {'p': 1} AS t) SELECT 1",
                        "duckdb");
  auto cons = constructions(tree);
  ASSERT_EQ(cons.size(), 2u);
  EXPECT_EQ(cons[0].first, std::make_pair(std::string("c1"), std::string("s")));
  ASSERT_EQ(cons[0].second.size(), 2u);
  EXPECT_EQ(cons[0].second[0].first, "x");
  EXPECT_EQ(cons[0].second[0].second->sql(), "z");  // first place, last value
  auto blocked = blocked_struct_cols(parse_one("SELECT u.s.a, s, s AS k FROM u GROUP BY s"), {"s"});
  EXPECT_EQ(blocked, std::set<std::string>{"s"});
  EXPECT_TRUE(blocked_struct_cols(parse_one("SELECT u.s.a, s, s AS k FROM u"), {"s"}).empty());
  auto alias_cast =
      parse_one("SELECT CAST({'a': 1} AS STRUCT(a INT)) AS v", "duckdb")->expressions()[0];
  EXPECT_TRUE(proj_value(alias_cast)->is(sqltree::Kind::Struct));
}

TEST(SqlgColumnPruning, DropsWhatNothingReads) {
  check(
      {
          {"WITH a AS (SELECT 1 AS x, 2 AS y, 3 AS z) SELECT a.x, a.z FROM a",
           "WITH a AS (SELECT 1 AS x, 3 AS z) SELECT a.x, a.z FROM a"},
          {"WITH a AS (SELECT 1 AS x, 2 AS y) SELECT 1 FROM a",
           "WITH a AS (SELECT 1 AS x) SELECT 1 FROM a"},
          // A chain frees columns one link per pass.
          {"WITH a AS (SELECT 1 AS x, 2 AS y), b AS (SELECT a.x AS u, a.y AS v FROM a) SELECT b.u "
           "FROM b",
           "WITH a AS (SELECT 1 AS x), b AS (SELECT a.x AS u FROM a) SELECT b.u FROM b"},
          // A select that reads unqualified names may read them from any of its sources,
          // which keep their columns; so does a derived table read through a star.
          {"WITH a AS (SELECT 1 AS x, 2 AS y) SELECT 1 FROM a ORDER BY y",
           "WITH a AS (SELECT 1 AS x, 2 AS y) SELECT 1 FROM a ORDER BY y"},
          {"SELECT q.f FROM (SELECT *, 1 AS f, 2 AS g FROM (SELECT 1 AS id, 2 AS n) AS w) AS q",
           "SELECT q.f FROM (SELECT *, 1 AS f FROM (SELECT 1 AS id, 2 AS n) AS w) AS q"},
          {"SELECT q.f FROM (SELECT ID AS f FROM (SELECT 1 AS id, 2 AS n) AS w) AS q",
           "SELECT q.f FROM (SELECT ID AS f FROM (SELECT 1 AS id, 2 AS n) AS w) AS q"},
          // A read through a table alias counts, and a star keeps every column.
          {"WITH a AS (SELECT 1 AS x, 2 AS y, 3 AS z), b AS (SELECT t.y FROM a AS t) SELECT b.y "
           "FROM b",
           "WITH a AS (SELECT 2 AS y), b AS (SELECT t.y FROM a AS t) SELECT b.y FROM b"},
          {"WITH a AS (SELECT 1 AS x, 2 AS y) SELECT * FROM a",
           "WITH a AS (SELECT 1 AS x, 2 AS y) SELECT * FROM a"},
      },
      [](const auto& t) { return column_pruning(t); });
  check({{"WITH a AS (SELECT 1 AS x, 2 AS y) SELECT a.x FROM a",
          "WITH a AS (SELECT 1 AS x, 2 AS y) SELECT a.x FROM a"}},
        [](const auto& t) { return column_pruning(t, "duckdb", 0); });
}

TEST(SqlgFoldStructs, FoldsFieldsOfStructsBuiltOnTheSpot) {
  check(
      {
          {"SELECT {'a': 1, 'b': 2}.b", "SELECT 2"},
          {"SELECT {'a': 1, 'b': 2}['b'], {'a': 1}[a], {'a': 1}[1], {'a': 1}[t.a]",
           "SELECT 2, 1, {'a': 1}[1], {'a': 1}[t.a]"},
          {"SELECT {'a': 1}.A, CAST({'a': 1} AS STRUCT(a INT)).a, {'a': {'b': 5}}.a.b",
           "SELECT {'a': 1}.A, 1, 5"},
      },
      [](const auto& t) { return fold_structs(t); });
}
