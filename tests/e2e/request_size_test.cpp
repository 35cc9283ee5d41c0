// The SQL of a request grows in proportion to the request. Each shape is compiled at two
// lengths, four times apart, on both emitters and at the plainest and the fullest
// optimisation level; the longer SQL must stay within five times the shorter one (a
// layout with one stage per operator that carries every earlier column gives sixteen
// times). The DuckDB SQL of the longer request runs and answers the expected value.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/compile_request.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/config.hpp"
#include "pycompat/value.hpp"

namespace lumora::e2e {
namespace {

using pycompat::Value;
using shared::LanguageEnum;
using shared::SqlEmitter;

// Lifts the bound on the features of one statement while it lives, for the cases that
// measure how a compile past it grows.
struct StatementFeaturesUnbounded {
  std::size_t saved = shared::settings().max_statement_features;
  StatementFeaturesUnbounded() { shared::settings().max_statement_features = 1U << 30; }
  ~StatementFeaturesUnbounded() { shared::settings().max_statement_features = saved; }
};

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
    // Aggregates of one grouping are computed together as the fields of one value; the
    // chains their arguments, filters and orderings read were once left whole inside it.
    {"chain in an aggregate beside another", "WITH K := INPUT(BIGINT), C := COUNT(K), A := SUM(",
     "K", ") SELECT A - C AS x FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4))",
     [](int n) { return Value(static_cast<std::int64_t>(10 * n - 4)); }},
    {"chain in an aggregate's filter beside another",
     "WITH K := INPUT(BIGINT), S := SUM(K), A := COUNT(K) FILTER (WHERE K > 2 AND 0 < ", "K",
     ") SELECT S + A AS x FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4))",
     [](int) { return Value(static_cast<std::int64_t>(12)); }},
    {"chain ordering an aggregate beside another",
     "WITH K := INPUT(BIGINT), C := COUNT(K), A := ARRAY_AGG(K ORDER BY 0 - ", "K",
     ") SELECT ARRAY_CONCAT(ARRAY(C), A) AS x FOR K := BIND_VALUES(ARRAY(1, 2, 3, 4))",
     [](int) {
       return Value::list({Value(std::int64_t{4}), Value(std::int64_t{4}), Value(std::int64_t{3}),
                           Value(std::int64_t{2}), Value(std::int64_t{1})});
     },
     " - "},
    {"chain in a window's argument beside another window",
     "WITH K := INPUT(BIGINT), V := MAX(K) OVER (), W := SUM(", "K",
     ") OVER () SELECT V + W AS x FOR K := BIND_VALUE(2)",
     [](int n) { return Value(static_cast<std::int64_t>(2 * n + 2)); }},
    // A concatenation once wrote each operand twice (a NULL test beside the join): over an
    // input, where the chain nests in one column, its SQL doubled at every level.
    {"concatenation over a bound input", "WITH S := INPUT(VARCHAR) SELECT ", "S",
     " AS x FOR S := BIND_VALUE('ab')", [](int n) { return text_of(n, "ab"); }, " || "},
    // The optimiser moves a condition into the layer it reads, writing each column it
    // reads as that column's formula: down a layered chain it gathered the chain whole.
    {"chain in a condition over a constant", "WITH X := 2, Y := 0 SELECT X WHERE ", "X", " > Y",
     [](int) { return Value(static_cast<std::int64_t>(2)); }},
    {"concatenation of constants", "SELECT ", "'ab'", " AS x",
     [](int n) { return text_of(n, "ab"); }, " || "},
    {"conjunction of comparisons", "SELECT ", "(1 < 2)", " AS x", [](int) { return Value(true); },
     " AND "},
    {"disjunction of comparisons", "SELECT ", "(1 > 2)", " OR TRUE AS x",
     [](int) { return Value(true); }, " OR "},
    // The bound rows of an extension's condition are written as SQL text and read back by
    // the SQL reader, which must accept a split chain's nesting (a text it refused went out
    // unread, naming a CTE that is renamed).
    {"chain in a bound row an extension's condition reads",
     "WITH PAY := INPUT(ROW(cust BIGINT, amount BIGINT)), O := ARRAY[ROW(1 AS cid), ROW(2 AS "
     "cid)], W := EXTEND(O WITH SUM(PAY[amount]) AS paid ON PAY[cust] = BASE[cid]) SELECT "
     "ARRAY_MAX(W[paid]) AS x FOR NESTED PAY := BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount), "
     "ROW(",
     "1", " AS cust, 5 AS amount)))", [](int) { return Value(std::int64_t{15}); }, " * "},
    // The prefix chains have an even number of terms at both lengths.
    {"negations", "SELECT ", "NOT ", "(1 < 2) AS x", [](int n) { return Value(n % 2 == 0); }, "",
     false},
    {"unary minus", "SELECT ", "- ", "3 AS x",
     [](int n) { return Value(static_cast<std::int64_t>(n % 2 == 0 ? 3 : -3)); }, "", false},
    // Each unary plus was a layer of its own carrying every earlier column (600 of them made
    // 2.4 MB of SQL that DuckDB took seconds to read).
    {"unary plus", "SELECT ", "+ ", "3 AS x", [](int) { return Value(std::int64_t{3}); }, "",
     false},
    // The variant expansion wrote out each node's whole formula and laid out every link of a
    // chain as a final node: 2,000 terms took 2.5 s and 700 MB, the square of the chain.
    {"chain of variants inside a variant",
     "WITH A := INPUT(BIGINT), B := A + 1, V := VARIANT(B REPLACING A WITH 10), "
     "W := VARIANT(",
     "V", " REPLACING A WITH 3) SELECT W AS x FOR A := BIND_VALUE(1)",
     [](int n) { return Value(static_cast<std::int64_t>(11 * n)); }},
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
      const std::string short_sql = testing_support::default_sql(a.response);
      const std::string long_sql = testing_support::default_sql(b.response);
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
    // The fullest level rewrites the query across its layers (a condition moves into the
    // layer it reads), which may gather again what the layering split.
    for (const char* level : {"default", "flat_collapsed_opt"}) {
      SCOPED_TRACE(std::string(shared::enum_value(emitter)) + " " + level);
      const Outcome out = compile_request(text.c_str(), LanguageEnum::DUCKDB, emitter, level);
      ASSERT_FALSE(out.error) << out.message;
      db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
      const db::QueryResult result = duck.query(testing_support::default_sql(out.response));
      ASSERT_EQ(result.rows.size(), 1U);
      EXPECT_EQ(result.rows[0], std::vector<Value>{s.expected(kTerms)});
    }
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

// An EXPLAIN labels every generated feature with its formula, which writes out the whole
// chain below it: labelling every link of a chain when its graph was built cost the square
// of the chain (an 8 KB chain took 20 s). A formula is now rendered when an answer reads
// it, and an answer whose FIELDS drop the feature lists, or name a field it does not
// have, reads none. Eight chains of 2,000 terms make the 64 KB request (one chain nests
// at most 2,500 levels).
//
// A plain EXPLAIN, or one asking for the synthetic features, does hold every link's formula
// (megabytes for 8 KB): each once rebuilt the chain below it from the tree, which took
// 9 s; the formulas now reuse the text of the links they write out, and the bound of these
// cases is a few times what that takes.
struct ExplainCase {
  const char* name;
  // The FIELDS asked for; none for a plain EXPLAIN.
  const char* fields;
  int chains;
  std::optional<std::string> error;
  // Texts the answer holds.
  std::vector<std::string> holds = {};
  double max_seconds = 20.0;
};

const ExplainCase kExplainCases[] = {
    {"unknown field 8 KB", "foo", 1, "QUERY-TOOL-FIELDS-UNKNOWN"},
    {"layers 8 KB",
     "TOPOLOGICAL_LAYERS",
     1,
     std::nullopt,
     {"{\"topological_layers\": ", "[\"A0\"]"}},
    {"own features 8 KB",
     "FEATURES",
     1,
     std::nullopt,
     {"{\"features\": [{\"name\": \"A0\", \"function\": \"ADD\"", "\"formula\": \"1 + 1 + 1"}},
    {"unknown field 64 KB", "foo", 8, "QUERY-TOOL-FIELDS-UNKNOWN"},
    {"own features and layers 64 KB",
     "FEATURES, TOPOLOGICAL_LAYERS",
     8,
     std::nullopt,
     {"{\"features\": [{\"name\": \"A0\"", "{\"name\": \"A7\"", "\"topological_layers\": "}},
    {"plain 8 KB",
     nullptr,
     1,
     std::nullopt,
     {"\"synthetic_features\": [{\"name\": \"UNNAMED_FEATURE_", "\"formula\": \"1 + 1\"",
      "\"formula\": \"1 + 1 + 1\""},
     15.0},
    {"synthetic features 8 KB",
     "SYNTHETIC_FEATURES",
     1,
     std::nullopt,
     {"{\"synthetic_features\": [{\"name\": \"UNNAMED_FEATURE_", "\"formula\": \"1 + 1\""},
     15.0},
};

class RequestSizeExplainFields : public ::testing::TestWithParam<ExplainCase> {
 protected:
  static void SetUpTestSuite() { translator::install_feature_model_hooks(); }
};

TEST_P(RequestSizeExplainFields, LongChainsAreExplainedInBoundedTime) {
  const ExplainCase& c = GetParam();
  std::string text = c.fields == nullptr
                         ? std::string("EXPLAIN SELECT ")
                         : std::string("EXPLAIN (FIELDS(") + c.fields + ")) SELECT ";
  for (int chain = 0; chain < c.chains; ++chain) {
    if (chain > 0) text += ", ";
    text += "1";
    for (int i = 1; i < 2000; ++i) text += " + 1";
    text += " AS a" + std::to_string(chain);
  }
  const auto start = std::chrono::steady_clock::now();
  const Outcome out =
      compile_request(text.c_str(), LanguageEnum::DUCKDB, SqlEmitter::JINJA, "default");
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(out.error, c.error) << out.message;
  EXPECT_LT(seconds, c.max_seconds);
  if (c.error) return;
  const std::string sql = testing_support::default_sql(out.response);
  for (const std::string& piece : c.holds)
    EXPECT_NE(sql.find(piece), std::string::npos) << piece << "\n" << sql.substr(0, 500);
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestSizeExplainFields, ::testing::ValuesIn(kExplainCases),
                         [](const ::testing::TestParamInfo<ExplainCase>& info) {
                           return test_name(info.param.name);
                         });

// Texts under the size limit that the parser's first stage refuses, and whose full-context
// prediction once ran for up to half a minute: a chain of thousands of operators makes one
// costly attempt per operator, and nesting is read through from every level. Each ends in
// its code, on both emitters, within the bound (which leaves room for a loaded machine; the
// parse itself takes a second or two).
TEST(RequestSizeParse, TextsThePredictionStrugglesWithEndInTheirCode) {
  translator::install_feature_model_hooks();
  auto repeat = [](const char* piece, int copies) {
    std::string text;
    for (int i = 0; i < copies; ++i) text += piece;
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
  };
  auto chain = [&](const char* term, const char* join, int terms) {
    std::string text = term;
    for (int i = 1; i < terms; ++i) text += std::string(join) + term;
    return text;
  };
  const Case cases[] = {
      // The constant block leaves a stray separator before the statement.
      {"operator chain after a constant block",
       "CONST A := 1 ; SELECT " + chain("A", " * ", 400000) + " AS m"},
      {"keyword chain before a stray name", "SELECT " + repeat("SELECT || ", 200000) + "SELECT x"},
      {"operator chains in the arguments after an early error",
       "SELECT DIVIDE_TYPE ( NULL NULL :: BIGINT , " +
           chain(chain("2", " * ", 200).c_str(), " - ", 1000) + " ) AS x"},
      {"nested calls before a stray bracket", "SELECT " + repeat("COALESCE(", 500) + "ZIP" +
                                                  repeat(", 1)", 500) +
                                                  " ( ARRAY [ 1 ] AS g ) AS r"},
      // Each term nests calls just within the parenthesis limit and too tall a tree; the
      // fast road must read them all, or each term costs the prediction a tenth of a second.
      {"sum of deeply nested calls",
       "WITH A := 1 , D := A * 2 , B := D + " +
           chain((repeat("COALESCE(", 500) + "1" + repeat(", 1)", 500)).c_str(), " + ", 200) +
           " SELECT B , D"},
      // Nested hundreds of levels deep with a syntax error: the fast road gives up at the
      // error, and each SLL stage of the generated parser reads to the end of the nesting
      // from every level (half a minute each, before the read-ahead budget).
      {"sum of nested calls around a bare keyword, then a stray literal",
       "SELECT " +
           chain((repeat("COALESCE(", 500) + "INTERVAL" + repeat(", 1)", 500)).c_str(), " + ",
                 200) +
           " '1 month 2 days' AS a"},
      {"nested CASE terms in a binding, then a stray assignment",
       "WITH ID := - INPUT ( BIGINT ) SELECT 1 AS one FOR " +
           chain((repeat("CASE WHEN TRUE THEN ", 500) + "ID" + repeat(" END", 500)).c_str(), " || ",
                 200) +
           " := BIND_COLUMNS ( id FROM JSON ( [ { XADG : 1 } ] ) )"},
      {"nested CASE terms around a bare function name, then its arguments",
       "SELECT " +
           chain((repeat("CASE WHEN TRUE THEN ", 500) + "TRY_DIVIDE" + repeat(" END", 500)).c_str(),
                 " || ", 200) +
           " ( 1E0 , 2 ) AS d"},
      // Shallow enough for the SLL stages, but each full-context attempt of the second stage
      // starts from hundreds of open rules.
      {"chain of nested CASE blocks before a stray name",
       "SELECT " +
           chain((repeat("CASE WHEN TRUE THEN ", 50) + "1" + repeat(" END", 50)).c_str(), " || ",
                 1100) +
           " stray AS a"},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::string(shared::enum_value(emitter)));
      const auto start = std::chrono::steady_clock::now();
      const Outcome out = compile_request(c.text.c_str(), LanguageEnum::DUCKDB, emitter, "default");
      const auto seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(out.error, std::optional<std::string>("SYNTAX-ERROR")) << out.message;
      EXPECT_LT(seconds, 30.0);
    }
  }
}

