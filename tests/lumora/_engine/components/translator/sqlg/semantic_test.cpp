// Every optimiser rule and every optimisation level keeps the rows of a query: the SQL before
// and after runs in DuckDB over a corpus of the shapes this compiler emits (CTE chains by
// layer, joins on keys, aggregates, UNNEST, struct access, window functions).

#include <gtest/gtest.h>

#include <algorithm>

#include "lumora/_engine/components/translator/trees/optimization/levels.hpp"
#include "lumora/_engine/components/translator/trees/optimization/sqlg_optimize.hpp"
#include "lumora/_engine/components/translator/trees/render.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "sqltree/optimizer/optimizer.hpp"
#include "sqltree/parser.hpp"

using namespace lumora::sqlg;
namespace opt = sqltree::optimizer;

namespace {

// The rows are picked so that a wrong rewrite changes a result. Tags are filled, empty and NULL;
// amount, kind, a whole struct and a struct field are each NULL somewhere. User 4 has no events
// and entity 3 has no user, so inner and left joins give different rows.
const char* kSetup = R"(
CREATE TABLE events (entity_id INTEGER, ts INTEGER, amount DOUBLE, kind VARCHAR,
                     tags VARCHAR[], info STRUCT(city VARCHAR, zip INTEGER));
INSERT INTO events VALUES
  (1, 1, 10.0, 'a', ['x', 'y'], {'city': 'Oslo', 'zip': 1}),
  (1, 2, 20.0, 'b', ['y'], {'city': 'Oslo', 'zip': 1}),
  (2, 1, 5.0, 'a', [], {'city': 'Rome', 'zip': 2}),
  (2, 3, NULL, 'c', NULL, NULL),
  (3, 2, 7.5, NULL, ['z'], {'city': NULL, 'zip': 3});
CREATE TABLE users (id INTEGER, name VARCHAR, country VARCHAR);
INSERT INTO users VALUES (1, 'ann', 'no'), (2, 'bob', 'it'), (4, 'cy', 'fr');
)";

