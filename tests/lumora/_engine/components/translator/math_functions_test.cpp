// The mathematical entries: calls run in DuckDB through both the template and the tree
// builder, the SQL of both roads where a dialect differs, and the record facts callers rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue_call_fixture.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace {

namespace dm = lumora::datamodel;
using lumora::shared::DataTypeEnum;
using lumora::shared::LanguageEnum;

dm::TypePtr t(const char* name) { return dm::make_scalar(name); }

// One call of `function` over typed columns c1, c2, ... bound to `positions` in order.
struct Call {
  std::string function;
  std::vector<dm::TypePtr> column_types;
  dm::TypePtr result;
  std::vector<std::string> positions;
};

catalogue_test::CatalogueCall to_call(const Call& c) {
  catalogue_test::CatalogueCall call{c.function, c.column_types, {}, c.result};
  for (std::size_t i = 0; i < c.column_types.size(); ++i)
    call.params.emplace_back(c.positions.at(i), catalogue_test::column(call, i + 1));
  return call;
}

TEST(Math, BothRoadsGiveTheSameValuesInDuckDb) {
  const auto dbl = t("DOUBLE");
  const auto bigint = t("BIGINT");
  const auto boolean = t("BOOLEAN");
  struct Case {
    Call call;
    std::vector<std::string> values;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {{"SQRT", {dbl}, dbl, {"expr"}}, {"2.0"}, "1.4142135623730951"},
      {{"LN", {dbl}, dbl, {"expr"}}, {"1.0"}, "0.0"},
      // The base comes first.
      {{"LOG", {bigint, dbl}, dbl, {"base", "expr"}}, {"10", "1000.0"}, "3.0"},
      // An integer power stays an integer.
      {{"POW", {bigint, bigint}, bigint, {"expr", "power"}}, {"2", "10"}, "1024"},
      {{"POW", {dbl, dbl}, dbl, {"expr", "power"}}, {"2.0", "-2.0"}, "0.25"},
      // y first: the point (x=-1, y=0) lies at pi.
      {{"ATAN2", {dbl, dbl}, dbl, {"y", "x"}}, {"0.0", "-1.0"}, "3.141592653589793"},
      {{"RADIANS", {bigint}, dbl, {"expr"}}, {"180"}, "3.141592653589793"},
      {{"IS_FINITE", {dbl}, boolean, {"expr"}}, {"'-inf'::DOUBLE"}, "false"},
      {{"IS_INFINITE", {dbl}, boolean, {"expr"}}, {"'-inf'::DOUBLE"}, "true"},
      {{"IS_NAN", {dbl}, boolean, {"expr"}}, {"NULL"}, "NULL"},
      {{"FACTORIAL", {bigint}, bigint, {"n"}}, {"0"}, "1"},
      {{"FACTORIAL", {bigint}, bigint, {"n"}}, {"20"}, "2432902008176640000"},
      // The value is the third argument; crossed bounds give the lower bound.
      {{"CLAMP", {bigint, bigint, bigint}, bigint, {"low", "high", "value"}},
       {"15", "0", "10"},
       "15"},
      // DuckDB's GREATEST and LEAST skip a NULL argument.
      {{"CLAMP", {bigint, bigint, bigint}, bigint, {"low", "high", "value"}},
       {"0", "10", "NULL"},
       "10"},
  };
  for (const Case& c : cases)
    catalogue_test::expect_both_roads_in_duckdb(to_call(c.call), c.values, c.expected);
}

// Trino's FACTORIAL gives DuckDB's values: 1 for 0 and for a negative n too, where the fold
// over Trino's SEQUENCE(1, n), which counts down through 0 for an n below 1, gave 0. The text
// runs in DuckDB with that SEQUENCE and REDUCE written in DuckDB's terms.
TEST(Math, FactorialOfTrinoIsDuckdbs) {
  const catalogue_test::CatalogueCall call =
      to_call({"FACTORIAL", {t("BIGINT")}, t("BIGINT"), {"n"}});
  std::string trino = catalogue_test::tree_sql(call, LanguageEnum::TRINO);
  const std::string n = "CAST(\"c1\" AS BIGINT)";
  const std::pair<std::string, std::string> renames[] = {
      {"SEQUENCE(1, " + n + ")",
       "generate_series(1, " + n + ", CASE WHEN " + n + " >= 1 THEN 1 ELSE -1 END)"},
      {"REDUCE(", "list_reduce("},
      {", 1, (s, x) -> s * x, s -> s)", ", (s, x) -> s * x, 1)"}};
  for (const auto& [from, to] : renames) {
    const std::size_t at = trino.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << trino;
    trino.replace(at, from.size(), to);
  }
  const std::string duckdb = catalogue_test::tree_sql(call, LanguageEnum::DUCKDB);
  for (const char* value : {"-3", "0", "1", "5", "NULL"}) {
    const std::vector<std::string> columns = {std::string("CAST(") + value + " AS BIGINT)"};
    EXPECT_EQ(catalogue_test::value_or_error(trino, columns),
              catalogue_test::value_or_error(duckdb, columns))
        << value << ": " << trino;
  }
  EXPECT_EQ(catalogue_test::value_or_error(duckdb, {"CAST(-3 AS BIGINT)"}), "1");
}