// Texts made mostly of comments: each comment is attached by looking back for the token
// before it, which once walked back over the whole run of comments before each one (over
// ten seconds for a megabyte). Each compiles to the statement's one row, on both emitters.
TEST(RequestSizeParse, CommentHeavyTextsCompileInBoundedTime) {
  translator::install_feature_model_hooks();
  auto repeat = [](const char* piece, std::size_t bytes) {
    std::string text;
    while (text.size() + std::string_view(piece).size() < bytes) text += piece;
    return text;
  };
  constexpr std::size_t kBytes = 3U << 20U;
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"block comment lines after the statement", "SELECT 1 AS x\n" + repeat("/* c */\n", kBytes)},
      {"line comments after the statement", "SELECT 1 AS x\n" + repeat("-- c\n", kBytes)},
      {"line comments before the statement", repeat("-- c\n", kBytes) + "SELECT 1 AS x"},
      // Every comment trails the literal on its line, so each one is a run of its own.
      {"block comments on the statement's line", "SELECT 1 AS x " + repeat("/* c */ ", kBytes)},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::string(shared::enum_value(emitter)));
      const auto start = std::chrono::steady_clock::now();
      const Outcome out = compile_request(c.text.c_str(), LanguageEnum::DUCKDB, emitter, "default");
      const auto seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ASSERT_FALSE(out.error) << out.message;
      EXPECT_LT(seconds, 30.0);
      db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
      const db::QueryResult result = duck.query(testing_support::default_sql(out.response));
      ASSERT_EQ(result.rows.size(), 1U);
      EXPECT_EQ(result.rows[0], std::vector<Value>{Value(1)});
    }
  }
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
      const db::QueryResult result = duck.query(testing_support::default_sql(out.response));
      ASSERT_EQ(result.rows.size(), 1U);
      EXPECT_EQ(
          result.rows[0],
          std::vector<Value>{Value::list({Value::dict({{"a", Value(2)}, {"b", Value(20)}})})});
    }
  }
}

