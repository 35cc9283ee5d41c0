#include "lumora/_engine/components/translator/query.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "lumora/_engine/components/translator/core.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace {

namespace dm = lumora::datamodel;
using dm::ExprPtr;
using lumora::shared::CteTypeEnum;
using lumora::shared::LanguageEnum;
using lumora::translator::CreateQueryArgs;
using lumora::translator::create_query;
using lumora::translator::StagePlan;
using lumora::translator::StageParams;
using translator_test::code_of;
using pycompat::Value;

ExprPtr id(std::string n) { return dm::Expression::Identifier(std::move(n)); }
ExprPtr num(long long v) { return dm::Expression::LiteralBigint(v); }

// The rows of the inline table every selection below reads; the binding is a final node
// of every selection, so the table also carries a column under its name.
constexpr const char* kRows =
    "(SELECT * FROM (VALUES (1, 'a', 10, 0), (2, 'a', 20, 0), (3, 'b', 30, 0), (4, 'b', 40, 0)) AS t(\"ID\", "
    "\"GRP\", \"AMOUNT\", \"ROWS\"))";

dm::FunctionConfig fn(std::string name, lumora::shared::FunctionCategoryEnum category,
                      std::vector<std::string> positions, std::string sql) {
  dm::FunctionConfig c;
  c.name = std::move(name);
  c.category = category;
  c.positions = std::move(positions);
  c.templates.set(LanguageEnum::SQL, std::move(sql));
  return c;
}

void load_chapter() {
  using C = lumora::shared::FunctionCategoryEnum;
  dm::register_function(fn("BIND_VALUES", C::MATH__ROUNDING, {"array"}, kRows));
  dm::register_function(fn("COL", C::MATH__ROUNDING, {"src"}, "{{ wi(identifier) }}"));
  dm::register_function(fn("MUL", C::MATH__ROUNDING, {"a", "b"}, "({{ tplexpr(p('a')) }} * {{ tplexpr(p('b')) }})"));
  dm::register_function(fn("GT", C::MATH__ROUNDING, {"a", "b"}, "({{ tplexpr(p('a')) }} > {{ tplexpr(p('b')) }})"));
  dm::register_function(fn("SUM", C::GROUP_BY, {"expr", "group_by", "where", "order_by"}, "SUM({{ tplexpr(p('expr')) }})"));
}

class Query : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, [] {
      dm::use_catalogue_modules_for_testing({{"tests.query_chapter", {&load_chapter}}});
      lumora::translator::install_feature_model_hooks();
    });
  }
  lumora::shared::RequestContext context_;
  lumora::shared::RequestContextScope scope_{context_};
};

dm::LocalFeatures selection_features() {
  using translator_test::feature;
  const dm::TypePtr bigint = dm::make_scalar("BIGINT");
  std::vector<std::pair<dm::FeatureName, dm::Feature>> all;
  auto add = [&](dm::Feature f) { all.emplace_back(f.name, f); };
  add(feature("ROWS_DATA", "VALUE", {{"value", num(0)}}));
  add(feature("ROWS", "BIND_VALUES", {{"features", dm::ArrayExpr({})}, {"array", id("ROWS_DATA")}}));
  add(feature("ID", "COL", {{"src", id("ROWS")}}, bigint));
  add(feature("GRP", "COL", {{"src", id("ROWS")}}, dm::make_scalar("VARCHAR")));
  add(feature("AMOUNT", "COL", {{"src", id("ROWS")}}, bigint));
  add(feature("DOUBLED", "MUL", {{"a", id("AMOUNT")}, {"b", num(2)}}, bigint));
  add(feature("BIG", "GT", {{"a", id("AMOUNT")}, {"b", num(15)}}, dm::make_scalar("BOOLEAN")));
  add(feature("TOTAL", "SUM", {{"expr", id("AMOUNT")}, {"group_by", dm::ArrayExpr({id("GRP")})},
                                 {"where", dm::Expression::Empty()}, {"order_by", dm::Expression::Empty()}},
              bigint));
  add(feature("DOUBLE_TOTAL", "MUL", {{"a", id("TOTAL")}, {"b", num(2)}}, bigint));
  dm::LocalFeatures lf(std::move(all));
  lf.set_compilation_target(LanguageEnum::DUCKDB);
  return lf;
}

std::vector<std::vector<Value>> run(const std::string& sql) {
  lumora::db::DuckDB db = lumora::db::DuckDB::open();
  return db.query(sql).rows;
}

std::string compile(dm::QueryAttributes& qa, const std::vector<std::string>& final_nodes, LanguageEnum language,
                    StagePlan* plan = nullptr, const std::vector<std::string>& intermediary = {}) {
  dm::LocalFeatures lf = selection_features();
  lf.set_final_nodes(final_nodes);
  lf.intermediary_nodes() = intermediary;
  CreateQueryArgs args;
  args.language = language;
  args.reference = "q";
  args.stage_plan = plan;
  return create_query(&qa, lf, args);
}

