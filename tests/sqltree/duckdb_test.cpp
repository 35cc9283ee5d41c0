// Runs every DuckDB rendering of the golden cases in the embedded DuckDB, all in one
// query, and compares each value with the expected one.

#include <duckdb.h>
#include <gtest/gtest.h>

#include "golden_cases.hpp"
#include "sqltree/parser.hpp"

using namespace sqltree;

namespace {

class DuckDb {
 public:
  DuckDb() {
    if (duckdb_open(nullptr, &db_) != DuckDBSuccess) throw std::runtime_error("cannot open DuckDB");
    if (duckdb_connect(db_, &con_) != DuckDBSuccess)
      throw std::runtime_error("cannot connect to DuckDB");
  }
  ~DuckDb() {
    duckdb_disconnect(&con_);
    duckdb_close(&db_);
  }
  // The first row of a query as texts (NULL as "NULL"), or the error text.
  std::vector<std::string> row(const std::string& sql, std::string* error) {
    duckdb_result result;
    std::vector<std::string> out;
    if (duckdb_query(con_, sql.c_str(), &result) != DuckDBSuccess) {
      *error = duckdb_result_error(&result);
      duckdb_destroy_result(&result);
      return out;
    }
    idx_t columns = duckdb_column_count(&result);
    for (idx_t c = 0; c < columns; ++c) {
      char* v = duckdb_value_varchar(&result, c, 0);
      out.emplace_back(v ? v : "NULL");
      duckdb_free(v);
    }
    duckdb_destroy_result(&result);
    return out;
  }
  // Every row of a query, each as its values' texts joined by tabs, or the error text.
  std::vector<std::string> rows(const std::string& sql, std::string* error) {
    duckdb_result result;
    std::vector<std::string> out;
    if (duckdb_query(con_, sql.c_str(), &result) != DuckDBSuccess) {
      *error = duckdb_result_error(&result);
      duckdb_destroy_result(&result);
      return out;
    }
    const idx_t columns = duckdb_column_count(&result);
    const idx_t count = duckdb_row_count(&result);
    for (idx_t r = 0; r < count; ++r) {
      std::string line;
      for (idx_t c = 0; c < columns; ++c) {
        char* v = duckdb_value_varchar(&result, c, r);
        if (c) line += '\t';
        line += v ? v : "NULL";
        duckdb_free(v);
      }
      out.push_back(std::move(line));
    }
    duckdb_destroy_result(&result);
    return out;
  }

 private:
  duckdb_database db_;
  duckdb_connection con_;
};

}  // namespace

TEST(sqltreeDuckDb, GoldenRenderingsGiveTheExpectedValues) {
  std::vector<const sqltree_test::Golden*> executed;
  std::string sql = "SELECT ";
  for (const auto& c : sqltree_test::golden_cases()) {
    if (!c.value || std::string_view(c.duckdb) == "!") continue;
    std::string text = c.build()->sql("duckdb");
    ASSERT_EQ(text, c.duckdb) << c.name;
    if (!executed.empty()) sql += ", ";
    sql += "CAST((" + text + ") AS VARCHAR)";
    executed.push_back(&c);
  }
  ASSERT_GT(executed.size(), 100u);
  DuckDb db;
  std::string error;
  std::vector<std::string> values = db.row(sql, &error);
  if (!error.empty()) {
    // Find the culprit to make the failure readable.
    for (const auto* c : executed) {
      std::string one_error;
      db.row("SELECT CAST((" + std::string(c->duckdb) + ") AS VARCHAR)", &one_error);
      EXPECT_TRUE(one_error.empty()) << c->name << ": " << one_error;
    }
    FAIL() << error;
  }
  ASSERT_EQ(values.size(), executed.size());
  for (std::size_t i = 0; i < executed.size(); ++i)
    EXPECT_EQ(values[i], executed[i]->value) << executed[i]->name;
}