// A constant of the request that the predicate reads is written into the join condition whole
// too: its levels count toward what the condition nests (a chain of 2,000 levels outside the
// predicate gave SQL past DuckDB's expression depth), but not toward the predicate's own
// bound, so that a chain DuckDB runs (300 or 440 levels) still matches the right rows.
TEST(RequestSizeArrayMerge, ConstantsThePredicateReadsCountTowardTheBound) {
  translator::install_feature_model_hooks();
  const auto text = [](int terms, int own) {
    std::string chain = "1";
    for (int i = 1; i < terms; ++i) chain += " + 1";
    // The predicate's own levels are written around the constant: a * C - a + a - a + a ...
    std::string predicate = "b = a * C";
    for (int i = 0; i < own; i += 2) predicate += " - a + a";
    return "WITH K := INPUT(BIGINT), C := " + chain +
           ", L := ARRAY[ROW(K AS a)], R := ARRAY[ROW(K AS b), ROW(K * " + std::to_string(terms) +
           " AS b)], M := ARRAY_MERGE(L, R ON " + predicate + ") SELECT M FOR K := BIND_VALUE(2)";
  };
  struct Case {
    int terms;
    int own;
    bool refused;
  };
  const Case cases[] = {
      {300, 0, false},
      {440, 0, false},
      {2000, 0, true},
      {300, 100, false},
      // Within each bound apart, past DuckDB's depth together.
      {300, 240, true},
  };
  for (const Case& c : cases) {
    const std::string request = text(c.terms, c.own);
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::to_string(c.terms) + " + " + std::to_string(c.own) + " " +
                   std::string(shared::enum_value(emitter)));
      const Outcome out =
          compile_request(request.c_str(), LanguageEnum::DUCKDB, emitter, "default");
      if (c.refused) {
        EXPECT_EQ(out.error, std::optional<std::string>("ARRAY-MERGE-ON-TOO-DEEP")) << out.message;
        continue;
      }
      ASSERT_FALSE(out.error) << out.message;
      db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
      const db::QueryResult result = duck.query(testing_support::default_sql(out.response));
      ASSERT_EQ(result.rows.size(), 1U);
      EXPECT_EQ(result.rows[0], std::vector<Value>{Value::list(
                                    {Value::dict({{"a", Value(2)}, {"b", Value(2 * c.terms)}})})});
    }
  }
}

// A compile-time constant is evaluated by a nested request in which each operator of its
// formula is a feature of its own; a formula of hundreds of thousands of operators used to
// take minutes and tens of gigabytes there. One past the bound is refused in its code before
// the nested request starts; one within it is still evaluated to its value.
TEST(RequestSizeEvalConst, LongFormulaIsRefusedBeforeItsEvaluation) {
  translator::install_feature_model_hooks();
  // A sum of `terms` products of `factors` factors each (the fuzzed shape, which stays
  // within the parser's nesting bound); with X = 1 the sum is `terms`.
  const auto text = [](int terms, int factors) {
    std::string product = "X";
    for (int i = 1; i < factors; ++i) product += " * X";
    std::string chain = product;
    for (int i = 1; i < terms; ++i) chain += " + " + product;
    return "CONST X := 1 SELECT EVAL_CONST(" + chain + " AS BIGINT) AS F";
  };
  const std::string huge = text(2000, 200);
  const std::string within = text(300, 10);
  for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
    SCOPED_TRACE(std::string(shared::enum_value(emitter)));
    const auto start = std::chrono::steady_clock::now();
    const Outcome refused = compile_request(huge.c_str(), LanguageEnum::DUCKDB, emitter, "default");
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(refused.error, std::optional<std::string>("REQUEST-TOO-COMPLEX")) << refused.message;
    EXPECT_NE(refused.message.find("at most 16384 bytes"), std::string::npos) << refused.message;
    EXPECT_LT(seconds, 30.0);
    const Outcome out = compile_request(within.c_str(), LanguageEnum::DUCKDB, emitter, "default");
    ASSERT_FALSE(out.error) << out.message;
    db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
    const db::QueryResult result = duck.query(testing_support::default_sql(out.response));
    ASSERT_EQ(result.rows.size(), 1U);
    EXPECT_EQ(result.rows[0], std::vector<Value>{Value(300)});
  }
}

