// Expression, type and literal lowering to SQL trees: the DuckDB renderings run in the
// embedded DuckDB; Trino and BigQuery renderings are compared with golden SQL.

#include "lumora/_engine/components/translator/trees/expr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../fixtures.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/stages/trees/create.hpp"
#include "lumora/_engine/components/translator/trees/render.hpp"
#include "lumora/_engine/components/translator/trees/stage_plan.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/parser.hpp"

namespace {

using lumora::datamodel::deserialize_type;
using lumora::datamodel::ExprPtr;
using lumora::datamodel::LiteralExpr;
using lumora::shared::LanguageEnum;
using pycompat::Value;
using translator_test::code_of;
namespace sqlg = lumora::sqlg;

// These one-letter dialect names keep the case tables below narrow. Q is SQLite. Most tests pass
// the same letter for lowering and for printing, but the two are separate choices: the interval
// test lowers for several languages and prints them through P.
const LanguageEnum D = LanguageEnum::DUCKDB, T = LanguageEnum::TRINO, B = LanguageEnum::BIGQUERY,
                   F = LanguageEnum::DATAFUSION, P = LanguageEnum::POSTGRES,
                   Q = LanguageEnum::SQLITE;

// Prints a tree in the spelling of the given dialect, whichever dialect it was lowered for. The
// node is dereferenced at once, so a lowering that may give back no tree, such as where_predicates
// on an empty filter, has to be compared with nullptr instead of being passed here.
std::string render(const sqltree::NodePtr& n, LanguageEnum lang) {
  return lumora::sqlg::sqlglot_expression_to_sql(*n, sqlg::dialect_name(lang), false);
}

// The type is parsed from its text and the value is handed over as given, number or string. The
// pairing matters to the lowering: the string "NULL" under BIGINT becomes SQL NULL, while under
// VARCHAR it stays the four-letter text.
ExprPtr lit(const char* type, Value value) { return LiteralExpr(deserialize_type(type), value); }

// Amounts run from the largest unit down: years, months, days, hours, minutes, seconds,
// milliseconds, microseconds. A short list leaves the smaller units at zero, so {0, 0, 1, 2} is
// one day and two hours, and an empty list is the zero interval.
ExprPtr interval(std::vector<int> amounts) {
  std::vector<Value> values(amounts.begin(), amounts.end());
  return lit("INTERVAL", Value(lumora::translator::serialize_interval(values)));
}

// The database is opened on the first call and then shared by the tests that go through duck_value
// and duck_rows. Those helpers run queries that leave nothing behind, so the tests stay
// independent of their order; the source-stage test, which creates a table, opens a database of
// its own.
lumora::db::DuckDB& duckdb() {
  static lumora::db::DuckDB db = lumora::db::DuckDB::open();
  return db;
}

// The one value a DuckDB expression gives, as its printed form.
std::string duck_value(const std::string& sql_expr) {
  lumora::db::QueryResult result;
  try {
    // The parentheses let the argument be a plain expression or a whole SELECT or WITH query read
    // as a scalar subquery; later tests use both. The cast to VARCHAR lets values of different
    // types be compared as text.
    result = duckdb().query("SELECT (" + sql_expr + ")::VARCHAR");
  } catch (const std::exception& e) {
    // A refused query becomes an ordinary value instead of an exception, so a loop over cases goes
    // on and the failed comparison shows DuckDB's own message.
    return std::string("<error> ") + e.what();
  }
  // This has to come before the indexing below, which needs a first row with a first cell.
  if (result.rows.empty() || result.rows[0].empty()) return "<no row>";
  // SQL NULL is printed as NULL, the same as a text holding those four letters. A test that must
  // tell the two apart has to compare the SQL as well.
  return result.rows[0][0].is_none() ? "NULL" : std::string(result.rows[0][0].as_str());
}

// Interval literals: the four forms, and the DuckDB text read back by DuckDB itself.
TEST(SqlgInterval, FormsPerDialect) {
  // One interval with its expected text per dialect and the value DuckDB should read from its own
  // text. The generic text is shared by the four languages of the inner loop below.
  struct Case {
    std::vector<int> amounts;
    std::string duckdb, bigquery, trino, generic, duckdb_value;
  };
  // Milliseconds and microseconds are folded into the seconds: 15 seconds and 250 milliseconds
  // give 15.25. DuckDB spells out zero units, while BigQuery drops them and adds up one interval
  // per remaining unit, quoting the seconds. Trino keeps years and months apart from days and
  // clock, adds the two halves when both are present, and carries overflow, so 90 seconds become
  // 0:1:30.0. An interval with no amounts still needs some unit, hence 0 SECOND and '0' DAY.
  const std::vector<Case> cases = {
      {{0, 0, 1, 2},
       "INTERVAL '0 years 0 months 1 days 2:0:0.0'",
       "INTERVAL 1 DAY + INTERVAL 2 HOUR",
       "INTERVAL '1 2:0:0.0' DAY TO SECOND",
       "INTERVAL '1 DAYS 2 HOURS'",
       "1 day 02:00:00"},
      {{1, 2, 3, 0, 0, 0, 500},
       "INTERVAL '1 years 2 months 3 days 0:0:0.5'",
       "INTERVAL 1 YEAR + INTERVAL 2 MONTH + INTERVAL 3 DAY + INTERVAL '0.5' SECOND",
       "INTERVAL '1-2' YEAR TO MONTH + INTERVAL '3 0:0:0.5' DAY TO SECOND",
       "INTERVAL '1 YEARS 2 MONTHS 3 DAYS 500 MILLISECONDS'",
       "1 year 2 months 3 days 00:00:00.5"},
      {{0, 0, 0, 1, 30, 15, 250},
       "INTERVAL '0 years 0 months 0 days 1:30:15.25'",
       "INTERVAL 1 HOUR + INTERVAL 30 MINUTE + INTERVAL '15.25' SECOND",
       "INTERVAL '0 1:30:15.25' DAY TO SECOND",
       "INTERVAL '1 HOURS 30 MINUTES 15 SECONDS 250 MILLISECONDS'",
       "01:30:15.25"},
      // DuckDB refuses a clock of 90 seconds or minutes, and reads "1e-06" seconds as
      // one second: those take the unit words. Trino carries the clock into range.
      {{0, 0, 0, 0, 0, 90},
       "INTERVAL '0 years 0 months 0 days 0 hours 0 minutes 90.0 seconds'",
       "INTERVAL '90.0' SECOND",
       "INTERVAL '0 0:1:30.0' DAY TO SECOND",
       "INTERVAL '90 SECONDS'",
       "00:01:30"},
      {{0, 0, 0, 0, 0, 0, 0, 1},
       "INTERVAL '0 years 0 months 0 days 0 hours 0 minutes 0.000001 seconds'",
       "INTERVAL '1e-06' SECOND",
       "INTERVAL '0 0:0:1e-06' DAY TO SECOND",
       "INTERVAL '1 MICROSECONDS'",
       "00:00:00.000001"},
      {{0, 0, 0, 0, 90},
       "INTERVAL '0 years 0 months 0 days 0 hours 90 minutes 0.0 seconds'",
       "INTERVAL 90 MINUTE",
       "INTERVAL '0 1:30:0.0' DAY TO SECOND",
       "INTERVAL '90 MINUTES'",
       "01:30:00"},
      {{0, 0, -1},
       "INTERVAL '0 years 0 months -1 days 0:0:0.0'",
       "INTERVAL -1 DAY",
       "-INTERVAL '1 0:0:0.0' DAY TO SECOND",
       "INTERVAL '-1 DAYS'",
       "-1 day"},
      // Trino takes the sign before its interval text: '0--1' is no interval.
      {{0, -1},
       "INTERVAL '0 years -1 months 0 days 0:0:0.0'",
       "INTERVAL -1 MONTH",
       "-INTERVAL '0-1' YEAR TO MONTH",
       "INTERVAL '-1 MONTHS'",
       "-1 month"},
      {{},
       "INTERVAL '0 years 0 months 0 days 0:0:0.0'",
       "INTERVAL 0 SECOND",
       "INTERVAL '0' DAY",
       "INTERVAL '0 SECOND'",
       "00:00:00"},
      {{2},
       "INTERVAL '2 years 0 months 0 days 0:0:0.0'",
       "INTERVAL 2 YEAR",
       "INTERVAL '2-0' YEAR TO MONTH",
       "INTERVAL '2 YEARS'",
       "2 years"},
      {{0, 0, 0, 0, 0, 1, 0, 1},
       "INTERVAL '0 years 0 months 0 days 0:0:1.000001'",
       "INTERVAL '1.000001' SECOND",
       "INTERVAL '0 0:0:1.000001' DAY TO SECOND",
       "INTERVAL '1 SECONDS 1 MICROSECONDS'",
       "00:00:01.000001"},
  };
  for (const Case& c : cases) {
    const ExprPtr node = interval(c.amounts);
    const std::string d = render(sqlg::literal_to_exp(node, D), D);
    EXPECT_EQ(d, c.duckdb);
    EXPECT_EQ(render(sqlg::literal_to_exp(node, B), B), c.bigquery);
    EXPECT_EQ(render(sqlg::literal_to_exp(node, T), T), c.trino);
    // The four trees are all printed through the Postgres spelling, so a difference here comes
    // from the lowering and not from the printer.
    for (LanguageEnum other : {P, F, Q, LanguageEnum::SNOWFLAKE})
      EXPECT_EQ(render(sqlg::literal_to_exp(node, other), P), c.generic);
    // Matching text does not prove the meaning, since DuckDB may accept an interval and read
    // another length from it. Running it ties, for example, the text with 90.0 seconds to
    // 00:01:30.
    EXPECT_EQ(duck_value(d), c.duckdb_value) << d;
  }
  // The BigQuery parts fold from the left: sum(sum(sum(Y, M), D), S).
  const auto sum = sqlg::literal_to_exp(interval({1, 2, 3, 0, 0, 0, 500}), B);
  // This is an assertion that stops the test, because the lines below follow the children of the
  // node. Four non-zero parts give three nested sums, with years and months in the innermost one.
  ASSERT_TRUE(sum->is(sqltree::Kind::Add));
  EXPECT_TRUE(sum->this_()->is(sqltree::Kind::Add));
  EXPECT_TRUE(sum->this_()->this_()->is(sqltree::Kind::Add));
  // The last operand is the fractional second. Its amount is a string node, which is what prints
  // the quotes in INTERVAL '0.5' SECOND, whereas the whole units print bare numbers.
  EXPECT_TRUE(sum->expression()->this_()->is_string());
}

// Literals of each kind: the DuckDB rendering runs in DuckDB, Trino and BigQuery are
// golden SQL.
TEST(SqlgLiteral, KindsPerDialect) {
  // The value column belongs to the DuckDB text alone; the Trino and BigQuery columns are compared
  // as text and are not run.
  struct Case {
    ExprPtr node;
    std::string duckdb, duckdb_value, trino, bigquery;
  };
  // A bare 5 would be an INTEGER in DuckDB and Trino, so SMALLINT needs a cast there, while
  // BigQuery has a single integer type and takes it bare. DECIMAL rounds to its scale before the
  // cast: 3.14159 becomes 3.14. The VARCHAR value arrives with its quote already doubled and
  // stands for one quote, which BigQuery prints with a backslash. A BOOLEAN text other than a true
  // one, here "yes", gives FALSE and no error. Trino needs its own spellings NaN and -Infinity.
  const std::vector<Case> cases = {
      {lit("BIGINT", Value(5)), "5", "5", "5", "5"},
      {lit("BIGINT", Value("NULL")), "NULL", "NULL", "NULL", "NULL"},
      {lit("VARCHAR", Value("NULL")), "'NULL'", "NULL", "'NULL'", "'NULL'"},
      {lit("VARCHAR", Value("it''s")), "'it''s'", "it's", "'it''s'", "'it\\'s'"},
      {lit("SMALLINT", Value(5)), "CAST('5' AS SMALLINT)", "5", "CAST('5' AS SMALLINT)", "5"},
      {lit("DOUBLE", Value(1.5)), "CAST('1.5' AS DOUBLE)", "1.5", "CAST('1.5' AS DOUBLE)",
       "CAST('1.5' AS FLOAT64)"},
      {lit("DOUBLE", Value("nan")), "CAST('nan' AS DOUBLE)", "nan", "CAST('NaN' AS DOUBLE)",
       "CAST('nan' AS FLOAT64)"},
      {lit("DOUBLE", Value("-inf")), "CAST('-inf' AS DOUBLE)", "-inf",
       "CAST('-Infinity' AS DOUBLE)", "CAST('-inf' AS FLOAT64)"},
      {lit("DECIMAL(10,2)", Value("3.14159")), "CAST(ROUND(3.14159, 2) AS DECIMAL(10, 2))", "3.14",
       "CAST(ROUND(3.14159, 2) AS DECIMAL(10, 2))",
       "CAST(ROUND(CAST('3.14159' AS NUMERIC), 2) AS NUMERIC)"},
      {lit("BOOLEAN", Value("true")), "TRUE", "true", "TRUE", "TRUE"},
      {lit("BOOLEAN", Value("yes")), "FALSE", "false", "FALSE", "FALSE"},
      {lit("DATE", Value("2024-03-05")), "CAST('2024-03-05' AS DATE)", "2024-03-05",
       "CAST('2024-03-05' AS DATE)", "CAST('2024-03-05' AS DATE)"},
      {lit("TIMESTAMP", Value("2024-03-05 10:00:00")), "CAST('2024-03-05 10:00:00' AS TIMESTAMP)",
       "2024-03-05 10:00:00", "CAST('2024-03-05 10:00:00' AS TIMESTAMP(6))",
       "CAST('2024-03-05 10:00:00' AS TIMESTAMP)"},
      {lit("TIMESTAMPTZ", Value("2024-03-05 10:00:00+00")),
       "CAST('2024-03-05 10:00:00+00' AS TIMESTAMPTZ)", "2024-03-05 10:00:00+00",
       "CAST('2024-03-05 10:00:00+00' AS TIMESTAMP(6) WITH TIME ZONE)",
       "CAST('2024-03-05 10:00:00+00' AS TIMESTAMP)"},
      {lit("JSON", Value("{\"a\": 1}")), "JSON '{\"a\": 1}'", "{\"a\": 1}", "'{\"a\": 1}'",
       "PARSE_JSON('{\"a\": 1}')"},
      {LiteralExpr(deserialize_type("BIGINT"), Value()), "NULL", "NULL", "NULL", "NULL"},
  };
  for (const Case& c : cases) {
    const std::string d = render(sqlg::literal_to_exp(c.node, D), D);
    const std::string t = render(sqlg::literal_to_exp(c.node, T), T);
    const std::string b = render(sqlg::literal_to_exp(c.node, B), B);
    // For the two literals made from the string "NULL" this comparison is the deciding one: the
    // BIGINT must print NULL and the VARCHAR 'NULL', although duck_value gives the same result for
    // both.
    EXPECT_EQ(d, c.duckdb);
    EXPECT_EQ(duck_value(d), c.duckdb_value) << d;
    EXPECT_EQ(t, c.trino);
    EXPECT_EQ(b, c.bigquery);
  }
}

// Builds an ARRAY or ROW literal from literals already made. The full container type is passed in,
// not derived from the items, so an array without items still knows its element type.
ExprPtr container(const char* type, std::vector<ExprPtr> items) {
  return lumora::translator::model::container_literal(deserialize_type(type), std::move(items));
}

TEST(SqlgLiteral, ArraysAndRows) {
  // The field names are in upper case on purpose of the DataFusion case: its named_struct writes
  // them out as 'a' and 'b', in lower case. The other forms below give the values by position and
  // show no names.
  const ExprPtr row =
      container("ROW<A BIGINT, B VARCHAR>", {lit("BIGINT", Value(1)), lit("VARCHAR", Value("x"))});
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
  // The second inner array is empty and prints as a bare [] with no cast, next to a sibling whose
  // items carry SMALLINT casts. BigQuery drops those casts, as it does for a single SMALLINT
  // literal.
  const ExprPtr nested = container(
      "ARRAY<ARRAY<SMALLINT>>",
      {container("ARRAY<SMALLINT>", {lit("SMALLINT", Value(1)), lit("SMALLINT", Value(2))}),
       container("ARRAY<SMALLINT>", {})});
  const std::string d = render(sqlg::literal_to_exp(nested, D), D);
  EXPECT_EQ(d, "[[CAST('1' AS SMALLINT), CAST('2' AS SMALLINT)], []]");
  // DuckDB has to find one common element type for the cast items and the untyped empty list, so
  // running the text checks more than its spelling.
  EXPECT_EQ(duck_value(d), "[[1, 2], []]");
  EXPECT_EQ(render(sqlg::literal_to_exp(nested, B), B), "[[1, 2], []]");
  EXPECT_EQ(duck_value(render(sqlg::literal_to_exp(row, D), D)), "(1, x)");
  // An empty literal is NULL whatever its type.
  EXPECT_TRUE(sqlg::literal_to_exp(
                  lumora::datamodel::Expression::Empty(deserialize_type("ARRAY<BIGINT>")), D)
                  ->is(sqltree::Kind::Null));
}

TEST(SqlgLiteral, DialectRefusals) {
  // An empty code marks a pair that must lower without an error; the others must be refused with
  // exactly this code.
  struct Case {
    ExprPtr node;
    LanguageEnum language;
    std::string code;
  };
  // The same three nodes are used against several dialects, which shows that the refusal depends
  // on the target and not on the literal itself.
  const ExprPtr bits = lit("BITSTRING", Value("0101"));
  const ExprPtr binary = lit("BINARY", Value("CAFE"));
  const ExprPtr geog = lit("GEOG_POINT", Value("POINT(1 2)"));
  for (const Case& c : std::vector<Case>{{bits, T, "BITSTRING-NOT-SUPPORTED-DIALECT"},
                                         {bits, F, "BITSTRING-NOT-SUPPORTED-DIALECT"},
                                         {bits, B, "BITSTRING-NOT-SUPPORTED-DIALECT"},
                                         {bits, D, ""},
                                         {binary, F, "BINARY-LITERAL-NOT-SUPPORTED-DIALECT"},
                                         {binary, Q, ""},
                                         {geog, B, "GEOSPATIAL-LITERAL-NOT-SUPPORTED-DIALECT"},
                                         {geog, D, ""}})
    EXPECT_EQ(code_of([&] { sqlg::literal_to_exp(c.node, c.language); }), c.code)
        << c.node->repr() << " " << lumora::shared::enum_name(c.language);
  // The pairs accepted above are now checked for what they produce. The BIT value is also run in
  // DuckDB; the geospatial text is compared as text, since ST_GeomFromText belongs to DuckDB's
  // spatial extension.
  EXPECT_EQ(render(sqlg::literal_to_exp(bits, D), D), "CAST('0101' AS BIT)");
  EXPECT_EQ(duck_value(render(sqlg::literal_to_exp(bits, D), D)), "0101");
  EXPECT_EQ(render(sqlg::literal_to_exp(binary, Q), Q), "X'CAFE'");
  EXPECT_EQ(render(sqlg::literal_to_exp(geog, D), D), "ST_GeomFromText('POINT(1 2)')");
  EXPECT_EQ(render(sqlg::literal_to_exp(geog, T), T), "ST_GeometryFromText('POINT(1 2)')");
}

TEST(SqlgType, LoweringPerDialect) {
  // Mixed-case field names show that lowering puts them in lower case. The expected texts also
  // differ in quoting: DuckDB and DataFusion quote the field names, Trino and BigQuery leave them
  // bare.
  const auto row = deserialize_type("ROW<Product_ID BIGINT, Tags ARRAY<VARCHAR>>");
  struct Case {
    LanguageEnum language;
    std::string sql;
  };
  for (const Case& c :
       std::vector<Case>{{D, "STRUCT(\"product_id\" BIGINT, \"tags\" TEXT[])"},
                         {T, "ROW(product_id BIGINT, tags ARRAY(VARCHAR))"},
                         {B, "STRUCT<product_id INT64, tags ARRAY<STRING>>"},
                         {F, "STRUCT<\"product_id\" BIGINT, \"tags\" ARRAY<VARCHAR>>"}})
    EXPECT_EQ(render(sqlg::type_to_sqlglot(*row, c.language), c.language), c.sql);
  // DuckDB must parse the printed type to cast to it, so the answer "true" shows that the nested
  // type is real DuckDB syntax. The NULL saves building a matching value.
  EXPECT_EQ(duck_value("CAST(NULL AS " + render(sqlg::type_to_sqlglot(*row, D), D) + ") IS NULL"),
            "true");
  {
    // The switch is shared state reached through a reference. While it is on, a DuckDB field name
    // gets the __x suffix and a DataFusion one does not. It is set back before the next lowering,
    // otherwise later types would carry the suffix too.
    lumora::shared::debug_identifier_suffix_enabled() = true;
    EXPECT_EQ(sqlg::row_field_identifier("Product_ID", D)->name(), "product_id__x");
    EXPECT_EQ(sqlg::row_field_identifier("Product_ID", F)->name(), "product_id");
    lumora::shared::debug_identifier_suffix_enabled() = false;
  }
  // Rows have no lowering for Postgres or SQLite. The second check hides the row inside an array:
  // the refusal has to come from walking the nested types, not from a look at the outermost one.
  EXPECT_EQ(code_of([&] { sqlg::type_to_sqlglot(*row, P); }), "ROW-TYPE-NOT-SUPPORTED-DIALECT");
  EXPECT_EQ(code_of([&] { sqlg::type_to_sqlglot(*deserialize_type("ARRAY<ROW<a BIGINT>>"), Q); }),
            "ROW-TYPE-NOT-SUPPORTED-DIALECT");
  // An array of plain values does lower for Postgres, so the refusals above are about the row and
  // not about nesting.
  EXPECT_EQ(render(sqlg::type_to_sqlglot(*deserialize_type("ARRAY<BIGINT>"), P), P), "BIGINT[]");
  // As with rows, an unsupported element or field type must refuse the whole composite type: once
  // inside an array for Trino, once inside a row for BigQuery.
  EXPECT_EQ(code_of([&] { sqlg::type_to_sqlglot(*deserialize_type("ARRAY<BITSTRING>"), T); }),
            "BITSTRING-NOT-SUPPORTED-DIALECT");
  EXPECT_EQ(code_of([&] { sqlg::type_to_sqlglot(*deserialize_type("ROW<a BITSTRING>"), B); }),
            "BITSTRING-NOT-SUPPORTED-DIALECT");
  // Looking up the type by its name raises nothing for the same dialect, so the BITSTRING refusal
  // is made by type_to_sqlglot and a caller of this lookup does not get it.
  EXPECT_EQ(code_of([&] { sqlg::dialect_data_type(T, "bitstring"); }), "");
  // Trino has two separate interval types, year to month and day to second. A plain INTERVAL maps
  // to the second, although literals with years or months use the first.
  EXPECT_EQ(render(sqlg::type_to_sqlglot(*deserialize_type("INTERVAL"), T), T),
            "INTERVAL DAY TO SECOND");
  EXPECT_EQ(render(sqlg::type_to_sqlglot(*deserialize_type("DECIMAL(10,2)"), D), D),
            "DECIMAL(10, 2)");
  // A language without a SQL dialect here is reported by an error code even for the simplest type.
  EXPECT_EQ(
      code_of([&] { sqlg::type_to_sqlglot(*deserialize_type("BIGINT"), LanguageEnum::OMREL); }),
      "LANGUAGE-NOT-AVAILABLE");
}

// A feature's row or array type is built once and copied after: each lowering follows the
// dialect, the field-name switch and the type's value, also for a type equal to one built
// before but held by another feature, and after more types than the thread keeps.
TEST(SqlgType, FeatureCompositeTypesFollowDialectSwitchAndValue) {
  using translator_test::feature;
  std::vector<std::pair<std::string, lumora::datamodel::Feature>> made;
  // A and B get equal row types, each parsed from the same text for its own feature. They cover
  // the case of one feature meeting a type already built for another.
  const char* row = "ROW<Id BIGINT, Tags ARRAY<VARCHAR>>";
  for (const char* name : {"A", "B"})
    made.push_back({name, feature(name, "F", {}, deserialize_type(row))});
  // C differs from A and B in one field's type alone, INT for BIGINT. A lookup that compared just
  // the field names would hand C the wrong type.
  made.push_back(
      {"C", feature("C", "F", {}, deserialize_type("ROW<Id INT, Tags ARRAY<VARCHAR>>"))});
  made.push_back({"L", feature("L", "F", {}, deserialize_type("ARRAY<DOUBLE>"))});
  // The text, the number and `after`, appended in turn.
  auto numbered = [](std::string text, int i, std::string_view after) {
    text += std::to_string(i);
    text += after;
    return text;
  };
  // Twenty more row types, R0 with field f0 up to R19 with field f19, all distinct by value. They
  // serve to push the earlier types out of what the thread keeps.
  for (int i = 0; i < 20; ++i) {
    const std::string name = numbered("R", i, "");
    made.push_back(
        {name, feature(name, "F", {}, deserialize_type(numbered("ROW<f", i, " BIGINT>")))});
  }
  const lumora::datamodel::LocalFeatures features(std::move(made));
  // Both contexts read the same features, so feature A has the same name and type in each and
  // differs by dialect alone.
  const sqlg::SqlgContext duck(features, D, D), trino(features, T, T);
  struct Case {
    const sqlg::SqlgContext* ctx;
    const char* feature;
    bool suffix;
    std::string sql;
  };
  // The order of the cases matters. A is lowered, then B with an equal type, then A again with the
  // switch on, then A for Trino: each step changes one thing that a kept tree must be told apart
  // by.
  const std::vector<Case> cases = {
      {&duck, "A", false, "STRUCT(\"id\" BIGINT, \"tags\" TEXT[])"},
      {&duck, "B", false, "STRUCT(\"id\" BIGINT, \"tags\" TEXT[])"},
      {&duck, "A", true, "STRUCT(\"id__x\" BIGINT, \"tags__x\" TEXT[])"},
      {&trino, "A", false, "ROW(id BIGINT, tags ARRAY(VARCHAR))"},
      {&duck, "C", false, "STRUCT(\"id\" INT, \"tags\" TEXT[])"},
      {&duck, "L", false, "DOUBLE[]"},
      {&trino, "L", false, "ARRAY(DOUBLE)"},
  };
  // The first round builds the types and the second asks for them again after the twenty fillers,
  // so both a kept type and a rebuilt one must give the same SQL.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      // The switch is on just while the type is lowered and printed. The SQL is stored first and
      // compared after the reset, so the fillers below are lowered without the suffix.
      lumora::shared::debug_identifier_suffix_enabled() = c.suffix;
      const std::string sql = render(sqlg::type_for(c.feature, *c.ctx), c.ctx->base_language);
      lumora::shared::debug_identifier_suffix_enabled() = false;
      EXPECT_EQ(sql, c.sql) << c.feature << " round " << round;
    }
    // More types than the thread keeps, between the two rounds.
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(render(sqlg::type_for(numbered("R", i, ""), duck), D),
                numbered("STRUCT(\"f", i, "\" BIGINT)"));
  }
}

