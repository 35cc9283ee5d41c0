// The mathematical entries: calls run in DuckDB through both the template and the tree
// builder, the SQL of both roads where a dialect differs, and the record facts callers rely on.
#include <gtest/gtest.h>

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
       "CASE WHEN CAST(\"c1\" AS BIGINT) = 0 THEN 1 ELSE CAST(REDUCE(SEQUENCE(1, CAST(\"c1\" AS "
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
