// EXTEND on the tree road: each emission tail over an inner tree written by hand in the
// shape the EXTEND compiler gives it, assembled with a previous layer of inline rows and
// run in the embedded DuckDB; the dialect forms of the helpers against golden SQL; the
// stage builders with a stand-in EXTEND compiler.

#include "lumora/_engine/components/translator/stages/trees/extend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../fixtures.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/components/translator/trees/optimization/levels.hpp"
#include "lumora/_engine/components/translator/trees/render.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/parser.hpp"
#include "support/compile_outcome.hpp"

namespace {

using lumora::datamodel::deserialize_type;
using lumora::shared::CteTypeEnum;
using lumora::shared::LanguageEnum;
using translator_test::code_of;
namespace sqlg = lumora::sqlg;
namespace translator = lumora::translator;

// The single letters stand in the golden tables below for the dialect in which a tree is rendered.
const LanguageEnum D = LanguageEnum::DUCKDB, T = LanguageEnum::TRINO, B = LanguageEnum::BIGQUERY,
                   F = LanguageEnum::DATAFUSION;

// Dereferences the node, so it needs a non-null tree. Parsing in these tests is done in DuckDB
// syntax; this call alone decides which dialect the compared text is in.
std::string render(const sqltree::NodePtr& n, LanguageEnum lang) {
  return sqlg::sqlglot_expression_to_sql(*n, sqlg::dialect_name(lang), false);
}

// Opened on first use and then shared by the tests of this binary. The statements sent to it are
// SELECTs over inline rows, so no table of one case can reach another.
lumora::db::DuckDB& duckdb() {
  static lumora::db::DuckDB db = lumora::db::DuckDB::open();
  return db;
}

// Turns a result into comparable text: the cells of a row are joined with a bar, a NULL cell is
// spelled NULL, and duplicate rows stay. A row with k = 1 and a struct becomes "1|{'id': 1, ...}".
std::vector<std::string> duck_rows(const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& row : duckdb().query(sql).rows) {
    std::string r;
    for (const auto& v : row)
      r += (r.empty() ? "" : "|") + (v.is_none() ? std::string("NULL") : v.str());
    out.push_back(r);
  }
  // SQL promises no row order without an ORDER BY, so the rows are sorted as text here. Expected
  // rows have to be listed in that same text order, where "10" comes before "2".
  std::sort(out.begin(), out.end());
  return out;
}

// The field names are declared in mixed case, yet the goldens and the returned structs show them
// as id, name and total: the emitted casts use the lower-cased names.
const char* kRow = "ROW<Id BIGINT, Name VARCHAR, Total BIGINT>";
const char* kArray = "ARRAY<ROW<Id BIGINT, Name VARCHAR, Total BIGINT>>";

// Declares the two outputs the tails are asked for by name. The target type of each cast in the
// goldens comes from these declarations, so changing a field in the types above changes the
// expected SQL and the expected rows together.
lumora::datamodel::LocalFeatures extend_features() {
  using translator_test::feature;
  return lumora::datamodel::LocalFeatures(
      std::vector<std::pair<std::string, lumora::datamodel::Feature>>{
          {"X_ROW", feature("X_ROW", "EXTEND", {}, deserialize_type(kRow))},
          {"X_ARR", feature("X_ARR", "EXTEND", {}, deserialize_type(kArray))},
      });
}

// One stage of layer 1 over the previous layer CTE_0, on a plan of its own.
struct Stage {
  // The tree member is built from the context, the resolver and the plan, and the parameters then
  // point at that tree. The previous layer's SQL is DuckDB text whatever dialect the stage itself
  // targets.
  Stage(const lumora::datamodel::LocalFeatures& features, LanguageEnum lang, CteTypeEnum kind,
        const std::string& previous_sql = "SELECT 1 AS k")
      : ctx(features, lang, lang),
        ph(1, std::string("CTE_0")),
        tree{.plan = plan, .ctx = ctx, .ph = ph, .main_name = {}} {
    // The previous layer is registered before any tail runs, so it is the first entry of the plan.
    // This is why expected name lists begin with CTE_0, and why a stage on which nothing was
    // emitted still has one entry.
    plan.add(CteTypeEnum::SOURCE, std::nullopt, sqltree::parse_one(previous_sql, "duckdb"),
             "CTE_0");
    // Stores the address of a member of this object. A copied Stage would keep pointing at the
    // tree of the one it was copied from, so each stage is built in place and used there.
    params.sqlg_stage = &tree;
    // Prefix and layer together make the names the tails register: CTE_ and 1 give CTE_1 for the
    // main CTE, and CTE_1_inner_agg and the like for its helpers.
    params.cte_prefix = "CTE_";
    params.layer = 1;
    params.cte_type = kind;
    params.language = lang;
  }
  // Keeps the order of registration, so comparing with a list checks the order of the CTEs as well
  // as their names.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : plan.entries()) out.push_back(e.name);
    return out;
  }

  // The order of these members matters: C++ initialises them as declared, and the tree's
  // initialiser uses the context, the resolver and the plan, so those three have to stand before
  // it.
  sqlg::SqlgContext ctx;
  sqlg::CteNameResolver ph;
  sqlg::StagePlanSqlglot plan;
  sqlg::TreeStage tree;
  translator::StageParams params;
};

// Inner trees are written as DuckDB text even for stages of other dialects; the translation
// happens when the finished tree is rendered.
sqltree::NodePtr duck(const std::string& sql) { return sqltree::parse_one(sql, "duckdb"); }

// Two base rows with a struct each. The struct members are lower-case, as the field names in the
// emitted SQL are.
const char* kItems =
    "SELECT 1 AS k, {'id': 1, 'name': 'a'} AS \"ITEM\" UNION ALL SELECT 2, {'id': 2, 'name': 'b'}";

