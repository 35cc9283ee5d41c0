// The embedded DuckDB of auxiliary queries: the registry tables, the request connection,
// the sandbox, records in and out, and the post-processing of emitted SQL.
#include "lumora/_engine/components/actions/utils.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::actions {
namespace {

using pycompat::Value;

// The request's DuckDB connection lives in the shared context, so the reset on both sides of a
// test keeps one test from finding a connection that another opened.
class ActionsUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { shared::reset_context_vars(); }
  void TearDown() override { shared::reset_context_vars(); }
};

// Gives the code of the LumoraError that f throws, or an empty string when f returns. Exceptions
// of other types pass through and fail the test.
std::string code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const shared::LumoraError& e) {
    return e.code();
  }
  return "";
}

TEST_F(ActionsUtilsTest, RegistryTablesComeFromTheSqliteFileOnOneConnection) {
  // With no registry store in scope the query is refused, and the next check shows that the
  // refusal leaves no half-made connection in the context.
  EXPECT_EQ(code_of([] { query_duckdb("SELECT 1"); }), "SQLITE_BACKEND_NOT_INITIALIZED");
  EXPECT_EQ(shared::current_context().duckdb_connection, nullptr);

  const std::string path =
      ::testing::TempDir() + "/actions_registry_" + std::to_string(::getpid()) + ".db";
  // A file left by an earlier process with the same id could hold rows, and the counts of 0 below
  // need a fresh registry.
  std::remove(path.c_str());
  {
    auto store = std::make_shared<registry::SQLiteRegistryStore>(path);
    shared::RegistryStoreScope scope(store);
    Value rows = query_duckdb("SELECT count(*) AS n FROM registry_db.FEATURES");
    EXPECT_EQ(rows, Value::list({Value::dict({{"n", Value(0)}})}));
    // Kept to compare after two more queries: the same handle then shows that the connection is
    // reused within the scope.
    auto first = shared::current_context().duckdb_connection;
    EXPECT_EQ(query_duckdb("SELECT * FROM registry_db.access_users"), Value::list());
    EXPECT_EQ(query_duckdb("SELECT count(*) AS n FROM registry_db.FEATURES_COMPUTED"),
              Value::list({Value::dict({{"n", Value(0)}})}));
    EXPECT_EQ(shared::current_context().duckdb_connection, first);
  }
  // The file and its journal files go once the store is closed.
  for (const char* end : {"", "-wal", "-shm"}) std::remove((path + end).c_str());
}

TEST_F(ActionsUtilsTest, ConnectionsAreSandboxed) {
  // Files are out of reach of the SQL, and settings cannot be changed back.
  EXPECT_EQ(code_of([] { query_duckdb_local("SELECT * FROM read_text('/etc/hostname')"); }),
            "DUCKDB-QUERY-FAILED");
  EXPECT_EQ(code_of([] { query_duckdb_local("SET enable_external_access = true"); }),
            "DUCKDB-QUERY-FAILED");
  EXPECT_EQ(code_of([] { query_duckdb_local("INSTALL spatial"); }), "DUCKDB-QUERY-FAILED");
}

TEST_F(ActionsUtilsTest, FailedQueryCarriesItsSql) {
  try {
    query_duckdb_local("SELEC 1");
    FAIL();
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code(), "DUCKDB-QUERY-FAILED");
    // rfind with position 0 is a prefix test; the engine's own error text follows the prefix and
    // is left open.
    EXPECT_EQ(
        e.message().rfind(
            "An error occurred in the generated DuckDB query.\n\nQuery:\nSELEC 1\n\nError:\n", 0),
        0u);
    EXPECT_EQ(e.extensions().as_dict().find("sql_query")->as_str(), "SELEC 1");
  }
  // A query that matches no row is no failure: it gives an empty list.
  EXPECT_EQ(query_duckdb_local("SELECT 1 AS a WHERE FALSE"), Value::list());
}

TEST_F(ActionsUtilsTest, RecordsAreQueriedAsDataTable) {
  // The records differ in shape: two lack "tags" and one has a null n. The filter drops "a" (n is
  // 1), keeps "b" (n is 2) and keeps "it's" through IS NULL, its quote intact.
  Value records = Value::list(
      {Value::dict({{"name", "a"}, {"n", Value(1)}, {"tags", Value::list({Value("x")})}}),
       Value::dict({{"name", "b"}, {"n", Value(2)}}),
       Value::dict({{"name", "it's"}, {"n", Value()}})});
  Value out = query_dict_with_duckdb(
      records, "SELECT name FROM data_table WHERE n >= 2 OR n IS NULL ORDER BY name");
  EXPECT_EQ(out, Value::list({Value::dict({{"name", "b"}}), Value::dict({{"name", "it's"}})}));
}

TEST_F(ActionsUtilsTest, PostProcessingLowerCasesDataFusionOutsideQuotes) {
  using shared::LanguageEnum;
  using shared::SqlEmitter;
  // In the first row the double-quoted name is lowered with the keywords, while single-quoted and
  // backquoted text keeps its case. The other two rows come back unchanged.
  struct Case {
    LanguageEnum language;
    std::optional<SqlEmitter> emitter;
    std::string in, out;
  } cases[] = {
      {LanguageEnum::DATAFUSION, SqlEmitter::SQLGLOT, "SELECT \"A\", 'Keep' FROM `T X`",
       "select \"a\", 'Keep' from `T X`"},
      {LanguageEnum::DATAFUSION_ARROW, SqlEmitter::SQLGLOT, "SELECT A", "SELECT A"},
      {LanguageEnum::DUCKDB, SqlEmitter::JINJA, "SELECT A", "SELECT A"},
  };
  for (const Case& c : cases) EXPECT_EQ(postprocess_query_sql(c.language, c.in, c.emitter), c.out);
  // The emitter is optional in the signature but required at run time, even for a language whose
  // text would not change.
  EXPECT_EQ(code_of([] { postprocess_query_sql(LanguageEnum::DUCKDB, "SELECT 1", std::nullopt); }),
            "EMITTER-REQUIRED");
}

}  // namespace
}  // namespace lumora::actions