// --- dispatch ------------------------------------------------------------------------------

int add_builder_calls = 0;

// Gives a function the least it needs to be registered: a name, a category, the parameters a and
// b, and a builder. Passing nullptr as the builder is allowed and gives the functions used for the
// missing-builder errors. A caller that needs binding or an allowlist sets it on the result before
// registering.
lumora::datamodel::FunctionConfig test_function(std::string name,
                                                lumora::datamodel::SqlglotBuilder builder) {
  lumora::datamodel::FunctionConfig c;
  c.name = std::move(name);
  c.category = lumora::shared::FunctionCategoryEnum::MATH_ROUNDING;
  c.positions = std::vector<std::string>{"a", "b"};
  c.sqlglot_builder = std::move(builder);
  return c;
}

// Registers the functions behind the dispatch tests. It is not called directly but handed to the
// catalogue as a module loader by kStageChapter further down.
void load_test_chapter() {
  lumora::datamodel::register_function(test_function("ADD_T", [](const sqlg::SqlgBuild& b) {
    // Counts the calls of this builder, so that a test can see whether a feature met twice is
    // built twice; the resulting SQL would look the same either way.
    ++add_builder_calls;
    // The parameters go back through b.recurse, where the choice between a column and an inlined
    // expression is made again. That is how Y, which reads X, can print as "X" + 10 or as 1 + 2 +
    // 10.
    return sqltree::binary(sqltree::Kind::Add, b.recurse(b.p("a")), b.recurse(b.p("b")));
  }));
  lumora::datamodel::register_function(test_function("NO_BUILDER_T", nullptr));
  {
    // This function has two reasons to fail outside Trino: the allowlist and the missing builder.
    // The error it gives therefore shows which check comes first.
    auto trino_only = test_function("TRINO_ONLY_T", nullptr);
    trino_only.allowlist = lumora::datamodel::DialectTokens{LanguageEnum::TRINO};
    lumora::datamodel::register_function(std::move(trino_only));
  }
  lumora::datamodel::register_function(
      test_function("REFUSE_T", [](const sqlg::SqlgBuild& b) -> sqltree::NodePtr {
        // The call throws, so the lambda has no return statement; its return type is written out
        // because it would otherwise be deduced as void and not fit a builder.
        b.raise_user_exception(
            "REFUSE_T-NOT-SUPPORTED-DIALECT",
            "REFUSE_T is not available when defining " + b.defining_feature_label() + ".");
      }));
}

