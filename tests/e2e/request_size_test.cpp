// The SQL of a request grows in proportion to the request. Each shape is compiled at two
// lengths, four times apart, on both emitters and at the plainest and the fullest
// optimisation level; the longer SQL must stay within five times the shorter one (a
// layout with one stage per operator that carries every earlier column gives sixteen
// times). The DuckDB SQL of the longer request runs and answers the expected value.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/compile_request.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "pycompat/value.hpp"

namespace lumora::e2e {
namespace {

using pycompat::Value;
using shared::LanguageEnum;
using shared::SqlEmitter;

struct Shape {
  const char* name;
  const char* head;  // the text before the terms
  const char* term;  // repeated, joined by `join`
  const char* tail;  // the text after the terms
  // The one value the request answers, for `terms` terms.
  Value (*expected)(int terms);
  const char* join = " + ";
  // Whether 2,000 terms stay within the parser's limits (prefix operators nest at most 500
  // deep).
  bool parses_2000 = true;
};

std::string request(const Shape& s, int terms) {
  std::string text = s.head;
  for (int i = 0; i < terms; ++i) {
    if (i > 0) text += s.join;
    text += s.term;
  }
  return text + s.tail;
}

Value text_of(int copies, const char* piece) {
  std::string text;
  for (int i = 0; i < copies; ++i) text += piece;
  return Value(text);
}

const Shape kShapes[] = {
    {"constant integer chain", "SELECT ", "2", " AS x",
     [](int n) { return Value(static_cast<std::int64_t>(2 * n)); }},
    {"constant chain under a division", "SELECT TRY_DIVIDE(1E0, ", "2E0", ") AS x",
     [](int n) { return Value(1.0 / (2.0 * n)); }},
    {"chain beside a bound input", "WITH K := INPUT(VARCHAR) SELECT SAMPLE_BOOL(K, 2E0 - 2E0 + ",
     "0E0", ") AS x FOR K := BIND_VALUE('a')", [](int) { return Value(false); }},
    {"chain over a bound input", "WITH A := INPUT(BIGINT) SELECT ", "A",
     " AS x FOR A := BIND_VALUE(1)", [](int n) { return Value(static_cast<std::int64_t>(n)); }},
    {"chain over the field of a bound row", "WITH A := INPUT(ROW(a BIGINT)) SELECT ", "A[a]",
     " AS x FOR A := BIND_VALUE(ROW(1 AS a))",
     [](int n) { return Value(static_cast<std::int64_t>(n)); }},
    {"chain in a macro body", "WITH X := INPUT(BIGINT), B := ", "X",
     ", M := MACRO(B USING X), K := INPUT(BIGINT) SELECT M(K) AS y FOR K := BIND_VALUE(2)",
     [](int n) { return Value(static_cast<std::int64_t>(2 * n)); }},
    {"chain in the row a recursion starts from", "WITH K := INPUT(BIGINT), S := ROW(", "K",
     " AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL 1) SELECT ARRAY_MAX(R[n]) AS x "
     "FOR K := BIND_VALUE(1)",
     [](int n) { return Value(static_cast<std::int64_t>(n + 1)); }},
    // The aggregate a lookup reads is computed by the lookup's own query, over the rows of
    // its nested binding: there, not in the query that looks it up, its chain is split.
    {"chain aggregated for a lookup",
     "WITH C := INPUT(BIGINT), O_C := INPUT(BIGINT), O_A := INPUT(BIGINT), SA := SUM(", "O_A",
     ") GROUP BY O_C, TA := RELATED(SA VIA C) SELECT TA AS x FOR C := BIND_VALUE(1), NESTED (O_C, "
     "O_A) := BIND_VALUES(ARRAY(ROW(1, 5), ROW(1, 7), ROW(2, 3)))",
     [](int n) { return Value(static_cast<std::int64_t>(12 * n)); }},
    // A concatenation once wrote each operand twice (a NULL test beside the join): over an
    // input, where the chain nests in one column, its SQL doubled at every level.
    {"concatenation over a bound input", "WITH S := INPUT(VARCHAR) SELECT ", "S",
     " AS x FOR S := BIND_VALUE('ab')", [](int n) { return text_of(n, "ab"); }, " || "},
    {"concatenation of constants", "SELECT ", "'ab'", " AS x",
     [](int n) { return text_of(n, "ab"); }, " || "},
    {"conjunction of comparisons", "SELECT ", "(1 < 2)", " AS x", [](int) { return Value(true); },
     " AND "},
    {"disjunction of comparisons", "SELECT ", "(1 > 2)", " OR TRUE AS x",
     [](int) { return Value(true); }, " OR "},
    // The prefix chains have an even number of terms at both lengths.
    {"negations", "SELECT ", "NOT ", "(1 < 2) AS x", [](int n) { return Value(n % 2 == 0); }, "",
     false},
    {"unary minus", "SELECT ", "- ", "3 AS x",
     [](int n) { return Value(static_cast<std::int64_t>(n % 2 == 0 ? 3 : -3)); }, "", false},
};

class RequestSize : public ::testing::TestWithParam<Shape> {
 protected:
  static void SetUpTestSuite() { translator::install_feature_model_hooks(); }
};

TEST_P(RequestSize, SqlGrowsInProportionToTheRequest) {
  const Shape& s = GetParam();
  constexpr int kShort = 30;
  constexpr int kLong = 4 * kShort;
  const std::string short_text = request(s, kShort);
  const std::string long_text = request(s, kLong);
  for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
    for (const char* level : {"none", "flat_collapsed_opt"}) {
      SCOPED_TRACE(std::string(shared::enum_value(emitter)) + " " + level);
      const Outcome a = compile_request(short_text.c_str(), LanguageEnum::DUCKDB, emitter, level);
      const Outcome b = compile_request(long_text.c_str(), LanguageEnum::DUCKDB, emitter, level);
      ASSERT_FALSE(a.error) << a.message;
      ASSERT_FALSE(b.error) << b.message;
      const std::string short_sql(answer_sql(a.response)->as_str());
      const std::string long_sql(answer_sql(b.response)->as_str());
      EXPECT_LT(long_sql.size(), 5 * short_sql.size()) << long_sql.substr(0, 2000);
      db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
      const db::QueryResult result = duck.query(long_sql);
      ASSERT_EQ(result.rows.size(), 1U);
      EXPECT_EQ(result.rows[0], std::vector<Value>{s.expected(kLong)});
    }
  }
}

// A chain as long as the parse allows nests in one expression once its operators are
// inlined: the request runs on a stack deep enough for the emitters' recursion (it used to
// end in a stack overflow on the template road), and every so many levels one operator
// stays a column of its own layer, so DuckDB, which refuses expressions nested more than
// 1,000 levels deep, still runs the SQL. A chain over a bound input, over a row's field or
// in a macro's body (or in the row a recursion starts from) lies on one layer, where it is
// split the same way.
TEST_P(RequestSize, ChainsDeeperThanTheDatabaseNestsRun) {
  const Shape& s = GetParam();
  if (!s.parses_2000) GTEST_SKIP() << "the parser refuses this nesting at 2,000 terms";
  constexpr int kTerms = 2000;
  const std::string text = request(s, kTerms);
  for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
    SCOPED_TRACE(shared::enum_value(emitter));
    const Outcome out = compile_request(text.c_str(), LanguageEnum::DUCKDB, emitter, "default");
    ASSERT_FALSE(out.error) << out.message;
    db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
    const db::QueryResult result = duck.query(std::string(answer_sql(out.response)->as_str()));
    ASSERT_EQ(result.rows.size(), 1U);
    EXPECT_EQ(result.rows[0], std::vector<Value>{s.expected(kTerms)});
  }
}

