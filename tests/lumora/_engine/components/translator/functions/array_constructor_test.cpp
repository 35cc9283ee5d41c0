// ARRAY_CONSTRUCTOR: the template and the tree per dialect agree on when the array is cast
// to the feature's type (a known element type, never on DataFusion).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fixtures.hpp"
#include "catalogue_fixture.hpp"

namespace {

namespace dm = lumora::datamodel;
using lumora::shared::LanguageEnum;

catalogue_test::Query array_call(std::vector<dm::ExprPtr> elements, dm::TypePtr type) {
  return catalogue_test::Query(
      {{"x", dm::make_scalar("BIGINT")}},
      {{"F", "ARRAY_CONSTRUCTOR", {{"expressions", dm::ArrayExpr(std::move(elements))}}, type}});
}

TEST(BindrwArrayConstructor, CastsToTheFeatureTypeExceptOnDataFusion) {
  const dm::TypePtr bigints = dm::make_array(dm::make_scalar("BIGINT"));
  const dm::TypePtr open = dm::make_array(dm::make_scalar("UNSPECIFIED"));
  const std::vector<dm::ExprPtr> two = {dm::Expression::LiteralBigint(1),
                                        dm::Expression::Identifier("x")};
  struct Case {
    const char* name;
    std::vector<dm::ExprPtr> elements;
    dm::TypePtr type;
    LanguageEnum language;
    const char* tree;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const catalogue_test::Query q = array_call(c.elements, c.type);
    EXPECT_EQ(q.tree_sql("F", c.language), c.tree);
    EXPECT_EQ(translator_test::squeeze(q.template_sql("F", c.language)), c.text);
  }
}

}  // namespace