TEST_F(Query, PlainFormulasFilterOrderAndLimitRunInDuckDB) {
  dm::QueryAttributes qa = dm::query_attributes_for_select({"ID", "DOUBLED"});
  qa.where = id("BIG");
  qa.order_by = dm::Expression::IdentifierList({"ID"});
  qa.order_by_asc_desc = dm::ArrayExpr({dm::Expression::Empty()});
  qa.order_by_nulls = dm::ArrayExpr({dm::Expression::Empty()});
  qa.limit = num(2);
  const std::string sql = compile(qa, {"ID", "DOUBLED", "BIG", "ROWS"}, LanguageEnum::DUCKDB);
  ASSERT_TRUE(sql.starts_with("/* START_OF_QUERY reference: q */\n\nWITH\nkeys_rows AS (\n")) << sql;
  EXPECT_TRUE(sql.ends_with("\n\n/* END_OF_QUERY reference: q */\n")) << sql;
  EXPECT_EQ(sql.find("__CTEPH_"), std::string::npos) << sql;
  const auto rows = run(sql);
  ASSERT_EQ(rows.size(), 2u) << sql;
  EXPECT_EQ(rows[0][0].as_int(), 2);
  EXPECT_EQ(rows[0][1].as_int(), 40);
  EXPECT_EQ(rows[1][0].as_int(), 3);
  EXPECT_EQ(rows[1][1].as_int(), 60);
}

TEST_F(Query, AggregateRunsInDuckDB) {
  dm::QueryAttributes qa = dm::query_attributes_for_select({"GRP", "DOUBLE_TOTAL"});
  qa.order_by = dm::Expression::IdentifierList({"GRP"});
  const std::string sql = compile(qa, {"GRP", "DOUBLE_TOTAL", "TOTAL", "ROWS"}, LanguageEnum::DUCKDB, nullptr, {"AMOUNT"});
  EXPECT_NE(sql.find("aggregate_total"), std::string::npos) << sql;
  const auto rows = run(sql);
  ASSERT_EQ(rows.size(), 2u) << sql;
  EXPECT_EQ(rows[0][0].str(), "a");
  EXPECT_EQ(rows[0][1].as_int(), 60);
  EXPECT_EQ(rows[1][0].str(), "b");
  EXPECT_EQ(rows[1][1].as_int(), 140);
}

// The expected SQL of each dialect lies in golden/; LUMORA_UPDATE_GOLDEN=1 rewrites it.
TEST_F(Query, GoldenSqlPerDialect) {
  for (const LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
    dm::QueryAttributes qa = dm::query_attributes_for_select({"GRP", "TOTAL"});
    qa.order_by = dm::Expression::IdentifierList({"GRP"});
    qa.limit = num(5);
    qa.offset = num(1);
    const std::string sql = compile(qa, {"GRP", "TOTAL", "ROWS"}, language, nullptr, {"AMOUNT"});
    const std::string path = "tests/lumora/_engine/components/translator/golden/query_" +
                             std::string(lumora::shared::enum_name(language)) + ".sql";
    if (std::getenv("LUMORA_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(path, std::ios::binary) << sql;
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path;
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(sql, expected) << path;
  }
}

TEST_F(Query, RefusalsAndNestedPlans) {
  dm::QueryAttributes qa = dm::query_attributes_for_select({"ID"});
  EXPECT_EQ(code_of([&] { compile(qa, {"ID"}, LanguageEnum::OMREL); }), "LANGUAGE-NOT-IMPLEMENTED");
  EXPECT_EQ(code_of([&] { compile(qa, {"ID"}, LanguageEnum::POSTGRES); }), "LANGUAGE-NOT-SUPPORTED");
  dm::LocalFeatures lf = selection_features();
  EXPECT_EQ(code_of([&] { create_query(nullptr, lf); }), "QUERY-ATTRIBUTES-NOT-SET");

  StagePlan plan;
  const std::string nested = compile(qa, {"ID", "ROWS"}, LanguageEnum::DUCKDB, &plan);
  // A nested compilation registers on the caller's plan and returns its legacy fragments,
  // which name the CTEs by prefix and layer and read them through tokens of that plan.
  EXPECT_EQ(plan.size(), 2u);
  EXPECT_NE(nested.find("WITH\nCTE_"), std::string::npos) << nested;
  EXPECT_EQ(plan.replace_placeholders(nested).find("__CTEPH_"), std::string::npos) << nested;
  EXPECT_TRUE(plan.assemble_flat().starts_with("WITH\nkeys_rows AS (\n")) << plan.assemble_flat();
}

}  // namespace
