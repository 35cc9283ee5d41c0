// The business chapters: the activity bitmap, the deterministic draws and rollout, and time
// travel. Values are checked for real: each call is compiled through the request entry on
// both emitters and run in DuckDB; the other dialects are checked for their refusals and
// for the trees they build; the draw generators are checked as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/business_simulations.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "support/sql_guard.hpp"
#include "support/compile_outcome.hpp"

namespace {

namespace biz = lumora::translator::functions::business;
using lumora::shared::LanguageEnum;
using lumora::shared::SqlEmitter;
using pycompat::Value;

struct Compiled {
  std::string sql;
  std::string error;  // "CODE: message" when the compilation fails
};

Compiled compile(const std::string& call, LanguageEnum language, SqlEmitter emitter) {
  lumora::shared::reset_context_vars();
  lumora::shared::set_user_context(lumora::shared::IdentityCtx{"business", "local", Value()});
  lumora::orchestrator::QueryArgs args{.query = "SELECT " + call + " AS x",
                                       .language = language,
                                       .emitter = emitter,
                                       .reference = "default"};
  try {
    const Value response = lumora::orchestrator::query_lu_helper(args);
    return {lumora::testing_support::default_sql(response), ""};
  } catch (const lumora::shared::LumoraError& e) {
    return {"", e.code() + ": " + e.message()};
  }
}

// The value of the call in DuckDB as text ("NULL" for none), or the compile error.
std::string duckdb_value(const std::string& call, SqlEmitter emitter) {
  const Compiled c = compile(call, LanguageEnum::DUCKDB, emitter);
  if (!c.error.empty()) return c.error;
  lumora::db::DuckDB duck = lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
  const auto result = duck.query("SELECT CAST(\"X\" AS VARCHAR) FROM (" + c.sql + ") AS answer");
  const Value& v = result.rows.at(0).at(0);
  return v.is_none() ? "NULL" : std::string(v.as_str());
}

class BusinessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lumora::translator::install_feature_model_hooks(); }
};

struct ValueCase {
  const char* call;
  const char* expected;
};