TEST(Math, SqlPerDialect) {
  const auto dbl = t("DOUBLE");
  const auto bigint = t("BIGINT");
  const Call log{"LOG", {bigint, dbl}, dbl, {"base", "expr"}};
  const Call pi{"PI", {}, dbl, {}};
  const Call infinity{"INFINITY", {}, dbl, {}};
  const Call nan{"NAN", {}, dbl, {}};
  const Call is_finite{"IS_FINITE", {dbl}, t("BOOLEAN"), {"expr"}};
  const Call to_base{"TO_BASE", {bigint, bigint}, t("VARCHAR"), {"expr", "base"}};
  const Call factorial{"FACTORIAL", {bigint}, bigint, {"n"}};
  struct Case {
    Call call;
    LanguageEnum language;
    const char* text;  // template road; null: not compared
    const char* tree;  // tree road; null: not compared
  };
  const std::vector<Case> cases = {
      {log, LanguageEnum::DATAFUSION,
       "CASE WHEN \"c1\" = 10 THEN log10(\"c2\") WHEN \"c1\" = 2 THEN log2(\"c2\") "
       "WHEN \"c1\" = EXP(1) THEN ln(\"c2\") ELSE LN(\"c2\") / LN(\"c1\") END",
       nullptr},
      {log, LanguageEnum::TRINO, "LOG(\"c1\", \"c2\")", nullptr},
      {pi, LanguageEnum::BIGQUERY, "ACOS(-1)", nullptr},
      {infinity, LanguageEnum::DUCKDB, "'infinity'::DOUBLE", "CAST('infinity' AS DOUBLE)"},
      {infinity, LanguageEnum::TRINO, "INFINITY()", "INFINITY()"},
      {nan, LanguageEnum::BIGQUERY, "CAST(IEEE_DIVIDE(0,0) AS FLOAT64)", nullptr},
      {is_finite, LanguageEnum::DATAFUSION, "isfinite(\"c1\")", nullptr},
      {is_finite, LanguageEnum::TRINO, "IS_FINITE(\"c1\")", nullptr},
      // BigQuery has IS_INF and IS_NAN but no finiteness test.
      {is_finite, LanguageEnum::BIGQUERY, "(NOT IS_INF(`c1`) AND NOT IS_NAN(`c1`))",
       "(NOT IS_INF(`c1`) AND NOT IS_NAN(`c1`))"},
      // A radix that is no literal is cast to the 32-bit integer the databases take.
      {to_base, LanguageEnum::TRINO, "UPPER(TO_BASE(\"c1\", CAST(\"c2\" AS INT)))",
       "UPPER(TO_BASE(\"c1\", CAST(\"c2\" AS INTEGER)))"},
      // Trino lacks a factorial: both roads fold a series.
      {factorial, LanguageEnum::TRINO,
       "CASE WHEN CAST(\"c1\" AS BIGINT) <= 0 THEN 1 ELSE CAST(REDUCE(SEQUENCE(1, CAST(\"c1\" AS "
       "BIGINT)), 1, (s, x) -> s * x, s -> s) AS BIGINT) END",
       nullptr},
  };
  for (const Case& c : cases) {
    const std::string language(lumora::shared::enum_name(c.language));
    if (c.text) {
      EXPECT_EQ(catalogue_test::template_sql(to_call(c.call), c.language), c.text)
          << c.call.function << " " << language;
    }
    if (c.tree) {
      EXPECT_EQ(catalogue_test::tree_sql(to_call(c.call), c.language), c.tree)
          << c.call.function << " " << language;
    }
  }
}