// X is 1 + 2 and Y is X + 10, the chain used for inlining. Z, R and TR also read X but belong to
// functions that cannot be lowered in DuckDB. Making these features succeeds; the errors appear
// once they are lowered.
lumora::datamodel::LocalFeatures dispatch_features() {
  using translator_test::feature;
  const auto bigint = deserialize_type("BIGINT");
  auto id = [](const char* n) { return lumora::datamodel::Expression::Identifier(n); };
  return lumora::datamodel::LocalFeatures(
      std::vector<std::pair<std::string, lumora::datamodel::Feature>>{
          {"X", feature("X", "ADD_T",
                        {{"a", lit("BIGINT", Value(1))}, {"b", lit("BIGINT", Value(2))}}, bigint)},
          {"Y", feature("Y", "ADD_T", {{"a", id("X")}, {"b", lit("BIGINT", Value(10))}}, bigint)},
          {"Z", feature("Z", "NO_BUILDER_T", {{"a", id("X")}, {"b", id("X")}}, bigint)},
          {"R", feature("R", "REFUSE_T", {{"a", id("X")}, {"b", id("X")}}, bigint)},
          {"TR", feature("TR", "TRINO_ONLY_T", {{"a", id("X")}, {"b", id("X")}}, bigint)},
      });
}

