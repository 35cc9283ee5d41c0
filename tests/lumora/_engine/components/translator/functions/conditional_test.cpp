// The conditional chapter and RANDOM: the trees of IF, NULLIF, the CASE forms and
// COALESCE per dialect, the same calls through the trees and the templates run in
// DuckDB, and the records.
#include "lumora/_engine/components/translator/catalogue/sql/conditional.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "pycompat/value.hpp"

namespace {

namespace dm = lumora::datamodel;
using dm::ExprPtr;
using lumora::shared::DataTypeEnum;
using lumora::shared::LanguageEnum;
using pycompat::Value;

// These small builders keep the case tables short. Each literal carries its SQL type, which
// matters because the calls are typed from their arguments and no result type is declared for
// them.
ExprPtr bigint(long long v) { return dm::Expression::LiteralBigint(v); }
ExprPtr text(std::string v) { return dm::Expression::LiteralVarchar(std::move(v)); }
ExprPtr boolean(bool v) { return dm::Expression::LiteralBoolean(v); }
// A typed null is a literal whose value is the text "NULL" under the given type, not a VARCHAR
// holding that word: COALESCE_FN over it and 2 yields 2 in the examples below.
ExprPtr null_of(DataTypeEnum t) { return dm::Expression::Literal(Value("NULL"), t); }
// Stands for an argument left out. IF then writes an explicit NULL as its false value, while
// CASE_WHEN drops its ELSE branch; both give NULL when nothing matches.
ExprPtr empty() { return dm::Expression::Empty(); }
ExprPtr array(std::vector<ExprPtr> elements) { return dm::ArrayExpr(std::move(elements)); }
ExprPtr column(const char* name) { return dm::Expression::Identifier(name); }

using Params = std::vector<std::pair<std::string, ExprPtr>>;

// One call "F" over the columns c (BOOLEAN), x and y (BIGINT).
catalogue_test::Query call(const std::string& function, const Params& params) {
  // All three columns are declared for every call, whether or not the parameters mention them. The
  // null type leaves the result type of F undeclared.
  return catalogue_test::Query({{"c", dm::make_scalar("BOOLEAN")},
                                {"x", dm::make_scalar("BIGINT")},
                                {"y", dm::make_scalar("BIGINT")}},
                               {{"F", function, params, nullptr}});
}

// Builds a fresh Query on each use, because producing SQL sets the compilation target on the
// features a Query holds. The name "F" must match the one given in call().
std::string tree_sql(const std::string& function, const Params& params, LanguageEnum language) {
  return call(function, params).tree_sql("F", language);
}

// Compares exact SQL text and runs nothing, so a change in quoting, parentheses or spacing fails
// here even when the meaning stays the same.
TEST(Conditional, TreesPerDialect) {
  struct Case {
    const char* function;
    Params params;
    // Also the expected text for DataFusion.
    const char* duckdb;
    const char* bigquery;
    const char* trino = nullptr;  // none: as DuckDB
  };
  // With c NULL, x 1 and y 2, the outer test of the IF tree picks y, giving 2, before the inner
  // condition is read. In the CASE forms the two arrays pair up by position: the second WHEN takes
  // the second THEN.
  const std::vector<Case> cases = {
      // A NULL condition selects the false value; DuckDB and DataFusion write IF as CASE.
      {"IF",
       {{"condition", column("c")}, {"true_value", column("x")}, {"false_value", column("y")}},
       "CASE WHEN (\"c\") IS NULL THEN \"y\" ELSE CASE WHEN \"c\" THEN \"x\" ELSE \"y\" END END",
       "IF((`c`) IS NULL, `y`, IF(`c`, `x`, `y`))",
       "IF((\"c\") IS NULL, \"y\", IF(\"c\", \"x\", \"y\"))"},
      {"IF",
       {{"condition", column("c")}, {"true_value", column("x")}, {"false_value", empty()}},
       "CASE WHEN (\"c\") IS NULL THEN NULL ELSE CASE WHEN \"c\" THEN \"x\" ELSE NULL END END",
       "IF((`c`) IS NULL, NULL, IF(`c`, `x`, NULL))",
       "IF((\"c\") IS NULL, NULL, IF(\"c\", \"x\", NULL))"},
      {"NULLIF",
       {{"expr", column("x")}, {"value", bigint(0)}},
       "NULLIF(\"x\", 0)",
       "NULLIF(`x`, 0)"},
      {"CASE_WHEN",
       {{"when", array({column("c"), boolean(true)})},
        {"then", array({column("x"), bigint(2)})},
        {"else", empty()}},
       "CASE WHEN \"c\" THEN \"x\" WHEN TRUE THEN 2 END",
       "CASE WHEN `c` THEN `x` WHEN TRUE THEN 2 END"},
      {"CASE_WHEN_VALUE",
       {{"when_base", column("x")},
        {"values_to_match", array({bigint(1), bigint(2)})},
        {"then", array({text("a"), text("b")})},
        {"else", text("z")}},
       "CASE \"x\" WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'z' END",
       "CASE `x` WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'z' END"},
      {"COALESCE_FN",
       {{"values", array({column("x"), column("y"), bigint(3)})}},
       "COALESCE(\"x\", \"y\", 3)",
       "COALESCE(`x`, `y`, 3)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tree_sql(c.function, c.params, LanguageEnum::DUCKDB), c.duckdb) << c.function;
    EXPECT_EQ(tree_sql(c.function, c.params, LanguageEnum::DATAFUSION), c.duckdb) << c.function;
    EXPECT_EQ(tree_sql(c.function, c.params, LanguageEnum::BIGQUERY), c.bigquery) << c.function;
    // Only the IF rows carry a Trino text of their own, since Trino keeps IF as a function there;
    // the other rows fall back to the DuckDB text.
    EXPECT_EQ(tree_sql(c.function, c.params, LanguageEnum::TRINO), c.trino ? c.trino : c.duckdb)
        << c.function;
  }
}

// The chapter's examples, each through both roads, run in DuckDB.
TEST(Conditional, BothRoadsGiveTheExamplesResults) {
  struct Case {
    const char* function;
    Params params;
    // The result after a cast to VARCHAR, so the number 2 is written "2" and a null result reads
    // "NULL".
    const char* expected;
  };
  const ExprPtr null_bool = null_of(DataTypeEnum::BOOLEAN);
  const ExprPtr null_big = null_of(DataTypeEnum::BIGINT);
  // Covers the choices that matter: the first true condition wins (TRUE, TRUE gives 1, not 2), a
  // base of 5 against 1 and 2 falls to the else value "z", and COALESCE_FN over nulls alone stays
  // NULL.
  const std::vector<Case> cases = {
      {"IF",
       {{"condition", boolean(true)}, {"true_value", bigint(1)}, {"false_value", bigint(2)}},
       "1"},
      {"IF",
       {{"condition", boolean(false)}, {"true_value", bigint(1)}, {"false_value", bigint(2)}},
       "2"},
      {"IF",
       {{"condition", null_bool}, {"true_value", bigint(1)}, {"false_value", bigint(2)}},
       "2"},
      {"IF",
       {{"condition", boolean(false)}, {"true_value", bigint(100)}, {"false_value", empty()}},
       "NULL"},
      {"IF",
       {{"condition", null_bool}, {"true_value", bigint(100)}, {"false_value", empty()}},
       "NULL"},
      {"NULLIF", {{"expr", bigint(0)}, {"value", bigint(0)}}, "NULL"},
      {"NULLIF", {{"expr", bigint(5)}, {"value", bigint(0)}}, "5"},
      {"NULLIF", {{"expr", null_big}, {"value", bigint(0)}}, "NULL"},
      {"CASE_WHEN",
       {{"when", array({boolean(false), boolean(true), boolean(false)})},
        {"then", array({bigint(1), bigint(2), bigint(3)})},
        {"else", bigint(999)}},
       "2"},
      {"CASE_WHEN",
       {{"when", array({boolean(true), boolean(true)})},
        {"then", array({bigint(1), bigint(2)})},
        {"else", bigint(999)}},
       "1"},
      {"CASE_WHEN",
       {{"when", array({boolean(false), boolean(false)})},
        {"then", array({bigint(1), bigint(2)})},
        {"else", empty()}},
       "NULL"},
      {"CASE_WHEN_VALUE",
       {{"when_base", text("cat")},
        {"values_to_match", array({text("dog"), text("cat")})},
        {"then", array({bigint(1), bigint(2)})},
        {"else", bigint(999)}},
       "2"},
      {"CASE_WHEN_VALUE",
       {{"when_base", bigint(5)},
        {"values_to_match", array({bigint(1), bigint(2)})},
        {"then", array({text("a"), text("b")})},
        {"else", text("z")}},
       "z"},
      {"COALESCE_FN", {{"values", array({null_big, bigint(2), bigint(3)})}}, "2"},
      {"COALESCE_FN", {{"values", array({null_big, null_big})}}, "NULL"},
      {"COALESCE_FN", {{"values", array({bigint(7)})}}, "7"},
  };
  // The arguments here must be literals. run_duckdb gets no values and so adds no FROM clause,
  // which leaves a reference to c, x or y with nothing to bind to.
  for (const Case& c : cases) {
    const std::string tree = tree_sql(c.function, c.params, LanguageEnum::DUCKDB);
    // Tree and template texts may differ in form; only their results are compared, each against
    // the same expected value.
    const std::string tpl = call(c.function, c.params).template_sql("F", LanguageEnum::DUCKDB);
    EXPECT_EQ(catalogue_test::run_duckdb(tree), c.expected) << tree;
    EXPECT_EQ(catalogue_test::run_duckdb(tpl), c.expected) << tpl;
  }
}

TEST(Conditional, RecordsInRegistrationOrder) {
  auto registry = dm::get_function_registry();
  for (const char* name : {"IF", "NULLIF", "CASE_WHEN", "CASE_WHEN_VALUE", "COALESCE_FN"}) {
    const auto fn = registry->get_function(name);
    // Stops the test on a missing record, since the checks after it dereference the pointer.
    ASSERT_TRUE(fn) << name;
    EXPECT_EQ(fn->category, lumora::shared::FunctionCategoryEnum::CONDITIONAL) << name;
    EXPECT_TRUE(fn->sqlglot_builder) << name;
    // The two lists must stay equal in length, so a parameter added to one needs its entry in the
    // other.
    EXPECT_EQ(fn->positions->size(), fn->evaluation_kind->size()) << name;
  }
  const auto ops = registry->operators();
  const auto* case_op = ops->find("CASE_WHEN_OP");
  ASSERT_TRUE(case_op);
  // The operator record names the function it stands for, whereas COALESCE_OP links to none even
  // though COALESCE_FN is registered.
  EXPECT_EQ((*case_op)->linked_functions, std::vector<std::string>{"CASE_WHEN"});
  const auto* coalesce_op = ops->find("COALESCE_OP");
  ASSERT_TRUE(coalesce_op);
  EXPECT_TRUE((*coalesce_op)->linked_functions.empty());
  // Adding or removing an example of CASE_WHEN_OP means changing this count.
  EXPECT_EQ(dm::examples_only((*case_op)->examples).size(), 7u);
  // The one three-element example output keeps its precision.
  const auto nullif = registry->get_function("NULLIF");
  // Index 2 is the third example, and at() throws if there are fewer, so reordering the NULLIF
  // examples breaks this check.
  EXPECT_EQ(dm::examples_only(nullif->examples).at(2)->out.precision, 5);
  // RANDOM: reached under its alias, no tree builder, DOUBLE of no argument.
  const auto random = registry->get_function(registry->get_canonical_function_name("rand"));
  ASSERT_TRUE(random);
  EXPECT_EQ(random->name, "RANDOM");
  // This is why RANDOM is left out of the loop above, which requires a tree builder of each name.
  EXPECT_FALSE(random->sqlglot_builder);
  // Must hold before front() is called, which is undefined on an empty container.
  ASSERT_EQ(random->signatures.size(), 1u);
  EXPECT_EQ(random->signatures.front().first, dm::SignatureKey{DataTypeEnum::DOUBLE});
}

}  // namespace
