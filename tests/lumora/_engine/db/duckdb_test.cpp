/*
 * Runs SQL through the DuckDB wrapper and checks what comes back: values and type names, errors,
 * and the limits of a sandboxed connection. The tests share no fixture, so a test opens its own
 * connection, queries it and reads the result by row and column index or by column name. Failures
 * are expected as exceptions, with separate types for the time and memory limits. One test depends
 * on its position: the check that the library is not mapped yet holds only before another test has
 * opened a connection.
 */
#include "lumora/_engine/db/duckdb.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using lumora::db::DuckDB;
using lumora::db::DuckDBException;
using lumora::db::DuckDBOptions;
using pycompat::Value;

namespace {

// One SQL expression, the type DuckDB gives it, and the repr of the value read back.
struct ReadCase {
  const char* sql;
  const char* type;
  const char* repr;
};

}  // namespace

// The library is mapped on first use, not when the program starts.
TEST(DuckDB, LoadsTheLibraryOnFirstUse) {
  // Searches the list of files mapped into this process, which Linux exposes under /proc, for the
  // library's name. The file is reread on each call, so the calls before and after the query can
  // differ.
  auto mapped = [] {
    std::ifstream maps("/proc/self/maps");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(maps)),
                           std::istreambuf_iterator<char>());
    return text.find("libduckdb") != std::string::npos;
  };
  if (::testing::UnitTest::GetInstance()->current_test_info() ==
      ::testing::UnitTest::GetInstance()->current_test_suite()->GetTestInfo(0)) {
    EXPECT_FALSE(mapped());  // first test of the program: nothing opened DuckDB yet
  }
  DuckDB db = DuckDB::open();
  EXPECT_EQ(db.query("SELECT 41 + 1 AS x").rows.at(0).at(0), Value(42));
  EXPECT_TRUE(mapped());
}

TEST(DuckDB, ReadsEveryKindAsPythonValues) {
  // The expected text shows the conversion rules. A decimal keeps its scale, so 12.340 does not
  // become 12.34. A month in an interval counts as 30 days, so 1 month and 2 days give 32 days.
  // The day before 1970-01-01 covers a negative day count. TIME, UUID and ENUM values come back as
  // strings, ENUM without its members in the type name, and an untyped NULL is reported as
  // INTEGER. The two plain strings cover both of DuckDB's layouts, since it stores up to 12 bytes
  // inline.
  const std::vector<ReadCase> cases = {
      {"42", "INTEGER", "42"},
      {"-5::TINYINT", "TINYINT", "-5"},
      {"18446744073709551615::UBIGINT", "UBIGINT", "18446744073709551615"},
      {"170141183460469231731687303715884105727::HUGEINT", "HUGEINT",
       "170141183460469231731687303715884105727"},
      {"(-170141183460469231731687303715884105727)::HUGEINT", "HUGEINT",
       "-170141183460469231731687303715884105727"},
      {"12.340::DECIMAL(10,3)", "DECIMAL(10,3)", "Decimal('12.340')"},
      {"-0.05::DECIMAL(4,2)", "DECIMAL(4,2)", "Decimal('-0.05')"},
      {"123456789012345678901234.5::DECIMAL(38,1)", "DECIMAL(38,1)",
       "Decimal('123456789012345678901234.5')"},
      {"0.1::DOUBLE", "DOUBLE", "0.1"},
      {"1.5::FLOAT", "FLOAT", "1.5"},
      {"'it''s ok'", "VARCHAR", "\"it's ok\""},
      {"'a long text that is not inlined'", "VARCHAR", "'a long text that is not inlined'"},
      {"true", "BOOLEAN", "True"},
      {"DATE '2024-02-29'", "DATE", "datetime.date(2024, 2, 29)"},
      {"DATE '1969-12-31'", "DATE", "datetime.date(1969, 12, 31)"},
      {"TIMESTAMP '2024-01-02 03:04:05.000006'", "TIMESTAMP",
       "datetime.datetime(2024, 1, 2, 3, 4, 5, 6)"},
      {"INTERVAL 1 MONTH + INTERVAL 2 DAY + INTERVAL 3 SECOND", "INTERVAL",
       "datetime.timedelta(days=32, seconds=3)"},
      {"TIME '12:34:56'", "TIME", "'12:34:56'"},
      {"'\\x00\\x01'::BLOB", "BLOB", "b'\\x00\\x01'"},
      {"[1, NULL, 3]", "INTEGER[]", "[1, None, 3]"},
      {"[[1], []]", "INTEGER[][]", "[[1], []]"},
      {"[1, 2]::INTEGER[2]", "INTEGER[2]", "[1, 2]"},
      {"{'a': 1, 'b': 'x'}", "STRUCT(\"a\" INTEGER, \"b\" VARCHAR)", "{'a': 1, 'b': 'x'}"},
      {"MAP {'k': 1, 'j': 2}", "MAP(VARCHAR, INTEGER)", "{'k': 1, 'j': 2}"},
      {"'b'::ENUM('a', 'b')", "ENUM", "'b'"},
      {"'00000000-0000-0000-0000-000000000001'::UUID", "UUID",
       "'00000000-0000-0000-0000-000000000001'"},
      {"NULL", "INTEGER", "None"},
      {"NULL::INTEGER", "INTEGER", "None"},
  };
  DuckDB db = DuckDB::open();
  // Puts all cases into one row, "SELECT 42 AS c0, -5::TINYINT AS c1, ...", so column i of the
  // result belongs to case i.
  std::string sql = "SELECT ";
  for (size_t i = 0; i < cases.size(); ++i)
    sql += (i ? ", " : "") + std::string(cases[i].sql) + " AS c" + std::to_string(i);
  auto result = db.query(sql);
  // Fatal on failure, because the loop below indexes row 0.
  ASSERT_EQ(result.rows.size(), 1u);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].sql);
    EXPECT_EQ(result.columns[i].type, cases[i].type);
    EXPECT_EQ(result.rows[0][i].repr(), cases[i].repr);
  }
}