// A tail has to return the same rows at each of these levels, so a rewrite that drops or merges
// something the tail relies on shows up as a row difference.
constexpr sqlg::SqlgOptimizationLevel kLevels[] = {
    sqlg::SqlgOptimizationLevel::NONE, sqlg::SqlgOptimizationLevel::FLAT,
    sqlg::SqlgOptimizationLevel::FLAT_COLLAPSED, sqlg::SqlgOptimizationLevel::FLAT_COLLAPSED_PRUNED,
    sqlg::SqlgOptimizationLevel::FLAT_COLLAPSED_OPT};

// One tail's stage: the CTE names it registers (on a first stage), then its rows in DuckDB
// at every optimisation level (each on a fresh stage), `columns` selected from its main CTE.
struct TailCase {
  CteTypeEnum kind;
  // Becomes the body of CTE_0. It has to supply the columns that the tail or the inner tree reads
  // from the previous layer.
  std::string previous_sql;
  // Runs six times per case, once for the names and once for each of the five levels, each time on
  // a new stage. It must therefore build its trees anew and keep nothing between calls.
  std::function<void(Stage&)> emit;
  // Includes CTE_0 and has to end with the main CTE, because the last name is also compared with
  // the one the tail reports.
  std::vector<std::string> names;
  // Pasted as it stands into the final SELECT. The cases cast the struct or the array to VARCHAR,
  // so that one string shows field names, values and element order at once.
  std::string columns;
  // Listed in the text order that duck_rows sorts into, not in the order of the base rows.
  std::vector<std::string> rows;
};

// Checks the structure first and the behaviour second. The names are read before any optimisation,
// so they describe what the tail itself registers; the rows are then checked on the SQL that each
// level produces.
void expect_tail(const TailCase& c) {
  const auto features = extend_features();
  {
    Stage s(features, D, c.kind, c.previous_sql);
    c.emit(s);
    EXPECT_EQ(s.names(), c.names);
    EXPECT_EQ(s.tree.main_name, c.names.back());
  }
  // Each level starts from a stage of its own, so no level sees a tree that the run before it may
  // have changed.
  for (const sqlg::SqlgOptimizationLevel level : kLevels) {
    Stage s(features, D, c.kind, c.previous_sql);
    c.emit(s);
    // Reads from the main CTE name the tail recorded, so a tail that recorded a wrong name fails
    // in the query as well.
    auto final_select =
        sqltree::parse_one("SELECT " + c.columns + " FROM " + s.tree.main_name, "duckdb");
    const std::string sql = render(
        sqlg::run_pipeline(level, s.plan.assemble(final_select), "duckdb"), LanguageEnum::DUCKDB);
    // The level and the complete SQL are added to the failure text, since the rows alone would not
    // tell which rewrite changed the result.
    EXPECT_EQ(duck_rows(sql), c.rows) << lumora::shared::enum_value(level) << ": " << sql;
  }
}

TEST(ExtendTreeRow, WithoutAggregationCarriesRenamedColumnsAndCastsTheRow) {
  // The inner query returns the carried feature under its outer rename.
  expect_tail({CteTypeEnum::EXTEND_ROW,
               kItems,
               [](Stage& s) {
                 // The last argument maps the carried feature k to the column XOUTER_k in which
                 // the inner query returns it, and the output calls it k again. The base columns
                 // and then the added one fill the row in field order: for k = 2 the values 2, 'b'
                 // and 2 * 10 = 20 become id, name and total.
                 sqlg::emit_extend_row_without_aggregation_sqlglot(
                     s.params,
                     duck("SELECT k AS \"XOUTER_k\", \"ITEM\".id AS \"ID\", \"ITEM\".name AS "
                          "\"NAME\", \"ITEM\".id * 10 AS \"TOTAL\" FROM CTE_0"),
                     "X_ROW",
                     {.features_non_affected = {"k"},
                      .features_external_base_features = {"ID", "NAME"},
                      .features_external_added = {"TOTAL"}},
                     {{"k", "XOUTER_k"}});
               },
               {"CTE_0", "CTE_1_base_other_key", "CTE_1"},
               "k, CAST(\"X_ROW\" AS VARCHAR)",
               {"1|{'id': 1, 'name': a, 'total': 10}", "2|{'id': 2, 'name': b, 'total': 20}"}});
}

// The inner aggregation per binding value joins back on the base row's field; a base row
// without a match keeps its own fields and gets NULL for the aggregate.
TEST(ExtendTreeRow, WithAggregationJoinsOnTheBindingFields) {
  // The base rows have ids 1 and 3, while the inner query has groups for 1 and 2. Id 1 gets 5 + 7
  // = 12, id 3 finds no group and gets NULL, and the group of id 2 has no base row and vanishes.
  expect_tail(
      {CteTypeEnum::EXTEND_ROW,
       "SELECT 1 AS k, {'id': 1, 'name': 'a'} AS \"ITEM\" UNION ALL SELECT 2, {'id': 3, 'name': "
       "'c'}",
       [](Stage& s) {
         // Base fields are named twice: Id and Name are read from the struct ITEM, while ID and
         // NAME are their column names on the inner side. The last argument binds the field Id to
         // the inner column ID, and Name takes no part in the join.
         sqlg::emit_extend_row_with_aggregation_sqlglot(
             s.params,
             duck("SELECT \"ID\", SUM(v) AS \"TOTAL\" FROM (VALUES (1, 5), (1, 7), (2, 1)) AS "
                  "t(\"ID\", v) GROUP BY \"ID\""),
             "X_ROW",
             {.features_non_affected = {"k"},
              .features_external_base_fields = {"Id", "Name"},
              .features_external_base_features = {"ID", "NAME"},
              .features_external_added = {"TOTAL"}},
             "ITEM", {{"Id", "ID"}});
       },
       {"CTE_0", "CTE_1_base_aggregation", "CTE_1"},
       "k, CAST(\"X_ROW\" AS VARCHAR)",
       {"1|{'id': 1, 'name': a, 'total': 12}", "2|{'id': 3, 'name': c, 'total': NULL}"}});
}

