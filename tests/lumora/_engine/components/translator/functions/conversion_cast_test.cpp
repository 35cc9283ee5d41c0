// The casts of the conversion chapter: their templates, the interval, row and
// array-of-rows casts run in DuckDB on both emitters, and the trees of the other dialects.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/conversion.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"
#include "support/sql_guard.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace fn = lumora::translator::functions;
using catalogue_test::Query;
using catalogue_test::run_duckdb;
using catalogue_test::user_error_of;
using dm::ExprPtr;
using lumora::shared::LanguageEnum;

const dm::TypePtr kBigint = dm::make_scalar("BIGINT");
const dm::TypePtr kVarchar = dm::make_scalar("VARCHAR");
const dm::TypePtr kDouble = dm::make_scalar("DOUBLE");
const dm::TypePtr kInterval = dm::make_scalar("INTERVAL");
const dm::TypePtr kTimestamp = dm::make_scalar("TIMESTAMP");

dm::TypePtr row(std::vector<std::pair<std::string, dm::TypePtr>> fields) {
  std::vector<dm::RowField> out;
  for (auto& [name, type] : fields) out.push_back(dm::RowField{name, type});
  return dm::make_row(std::move(out));
}

// X = function(c1 AS target), c1 of type `source`.
Query cast_query(const char* function, dm::TypePtr source, dm::TypePtr target,
                 ExprPtr expr = dm::Expression::Identifier("c1")) {
  return Query({{"c1", std::move(source)}},
               {{"X",
                 function,
                 {{"expr", std::move(expr)}, {"as_type", dm::Expression::LiteralType(target)}},
                 target}});
}

void expect_duckdb_value(const Query& q, const std::vector<std::string>& values,
                         const std::string& expected) {
  EXPECT_EQ(run_duckdb(q.tree_sql("X", LanguageEnum::DUCKDB), values), expected) << "tree";
  EXPECT_EQ(run_duckdb(q.template_sql("X", LanguageEnum::DUCKDB), values), expected) << "template";
}

// One call's expected SQL in a dialect.
struct CastCase {
  const char* function;
  dm::TypePtr source;
  dm::TypePtr target;
  LanguageEnum language;
  const char* sql;
};

// --- registration

// The module's records register in one order: the casts, the values, EXTRACT, TYPEOF.
TEST(ConversionModule, RegistersItsEntriesInOrder) {
  std::vector<std::string> names;
  for (const dm::CatalogueModule& module : dm::announced_catalogue_modules()) {
    if (module.path != fn::kConversionModule) continue;
    dm::Catalogue alone({module});
    for (const auto& [name, unused] : *alone.registry().functions()) names.push_back(name);
    for (const auto& [name, unused] : *alone.registry().operators()) names.push_back(name);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"CAST", "CAST_PG", "UNSAFE_CAST", "TRY_CAST", "PARENTHESIZED",
                                      "BACKTICK_CONSTRUCTOR", "NULL", "EMPTY", "EXTRACT", "TYPEOF",
                                      "SQLTYPEOF", "EXTRACT_OP"}));
}

// --- templates

