// End-to-end cases: each request text is compiled through the request entry with both
// emitters and at every optimisation level; DuckDB SQL runs in the embedded DuckDB and
// its rows are compared, and an expected error must arrive with its code.
//
// Add a case to kCases: the text, the language, and either the expected rows (each row
// its values in column order) or the expected error code.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/core.hpp"
#include "lumora/_engine/components/translator/sqlg/optimization/levels.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "pycompat/value.hpp"

namespace lumora::e2e {
namespace {

using pycompat::Value;
using shared::LanguageEnum;
using shared::SqlEmitter;

struct Case {
  const char* name;
  const char* query;
  LanguageEnum language;
  std::vector<std::vector<Value>> rows;  // expected rows, when no error is expected
  std::optional<std::string> error;      // expected error code
};

const Case kCases[] = {
    {"syntax error", "SELEC 1 AS one", LanguageEnum::DUCKDB, {}, "SYNTAX-ERROR"},
    {"stray semicolon", ";", LanguageEnum::TRINO, {}, "SYNTAX-ERROR"},
    {"unwrapped script",
     "SELECT 1 AS a; DROP FEATURE x;",
     LanguageEnum::DUCKDB,
     {},
     "MULTISTATEMENT-QUERY-NOT-WRAPPED"},
    {"unwrapped drops",
     "DROP FEATURE x; DROP FEATURE y;",
     LanguageEnum::BIGQUERY,
     {},
     "MULTISTATEMENT-QUERY-NOT-WRAPPED"},
    // Statement handlers: SELECT, DESCRIBE.
    {"describe unknown feature",
     "DESCRIBE NOPE",
     LanguageEnum::DUCKDB,
     {},
     "REGISTRY-FEATURE-NOT-FOUND"},
    {"select constants",
     "SELECT 1 AS one, 'hello' AS greeting",
     LanguageEnum::DUCKDB,
     {{Value(1), Value("hello")}},
     {}},
    {"select order limit offset",
     "SELECT 1 AS a, 2 AS b ORDER BY a DESC LIMIT 1 OFFSET 0",
     LanguageEnum::DUCKDB,
     {{Value(1), Value(2)}},
     {}},
    {"select where",
     "WITH X := 3, Y := 0 SELECT X WHERE X > 1",
     LanguageEnum::DUCKDB,
     {{Value(3)}},
     {}},
    {"select where keeps no row", "WITH X := 3 SELECT X WHERE X > 5", LanguageEnum::DUCKDB, {}, {}},
    {"select formula filtered and ordered",
     "WITH X := 3 SELECT X, X * 2 AS Y WHERE X > 1 ORDER BY X DESC LIMIT 2",
     LanguageEnum::DUCKDB,
     {{Value(3), Value(6)}},
     {}},
    {"select same name twice",
     "WITH X := 1 SELECT X, x",
     LanguageEnum::DUCKDB,
     {},
     "DUPLICATE-FEATURE-IN-OUTPUT"},
    {"select unbound input",
     "WITH K := INPUT(BIGINT) SELECT K",
     LanguageEnum::DUCKDB,
     {},
     "NOT-VALID-FOR-EVALUATION"},
    {"explain unknown field",
     "EXPLAIN (FIELDS (foo)) SELECT 1 AS a",
     LanguageEnum::DUCKDB,
     {},
     "QUERY-TOOL-FIELDS-UNKNOWN"},
    // A failed EXPLAIN answers with its error, narrowed to the FIELDS asked for.
    {"explain failure narrowed to its error",
     "EXPLAIN (FIELDS (error)) SELECT 1 AS a; DROP FEATURE x; DROP FEATURE y;",
     LanguageEnum::DUCKDB,
     {{Value("{\"error\": {\"code\": \"MULTISTATEMENT-QUERY-NOT-WRAPPED\", \"message\": "
             "\"Multi-statement scripts must start with START TRANSACTION, end with COMMIT, and "
             "every statement must be terminated with a semicolon.\"}}")}},
     {}},
    // FOR-bound inputs: the bound values become the table the inputs read.
    {"select where order limit offset",
     "WITH K := INPUT(BIGINT), D := K * 2 SELECT K, D FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4)) "
     "WHERE D > 2 ORDER BY K DESC LIMIT 2 OFFSET 1",
     LanguageEnum::DUCKDB,
     {{Value(3), Value(6)}, {Value(2), Value(4)}},
     {}},
    {"select scalar binding",
     "WITH K := INPUT(BIGINT) SELECT K FOR K := BIND_VALUE(41)",
     LanguageEnum::DUCKDB,
     {{Value(41)}},
     {}},
    // Rows: the constructor names its fields in lower case on both emitters.
    {"row selected and compared",
     "WITH R := ROW(1 AS Id, 'x' AS b) SELECT R, R = ROW(1 AS id, 'x' AS B) AS same",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"id", Value(1)}, {"b", Value("x")}}), Value(true)}},
     {}},
    {"carry into every row",
     "SELECT CARRY(99 AS n INTO ARRAY[ROW(1 AS a), ROW(2 AS a)]) AS r",
     LanguageEnum::DUCKDB,
     {{Value::list({Value::dict({{"a", Value(1)}, {"n", Value(99)}}),
                    Value::dict({{"a", Value(2)}, {"n", Value(99)}})})}},
     {}},
    {"rows looked up by key",
     "WITH A := ARRAY[ROW(1 AS k, 'a' AS v), ROW(2 AS k, 'b' AS v), ROW(1 AS k, 'c' AS v)], "
     "I := INDEX_UNIQUE(A BY k), M := INDEX_MULTI(A BY k) "
     "SELECT ELEMENT_AT_KEY(I, 1) AS one, ELEMENTS_AT_KEY(M, 1) AS many, ELEMENT_AT_KEY(I, 5) AS "
     "missing",
     LanguageEnum::DUCKDB,
     {{Value::dict({{"k", Value(1)}, {"v", Value("c")}}),
       Value::list({Value::dict({{"k", Value(1)}, {"v", Value("a")}}),
                    Value::dict({{"k", Value(1)}, {"v", Value("c")}})}),
       Value()}},
     {}},
};