// Fills the parts that the ROW and the ARRAY cases share. The outer keys stay at their default;
// the ROW case sets them itself, because its join is built on them.
sqlg::ExtendOnInnerContext on_context(const char* base_name, std::vector<std::string> as_fields) {
  sqlg::ExtendOnInnerContext c;
  c.base_name = base_name;
  c.base_fields = deserialize_type("ROW<Id BIGINT, Name VARCHAR>")->get_row_inner_type();
  c.as_field_names = std::move(as_fields);
  c.unique_id_col = "U";
  c.ordinality_col = "O";
  c.composite_key_col = "C";
  // The inner aggregation returns the number of the exploded row under this name, which lets its
  // result be joined back. The array case does so by selecting "C" AS "UD".
  c.unnested_data_id = "UD";
  // One column per base field, in the order of the base fields: F1 holds Id and F2 holds Name.
  c.element_field_cols = {"F1", "F2"};
  return c;
}

// ON over a ROW: the base fields come from the previous layer, the added ones from the
// inner aggregation, joined on the outer keys (AND of equalities in key order).
TEST(ExtendTreeRow, OnJoinsTheInnerAggregationOnTheOuterKeys) {
  // Used twice, for the rows in DuckDB and for the exact text of the join. The inner side holds
  // just the key (1, 'x') with 40, so the base row (2, 'y') stays and its total is NULL.
  auto emit = [](Stage& s) {
    sqlg::ExtendOnInnerContext c = on_context("ITEM", {"Total"});
    c.outer_key_features = {"k", "g"};
    // The last argument lists what is carried to the output. The key g appears in the join
    // condition but is not carried, so it is missing from the SELECT list of the golden SQL.
    sqlg::emit_extend_on_row_sqlglot(s.params, "X_ROW", c,
                                     duck("SELECT 1 AS k, 'x' AS g, 40 AS \"Total\""), {"k"});
  };
  expect_tail({CteTypeEnum::EXTEND_ROW,
               "SELECT 1 AS k, 'x' AS g, {'id': 1, 'name': 'a'} AS \"ITEM\" UNION ALL SELECT 2, "
               "'y', {'id': 2, 'name': 'b'}",
               emit,
               {"CTE_0", "CTE_1_inner_agg", "CTE_1"},
               "k, CAST(\"X_ROW\" AS VARCHAR)",
               {"1|{'id': 1, 'name': a, 'total': 40}", "2|{'id': 2, 'name': b, 'total': NULL}"}});
  const auto features = extend_features();
  // This stage has the default previous layer, which has no ITEM or g column. That is enough here,
  // because the tree is only rendered and never run.
  Stage s(features, D, CteTypeEnum::EXTEND_ROW);
  emit(s);
  // The main CTE is registered last, so back() is its body. The keys are compared with IS NOT
  // DISTINCT FROM, so a NULL key matches a NULL key; with a plain equality such a base row would
  // lose its aggregate.
  EXPECT_EQ(
      render(s.plan.entries().back().body, D),
      "SELECT prev.\"k\" AS \"k\", CAST(ROW(prev.\"ITEM\".\"id\", prev.\"ITEM\".\"name\", "
      "agg.\"Total\") AS STRUCT(\"id\" BIGINT, \"name\" TEXT, \"total\" BIGINT)) AS \"X_ROW\" "
      "FROM CTE_0 AS prev LEFT JOIN CTE_1_inner_agg AS agg ON prev.\"k\" IS NOT DISTINCT FROM "
      "agg.\"k\" AND prev.\"g\" IS NOT DISTINCT FROM agg.\"g\"");
}

// The exploded rows of the inner query (position 0 for every base row, 1..n for the
// elements, in any order) are packed back per base row in position order; a base row with
// only its position-0 row gets an empty array.
TEST(ExtendTreeArray, WithoutAggregationPacksElementsInPositionOrder) {
  // Base row 1 arrives with positions 2, 0, 1 and is packed as [a, b], so the order comes from O
  // and not from the input. Its position-0 row adds no element. Base row 2 has that row alone,
  // which keeps k = 20 in the result with an empty array.
  expect_tail(
      {CteTypeEnum::EXTEND_ARRAY_OF_ROWS,
       "SELECT 1 AS k",
       [](Stage& s) {
         sqlg::emit_extend_array_of_rows_without_aggregation_sqlglot(
             s.params,
             duck("SELECT * FROM (VALUES (1, 2, 10, 2, 'b', 20), (1, 0, 10, NULL, NULL, "
                  "NULL), (1, 1, 10, 1, 'a', 10), (2, 0, 20, NULL, NULL, NULL)) AS "
                  "t(\"U\", \"O\", \"XOUTER_k\", \"ID\", \"NAME\", \"TOTAL\")"),
             "X_ARR",
             {.features_non_affected = {"k"},
              .features_external_base_features = {"ID", "NAME"},
              .features_external_added = {"TOTAL"},
              .unique_id_col = "U",
              .ordinality_col = "O"},
             {{"k", "XOUTER_k"}});
       },
       {"CTE_0", "CTE_1_base_other_key", "CTE_1"},
       "k, CAST(\"X_ARR\" AS VARCHAR)",
       {"10|[{'id': 1, 'name': a, 'total': 10}, {'id': 2, 'name': b, 'total': 20}]", "20|[]"}});
}