// A query belongs here only if its rows are fully determined, for instance LIMIT together with an
// ORDER BY on unique ids. Many are traps for a rule that goes too far. ORDER BY id LIMIT 2 yields
// ids 1 and 2, so the outer id > 1 leaves 2; moved below the LIMIT, it would let 4 in as well. The
// UNNEST whose tag is not read still sets the row count: the tag lists give 2 + 1 + 0 + 0 + 1 = 4
// rows, against 5 events.
const std::vector<const char*> kCorpus = {
    // CTE chains by layer, quoted feature columns.
    R"(WITH "CTE_0" AS (SELECT e.entity_id AS "ENTITY", e.amount AS "AMOUNT", e.kind AS "KIND" FROM events AS e),
       "CTE_1" AS (SELECT c."ENTITY", c."AMOUNT" * 2 AS "DOUBLE_AMOUNT", c."KIND" FROM "CTE_0" AS c WHERE c."AMOUNT" > 6),
       "CTE_2" AS (SELECT c."ENTITY", c."DOUBLE_AMOUNT" + 1 AS "PLUS" FROM "CTE_1" AS c)
       SELECT "CTE_2"."ENTITY", "CTE_2"."PLUS" FROM "CTE_2" WHERE "CTE_2"."PLUS" < 100)",
    R"(WITH b AS (SELECT entity_id, amount FROM events), a AS (SELECT entity_id, amount, 1 AS one FROM b)
       SELECT a.entity_id FROM a WHERE a.amount IS NOT NULL)",
    // Joins on keys, left joins to aggregates.
    R"(WITH agg AS (SELECT entity_id, SUM(amount) AS total, COUNT(*) AS n FROM events GROUP BY entity_id)
       SELECT u.id, u.name, agg.total FROM users AS u LEFT JOIN agg ON u.id = agg.entity_id)",
    R"(WITH agg AS (SELECT entity_id, MAX(ts) AS last_ts FROM events GROUP BY entity_id)
       SELECT u.id, u.name FROM users AS u LEFT JOIN agg ON u.id = agg.entity_id)",
    R"(SELECT u.name, e.amount FROM users AS u, events AS e WHERE u.id = e.entity_id AND e.amount > 6)",
    R"(SELECT u.name, s.total FROM users AS u JOIN (SELECT entity_id, SUM(amount) AS total FROM events GROUP BY entity_id) AS s
       ON u.id = s.entity_id WHERE s.total > 10 AND u.country <> 'fr')",
    R"(SELECT x.id FROM (SELECT id, name FROM users WHERE country = 'no') AS x
       JOIN (SELECT id, name FROM users WHERE country = 'no') AS y ON x.id = y.id)",
    // Aggregates, HAVING, DISTINCT, ordinals.
    R"(SELECT kind, COUNT(*) AS n, AVG(amount) AS avg_amount FROM events GROUP BY kind HAVING COUNT(*) > 0)",
    R"(WITH k AS (SELECT DISTINCT kind, entity_id FROM events) SELECT k.kind FROM k WHERE k.entity_id = 1)",
    R"(WITH g AS (SELECT kind, entity_id, COUNT(*) AS n FROM events GROUP BY 1, 2) SELECT g.kind, g.n FROM g WHERE g.entity_id = 2)",
    R"(WITH t AS (SELECT COUNT(*) AS n, SUM(amount) AS s FROM events) SELECT t.n FROM t)",
    // IN subqueries, EXISTS, scalar subqueries.
    R"(SELECT u.name FROM users AS u WHERE u.id IN (SELECT entity_id FROM events WHERE amount > 6))",
    R"(SELECT u.name FROM users AS u WHERE u.id NOT IN (SELECT entity_id FROM events WHERE entity_id IS NOT NULL))",
    R"(SELECT u.name FROM users AS u WHERE EXISTS (SELECT 1 FROM events AS e WHERE e.entity_id = u.id))",
    R"(SELECT u.name, (SELECT MAX(e.amount) FROM events AS e WHERE e.entity_id = u.id) AS top FROM users AS u)",
    // UNNEST.
    R"(WITH t AS (SELECT entity_id, UNNEST(tags) AS tag FROM events) SELECT t.entity_id FROM t)",
    R"(SELECT e.entity_id, u.tag FROM events AS e CROSS JOIN UNNEST(e.tags) AS u(tag) WHERE u.tag <> 'y')",
    // Struct construction and access.
    R"(WITH c AS (SELECT entity_id, {'a': amount, 'b': kind} AS s FROM events),
       d AS (SELECT c.entity_id, c.s AS s2 FROM c)
       SELECT d.entity_id, d.s2.a AS a, d.s2.b AS b FROM d)",
    R"(WITH c AS (SELECT entity_id, {'City': info.city, 'zip': info.zip} AS s FROM events)
       SELECT c.s.City AS city FROM c WHERE c.s.zip > 1)",
    R"(SELECT {'a': 1, 'b': 2}.b AS v, e.info.city FROM events AS e)",
    // Window functions.
    R"(WITH w AS (SELECT entity_id, ts, amount, ROW_NUMBER() OVER (PARTITION BY entity_id ORDER BY ts DESC) AS rn FROM events)
       SELECT w.entity_id, w.amount FROM w WHERE w.rn = 1)",
    R"(WITH w AS (SELECT entity_id, SUM(amount) OVER (PARTITION BY entity_id) AS total FROM events) SELECT w.entity_id, w.total FROM w WHERE w.entity_id > 1)",
    // Set operations, recursion, constants.
    R"(WITH a AS (SELECT id FROM users UNION ALL SELECT entity_id FROM events) SELECT a.id FROM a WHERE a.id > 1)",
    R"(WITH RECURSIVE r AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM r WHERE n < 5) SELECT r.n FROM r)",
    R"(SELECT entity_id FROM events WHERE (1 = 1 AND amount > 6) OR (kind = 'a' AND NOT NOT TRUE) OR NULL)",
    R"(SELECT CASE WHEN FALSE THEN 1 WHEN TRUE THEN 2 ELSE 3 END AS c, 1 + 2 * 3 AS k, NULL IS NULL AS t FROM users)",
    R"(SELECT entity_id FROM events WHERE (kind = 'a' AND ts = 1) OR (kind = 'b' AND ts = 2))",
    R"(SELECT s.id FROM (SELECT id FROM users ORDER BY id LIMIT 2) AS s WHERE s.id > 1)",
    R"(WITH unused AS (SELECT 1 AS x), used AS (SELECT 2 AS y) SELECT used.y FROM used)",
    // A source query written by the user, wrapped: read through a star and through names
    // that are unqualified and spelt in another letter case than the user's columns.
    R"(SELECT s.k, q.f FROM (SELECT 1 AS k) AS s LEFT JOIN (SELECT *, {'a': _w.id, 'b': label} AS f
       FROM (SELECT CAST(ID AS BIGINT) AS ID, NAME AS LABEL FROM (SELECT 1 AS id, 'x' AS name, 0 AS unused) AS _source) AS _w) AS q
       ON q.id = s.k)",
};