// A BIGINT power of BIGINT columns is exact past 2^53 on every target and both roads, where
// the DOUBLE power rounded (POW(3, 39) ended ...256, not ...267), for a written exponent and
// one held in a column; a power past the BIGINT range fails. The texts run in DuckDB with
// Trino's and DataFusion's integer / written as DuckDB's //, and BigQuery's DIV and INT64 as
// DuckDB's.
TEST(Math, BigintPowerIsExactOnEveryTarget) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    d.query("CREATE MACRO bq_div(a, b) AS a // b");
    return d;
  }();
  const auto in_duckdb = [](std::string sql, LanguageEnum language) {
    std::replace(sql.begin(), sql.end(), '`', '"');
    std::vector<std::pair<std::string, std::string>> renames = {{"INT64", "BIGINT"},
                                                                {"DIV(", "bq_div("}};
    if (language == LanguageEnum::TRINO || language == LanguageEnum::DATAFUSION)
      renames = {{" / ", " // "}};
    for (const auto& [name, to] : renames) {
      for (std::size_t at = sql.find(name); at != std::string::npos;
           at = sql.find(name, at + to.size()))
        sql.replace(at, name.size(), to);
    }
    return sql;
  };
  const auto value = [](const std::string& sql, const char* x, const char* y) {
    try {
      const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" + x +
                                   " AS BIGINT) AS c1, CAST(" + y + " AS BIGINT) AS c2)");
      const pycompat::Value& v = result.rows.at(0).at(0);
      return v.is_none() ? std::string("NULL") : std::string(v.as_str());
    } catch (const std::exception&) {
      return std::string("error");
    }
  };
  const auto bigint = t("BIGINT");
  struct Case {
    const char* x;
    const char* y;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"3", "39", "4052555153018976267"},
      {"-3", "39", "-4052555153018976267"},
      {"7", "22", "3909821048582988049"},
      {"-2", "63", "-9223372036854775808"},
      {"2", "62", "4611686018427387904"},
      {"2", "10", "1024"},
      {"9007199254740993", "1", "9007199254740993"},
      {"5", "0", "1"},
      {"-1", "-3", "-1"},
      {"2", "-1", "0"},
      {"NULL", "2", "NULL"},
      {"2", "NULL", "NULL"},
      {"3", "40", "error"},
      {"2", "63", "error"},
  };
  for (const Case& c : cases) {
    catalogue_test::CatalogueCall held{"POW", {bigint, bigint}, {}, bigint};
    held.params = {{"expr", catalogue_test::column(held, 1)},
                   {"power", catalogue_test::column(held, 2)}};
    std::vector<catalogue_test::CatalogueCall> calls = {held};
    if (std::string(c.y) != "NULL") {
      catalogue_test::CatalogueCall written = held;
      written.params[1].second = dm::Expression::LiteralBigint(std::stoll(c.y));
      calls.push_back(written);
    }
    for (const catalogue_test::CatalogueCall& call : calls) {
      for (const LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                          LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
        for (const std::string& sql : {catalogue_test::tree_sql(call, language),
                                       catalogue_test::template_sql(call, language)}) {
          EXPECT_EQ(value(in_duckdb(sql, language), c.x, c.y), c.expected)
              << c.x << " ^ " << c.y << " on " << lumora::shared::enum_name(language) << ": "
              << sql;
        }
      }
    }
  }
}