// With aggregation: the base rows are numbered here, the inner aggregation's element rows
// regrouped by that number, and a base row that got no element back keeps its place with
// an empty array.
TEST(ExtendTreeArray, WithAggregationKeepsEveryBaseRow) {
  // The inner rows refer to their base row by the fixed number 1, so k = 10 has to be the first
  // base row numbered; the ORDER BY of the previous layer is there for that. No inner row carries
  // the number 2, which leaves k = 20 with an empty array.
  expect_tail(
      {CteTypeEnum::EXTEND_ARRAY_OF_ROWS,
       "SELECT * FROM (VALUES (10), (20)) AS t(k) ORDER BY k",
       [](Stage& s) {
         // The rename map is empty because this inner query returns k under its own name. Its rows
         // arrive with position 2 before position 1, so the packing has to restore the order.
         sqlg::emit_extend_array_of_rows_with_aggregation_sqlglot(
             s.params,
             duck("SELECT * FROM (VALUES (1, 2, 10, 2, 'b', 7), (1, 1, 10, 1, 'a', 5)) AS "
                  "t(\"U\", \"O\", \"k\", \"ID\", \"NAME\", \"TOTAL\")"),
             "X_ARR",
             {.features_non_affected = {"k"},
              .features_external_base_features = {"ID", "NAME"},
              .features_external_added = {"TOTAL"},
              .unique_id_col = "U",
              .ordinality_col = "O"},
             {});
       },
       {"CTE_0", "CTE_1_base_original", "CTE_1_base_aggregation", "CTE_1_base_grouped", "CTE_1"},
       "k, CAST(\"X_ARR\" AS VARCHAR)",
       {"10|[{'id': 1, 'name': a, 'total': 5}, {'id': 2, 'name': b, 'total': 7}]", "20|[]"}});
}

// ON over an ARRAY(ROW): the unnested data under its hint (which the inner query reads),
// the inner aggregation per exploded row, and the rebuilt arrays, empty for an empty or a
// NULL base (whose row stays).
TEST(ExtendTreeArray, OnRebuildsArraysFromTheUnnestedData) {
  // The first element has id 2 and gives 2 * 100 = 200, the second gives 100. The result keeps the
  // order of the array, not of the ids.
  expect_tail({CteTypeEnum::EXTEND_ARRAY_OF_ROWS,
               "SELECT 10 AS k, [{'id': 2, 'name': 'b'}, {'id': 1, 'name': 'a'}] AS \"ITEMS\" "
               "UNION ALL SELECT 20, [] UNION ALL SELECT 30, NULL",
               [](Stage& s) {
                 // The inner query is written before the tail registers the unnested data, so the
                 // name has to be known beforehand. The hint must equal the name the tail
                 // registers later, or the inner query would read from a CTE that does not exist.
                 const std::string unnested = sqlg::extend_on_unnested_data_hint(s.params);
                 EXPECT_EQ(unnested, "CTE_1_unnested_data");
                 sqlg::emit_extend_on_array_of_rows_sqlglot(
                     s.params, "X_ARR", on_context("ITEMS", {"Total"}),
                     duck("SELECT \"C\" AS \"UD\", \"F1\" * 100 AS \"Total\" FROM " + unnested +
                          " WHERE \"O\" > 0"),
                     {"k"});
               },
               {"CTE_0", "CTE_1_unnested_data", "CTE_1_inner_agg", "CTE_1"},
               "k, CAST(\"X_ARR\" AS VARCHAR)",
               {"10|[{'id': 2, 'name': b, 'total': 200}, {'id': 1, 'name': a, 'total': 100}]",
                "20|[]", "30|[]"}});
}

