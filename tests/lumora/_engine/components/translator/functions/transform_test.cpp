// The TRANSFORM / TRANSFORM_C / RECURSE entries: TRANSFORM_C's correlated-subquery
// templates over the stored inner SQL, the dialects the entries refuse, and a TRANSFORM
// through the request entry, where the user-level rewrite turns it into its method.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/rewrites/base_rewrites.hpp"
#include "lumora/_engine/datamodel/functions/availability.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace shared = lumora::shared;
using catalogue_test::Call;
using catalogue_test::Query;
using pycompat::Value;
using shared::LanguageEnum;

dm::TypePtr rows_type() {
  return dm::make_array(dm::make_row({dm::RowField{"Sum_Value", dm::make_scalar("BIGINT")}}));
}

// A TRANSFORM_C feature T over an input array of rows; its inner query's SQL is stored
// in the request's output data as the inner compilation leaves it.
class TransformCTemplate : public ::testing::Test {
 protected:
  void SetUp() override { scope_.emplace(context_); }
  void store_inner_sql(const std::string& sql) {
    context_.output_data = Value::dict({{"default.T", Value::dict({{"query_sql", sql}})}});
  }
  std::string render(LanguageEnum language) const {
    const Query q({{"c1", rows_type()}},
                  {{"T",
                    "TRANSFORM_C",
                    {{"from", dm::Expression::Identifier("c1")},
                     {"raw_query",
                      dm::Expression::Literal(Value("SELECT 1"), shared::DataTypeEnum::VARCHAR)}},
                    rows_type()}});
    return q.template_sql("T", language);
  }
  shared::RequestContext context_;
  std::optional<shared::RequestContextScope> scope_;
};

TEST_F(TransformCTemplate, WrapsTheStoredInnerSqlPerDialect) {
  store_inner_sql("SELECT x FROM t\nLIMIT 5 limit");
  EXPECT_EQ(render(LanguageEnum::DUCKDB), "\n(\n    SELECT x FROM t\nLIMIT 5 limit\n)");
  // Trino refuses LIMIT in a correlated subquery: each upper-case LIMIT is commented out
  // to the end of its line; lower case is left as written.
  EXPECT_EQ(render(LanguageEnum::TRINO), "\n(\n    SELECT x FROM t\n-- LIMIT 5 limit\n)\n        ");
  // BigQuery's form is a comment only, which still names the element row's fields.
  const std::string bigquery = render(LanguageEnum::BIGQUERY);
  EXPECT_EQ(bigquery.substr(0, 3), "\n/*");
  EXPECT_EQ(bigquery.find("*/"), bigquery.size() - 2);
  EXPECT_NE(bigquery.find("STRUCT(Sum_Value AS sum_value)"), std::string::npos) << bigquery;
  EXPECT_NE(bigquery.find("        SELECT x FROM t\nLIMIT 5 limit\n"), std::string::npos);
}

TEST_F(TransformCTemplate, AMissingInnerQueryIsAnApplicationError) {
  context_.output_data = Value::dict({{"default.OTHER", Value::dict({{"query_sql", "SELECT 1"}})}});
  try {
    render(LanguageEnum::DUCKDB);
    FAIL() << "no error";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code(), "REFERENCE-NOT-FOUND");
    EXPECT_EQ(e.message(),
              "Reference default.T not found in list(response.keys())=['default.OTHER']");
  }
}

// Which dialects each entry may be compiled for, and that the entries compiled elsewhere
// still answer a (placeholder) template rather than "NO-TEMPLATE-FOUND".
TEST(TransformEntries, AvailabilityAndTemplateLookup) {
  struct Case {
    const char* function;
    std::vector<LanguageEnum> refused;
  };
  const std::vector<Case> cases = {
      {"TRANSFORM", {}},
      {"TRANSFORM_C", {LanguageEnum::DATAFUSION}},
      {"RECURSE", {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}},
  };
  for (const Case& c : cases) {
    for (const LanguageEnum language : dm::BASE_DIALECTS) {
      const bool refused =
          std::find(c.refused.begin(), c.refused.end(), language) != c.refused.end();
      std::string outcome = "template";
      try {
        lumora::registry::get_function_template(c.function, language);
      } catch (const shared::UserException& e) {
        outcome = e.code();
      }
      EXPECT_EQ(outcome, refused ? "FUNCTION-NOT-AVAILABLE_1" : "template")
          << c.function << " " << shared::enum_name(language);
    }
  }
}

