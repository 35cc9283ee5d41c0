// EXTEND on the tree road: each emission tail over an inner tree written by hand in the
// shape the EXTEND compiler gives it, assembled with a previous layer of inline rows and
// run in the embedded DuckDB; the dialect forms of the helpers against golden SQL; the
// stage builders with a stand-in EXTEND compiler.

#include "lumora/_engine/components/translator/sqlg/extend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../fixtures.hpp"
#include "lumora/_engine/components/translator/sqlg/render.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/parser.hpp"

namespace {

using lumora::datamodel::deserialize_type;
using lumora::shared::CteTypeEnum;
using lumora::shared::LanguageEnum;
using translator_test::code_of;
namespace sqlg = lumora::sqlg;
namespace translator = lumora::translator;

const LanguageEnum D = LanguageEnum::DUCKDB, T = LanguageEnum::TRINO, B = LanguageEnum::BIGQUERY,
                   F = LanguageEnum::DATAFUSION;

std::string render(const sqltree::NodePtr& n, LanguageEnum lang) {
  return sqlg::sqlglot_expression_to_sql(*n, sqlg::dialect_name(lang), false);
}

lumora::db::DuckDB& duckdb() {
  static lumora::db::DuckDB db = lumora::db::DuckDB::open();
  return db;
}

std::vector<std::string> duck_rows(const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& row : duckdb().query(sql).rows) {
    std::string r;
    for (const auto& v : row) r += (r.empty() ? "" : "|") + (v.is_none() ? std::string("NULL") : v.str());
    out.push_back(r);
  }
  std::sort(out.begin(), out.end());
  return out;
}

const char* kRow = "ROW<Id BIGINT, Name VARCHAR, Total BIGINT>";
const char* kArray = "ARRAY<ROW<Id BIGINT, Name VARCHAR, Total BIGINT>>";

lumora::datamodel::LocalFeatures extend_features() {
  using translator_test::feature;
  return lumora::datamodel::LocalFeatures(std::vector<std::pair<std::string, lumora::datamodel::Feature>>{
      {"X_ROW", feature("X_ROW", "EXTEND", {}, deserialize_type(kRow))},
      {"X_ARR", feature("X_ARR", "EXTEND", {}, deserialize_type(kArray))},
  });
}

// One stage of layer 1 over the previous layer CTE_0, on a plan of its own.
struct Stage {
  Stage(const lumora::datamodel::LocalFeatures& features, LanguageEnum lang, CteTypeEnum kind,
        const std::string& previous_sql = "SELECT 1 AS k")
      : ctx(features, lang, lang), ph(1, std::string("CTE_0")), tree{.plan = plan, .ctx = ctx, .ph = ph, .main_name = {}} {
    plan.add(CteTypeEnum::SOURCE, std::nullopt, sqltree::parse_one(previous_sql, "duckdb"), "CTE_0");
    params.sqlg_stage = &tree;
    params.cte_prefix = "CTE_";
    params.layer = 1;
    params.cte_type = kind;
    params.language = lang;
  }
  // The stage's CTEs under a final SELECT of `columns` from the main CTE, in the dialect.
  std::string sql(const std::string& columns) {
    auto final_select = sqltree::parse_one("SELECT " + columns + " FROM " + tree.main_name, "duckdb");
    return render(plan.assemble(final_select), ctx.base_language);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : plan.entries()) out.push_back(e.name);
    return out;
  }

  sqlg::SqlgContext ctx;
  sqlg::CteNameResolver ph;
  sqlg::StagePlanSqlglot plan;
  sqlg::TreeStage tree;
  translator::StageParams params;
};

sqltree::NodePtr duck(const std::string& sql) { return sqltree::parse_one(sql, "duckdb"); }

const char* kItems =
    "SELECT 1 AS k, {'id': 1, 'name': 'a'} AS \"ITEM\" UNION ALL SELECT 2, {'id': 2, 'name': 'b'}";

TEST(ExtendTreeRow, WithoutAggregationCarriesRenamedColumnsAndCastsTheRow) {
  const auto features = extend_features();
  Stage s(features, D, CteTypeEnum::EXTEND_ROW, kItems);
  // The inner query returns the carried feature under its outer rename.
  const auto inner = duck(
      "SELECT k AS \"XOUTER_k\", \"ITEM\".id AS \"ID\", \"ITEM\".name AS \"NAME\", \"ITEM\".id * 10 AS "
      "\"TOTAL\" FROM CTE_0");
  EXPECT_EQ(sqlg::emit_extend_row_without_aggregation_sqlglot(
                s.params, inner, "X_ROW",
                {.features_non_affected = {"k"}, .features_external_base_features = {"ID", "NAME"},
                 .features_external_added = {"TOTAL"}},
                {{"k", "XOUTER_k"}}),
            "");
  EXPECT_EQ(s.names(), (std::vector<std::string>{"CTE_0", "CTE_1_base_other_key", "CTE_1"}));
  EXPECT_EQ(s.tree.main_name, "CTE_1");
  EXPECT_EQ(s.plan.entries()[1].body, inner);
  const std::string sql = s.sql("k, CAST(\"X_ROW\" AS VARCHAR)");
  EXPECT_EQ(duck_rows(sql), (std::vector<std::string>{"1|{'id': 1, 'name': a, 'total': 10}",
                                                      "2|{'id': 2, 'name': b, 'total': 20}"}))
      << sql;
}

}  // namespace