// An EXPLAIN of a long chain labels every generated feature with its formula. Each label
// once laid its formula out by measuring every nested group afresh, so 2,000 terms took
// minutes; the bound is many times what a linear layout takes.
TEST(RequestSizeExplain, LongChainIsExplainedInBoundedTime) {
  translator::install_feature_model_hooks();
  constexpr int kTerms = 2000;
  std::string text = "EXPLAIN (FIELDS(foo)) SELECT 1";
  for (int i = 1; i < kTerms; ++i) text += " + 1";
  const auto start = std::chrono::steady_clock::now();
  const Outcome out =
      compile_request(text.c_str(), LanguageEnum::DUCKDB, SqlEmitter::JINJA, "default");
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(out.error, std::optional<std::string>("QUERY-TOOL-FIELDS-UNKNOWN")) << out.message;
  EXPECT_LT(seconds, 90.0);
}

// The ON predicate of an array merge reads the fields of both arrays' rows and is written
// whole into the join condition, where no part of it can be a column of an earlier stage:
// a chain nested deeper than DuckDB accepts is refused when the request compiles (DuckDB
// used to refuse the SQL), and one within the bound still runs and matches the right rows.
TEST(RequestSizeArrayMerge, OnPredicateChainIsBoundedAtCompileTime) {
  translator::install_feature_model_hooks();
  const auto text = [](int terms) {
    std::string chain = "a";
    for (int i = 1; i < terms; ++i) chain += " - a";
    // (2 - terms) * a + (terms + 5) * a = 7a: only the row with b = 10a matches.
    return "WITH K := INPUT(BIGINT), L := ARRAY[ROW(K AS a)], R := ARRAY[ROW(K AS b), ROW(K * "
           "10 AS b)], M := ARRAY_MERGE(L, R ON " +
           chain + " + " + std::to_string(terms + 5) + " * a <= b) SELECT M FOR K := BIND_VALUE(2)";
  };
  const std::string deep = text(2000);
  const std::string within = text(240);
  for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
    for (const char* level : {"none", "flat_collapsed_opt"}) {
      SCOPED_TRACE(std::string(shared::enum_value(emitter)) + " " + level);
      const Outcome refused = compile_request(deep.c_str(), LanguageEnum::DUCKDB, emitter, level);
      EXPECT_EQ(refused.error, std::optional<std::string>("ARRAY-MERGE-ON-TOO-DEEP"))
          << refused.message;
      const Outcome out = compile_request(within.c_str(), LanguageEnum::DUCKDB, emitter, level);
      ASSERT_FALSE(out.error) << out.message;
      db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
      const db::QueryResult result = duck.query(std::string(answer_sql(out.response)->as_str()));
      ASSERT_EQ(result.rows.size(), 1U);
      EXPECT_EQ(
          result.rows[0],
          std::vector<Value>{Value::list({Value::dict({{"a", Value(2)}, {"b", Value(20)}})})});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RequestSize, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return test_name(info.param.name);
                         });

}  // namespace
}  // namespace lumora::e2e