// An @eval_as_literal expression is evaluated by a nested request as an EVAL_CONST formula
// is, and the database binds its nested expression in time that grows with the square of its
// depth: 400 sums of 20-factor products (32 KB) took 18 s. Past the bound of the formulas of
// EVAL_CONST it is refused before the nested request starts; within it, it is evaluated.
TEST(RequestSizeEvalConst, LongTokenExpressionIsRefusedBeforeItsEvaluation) {
  translator::install_feature_model_hooks();
  const auto text = [](int terms, int factors) {
    std::string product = "X";
    for (int i = 1; i < factors; ++i) product += " * X";
    std::string chain = product;
    for (int i = 1; i < terms; ++i) chain += " + " + product;
    return "CONST X := 1 ; SELECT @eval_as_literal(" + chain + ") AS F";
  };
  const std::string huge = text(2000, 200);
  const std::string within = text(300, 10);
  for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
    SCOPED_TRACE(std::string(shared::enum_value(emitter)));
    const auto start = std::chrono::steady_clock::now();
    const Outcome refused = compile_request(huge.c_str(), LanguageEnum::DUCKDB, emitter, "default");
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(refused.error, std::optional<std::string>("REQUEST-TOO-COMPLEX")) << refused.message;
    EXPECT_NE(refused.message.find("at most 16384 bytes"), std::string::npos) << refused.message;
    EXPECT_LT(seconds, 30.0);
    const Outcome out = compile_request(within.c_str(), LanguageEnum::DUCKDB, emitter, "default");
    ASSERT_FALSE(out.error) << out.message;
    db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
    const db::QueryResult result = duck.query(testing_support::default_sql(out.response));
    ASSERT_EQ(result.rows.size(), 1U);
    EXPECT_EQ(result.rows[0], std::vector<Value>{Value(300)});
  }
}

// A run of prefix operators compiles as its first one or two levels: each level of a run was
// a feature of its own, and 2,000 terms of 50 minus signs took over ten seconds and a
// gigabyte, as long again before an operand of the wrong type was refused.
TEST(RequestSizeUnary, RunsOfPrefixOperatorsCompileInBoundedTime) {
  translator::install_feature_model_hooks();
  const auto text = [](const char* run, const char* operand, const char* join) {
    std::string signs;
    for (int i = 0; i < 50; ++i) signs += run;
    std::string chain = signs + operand;
    for (int i = 1; i < 2000; ++i) chain += std::string(join) + signs + operand;
    return "SELECT " + chain + " AS x";
  };
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> error;
    Value value;
  };
  // 49 signs over the literal -1 give 1; 50 NOTs over TRUE give TRUE.
  const Case cases[] = {
      {"minus signs", text("- ", "1", " + "), std::nullopt, Value(std::int64_t{2000})},
      {"NOTs", text("NOT ", "TRUE", " AND "), std::nullopt, Value(true)},
      {"minus signs over a text", text("- ", "'a'", " + "), "UNARY-EXPR-NOT-NUMERIC", Value()},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::string(shared::enum_value(emitter)));
      const auto start = std::chrono::steady_clock::now();
      const Outcome out = compile_request(c.text.c_str(), LanguageEnum::DUCKDB, emitter, "default");
      const auto seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_LT(seconds, 30.0);
      EXPECT_EQ(out.error, c.error) << out.message;
      if (c.error || out.error) continue;
      db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
      const db::QueryResult result = duck.query(testing_support::default_sql(out.response));
      ASSERT_EQ(result.rows.size(), 1U);
      EXPECT_EQ(result.rows[0], std::vector<Value>{c.value});
    }
  }
}

// A conjunction of two thousand CASE chains fifty deep, each a feature per level: every
// pass over the feature set (closures, static analyses, the layering) once searched
// ordered sets of the hundred thousand names per name, for well over ten seconds. The
// statement's 204,001 features are past the bound of one statement, which refuses it once
// it is parsed; with the bound lifted, the operands are texts, so the request ends in its
// typing code, within the bound.
TEST(RequestSizeCaseChains, ConjunctionOfDeepCaseChainsEndsInItsCodeInBoundedTime) {
  translator::install_feature_model_hooks();
  std::string operand;
  for (int i = 0; i < 50; ++i) operand += "CASE WHEN TRUE THEN ";
  operand += "'1 month 2 days'";
  for (int i = 0; i < 50; ++i) operand += " END";
  std::string text = "SELECT INTERVAL_PARSE ( " + operand;
  for (int i = 1; i < 2000; ++i) text += " AND " + operand;
  text += " ) AS a";
  const auto timed = [&text](double bound) {
    const auto start = std::chrono::steady_clock::now();
    Outcome out = compile_request(text.c_str(), LanguageEnum::TRINO, SqlEmitter::JINJA, "default");
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, bound);
    return out;
  };
  const Outcome refused = timed(10.0);
  EXPECT_EQ(refused.error, std::optional<std::string>("REQUEST-TOO-COMPLEX")) << refused.message;
  EXPECT_NE(refused.message.find("a statement defines 204001 features (every name, literal, "
                                 "operator and call is one); at most 50000 are compiled in one "
                                 "statement."),
            std::string::npos)
      << refused.message;
  StatementFeaturesUnbounded unbounded;
  const Outcome out = timed(30.0);
  EXPECT_EQ(out.error, std::optional<std::string>("FUNCTION-SIGNATURE-UNKNOWN_2")) << out.message;
}

// The bound on the features of one statement counts each statement apart: a script of many
// small statements passes it though their features together do not.
TEST(RequestSizeStatementFeatures, AScriptOfSmallStatementsPassesTheBound) {
  translator::install_feature_model_hooks();
  std::string text;
  for (int i = 0; i < 30000; ++i) {
    text += "CREATE TEMPORARY FEATURES AS SELECT t.f" + std::to_string(i) +
            " := " + std::to_string(i) + ";\n";
  }
  text += "SELECT t.f0 + t.f1 + t.f2 AS s";
  const Outcome out =
      compile_request(text.c_str(), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT, "default");
  ASSERT_FALSE(out.error) << out.message;
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  const db::QueryResult result = duck.query(testing_support::default_sql(out.response));
  ASSERT_EQ(result.rows.size(), 1U);
  EXPECT_EQ(result.rows[0], std::vector<Value>{Value(3)});
}