// Cases whose road needs a piece that is not built yet: each names what it waits for. They
// are reported as skipped, never as passed; move a case to kCases once it passes.
struct PendingCase {
  Case c;
  const char* waits_for;
};
const std::vector<PendingCase> kPendingCases = {
    // Inline data of BIND_COLUMNS.
    {{"select inline csv binding",
      "WITH K := INPUT(BIGINT), N := INPUT(VARCHAR) SELECT K, N "
      "FOR (K, N) := BIND_COLUMNS(ID, NAME FROM CSV(id,name\n1,a\n2,b)) ORDER BY K",
      LanguageEnum::DUCKDB,
      {{Value(1), Value("a")}, {Value(2), Value("b")}},
      {}},
     "the INPUT stage"},
    {{"select inline json binding",
      "WITH K := INPUT(BIGINT), N := INPUT(VARCHAR) SELECT K, N "
      "FOR (K, N) := BIND_COLUMNS(ID, NAME FROM JSON([{\"id\": 1, \"name\": \"a\"}])) ORDER BY K",
      LanguageEnum::DUCKDB,
      {{Value(1), Value("a")}},
      {}},
     "the INPUT stage"},
};

constexpr SqlEmitter kEmitters[] = {SqlEmitter::SQLGLOT, SqlEmitter::JINJA};
constexpr const char* kLevels[] = {"none", "flat", "flat_collapsed", "flat_collapsed_pruned",
                                   "flat_collapsed_opt"};

class EndToEnd : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { translator::install_feature_model_hooks(); }
};

// The response of one compilation, or the code of its error.
struct Outcome {
  Value response;
  std::optional<std::string> error;
};

Outcome compile(const Case& c, SqlEmitter emitter, const char* level) {
  shared::reset_context_vars();
  shared::set_user_context(shared::IdentityCtx{"e2e", "local", Value()});
  orchestrator::QueryArgs args{.query = c.query,
                               .language = c.language,
                               .emitter = emitter,
                               .optimize = level,
                               .reference = "default"};
  try {
    return {orchestrator::query_lu_helper(args), std::nullopt};
  } catch (const shared::LumoraError& e) {
    return {Value(), e.code()};
  }
}

TEST_P(EndToEnd, CompilesAndRunsAtEveryLevelWithBothEmitters) {
  const Case& c = GetParam();
  for (SqlEmitter emitter : kEmitters) {
    for (const char* level : kLevels) {
      SCOPED_TRACE(std::string(shared::enum_value(emitter)) + " " + level);
      Outcome out = compile(c, emitter, level);
      if (c.error) {
        EXPECT_EQ(out.error, c.error);
        continue;
      }
      ASSERT_FALSE(out.error) << *out.error;
      const Value* answer = out.response.as_dict().find("data")->as_dict().find("default");
      const Value* sql = answer && answer->is_dict() ? answer->as_dict().find("query_sql") : nullptr;
      ASSERT_TRUE(sql && sql->is_str()) << "no SQL in the response";
      if (c.language != LanguageEnum::DUCKDB) continue;
      db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
      db::QueryResult result = duck.query(sql->as_str());
      EXPECT_EQ(result.rows, c.rows) << sql->as_str();
    }
  }
}

class PendingEndToEnd : public ::testing::TestWithParam<PendingCase> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PendingEndToEnd);

TEST_P(PendingEndToEnd, WaitsForAPieceNotBuiltYet) {
  GTEST_SKIP() << "pending: waits for " << GetParam().waits_for;
}

INSTANTIATE_TEST_SUITE_P(Pending, PendingEndToEnd, ::testing::ValuesIn(kPendingCases),
                         [](const ::testing::TestParamInfo<PendingCase>& info) {
                           std::string name;
                           for (const char* p = info.param.c.name; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace lumora::e2e