// What the templates render outside DuckDB: the JSON targets, the DataFusion row rebuild
// (pairs up to the shorter field list; only CAST has it) and the generic casts.
TEST(CastTemplates, RenderPerDialect) {
  const dm::TypePtr json = dm::make_scalar("JSON");
  const dm::TypePtr source = row({{"A", kBigint}, {"b", kVarchar}});
  const dm::TypePtr target = row({{"X", kVarchar}});
  const std::vector<CastCase> cases = {
      {"CAST", kVarchar, json, LanguageEnum::BIGQUERY, "TO_JSON_STRING(`c1`)"},
      {"TRY_CAST", kVarchar, json, LanguageEnum::BIGQUERY, "TO_JSON_STRING(`c1`)"},
      {"TRY_CAST", kVarchar, kBigint, LanguageEnum::BIGQUERY, "SAFE_CAST(`c1` AS INT64)"},
      // UNSAFE_CAST fails on a bad value as CAST does, as on the tree road and on DuckDB.
      {"UNSAFE_CAST", kVarchar, kBigint, LanguageEnum::BIGQUERY, "CAST(`c1` AS INT64)"},
      {"CAST_PG", kVarchar, kBigint, LanguageEnum::BIGQUERY, "CAST(`c1` AS INT64)"},
      {"CAST", kVarchar, json, LanguageEnum::DATAFUSION, "CAST(\"c1\" AS VARCHAR)"},
      {"CAST", source, target, LanguageEnum::DATAFUSION,
       "\n            CASE WHEN \"c1\" IS NULL THEN NULL ELSE NAMED_STRUCT('x', CAST(\"c1\"['a'] "
       "AS "
       "VARCHAR)) END"},
      {"TRY_CAST", source, target, LanguageEnum::DATAFUSION,
       "TRY_CAST(\"c1\" AS STRUCT<x VARCHAR>)"},
      {"CAST_PG", kVarchar, kBigint, LanguageEnum::TRINO, "CAST(\"c1\" AS BIGINT)"},
      {"CAST", kVarchar, kBigint, LanguageEnum::TRINO, "CAST(\"c1\" AS BIGINT)"},
      // DataFusion reads no blanks around a number: text is trimmed first, as on the tree road.
      {"CAST", kVarchar, kBigint, LanguageEnum::DATAFUSION, "CAST(TRIM(\"c1\") AS BIGINT)"},
      {"CAST_PG", kVarchar, kDouble, LanguageEnum::DATAFUSION, "CAST(TRIM(\"c1\") AS DOUBLE)"},
      {"UNSAFE_CAST", kVarchar, kBigint, LanguageEnum::DATAFUSION, "CAST(TRIM(\"c1\") AS BIGINT)"},
      {"TRY_CAST", kVarchar, kBigint, LanguageEnum::DATAFUSION, "TRY_CAST(TRIM(\"c1\") AS BIGINT)"},
      {"CAST", kBigint, kVarchar, LanguageEnum::DATAFUSION, "CAST(\"c1\" AS VARCHAR)"},
  };
  for (const CastCase& c : cases) {
    EXPECT_EQ(cast_query(c.function, c.source, c.target).template_sql("X", c.language), c.sql)
        << c.function << " " << lumora::shared::enum_name(c.language);
  }
  // Only CAST_PG has a template for a dialect outside the four.
  EXPECT_EQ(cast_query("CAST_PG", kVarchar, kBigint).template_sql("X", LanguageEnum::POSTGRES),
            "CAST(\"c1\" AS BIGINT)");
  try {
    cast_query("CAST", kVarchar, kBigint).template_sql("X", LanguageEnum::POSTGRES);
    ADD_FAILURE() << "no error";
  } catch (const lumora::shared::LumoraError& e) {
    EXPECT_EQ(e.code(), "NO-TEMPLATE-FOUND");
  }
}

// --- DuckDB: intervals as words, on both emitters

TEST(CastDuckdb, IntervalToVarcharSpellsWords) {
  const Query q = cast_query("CAST", kInterval, kVarchar);
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"INTERVAL '1 year'", "1 year"},
      {"INTERVAL '2 years'", "2 years"},
      {"INTERVAL '1 day 2 hours'", "1 day 2 hours"},
      // Zero units between two others leave one blank, not several.
      {"INTERVAL '1 year 3 days 4 seconds'", "1 year 3 days 4 seconds"},
      {"INTERVAL '-1 month'", "-1 month"},
      {"INTERVAL '1500 milliseconds'", "1 second 500 milliseconds"},
      {"INTERVAL '0 days'", ""},
      {"NULL::INTERVAL", "NULL"},
  };
  for (const auto& [value, expected] : cases) expect_duckdb_value(q, {value}, expected);
  // Any other target is a plain cast.
  EXPECT_EQ(cast_query("CAST", kInterval, kInterval).tree_sql("X", LanguageEnum::DUCKDB),
            "CAST(\"c1\" AS INTERVAL)");
}

// --- DuckDB: rows and arrays of rows take the target names by position

TEST(CastDuckdb, RowsAndArraysOfRowsCastByPosition) {
  const dm::TypePtr source = row({{"A", kBigint}, {"b", kVarchar}});
  const dm::TypePtr target = row({{"y", kVarchar}, {"x", kVarchar}});
  const Query rows = cast_query("CAST", source, target);
  expect_duckdb_value(rows, {"{'a': 1, 'b': 'z'}"}, "{'y': 1, 'x': z}");
  EXPECT_EQ(rows.tree_sql("X", LanguageEnum::DUCKDB),
            "CAST(CASE WHEN \"c1\" IS NULL THEN NULL ELSE row(\"c1\".\"a\", \"c1\".\"b\") END AS "
            "STRUCT(\"y\" TEXT, \"x\" TEXT))");
  const Query arrays = cast_query("CAST", dm::make_array(source), dm::make_array(target));
  expect_duckdb_value(arrays, {"[{'a': 1, 'b': 'z'}, {'a': 2, 'b': NULL}]"},
                      "[{'y': 1, 'x': z}, {'y': 2, 'x': NULL}]");
  // TRY_CAST of a row keeps the positional road and turns a bad field into NULL.
  const Query try_rows = cast_query("TRY_CAST", source, row({{"n", kBigint}, {"m", kBigint}}));
  expect_duckdb_value(try_rows, {"{'a': 1, 'b': 'z'}"}, "{'n': 1, 'm': NULL}");
}

