/*
 * Compiles one fixed selection to SQL through the two emitters and compares the rows the SQL
 * returns when run, along with the query tree, outputs and inputs reported with it. The selection
 * and compile helpers serve the row test, while the other tests call the fetch stage directly with
 * smaller requests. Each test runs inside its own request context, which matters because the last
 * one reads the reference stack after a failed call.
 */
#include "lumora/_engine/components/translator/stages/fetch.hpp"

#include <gtest/gtest.h>

#include "../actions/selection_fixture.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace {

namespace dm = lumora::datamodel;
using lumora::shared::LanguageEnum;
using lumora::shared::SqlEmitter;
using lumora::translator::fetch_sql_query;
using lumora::translator::FetchSqlQueryResult;
using pycompat::Value;
using selection_fixture::id;

class Fetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { selection_fixture::install(); }
  lumora::shared::RequestContext context_;
  // Must stay declared after context_: members are built in declaration order and destroyed in
  // reverse, so the scope ends before the context it refers to.
  lumora::shared::RequestContextScope scope_{context_};
};

// SELECT ID, DOUBLED WHERE BIG ORDER BY ID DESC LIMIT 2 OFFSET 1.
dm::QueryAttributes selection() {
  dm::QueryAttributes qa = dm::query_attributes_for_select({"ID", "DOUBLED"});
  qa.where = id("BIG");
  qa.order_by = dm::Expression::IdentifierList({"ID"});
  // Sort directions and null placements are arrays parallel to order_by, so one sort key needs one
  // entry in each. The empty expression below stands for a key with no null placement.
  qa.order_by_asc_desc =
      dm::ArrayExpr({dm::LiteralExpr(dm::make_scalar("KEYWORD"), Value("DESC"))});
  qa.order_by_nulls = dm::ArrayExpr({dm::Expression::Empty()});
  qa.limit = dm::Expression::LiteralBigint(2);
  qa.offset = dm::Expression::LiteralBigint(1);
  return qa;
}

FetchSqlQueryResult compile(SqlEmitter emitter, const std::string& level) {
  auto lf = selection_fixture::features(emitter);
  lf->set_final_nodes({"ID", "DOUBLED", "BIG", "ROWS"});
  const dm::QueryAttributes qa = selection();
  // Both arguments go in as plain pointers to locals of this function, so they have to live until
  // the call returns. The level becomes an option such as "optimize:flat".
  return fetch_sql_query({.query_attributes = &qa,
                          .local_features_specific = lf.get(),
                          .language = LanguageEnum::DUCKDB,
                          .options = std::vector<std::string>{"optimize:" + level},
                          .reference = "q"});
}

// Both roads, at every level, return the same rows; only the tree road carries a tree.
TEST_F(Fetch, BothRoadsAtEveryLevelReturnTheSelectedRows) {
  // Row order counts in this comparison. With IDs descending, OFFSET 1 drops the highest ID that
  // passes the filter, and LIMIT 2 keeps 3 and then 2.
  const std::vector<std::vector<Value>> expected = {{Value(3), Value(60)}, {Value(2), Value(40)}};
  for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    for (const char* level :
         {"none", "flat", "flat_collapsed", "flat_collapsed_pruned", "flat_collapsed_opt"}) {
      SCOPED_TRACE(std::string(lumora::shared::enum_value(emitter)) + " " + level);
      const FetchSqlQueryResult result = compile(emitter, level);
      EXPECT_EQ(selection_fixture::run(result.query), expected) << result.query;
      EXPECT_EQ(result.query_tree != nullptr, emitter == SqlEmitter::SQLGLOT);
      // BIG steers the filter but is not selected, so it must not show up among the outputs.
      EXPECT_EQ(result.outputs.repr(), "[('ID', 'BIGINT'), ('DOUBLED', 'BIGINT')]");
    }
  }
}

// An INPUT feature that the selection does not reach is not an input of the query.
TEST_F(Fetch, InputsAreTheInputFeaturesTheClosureKeeps) {
  auto lf = selection_fixture::features();
  lf->set(dm::FeatureName("X"),
          selection_fixture::feature("X", "INPUT", {}, dm::make_scalar("VARCHAR")));
  // X is left out of the final nodes and nothing selected refers to it, so the closure recomputed
  // below has no path to it.
  lf->set_final_nodes({"ID", "ROWS"});
  lf->recompute_closure();
  const dm::QueryAttributes qa = dm::query_attributes_for_select({"ID"});
  const FetchSqlQueryResult result = fetch_sql_query({.query_attributes = &qa,
                                                      .local_features_specific = lf.get(),
                                                      .language = LanguageEnum::DUCKDB});
  EXPECT_EQ(result.inputs.repr(), "[]");
}

TEST_F(Fetch, APurposeReferenceIsPushedForTheCallOnlyAndRefusalsLeaveTheStack) {
  lumora::shared::set_output_data_stack("default");
  auto lf = selection_fixture::features();
  const dm::QueryAttributes qa = dm::query_attributes_for_select({"NOPE"});
  // Whatever code the unknown name NOPE raises is accepted; only an empty code, meaning no error,
  // fails.
  EXPECT_NE(selection_fixture::code_of([&] {
              fetch_sql_query({.query_attributes = &qa,
                               .local_features_specific = lf.get(),
                               .language = LanguageEnum::DUCKDB,
                               .reference = "related_lookup"});
            }),
            "");
  // The call failed while "related_lookup" was its reference, so reading "default" here shows that
  // the pushed entry is removed on the error path too.
  EXPECT_EQ(lumora::shared::get_current_reference(), "default");
  EXPECT_EQ(selection_fixture::code_of([&] { fetch_sql_query({.query_attributes = &qa}); }),
            "FETCH-ARGUMENT-MISSING");
}

}  // namespace