TEST(SqlgDispatch, ColumnOrInline) {
  const auto features = dispatch_features();
  // The options hold the address of this list, so it has to live until the last case has run.
  const std::vector<std::string> forced_y = {"Y"};
  struct Case {
    std::vector<std::string> explicit_nodes;
    lumora::datamodel::OrderedMap<std::int64_t> first_layer;
    ExprPtr node;
    sqlg::LowerOptions options;
    std::string sql;
  };
  const auto Y = sqlg::identifier_expr("Y");
  const auto arr =
      lumora::datamodel::ArrayExpr({sqlg::identifier_expr("X"), lit("BIGINT", Value(7))});
  // An explicit node is read as a column, others are inlined. Switching the check off, or forcing
  // display, opens up Y itself, yet X inside it stays a column. For an array the forcing reaches
  // its elements, hence [1 + 2, 7]. With X first built in layer 1, layers 0 and 2 read the column
  // while layer 1 must inline it. A forced explicit node stays a column even with the check off. A
  // dotted name that is no feature becomes one quoted column.
  const std::vector<Case> cases = {
      {{}, {}, Y, {}, "1 + 2 + 10"},
      {{"X"}, {}, Y, {}, "\"X\" + 10"},
      {{"X", "Y"}, {}, Y, {}, "\"Y\""},
      {{"X", "Y"}, {}, Y, {.check_explicit_node = false}, "\"X\" + 10"},
      {{"X", "Y"}, {}, Y, {.force_display_recursively = true}, "\"X\" + 10"},
      {{}, {{"X", 1}}, Y, {.layer = 0}, "\"X\" + 10"},
      {{}, {{"X", 1}}, Y, {.layer = 2}, "\"X\" + 10"},
      {{}, {{"X", 1}}, Y, {.layer = 1}, "1 + 2 + 10"},
      {{}, {}, Y, {.check_explicit_node = false, .forced_explicit_nodes = &forced_y}, "\"Y\""},
      {{}, {}, sqlg::identifier_expr("scope.Col"), {}, "\"scope.Col\""},
      {{"X"}, {}, arr, {}, "[\"X\", 7]"},
      {{"X"}, {}, arr, {.force_display_recursively = true}, "[1 + 2, 7]"},
      {{}, {}, lit("BIGINT", Value(3)), {.layer = 5, .force_display_recursively = true}, "3"},
  };
  for (const Case& c : cases) {
    // The context receives the address of the layer map held by the case, which stays in place for
    // the whole loop.
    const sqlg::SqlgContext ctx(features, D, D, c.explicit_nodes, &c.first_layer);
    const std::string sql = render(sqlg::expr_to_sqlglot(c.node, ctx, c.options), D);
    EXPECT_EQ(sql, c.sql) << c.node->repr();
  }
  // Inlined trees run: X = 1 + 2 read as a column of a source.
  const sqlg::SqlgContext ctx(features, D, D, {"X"});
  // The subquery supplies 3 for the column X, the same value that X = 1 + 2 would give, so "X" +
  // 10 must come to 13.
  EXPECT_EQ(duck_value("SELECT " + render(sqlg::expr_to_sqlglot(Y, ctx), D) +
                       " FROM (SELECT 3 AS \"X\")"),
            "13");
  // A feature met twice is lowered twice.
  add_builder_calls = 0;
  // No explicit nodes are given, so Y and the X inside it are both inlined. Each Y costs two
  // builder calls, one for itself and one for X, and two of them make four. A count of two would
  // mean that the second Y reused the tree of the first.
  sqlg::expr_to_sqlglot(lumora::datamodel::ArrayExpr({Y, Y}), sqlg::SqlgContext(features, D, D));
  EXPECT_EQ(add_builder_calls, 4);
}

TEST(SqlgDispatch, Errors) {
  const auto features = dispatch_features();
  const sqlg::SqlgContext ctx(features, D, D);
  // A null expression must end in an error code and not in a crash; an empty expression has a code
  // of its own.
  EXPECT_EQ(code_of([&] { sqlg::expr_to_sqlglot(nullptr, ctx); }), "EXPR-MUST-BE-EXPR");
  EXPECT_EQ(code_of([&] { sqlg::expr_to_sqlglot(lumora::datamodel::Expression::Empty(), ctx); }),
            "EMPTY-EXPR");
  EXPECT_EQ(code_of([&] {
              // An array of expressions is accepted by this function, as the cases above show, but
              // a row expression is not. Row literals are lowered through literal_to_exp instead.
              sqlg::expr_to_sqlglot(lumora::datamodel::RowExpr({lit("BIGINT", Value(1))}), ctx);
            }),
            "NODE-NOT-LITERAL-OR-IDENTIFIER");
  EXPECT_EQ(code_of([&] {
              // A name that is no feature normally lowers to a column. Forced display asks for the
              // definition behind the name, and with none to show it has to fail.
              sqlg::expr_to_sqlglot(sqlg::identifier_expr("nope"), ctx,
                                    {.force_display_recursively = true});
            }),
            "REGISTRY-FEATURE-NOT-FOUND");
  // Availability is checked before the builder: a function without a builder that the
  // dialect may not use reports the availability error.
  EXPECT_EQ(code_of([&] { sqlg::expr_to_sqlglot(sqlg::identifier_expr("TR"), ctx); }),
            "FUNCTION-NOT-AVAILABLE_1");
  // In Trino the same feature passes the allowlist and then stops at the missing builder, which
  // completes the proof of the order of the two checks.
  EXPECT_EQ(code_of([&] {
              sqlg::expr_to_sqlglot(sqlg::identifier_expr("TR"), sqlg::SqlgContext(features, T, T));
            }),
            "FUNCTION-BUILDER-NOT-IMPLEMENTED");
  try {
    sqlg::expr_to_sqlglot(sqlg::identifier_expr("Z"), ctx);
    // Without this line the test would pass silently if nothing were thrown. The same guard stands
    // in the other try blocks.
    ADD_FAILURE() << "no error";
  } catch (const lumora::shared::ApplicationException& e) {
    EXPECT_EQ(e.code(), "FUNCTION-BUILDER-NOT-IMPLEMENTED");
    EXPECT_EQ(e.message(),
              "SQL emission has no builder for function 'NO_BUILDER_T' (feature Z); add one to its "
              "FunctionConfig.");
  }
  try {
    sqlg::expr_to_sqlglot(sqlg::identifier_expr("R"), ctx);
    ADD_FAILURE() << "no error";
  } catch (const lumora::shared::UserException& e) {
    // The builder gave just a code and a message. The feature name and the context sentence in the
    // extensions are added on the way out, so a user can see which feature caused the refusal.
    EXPECT_EQ(e.code(), "REFUSE_T-NOT-SUPPORTED-DIALECT");
    const pycompat::Dict& ext = e.extensions().as_dict();
    // Checked with an assertion because the next line dereferences the entry; find gives a null
    // pointer for a missing key.
    ASSERT_NE(ext.find("feature_name"), nullptr);
    EXPECT_EQ(ext.find("feature_name")->str(), "R");
    ASSERT_NE(ext.find("context"), nullptr);
    // Searching backwards from position 0 can match at the start alone, so this tests a prefix and
    // leaves the rest of the sentence free.
    EXPECT_EQ(ext.find("context")->str().rfind("This error occurred while defining ", 0), 0u);
  }
}