// --- the final cast step

TEST(CastTree, NestedRowCastsUnwrapOnlyUnderARowTarget) {
  using sqltree::DataType::build;
  const sqltree::NodePtr x = sqltree::column("x");
  const sqltree::NodePtr row_type = build("STRUCT(a INT)", "duckdb");
  const sqltree::NodePtr array_row_type = build("STRUCT(a INT)[]", "duckdb");
  const sqltree::NodePtr int_type = build("INT", "duckdb");
  EXPECT_TRUE(fn::sqlg_is_struct_or_array_struct_type(row_type));
  EXPECT_TRUE(fn::sqlg_is_struct_or_array_struct_type(array_row_type));
  EXPECT_FALSE(fn::sqlg_is_struct_or_array_struct_type(build("INT[]", "duckdb")));
  EXPECT_FALSE(fn::sqlg_is_struct_or_array_struct_type(int_type));
  EXPECT_FALSE(fn::sqlg_is_struct_or_array_struct_type(x));

  const sqltree::NodePtr two_row_casts =
      sqltree::cast(sqltree::try_cast(x, array_row_type), row_type);
  EXPECT_EQ(fn::sqlg_unwrap_nested_struct_casts(two_row_casts, row_type), x);
  // A scalar cast stops the unwrapping; a scalar target unwraps nothing.
  const sqltree::NodePtr scalar_inside = sqltree::cast(sqltree::cast(x, int_type), row_type);
  EXPECT_EQ(fn::sqlg_unwrap_nested_struct_casts(scalar_inside, row_type),
            scalar_inside->get(sqltree::Key::this_));
  EXPECT_EQ(fn::sqlg_unwrap_nested_struct_casts(two_row_casts, int_type), two_row_casts);
}

TEST(CastTree, RowFieldAccessByDialect) {
  const sqltree::NodePtr r = sqltree::column("r");
  const sqltree::NodePtr call = sqltree::anonymous("f", {});
  EXPECT_EQ(fn::sqlg_row_field_column(r, "Amount", LanguageEnum::DUCKDB)->sql("duckdb"),
            "r.\"amount\"");
  EXPECT_EQ(fn::sqlg_row_field_column(call, "Amount", LanguageEnum::DUCKDB)->sql("duckdb"),
            "f()['amount']");
  EXPECT_EQ(fn::sqlg_row_field_bracket(r, "Amount", LanguageEnum::TRINO)->sql("trino"),
            "r['amount']");
}

// --- the other dialects' trees

TEST(CastTree, DialectSpellings) {
  const std::vector<CastCase> cases = {
      {"CAST", kTimestamp, kVarchar, LanguageEnum::TRINO,
       "IF(REGEXP_LIKE(CAST(\"c1\" AS VARCHAR), '\\.\\d+$'), TRIM('.' FROM TRIM('0' FROM "
       "CAST(\"c1\" AS VARCHAR))), CAST(\"c1\" AS VARCHAR))"},
      {"TRY_CAST", kTimestamp, kVarchar, LanguageEnum::TRINO,
       "IF(REGEXP_LIKE(CAST(\"c1\" AS VARCHAR), '\\.\\d+$'), TRIM('.' FROM TRIM('0' FROM "
       "CAST(\"c1\" AS VARCHAR))), CAST(\"c1\" AS VARCHAR))"},
      {"TRY_CAST", kVarchar, kBigint, LanguageEnum::TRINO, "TRY_CAST(\"c1\" AS BIGINT)"},
      {"CAST", kVarchar, kBigint, LanguageEnum::DATAFUSION, "CAST(TRIM(\"c1\") AS BIGINT)"},
      {"CAST", kBigint, kVarchar, LanguageEnum::DATAFUSION, "CAST(\"c1\" AS VARCHAR)"},
      {"TRY_CAST", kVarchar, kBigint, LanguageEnum::BIGQUERY, "SAFE_CAST(`c1` AS INT64)"},
      {"UNSAFE_CAST", kVarchar, kBigint, LanguageEnum::BIGQUERY, "CAST(`c1` AS INT64)"},
      // Trino casts rows by position itself.
      {"CAST", row({{"a", kBigint}}), row({{"b", kBigint}}), LanguageEnum::TRINO,
       "CAST(\"c1\" AS ROW(b BIGINT))"},
  };
  for (const CastCase& c : cases) {
    EXPECT_EQ(cast_query(c.function, c.source, c.target).tree_sql("X", c.language), c.sql)
        << c.function << " " << lumora::shared::enum_name(c.language);
  }
}