// Reduces a result to sorted strings, one per row, so that two results compare as multisets:
// duplicates count, order does not. Column names are left out, and an error from the query passes
// to the caller.
std::vector<std::string> rows(lumora::db::DuckDB& db, const std::string& sql) {
  auto result = db.query(sql);
  std::vector<std::string> out;
  for (const auto& row : result.rows) {
    std::string r;
    // The separator keeps neighbouring values apart: 1, 23 becomes "1|23|" and 12, 3 becomes
    // "12|3|", where both would otherwise read "123".
    for (const auto& v : row) r += v.repr() + "|";
    out.push_back(r);
  }
  // Without an ORDER BY, SQL promises no row order, and a rewritten join may well deliver its rows
  // differently.
  std::sort(out.begin(), out.end());
  return out;
}

// GoogleTest builds a new fixture object for each test, so every test starts from a fresh database
// filled by kSetup.
class SqlgSemantic : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<lumora::db::DuckDB>(lumora::db::DuckDB::open());
    db_->execute(kSetup);
  }
  // The first query runs outside the try block: if it fails, the corpus itself is broken and the
  // exception ends the test. A failure of the rewritten query is recorded with its text and the
  // caller's loop goes on to the next case.
  void same_rows(const std::string& before, const std::string& after, const std::string& what) {
    std::vector<std::string> expected = rows(*db_, before);
    std::vector<std::string> got;
    try {
      got = rows(*db_, after);
    } catch (const std::exception& e) {
      ADD_FAILURE() << what << " fails in DuckDB: " << e.what() << "\n" << after;
      // Leaving here avoids a second, misleading report that compares the expected rows with an
      // empty list.
      return;
    }
    EXPECT_EQ(got, expected) << what << "\nbefore: " << before << "\nafter: " << after;
  }
  std::unique_ptr<lumora::db::DuckDB> db_;
};

}  // namespace

// Runs the rules one at a time, so that a failure names the rule at fault, and then the whole of
// sqlg_optimize_tree, where the rules act on each other's output.
TEST_F(SqlgSemantic, EveryRuleKeepsTheRows) {
  const opt::Rule* qualify = opt::find_rule("qualify");
  for (const char* query : kCorpus) {
    auto tree = sqltree::parse_one(query, "duckdb");
    // The baseline is the tree rendered back to SQL, not the corpus text, so anything parsing and
    // rendering change is on both sides and is not blamed on a rule.
    std::string before = tree->sql("duckdb");
    for (const opt::Rule& rule : opt::default_rules()) {
      // The list can hold entries that carry no function; there is nothing to run for them.
      if (!rule.fn) continue;
      // Each rule gets a tree that qualify has already worked on, with tables and columns named in
      // full.
      std::vector<opt::Rule> rules{*qualify};
      // When the rule under test is qualify itself, it is already in the list and must not run
      // twice.
      if (rule.fn != qualify->fn) rules.push_back(rule);
      auto out = opt::optimize(tree, "duckdb", rules);
      same_rows(before, out->sql("duckdb"), std::string(rule.name));
    }
    same_rows(before, sqlg_optimize_tree(tree, "duckdb")->sql("duckdb"), "sqlg_optimize");
    // All the runs above start from the same tree, so none may alter it; otherwise later rules
    // would be tested on input that was already rewritten.
    EXPECT_EQ(tree->sql("duckdb"), before);
  }
}