// One context lowers features of several functions in turn: each function's availability
// and builder are checked for it, whichever function the context met before.
TEST(SqlgDispatch, ChecksEachFunctionInTurn) {
  const auto features = dispatch_features();
  const sqlg::SqlgContext ctx(features, D, D);
  const auto Y = sqlg::identifier_expr("Y");
  EXPECT_EQ(render(sqlg::expr_to_sqlglot(Y, ctx), D), "1 + 2 + 10");
  EXPECT_EQ(code_of([&] { sqlg::expr_to_sqlglot(sqlg::identifier_expr("TR"), ctx); }),
            "FUNCTION-NOT-AVAILABLE_1");
  // Y must still lower after a refusal in the same context, so the failed check may not leave
  // anything behind that affects the next function.
  EXPECT_EQ(render(sqlg::expr_to_sqlglot(Y, ctx), D), "1 + 2 + 10");
  EXPECT_EQ(code_of([&] { sqlg::expr_to_sqlglot(sqlg::identifier_expr("Z"), ctx); }),
            "FUNCTION-BUILDER-NOT-IMPLEMENTED");
  // TR is asked for again after a success and a different error. A check that was remembered for
  // the wrong function would let it through or report the missing builder.
  EXPECT_EQ(code_of([&] { sqlg::expr_to_sqlglot(sqlg::identifier_expr("TR"), ctx); }),
            "FUNCTION-NOT-AVAILABLE_1");
}

// The explicit nodes are found among many names, a name listed twice included, and only
// those names are; a context over the caller's list reads the same list.
TEST(SqlgContext, ExplicitNodes) {
  const auto features = dispatch_features();
  std::vector<std::string> names;
  // Forty names N0 to N39, then N7 a second time and an empty name, so the lookup meets a long
  // list, a duplicate and an edge value in one go.
  for (int i = 0; i < 40; ++i) names.push_back("N" + std::to_string(i));
  names.push_back("N7");
  names.push_back("");
  const sqlg::SqlgContext owned(features, D, D, names);
  const sqlg::SqlgContext borrowed(features, D, D, &names, nullptr);
  // Equal addresses show that this context refers to the caller's list without copying it. The
  // list therefore has to outlive the context.
  EXPECT_EQ(&borrowed.explicit_nodes, &names);
  for (const sqlg::SqlgContext* ctx : {&owned, &borrowed}) {
    for (const std::string& name : names) EXPECT_TRUE(ctx->is_explicit_node(name)) << name;
    // Near misses: one number past the end, a bare prefix, another letter case, a trailing space,
    // and X, which is a real feature but is not listed. Only an exact match may count.
    for (const char* other : {"N40", "N", "n7", "N7 ", "X"})
      EXPECT_FALSE(ctx->is_explicit_node(other)) << other;
  }
  const sqlg::SqlgContext none(features, D, D);
  EXPECT_FALSE(none.is_explicit_node("X"));
  // The empty name was explicit above because it was listed. Without a list it must not count as
  // found.
  EXPECT_FALSE(none.is_explicit_node(""));
}

TEST(SqlgBuildRecord, HelpersAndTypes) {
  const auto features = dispatch_features();
  const sqlg::SqlgContext ctx(features, T, T);
  // The record is bound to feature Y, so the helpers below answer for Y without being told its
  // name: type_for gives its BIGINT and p("a") its first parameter.
  const sqlg::SqlgBuild b("Y", ctx, 0);
  EXPECT_EQ(render(b.type_for(), T), "BIGINT");
  EXPECT_EQ(render(b.col("A.b"), T), "\"A.b\"");
  // The dot stays inside the column name and is not split into table and column, as the quoted
  // "A.b" also shows.
  EXPECT_TRUE(b.col("A.b")->get(sqltree::Key::table) == nullptr);
  EXPECT_TRUE(b.ne(b.p("a")));
  // Two kinds of empty must both count as absent: an empty expression, and a literal whose type is
  // EMPTY.
  EXPECT_FALSE(b.ne(lumora::datamodel::Expression::Empty()));
  EXPECT_FALSE(b.ne(lumora::datamodel::LiteralExpr(deserialize_type("EMPTY"), Value())));
  EXPECT_EQ(b.gto(lit("VARCHAR", Value("x")))->repr(), deserialize_type("VARCHAR")->repr());
  // A wrong parameter name and an unknown feature fail with different codes, so a mistake in a
  // builder can be told from one in the feature set.
  EXPECT_EQ(code_of([&] { b.p("nope"); }), "PARAM-NOT-FOUND");
  EXPECT_EQ(code_of([&] { sqlg::type_for("nope", ctx); }), "REGISTRY-FEATURE-NOT-FOUND");
}

// --- stage trees ---------------------------------------------------------------------------

void load_stage_chapter() {
  // A binding: its features are the keys of the keys-and-inputs stage.
  lumora::datamodel::FunctionConfig keys =
      test_function("BIND_KEYS_T", [](const sqlg::SqlgBuild& b) {
        // The parameter text is the complete body of the binding, read as DuckDB SQL whatever
        // dialect is printed later. This lets one feature set serve the DuckDB, Trino and BigQuery
        // checks.
        return sqltree::parse_one(b.p("a")->get_value_str(), "duckdb");
      });
  keys.binding = true;
  lumora::datamodel::register_function(std::move(keys));
  // A table binding, as the catalogue's record of the name is: the source stage reads it.
  lumora::datamodel::FunctionConfig columns;
  // Built by hand and not with test_function, because this binding has neither a builder nor the
  // parameters a and b.
  columns.name = "BIND_COLUMNS";
  columns.binding = true;
  columns.table_binding = true;
  lumora::datamodel::register_function(std::move(columns));
  lumora::datamodel::register_function(test_function("SUM_T", [](const sqlg::SqlgBuild& b) {
    return sqlg::sqlg_func("SUM", {b.recurse(b.p("a"))});
  }));
  lumora::datamodel::register_function(test_function("GT_T", [](const sqlg::SqlgBuild& b) {
    return sqltree::binary(sqltree::Kind::GT, b.recurse(b.p("a")), b.recurse(b.p("b")));
  }));
}

// K gives the rows (1, 10), (1, 20) and (2, 5) as k and v, and L gives two letters to cross them
// with. TOTAL sums v and BIG is v > 6. No feature is called v, so it lowers to a column. ITEMS and
// ITEM matter for their types, an array of rows and one such row; the unnest test names them but
// does not build their SELECT 1.
lumora::datamodel::LocalFeatures stage_features() {
  using translator_test::feature;
  const auto bigint = deserialize_type("BIGINT");
  auto id = [](const char* n) { return lumora::datamodel::Expression::Identifier(n); };
  auto text = [](const char* t) { return lit("VARCHAR", Value(t)); };
  return lumora::datamodel::LocalFeatures(
      std::vector<std::pair<std::string, lumora::datamodel::Feature>>{
          {"K", feature("K", "BIND_KEYS_T",
                        {{"a", text("SELECT * FROM (VALUES (1, 10), (1, 20), (2, 5)) t(k, v)")}},
                        bigint)},
          {"L", feature("L", "BIND_KEYS_T",
                        {{"a", text("SELECT * FROM (VALUES ('a'), ('b')) u(l)")}}, bigint)},
          {"TOTAL", feature("TOTAL", "SUM_T", {{"a", id("v")}}, bigint)},
          {"BIG", feature("BIG", "GT_T", {{"a", id("v")}, {"b", lit("BIGINT", Value(6))}},
                          deserialize_type("BOOLEAN"))},
          {"ITEMS", feature("ITEMS", "BIND_KEYS_T", {{"a", text("SELECT 1")}},
                            deserialize_type("ARRAY<ROW<Id BIGINT, Name VARCHAR>>"))},
          {"ITEM", feature("ITEM", "BIND_KEYS_T", {{"a", text("SELECT 1")}},
                           deserialize_type("ROW<Id BIGINT, Name VARCHAR>"))},
      });
}

// Initialising this constant runs the lambda, which installs both chapters before the tests start.
// The value itself carries nothing. A new test function has to be registered in one of the two
// loaders listed here to be found.
const bool kStageChapter = [] {
  lumora::datamodel::use_catalogue_modules_for_testing(
      {{"tests.sqlg_chapter", {&load_test_chapter}},
       {"tests.sqlg_stage_chapter", {&load_stage_chapter}}});
  return true;
}();