// The dialect forms of the row, field, element and packed-array nodes.
TEST(ExtendTreeHelpers, FormsPerDialect) {
  // The names are passed in mixed case to show the case rules: Product_Id and Amount come out in
  // lower case in each dialect, while the table column Base keeps its case except on DataFusion,
  // where quoted column names are lower-cased.
  const auto features = extend_features();
  struct Case {
    LanguageEnum lang;
    std::string row_cast, field, element_field, packed;
  };
  // Position 0 must yield no element. Trino's ELEMENT_AT fails on index 0, hence the IF around it;
  // BigQuery's SAFE_OFFSET counts from 0, hence the minus 1, so position 1 reads offset 0 and
  // position 0 reads offset -1, which is NULL.
  const std::vector<Case> cases = {
      {D, R"(CAST(ROW("a", "b", "c") AS STRUCT("id" BIGINT, "name" TEXT, "total" BIGINT)))",
       R"(previous_layer."Base"."product_id")",
       R"(LIST_EXTRACT(base2."items", t."ordinality_num")."amount")",
       R"(COALESCE(CAST(ARRAY_AGG(ROW("c1", "c2", "c3") ORDER BY "O") FILTER(WHERE "O" > 0) AS STRUCT("id" BIGINT, "name" TEXT, "total" BIGINT)[]), CAST([] AS STRUCT("id" BIGINT, "name" TEXT, "total" BIGINT)[])))"},
      {T, R"(CAST(ROW("a", "b", "c") AS ROW(id BIGINT, name VARCHAR, total BIGINT)))",
       R"(previous_layer."Base".product_id)",
       R"(IF(t."ordinality_num" > 0, ELEMENT_AT(base2."items", t."ordinality_num"), NULL).amount)",
       R"(COALESCE(CAST(ARRAY_AGG(ROW("c1", "c2", "c3") ORDER BY "O") FILTER(WHERE "O" > 0) AS ARRAY(ROW(id BIGINT, name VARCHAR, total BIGINT))), CAST(ARRAY[] AS ARRAY(ROW(id BIGINT, name VARCHAR, total BIGINT)))))"},
      {B, R"(CAST(STRUCT(`a`, `b`, `c`) AS STRUCT<id INT64, name STRING, total INT64>))",
       R"(previous_layer.`Base`.product_id)",
       R"(base2.`items`[SAFE_OFFSET(t.`ordinality_num` - 1)].amount)",
       R"(COALESCE(CAST(ARRAY_AGG(IF(`O` > 0, STRUCT(`c1`, `c2`, `c3`), NULL) IGNORE NULLS ORDER BY `O`) AS ARRAY<STRUCT<id INT64, name STRING, total INT64>>), CAST([] AS ARRAY<STRUCT<id INT64, name STRING, total INT64>>)))"},
      {F,
       R"(CAST(NAMED_STRUCT('id', "a", 'name', "b", 'total', "c") AS STRUCT<"id" BIGINT, "name" VARCHAR, "total" BIGINT>))",
       R"(previous_layer."base"['product_id'])", R"(base2."items"[t."ordinality_num"]['amount'])",
       R"(COALESCE(CAST(ARRAY_AGG(NAMED_STRUCT('id', "c1", 'name', "c2", 'total', "c3") ORDER BY "o") FILTER(WHERE "o" > 0) AS ARRAY<STRUCT<"id" BIGINT, "name" VARCHAR, "total" BIGINT>>), CAST(MAKE_ARRAY() AS ARRAY<STRUCT<"id" BIGINT, "name" VARCHAR, "total" BIGINT>>)))"},
  };
  for (const Case& c : cases) {
    const sqlg::SqlgContext ctx(features, c.lang, c.lang);
    const std::string row_cast = render(
        sqlg::extend_row_cast(ctx, "X_ROW", {sqlg::col("a"), sqlg::col("b"), sqlg::col("c")}),
        c.lang);
    const std::string field = render(
        sqlg::extend_row_field_from_table(ctx, "Base", "Product_Id", "previous_layer"), c.lang);
    const std::string element_field =
        render(sqlg::extend_on_array_element_field(ctx, {.base_column = "items",
                                                         .ordinality_column = "ordinality_num",
                                                         .base_table = "base2",
                                                         .ordinality_table = "t",
                                                         .field_name = "Amount"}),
               c.lang);
    // An aggregate whose filter leaves no rows gives NULL and not an empty array, so the COALESCE
    // supplies one. The empty array is cast to the same type as the packed one, so both arguments
    // agree. BigQuery skips position 0 with IF and IGNORE NULLS where the others use FILTER.
    const std::string packed =
        render(sqlg::extend_array_of_rows_coalesce_empty(
                   ctx, "X_ARR",
                   sqlg::extend_array_of_rows_filtered_agg(ctx, "X_ARR", {"c1", "c2", "c3"}, "O")),
               c.lang);
    EXPECT_EQ(row_cast, c.row_cast);
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(element_field, c.element_field);
    EXPECT_EQ(packed, c.packed);
  }
}

// A tail without an inner tree refuses before it registers anything.
TEST(ExtendTreeTails, MissingInnerTreeRegistersNothing) {
  const auto features = extend_features();
  const sqlg::ExtendStageColumns columns{.unique_id_col = "U", .ordinality_col = "O"};
  // Left at its defaults: the refusal has to come from the missing tree, before the contents of
  // this context matter. The lambdas capture it by reference, so it has to outlive the table of
  // cases.
  sqlg::ExtendOnInnerContext on;
  struct Case {
    CteTypeEnum kind;
    // The second string is the part of the message that names the missing query. Tails can share a
    // code and differ just in this text, as the two array tails do.
    std::string code, what;
    std::function<void(const translator::StageParams&)> emit;
  };
  const std::vector<Case> cases = {
      {CteTypeEnum::EXTEND_ROW, "EXTEND-ROW-NO-INNER-TREE", "EXTEND query",
       [&](const auto& p) {
         sqlg::emit_extend_row_without_aggregation_sqlglot(p, nullptr, "X_ROW", columns, {});
       }},
      {CteTypeEnum::EXTEND_ROW, "EXTEND-ROW-NO-INNER-TREE", "EXTEND aggregation query",
       [&](const auto& p) {
         sqlg::emit_extend_row_with_aggregation_sqlglot(p, nullptr, "X_ROW", columns, "B", {});
       }},
      {CteTypeEnum::EXTEND_ROW, "EXTEND-ON-ROW-NO-INNER-TREE", "EXTEND ON aggregation query",
       [&](const auto& p) { sqlg::emit_extend_on_row_sqlglot(p, "X_ROW", on, nullptr, {}); }},
      {CteTypeEnum::EXTEND_ARRAY_OF_ROWS, "EXTEND-ARRAY-OF-ROWS-NO-INNER-TREE", "EXTEND query",
       [&](const auto& p) {
         sqlg::emit_extend_array_of_rows_without_aggregation_sqlglot(p, nullptr, "X_ARR", columns,
                                                                     {});
       }},
      {CteTypeEnum::EXTEND_ARRAY_OF_ROWS, "EXTEND-ARRAY-OF-ROWS-NO-INNER-TREE",
       "EXTEND aggregation query",
       [&](const auto& p) {
         sqlg::emit_extend_array_of_rows_with_aggregation_sqlglot(p, nullptr, "X_ARR", columns, {});
       }},
      {CteTypeEnum::EXTEND_ARRAY_OF_ROWS, "EXTEND-ON-NO-INNER-TREE", "EXTEND ON aggregation query",
       [&](const auto& p) {
         sqlg::emit_extend_on_array_of_rows_sqlglot(p, "X_ARR", on, nullptr, {});
       }},
  };
  for (const Case& c : cases) {
    Stage s(features, D, c.kind);
    // The message quotes this name, so it has to be set for the exact comparison below to hold.
    s.params.feature_name_for_stage = "total";
    try {
      c.emit(s.params);
      // Reached when the tail returns normally. It records the failure without leaving the loop,
      // so the remaining tails are still tried.
      ADD_FAILURE() << c.code << " not raised";
    } catch (const lumora::shared::ApplicationException& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message(), "SQL emission expected the inner " + c.what +
                                 " to carry an expression tree for feature 'total'; got none.");
    }
    // The one entry is the CTE_0 that the Stage constructor added. A second one would mean that
    // the tail had registered a helper before it noticed the missing tree.
    EXPECT_EQ(s.plan.entries().size(), 1u) << c.code;
    EXPECT_EQ(s.tree.main_name, "") << c.code;
  }
}