TEST(CastTree, TrinoNonFiniteFloatLiterals) {
  const std::vector<std::pair<const char*, const char*>> spellings = {{" NaN ", "NaN"},
                                                                      {"INF", "Infinity"},
                                                                      {"+Infinity", "Infinity"},
                                                                      {"-inf", "-Infinity"},
                                                                      {"-INFINITY", "-Infinity"},
                                                                      {"1.5", ""},
                                                                      {"", ""},
                                                                      {"infinite", ""}};
  for (const auto& [text, expected] : spellings) {
    EXPECT_EQ(fn::trino_nonfinite_float_spelling(text), expected) << text;
  }
  const auto literal = [](const char* text) {
    return dm::Expression::Literal(pycompat::Value(text), lumora::shared::DataTypeEnum::VARCHAR);
  };
  EXPECT_EQ(
      cast_query("CAST", kVarchar, kDouble, literal("-inf")).tree_sql("X", LanguageEnum::TRINO),
      "CAST('-Infinity' AS DOUBLE)");
  EXPECT_EQ(
      cast_query("CAST", kVarchar, kDouble, literal("1.5")).tree_sql("X", LanguageEnum::TRINO),
      "CAST('1.5' AS DOUBLE)");
}

// --- fractions cast to integers

// A DOUBLE, FLOAT or DECIMAL cast to an integer type gives DuckDB's integer on Trino, BigQuery
// and DataFusion, on both roads and for every cast form. DuckDB rounds a floating value to
// the nearest integer with ties to even (2.5 is 2) and a DECIMAL with ties away from zero
// (2.5 is 3). The other dialects' texts run in DuckDB with their outer cast given the
// dialect's documented rule: Trino's and BigQuery's casts of a floating or decimal value
// round to the nearest with ties away from zero (DuckDB's round), DataFusion's casts cut
// toward zero (DuckDB's trunc); their ROUND and FLOOR read as DuckDB's (ROUND of a floating
// value rounds ties away from zero there too). BigQuery and DataFusion texts also go to the
// parser check.
TEST(CastToInteger, EveryDialectGivesDuckDbsInteger) {
  const dm::TypePtr decimal = dm::make_scalar("DECIMAL", {.width = 10, .scale = 2});
  const dm::TypePtr kInt = dm::make_scalar("INT");
  struct Source {
    dm::TypePtr type;
    const char* duckdb_type;
  };
  const Source sources[] = {
      {kDouble, "DOUBLE"}, {dm::make_scalar("FLOAT"), "FLOAT"}, {decimal, "DECIMAL(10, 2)"}};
  const char* const values[] = {"2.5",  "-2.5",  "3.5", "-3.5", "0.5",   "-0.5", "1.49",
                                "2.51", "-2.51", "7",   "-7",   "12.75", "NULL", "1000000.5"};
  // The text's outer cast with its value passed through the dialect's rule, and the
  // dialect's spellings read as DuckDB's.
  const auto in_duckdb = [](std::string sql, const char* rule) {
    std::replace(sql.begin(), sql.end(), '`', '"');
    const std::size_t open = sql.find('(');
    const std::size_t as = sql.rfind(" AS ");
    std::string head = sql.substr(0, open);
    if (head == "SAFE_CAST") head = "TRY_CAST";
    std::string type = sql.substr(as + 4, sql.size() - as - 5);
    if (type == "INT64") type = "BIGINT";
    return head + "(" + rule + "(" + sql.substr(open + 1, as - open - 1) + ") AS " + type + ")";
  };
  const std::pair<LanguageEnum, const char*> dialects[] = {{LanguageEnum::TRINO, "round"},
                                                           {LanguageEnum::BIGQUERY, "round"},
                                                           {LanguageEnum::DATAFUSION, "trunc"}};
  for (const Source& source : sources) {
    for (const dm::TypePtr& target : {kBigint, kInt}) {
      for (const char* function : {"CAST", "TRY_CAST", "UNSAFE_CAST", "CAST_PG"}) {
        const Query q = cast_query(function, source.type, target);
        for (const char* value : values) {
          const std::vector<std::string> cells = {"CAST(" + std::string(value) + " AS " +
                                                  source.duckdb_type + ")"};
          const std::string expected = run_duckdb(q.tree_sql("X", LanguageEnum::DUCKDB), cells);
          for (const auto& [language, rule] : dialects) {
            for (const std::string& sql :
                 {q.tree_sql("X", language), q.template_sql("X", language)}) {
              EXPECT_EQ(run_duckdb(in_duckdb(sql, rule), cells), expected)
                  << function << " " << source.duckdb_type << " " << value << " "
                  << lumora::shared::enum_name(language) << ": " << sql;
            }
          }
        }
        for (const LanguageEnum language : {LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
          const std::string quoted = language == LanguageEnum::BIGQUERY ? "`c1`" : "\"c1\"";
          for (const std::string& sql :
               {q.tree_sql("X", language), q.template_sql("X", language)}) {
            lumora::testing_support::record_dialect_text(
                language, std::string("CastToInteger ") + function,
                "SELECT " + sql + " AS " + quoted + " FROM t");
          }
        }
      }
    }
  }
  // The DuckDB text is the plain cast, and a cast of a DECIMAL on Trino and BigQuery, which
  // round it as DuckDB does, or of an integer stays one too.
  EXPECT_EQ(cast_query("CAST", kDouble, kBigint).tree_sql("X", LanguageEnum::DUCKDB),
            "CAST(\"c1\" AS BIGINT)");
  for (const LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
    EXPECT_EQ(cast_query("CAST", decimal, kBigint).tree_sql("X", language).find("CASE"),
              std::string::npos);
  }
  EXPECT_EQ(cast_query("CAST", kInt, kBigint).tree_sql("X", LanguageEnum::DATAFUSION),
            "CAST(\"c1\" AS BIGINT)");
}

// --- fractions cast to DECIMALs

// A DOUBLE or FLOAT cast to a DECIMAL gives DuckDB's DECIMAL on Trino and BigQuery, on both
// roads and for every cast form. DuckDB multiplies the value by 10^scale in DOUBLE and rounds
// the product half away from zero, so 0.15 is 0.2 at one digit though its binary value lies
// below 0.15, and 1.005 is 1.00 at two though its shortest text is "1.005". The other
// dialects' texts run in DuckDB with their outer cast given the dialect's documented rule:
// Trino's cast reads the value's shortest decimal text and rounds it half up (DuckDB's cast
// of the VARCHAR text), BigQuery's rounds the exact binary value half away from zero (DuckDB's
// cast of its long fixed-point text). DataFusion's cast scales and rounds as DuckDB's does
// and stays the plain cast. BigQuery texts also go to the parser check.
TEST(CastToDecimal, TrinoAndBigQueryGiveDuckDbsDecimal) {
  const char* const values[] = {"0.15",   "0.25",  "0.35",   "-0.15", "0.45",  "1.005",
                                "-1.005", "0.285", "2.5",    "-2.5",  "1.255", "0.015",
                                "2.675",  "NULL",  "123.45", "9.96",  "-0.05", "7"};
  const auto in_duckdb = [](std::string sql, LanguageEnum language) {
    std::replace(sql.begin(), sql.end(), '`', '"');
    const std::size_t open = sql.find('(');
    const std::size_t as = sql.rfind(" AS ");
    std::string head = sql.substr(0, open);
    if (head == "SAFE_CAST") head = "TRY_CAST";
    std::string type = sql.substr(as + 4, sql.size() - as - 5);
    if (type.starts_with("NUMERIC")) type = "DECIMAL" + type.substr(7);
    const std::string value = sql.substr(open + 1, as - open - 1);
    const std::string text = language == LanguageEnum::TRINO ? "CAST(" + value + " AS VARCHAR)"
                                                             : "printf('%.40f', " + value + ")";
    return head + "(" + text + " AS " + type + ")";
  };
  const std::pair<dm::TypePtr, const char*> sources[] = {{kDouble, "DOUBLE"},
                                                         {dm::make_scalar("FLOAT"), "FLOAT"}};
  for (const auto& [source, duckdb_type] : sources) {
    for (const auto& [width, scale] : {std::pair{4, 1}, std::pair{6, 2}, std::pair{4, 0}}) {
      const dm::TypePtr target = dm::make_scalar("DECIMAL", {.width = width, .scale = scale});
      for (const char* function : {"CAST", "TRY_CAST", "UNSAFE_CAST", "CAST_PG"}) {
        const Query q = cast_query(function, source, target);
        for (const char* value : values) {
          const std::vector<std::string> cells = {"CAST(" + std::string(value) + " AS " +
                                                  duckdb_type + ")"};
          const std::string expected = run_duckdb(q.tree_sql("X", LanguageEnum::DUCKDB), cells);
          for (const LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
            for (const std::string& sql :
                 {q.tree_sql("X", language), q.template_sql("X", language)}) {
              EXPECT_EQ(run_duckdb(in_duckdb(sql, language), cells), expected)
                  << function << " " << duckdb_type << " " << value << " DECIMAL(" << width << ", "
                  << scale << ") " << lumora::shared::enum_name(language) << ": " << sql;
            }
          }
        }
        for (const std::string& sql : {q.tree_sql("X", LanguageEnum::BIGQUERY),
                                       q.template_sql("X", LanguageEnum::BIGQUERY)}) {
          lumora::testing_support::record_dialect_text(LanguageEnum::BIGQUERY,
                                                       std::string("CastToDecimal ") + function,
                                                       "SELECT " + sql + " AS `c1` FROM t");
        }
      }
    }
  }
  const dm::TypePtr decimal = dm::make_scalar("DECIMAL", {.width = 6, .scale = 2});
  EXPECT_EQ(cast_query("CAST", kDouble, decimal).tree_sql("X", LanguageEnum::DUCKDB),
            "CAST(\"c1\" AS DECIMAL(6, 2))");
  EXPECT_EQ(cast_query("CAST", kDouble, decimal).tree_sql("X", LanguageEnum::DATAFUSION),
            "CAST(\"c1\" AS DECIMAL(6, 2))");
}

// --- DECIMALs cast to text

// A DECIMAL cast to a VARCHAR on BigQuery spells every digit of its scale, as DuckDB does
// (100.50 of a DECIMAL(5, 2) is '100.50'), on both roads and for every cast form. BigQuery's
// cast of a NUMERIC drops the trailing zeros ('100.5', '100'): its texts run in DuckDB with
// their inner cast given that rule, and go to the parser check. Trino's and DataFusion's
// casts keep the zeros and stay the plain cast, as does a DECIMAL of scale 0.
TEST(DecimalToText, BigQueryKeepsTheZerosOfTheScale) {
  const auto with_bigquery_rule = [](std::string sql) {
    std::replace(sql.begin(), sql.end(), '`', '"');
    for (const std::string head : {"SAFE_CAST(", "CAST("}) {
      const std::string cast = head + "\"c1\" AS STRING)";
      const std::string rule = "rtrim(rtrim(CAST(\"c1\" AS VARCHAR), '0'), '.')";
      for (std::size_t at = sql.find(cast); at != std::string::npos; at = sql.find(cast, at))
        sql.replace(at, cast.size(), rule);
    }
    // DuckDB's rpad takes an INTEGER length, BigQuery's an INT64.
    const std::string length = ", '.') + ";
    for (std::size_t at = sql.find(length); at != std::string::npos; at = sql.find(length, at + 1))
      sql.replace(at, length.size(), ", '.')::INTEGER + ");
    return sql;
  };
  const std::pair<dm::TypePtr, std::vector<const char*>> sources[] = {
      {dm::make_scalar("DECIMAL", {.width = 5, .scale = 2}),
       {"100.50", "100.00", "0.00", "-0.05", "-12.30", "7.25", "0.10", "NULL"}},
      {dm::make_scalar("DECIMAL", {.width = 10, .scale = 4}), {"1.5000", "-3.0001", "20.0200"}},
  };
  for (const auto& [source, values] : sources) {
    const std::string duckdb_type =
        dm::as_scalar(*source)->scale() == 2 ? "DECIMAL(5, 2)" : "DECIMAL(10, 4)";
    for (const char* function : {"CAST", "TRY_CAST", "UNSAFE_CAST", "CAST_PG"}) {
      const Query q = cast_query(function, source, kVarchar);
      for (const char* value : values) {
        const std::vector<std::string> cells = {"CAST(" + std::string(value) + " AS " +
                                                duckdb_type + ")"};
        const std::string expected = run_duckdb(q.tree_sql("X", LanguageEnum::DUCKDB), cells);
        for (const std::string& sql : {q.tree_sql("X", LanguageEnum::BIGQUERY),
                                       q.template_sql("X", LanguageEnum::BIGQUERY)}) {
          EXPECT_EQ(run_duckdb(with_bigquery_rule(sql), cells), expected)
              << function << " " << duckdb_type << " " << value << ": " << sql;
          lumora::testing_support::record_dialect_text(LanguageEnum::BIGQUERY,
                                                       std::string("DecimalToText ") + function,
                                                       "SELECT " + sql + " AS `c1` FROM t");
        }
      }
    }
  }
  const dm::TypePtr decimal = dm::make_scalar("DECIMAL", {.width = 5, .scale = 2});
  for (const LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION}) {
    EXPECT_EQ(cast_query("CAST", decimal, kVarchar).tree_sql("X", language).find("RPAD"),
              std::string::npos);
  }
  EXPECT_EQ(cast_query("CAST", dm::make_scalar("DECIMAL", {.width = 4, .scale = 0}), kVarchar)
                .tree_sql("X", LanguageEnum::BIGQUERY),
            "CAST(`c1` AS STRING)");
}