// The constants of CONST are evaluated by one nested request before the request compiles:
// 800 constants each reading the one before took a minute and 15 GB in the database's
// parser, a constant doubled twenty times over ran out of memory where no limit of the
// database stops it, and a long array literal was evaluated at any length. Each is refused
// in its code with its limit, at once; one within every limit is still evaluated.
TEST(RequestSizeConst, ConstantsAreBoundedInNumberLengthAndGrowth) {
  translator::install_feature_model_hooks();
  // `n` constants, each the one before plus one: the last is `n`.
  const auto chain = [](int n) {
    std::string text = "CONST A0 := 1";
    for (int i = 1; i < n; ++i)
      text += ", A" + std::to_string(i) + " := A" + std::to_string(i - 1) + " + 1";
    return text + " SELECT @eval_as_literal(A" + std::to_string(n - 1) + ") AS x";
  };
  // An array doubled `n` times by constants: it holds 2^n items.
  const auto doubled = [](int n) {
    std::string text = "CONST D0 := ARRAY[1]";
    for (int i = 1; i <= n; ++i) {
      const std::string before = "D" + std::to_string(i - 1);
      text += ", D" + std::to_string(i) + " := ARRAY_CONCAT(" + before + ", " + before + ")";
    }
    return text + " SELECT ARRAY_LENGTH(@eval_as_literal(D" + std::to_string(n) + ")) AS x";
  };
  std::string array = "CONST C := ARRAY[0";
  for (int i = 1; i < 5000; ++i) array += ", " + std::to_string(i);
  array += "] SELECT ARRAY_LENGTH(@eval_as_literal(C)) AS x";
  struct Case {
    const char* name;
    std::string text;
    const char* limit;  // a part of the refusal's message; none: the request answers `value`
    Value value;
  };
  const Case cases[] = {
      {"chain of 101 constants", chain(101), "at most 100 constants", Value()},
      {"chain of 100 constants", chain(100), nullptr, Value(100)},
      {"separate blocks of 101 constants",
       [] {
         std::string text;
         for (int i = 0; i <= 100; ++i) text += "CONST K" + std::to_string(i) + " := 1; ";
         return text + "SELECT @eval_as_literal(K0) AS x";
       }(),
       "at most 100 constants", Value()},
      {"array doubled 40 times", doubled(40), "at most 1048576 bytes", Value()},
      {"array doubled 10 times", doubled(10), nullptr, Value(1024)},
      {"array literal of 5,000 items", array, "at most 16384 bytes", Value()},
      {"sequence of 200,000 items",
       "CONST S := SEQUENCE(1, 200000) SELECT "
       "ARRAY_LENGTH(@eval_as_literal(S)) AS x",
       "at most 100000 items", Value()},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::string(shared::enum_value(emitter)));
      const auto start = std::chrono::steady_clock::now();
      const Outcome out = compile_request(c.text.c_str(), LanguageEnum::DUCKDB, emitter, "default");
      const auto seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_LT(seconds, 30.0);
      if (c.limit != nullptr) {
        EXPECT_EQ(out.error, std::optional<std::string>("REQUEST-TOO-COMPLEX")) << out.message;
        EXPECT_NE(out.message.find(c.limit), std::string::npos) << out.message;
        continue;
      }
      ASSERT_FALSE(out.error) << out.message;
      db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
      const db::QueryResult result = duck.query(testing_support::default_sql(out.response));
      ASSERT_EQ(result.rows.size(), 1U);
      EXPECT_EQ(result.rows[0], std::vector<Value>{c.value});
    }
  }
}

// Long chains of one operator whose operands are chains or nests of their own: each operand
// is a feature per level, and a strict-syntax note of every nested ARRAY looked for its
// select item by climbing the whole chain above it. Each compiles (or ends in its typing
// code) within the bound; the SQL of the products of zeros is not run, the database's own
// reading of it being the slow part.
TEST(RequestSizeOperandChains, ChainsOfNestedOperandsCompileInBoundedTime) {
  translator::install_feature_model_hooks();
  // The texts are past the bound on the features of one statement; what is measured is
  // the compile past it.
  StatementFeaturesUnbounded unbounded;
  const auto joined = [](const std::string& operand, const char* join, int count) {
    std::string chain = operand;
    for (int i = 1; i < count; ++i) chain += join + operand;
    return chain;
  };
  const auto repeated = [](const char* piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
  };
  const std::string nested_array = repeated("ARRAY[", 50) + "2" + repeated("]", 50);
  std::string k_product = "K";
  std::string zero_product = "0";
  for (int i = 1; i < 200; ++i) {
    k_product += " * K";
    zero_product += " * 0";
  }
  struct Case {
    const char* name;
    std::string text;
    LanguageEnum language;
    const char* optimize;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"sum of nested arrays",
       "SELECT INDEX_UNIQUE ( ARRAY [ ROW ( 1 AS k , 'a' AS v ) , ROW ( " +
           joined(nested_array, " + ", 2000) + " AS k , 'b' AS v ) ] BY k ) AS i",
       LanguageEnum::DATAFUSION, "default", "FUNCTION-SIGNATURE-UNKNOWN_2"},
      {"concatenated products of an input",
       "WITH K := INPUT ( BIGINT ) , NAME := CONCAT ( 'n' , " + joined(k_product, " || ", 200) +
           " :: VARCHAR ) , K2 := K + 1 , T := RELATED ( NAME VIA K2 ) SELECT K , NAME , T "
           "FOR K := BIND_VALUES ( ARRAY ( 1 , 2 ) ) ORDER BY K",
       LanguageEnum::DUCKDB, "default", "FUNCTION-SIGNATURE-UNKNOWN_2"},
      {"differences of products of zeros",
       "SELECT BOOL_OR ( 1 > " + joined(zero_product, " - ", 200) + " ) AS r", LanguageEnum::DUCKDB,
       "none", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const Outcome out = compile_request(c.text.c_str(), c.language, SqlEmitter::JINJA, c.optimize);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(out.error, c.error) << out.message;
    EXPECT_LT(seconds, 30.0);
  }
}

// Products of CASE chains fifty deep, two thousand of them. Each level of a chain is a layer
// of its own that carries every column of the layers before it, and the exception of a
// refused feature once looked for its path from every output in turn (over four minutes).
// Each ends in its answer within the bound: the typing code of an out-of-range radix, the
// refusal of the columns its layers would carry, or the SQL of a value bound to an input.
TEST(RequestSizeCaseChains, ProductsOfDeepCaseChainsAnswerInBoundedTime) {
  translator::install_feature_model_hooks();
  // Past the bound on the features of one statement, lifted here: what is measured is the
  // compile past it.
  StatementFeaturesUnbounded unbounded;
  std::string operand;
  for (int i = 0; i < 50; ++i) operand += "CASE WHEN TRUE THEN ";
  operand += "255";
  for (int i = 0; i < 50; ++i) operand += " END";
  std::string product = operand;
  for (int i = 1; i < 2000; ++i) product += " * " + operand;
  struct Case {
    const char* name;
    std::string text;
    LanguageEnum language;
    const char* level;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"radix out of range", "SELECT TO_BASE ( " + product + " , 4294967296 ) AS r",
       LanguageEnum::DUCKDB, "flat_collapsed_opt", "TO-BASE-INVALID-BASE"},
      {"radix in range", "SELECT TO_BASE ( " + product + " , 16 ) AS r", LanguageEnum::DUCKDB,
       "flat_collapsed_opt", "REQUEST-TOO-COMPLEX"},
      {"value bound to an input",
       "WITH X := INPUT ( INT ) SELECT X + 1 AS Y FOR X := BIND_VALUE ( " + product + " :: INT )",
       LanguageEnum::BIGQUERY, "default", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const Outcome out = compile_request(c.text.c_str(), c.language, SqlEmitter::JINJA, c.level);
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(out.error, c.error) << out.message;
    EXPECT_LT(seconds, 30.0);
  }
}