// Edge cases of the bitmap, the draws and time travel, the same on both emitters.
const ValueCase kValueCases[] = {
    // The oldest day folds into the flag; a set flag stays; a NULL day counts as inactive.
    {"UPDATE_ACTIVITY_BIT(36028797018963968::BIGINT, FALSE)", "72057594037927936"},
    {"UPDATE_ACTIVITY_BIT(72057594037927936::BIGINT, TRUE)", "72057594037927937"},
    {"UPDATE_ACTIVITY_BIT(3::BIGINT, NULL::BOOLEAN)", "6"},
    // A day after the reference adds nothing; 56 days before sets bit 56, and so does the
    // flag term from 57 days on; a repeated date sets its own bit once.
    {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-21'], DATE '2025-01-20')", "0"},
    {"TO_ACTIVITY_BITS(ARRAY[DATE '2024-11-25'], DATE '2025-01-20')", "72057594037927936"},
    {"TO_ACTIVITY_BITS(ARRAY[DATE '2024-11-24'], DATE '2025-01-20')", "72057594037927936"},
    {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20', DATE '2025-01-20'], DATE '2025-01-20')", "1"},
    {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20', DATE '2025-01-13'], DATE '2025-01-20', FALSE)",
     "129"},
    // Bit 56 and above are never decoded; no day bit gives the empty array, a NULL bitmap NULL.
    {"FROM_ACTIVITY_BITS(108086391056891905::BIGINT, DATE '2025-01-21')",
     "[2025-01-21, 2024-11-27]"},
    {"FROM_ACTIVITY_BITS(72057594037927936::BIGINT, DATE '2025-01-21')", "[]"},
    {"FROM_ACTIVITY_BITS(0::BIGINT, DATE '2025-01-21')", "[]"},
    {"FROM_ACTIVITY_BITS(NULL::BIGINT, DATE '2025-01-21')", "NULL"},
    // Status: the flag is 'before', days outside both periods count for nothing, a previous
    // period that reaches bit 56 counts the flag, and a NULL bitmap is stale.
    {"ACTIVITY_STATUS(72057594037927937::BIGINT, 7)", "resurrected"},
    {"ACTIVITY_STATUS(72057594037927936::BIGINT, 7)", "stale"},
    {"ACTIVITY_STATUS(128::BIGINT, 7)", "churned"},
    {"ACTIVITY_STATUS(1048577::BIGINT, 7)", "new"},
    {"ACTIVITY_STATUS(72057594037927937::BIGINT, 30, 30)", "retained"},
    {"ACTIVITY_STATUS(NULL::BIGINT, 7)", "stale"},
    {"IS_ACTIVE(72057594037927936::BIGINT, 1, 56)", "true"},
    {"IS_ACTIVE(8192::BIGINT, 7)", "false"},
    {"COUNT_ACTIVE(72057594037927937::BIGINT, 57)", "2"},
    {"COUNT_ACTIVE(8192::BIGINT, 7, 7)", "1"},
    {"RECENCY(72057594037927936::BIGINT)", "56"},
    {"RECENCY(12::BIGINT)", "2"},
    {"BINARY_REPRESENTATION(83::BIGINT)", "1010011"},
    // Draws: the fraction of 'k' is 0.5503645788728219, of 'a' 0.0498..., of 'h' 0.1447....
    {"HASH01('salt')", "0.8074040084327756"},
    {"SAMPLE_BOOL('k', 0.56E0)", "true"},
    {"SAMPLE_BOOL('k', 0E0)", "false"},
    {"SAMPLE_POISSON('k', 38E0)", "39"},
    {"SAMPLE_POISSON('k', 39E0)", "40"},
    {"ROUND(SAMPLE_LOGNORMAL('k', 0E0, 1E0, 0E0, 1E0), 4)", "1.0"},
    {"ROUND(SAMPLE_GAUSSIAN('k', 10E0, 2E0, 11E0, 15E0), 4)", "11.0"},
    {"ROUND(SAMPLE_WEIBULL('k', 1E0, 4E0) - SAMPLE_EXPONENTIAL('k', 0.25E0), 9)", "0.0"},
    {"SAMPLE_VALUE('k', ARRAY['a', 'b', 'c'], ARRAY[1E0, 1E0, 2E0])", "c"},
    {"SAMPLE_VALUE('h', ARRAY['a', 'b', 'c'], ARRAY[1E0, 1E0, 2E0])", "a"},
    {"SAMPLE_VALUE('k', ARRAY['a', 'b'], ARRAY[0E0, 0E0])", "NULL"},
    // Rollout: the first step opens at the start; nobody before it; everybody at the end.
    {"GRADUAL_ROLLOUT('a', TIMESTAMP '2025-04-20 10:00:00', TIMESTAMP '2025-04-20 10:00:00', "
     "TIMESTAMP "
     "'2025-04-20 18:00:00')",
     "true"},
    {"GRADUAL_ROLLOUT('h', TIMESTAMP '2025-04-20 10:00:00', TIMESTAMP '2025-04-20 10:00:00', "
     "TIMESTAMP "
     "'2025-04-20 18:00:00')",
     "false"},
    {"GRADUAL_ROLLOUT('a', TIMESTAMP '2025-04-20 09:59:59', TIMESTAMP '2025-04-20 10:00:00', "
     "TIMESTAMP "
     "'2025-04-20 18:00:00')",
     "false"},
    {"GRADUAL_ROLLOUT('salt', TIMESTAMP '2025-04-20 18:00:00', TIMESTAMP '2025-04-20 10:00:00', "
     "TIMESTAMP "
     "'2025-04-20 18:00:00')",
     "true"},
    {"GRADUAL_ROLLOUT('salt', TIMESTAMP '2025-04-20 10:00:01', TIMESTAMP '2025-04-20 10:00:00', "
     "TIMESTAMP "
     "'2025-04-20 10:00:00', 1E0, 8)",
     "true"},
    // Time travel: both bounds are inclusive.
    {"SCD_AT_TIME(ARRAY[ROW(TIMESTAMP '2022-01-01 00:00:00' AS time_update, 'A' AS value), "
     "ROW(TIMESTAMP "
     "'2022-06-01 00:00:00' AS time_update, 'B' AS value)], TIMESTAMP '2022-06-01 "
     "00:00:00')[value]",
     "B"},
    {"SCD_AT_TIME(ARRAY[ROW(TIMESTAMP '2022-06-01 00:00:00' AS time_update, 'B' AS value), "
     "ROW(TIMESTAMP "
     "'2022-01-01 00:00:00' AS time_update, 'A' AS value)], TIMESTAMP '2022-07-01 "
     "00:00:00')[value]",
     "B"},
    {"ACCUMULATION_AT_TIME(ARRAY[ROW(10 AS order_id, TIMESTAMP '2022-05-05' AS time_create, "
     "TIMESTAMP "
     "'2022-05-05' AS time_update, TIMESTAMP '2022-05-06' AS time_delete)], TIMESTAMP "
     "'2022-05-06')[order_id]",
     "[10]"},
    {"ACCUMULATION_AT_TIME(ARRAY[ROW(10 AS order_id, TIMESTAMP '2022-05-05' AS time_create, "
     "TIMESTAMP "
     "'2022-05-05' AS time_update, NULL(TIMESTAMP) AS time_delete), ROW(11 AS order_id, TIMESTAMP "
     "'2022-05-07' AS "
     "time_create, TIMESTAMP '2022-05-07' AS time_update, NULL(TIMESTAMP) AS time_delete)], "
     "TIMESTAMP "
     "'2022-05-06')[order_id]",
     "[10]"},
    // A field name is read as a quoted identifier, never written into the SQL as text.
    {"ACCUMULATION_AT_TIME(ARRAY[ROW(10 AS \"a) AS q, (SELECT 1\", TIMESTAMP '2022-05-05' AS "
     "time_create, TIMESTAMP '2022-05-05' AS time_update, NULL(TIMESTAMP) AS time_delete)], "
     "TIMESTAMP '2022-05-06')[\"a) AS q, (SELECT 1\"]",
     "[10]"},
};

TEST_F(BusinessTest, ValuesAgreeOnBothEmittersInDuckDB) {
  for (const ValueCase& c : kValueCases) {
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      EXPECT_EQ(duckdb_value(c.call, emitter), c.expected)
          << c.call << " on " << lumora::shared::enum_value(emitter);
    }
  }
}

struct RefusalCase {
  const char* call;
  LanguageEnum language;
  const char* error;  // the start of "CODE: message"
  SqlEmitter emitter = SqlEmitter::SQLGLOT;
};

// The tree road refuses the dialects a builder cannot serve, naming the dialect and the
// feature; the deny lists refuse DataFusion before any builder runs.
const RefusalCase kRefusals[] = {
    {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20'], DATE '2025-01-20')", LanguageEnum::BIGQUERY,
     "TO-ACTIVITY-BITS-NOT-SUPPORTED-DIALECT: TO_ACTIVITY_BITS() is not available for SQL dialect "
     "BIGQUERY when "
     "defining "},
    {"FROM_ACTIVITY_BITS(3::BIGINT, DATE '2025-01-21')", LanguageEnum::BIGQUERY,
     "FROM-ACTIVITY-BITS-NOT-SUPPORTED-DIALECT: FROM_ACTIVITY_BITS() is not available for SQL "
     "dialect BIGQUERY"},
    {"FROM_ACTIVITY_BITS(3::BIGINT, DATE '2025-01-21')", LanguageEnum::DATAFUSION,
     "FUNCTION-NOT-AVAILABLE"},
    {"SAMPLE_POISSON('k', 5E0)", LanguageEnum::DATAFUSION, "FUNCTION-NOT-AVAILABLE"},
    {"SCD_AT_TIME(ARRAY[ROW(TIMESTAMP '2022-01-01' AS time_update, 'A' AS value)], TIMESTAMP "
     "'2022-03-01')",
     LanguageEnum::BIGQUERY,
     "SCD-AT-TIME-NOT-SUPPORTED-DIALECT: SCD_AT_TIME() is not available for SQL dialect BIGQUERY"},
    {"ACCUMULATION_AT_TIME(ARRAY[ROW(10 AS order_id, TIMESTAMP '2022-05-05' AS time_create, "
     "TIMESTAMP '2022-05-05' "
     "AS time_update, NULL(TIMESTAMP) AS time_delete)], TIMESTAMP '2022-05-06')",
     LanguageEnum::BIGQUERY,
     "ACCUMULATION-AT-TIME-NOT-SUPPORTED-DIALECT: ACCUMULATION_AT_TIME() is not available"},
    {"SCD_AT_TIME(ARRAY[ROW(TIMESTAMP '2022-01-01' AS time_update, 'A' AS value)], TIMESTAMP "
     "'2022-03-01')",
     LanguageEnum::DATAFUSION, "FUNCTION-NOT-AVAILABLE"},
    {"SAMPLE_VALUE('k', ARRAY['a', 'b'], ARRAY[1E0])", LanguageEnum::DUCKDB,
     "SAMPLE-VALUE-ARRAYS-MISMATCH: "},
};

TEST_F(BusinessTest, RoadsRefuseWhatTheyCannotBuild) {
  for (const RefusalCase& c : kRefusals) {
    const Compiled out = compile(c.call, c.language, c.emitter);
    EXPECT_EQ(out.error.substr(0, std::string(c.error).size()), c.error) << c.call << "\n"
                                                                         << out.sql;
  }
}

// Where the template road has no form of its own for BigQuery or DataFusion it writes the
// tree road's: both roads compile the call, or refuse it with the same code.
TEST_F(BusinessTest, BothRoadsAnswerAlikeOnBigqueryAndDatafusion) {
  for (const char* call : {
           "TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20'], DATE '2025-01-20', TRUE)",
           "FROM_ACTIVITY_BITS(3::BIGINT, DATE '2025-01-21')",
           "UPDATE_ACTIVITY_BIT(1::BIGINT, TRUE)",
           "ACTIVITY_STATUS(1031::BIGINT, 7, 14)",
           "IS_ACTIVE(8192::BIGINT, 7, 7)",
           "COUNT_ACTIVE(3::BIGINT, 2)",
           "RECENCY(3::BIGINT)",
           "GRADUAL_ROLLOUT('k', TIMESTAMP '2025-04-20 14:00:00', TIMESTAMP '2025-04-20 "
           "10:00:00', TIMESTAMP '2025-04-20 18:00:00', 1E0, 8)",
           "SCD_AT_TIME(ARRAY[ROW(TIMESTAMP '2022-01-01' AS time_update, 'A' AS value)], "
           "TIMESTAMP '2022-03-01')",
           "ACCUMULATION_AT_TIME(ARRAY[ROW(10 AS order_id, TIMESTAMP '2022-05-05' AS "
           "time_create, TIMESTAMP '2022-05-05' AS time_update, NULL(TIMESTAMP) AS "
           "time_delete)], TIMESTAMP '2022-05-06')",
       }) {
    for (LanguageEnum language : {LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
      const Compiled tree = compile(call, language, SqlEmitter::SQLGLOT);
      const Compiled text = compile(call, language, SqlEmitter::JINJA);
      const auto code = [](const Compiled& c) { return c.error.substr(0, c.error.find(':')); };
      EXPECT_EQ(code(text), code(tree))
          << call << " " << lumora::shared::enum_name(language) << "\n"
          << text.error << "\n"
          << tree.error;
      if (language == LanguageEnum::DATAFUSION && tree.error.empty()) {
        lumora::testing_support::record_dialect_text(
            language, std::string("BusinessTest.BothRoads ") + call, text.sql);
      }
    }
  }
}

struct TreeCase {
  const char* call;
  LanguageEnum language;
  const char* fragment;  // a piece the SQL must hold
  SqlEmitter emitter = SqlEmitter::SQLGLOT;
};

// Trees for Trino, DataFusion and BigQuery, which this machine cannot run, and one
// template: each compiles, in the dialect's own form.
const TreeCase kTrees[] = {
    {"HASH01('k')", LanguageEnum::TRINO,
     "FROM_BASE(SUBSTRING(LOWER(TO_HEX(MD5(TO_UTF8('k')))), 1, 15), 16)"},
    {"HASH01('k')", LanguageEnum::DATAFUSION, "hash01('k')"},
    {"COUNT_ACTIVE(3::BIGINT, 2)", LanguageEnum::TRINO, "bit_count("},
    {"COUNT_ACTIVE(3::BIGINT, 2)", LanguageEnum::DATAFUSION, "generate_series(0, 56)"},
    {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20'], DATE '2025-01-20')", LanguageEnum::TRINO,
     "REDUCE("},
    {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20'], DATE '2025-01-20')", LanguageEnum::DATAFUSION,
     "array_sum("},
    {"FROM_ACTIVITY_BITS(3::BIGINT, DATE '2025-01-21')", LanguageEnum::TRINO, "BITWISE_AND("},
    {"SCD_AT_TIME(ARRAY[ROW(TIMESTAMP '2022-01-01' AS time_update, 'A' AS value)], TIMESTAMP "
     "'2022-03-01')",
     LanguageEnum::TRINO, "element_at("},
    {"GRADUAL_ROLLOUT('k', TIMESTAMP '2025-04-20 10:00:00', TIMESTAMP '2025-04-20 10:00:00', "
     "TIMESTAMP "
     "'2025-04-20 18:00:00')",
     LanguageEnum::TRINO, "'SECOND',"},
    // Both roads hash on BigQuery.
    {"HASH01('k')", LanguageEnum::BIGQUERY, "AS INT64) AS FLOAT64) / POW(2, 60)",
     SqlEmitter::JINJA},
    {"HASH01('k')", LanguageEnum::BIGQUERY,
     "CAST(CAST('0x' || SUBSTRING(TO_HEX(MD5('k')), 1, 15) AS INT64) AS FLOAT64) / POWER(2, 60)"},
};

TEST_F(BusinessTest, TreesForTheDialectsThisMachineCannotRun) {
  for (const TreeCase& c : kTrees) {
    const Compiled out = compile(c.call, c.language, c.emitter);
    EXPECT_EQ(out.error, "") << c.call;
    EXPECT_NE(out.sql.find(c.fragment), std::string::npos) << c.call << "\n" << out.sql;
  }
}

// Trino's and DataFusion's activity bitmaps are DuckDB's, on both roads: a day listed twice
// sets its bit once, the day 56 days back sets bit 56, the flag reads the dates present and
// a NULL array gives 0; the decoded days come in day order, none giving [], a negative
// bitmap its day bits. The texts run in DuckDB with Trino's functions written as macros of
// their documented meaning (ARRAY_MIN is NULL once any element is, REDUCE folds from its
// initial state) and DataFusion's named as DuckDB's, each with the same meaning here.
std::string rename_calls(std::string sql, std::string_view from, std::string_view to) {
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  const auto upper_of = [](std::string t) {
    std::transform(t.begin(), t.end(), t.begin(), ::toupper);
    return t;
  };
  std::string upper = upper_of(sql);
  const std::string name = upper_of(std::string(from));
  for (std::size_t at = upper.find(name); at != std::string::npos; at = upper.find(name, at + 1)) {
    if ((at > 0 && word(upper[at - 1])) ||
        (word(name.back()) && at + name.size() < upper.size() && word(upper[at + name.size()])))
      continue;
    sql.replace(at, name.size(), to);
    upper.replace(at, name.size(), std::string(to.size(), ' '));
  }
  return sql;
}
// Trino's REDUCE(a, s, (acc, x) -> body, acc -> acc) in DuckDB, whose list_reduce keeps the
// element type for its state: the state and the element ride in one row, the state first,
// and a NULL array gives NULL.
std::string trino_reduce_in_duckdb(std::string sql) {
  for (std::size_t at = sql.find("REDUCE("); at != std::string::npos; at = sql.find("REDUCE(")) {
    std::vector<std::string> args(1);
    int depth = 0;
    std::size_t end = at + 7;
    for (; end < sql.size(); ++end) {
      const char c = sql[end];
      if (c == ')' && depth == 0) break;
      if (c == '(') ++depth;
      if (c == ')') --depth;
      if (c == ',' && depth == 0) {
        args.emplace_back();
      } else {
        args.back() += c;
      }
    }
    EXPECT_EQ(args.size(), 4u) << sql;
    if (args.size() != 4) return sql;
    // "(acc, x) -> body": the two names and the body.
    const std::string& step = args[2];
    const std::size_t open = step.find('('), comma = step.find(',', open),
                      close = step.find(')', comma), arrow = step.find("->", close);
    const auto trim = [](std::string t) {
      t.erase(0, t.find_first_not_of(" \n"));
      t.erase(t.find_last_not_of(" \n") + 1);
      return t;
    };
    const std::string acc = trim(step.substr(open + 1, comma - open - 1));
    const std::string x = trim(step.substr(comma + 1, close - comma - 1));
    std::string body = step.substr(arrow + 2);
    body = rename_calls(std::move(body), acc, "_lu_p['acc']");
    body = rename_calls(std::move(body), x, "_lu_q['x']");
    sql.replace(at, end + 1 - at,
                "CASE WHEN (" + args[0] +
                    ") IS NULL THEN NULL ELSE list_reduce(list_prepend({'acc': " + args[1] +
                    ", 'x': NULL}, list_transform(" + args[0] +
                    ", _lu_e -> {'acc': NULL, 'x': _lu_e})), (_lu_p, _lu_q) -> {'acc': " + body +
                    ", 'x': NULL})['acc'] END");
  }
  return sql;
}

TEST_F(BusinessTest, ActivityBitsOfTrinoAndDatafusionAreDuckdbs) {
  lumora::db::DuckDB duck = lumora::db::DuckDB::open();
  duck.query(
      "CREATE MACRO trino_array_min(a) AS CASE WHEN list_count(a) < len(a) THEN NULL ELSE "
      "list_min(a) END");
  duck.query("CREATE MACRO trino_bitwise_or(x, y) AS x | y");
  duck.query("CREATE MACRO trino_bitwise_and(x, y) AS x & y");
  duck.query("CREATE MACRO trino_shift(x, n) AS CASE WHEN n >= 64 THEN 0 ELSE x << n END");
  duck.query(
      "CREATE MACRO trino_date_add(u, n, d) AS CAST(d + to_days(CAST(n AS INTEGER)) AS DATE)");
  const auto trino = [](std::string sql) {
    const std::pair<const char*, const char*> renames[] = {
        {"ARRAY_MIN(", "trino_array_min("},     {"BITWISE_OR(", "trino_bitwise_or("},
        {"BITWISE_AND(", "trino_bitwise_and("}, {"BITWISE_LEFT_SHIFT(", "trino_shift("},
        {"DATE_ADD(", "trino_date_add("},       {"FILTER(", "list_filter("},
        {"TRANSFORM(", "list_transform("},      {"SEQUENCE(", "generate_series("},
        {"AS ARRAY(DATE)", "AS DATE[]"},        {"AS ARRAY(BIGINT)", "AS BIGINT[]"}};
    for (const auto& [from, to] : renames) sql = rename_calls(std::move(sql), from, to);
    return trino_reduce_in_duckdb(std::move(sql));
  };
  const auto datafusion = [](std::string sql) {
    sql = rename_calls(std::move(sql), "MAKE_ARRAY(", "list_value(");
    sql = rename_calls(std::move(sql), "ARRAY_MIN(", "list_min(");
    sql = rename_calls(std::move(sql), "AS ARRAY<DATE>", "AS DATE[]");
    return rename_calls(std::move(sql), "ARRAY_SUM(", "list_sum(");
  };
  const auto value = [&](const std::string& sql) {
    const auto result = duck.query("SELECT CAST(\"X\" AS VARCHAR) FROM (" + sql + ") AS answer");
    const Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  const char* const ref = ", DATE '2025-01-20'";
  std::vector<std::string> to_bits;
  for (const char* days :
       {"ARRAY[DATE '2025-01-20', DATE '2025-01-20']",
        "ARRAY[DATE '2024-11-25', DATE '2025-01-19']", "ARRAY[DATE '2024-11-24']",
        "ARRAY[DATE '2024-10-01', NULL(DATE), DATE '2025-01-20']", "ARRAY[DATE '2025-01-21']",
        "CAST(NULL AS ARRAY(DATE))"}) {
    to_bits.push_back(std::string("TO_ACTIVITY_BITS(") + days + ref + ")");
  }
  to_bits.push_back(std::string("TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-18']") + ref + ", TRUE)");
  std::vector<std::string> from_bits;
  for (const char* bits : {"5", "0", "72057594037927936", "-9223372036854775807", "NULL"}) {
    from_bits.push_back(std::string("FROM_ACTIVITY_BITS(CAST(") + bits + " AS BIGINT)" + ref + ")");
  }
  const auto check = [&](const std::string& call, LanguageEnum language, SqlEmitter emitter,
                         const std::function<std::string(std::string)>& in_duckdb) {
    const std::string expected = duckdb_value(call, SqlEmitter::SQLGLOT);
    const Compiled out = compile(call, language, emitter);
    ASSERT_EQ(out.error, "") << call;
    const std::string sql = in_duckdb(out.sql);
    EXPECT_EQ(value(sql), expected) << call << " " << lumora::shared::enum_name(language) << "\n"
                                    << sql;
    if (language == LanguageEnum::DATAFUSION) {
      lumora::testing_support::record_dialect_text(
          language, "BusinessTest.ActivityBitsOfDatafusion " + call, out.sql);
    }
  };
  for (const std::string& call : to_bits) {
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      check(call, LanguageEnum::TRINO, emitter, trino);
      check(call, LanguageEnum::DATAFUSION, emitter, datafusion);
    }
  }
  for (const std::string& call : from_bits) {
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      check(call, LanguageEnum::TRINO, emitter, trino);
    }
  }
  EXPECT_EQ(duckdb_value(from_bits[1], SqlEmitter::SQLGLOT), "[]");
  EXPECT_EQ(duckdb_value(to_bits[0], SqlEmitter::SQLGLOT), "1");
}

// A DuckDB that runs Trino's texts of time travel: Trino's element_at (an error at 0),
// array_position (0 when nothing is found, NULL for a NULL element) and array_max (NULL once
// any element is) as macros of that meaning, and Trino's FILTER, TRANSFORM and types renamed.
struct TrinoInDuckdb {
  lumora::db::DuckDB duck = lumora::db::DuckDB::open();
  TrinoInDuckdb() {
    duck.query(
        "CREATE MACRO trino_element_at(a, i) AS CASE WHEN i = 0 THEN error('index 0') ELSE "
        "list_extract(a, i) END");
    duck.query(
        "CREATE MACRO trino_array_position(a, x) AS CASE WHEN a IS NULL OR x IS NULL THEN NULL "
        "ELSE coalesce(list_position(a, x), 0) END");
    duck.query(
        "CREATE MACRO trino_array_max(a) AS CASE WHEN list_count(a) < len(a) THEN NULL ELSE "
        "list_max(a) END");
  }
  static std::string text(std::string sql) {
    const std::pair<const char*, const char*> renames[] = {
        {"ELEMENT_AT(", "trino_element_at("}, {"ARRAY_POSITION(", "trino_array_position("},
        {"ARRAY_MAX(", "trino_array_max("},   {"FILTER(", "list_filter("},
        {"TRANSFORM(", "list_transform("},    {"TIMESTAMP(6)", "TIMESTAMP"}};
    for (const auto& [from, to] : renames) sql = rename_calls(std::move(sql), from, to);
    // ARRAY(t) types as t[].
    for (std::size_t at = sql.find("AS ARRAY("); at != std::string::npos;
         at = sql.find("AS ARRAY(")) {
      std::size_t end = at + 9;
      for (int depth = 0; end < sql.size() && (sql[end] != ')' || depth > 0); ++end) {
        depth += sql[end] == '(' ? 1 : sql[end] == ')' ? -1 : 0;
      }
      sql =
          sql.substr(0, at) + "AS " + sql.substr(at + 9, end - at - 9) + "[]" + sql.substr(end + 1);
    }
    return sql;
  }
};

// Trino's SCD_AT_TIME is DuckDB's on both roads: the whole first record of the latest time at
// or before the point in time, whatever the order and number of its fields and however
// early its time, and NULL when none is in force.
TEST_F(BusinessTest, ScdAtTimeOfTrinoIsDuckdbs) {
  TrinoInDuckdb trino;
  lumora::db::DuckDB& duck = trino.duck;
  const auto in_duckdb = &TrinoInDuckdb::text;
  const auto value = [&](const std::string& sql) {
    const auto result = duck.query("SELECT CAST(\"X\" AS VARCHAR) FROM (" + sql + ") AS answer");
    const Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  const char* const records[] = {
      // A tie at the latest time keeps the first; a later record is not in force yet.
      "ROW(TIMESTAMP '2022-01-01' AS time_update, 'A' AS value), ROW(TIMESTAMP '2022-02-01' AS "
      "time_update, 'B' AS value), ROW(TIMESTAMP '2022-02-01' AS time_update, 'C' AS value), "
      "ROW(TIMESTAMP '2022-05-01' AS time_update, 'D' AS value)",
      // Times before 1970 and a NULL time; more fields than the time and the value.
      "ROW(TIMESTAMP '1960-01-01' AS time_update, 'A' AS value, 1 AS n), ROW(NULL(TIMESTAMP) AS "
      "time_update, 'B' AS value, 2 AS n)",
      // Nothing in force at the point in time.
      "ROW(TIMESTAMP '2022-04-01' AS time_update, 'A' AS value)",
  };
  for (const char* r : records) {
    const std::string call = std::string("SCD_AT_TIME(ARRAY[") + r + "], TIMESTAMP '2022-03-01')";
    const std::string expected = duckdb_value(call, SqlEmitter::SQLGLOT);
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      const Compiled out = compile(call, LanguageEnum::TRINO, emitter);
      ASSERT_EQ(out.error, "") << call;
      const std::string sql = in_duckdb(out.sql);
      EXPECT_EQ(value(sql), expected) << call << "\n" << sql;
    }
  }
  EXPECT_EQ(
      duckdb_value(std::string("SCD_AT_TIME(ARRAY[") + records[2] + "], TIMESTAMP '2022-03-01')",
                   SqlEmitter::SQLGLOT),
      "NULL");
}

// A field of an accumulation's records that holds slowly changing data reads, on both roads
// of DuckDB and Trino, the value of the first record of the latest time at or before the
// point in time: records before 1970 or at its first hour count, a tie keeps the first, a
// NULL time never counts, and none in force gives NULL (a fold from a made-up record of
// 1970-01-01 01:00:00 gave NULL for the first two).
TEST_F(BusinessTest, AccumulationReadsItsHistoryFieldsAtThePointInTime) {
  namespace dm = lumora::datamodel;
  const dm::TypePtr time = dm::make_scalar("TIMESTAMP");
  const auto records = [&](dm::TypePtr history) {
    return dm::make_array(dm::make_row({{"id", dm::make_scalar("BIGINT")},
                                        {"time_create", time},
                                        {"time_update", time},
                                        {"time_delete", time},
                                        {"p", std::move(history)}}));
  };
  const catalogue_test::Query q({{"c1", records(dm::make_scalar("SCD"))}, {"c2", time}},
                                {{"F",
                                  "ACCUMULATION_AT_TIME",
                                  {{"accumulation", dm::Expression::Identifier("c1")},
                                   {"point_in_time", dm::Expression::Identifier("c2")}},
                                  records(dm::make_scalar("VARCHAR"))}});
  const char* const accumulation =
      "[{'id': 1, 'time_create': TIMESTAMP '1900-01-01', 'time_update': NULL, 'time_delete': "
      "NULL, 'p': [{'time_update': TIMESTAMP '1960-01-01', 'value': 'a'}, {'time_update': "
      "TIMESTAMP '1965-01-01', 'value': 'b'}, {'time_update': TIMESTAMP '1965-01-01', 'value': "
      "'c'}, {'time_update': NULL, 'value': 'n'}, {'time_update': TIMESTAMP '1970-01-01 "
      "01:00:00', 'value': 'd'}]}]";
  const std::pair<const char*, const char*> cases[] = {
      {"TIMESTAMP '1966-01-01'", "[b]"},
      {"TIMESTAMP '1970-01-01 01:00:00'", "[d]"},
      {"TIMESTAMP '1950-01-01'", "[NULL]"},
      // A record never deleted is alive after 2999-12-31 23:59:59 too.
      {"TIMESTAMP '3000-01-01'", "[d]"},
      {"TIMESTAMP '1899-12-31'", "[]"},
  };
  TrinoInDuckdb trino;
  const std::string texts[] = {q.tree_sql("F", LanguageEnum::DUCKDB),
                               q.template_sql("F", LanguageEnum::DUCKDB),
                               TrinoInDuckdb::text(q.tree_sql("F", LanguageEnum::TRINO)),
                               TrinoInDuckdb::text(q.template_sql("F", LanguageEnum::TRINO))};
  for (const std::string& sql : texts) {
    for (const auto& [point_in_time, values] : cases) {
      const auto result =
          trino.duck.query("SELECT CAST(list_transform(" + sql +
                           ", _r -> _r.p) AS VARCHAR) FROM "
                           "(SELECT " +
                           std::string(accumulation) + " AS c1, " + point_in_time + " AS c2)");
      EXPECT_EQ(std::string(result.rows.at(0).at(0).as_str()), values) << point_in_time << "\n"
                                                                       << sql;
    }
  }
}

// An accumulation keeps the type of its records, so a field typed SCD (slowly changing data
// without the type of its records) is in the type the result is cast to: no database has
// that type, and both roads refuse it with a code in place of writing CAST(... SCD ...).
TEST_F(BusinessTest, AnScdTypeWithoutItsRecordsIsRefusedWhereSqlWouldWriteIt) {
  namespace dm = lumora::datamodel;
  const dm::TypePtr time = dm::make_scalar("TIMESTAMP");
  const dm::TypePtr records = dm::make_array(
      dm::make_row({{"time_create", time}, {"time_delete", time}, {"p", dm::make_scalar("SCD")}}));
  const catalogue_test::Query q({{"c1", records}, {"c2", time}},
                                {{"F",
                                  "ACCUMULATION_AT_TIME",
                                  {{"accumulation", dm::Expression::Identifier("c1")},
                                   {"point_in_time", dm::Expression::Identifier("c2")}},
                                  records}});
  for (const LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO}) {
    const std::string expected =
        "TYPE-SCD-IN-SQL: The type ARRAY<ROW<time_create TIMESTAMP, time_delete TIMESTAMP, p "
        "SCD>> holds SCD, slowly changing data whose records have no declared type, which no SQL "
        "type can write; declare the history as the array of its records, for example "
        "ARRAY<ROW<time_update TIMESTAMP, value DOUBLE>>.";
    EXPECT_EQ(catalogue_test::user_error_of([&] { q.tree_sql("F", language); }), expected);
    EXPECT_EQ(catalogue_test::user_error_of([&] { q.template_sql("F", language); }), expected);
  }
}