// --- DOUBLEs cast to text

// A DOUBLE cast to a VARCHAR on Trino gives DuckDB's text, on both roads and for every cast
// form. Both write the shortest digits that read back as the value, Trino always in exponent
// form with a digit after the point (Java's layout: '1.5E0', '1.0E2', '-1.0E-7', 'NaN',
// 'Infinity'), DuckDB in exponent form only below 1e-04 and from 1e+16 ('1.5', '100.0',
// '1e-07', '1e+16', 'nan', 'inf'). The texts run in DuckDB with Trino's text of each value,
// written by that rule, in place of their inner cast.
TEST(DoubleToText, TrinoGivesDuckDbsText) {
  const auto trino_text = [](double v) -> std::string {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
    const std::string shortest(buffer, end.ptr);
    const std::size_t e = shortest.find('e');
    std::string mantissa = shortest.substr(0, e);
    if (mantissa.find('.') == std::string::npos) mantissa += ".0";
    return mantissa + "E" + std::to_string(std::stoi(shortest.substr(e + 1)));
  };
  const double values[] = {1.5,
                           100,
                           1e20,
                           1e-7,
                           1e-4,
                           1e-5,
                           1e15,
                           1e16,
                           9.999999999999998e15,
                           123456789.125,
                           -0.0,
                           0,
                           -2.5e-9,
                           0.1,
                           1.0 / 3,
                           -123.456,
                           5e-324,
                           1.7976931348623157e308,
                           1.2345678901234568e17,
                           12.0,
                           -0.00123,
                           2e-4,
                           3.5e-5,
                           std::nan(""),
                           HUGE_VAL,
                           -HUGE_VAL};
  for (const char* function : {"CAST", "TRY_CAST", "UNSAFE_CAST", "CAST_PG"}) {
    const Query q = cast_query(function, kDouble, kVarchar);
    for (const double value : values) {
      char literal[64];
      const auto end = std::to_chars(literal, literal + sizeof literal, value);
      const std::string cell = "CAST('" + std::string(literal, end.ptr) + "' AS DOUBLE)";
      const std::string expected = run_duckdb(q.tree_sql("X", LanguageEnum::DUCKDB), {cell});
      for (std::string sql :
           {q.tree_sql("X", LanguageEnum::TRINO), q.template_sql("X", LanguageEnum::TRINO)}) {
        const std::string written = sql;
        for (const std::string head : {"TRY_CAST(", "CAST("}) {
          const std::string cast = head + "\"c1\" AS VARCHAR)";
          for (std::size_t at = sql.find(cast); at != std::string::npos; at = sql.find(cast, at))
            sql.replace(at, cast.size(), "'" + trino_text(value) + "'");
        }
        for (std::size_t at = sql.find("transform("); at != std::string::npos;
             at = sql.find("transform(", at + 15))
          sql.replace(at, 0, "list_");
        EXPECT_EQ(run_duckdb(sql, {cell}), expected)
            << function << " " << trino_text(value) << ": " << written;
      }
    }
  }
  EXPECT_EQ(cast_query("CAST", kDouble, kVarchar).tree_sql("X", LanguageEnum::DUCKDB),
            "CAST(\"c1\" AS TEXT)");
}

