// Expression, type and literal lowering to SQL trees: the DuckDB renderings run in the
// embedded DuckDB; Trino and BigQuery renderings are compared with golden SQL.

#include "lumora/_engine/components/translator/sqlg/expr.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../fixtures.hpp"
#include "lumora/_engine/components/translator/literal_tokens.hpp"
#include "lumora/_engine/components/translator/model_access.hpp"
#include "lumora/_engine/components/translator/sqlg/render.hpp"
#include "lumora/_engine/components/translator/sqlg/stage_plan.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "sqltree/builders.hpp"

namespace {

using lumora::datamodel::deserialize_type;
using lumora::datamodel::ExprPtr;
using lumora::datamodel::LiteralExpr;
using lumora::shared::LanguageEnum;
using pycompat::Value;
using translator_test::code_of;
namespace sqlg = lumora::sqlg;

const LanguageEnum D = LanguageEnum::DUCKDB, T = LanguageEnum::TRINO, B = LanguageEnum::BIGQUERY,
                   F = LanguageEnum::DATAFUSION, P = LanguageEnum::POSTGRES,
                   Q = LanguageEnum::SQLITE;

std::string render(const sqltree::NodePtr& n, LanguageEnum lang) {
  return lumora::sqlg::sqlglot_expression_to_sql(*n, sqlg::dialect_name(lang), false);
}

ExprPtr lit(const char* type, Value value) { return LiteralExpr(deserialize_type(type), value); }

ExprPtr interval(std::vector<int> amounts) {
  std::vector<Value> values(amounts.begin(), amounts.end());
  return lit("INTERVAL", Value(lumora::translator::serialize_interval(values)));
}

lumora::db::DuckDB& duckdb() {
  static lumora::db::DuckDB db = lumora::db::DuckDB::open();
  return db;
}

// The one value a DuckDB expression gives, as its printed form.
std::string duck_value(const std::string& sql_expr) {
  lumora::db::QueryResult result;
  try {
    result = duckdb().query("SELECT (" + sql_expr + ")::VARCHAR");
  } catch (const std::exception& e) {
    return std::string("<error> ") + e.what();
  }
  if (result.rows.empty() || result.rows[0].empty()) return "<no row>";
  return result.rows[0][0].is_none() ? "NULL" : std::string(result.rows[0][0].as_str());
}

// Interval literals: the four forms, and the DuckDB text read back by DuckDB itself.
TEST(SqlgInterval, FormsPerDialect) {
  struct Case {
    std::vector<int> amounts;
    std::string duckdb, bigquery, trino, generic, duckdb_value;
  };
  const std::vector<Case> cases = {
      {{0, 0, 1, 2}, "INTERVAL '0 years 0 months 1 days 2:0:0.0'", "INTERVAL 1 DAY + INTERVAL 2 HOUR", "INTERVAL '1 2:0:0.0' DAY TO SECOND", "INTERVAL '1 DAYS 2 HOURS'", "1 day 02:00:00"},
      {{1, 2, 3, 0, 0, 0, 500}, "INTERVAL '1 years 2 months 3 days 0:0:0.5'", "INTERVAL 1 YEAR + INTERVAL 2 MONTH + INTERVAL 3 DAY + INTERVAL '0.5' SECOND", "INTERVAL '1-2' YEAR TO MONTH + INTERVAL '3 0:0:0.5' DAY TO SECOND", "INTERVAL '1 YEARS 2 MONTHS 3 DAYS 500 MILLISECONDS'", "1 year 2 months 3 days 00:00:00.5"},
      {{0, 0, 0, 1, 30, 15, 250}, "INTERVAL '0 years 0 months 0 days 1:30:15.25'", "INTERVAL 1 HOUR + INTERVAL 30 MINUTE + INTERVAL '15.25' SECOND", "INTERVAL '0 1:30:15.25' DAY TO SECOND", "INTERVAL '1 HOURS 30 MINUTES 15 SECONDS 250 MILLISECONDS'", "01:30:15.25"},
      // DuckDB refuses a clock of 90 seconds or minutes, and reads "1e-06" seconds as
      // one second: those take the unit words.
      {{0, 0, 0, 0, 0, 90}, "INTERVAL '0 years 0 months 0 days 0 hours 0 minutes 90.0 seconds'", "INTERVAL '90.0' SECOND", "INTERVAL '0 0:0:90.0' DAY TO SECOND", "INTERVAL '90 SECONDS'", "00:01:30"},
      {{0, 0, 0, 0, 0, 0, 0, 1}, "INTERVAL '0 years 0 months 0 days 0 hours 0 minutes 0.000001 seconds'", "INTERVAL '1e-06' SECOND", "INTERVAL '0 0:0:1e-06' DAY TO SECOND", "INTERVAL '1 MICROSECONDS'", "00:00:00.000001"},
      {{0, 0, 0, 0, 90}, "INTERVAL '0 years 0 months 0 days 0 hours 90 minutes 0.0 seconds'", "INTERVAL 90 MINUTE", "INTERVAL '0 0:90:0.0' DAY TO SECOND", "INTERVAL '90 MINUTES'", "01:30:00"},
      {{0, 0, -1}, "INTERVAL '0 years 0 months -1 days 0:0:0.0'", "INTERVAL -1 DAY", "INTERVAL '-1 0:0:0.0' DAY TO SECOND", "INTERVAL '0 SECOND'", "-1 day"},
      {{}, "INTERVAL '0 years 0 months 0 days 0:0:0.0'", "INTERVAL 0 SECOND", "INTERVAL '0' DAY", "INTERVAL '0 SECOND'", "00:00:00"},
      {{2}, "INTERVAL '2 years 0 months 0 days 0:0:0.0'", "INTERVAL 2 YEAR", "INTERVAL '2-0' YEAR TO MONTH", "INTERVAL '2 YEARS'", "2 years"},
      {{0, 0, 0, 0, 0, 1, 0, 1}, "INTERVAL '0 years 0 months 0 days 0:0:1.000001'", "INTERVAL '1.000001' SECOND", "INTERVAL '0 0:0:1.000001' DAY TO SECOND", "INTERVAL '1 SECONDS 1 MICROSECONDS'", "00:00:01.000001"},
  };
  for (const Case& c : cases) {
    const ExprPtr node = interval(c.amounts);
    const std::string d = render(sqlg::literal_to_exp(node, D), D);
    EXPECT_EQ(d, c.duckdb);
    EXPECT_EQ(render(sqlg::literal_to_exp(node, B), B), c.bigquery);
    EXPECT_EQ(render(sqlg::literal_to_exp(node, T), T), c.trino);
    for (LanguageEnum other : {P, F, Q, LanguageEnum::SNOWFLAKE})
      EXPECT_EQ(render(sqlg::literal_to_exp(node, other), P), c.generic);
    EXPECT_EQ(duck_value(d), c.duckdb_value) << d;
  }
  // The BigQuery parts fold from the left: sum(sum(sum(Y, M), D), S).
  const auto sum = sqlg::literal_to_exp(interval({1, 2, 3, 0, 0, 0, 500}), B);
  ASSERT_TRUE(sum->is(sqltree::Kind::Add));
  EXPECT_TRUE(sum->this_()->is(sqltree::Kind::Add));
  EXPECT_TRUE(sum->this_()->this_()->is(sqltree::Kind::Add));
  EXPECT_TRUE(sum->expression()->this_()->is_string());
}

// Literals of each kind: the DuckDB rendering runs in DuckDB, Trino and BigQuery are
// golden SQL.
TEST(SqlgLiteral, KindsPerDialect) {
  struct Case {
    ExprPtr node;
    std::string duckdb, duckdb_value, trino, bigquery;
  };
  const std::vector<Case> cases = {
      {lit("BIGINT", Value(5)), "5", "5", "5", "5"},
      {lit("BIGINT", Value("NULL")), "NULL", "NULL", "NULL", "NULL"},
      {lit("VARCHAR", Value("NULL")), "'NULL'", "NULL", "'NULL'", "'NULL'"},
      {lit("VARCHAR", Value("it''s")), "'it''s'", "it's", "'it''s'", "'it\\'s'"},
      {lit("SMALLINT", Value(5)), "CAST('5' AS SMALLINT)", "5", "CAST('5' AS SMALLINT)", "5"},
      {lit("DOUBLE", Value(1.5)), "CAST('1.5' AS DOUBLE)", "1.5", "CAST('1.5' AS DOUBLE)", "CAST('1.5' AS FLOAT64)"},
      {lit("DOUBLE", Value("nan")), "CAST('nan' AS DOUBLE)", "nan", "CAST('NaN' AS DOUBLE)", "CAST('nan' AS FLOAT64)"},
      {lit("DOUBLE", Value("-inf")), "CAST('-inf' AS DOUBLE)", "-inf", "CAST('-Infinity' AS DOUBLE)", "CAST('-inf' AS FLOAT64)"},
      {lit("DECIMAL(10,2)", Value("3.14159")), "CAST(ROUND(3.14159, 2) AS DECIMAL(10, 2))", "3.14", "CAST(ROUND(3.14159, 2) AS DECIMAL(10, 2))", "CAST(ROUND(3.14159, 2) AS NUMERIC)"},
      {lit("BOOLEAN", Value("true")), "TRUE", "true", "TRUE", "TRUE"},
      {lit("BOOLEAN", Value("yes")), "FALSE", "false", "FALSE", "FALSE"},
      {lit("DATE", Value("2024-03-05")), "CAST('2024-03-05' AS DATE)", "2024-03-05", "CAST('2024-03-05' AS DATE)", "CAST('2024-03-05' AS DATE)"},
      {lit("TIMESTAMP", Value("2024-03-05 10:00:00")), "CAST('2024-03-05 10:00:00' AS TIMESTAMP)", "2024-03-05 10:00:00", "CAST('2024-03-05 10:00:00' AS TIMESTAMP)", "CAST('2024-03-05 10:00:00' AS TIMESTAMP)"},
      {lit("TIMESTAMPTZ", Value("2024-03-05 10:00:00+00")), "CAST('2024-03-05 10:00:00+00' AS TIMESTAMPTZ)", "2024-03-05 10:00:00+00", "CAST('2024-03-05 10:00:00+00' AS TIMESTAMP WITH TIME ZONE)", "CAST('2024-03-05 10:00:00+00' AS TIMESTAMP)"},
      {lit("JSON", Value("{\"a\": 1}")), "JSON '{\"a\": 1}'", "{\"a\": 1}", "'{\"a\": 1}'", "PARSE_JSON('{\"a\": 1}')"},
      {LiteralExpr(deserialize_type("BIGINT"), Value()), "NULL", "NULL", "NULL", "NULL"},
  };
  for (const Case& c : cases) {
    const std::string d = render(sqlg::literal_to_exp(c.node, D), D);
    const std::string t = render(sqlg::literal_to_exp(c.node, T), T);
    const std::string b = render(sqlg::literal_to_exp(c.node, B), B);
    EXPECT_EQ(d, c.duckdb);
    EXPECT_EQ(duck_value(d), c.duckdb_value) << d;
    EXPECT_EQ(t, c.trino);
    EXPECT_EQ(b, c.bigquery);
  }
}


ExprPtr container(const char* type, std::vector<ExprPtr> items) {
  return lumora::translator::model::container_literal(deserialize_type(type), std::move(items));
}

TEST(SqlgLiteral, ArraysAndRows) {
  const ExprPtr row = container("ROW<A BIGINT, B VARCHAR>",
                                {lit("BIGINT", Value(1)), lit("VARCHAR", Value("x"))});
  struct Case {
    LanguageEnum language;
    std::string sql;
  };
  for (const Case& c : std::vector<Case>{{D, "ROW(1, 'x')"},
                                         {T, "ROW(1, 'x')"},
                                         {Q, "ROW(1, 'x')"},
                                         {B, "STRUCT(1, 'x')"},
                                         {F, "named_struct('a', 1, 'b', 'x')"}})
    EXPECT_EQ(render(sqlg::literal_to_exp(row, c.language), c.language), c.sql);
  const ExprPtr nested = container(
      "ARRAY<ARRAY<SMALLINT>>",
      {container("ARRAY<SMALLINT>", {lit("SMALLINT", Value(1)), lit("SMALLINT", Value(2))}),
       container("ARRAY<SMALLINT>", {})});
  const std::string d = render(sqlg::literal_to_exp(nested, D), D);
  EXPECT_EQ(d, "[[CAST('1' AS SMALLINT), CAST('2' AS SMALLINT)], []]");
  EXPECT_EQ(duck_value(d), "[[1, 2], []]");
  EXPECT_EQ(render(sqlg::literal_to_exp(nested, B), B), "[[1, 2], []]");
  EXPECT_EQ(duck_value(render(sqlg::literal_to_exp(row, D), D)), "(1, x)");
  // An empty literal is NULL whatever its type.
  EXPECT_TRUE(sqlg::literal_to_exp(lumora::datamodel::Expression::Empty(deserialize_type("ARRAY<BIGINT>")), D)
                  ->is(sqltree::Kind::Null));
}

TEST(SqlgLiteral, DialectRefusals) {
  struct Case {
    ExprPtr node;
    LanguageEnum language;
    std::string code;
  };
  const ExprPtr bits = lit("BITSTRING", Value("0101"));
  const ExprPtr binary = lit("BINARY", Value("CAFE"));
  const ExprPtr geog = lit("GEOG_POINT", Value("POINT(1 2)"));
  for (const Case& c : std::vector<Case>{{bits, T, "BITSTRING-NOT-SUPPORTED-DIALECT"},
                                         {bits, F, "BITSTRING-NOT-SUPPORTED-DIALECT"},
                                         {bits, D, ""},
                                         {binary, F, "BINARY-LITERAL-NOT-SUPPORTED-DIALECT"},
                                         {binary, Q, ""},
                                         {geog, B, "GEOSPATIAL-LITERAL-NOT-SUPPORTED-DIALECT"},
                                         {geog, D, ""}})
    EXPECT_EQ(code_of([&] { sqlg::literal_to_exp(c.node, c.language); }), c.code)
        << c.node->repr() << " " << lumora::shared::enum_name(c.language);
  EXPECT_EQ(render(sqlg::literal_to_exp(bits, D), D), "CAST('0101' AS BIT)");
  EXPECT_EQ(duck_value(render(sqlg::literal_to_exp(bits, D), D)), "0101");
  EXPECT_EQ(render(sqlg::literal_to_exp(binary, Q), Q), "X'CAFE'");
  EXPECT_EQ(render(sqlg::literal_to_exp(geog, D), D), "ST_GeomFromText('POINT(1 2)')");
  EXPECT_EQ(render(sqlg::literal_to_exp(geog, T), T), "ST_GeometryFromText('POINT(1 2)')");
}

TEST(SqlgType, LoweringPerDialect) {
  const auto row = deserialize_type("ROW<Product_ID BIGINT, Tags ARRAY<VARCHAR>>");
  struct Case {
    LanguageEnum language;
    std::string sql;
  };
  for (const Case& c : std::vector<Case>{
           {D, "STRUCT(\"product_id\" BIGINT, \"tags\" TEXT[])"},
           {T, "ROW(product_id BIGINT, tags ARRAY(VARCHAR))"},
           {B, "STRUCT<product_id INT64, tags ARRAY<STRING>>"},
           {F, "STRUCT(\"product_id\" BIGINT, \"tags\" ARRAY<VARCHAR>)"}})
    EXPECT_EQ(render(sqlg::type_to_sqlglot(*row, c.language), c.language), c.sql);
  EXPECT_EQ(duck_value("CAST(NULL AS " + render(sqlg::type_to_sqlglot(*row, D), D) + ") IS NULL"),
            "true");
  {
    lumora::shared::debug_identifier_suffix_enabled() = true;
    EXPECT_EQ(sqlg::row_field_identifier("Product_ID", D)->name(), "product_id__x");
    EXPECT_EQ(sqlg::row_field_identifier("Product_ID", F)->name(), "product_id");
    lumora::shared::debug_identifier_suffix_enabled() = false;
  }
  EXPECT_EQ(code_of([&] { sqlg::type_to_sqlglot(*row, P); }), "ROW-TYPE-NOT-SUPPORTED-DIALECT");
  EXPECT_EQ(code_of([&] { sqlg::type_to_sqlglot(*deserialize_type("ARRAY<ROW<a BIGINT>>"), Q); }),
            "ROW-TYPE-NOT-SUPPORTED-DIALECT");
  EXPECT_EQ(render(sqlg::type_to_sqlglot(*deserialize_type("ARRAY<BIGINT>"), P), P), "BIGINT[]");
  EXPECT_EQ(code_of([&] { sqlg::type_to_sqlglot(*deserialize_type("ARRAY<BITSTRING>"), T); }),
            "BITSTRING-NOT-SUPPORTED-DIALECT");
  EXPECT_EQ(code_of([&] { sqlg::dialect_data_type(T, "bitstring"); }), "");
  EXPECT_EQ(render(sqlg::type_to_sqlglot(*deserialize_type("INTERVAL"), T), T),
            "INTERVAL DAY TO SECOND");
  EXPECT_EQ(render(sqlg::type_to_sqlglot(*deserialize_type("DECIMAL(10,2)"), D), D),
            "DECIMAL(10, 2)");
  EXPECT_EQ(code_of([&] { sqlg::type_to_sqlglot(*deserialize_type("BIGINT"), LanguageEnum::OMREL); }),
            "LANGUAGE-NOT-AVAILABLE");
}

}  // namespace