// A request whose layers would carry more columns than one query holds is refused with the
// count, before any SQL is written; a narrower one of the same depth compiles and runs.
TEST(RequestSizeCaseChains, LayersCarryingTooManyColumnsAreRefused) {
  translator::install_feature_model_hooks();
  const auto text = [](int terms) {
    std::string operand;
    for (int i = 0; i < 50; ++i) operand += "CASE WHEN TRUE THEN ";
    operand += "2";
    for (int i = 0; i < 50; ++i) operand += " END";
    std::string sum = operand;
    for (int i = 1; i < terms; ++i) sum += " + " + operand;
    return "SELECT " + sum + " AS r";
  };
  for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
    SCOPED_TRACE(std::string(shared::enum_value(emitter)));
    const Outcome refused =
        compile_request(text(200).c_str(), LanguageEnum::DUCKDB, emitter, "default");
    EXPECT_EQ(refused.error, std::optional<std::string>("REQUEST-TOO-COMPLEX")) << refused.message;
    EXPECT_NE(refused.message.find("The request is too complex to compile: its query has 52 "
                                   "layers carrying 275003 columns in all; at most 200000 columns "
                                   "are carried across the layers of one query."),
              std::string::npos)
        << refused.message;
    const Outcome out = compile_request(text(20).c_str(), LanguageEnum::DUCKDB, emitter, "default");
    ASSERT_FALSE(out.error) << out.message;
    db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
    const db::QueryResult result = duck.query(testing_support::default_sql(out.response));
    ASSERT_EQ(result.rows.size(), 1U);
    EXPECT_EQ(result.rows[0], std::vector<Value>{Value(static_cast<std::int64_t>(40))});
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RequestSize, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return test_name(info.param.name);
                         });

// Forms that write an operand more than once (GREATEST and LEAST beside their NULL guard, a
// division beside its zero test, IF beside its NULL test, BETWEEN as two comparisons) once
// took a nested operand whole into each copy: a chain of 16 GREATESTs was 12 MB of SQL, a
// clamp LEAST(GREATEST(x, 0), 100) chained grew four-fold a level. Each nesting is compiled
// at `depth` and twice that on both emitters; the deeper SQL stays within three times the
// shallower one (a doubling form gives 2^depth times), and it runs and answers the value.
struct NestedForm {
  const char* name;
  const char* open;   // written `depth` times before the operand
  const char* close;  // written `depth` times after it
  int depth;
  Value expected;
};

const NestedForm kNestedForms[] = {
    {"GREATEST", "GREATEST(", ", 0)", 8, Value(std::int64_t{3})},
    {"LEAST", "LEAST(", ", 9)", 8, Value(std::int64_t{3})},
    {"clamp of GREATEST and LEAST", "LEAST(GREATEST(", ", 0), 100)", 4, Value(std::int64_t{3})},
    {"division", "(", " / 1E0)", 8, Value(3.0)},
    {"modulo by a column", "MOD(", ", A + 1)", 8, Value(std::int64_t{3})},
    {"IF over a column", "IF(A > 5, 0, ", ")", 8, Value(std::int64_t{3})},
    {"BETWEEN", "IF((", ") BETWEEN 0 AND 9, 3, 4)", 4, Value(std::int64_t{3})},
};

TEST(RequestSizeNestedForms, OperandsWrittenTwiceAreNotCopiedDownAChain) {
  translator::install_feature_model_hooks();
  for (const NestedForm& f : kNestedForms) {
    const auto text = [&](int depth) {
      std::string expr = "A";
      for (int i = 0; i < depth; ++i) expr = f.open + expr + f.close;
      return "WITH A := INPUT(BIGINT) SELECT " + expr + " AS x FOR A := BIND_VALUE(3)";
    };
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(f.name) + " " + std::string(shared::enum_value(emitter)));
      const Outcome a =
          compile_request(text(f.depth).c_str(), LanguageEnum::DUCKDB, emitter, "default");
      const Outcome b =
          compile_request(text(2 * f.depth).c_str(), LanguageEnum::DUCKDB, emitter, "default");
      ASSERT_FALSE(a.error) << a.message;
      ASSERT_FALSE(b.error) << b.message;
      const std::string short_sql = testing_support::default_sql(a.response);
      const std::string long_sql = testing_support::default_sql(b.response);
      EXPECT_LT(long_sql.size(), 3 * short_sql.size());
      db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
      const db::QueryResult result = duck.query(long_sql);
      ASSERT_EQ(result.rows.size(), 1U);
      EXPECT_EQ(result.rows[0], std::vector<Value>{f.expected});
    }
  }
}