// DataFusion pairs the row type's fields with the values one for one.
TEST(ExtendTreeHelpers, DataFusionRefusesAFieldCountMismatch) {
  const auto features = extend_features();
  const sqlg::SqlgContext df(features, F, F);
  // Two values for three fields are refused here and four values below, so the check covers both
  // too few and too many.
  EXPECT_EQ(code_of([&] {
              sqlg::extend_row_cast(df, "X_ROW", {sqlg::col("a"), sqlg::col("b")});
            }),
            "EXTEND-ROW-FIELD-COUNT-MISMATCH");
  EXPECT_EQ(code_of([&] {
              sqlg::extend_array_element_row(df, "X_ARR", {"a", "b", "c", "d"});
            }),
            "EXTEND-ROW-FIELD-COUNT-MISMATCH");
  // Other dialects build the row as given.
  const sqlg::SqlgContext duck_ctx(features, D, D);
  // ROW takes its values by position and writes no field names, so two values for a three-field
  // type render without complaint.
  EXPECT_EQ(render(sqlg::extend_array_element_row(duck_ctx, "X_ARR", {"a", "b"}), D),
            "ROW(\"a\", \"b\")");
}

// The unnested data on DataFusion: one NULL row per base row and the elements beside their
// positions (two UNNESTs of one SELECT walk side by side),
// numbered over the whole union (numbers per branch would repeat and join one inner row
// to two exploded rows).
TEST(ExtendTreeArray, UnnestedDataOnDataFusionNumbersTheWholeUnion) {
  // Rendered and compared as text, not run: the DuckDB instance of these tests cannot execute
  // DataFusion's form.
  const auto features = extend_features();
  const sqlg::SqlgContext df(features, F, F);
  const auto fields = deserialize_type("ROW<Id BIGINT>")->get_row_inner_type();
  const std::string sql = render(sqlg::extend_on_unnested_data_tree({.ctx = df,
                                                                     .previous_layer = "CTE_0",
                                                                     .base_name = "ITEMS",
                                                                     .base_fields = fields,
                                                                     .features_non_affected = {"k"},
                                                                     .unique_id_col = "U",
                                                                     .ordinality_col = "O",
                                                                     .composite_key_col = "C",
                                                                     .element_field_cols = {"F1"}}),
                                 F);
  // RANGE excludes its end, hence the + 1: an array of two elements gives RANGE(1, 3), the
  // positions 1 and 2. The first branch adds the row at position 0 with a NULL field. With two
  // base rows of two and zero elements the union has 3 + 1 = 4 rows, and C runs from 1 to 4 across
  // them.
  EXPECT_EQ(
      sql,
      R"(SELECT "u", "o", ROW_NUMBER() OVER () AS C, "k", "f1" FROM (SELECT base2."u", 0 AS O, base2."k", NULL AS F1 FROM (SELECT ROW_NUMBER() OVER () AS U, CTE_0."k", CTE_0."items" FROM CTE_0) AS base2 )"
      R"(UNION ALL SELECT "u", "ordinality_num" AS O, "k", "f1")"
      R"( FROM (SELECT "u", "ordinality_num", "k", "z"['id'] AS F1)"
      R"( FROM (SELECT base2."u", base2."k", UNNEST(base2."items") AS "z", UNNEST(RANGE(1, CAST(CARDINALITY(base2."items") AS INT) + 1)) AS ordinality_num FROM (SELECT ROW_NUMBER() OVER () AS U, CTE_0."k", CTE_0."items" FROM CTE_0) AS base2) AS _u) AS unnested) AS exploded)");
}