TEST(sqltreeDuckDb, QueryTreesRun) {
  // A query with CTEs, joins, UNNEST, VALUES, windows and set operations, built as a tree.
  NodePtr base = select({alias_(number_literal(1), "k"),
                         alias_(array({number_literal(10), number_literal(20)}), "xs")});
  NodePtr exploded = select({column("k", "b"), column("x", "u")})
                         ->from_(table(to_identifier("base"), "b"))
                         ->join(unnest({column("xs", "b")}, "u", {"x"}), nullptr, "CROSS");
  NodePtr v = values({{number_literal(1), string_literal("one")}}, "n", {"k", "label"});
  NodePtr q =
      select({column("label", "n"), alias_(func("SUM", {column("x", "e")}), "total"),
              alias_(window(func("ROW_NUMBER", {}), {}, {ordered(column("label", "n"))}), "rn")})
          ->from_(table(to_identifier("exploded"), "e"))
          ->join(v, eq(column("k", "e"), column("k", "n")), "INNER")
          ->group_by({column("label", "n")})
          ->having(binary(Kind::GT, func("SUM", {column("x", "e")}), number_literal(0)))
          ->order_by({ordered(column("label", "n"), false, true)});
  q->with_("base", base)->with_("exploded", exploded);
  NodePtr all =
      union_(q, select({string_literal("none"), number_literal(0), number_literal(0)}), false);
  DuckDb db;
  for (bool pretty : {false, true}) {
    std::string error;
    std::vector<std::string> row = db.row(all->sql("duckdb", pretty), &error);
    ASSERT_TRUE(error.empty()) << error << "\n" << all->sql("duckdb", pretty);
    EXPECT_EQ(row, (std::vector<std::string>{"one", "30", "1"}));
  }
}

TEST(sqltreeDuckDb, ReadTextsWrittenBackGiveTheSameRows) {
  // DuckDB texts read into trees and written back as DuckDB must mean what they said: each
  // text and its round trip give the same rows in the same order.
  const char* const texts[] = {
      "SELECT LPAD('ab', 5, '*') AS l, RPAD('ab', 5, '*') AS r, lpad('x', 3, '-') AS s",
      // DuckDB's own spellings that other engines give another meaning.
      "SELECT DATE_ADD(DATE '2024-01-30', INTERVAL 3 DAY) AS d, DATE_ADD(TIMESTAMP "
      "'2024-01-30 10:00:00', INTERVAL 2 HOUR) AS t",
      "SELECT CONTAINS('abc', 'b') AS s, CONTAINS([1, 2], 2) AS l",
      "SELECT LEN('abc') AS s, LEN([1, 2]) AS l",
      "SELECT STRING_AGG(DISTINCT x, ',' ORDER BY x) AS o, STRING_AGG(DISTINCT x, '-') IS NOT "
      "NULL AS d FROM (VALUES ('b'), ('a'), ('b')) t(x)",
      "SELECT STRING_AGG(x, ';' ORDER BY x DESC) AS o FROM (VALUES ('b'), ('a')) t(x)",
      "SELECT a, b FROM (VALUES (2, 'x'), (1, 'y'), (1, 'a')) t(a, b) ORDER BY ALL",
      "SELECT a FROM (VALUES (2), (1)) t(a) ORDER BY ALL DESC",
      // An array subquery is the array of its rows, not an array of one scalar subquery.
      "SELECT ARRAY(SELECT x * 2 FROM (VALUES (1), (2)) t(x) ORDER BY x) AS a",
      "WITH RECURSIVE t(k, v) AS (SELECT 1, 10 UNION ALL SELECT k + 1, v * 2 FROM t WHERE k < 3) "
      "SELECT k, v FROM t ORDER BY k",
  };
  DuckDb db;
  for (const char* text : texts) {
    std::string error;
    const std::vector<std::string> expected = db.rows(text, &error);
    ASSERT_TRUE(error.empty()) << error << "\n" << text;
    const std::string written = parse_one(text, "duckdb")->sql("duckdb");
    const std::vector<std::string> got = db.rows(written, &error);
    ASSERT_TRUE(error.empty()) << error << "\n" << text << "\nwritten as\n" << written;
    EXPECT_EQ(got, expected) << text << "\nwritten as\n" << written;
  }
}