// Forms whose SQL writes an operand more than once for FLOAT or DOUBLE operands alone (a
// comparison or an IN list beside its NaN and infinity tests) or on some dialects alone
// (ARRAY_POSITION on Trino, ELEMENT_AT_POS on BigQuery, SLICE beside the length of its array,
// ...) once took a nested operand whole into each copy: a chain of DOUBLE comparisons under
// CASE was 8 MB of SQL at depth 6, on every dialect, and one of SLICEs 20 MB at depth 4 on
// Trino, an array being no column a layer could hold. Each nesting is compiled at `depth` and twice
// that on both emitters of each dialect that has the form; the deeper SQL stays within three times
// the shallower one, and on DuckDB both roads run it to the same row (and the value, where given).
TEST(RequestSizeNestedForms, OperandsWrittenTwiceOnADialectAreNotCopiedDownAChain) {
  translator::install_feature_model_hooks();
  struct Form {
    const char* name;
    const char* input;  // the type of A and its bound value
    const char* bound;
    const char* open;
    const char* close;
    std::vector<LanguageEnum> dialects;
    std::optional<Value> expected;
  };
  const std::vector<LanguageEnum> all = {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                         LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION};
  const auto ints = [](std::initializer_list<std::int64_t> values) {
    std::vector<Value> items;
    for (const std::int64_t v : values) items.emplace_back(v);
    return Value::list(std::move(items));
  };
  const std::vector<Form> forms = {
      {"> of DOUBLEs", "DOUBLE", "3E0", "CASE WHEN ", " > 1E0 THEN 3E0 ELSE 0E0 END", all,
       Value(3.0)},
      {"= of DOUBLEs", "DOUBLE", "3E0", "CASE WHEN ", " = 3E0 THEN 3E0 ELSE 0E0 END", all,
       Value(3.0)},
      {"IN a list of DOUBLEs", "DOUBLE", "3E0", "CASE WHEN ",
       " IN (3E0, 4E0) THEN 3E0 ELSE 0E0 END", all, Value(3.0)},
      {"ARRAY_POSITION", "BIGINT", "1", "ARRAY_POSITION(ARRAY[1, 2], ", ")", all, {}},
      {"ELEMENT_AT_POS", "BIGINT", "1", "ELEMENT_AT_POS(ARRAY[1, 2], ", ")", all, {}},
      {"LAST_DAY_OF", "DATE", "DATE '2020-01-02'", "LAST_DAY_OF(", ", 'month')", all, {}},
      {"FIRST_DAY_OF", "DATE", "DATE '2020-01-02'", "FIRST_DAY_OF(", ", 'month')", all, {}},
      {"TO_BASE", "VARCHAR", "'ab'", "TO_BASE(CAST(LENGTH(", ") AS BIGINT), 2)", all, {}},
      {"POW", "BIGINT", "1", "POW(", ", 1)", all, {}},
      {"FACTORIAL",
       "BIGINT",
       "1",
       "FACTORIAL(",
       ")",
       {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::DATAFUSION},
       {}},
      {"ROUND to digits",
       "BIGINT",
       "1",
       "CAST(ROUND(1.5, ",
       ") AS BIGINT)",
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION},
       {}},
      {"DATE_PARSE",
       "VARCHAR",
       "'2020'",
       "CAST(DATE_PARSE(",
       ", '%Y') AS VARCHAR)",
       {LanguageEnum::TRINO},
       {}},
      {"FROM_ISO8601_INTERVAL",
       "VARCHAR",
       "'PT1H'",
       "CAST(FROM_ISO8601_INTERVAL(",
       ") AS VARCHAR)",
       {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY},
       {}},
      {"CAST of an INTERVAL to VARCHAR",
       "VARCHAR",
       "'1 hour'",
       "CAST(INTERVAL_PARSE(",
       ") AS VARCHAR)",
       {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY},
       {}},
      {"SLICE",
       "ARRAY<BIGINT>",
       "ARRAY[1, 2, 3]",
       "SLICE(",
       ", 1, 2)",
       {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::DATAFUSION},
       ints({1, 2})},
      {"SLICE_END",
       "ARRAY<BIGINT>",
       "ARRAY[1, 2, 3]",
       "SLICE_END(",
       ", 1, 2)",
       {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::DATAFUSION},
       ints({1, 2})},
      {"ARRAY_ROTATE",
       "ARRAY<BIGINT>",
       "ARRAY[1, 2, 3]",
       "ARRAY_ROTATE(",
       ", 1)",
       {LanguageEnum::DUCKDB},
       ints({3, 1, 2})},
      {"ARRAY_EXCEPT of its first array",
       "ARRAY<BIGINT>",
       "ARRAY[1, 2, 3]",
       "ARRAY_EXCEPT(",
       ", ARRAY[4])",
       {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION},
       ints({1, 2, 3})},
      {"ARRAY_EXCEPT of its second array",
       "ARRAY<BIGINT>",
       "ARRAY[1, 2, 3]",
       "ARRAY_EXCEPT(ARRAY[1, 2, 3, 4], ",
       ")",
       {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION},
       ints({1, 2, 3})},
      {"ARRAY_REMOVE",
       "ARRAY<BIGINT>",
       "ARRAY[1, 2, 3]",
       "ARRAY_REMOVE(",
       ", 4)",
       {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::DATAFUSION},
       ints({1, 2, 3})},
      {"ELEMENTS_AT_POS",
       "ARRAY<BIGINT>",
       "ARRAY[1, 2, 3]",
       "ELEMENTS_AT_POS(",
       ", ARRAY[2, 1])",
       {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION},
       ints({1, 2})},
      {"NORMALIZE",
       "ARRAY<DOUBLE>",
       "ARRAY[1E0, 3E0]",
       "NORMALIZE(",
       ")",
       {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY},
       Value::list({Value(0.25), Value(0.75)})},
      {"ARRAY_MERGE",
       "BIGINT",
       "1",
       "CARDINALITY(ARRAY_MERGE(ARRAY[ROW(1 AS a)], ARRAY[ROW(",
       " AS b)]))",
       {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY},
       Value(std::int64_t{1})},
      {"COSINE_SIMILARITY",
       "DOUBLE",
       "1E0",
       "COSINE_SIMILARITY(ARRAY[",
       "], ARRAY[1E0])",
       {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY},
       Value(1.0)},
      {"CAST to an integer through DOUBLE", "DOUBLE", "3.5E0", "CAST(CAST(",
       " AS DOUBLE) AS BIGINT)", all, Value(std::int64_t{4})},
      {"DATE_PART of a computed unit",
       "BIGINT",
       "4",
       "DATE_PART(DATE '2020-01-02', LEFT('year', ",
       "))",
       {LanguageEnum::DUCKDB},
       Value(std::int64_t{2020})},
      {"LIKE ANY under CASE",
       "VARCHAR",
       "'ab'",
       "CASE WHEN ",
       " LIKE ANY ('a%', 'b%') THEN 'a' ELSE 'b' END",
       {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::DATAFUSION},
       Value(std::string("a"))},
      {"NOT ILIKE ALL under CASE",
       "VARCHAR",
       "'ab'",
       "CASE WHEN ",
       " NOT ILIKE ALL ('A%', 'B%') THEN 'b' ELSE 'a' END",
       {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::DATAFUSION},
       Value(std::string("b"))},
      // DuckDB takes only a literal delimiter, written once.
      {"CONCAT_WS over its delimiter",
       "VARCHAR",
       "'-'",
       "CONCAT_WS(",
       ", 'a', 'b')",
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION},
       {}},
      {"UPDATE_ACTIVITY_BIT", "BIGINT", "5", "UPDATE_ACTIVITY_BIT(", ", TRUE)", all, {}},
      {"RECENCY", "BIGINT", "5", "RECENCY(", ")", all, {}},
      {"LOCAL_TO_UTC",
       "TIMESTAMP",
       "TIMESTAMP '2020-01-02 03:04:05'",
       "LOCAL_TO_UTC(",
       ", 'UTC')",
       all,
       {}},
      {"FROM_ISO8601_TIMESTAMP",
       "VARCHAR",
       "'2020-01-02T03:04:05'",
       "CAST(FROM_ISO8601_TIMESTAMP(",
       ") AS VARCHAR)",
       all,
       {}},
  };
  constexpr int kDepth = 4;
  for (const Form& f : forms) {
    const auto text = [&](int depth) {
      std::string expr = "A";
      for (int i = 0; i < depth; ++i) expr = f.open + expr + f.close;
      return std::string("WITH A := INPUT(") + f.input + ") SELECT " + expr +
             " AS x FOR A := BIND_VALUE(" + f.bound + ")";
    };
    for (const LanguageEnum language : f.dialects) {
      std::vector<std::vector<Value>> rows;
      for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
        SCOPED_TRACE(std::string(f.name) + " " + std::string(shared::enum_value(language)) + " " +
                     std::string(shared::enum_value(emitter)));
        const Outcome a = compile_request(text(kDepth).c_str(), language, emitter, "default");
        const Outcome b = compile_request(text(2 * kDepth).c_str(), language, emitter, "default");
        ASSERT_FALSE(a.error) << a.message;
        ASSERT_FALSE(b.error) << b.message;
        const std::string short_sql = testing_support::default_sql(a.response);
        const std::string long_sql = testing_support::default_sql(b.response);
        EXPECT_LT(long_sql.size(), 3 * short_sql.size());
        if (language != LanguageEnum::DUCKDB) continue;
        db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
        const db::QueryResult result = duck.query(long_sql);
        ASSERT_EQ(result.rows.size(), 1U);
        if (f.expected) {
          EXPECT_EQ(result.rows[0], std::vector<Value>{*f.expected});
        }
        rows.push_back(result.rows[0]);
      }
      if (rows.size() == 2) {
        EXPECT_EQ(rows[0], rows[1]) << f.name;
      }
    }
  }
}