// --- DataFusion rebuild of rows

TEST(CastDataFusion, RowsAreRebuiltWithTheTargetNames) {
  const dm::TypePtr source =
      row({{"id", kBigint}, {"Tags", dm::make_array(row({{"K", kVarchar}}))}});
  const dm::TypePtr target =
      row({{"key", kVarchar}, {"labels", dm::make_array(row({{"name", kVarchar}}))}});
  const Query q = cast_query("TRY_CAST", source, target);
  EXPECT_EQ(q.tree_sql("X", LanguageEnum::DATAFUSION),
            "CASE WHEN \"c1\" IS NULL THEN NULL ELSE NAMED_STRUCT('key', CAST(\"c1\"['id'] AS "
            "VARCHAR), 'labels', CASE WHEN \"c1\"['tags'] IS NULL THEN NULL ELSE "
            "ARRAY_TRANSFORM(\"c1\"['tags'], (x) -> CASE WHEN x IS NULL THEN NULL ELSE "
            "NAMED_STRUCT('name', CAST(x['k'] AS VARCHAR)) END) END) END");
}

// DataFusion's NAMED_STRUCT('k', v, ...) written as DuckDB's struct {'k': v, ...}, so that a
// DataFusion text runs in DuckDB (its brackets, casts and array_transform read alike).
std::string duckdb_structs(std::string sql) {
  const std::string open = "NAMED_STRUCT(";
  for (std::size_t at = sql.rfind(open); at != std::string::npos;
       at = at == 0 ? std::string::npos : sql.rfind(open, at - 1)) {
    std::string out = "{";
    int depth = 0;
    bool quoted = false;
    std::size_t arg = 0;
    std::size_t i = at + open.size();
    for (; i < sql.size(); ++i) {
      const char c = sql[i];
      if (c == '\'') quoted = !quoted;
      if (!quoted && (c == '(' || c == '[')) ++depth;
      if (!quoted && (c == ')' || c == ']') && depth-- == 0) break;
      if (!quoted && depth == 0 && c == ',') {
        out += ++arg % 2 == 1 ? ":" : ",";
        continue;
      }
      out += c;
    }
    sql.replace(at, i + 1 - at, out + "}");
  }
  return sql;
}