// ROUND of a BIGINT to no places or more is the integer itself on BigQuery and DataFusion,
// on both roads, as DuckDB gives it, and to tens, hundreds, ... it keeps the digits above
// them: their ROUND of an integer is a DOUBLE, which lost the last digits past 2^53. The texts run
// in DuckDB with their ROUND written as that DOUBLE one.
TEST(Math, BigintRoundKeepsEveryDigitOnBigqueryAndDatafusion) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    d.query(
        "CREATE MACRO engine_round_(x) AS round(CAST(x AS DOUBLE)), "
        "(x, n) AS round(CAST(x AS DOUBLE), CAST(n AS INTEGER))");
    return d;
  }();
  const auto value = [](std::string sql, const char* x, const char* places = "NULL") {
    std::replace(sql.begin(), sql.end(), '`', '"');
    for (const auto& [name, to] : {std::pair<std::string, std::string>{"INT64", "BIGINT"},
                                   {"ROUND(", "ENGINE_ROUND_("},
                                   {"round(", "ENGINE_ROUND_("}}) {
      for (std::size_t at = sql.find(name); at != std::string::npos;
           at = sql.find(name, at + to.size()))
        sql.replace(at, name.size(), to);
    }
    const auto result =
        db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" + std::string(x) +
                 " AS BIGINT) AS c1, CAST(" + std::string(places) + " AS BIGINT) AS c2)");
    const pycompat::Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  const auto bigint = t("BIGINT");
  for (const dm::ExprPtr& digits :
       {dm::Expression::Empty(), dm::Expression::LiteralBigint(0), dm::Expression::LiteralBigint(2),
        dm::Expression::LiteralBigint(-1), dm::Expression::LiteralBigint(-2),
        dm::Expression::LiteralBigint(-19)}) {
    catalogue_test::CatalogueCall call{"ROUND", {bigint}, {}, bigint};
    call.params = {{"expr", catalogue_test::column(call, 1)}, {"digits", digits}};
    for (const char* x : {"9007199254740993", "-9007199254740993", "1234567890123456785",
                          "-1234567890123456785", "5", "150", "-150", "149", "-149", "NULL"}) {
      const std::string expected =
          catalogue_test::run_duckdb(catalogue_test::tree_sql(call, LanguageEnum::DUCKDB),
                                     {std::string("CAST(") + x + " AS BIGINT)"});
      for (const LanguageEnum language : {LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
        for (const std::string& sql : {catalogue_test::tree_sql(call, language),
                                       catalogue_test::template_sql(call, language)}) {
          EXPECT_EQ(value(sql, x), expected) << x << ": " << sql;
        }
      }
    }
  }
  // The places held in a column: each sign and size, and NULL.
  catalogue_test::CatalogueCall call{"ROUND", {bigint, bigint}, {}, bigint};
  call.params = {{"expr", catalogue_test::column(call, 1)},
                 {"digits", catalogue_test::column(call, 2)}};
  for (const char* x : {"1234567890123456785", "-1234567890123456785", "150", "-149", "NULL"}) {
    for (const char* places : {"2", "0", "-1", "-2", "-18", "-19", "-40", "NULL"}) {
      const std::vector<std::string> columns = {std::string("CAST(") + x + " AS BIGINT)",
                                                std::string("CAST(") + places + " AS BIGINT)"};
      const std::string expected =
          catalogue_test::run_duckdb(catalogue_test::tree_sql(call, LanguageEnum::DUCKDB), columns);
      for (const LanguageEnum language : {LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
        for (const std::string& sql : {catalogue_test::tree_sql(call, language),
                                       catalogue_test::template_sql(call, language)}) {
          EXPECT_EQ(value(sql, x, places), expected) << x << ", " << places << ": " << sql;
        }
      }
    }
  }
}

TEST(Math, RecordsAndDocumentation) {
  auto registry = dm::get_function_registry();
  struct Case {
    const char* name;
    std::size_t signatures;
    int display_order;
  };
  for (const Case& c : std::vector<Case>{{"SQRT", 2, 200},
                                         {"LOG", 12, 600},
                                         {"POW", 6, 100},
                                         {"RADIANS", 7, 200},
                                         {"DEGREES", 2, 100},
                                         {"ATAN2", 49, 700},
                                         {"E", 1, 100},
                                         {"WIDTH_BUCKET", 2, 200},
                                         {"TO_BASE", 16, 200},
                                         {"CLAMP", 0, 260}}) {
    const auto fn = registry->get_function(c.name);
    ASSERT_TRUE(fn) << c.name;
    EXPECT_EQ(fn->signatures.size(), c.signatures) << c.name;
    EXPECT_EQ(fn->doc->display_order, c.display_order) << c.name;
  }
  EXPECT_EQ(registry->get_canonical_function_name("POWER"), "POW");
  const auto* pow_op = registry->operators()->find("POW_OP");
  ASSERT_TRUE(pow_op);
  EXPECT_EQ((*pow_op)->linked_functions, std::vector<std::string>{"POW"});
  EXPECT_EQ(
      registry->get_function("WIDTH_BUCKET")->signatures.at(1).first,
      (dm::SignatureKey{DataTypeEnum::DOUBLE, DataTypeEnum::ARRAYDOUBLE, DataTypeEnum::BIGINT}));
}

}  // namespace