TEST(DuckDB, ReadsManyChunksAndNamedColumns) {
  DuckDB db = DuckDB::open();
  // DuckDB hands out results in vectors of 2048 rows by default, so 5000 rows need at least three,
  // and row 4999 lies beyond the first 4096.
  auto result = db.query("SELECT range AS n, range % 3 = 0 AS f FROM range(5000)");
  ASSERT_EQ(result.rows.size(), 5000u);
  EXPECT_EQ(result.rows[4999][0].as_int(), 4999);
  auto flags = result.column("f");
  EXPECT_TRUE(flags[3].as_bool());
  // An unknown column name raises the standard exception, not DuckDBException.
  EXPECT_THROW(result.column("missing"), std::out_of_range);
}

TEST(DuckDB, BindsParametersAsValuesNeverAsSql) {
  DuckDB db = DuckDB::open();
  db.execute("CREATE TABLE t (s VARCHAR, i BIGINT, d DOUBLE, b BOOLEAN)");
  const Value params[] = {Value("x'); DROP TABLE t; --"), Value(7), Value(2.5), Value(true)};
  db.query("INSERT INTO t VALUES (?, ?, ?, ?)", params);
  // A default Value is None and binds as NULL.
  const Value none[] = {Value()};
  db.query("INSERT INTO t VALUES (?, NULL, NULL, NULL)", none);
  // NULLS LAST fixes the row order the checks rely on: the row with i = 7 first, the all-NULL row
  // second.
  auto result = db.query("SELECT s, i, d, b FROM t ORDER BY i NULLS LAST");
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(result.rows[0][0].as_str(), "x'); DROP TABLE t; --");
  EXPECT_EQ(result.rows[0][1].as_int(), 7);
  EXPECT_TRUE(result.rows[1][0].is_none());
  const Value one[] = {Value(1)};
  // Two placeholders with one value is an error; the second is not filled with NULL.
  EXPECT_THROW(db.query("SELECT ?, ?", one), DuckDBException);
  // A list can be read from a result but not bound as a parameter.
  const Value unsupported[] = {Value::list({Value(1)})};
  EXPECT_THROW(db.query("SELECT ?", unsupported), DuckDBException);
}

TEST(DuckDB, ReportsErrorsWithDuckDBsMessage) {
  DuckDB db = DuckDB::open();
  // Caught by hand because the message is checked too: it must still name the table that was not
  // found.
  try {
    db.query("SELECT * FROM no_such_table");
    FAIL() << "no error";
  } catch (const DuckDBException& e) {
    EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos);
  }
  EXPECT_THROW(db.query("SELEC 1"), DuckDBException);
  // The bad path fails in open itself, not at the first query.
  EXPECT_THROW(DuckDB::open("/nonexistent/dir/x.duckdb"), DuckDBException);
}