// The builder hands the stage to the EXTEND compiler with the tree road's parameters and
// returns the main CTE its tail registered. A stand-in compiler checks what it receives.
TEST(ExtendTreeBuilders, HandTheStageToTheCompilerAndReturnItsMainCte) {
  const auto features = extend_features();
  const sqlg::SqlgContext ctx(features, D, D, {"k"});
  translator::QueryPlanStage stage;
  // Layer 2 makes the main CTE CTE_2 and the previous layer number 1, which is the number that the
  // name PREV is given for below.
  stage.layer = 2;
  stage.cte_type = CteTypeEnum::EXTEND_ROW;
  stage.fields_or_features_to_compute = {"X_ROW"};
  stage.fields_or_features_to_report = {"k"};

  std::vector<std::string> seen;
  const sqlg::ExtendStageCompiler compiler =
      [&](const std::string& feature, lumora::datamodel::LocalFeatures& lf,
          const translator::StageParams& p, const std::vector<std::string>& non_affected) {
        // The name PREV replaces layer 1 alone: ph(1) gives PREV, ph(0) still gives CTE_0, and a
        // suffixed name such as CTE_1_x is built from the prefix. The template call has to resolve
        // layer - 1 to the same PREV, so text and tree read the same previous layer.
        seen = {p.cte_prefix,
                std::to_string(p.layer),
                std::to_string(p.last_layer),
                p.stage_plan == nullptr && p.is_root_stage_plan ? "root tree" : "flat",
                p.feature_name_for_stage.value_or("-"),
                p.ph(1),
                p.ph(0),
                p.ph(1, "x"),
                translator::render_stage_template("{{ ph(cte_prefix, layer - 1) }}", p),
                non_affected.at(0),
                lf.contains("X_ROW") ? "features" : "-",
                feature};
        // Ends in a real tail, so the plan and the main CTE name are filled the way a real
        // compiler would fill them. The inner tree returns k unrenamed, so the rename map is
        // empty.
        return sqlg::emit_extend_row_without_aggregation_sqlglot(
            p, duck("SELECT 1 AS k, 1 AS \"ID\", 'a' AS \"NAME\", 2 AS \"TOTAL\""), "X_ROW",
            {.features_non_affected = non_affected,
             .features_external_base_features = {"ID", "NAME"},
             .features_external_added = {"TOTAL"}},
            {});
      };
  sqlg::StagePlanSqlglot plan;
  EXPECT_EQ(sqlg::build_extend_stage(stage, ctx, plan, std::string("PREV"), compiler), "CTE_2");
  EXPECT_EQ(seen, (std::vector<std::string>{"CTE_", "2", "2", "root tree", "X_ROW", "PREV", "CTE_0",
                                            "CTE_1_x", "PREV", "k", "features", "X_ROW"}));
  // Two entries, the inner query and the main CTE. The previous layer is known here by name alone
  // and is not an entry of this plan.
  EXPECT_EQ(plan.entries().size(), 2u);
  EXPECT_EQ(plan.entries()[0].name, "CTE_2_base_other_key");
  EXPECT_EQ(plan.entries()[1].kind, CteTypeEnum::EXTEND_ROW);
  EXPECT_EQ(plan.entries()[1].feature_name, "X_ROW");

  // A compiler whose road registered nothing.
  const sqlg::ExtendStageCompiler silent = [](const auto&, auto&, const auto&, const auto&) {
    return std::string();
  };
  // The plan still holds the two entries of the first build, yet the call is refused: what counts
  // is whether this stage produced a main CTE, not whether the plan is empty.
  EXPECT_EQ(code_of([&] { sqlg::build_extend_stage(stage, ctx, plan, std::nullopt, silent); }),
            "EXTEND-TREE-NO-MAIN-CTE");
}

// The whole request on DataFusion: the base fields spread into columns named after their
// upper-cased names stand beside the row type's lower-case members.
TEST(ExtendTreeRequest, CompilesForDataFusion) {
  lumora::translator::install_feature_model_hooks();
  // The reset comes before the identity is set, so the request runs with this test's context and
  // not with what an earlier test left.
  lumora::shared::reset_context_vars();
  lumora::shared::set_user_context(
      lumora::shared::IdentityCtx{"tests", "local", pycompat::Value()});
  // The field k of the array element is bound to C, so D is computed from k. Only the generated
  // text is examined; nothing is executed.
  const lumora::orchestrator::QueryArgs args{
      .query =
          "WITH C := INPUT(BIGINT), D := C * 10, O := ARRAY[ROW(1 AS id, 8 AS k)], "
          "W := EXTEND(O WITH D AS tenfold VIA k BIND TO C) SELECT W",
      .language = F,
      .emitter = lumora::shared::SqlEmitter::SQLGLOT,
      .reference = "default"};
  const pycompat::Value response = lumora::orchestrator::query_lu_helper(args);
  const std::string sql = lumora::testing_support::default_sql(response);
  // The member k is filled from the column "c", named after the input that k is bound to. The
  // search text stops there, so the rest of the row may change without breaking the test.
  EXPECT_NE(sql.find("named_struct('id', \"id\", 'k', \"c\""), std::string::npos) << sql;
  // The search text ends at the underscore because a generated suffix follows, and the test does
  // not depend on it.
  EXPECT_NE(sql.find("filter(where \"ordinality_number_"), std::string::npos) << sql;
}

// The template road writes EXTEND ... ON over an array of rows in each dialect's own
// element access and series functions (the templates spell DuckDB's list functions).
TEST(ExtendOnTemplateRoad, ArrayOfRowsInTheDialectsOwnFunctions) {
  lumora::translator::install_feature_model_hooks();
  const struct {
    LanguageEnum language;
    // Fragments rather than whole statements, written in the letter case in which each dialect's
    // output shows them: upper case for Trino and BigQuery, lower case for DataFusion.
    std::vector<const char*> present;
  } cases[] = {
      {T, {"ELEMENT_AT(", "SEQUENCE(0, COALESCE(CARDINALITY("}},
      {B, {"[SAFE_OFFSET(", "GENERATE_ARRAY(0, COALESCE(ARRAY_LENGTH("}},
      {F, {"unnest(range(1, ", "union all"}},
  };
  for (const auto& c : cases) {
    // Repeated for each dialect, so that one request's context does not carry over into the next.
    lumora::shared::reset_context_vars();
    lumora::shared::set_user_context(
        lumora::shared::IdentityCtx{"tests", "local", pycompat::Value()});
    const lumora::orchestrator::QueryArgs args{
        .query =
            "WITH PAY := INPUT(ROW(cust BIGINT, amount BIGINT)), O := ARRAY[ROW(1 AS cid)], "
            "W := EXTEND(O WITH SUM(PAY[amount]) AS paid ON PAY[cust] = BASE[cid]) SELECT W "
            "FOR NESTED PAY := BIND_VALUES(ARRAY(ROW(1 AS cust, 10 AS amount)))",
        .language = c.language,
        .emitter = lumora::shared::SqlEmitter::JINJA,
        .reference = "default"};
    const pycompat::Value response = lumora::orchestrator::query_lu_helper(args);
    const std::string sql = lumora::testing_support::default_sql(response);
    for (const char* text : c.present) EXPECT_NE(sql.find(text), std::string::npos) << sql;
    EXPECT_EQ(sql.find("list_extract"), std::string::npos) << sql;
  }
}