// Taking the levels from enum_members means that a level added to the enum is tested here without
// a change to this loop.
TEST_F(SqlgSemantic, EveryLevelKeepsTheRows) {
  for (const char* query : kCorpus) {
    auto tree = sqltree::parse_one(query, "duckdb");
    std::string before = sqlglot_expression_to_sql(*tree, "duckdb");
    // The passes for another target change nothing DuckDB would read differently either
    // (DataFusion's names all fold to lower case, which DuckDB matches as before).
    for (const char* target : {"duckdb", "datafusion"})
      for (auto level : lumora::shared::enum_members<SqlgOptimizationLevel>()) {
        // The target only steers which passes run. The result is rendered as DuckDB SQL in both
        // cases, since DuckDB has to execute it.
        auto out = run_pipeline(level, tree, target);
        same_rows(before, sqlglot_expression_to_sql(*out, "duckdb"),
                  std::string(lumora::shared::enum_value(level)) + " for " + target);
      }
  }
}

// A rule that did nothing would pass the row tests, so this one pins the exact text each listed
// rule produces. Only text is compared: the queries are never run, and their tables need not
// exist.
TEST_F(SqlgSemantic, RulesRewriteWhereTheyApply) {
  struct Case {
    const char* rule;
    const char* input;
    const char* expected;
  };
  // Some pairs show a rule's limit. eliminate_joins drops the LEFT JOIN because GROUP BY k gives
  // at most one row per key, so the join neither loses nor repeats users; once s.m is selected,
  // the join stays. unnest_subqueries adds DISTINCT, since a repeated t.k would otherwise repeat
  // the user. eliminate_ctes works through a chain: with b gone, nothing reads a. normalize turns
  // (A AND B) OR C into (A OR C) AND (B OR C).
  const std::vector<Case> cases = {
      {"eliminate_ctes", "WITH a AS (SELECT 1 AS x), b AS (SELECT * FROM a) SELECT 2", "SELECT 2"},
      {"simplify", "SELECT * FROM t WHERE TRUE AND (x > 1 OR FALSE) AND NOT NOT y",
       "SELECT * FROM \"t\" AS \"t\" WHERE \"t\".\"x\" > 1 AND \"t\".\"y\""},
      {"pushdown_predicates", "SELECT s.a FROM (SELECT x AS a FROM t) AS s WHERE s.a > 1",
       "SELECT \"s\".\"a\" FROM (SELECT \"t\".\"x\" AS \"a\" FROM \"t\" AS \"t\" WHERE \"t\".\"x\" "
       "> "
       "1) AS \"s\""},
      {"pushdown_projections", "SELECT s.a FROM (SELECT x AS a, y AS b FROM t) AS s",
       "SELECT \"s\".\"a\" FROM (SELECT \"t\".\"x\" AS \"a\" FROM \"t\" AS \"t\") AS \"s\""},
      {"eliminate_subqueries", "SELECT s.a FROM (SELECT x AS a FROM t) AS s",
       "WITH \"s\" AS (SELECT \"t\".\"x\" AS \"a\" FROM \"t\" AS \"t\") SELECT \"s\".\"a\" FROM "
       "\"s\" AS \"s\""},
      {"optimize_joins", "SELECT a.x FROM a, b WHERE a.k = b.k AND a.x > 1",
       "SELECT \"a\".\"x\" FROM \"a\" AS \"a\" JOIN \"b\" AS \"b\" ON \"a\".\"k\" = \"b\".\"k\" "
       "WHERE \"a\".\"x\" > 1"},
      {"eliminate_joins",
       "SELECT u.id FROM users AS u LEFT JOIN (SELECT k, MAX(v) AS m FROM t GROUP BY k) AS s ON "
       "u.id = s.k",
       "SELECT \"u\".\"id\" FROM \"users\" AS \"u\""},
      {"eliminate_joins",
       "SELECT u.id, s.m FROM users AS u LEFT JOIN (SELECT k, MAX(v) AS m FROM t GROUP BY k) AS s "
       "ON u.id = s.k",
       "SELECT \"u\".\"id\", \"s\".\"m\" FROM \"users\" AS \"u\" LEFT JOIN (SELECT "
       "\"t\".\"k\", MAX(\"t\".\"v\") AS \"m\" FROM \"t\" AS \"t\" GROUP BY \"t\".\"k\") AS "
       "\"s\" ON \"u\".\"id\" = \"s\".\"k\""},
      {"unnest_subqueries",
       "SELECT u.id FROM users AS u WHERE u.id IN (SELECT t.k FROM t) AND u.x > 1",
       "SELECT \"u\".\"id\" FROM \"users\" AS \"u\" JOIN (SELECT DISTINCT \"_q\".\"_u_value\" "
       "FROM (SELECT \"t\".\"k\" AS \"_u_value\" FROM \"t\" AS \"t\") AS \"_q\") AS \"_u_0\" ON "
       "\"u\".\"id\" = \"_u_0\".\"_u_value\" WHERE \"u\".\"x\" > 1"},
      // Without a schema, an unqualified column of the subquery may be the outer query's.
      {"unnest_subqueries", "SELECT u.id FROM users AS u WHERE u.id IN (SELECT k FROM t)",
       "SELECT \"u\".\"id\" FROM \"users\" AS \"u\" WHERE \"u\".\"id\" IN (SELECT \"k\" FROM "
       "\"t\" AS \"t\")"},
      {"normalize", "SELECT a FROM t WHERE (a = 1 AND b = 2) OR c = 3",
       "SELECT \"t\".\"a\" FROM \"t\" AS \"t\" WHERE (\"t\".\"a\" = 1 OR \"t\".\"c\" = 3) AND "
       "(\"t\".\"b\" = 2 OR \"t\".\"c\" = 3)"},
  };
  for (const Case& c : cases) {
    // The order matters: qualify prepares the names, then the rule under test works on them, and
    // quote_identifiers comes last, which is why every name in the expected texts is quoted.
    std::vector<opt::Rule> rules{*opt::find_rule("qualify"), *opt::find_rule(c.rule),
                                 *opt::find_rule("quote_identifiers")};
    EXPECT_EQ(opt::optimize(sqltree::parse_one(c.input, "duckdb"), "duckdb", rules)->sql("duckdb"),
              c.expected)
        << c.rule;
  }
  // A derived table that reads the query around it stays where it can see it.
  const std::vector<opt::Rule> hoist{*opt::find_rule("qualify"),
                                     *opt::find_rule("eliminate_subqueries")};
  // Here u.x belongs to the outer users AS u, which a CTE at the top could not see. The expected
  // text equals the input, and its names are bare because quote_identifiers is not in this list.
  EXPECT_EQ(opt::optimize(
                sqltree::parse_one("SELECT (SELECT MAX(s.v) FROM (SELECT u.x AS v) AS s) AS m FROM "
                                   "users AS u",
                                   "duckdb"),
                "duckdb", hoist)
                ->sql("duckdb"),
            "SELECT (SELECT MAX(s.v) FROM (SELECT u.x AS v) AS s) AS m FROM users AS u");
  // Columns of a derived table without alias stay unqualified: it has no name.
  opt::Context duckdb{"duckdb", {}};
  // qualify_columns is called directly, without the rest of qualify, so no table gets an alias
  // added and the derived table really is nameless when its column is looked up.
  EXPECT_EQ(
      opt::qualify_columns(sqltree::parse_one("SELECT k FROM (SELECT 1 AS k)", "duckdb"), duckdb)
          ->sql("duckdb"),
      "SELECT k FROM (SELECT 1 AS k)");
  // A CTE reads none of the sources of the query that holds it: s.f stays the field of its
  // own source's column, not one of the derived table the main query joins.
  EXPECT_EQ(opt::qualify_columns(sqltree::parse_one("WITH b AS (SELECT s.f AS g FROM t) SELECT g "
                                                    "FROM b CROSS JOIN (SELECT 1 AS s) AS c",
                                                    "duckdb"),
                                 duckdb)
                ->sql("duckdb"),
            "WITH b AS (SELECT s.f AS g FROM t) SELECT b.g FROM b CROSS JOIN (SELECT 1 AS s) AS c");
  // optimize answers this rule list with an exception and does not quietly hand back the tree
  // unchanged.
  EXPECT_THROW(opt::optimize(sqltree::parse_one("SELECT 1"), "duckdb",
                             std::vector<opt::Rule>{*opt::find_rule("merge_subqueries")}),
               sqltree::SqlTreeError);
}