// --- through the request entry

class TransformRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    lumora::orchestrator::install_translator_services();
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"transform", "local", Value()});
  }
  void TearDown() override { shared::reset_context_vars(); }

  // Runs the query, keeping the feature T as the user-level rewrites (the TRANSFORM method
  // rewrite among them) leave it; returns the code the request ends with.
  std::string run(const std::string& query) {
    lumora::orchestrator::StepStandIns stand_ins;
    stand_ins.set("user_level_rewrites", [this](lumora::orchestrator::PipelineState& state) {
      lumora::translator::rewrites::apply_user_level_rewrites(state);
      if (state.local_features_base && state.local_features_base->contains("T")) {
        rewritten = state.local_features_base->at("T");
      }
    });
    std::string code = "no error";
    try {
      lumora::orchestrator::query_lu_helper({.query = query,
                                             .language = LanguageEnum::DUCKDB,
                                             .emitter = shared::SqlEmitter::SQLGLOT,
                                             .reference = "default"});
    } catch (const shared::UserException& e) {
      code = e.code();
    } catch (const shared::ApplicationException& e) {
      code = e.code();
    }
    return code;
  }
  std::optional<dm::Feature> rewritten;
};

TEST_F(TransformRequest, TheMethodRewriteNamesTheTransformFunction) {
  struct Case {
    const char* with;
    const char* function;
    const char* code;  // how the request ends
  };
  const std::vector<Case> cases = {
      {"", "TRANSFORM_U", "no error"},
      {" WITH (METHOD = 'CORRELATED')", "TRANSFORM_C", "TRANSFORM-NOT-IMPLEMENTED"},
  };
  for (const Case& c : cases) {
    rewritten.reset();
    const std::string code =
        run(std::string("WITH A := INPUT(ARRAY<ROW<v BIGINT>>) SELECT TRANSFORM(A USING (SELECT "
                        "SUM(v) AS s)") +
            c.with + ") AS T FOR A := BIND_VALUE(ARRAY[ROW(1 AS v)])");
    EXPECT_EQ(code, c.code) << c.function;
    ASSERT_TRUE(rewritten.has_value()) << c.function;
    EXPECT_EQ(rewritten->function, c.function);
    EXPECT_FALSE(rewritten->params.contains("method")) << c.function;
    EXPECT_TRUE(rewritten->params.contains("from")) << c.function;
    EXPECT_TRUE(rewritten->params.contains("raw_query")) << c.function;
  }
  // A method the rewrite does not know ends the request there.
  rewritten.reset();
  EXPECT_EQ(run("WITH A := INPUT(ARRAY<ROW<v BIGINT>>) SELECT TRANSFORM(A USING (SELECT SUM(v) "
                "AS s) WITH (METHOD = 'unnest')) AS T FOR A := BIND_VALUE(ARRAY[ROW(1 AS v)])"),
            "TRANSFORM-METHOD-NOT-FOUND");
}

// The template road asks names of the CTEs over no elements (and of their keys) only for a
// stage that has them: each name asked for and given no CTE was reported at every compile of a
// TRANSFORM as an unresolved placeholder.
TEST_F(TransformRequest, TheTemplateRoadLeavesNoPlaceholderUnresolved) {
  const char* const queries[] = {
      "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS x)], T := A.TRANSFORM(SELECT x + 1 AS y) "
      "SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2))",
      "WITH K := INPUT(BIGINT), A := ARRAY[ROW(K AS x)], T := A.TRANSFORM(SELECT SUM(x) AS s) "
      "SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2))",
      "WITH K := INPUT(BIGINT), G := INPUT(BIGINT), A := ARRAY[ROW(K AS x, G AS g)], "
      "T := A.TRANSFORM(SELECT SUM(x) GROUP BY g AS s) SELECT K, T FOR (K, G) := "
      "BIND_VALUES(ARRAY(ROW(1, 1), ROW(2, 1)))",
  };
  for (const char* query : queries) {
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"transform", "local", Value()});
    const shared::LogCapture capture;
    lumora::orchestrator::query_lu_helper({.query = query,
                                           .language = LanguageEnum::DUCKDB,
                                           .emitter = shared::SqlEmitter::JINJA,
                                           .reference = "default"});
    for (const shared::LogRecord& record : capture.records())
      EXPECT_EQ(record.event.find("Unresolved CTE placeholders"), std::string::npos)
          << query << ": " << record.event;
  }
}

}  // namespace
