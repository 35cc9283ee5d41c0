/*
 * Exercises the SQLite wrapper on real database files: value round trips, named parameters,
 * transactions and refused input. The fixture gives each test an empty directory and a path in it;
 * the test opens that path, creates its own table t and then prepares statements against it. The
 * table must come first, because preparing a statement that names an unknown table throws.
 */
#include "lumora/_engine/db/sqlite.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using lumora::db::SQLite;
using lumora::db::SQLiteError;
using lumora::db::SQLiteOptions;
using lumora::db::SQLiteValue;
using lumora::db::Transaction;

namespace {

class SQLiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lumora_sqlite_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that ended before TearDown may have left under the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "registry.db").string();
  }
  // Runs after the test body has returned, so its local connections and statements are already
  // destroyed.
  void TearDown() override { fs::remove_all(dir_); }

  // Needs a table t. The step must come before the column read, as it fetches the row; EXPECT is
  // used because ASSERT cannot appear in a function that returns a value.
  std::int64_t count(SQLite& db) {
    auto stmt = db.prepare("SELECT count(*) FROM t");
    EXPECT_TRUE(stmt.step());
    return stmt.column_int(0);
  }

  fs::path dir_;
  std::string path_;
};

}  // namespace

TEST_F(SQLiteTest, OpensInWriteAheadLogModeAndRoundTripsEveryKind) {
  SQLite db = SQLite::open(path_);
  EXPECT_EQ(db.journal_mode(), "wal");
  db.exec_script("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)");
  auto insert = db.prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
  // A value that looks like SQL is stored as it is: values are only ever bound.
  const std::string tricky = "x'); DROP TABLE t; --";
  // Parameters count from 1, while the columns read below count from 0. The integer is -(2^53 +
  // 1), which a double cannot hold, so a detour through floating point would show. The blob gets
  // an explicit length because its first byte is zero.
  insert.bind(1, std::int64_t{-9007199254740993})
      .bind(2, 0.1)
      .bind(3, tricky)
      .bind_blob(4, std::string("\0\1", 2))
      .bind_null(5);
  insert.run();

  auto select = db.prepare("SELECT i, r, s, b, n FROM t");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column(0).kind, SQLiteValue::Kind::Integer);
  EXPECT_EQ(select.column(0).integer, -9007199254740993);
  EXPECT_EQ(select.column(1).real, 0.1);
  EXPECT_EQ(select.column(2).bytes, tricky);
  EXPECT_EQ(select.column(3).kind, SQLiteValue::Kind::Blob);
  EXPECT_EQ(select.column(3).bytes, std::string("\0\1", 2));
  EXPECT_TRUE(select.column(4).is_null());
  EXPECT_EQ(select.column_name(2), "s");
  EXPECT_FALSE(select.step());
}

TEST_F(SQLiteTest, NamedParametersAndReuse) {
  SQLite db = SQLite::open(path_);
  db.exec_script("CREATE TABLE t (k TEXT, v INTEGER)");
  auto insert = db.prepare("INSERT INTO t (k, v) VALUES (:k, :v)");
  for (int i = 0; i < 3; ++i) {
    // Binding again after run reuses the same prepared statement for the next row.
    insert.bind(insert.parameter_index(":k"), "key" + std::to_string(i))
        .bind(insert.parameter_index(":v"), i);
    insert.run();
  }
  EXPECT_EQ(count(db), 3);
  EXPECT_THROW(insert.parameter_index(":missing"), SQLiteError);
}

TEST_F(SQLiteTest, TransactionsCommitOrRollBackAtScopeEnd) {
  SQLite db = SQLite::open(path_);
  db.exec_script("CREATE TABLE t (v INTEGER)");
  {
    Transaction tx(db);
    db.prepare("INSERT INTO t VALUES (1)").run();
  }  // left without commit: rolled back
  EXPECT_EQ(count(db), 0);
  {
    Transaction tx(db);
    db.prepare("INSERT INTO t VALUES (2)").run();
    tx.commit();
  }
  EXPECT_EQ(count(db), 1);
  // A second connection sees the committed row.
  SQLite other = SQLite::open(path_, SQLiteOptions{.read_only = true});
  EXPECT_EQ(count(other), 1);
}

TEST_F(SQLiteTest, RefusesBadInput) {
  SQLite db = SQLite::open(path_);
  db.exec_script("CREATE TABLE t (v INTEGER)");
  EXPECT_THROW(db.prepare("SELECT * FROM missing_table"), SQLiteError);
  // Refused as a whole at prepare, so the DELETE does not run; a single trailing semicolon is
  // accepted below.
  EXPECT_THROW(db.prepare("SELECT 1; DELETE FROM t"), SQLiteError);
  EXPECT_THROW(db.prepare("   "), SQLiteError);
  EXPECT_NO_THROW(db.prepare("SELECT 1;"));
  EXPECT_THROW(SQLite::open((dir_ / "missing" / "x.db").string()), SQLiteError);
  // A read-only open does not create the file.
  EXPECT_THROW(SQLite::open((dir_ / "absent.db").string(), SQLiteOptions{.read_only = true}),
               SQLiteError);
  SQLite ro = SQLite::open(path_, SQLiteOptions{.read_only = true});
  try {
    ro.prepare("INSERT INTO t VALUES (1)").run();
    FAIL() << "a read-only connection wrote";
  } catch (const SQLiteError& e) {
    // The low byte of an extended SQLite code is the primary code, so variants of the read-only
    // error match too: 1544 & 0xff is 8, SQLITE_READONLY.
    EXPECT_EQ(e.code() & 0xff, SQLITE_READONLY);
  }
}