// Macro calls expand into copies of what the macro's base reads, one per call. Finding the
// copy a parameter reads once scanned every copy of the request, and the copies of a group of
// equal sub-formulas each wrote out the whole group: 20,000 operators under a macro's base took
// 25 s, a macro called 2,000 times 9 s. Each shape compiles within the bound (a hang check) on
// both emitters and answers its values.
TEST(RequestSizeMacros, MacroHeavyRequestsCompileInBoundedTime) {
  translator::install_feature_model_hooks();
  struct Case {
    const char* name;
    std::string text;
    std::vector<Value> row;
  };
  const auto numbered = [](const char* prefix, int count, const char* join, const auto& piece) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i > 0 ? join : "") + piece(prefix, i);
    return text;
  };
  const auto name = [](const char* prefix, int i) { return prefix + std::to_string(i); };
  std::vector<Case> cases;
  {
    // C is a difference of 800 products of ten 2s: 1024 - 799 * 1024.
    std::string product = "2";
    for (int i = 1; i < 10; ++i) product += " * 2";
    std::string chain = product;
    for (int i = 1; i < 800; ++i) chain += " - " + product;
    const std::int64_t c = 1024 - 799 * 1024;
    cases.push_back({"long chain beside a macro's inputs",
                     "WITH A := 1, C := " + chain +
                         ", B := A * 10 + C, M := MACRO(B USING A), N := MACRO(B USING A, C), "
                         "X := M(5), Y := N(3, 4), Z := M(6) SELECT X, Y, Z, B",
                     {Value(50 + c), Value(std::int64_t{34}), Value(60 + c), Value(10 + c)}});
  }
  constexpr int kCalls = 2000;
  std::vector<Value> called;
  for (int i = 0; i < kCalls; ++i) called.emplace_back(static_cast<std::int64_t>(i * 10 + 6));
  cases.push_back({"one macro called 2,000 times",
                   "WITH A := 1, C := 2 * 3, B := A * 10 + C, M := MACRO(B USING A), " +
                       numbered("X", kCalls, ", ",
                                [](const char* p, int i) {
                                  return p + std::to_string(i) + " := M(" + std::to_string(i) + ")";
                                }) +
                       " SELECT " + numbered("X", kCalls, ", ", name),
                   called});
  cases.push_back({"2,000 macros called once each",
                   "WITH A := 1, C := 2 * 3, B := A * 10 + C, " +
                       numbered("M", kCalls, ", ",
                                [](const char* p, int i) {
                                  const std::string n = std::to_string(i);
                                  return p + n + " := MACRO(B USING A), X" + n + " := M" + n + "(" +
                                         n + ")";
                                }) +
                       " SELECT " + numbered("X", kCalls, ", ", name),
                   called});
  {
    // 200 macros, each the previous one called with A + i: every call's argument is read
    // in the context of the call around it, so the text naming that context has to stay
    // short (written out, it nested all the contexts above it: 6 s and 1.7 GB).
    constexpr int kDepth = 200;
    std::string text = "WITH A := 1, B0 := A * 10 + 1, M0 := MACRO(B0 USING A)";
    for (int i = 1; i <= kDepth; ++i) {
      const std::string b = std::to_string(i), m = std::to_string(i - 1);
      text += ", B" + b + " := M" + m + "(A + " + b + "), M" + b + " := MACRO(B" + b + " USING A)";
    }
    text += ", X := M" + std::to_string(kDepth) + "(7) SELECT X";
    cases.push_back({"200 macros each over a call of the previous one",
                     std::move(text),
                     {Value(std::int64_t{(7 + kDepth * (kDepth + 1) / 2) * 10 + 1})}});
  }
  {
    // A macro applied to a call of itself: its base, a difference of 2,000 terms, is read
    // through a copy of itself 2,000 times. Inlined at each reference, the SQL held 4
    // million terms (76 MB, 23 s); the copy read that often is a column.
    constexpr std::int64_t kTerms = 2000;
    std::string body = "B0";
    for (int i = 1; i < kTerms; ++i) body += " - B0";
    const std::int64_t inner = (2 - kTerms) * 11;  // M0(1): B0 = 11, minus 1,999 of them
    cases.push_back({"a macro over 2,000 terms applied to a call of itself",
                     "WITH A := 1, B0 := A * 10 + 1, M0 := MACRO(" + body +
                         " USING A), X := M0(M0(A)) SELECT X",
                     {Value((2 - kTerms) * (inner * 10 + 1))}});
  }
  for (const Case& c : cases) {
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::string(shared::enum_value(emitter)));
      const auto start = std::chrono::steady_clock::now();
      const Outcome out = compile_request(c.text.c_str(), LanguageEnum::DUCKDB, emitter, "default");
      const auto seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_LT(seconds, 30.0);
      ASSERT_FALSE(out.error) << out.message;
      db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
      const db::QueryResult result = duck.query(testing_support::default_sql(out.response));
      ASSERT_EQ(result.rows.size(), 1U);
      EXPECT_EQ(result.rows[0], c.row);
    }
  }
}

// A RECURSE step of 800,000 features (2,000 sums of 200 terms joined by `||`): its inner
// request is refused for the features of its statement. The layering of the feature graph
// once took that refusal for a failure to fall back from and the next layering compiled the
// inner request again: two more parses of the step (over 10 s). The refusal now ends the
// request the first time it is met, with the statement's whole count.
TEST(RequestSizeStatementFeatures, AnOversizedRecurseStepIsRefusedAtItsFirstCompile) {
  translator::install_feature_model_hooks();
  std::string sum = "1";
  for (int i = 1; i < 200; ++i) sum += " + 1";
  std::string step = sum;
  for (int i = 1; i < 2000; ++i) step += " || " + sum;
  const std::string text =
      "WITH K := INPUT(BIGINT), S := ROW(K AS id), P := INPUT(BIGINT), C := INPUT(BIGINT), "
      "R := S.RECURSE(SELECT STEP[C] > " +
      step +
      " AS IS_CYCLE VIA id BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, R "
      "FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2)))";
  for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
    SCOPED_TRACE(std::string(shared::enum_value(emitter)));
    const auto start = std::chrono::steady_clock::now();
    const Outcome out = compile_request(text.c_str(), LanguageEnum::DUCKDB, emitter, "default");
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(out.error, std::optional<std::string>("REQUEST-TOO-COMPLEX")) << out.message;
    EXPECT_EQ(out.message,
              "REQUEST-TOO-COMPLEX: The request is too complex to compile: a statement defines "
              "800027 features "
              "(every name, literal, operator and call is one); at most 50000 are compiled in "
              "one statement.");
    EXPECT_LT(seconds, 30.0);
  }
}

}  // namespace
}  // namespace lumora::e2e