// DataFusion reads the binding fields in a subquery under join keys of their own; the
// other dialects compare the base row's field in the join condition itself.
TEST(ExtendTreeRow, WithAggregationJoinFormsPerDialect) {
  const auto features = extend_features();
  // Both bindings are joined with AND in the order of the binding list, and the numbers in
  // DataFusion's key names follow that order. The comparison is a plain equality, so a NULL field
  // matches nothing and its base row gets a NULL aggregate.
  const std::vector<std::pair<LanguageEnum, std::string>> cases = {
      {D, R"(SELECT previous_layer."k" AS "k", CAST(ROW(previous_layer."ITEM"."id", )"
          R"(previous_layer."ITEM"."name", base_aggregation."TOTAL") AS STRUCT("id" BIGINT, )"
          R"("name" TEXT, "total" BIGINT)) AS "X_ROW" FROM CTE_0 AS previous_layer LEFT JOIN )"
          R"(CTE_1_base_aggregation AS base_aggregation ON previous_layer."ITEM"."id" = )"
          R"(base_aggregation."B" AND previous_layer."ITEM"."name" = base_aggregation."NAME")"},
      {F, R"(SELECT previous_layer."k" AS "k", CAST(NAMED_STRUCT('id', )"
          R"(previous_layer."item"['id'], 'name', previous_layer."item"['name'], 'total', )"
          R"(base_aggregation."total") AS STRUCT<"id" BIGINT, "name" VARCHAR, "total" BIGINT>) )"
          R"(AS "x_row" FROM (SELECT CTE_0."k", CTE_0."item", CTE_0."item"['id'] AS )"
          R"("__lu_extend_join_0", CTE_0."item"['name'] AS "__lu_extend_join_1" FROM CTE_0) )"
          R"(AS previous_layer LEFT JOIN CTE_1_base_aggregation AS base_aggregation ON )"
          R"(previous_layer."__lu_extend_join_0" = base_aggregation."b" AND )"
          R"(previous_layer."__lu_extend_join_1" = base_aggregation."name")"},
  };
  for (const auto& [lang, expected] : cases) {
    Stage s(features, lang, CteTypeEnum::EXTEND_ROW);
    // The inner tree has no NAME column and the default previous layer has no ITEM. This does not
    // matter here, as the join is rendered and compared but never run.
    sqlg::emit_extend_row_with_aggregation_sqlglot(
        s.params, duck("SELECT 1 AS \"B\", 2 AS \"TOTAL\""), "X_ROW",
        {.features_non_affected = {"k"},
         .features_external_base_fields = {"Id", "Name"},
         .features_external_base_features = {"B", "NAME"},
         .features_external_added = {"TOTAL"}},
        "ITEM", {{"Id", "B"}, {"Name", "NAME"}});
    EXPECT_EQ(render(s.plan.entries().back().body, lang), expected);
  }
}

// The series form of the unnested data on Trino and BigQuery: positions 0 to the array's
// length, the element read through the dialect's 1-based access; BigQuery's UNNEST names
// its element column, so the position is read bare there.
TEST(ExtendTreeArray, UnnestedDataSeriesFormPerDialect) {
  const auto features = extend_features();
  const auto fields = deserialize_type("ROW<Id BIGINT>")->get_row_inner_type();
  // An array of two elements gives the positions 0, 1 and 2. For a NULL array the length is NULL,
  // COALESCE makes it 0, and the series is just position 0. Without that one row the CROSS JOIN
  // would drop the base row, and its empty array could not be rebuilt.
  const std::vector<std::pair<LanguageEnum, std::string>> cases = {
      {T, R"(SELECT base2."U", t."ordinality_num" AS O, ROW_NUMBER() OVER () AS C, base2."k", )"
          R"(IF(t."ordinality_num" > 0, ELEMENT_AT(base2."ITEMS", t."ordinality_num"), NULL).id )"
          R"(AS F1 FROM (SELECT ROW_NUMBER() OVER () AS U, CTE_0."k", CTE_0."ITEMS" FROM )"
          R"(CTE_0) AS base2 CROSS JOIN UNNEST(SEQUENCE(0, COALESCE(CARDINALITY(base2."ITEMS"), )"
          R"(0))) AS t(ordinality_num))"},
      {B, R"(SELECT base2.`U`, `ordinality_num` AS O, ROW_NUMBER() OVER () AS C, base2.`k`, )"
          R"(base2.`ITEMS`[SAFE_OFFSET(`ordinality_num` - 1)].id AS F1 FROM (SELECT )"
          R"(ROW_NUMBER() OVER () AS U, CTE_0.`k`, CTE_0.`ITEMS` FROM CTE_0) AS base2 CROSS )"
          R"(JOIN UNNEST(GENERATE_ARRAY(0, COALESCE(ARRAY_LENGTH(base2.`ITEMS`), 0))) AS )"
          R"(ordinality_num)"},
  };
  for (const auto& [lang, expected] : cases) {
    const sqlg::SqlgContext ctx(features, lang, lang);
    // Takes the same arguments as the DataFusion case above, so the goldens differ through the
    // dialect alone.
    EXPECT_EQ(render(sqlg::extend_on_unnested_data_tree({.ctx = ctx,
                                                         .previous_layer = "CTE_0",
                                                         .base_name = "ITEMS",
                                                         .base_fields = fields,
                                                         .features_non_affected = {"k"},
                                                         .unique_id_col = "U",
                                                         .ordinality_col = "O",
                                                         .composite_key_col = "C",
                                                         .element_field_cols = {"F1"}}),
                     lang),
              expected);
  }
}

}  // namespace