// The activity-bit functions compile for BigQuery on the tree road with its shift operators;
// the texts go to the dialect parser check (which lists them: its parser lacks the operators).
TEST_F(BusinessTest, ActivityBitsShiftOnBigquery) {
  for (const char* call :
       {"IS_ACTIVE(3::BIGINT, 2)", "COUNT_ACTIVE(3::BIGINT, 2)", "ACTIVITY_STATUS(3::BIGINT, 7)",
        "UPDATE_ACTIVITY_BIT(1::BIGINT, TRUE)"}) {
    const Compiled out = compile(call, LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT);
    ASSERT_EQ(out.error, "") << call;
    EXPECT_NE(out.sql.find(">> "), std::string::npos) << call << "\n" << out.sql;
    const std::string name(call);
    lumora::testing_support::record_dialect_text(
        LanguageEnum::BIGQUERY, "BusinessTest.ActivityBits " + name.substr(0, name.find('(')),
        out.sql);
  }
}

TEST(BusinessGenerators, HornerSumsAndThePoissonLadder) {
  EXPECT_EQ(biz::horner_partial_sum(0, "x"), "1");
  EXPECT_EQ(biz::horner_partial_sum(-3, "x"), "1");
  EXPECT_EQ(biz::horner_partial_sum(1, "x"), "(1 + x * (1))");
  EXPECT_EQ(biz::horner_partial_sum(3, "x"), "(1 + x * ((1 + x / 2 * ((1 + x / 3 * (1))))))");
  const std::string ladder = biz::generate_sql_poisson(LanguageEnum::DUCKDB, "'k'", Value(5.0));
  EXPECT_EQ(std::count(ladder.begin(), ladder.end(), '\n'), 42);
  EXPECT_TRUE(ladder.starts_with("CASE\nWHEN (")) << ladder;
  EXPECT_TRUE(ladder.ends_with(" THEN 39\nELSE 40\nEND")) << ladder;
}

TEST(BusinessGenerators, NumbersAreWrittenInPlainTextAndLanguagesAreChecked) {
  EXPECT_EQ(biz::generate_sql_uniform(LanguageEnum::DATAFUSION, "'k'", Value(0), Value(0.5)),
            "(0 + (0.5 - 0) * hash01('k'))");
  EXPECT_EQ(
      biz::hash01(LanguageEnum::BIGQUERY, "'k'"),
      "CAST(CAST(CONCAT('0x', SUBSTR(TO_HEX(MD5('k')), 1, 15)) AS INT64) AS FLOAT64) / POW(2, 60)");
  try {
    biz::generate_sql_exponential(LanguageEnum::SNOWFLAKE, "'k'", Value(1));
    ADD_FAILURE() << "no error";
  } catch (const lumora::shared::ApplicationException& e) {
    EXPECT_EQ(e.code(), "HASH01-LANGUAGE-NON-SUPPORTED");
    EXPECT_EQ(e.message(), "Unsupported language: LanguageEnum.SNOWFLAKE");
  }
  EXPECT_THROW(biz::generate_sql_geometric(LanguageEnum::DUCKDB, "'k'", Value::list()),
               std::exception);
}

}  // namespace
