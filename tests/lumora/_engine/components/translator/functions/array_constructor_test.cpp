// ARRAY_CONSTRUCTOR: the template and the tree per dialect agree on when the array is cast
// to the feature's type (a known element type, never on DataFusion).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fixtures.hpp"
#include "catalogue_fixture.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"

namespace {

namespace dm = lumora::datamodel;
using lumora::shared::LanguageEnum;

// Renders one ARRAY_CONSTRUCTOR call per dialect twice, from the tree and from the template, and
// compares each text with its own expected SQL. array_call wraps the elements and the declared
// type in a feature F over a BIGINT column x, and the table in the test supplies both. The two
// texts may spell the array differently, as [1, "x"] and ARRAY[1, "x"] on DuckDB, so each row
// holds both.
catalogue_test::Query array_call(std::vector<dm::ExprPtr> elements, dm::TypePtr type) {
  return catalogue_test::Query(
      {{"x", dm::make_scalar("BIGINT")}},
      {{"F", "ARRAY_CONSTRUCTOR", {{"expressions", dm::ArrayExpr(std::move(elements))}}, type}});
}

TEST(BindrwArrayConstructor, CastsToTheFeatureTypeExceptOnDataFusion) {
  const dm::TypePtr bigints = dm::make_array(dm::make_scalar("BIGINT"));
  // With no known element type there is nothing to cast to, so its row expects a bare empty array.
  const dm::TypePtr open = dm::make_array(dm::make_scalar("UNSPECIFIED"));
  // The column beside the literal also shows each dialect's quoting: "x", but `x` on BigQuery.
  const std::vector<dm::ExprPtr> two = {dm::Expression::LiteralBigint(1),
                                        dm::Expression::Identifier("x")};
  // Amounts go by position: {0, 1} renders as one month and {0, 0, 2} as two days, so leading
  // zeros must stay.
  const auto interval = [](std::vector<pycompat::Value> amounts) {
    return dm::LiteralExpr(dm::deserialize_type("INTERVAL"),
                           pycompat::Value(lumora::translator::serialize_interval(amounts)));
  };
  const dm::ExprPtr months = interval({pycompat::Value(0), pycompat::Value(1)});
  const dm::ExprPtr days = interval({pycompat::Value(0), pycompat::Value(0), pycompat::Value(2)});
  // Both interval rows share this type, so only their elements can decide which Trino interval
  // type the cast names.
  const dm::TypePtr intervals = dm::make_array(dm::make_scalar("INTERVAL"));
  struct Case {
    const char* name;
    std::vector<dm::ExprPtr> elements;
    dm::TypePtr type;
    LanguageEnum language;
    // Compared exactly, spacing included.
    const char* tree;
    // Compared after squeeze has run on the rendered template, so write it in squeezed form.
    const char* text;
  };
  const std::vector<Case> cases = {
      {"duckdb", two, bigints, LanguageEnum::DUCKDB, "CAST([1, \"x\"] AS BIGINT[])",
       "CAST(ARRAY[1, \"x\"] AS BIGINT[])"},
      {"trino", two, bigints, LanguageEnum::TRINO, "CAST(ARRAY[1, \"x\"] AS ARRAY(BIGINT))",
       "CAST(ARRAY[1, \"x\"] AS ARRAY(BIGINT))"},
      {"bigquery", two, bigints, LanguageEnum::BIGQUERY, "CAST([1, `x`] AS ARRAY<INT64>)",
       "CAST(ARRAY[1, `x`] AS ARRAY<INT64>)"},
      {"datafusion", two, bigints, LanguageEnum::DATAFUSION, "MAKE_ARRAY(1, \"x\")",
       "make_array(1, \"x\")"},
      {"open element type", {}, open, LanguageEnum::DUCKDB, "[]", "ARRAY[]"},
      // Trino's two interval types do not convert: months are cast as YEAR TO MONTH.
      {"trino months",
       {months},
       intervals,
       LanguageEnum::TRINO,
       "CAST(ARRAY[INTERVAL '0-1' YEAR TO MONTH] AS ARRAY(INTERVAL YEAR TO MONTH))",
       "CAST(ARRAY[( INTERVAL '0-1' YEAR TO MONTH )] AS ARRAY(INTERVAL YEAR TO MONTH))"},
      {"trino days",
       {days},
       intervals,
       LanguageEnum::TRINO,
       "CAST(ARRAY[INTERVAL '2 0:0:0.0' DAY TO SECOND] AS ARRAY(INTERVAL DAY TO SECOND))",
       "CAST(ARRAY[( INTERVAL '2 0:0:0.0' DAY TO SECOND )] AS ARRAY(INTERVAL DAY TO SECOND))"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch; the trace tells which row failed.
    SCOPED_TRACE(c.name);
    const catalogue_test::Query q = array_call(c.elements, c.type);
    EXPECT_EQ(q.tree_sql("F", c.language), c.tree);
    EXPECT_EQ(translator_test::squeeze(q.template_sql("F", c.language)), c.text);
  }
}

}  // namespace