// A NULL row cast to a row type, and a NULL element or a NULL array of rows cast to an array
// of rows, stay NULL on DataFusion on both roads, as on DuckDB: the rebuild from the fields
// made them rows of NULLs. The DataFusion texts run in DuckDB.
TEST(CastDataFusion, NullRowsStayNullOnBothRoads) {
  const dm::TypePtr source = row({{"A", kBigint}, {"b", kVarchar}});
  const dm::TypePtr target = row({{"X", kVarchar}, {"y", kVarchar}});
  struct Case {
    dm::TypePtr source;
    dm::TypePtr target;
    const char* value;
  };
  const char* const rows = "STRUCT(a BIGINT, b VARCHAR)";
  for (const Case& c : std::vector<Case>{
           {source, target, "NULL"},
           {source, target, "{'a': NULL, 'b': NULL}"},
           {source, target, "{'a': 1, 'b': 'q'}"},
           {dm::make_array(source), dm::make_array(target), "NULL"},
           {dm::make_array(source), dm::make_array(target), "[NULL, {'a': 2, 'b': NULL}]"},
       }) {
    const Query q = cast_query("CAST", c.source, c.target);
    const std::string type = c.source->is_array() ? std::string(rows) + "[]" : rows;
    const std::vector<std::string> values = {"CAST(" + std::string(c.value) + " AS " + type + ")"};
    const std::string expected = run_duckdb(q.tree_sql("X", LanguageEnum::DUCKDB), values);
    for (const std::string& sql : {q.tree_sql("X", LanguageEnum::DATAFUSION),
                                   q.template_sql("X", LanguageEnum::DATAFUSION)}) {
      EXPECT_EQ(run_duckdb(duckdb_structs(sql), values), expected) << c.value << ": " << sql;
    }
  }
}