// Turns a result into comparable text, with cells joined by a bar and NULL spelled out. Unlike
// duck_value it lets a DuckDB error escape, which fails the test.
std::vector<std::string> duck_rows(const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& row : duckdb().query(sql).rows) {
    std::string r;
    for (const auto& v : row)
      r += (r.empty() ? "" : "|") + (v.is_none() ? std::string("NULL") : v.str());
    out.push_back(r);
  }
  // Sorting makes the comparison independent of row order, which SQL does not promise without
  // ORDER BY. It also means that this helper cannot show whether an ORDER BY worked unless a LIMIT
  // picks rows by it.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SqlgStages, CteNameResolver) {
  // The resolver is made for layer 5, so the previous name stands in for layer 4 alone, and just
  // when no suffix is asked for. Layer 3 and the suffixed name keep the numbered pattern, and
  // without a previous name layer 4 does too.
  const sqlg::CteNameResolver with_prev(5, "CTE_KEYS_AND_INPUTS");
  const sqlg::CteNameResolver without_prev(5, std::nullopt);
  EXPECT_EQ(with_prev("CTE_", 4), "CTE_KEYS_AND_INPUTS");
  EXPECT_EQ(without_prev("CTE_", 4), "CTE_4");
  EXPECT_EQ(with_prev("CTE_", 3), "CTE_3");
  EXPECT_EQ(with_prev("CTE_", 4, "x"), "CTE_4_x");
}

TEST(SqlgStages, WherePredicatesAndColumns) {
  const auto features = stage_features();
  // There are no explicit nodes, so BIG is written out as "v" > 6 in the filters below and not
  // read as a column.
  const sqlg::SqlgContext ctx(features, D, D);
  auto where = [](std::vector<ExprPtr> items) {
    return lumora::datamodel::ArrayExpr(std::move(items));
  };
  const auto big = sqlg::identifier_expr("BIG");
  // No filter gives no tree, for an empty expression as well as for an empty array. Callers can
  // leave out the WHERE clause by testing for null.
  EXPECT_EQ(sqlg::where_predicates(lumora::datamodel::Expression::Empty(), ctx, 0), nullptr);
  EXPECT_EQ(sqlg::where_predicates(where({}), ctx, 0), nullptr);
  // One predicate stays bare. Three are joined from the left, the first two in their own
  // parentheses, and equal predicates are not merged.
  EXPECT_EQ(render(sqlg::where_predicates(where({big}), ctx, 0), D), "\"v\" > 6");
  EXPECT_EQ(render(sqlg::where_predicates(where({big, big, big}), ctx, 0), D),
            "((\"v\" > 6 AND \"v\" > 6) AND \"v\" > 6)");
  const auto either = sqltree::or_({sqltree::true_(), sqltree::false_()});
  // AND binds tighter than OR, so the parentheses around the OR must survive; without them the
  // text would read as TRUE OR (FALSE AND TRUE).
  EXPECT_EQ(render(sqlg::combine_and_predicates(either, sqltree::true_()), D),
            "((TRUE OR FALSE) AND TRUE)");
  EXPECT_EQ(render(sqlg::qualified_col("Total Revenue", "s"), D), "s.\"Total Revenue\"");
  EXPECT_EQ(render(sqlg::aliased_table("CTE_1", "s"), D), "CTE_1 AS s");
}

// The k in the last SELECT is unquoted because the test builds it with sqltree::column, while
// sqlg::col quotes "TOTAL". Inside the stages both names are quoted.
const std::string kAggregateTrino =
    "WITH CTE_KEYS_AND_INPUTS AS (SELECT * FROM (VALUES (1, 10), (1, 20), (2, 5)) AS t(k, v)), "
    "CTE_1_aggregation AS (SELECT \"k\", SUM(\"v\") AS \"TOTAL\" FROM CTE_KEYS_AND_INPUTS GROUP BY "
    "\"k\"), CTE_1 AS (SELECT \"k\", \"TOTAL\" FROM CTE_1_aggregation) SELECT k, \"TOTAL\" FROM "
    "CTE_1";
const std::string kAggregateBigQuery =
    "WITH CTE_KEYS_AND_INPUTS AS (SELECT * FROM (VALUES (1, 10), (1, 20), (2, 5)) AS t(k, v)), "
    "CTE_1_aggregation AS (SELECT `k`, SUM(`v`) AS `TOTAL` FROM CTE_KEYS_AND_INPUTS GROUP BY `k`), "
    "CTE_1 AS (SELECT `k`, `TOTAL` FROM CTE_1_aggregation) SELECT k, `TOTAL` FROM CTE_1";

TEST(SqlgStages, KeysAggregateAndUnnestRunInDuckDB) {
  const auto features = stage_features();
  const sqlg::SqlgContext ctx(features, D, D, {"k", "v", "TOTAL"});
  // Keys: one binding is the body itself; two are crossed.
  {
    sqlg::StagePlanSqlglot plan;
    // Two bindings are crossed: three rows of K with two of L make six, and k = 1 appears twice
    // for each letter because K holds it twice.
    const std::string keys = sqlg::build_keys({"K", "L"}, ctx, plan);
    auto final_select = sqltree::select({sqltree::column("k"), sqltree::column("l")});
    final_select->from_(keys);
    EXPECT_EQ(duck_rows(render(plan.assemble(final_select), D)),
              (std::vector<std::string>{"1|a", "1|a", "1|b", "1|b", "2|a", "2|b"}));
  }
  sqlg::StagePlanSqlglot plan;
  const std::string keys = sqlg::build_keys({"K"}, ctx, plan);
  // Made for layer 1 with the keys as the previous name, so the aggregate's request for layer 0
  // resolves to CTE_KEYS_AND_INPUTS and not to a CTE_0 that does not exist.
  const sqlg::CteNameResolver ph(1, keys);
  const sqlg::AggregateTail tail{.plan = plan, .ctx = ctx, .layer = 1, .ph = ph};
  // Adds two bodies to the plan: the grouping in CTE_1_aggregation, then CTE_1 on top of it. The
  // returned name is that of the second, the one to select from.
  const std::string main = sqlg::emit_aggregate_sqlglot(tail, "TOTAL", {sqlg::identifier_expr("k")},
                                                        {sqlg::identifier_expr("TOTAL")}, nullptr);
  EXPECT_EQ(plan.entries()[1].name, "CTE_1_aggregation");
  auto final_select = sqltree::select({sqltree::column("k"), sqlg::col("TOTAL")});
  final_select->from_(main);
  const sqltree::NodePtr tree = plan.assemble(final_select);
  const std::string sql = render(tree, D);
  // The group k = 1 sums 10 and 20 to 30, and k = 2 has the single value 5.
  EXPECT_EQ(duck_rows(sql), (std::vector<std::string>{"1|30", "2|5"})) << sql;
  // The same tree in Trino and BigQuery.
  EXPECT_EQ(render(tree, T), kAggregateTrino);
  // The tree was lowered with the DuckDB context and is now just printed for other dialects. This
  // works because its nodes have the same meaning in each; quoting is what changes.
  EXPECT_EQ(render(tree, B), kAggregateBigQuery);

  // UNNEST on DuckDB and Trino.
  const sqlg::SqlgContext trino(features, T, T);
  for (const auto* c : {&ctx, &trino}) {
    sqlg::StagePlanSqlglot p;
    const sqlg::UnnestTail unnest{.plan = p, .ctx = *c};
    const std::string name = sqlg::emit_unnest_sqlglot(unnest, "ITEM", "ITEMS", {"k"}, 1, "CTE_0");
    EXPECT_EQ(name, "CTE_1");
    const std::string body = render(p.entries()[0].body, c->base_language);
    if (c == &ctx) {
      EXPECT_EQ(body, "SELECT \"k\", UNNEST(\"ITEMS\") AS \"ITEM\" FROM CTE_0");
      // The body reads CTE_0, so the test supplies one: a single row with k = 1 and a list of two
      // items. UNNEST must give two rows and repeat k in both.
      EXPECT_EQ(
          duck_rows(
              "WITH CTE_0 AS (SELECT 1 AS k, [{'id': 1, 'name': 'x'}, {'id': 2, 'name': 'y'}] "
              "AS \"ITEMS\") " +
              body),
          (std::vector<std::string>{"1|{'id': 1, 'name': 'x'}", "1|{'id': 2, 'name': 'y'}"}));
    } else {
      // Trino's UNNEST spreads an array of rows into one column per field. The body therefore
      // names those columns and packs them back into a ROW, and the cast gives the fields their
      // names and types again.
      EXPECT_EQ(body,
                "SELECT \"k\", CAST(ROW(id, name) AS ROW(id BIGINT, name VARCHAR)) AS \"ITEM\" "
                "FROM CTE_0 "
                "CROSS JOIN UNNEST(\"ITEMS\") AS _unnest(id, name)");
    }
  }
}