// The connection that evaluates user-written text reaches no file, extension or setting: each
// escape fails, and what it would have made does not exist afterwards.
TEST(DuckDB, SandboxedConnectionHasNoExternalAccessAndLockedSettings) {
  namespace fs = std::filesystem;
  // The process id keeps test programs running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("lumora_sandbox_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string secret = (dir / "secret.txt").string();
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // query tries to read it. A refused read therefore cannot be blamed on a missing file.
  std::ofstream(secret) << "secret";
  const std::string copied = (dir / "copied.csv").string();
  const std::string attached = (dir / "attached.duckdb").string();

  DuckDB db = DuckDB::open("", DuckDBOptions::sandboxed());
  // Shows that ordinary queries work, so the failures below come from the restrictions and not
  // from a dead connection.
  EXPECT_EQ(db.query("SELECT 1 + 1").rows[0][0].as_int(), 2);
  const std::vector<std::string> escapes = {
      "SELECT * FROM read_csv('" + secret + "')",
      "SELECT * FROM read_text('" + secret + "')",
      "SELECT * FROM read_blob('" + secret + "')",
      "SELECT * FROM glob('" + dir.string() + "/*')",
      "COPY (SELECT 1) TO '" + copied + "'",
      "ATTACH '" + attached + "' AS other",
      "INSTALL httpfs",
      "LOAD httpfs",
      "SET enable_external_access = true",
      "RESET enable_external_access",
      "SET lock_configuration = false",
      "RESET lock_configuration",
      // A setting change after refused ones is refused as well.
      "SET threads = 1",
  };
  for (const std::string& sql : escapes) EXPECT_THROW(db.query(sql), DuckDBException) << sql;
  EXPECT_FALSE(fs::exists(copied));
  EXPECT_FALSE(fs::exists(attached));
  // Reading a setting is still allowed, and both keep their values after the SET and RESET
  // attempts above.
  EXPECT_EQ(db.query("SELECT current_setting('enable_external_access')").rows[0][0].repr(),
            "False");
  EXPECT_EQ(db.query("SELECT current_setting('lock_configuration')").rows[0][0].repr(), "True");
  fs::remove_all(dir);
}

// The sandboxed connection is bounded: one thread, a memory limit and a time limit; a
// statement over a limit stops with an error of its own kind, and the connection serves the
// next statement.
TEST(DuckDB, SandboxedConnectionBoundsThreadsMemoryAndTime) {
  lumora::db::SandboxLimits limits;
  limits.memory_limit = "64MB";
  limits.threads = 1;
  limits.time_limit = std::chrono::milliseconds(300);
  DuckDB db = DuckDB::open("", DuckDBOptions::sandboxed(limits));
  EXPECT_EQ(db.query("SELECT current_setting('threads')").rows[0][0].as_int(), 1);
  // DuckDB reads 64MB as 64,000,000 bytes and prints it in binary units: 64,000,000 / 1,048,576 is
  // about 61.0.
  EXPECT_EQ(db.query("SELECT current_setting('memory_limit')").rows[0][0].str(), "61.0 MiB");

  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(db.query("SELECT count(*) FROM range(100000000000) a"),
               lumora::db::DuckDBTimeLimitExceeded);
  // The margin over the 300 ms limit is wide so that a slow machine passes, yet it still shows the
  // count was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(db.query("SELECT 40 + 2").rows[0][0].as_int(), 42);
  // Memory, without a time limit that a slow machine could reach first.
  limits.time_limit = std::chrono::milliseconds(0);
  // The limits are handed over when a connection opens, so the changed ones need a new connection.
  // The 64MB and the single thread carry over.
  DuckDB bounded = DuckDB::open("", DuckDBOptions::sandboxed(limits));
  // The list holds 50,000,000 BIGINT values of 8 bytes, about 400 MB against a limit of 64 MB.
  EXPECT_THROW(bounded.query(
                   "SELECT max(length(s)) FROM (SELECT list(range) AS s FROM range(50000000))", {}),
               lumora::db::DuckDBMemoryLimitExceeded);
  EXPECT_EQ(bounded.query("SELECT 40 + 2").rows[0][0].as_int(), 42);
}