TEST(CastDataFusion, FieldCountsMustMatchAtEveryLevel) {
  const dm::TypePtr three = row({{"a", kBigint}, {"b", kBigint}, {"c", kBigint}});
  const dm::TypePtr two = row({{"a", kBigint}, {"b", kBigint}});
  EXPECT_EQ(
      user_error_of([&] { cast_query("CAST", three, two).tree("X", LanguageEnum::DATAFUSION); }),
      "CAST-ROW-ARITY: CAST to ROW requires the same number of fields as the source; got 3 "
      "source and 2 target when defining feature X.");
  EXPECT_EQ(user_error_of([&] {
              cast_query("CAST", dm::make_array(three), dm::make_array(two))
                  .tree("X", LanguageEnum::DATAFUSION);
            }),
            "CAST-ARRAY-ROW-ARITY: CAST to ARRAY<ROW> requires the same number of fields as the "
            "source; got 3 source and 2 target when defining feature X.");
  EXPECT_EQ(user_error_of([&] {
              cast_query("CAST", dm::make_array(row({{"r", three}})),
                         dm::make_array(row({{"r", two}})))
                  .tree("X", LanguageEnum::DATAFUSION);
            }),
            "CAST-ROW-ARITY: CAST to ROW requires the same number of fields as the source; got 3 "
            "source and 2 target when defining feature X.");
}

}  // namespace