// Every body gets a name no other bears: the hint or "CTE_" and the kind, and a taken one
// the first free suffix, among many names (more than the table of names holds at first).
TEST(SqlgStages, PlanNamesEachBodyOnce) {
  using lumora::shared::CteTypeEnum;
  sqlg::StagePlanSqlglot plan;
  // The bodies are the same each time, so the names returned depend on the kind, the hint and what
  // the plan already holds.
  const auto add = [&](CteTypeEnum kind, std::optional<std::string> hint = std::nullopt) {
    return plan.add(kind, std::nullopt, sqltree::select({sqltree::column("k")}), std::move(hint));
  };
  EXPECT_EQ(add(CteTypeEnum::STANDARD), "CTE_STANDARD");
  // The hint takes CTE_STANDARD_2 in advance, so the next unnamed body has to skip it and gets
  // CTE_STANDARD_3.
  EXPECT_EQ(add(CteTypeEnum::STANDARD, "CTE_STANDARD_2"), "CTE_STANDARD_2");
  EXPECT_EQ(add(CteTypeEnum::STANDARD), "CTE_STANDARD_3");
  // An empty hint counts as no hint, and the name comes from the kind.
  EXPECT_EQ(add(CteTypeEnum::SOURCE, ""), "CTE_SOURCE");
  // Here the hint and the kind disagree. The hint decides, and since that name and its suffixes 2
  // and 3 are taken, the result is CTE_STANDARD_4.
  EXPECT_EQ(add(CteTypeEnum::SOURCE, "CTE_STANDARD"), "CTE_STANDARD_4");
  for (int i = 5; i <= 60; ++i)
    EXPECT_EQ(add(CteTypeEnum::STANDARD), "CTE_STANDARD_" + std::to_string(i));
  EXPECT_EQ(add(CteTypeEnum::SOURCE), "CTE_SOURCE_2");
  EXPECT_EQ(add(CteTypeEnum::STANDARD, "X"), "X");
  EXPECT_EQ(add(CteTypeEnum::STANDARD, "X"), "X_2");
  // Five bodies before the loop, 56 in it for the suffixes 5 to 60, and three after it make 64.
  ASSERT_EQ(plan.entries().size(), 64u);
}

TEST(SqlgStages, RecurseBodyParsedOnce) {
  const auto features = stage_features();
  // A recursive CTE nested in a scalar subquery, written for DuckDB. It counts level from 1 to 3
  // and collects the levels into one list.
  const std::string body =
      "SELECT (WITH RECURSIVE __recurse_cte AS (SELECT 1 AS level UNION ALL SELECT level + 1 FROM "
      "__recurse_cte WHERE level < 3) SELECT ARRAY_AGG(level ORDER BY level) FROM __recurse_cte) "
      "AS "
      "\"R\", k FROM CTE_0";
  for (LanguageEnum lang : {D, T}) {
    const sqlg::SqlgContext ctx(features, lang, lang);
    sqlg::StagePlanSqlglot plan;
    const std::string name =
        sqlg::emit_recurse_sqlglot({.plan = plan, .ctx = ctx, .layer = 1}, body, "R", "traversal");
    EXPECT_EQ(name, "CTE_1");
    ASSERT_EQ(plan.entries().size(), 1u);
    // The body must be a parsed tree. Raw text would be printed as it stands and could not be put
    // into another dialect.
    EXPECT_FALSE(plan.entries()[0].body->is(sqltree::Kind::RawSQL));
    if (lang == D) {
      auto final_select = sqltree::select({sqlg::col("R")});
      final_select->from_(name);
      // The emitted body reads CTE_0, which its own plan does not contain. A second plan supplies
      // that source first and then reuses the body under the name CTE_1 that the final SELECT
      // expects.
      sqlg::StagePlanSqlglot with_source;
      with_source.add(lumora::shared::CteTypeEnum::SOURCE, std::nullopt,
                      sqltree::parse_one("SELECT 7 AS k", "duckdb"), "CTE_0");
      with_source.add(lumora::shared::CteTypeEnum::RECURSE, "R", plan.entries()[0].body, "CTE_1");
      EXPECT_EQ(duck_rows(render(with_source.assemble(final_select), D)),
                (std::vector<std::string>{"[1, 2, 3]"}));
    }
  }
  // Text the reader cannot parse stays verbatim for DuckDB and is refused for Trino.
  const std::string unreadable = "SELECT 1 AS \"R\" FROM CTE_0 WHERE ((";
  {
    const sqlg::SqlgContext ctx(features, D, D);
    sqlg::StagePlanSqlglot plan;
    sqlg::emit_recurse_sqlglot({.plan = plan, .ctx = ctx, .layer = 1}, unreadable, "R",
                               "iterative");
    EXPECT_TRUE(plan.entries()[0].body->is(sqltree::Kind::RawSQL));
  }
  // Verbatim text is acceptable for DuckDB, the dialect it was written in. For Trino it would need
  // translating, so the same text has to be an error.
  const sqlg::SqlgContext ctx(features, T, T);
  sqlg::StagePlanSqlglot plan;
  try {
    sqlg::emit_recurse_sqlglot({.plan = plan, .ctx = ctx, .layer = 1}, unreadable, "f",
                               "iterative");
    ADD_FAILURE() << "no error";
  } catch (const lumora::shared::ApplicationException& e) {
    EXPECT_EQ(e.code(), "RECURSE-PARSE-FAILED");
    EXPECT_EQ(
        e.message(),
        "SQL emission could not parse the assembled RECURSE (iterative) SQL for feature 'f'.");
    EXPECT_EQ(e.extensions().as_dict().find("dialect")->str(), "TRINO");
  }
  // The failure comes before the plan is touched, so no half-finished body is left in it.
  EXPECT_TRUE(plan.entries().empty());
}

TEST(SqlgStages, StandardSelectsFiltersAndHides) {
  const auto features = stage_features();
  // BIG is first built in layer 1, the layer of the stage under test, so there it is written out
  // as "v" > 6. K belongs to layer 0 below it.
  const lumora::datamodel::OrderedMap<std::int64_t> first_layers{{"K", 0}, {"BIG", 1}};
  const sqlg::SqlgContext ctx(features, D, D, {"K", "BIG"}, &first_layers);
  lumora::translator::QueryPlanStage keys_stage;
  keys_stage.cte_type = lumora::shared::CteTypeEnum::KEYS_AND_INPUTS;
  keys_stage.fields_or_features_to_compute = {"K"};
  lumora::translator::QueryPlanStage stage;
  stage.layer = 1;
  stage.fields_or_features_to_compute = {"BIG"};
  stage.fields_or_features_to_report = {"k", "v"};
  const std::vector<lumora::translator::QueryPlanStage> query_plan = {keys_stage, stage};
  // The filter is keyed by layer and names BIG. The WHERE repeats the expression, since a SELECT
  // alias cannot be relied on in the WHERE of the same SELECT.
  const std::map<std::int64_t, ExprPtr> where = {
      {1, lumora::datamodel::ArrayExpr({sqlg::identifier_expr("BIG")})}};
  struct Case {
    std::vector<std::string> selected;
    std::string body;
    std::vector<std::string> rows;
  };
  // BIG is computed by the stage in both cases, but appears as a column just when the query
  // selects it; the filter applies either way. The row with v = 5 fails v > 6 and drops out. In
  // the second case the computed column comes before the reported ones.
  for (const Case& c : std::vector<Case>{
           {{"k", "v"},
            "SELECT \"k\", \"v\" FROM CTE_KEYS_AND_INPUTS WHERE \"v\" > 6",
            {"1|10", "1|20"}},
           {{"k", "BIG"},
            "SELECT \"v\" > 6 AS \"BIG\", \"k\", \"v\" FROM CTE_KEYS_AND_INPUTS WHERE \"v\" > 6",
            {"True|1|10", "True|1|20"}}}) {
    lumora::datamodel::QueryAttributes qa;
    std::vector<ExprPtr> items;
    for (const auto& n : c.selected) items.push_back(sqlg::identifier_expr(n));
    qa.select = lumora::datamodel::ArrayExpr(items);
    sqlg::StagePlanSqlglot plan;
    const std::string keys = sqlg::build_keys(keys_stage.fields_or_features_to_compute, ctx, plan);
    const std::string name = sqlg::build_standard(stage, ctx, plan, keys, query_plan, qa, where);
    EXPECT_EQ(render(plan.entries().back().body, D), c.body);
    auto final_select = sqltree::select({sqltree::star()});
    final_select->from_(name);
    EXPECT_EQ(duck_rows(render(plan.assemble(final_select), D)), c.rows);
  }
  // Without a previous CTE the SELECT has no FROM.
  sqlg::StagePlanSqlglot plan;
  // A stage that computes nothing and has no previous CTE: it gives a bare SELECT of the reported
  // name, and the plan records no feature for it.
  lumora::translator::QueryPlanStage lone;
  lone.fields_or_features_to_report = {"x"};
  sqlg::build_standard(lone, ctx, plan, std::nullopt, {lone}, lumora::datamodel::QueryAttributes{},
                       {});
  EXPECT_EQ(render(plan.entries().back().body, D), "SELECT \"x\"");
  EXPECT_FALSE(plan.entries().back().feature_name.has_value());
}

TEST(SqlgStages, StageLoopAssemblesAndRuns) {
  const auto features = stage_features();
  lumora::translator::QueryPlanStage keys_stage;
  keys_stage.cte_type = lumora::shared::CteTypeEnum::KEYS_AND_INPUTS;
  keys_stage.fields_or_features_to_compute = {"K"};
  lumora::translator::QueryPlanStage stage;
  stage.layer = 1;
  stage.fields_or_features_to_compute = {"BIG"};
  stage.fields_or_features_to_report = {"k", "v"};
  const std::vector<lumora::translator::QueryPlanStage> query_plan = {keys_stage, stage};
  auto ids = [](std::vector<std::string> names) {
    std::vector<ExprPtr> items;
    for (const auto& n : names) items.push_back(sqlg::identifier_expr(n));
    return lumora::datamodel::ArrayExpr(items);
  };
  lumora::datamodel::QueryAttributes qa;
  qa.select = ids({"k", "v", "BIG"});
  qa.order_by = ids({"v"});
  // The directions form a list parallel to order_by, one for each sort key.
  qa.order_by_asc_desc = lumora::datamodel::ArrayExpr({lit("VARCHAR", Value("desc"))});
  qa.limit = lit("BIGINT", Value(1));
  const std::vector<std::string> explicit_nodes = {"K", "BIG"};
  const lumora::datamodel::OrderedMap<std::int64_t> first_layers{{"K", 0}, {"BIG", 1}};
  const auto where_by_layer =
      lumora::translator::get_where_by_layer(first_layers, qa.where, features);
  // Bundles the same query for a chosen language and last layer, so the calls below differ in
  // those two points alone.
  auto args = [&](LanguageEnum lang, std::int64_t last_layer) {
    return sqlg::CreateQuerySqlglotArgs{.query_plan = query_plan,
                                        .local_features = features,
                                        .query_attributes = qa,
                                        .base_language = lang,
                                        .sqlg_language = lang,
                                        .explicit_nodes = explicit_nodes,
                                        .layer_for_feature_min = first_layers,
                                        .where_by_layer = where_by_layer,
                                        .last_layer = last_layer};
  };
  const std::string sql = render(sqlg::create_query_sqlglot(args(D, 1)), D);
  // Sorting by v downwards and taking one row leaves v = 20. The LIMIT makes the ordering visible
  // even though duck_rows sorts its output.
  EXPECT_EQ(duck_rows(sql), (std::vector<std::string>{"1|20|True"})) << sql;
  EXPECT_EQ(
      render(sqlg::create_query_sqlglot(args(T, 1)), T),
      "WITH CTE_KEYS_AND_INPUTS AS (SELECT * FROM (VALUES (1, 10), (1, 20), (2, 5)) AS t(k, v)), "
      "CTE_STANDARD AS (SELECT \"v\" > 6 AS \"BIG\", \"k\", \"v\" FROM CTE_KEYS_AND_INPUTS) SELECT "
      "\"k\" "
      "AS \"k\", \"v\" AS \"v\", \"BIG\" AS \"BIG\" FROM CTE_STANDARD ORDER BY \"v\" DESC LIMIT 1");
  // SQLite states NULLS FIRST where the query gives no placement.
  {
    const auto features2 = stage_features();
    const sqlg::SqlgContext sqlite(features2, Q, Q, {"BIG"});
    // Calls the final step directly on a named CTE. The same descending sort printed no NULLS
    // clause for Trino above; for SQLite it is stated.
    EXPECT_EQ(render(sqlg::build_final(sqlite, "CTE_1", 2, qa, true), Q),
              "SELECT \"k\" AS \"k\", \"v\" AS \"v\", \"BIG\" AS \"BIG\" FROM CTE_1 ORDER BY \"v\" "
              "DESC NULLS FIRST");
  }
  // The plan ends at layer 1, so asking for layer 3 as the last one finds no CTE to select from.
  EXPECT_EQ(code_of([&] { sqlg::create_query_sqlglot(args(D, 3)); }), "NO-TERMINAL-CTE");
  lumora::translator::QueryPlanStage other = stage;
  // A kind that the tree road does not build.
  other.cte_type = lumora::shared::CteTypeEnum::TRANSFORM_L;
  const std::vector<lumora::translator::QueryPlanStage> with_extend = {keys_stage, other};
  auto a = args(D, 1);
  // Apart from the plan, these arguments match the DuckDB call that succeeded above, so the
  // refusal can come from the unsupported stage kind alone.
  const sqlg::CreateQuerySqlglotArgs extend_args{.query_plan = with_extend,
                                                 .local_features = features,
                                                 .query_attributes = qa,
                                                 .base_language = D,
                                                 .sqlg_language = D,
                                                 .explicit_nodes = a.explicit_nodes,
                                                 .layer_for_feature_min = a.layer_for_feature_min,
                                                 .where_by_layer = a.where_by_layer,
                                                 .last_layer = 1};
  EXPECT_EQ(code_of([&] { sqlg::create_query_sqlglot(extend_args); }), "STAGE-NOT-IMPLEMENTED");
}

TEST(SqlgStages, SourceStageReadsTheGeneratedSql) {
  namespace dm = lumora::datamodel;
  using translator_test::feature;
  auto text = [](std::string s) { return dm::Expression::LiteralVarchar(std::move(s)); };
  auto texts = [&](std::vector<std::string> ts) {
    std::vector<ExprPtr> items;
    for (auto& t : ts) items.push_back(text(t));
    return dm::ArrayExpr(std::move(items));
  };
  // The feature names and the columns are matched by position: USER_ID reads id and USER_NAME
  // reads name from shop.users.
  const dm::Feature src =
      feature("SRC", "BIND_COLUMNS",
              {{"features", dm::Expression::IdentifierList({"USER_ID", "USER_NAME"})},
               {"columns", texts({"id", "name"})},
               {"source_type", text("TABLE")},
               {"source_content", text("shop.users")}});
  // The binding carries SRC as a literal inside its catalog and names it in sources. SRC is not in
  // the local features, so the stage has to find it through this catalog.
  const dm::Feature bws =
      feature("BWS", "SOURCE_BINDING",
              {{"catalog", dm::ArrayExpr({dm::Expression::LiteralFeature(src)})},
               {"sources", dm::Expression::IdentifierList({"SRC"})}});
  const dm::LocalFeatures lf(std::vector<std::pair<std::string, dm::Feature>>{{"BWS", bws}});
  const sqlg::SqlgContext ctx(lf, D, D);
  lumora::translator::QueryPlanStage stage;
  stage.cte_type = lumora::shared::CteTypeEnum::SOURCE;
  stage.fields_or_features_to_compute = {"BWS"};
  sqlg::StagePlanSqlglot plan;
  const std::string name = sqlg::build_source(stage, ctx, plan, std::nullopt);
  EXPECT_EQ(plan.entries()[0].kind, lumora::shared::CteTypeEnum::SOURCE);
  EXPECT_FALSE(plan.entries()[0].body->is(sqltree::Kind::RawSQL));
  // Every build of the same source gets a tree of its own: changing one leaves the others.
  const std::string first_sql = plan.entries()[0].body->sql("duckdb");
  sqlg::StagePlanSqlglot again;
  sqlg::build_source(stage, ctx, again, std::nullopt);
  const sqltree::NodePtr& second = again.entries()[0].body;
  // Renames the table inside the second tree, in place. If the builds shared nodes, the first
  // tree, or one built afterwards, would now read from "gone".
  second->find(sqltree::Kind::Table)->set(sqltree::Key::this_, sqltree::to_identifier("gone"));
  sqlg::StagePlanSqlglot third;
  sqlg::build_source(stage, ctx, third, std::nullopt);
  EXPECT_NE(third.entries()[0].body.get(), second.get());
  EXPECT_EQ(third.entries()[0].body->sql("duckdb"), first_sql);
  EXPECT_EQ(plan.entries()[0].body->sql("duckdb"), first_sql);
  auto final_select = sqltree::select({sqlg::col("USER_ID"), sqlg::col("USER_NAME")});
  final_select->from_(name);
  // A separate database, so the schema and table made here do not remain in the one shared by the
  // other tests.
  auto db = lumora::db::DuckDB::open();
  db.execute("CREATE SCHEMA shop; CREATE TABLE shop.users AS SELECT 1 AS id, 'ann' AS name");
  const auto result = db.query(render(plan.assemble(final_select), D));
  // Stops the test on a wrong row count, because the next line reads the first row.
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0][1].str(), "ann");
}

// The tree CTE plan: distinct names for equal hints, registration order, and a query
// that runs.
TEST(SqlgStagePlan, AssemblesOneWithQuery) {
  using lumora::shared::CteTypeEnum;
  sqlg::StagePlanSqlglot plan;
  auto select = [](const std::string& sql) { return sqltree::parse_one(sql, "duckdb"); };
  // The name to read from is what add returns, and the next body is built from it. With equal
  // hints the plan may change the name, so a caller cannot use the hint itself.
  const std::string a = plan.add(CteTypeEnum::KEYS_AND_INPUTS, "K", select("SELECT 1 AS \"K\""));
  const std::string b = plan.add(CteTypeEnum::STANDARD, std::nullopt,
                                 select("SELECT \"K\" + 1 AS \"V\" FROM " + a), "CTE_1");
  const std::string c = plan.add(CteTypeEnum::STANDARD, std::nullopt,
                                 select("SELECT \"V\" * 10 AS \"W\" FROM " + b), "CTE_1");
  EXPECT_NE(b, c);
  EXPECT_NE(a, b);
  const auto query = plan.assemble(select("SELECT \"W\" FROM " + c));
  const std::string sql = render(query, D);
  // The WITH clause must start with the first body registered: a later CTE may read an earlier
  // one, not the reverse.
  EXPECT_EQ(sql.rfind("WITH " + a + " AS", 0), 0u) << sql;
  // The chain starts from 1, adds 1 and multiplies by 10. The result 20 shows that the third body
  // reads the second and not itself, although both asked for the name CTE_1.
  EXPECT_EQ(duck_value(sql), "20");
}

}  // namespace
