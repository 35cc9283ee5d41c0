// The arithmetic chapter: each call lowered through the catalogue's template and through its
// tree builder, run in DuckDB over typed columns, and the SQL of both roads per dialect.
#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_call_fixture.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace fns = lumora::translator::functions;
using dm::ExprPtr;
using lumora::shared::LanguageEnum;
using pycompat::Value;

// Builds a type from its name alone. A DECIMAL goes through decimal() below instead, because its
// width and scale decide the casts and the rounding that these tests expect.
dm::TypePtr t(const char* name) { return dm::make_scalar(name); }
// Width comes first, then scale: decimal(5, 3) has five digits in all, three of them after the
// point, as in 1.234.
dm::TypePtr decimal(std::int64_t width, std::int64_t scale) {
  dm::ScalarTypeOptions options;
  options.width = width;
  options.scale = scale;
  return dm::make_scalar("DECIMAL", options);
}

// One call of `function` over the typed columns c1, c2 (and a literal `digits` for ROUND),
// defining the feature F of type `result`.
struct Call {
  // Name under which the registry files the function. The SQL tests also print it when an
  // expectation fails.
  std::string function;
  // Entry 0 types c1 and entry 1 types c2. The list is empty when the only argument is a literal,
  // as in the UNARY_MINUS case over -3.
  std::vector<dm::TypePtr> column_types;
  // Type given to F, which also sets the cast around the rendered divisions. It is null in
  // CallsAreTypedByTheRecords, where inference has to find it.
  dm::TypePtr result;
  // Parameter names in argument order. The default fits the two-operand functions; the others name
  // their own, such as {"expr"} for ABS. There must be at least as many names as columns.
  std::vector<std::string> positions = {"expr1", "expr2"};
  ExprPtr extra = nullptr;  // bound to the last position when given
};

// Fills the fixture's params in position order: columns first, then the literal, then empty
// expressions for what is left. ROUND over one column with the literal 2 becomes expr = c1, digits
// = 2; without the literal it becomes expr = c1, digits = empty.
catalogue_test::CatalogueCall to_call(const Call& c) {
  // The call has to exist before its params do, because the loop below hands it to column() to
  // build each reference.
  catalogue_test::CatalogueCall call{c.function, c.column_types, {}, c.result};
  // Columns are numbered from 1 while the vector starts at 0, so i = 0 binds c1 to the first
  // position. A call with more columns than positions throws at at().
  for (std::size_t i = 0; i < c.column_types.size(); ++i)
    call.params.emplace_back(c.positions.at(i), catalogue_test::column(call, i + 1));
  // The literal is bound by the last name, not by the next free one, so the columns must leave
  // exactly one position open. With one column and the names expr and digits, it lands on digits.
  if (c.extra) call.params.emplace_back(c.positions.back(), c.extra);
  // Open positions are bound to the empty expression instead of being left out, so the function
  // still receives each of its parameters by name. Nothing is added when the columns and the
  // literal already fill them.
  for (std::size_t i = call.params.size(); i < c.positions.size(); ++i)
    call.params.emplace_back(c.positions[i], dm::Expression::Empty());
  return call;
}

// SQL from the tree builder, which tends to put operands in parentheses of their own, as in ("c1")
// % ("c2").
std::string tree_sql(const Call& c, LanguageEnum language) {
  return catalogue_test::tree_sql(to_call(c), language);
}
// SQL from the catalogue's template. It may be worded differently from the tree for the same call:
// on Trino the remainder is MOD("c1", "c2") here and uses % there.
std::string template_sql(const Call& c, LanguageEnum language) {
  return catalogue_test::template_sql(to_call(c), language);
}
// Results come back as text, so 5 factorial is compared as "120" and infinity as "inf". The caller
// below passes no columns because its SQL holds literals alone.
std::string run(const std::string& sql, const std::vector<std::string>& columns) {
  return catalogue_test::value_or_error(sql, columns);
}

// The values pair up by index with the call's column types. They are SQL source text, not C++
// values, so NULL, DATE '2021-01-01' or 1.234::DECIMAL(5,3) can be given as written.
struct RunCase {
  Call call;
  std::vector<std::string> values;
  // Printed form of the result, in which type and scale show: 4.50 for a DECIMAL(4,2), 3.0 for a
  // DOUBLE, NULL for a null, and "error: " with the message for a query that fails.
  const char* expected;
};

// Each case has a single expected text for both roads, so a template and a tree may differ in
// wording but must agree in value, in NULL handling and in the error raised.
TEST(Arithmetic, BothRoadsGiveTheSameValuesInDuckDb) {
  const auto bigint = t("BIGINT");
  const auto dbl = t("DOUBLE");
  // The numbers are picked to tell rules apart. -9 by 4 is -2.25 and must give -2, where flooring
  // would give -3. -0.25 by 2.00 is -0.125 and must round away from zero to -0.13.
  // 12345678901234567.89 has 19 digits, more than a DOUBLE can hold, so a detour through DOUBLE
  // would change it. The remainder takes the dividend's sign: -10 by 3 leaves -1.
  const std::vector<RunCase> cases = {
      {{"ADD", {bigint, bigint}, bigint}, {"1", "2"}, "3"},
      {{"ADD", {decimal(2, 1), decimal(2, 1)}, decimal(3, 1)}, {"1.0", "2.0"}, "3.0"},
      {{"ADD", {t("TIMESTAMP"), t("INTERVAL")}, t("TIMESTAMP")},
       {"TIMESTAMP '2025-09-01 12:00:00'", "INTERVAL '2 hours 30 minutes'"},
       "2025-09-01 14:30:00"},
      {{"ADD", {t("INTERVAL"), t("DATE")}, t("TIMESTAMP")},
       {"INTERVAL 1 DAY", "DATE '2021-01-01'"},
       "2021-01-02 00:00:00"},
      {{"SUBTRACT", {bigint, bigint}, bigint}, {"0", "-5"}, "5"},
      {{"SUBTRACT", {t("DATE"), t("DATE")}, t("INTERVAL")},
       {"DATE '2021-01-04'", "DATE '2021-01-01'"},
       "3 days"},
      {{"SUBTRACT", {t("TIMESTAMP"), t("TIMESTAMP")}, t("INTERVAL")},
       {"TIMESTAMP '2021-01-02'", "TIMESTAMP '2021-01-01'"},
       "1 day"},
      {{"MULTIPLY", {t("INTERVAL"), bigint}, t("INTERVAL")},
       {"INTERVAL 15 MINUTE", "4"},
       "01:00:00"},
      {{"MULTIPLY", {decimal(2, 1), decimal(2, 1)}, decimal(4, 2)}, {"1.5", "3.0"}, "4.50"},
      {{"DIVIDE", {bigint, bigint}, dbl}, {"10", "3"}, "3.3333333333333335"},
      {{"DIVIDE", {bigint, bigint}, dbl}, {"10", "0"}, "error: Division by zero"},
      // A NULL operand is NULL before the divisor is tested, for both divisions.
      {{"DIVIDE", {bigint, bigint}, dbl}, {"NULL", "0"}, "NULL"},
      {{"DIVIDE", {bigint, bigint}, dbl}, {"1", "NULL"}, "NULL"},
      {{"DIVIDE_TYPE", {bigint, bigint}, bigint}, {"NULL", "0"}, "NULL"},
      {{"DIVIDE_TYPE", {bigint, bigint}, bigint}, {"7", "0"}, "error: Division by zero"},
      // Integers truncate toward zero.
      {{"DIVIDE_TYPE", {bigint, bigint}, bigint}, {"7", "2"}, "3"},
      {{"DIVIDE_TYPE", {bigint, bigint}, bigint}, {"-9", "4"}, "-2"},
      {{"DIVIDE_TYPE", {bigint, dbl}, bigint}, {"-7", "2.0"}, "-3"},
      {{"DIVIDE_TYPE", {decimal(3, 1), bigint}, decimal(3, 1)}, {"10.0", "3"}, "3.3"},
      // DECIMAL operands divide exactly, the quotient rounded half away from zero to the
      // dividend's scale; an integer dividend truncates toward zero.
      {{"DIVIDE_TYPE", {decimal(19, 2), decimal(3, 2)}, decimal(19, 2)},
       {"12345678901234567.89", "1.00"},
       "12345678901234567.89"},
      {{"DIVIDE_TYPE", {decimal(3, 2), decimal(3, 2)}, decimal(3, 2)}, {"-0.25", "2.00"}, "-0.13"},
      {{"DIVIDE_TYPE", {bigint, decimal(3, 2)}, bigint},
       {"9007199254740993", "-2.00"},
       "-4503599627370496"},
      {{"TRY_DIVIDE_TYPE", {decimal(3, 2), decimal(3, 2)}, decimal(3, 2)},
       {"1.00", "0.00"},
       "NULL"},
      // Past 38 digits once scaled, the division stays in DOUBLE.
      {{"DIVIDE_TYPE", {decimal(38, 2), decimal(3, 2)}, decimal(38, 2)}, {"7.00", "2.00"}, "3.50"},
      {{"DIVIDE_TYPE", {dbl, bigint}, dbl}, {"7.0", "2"}, "3.5"},
      {{"TRY_DIVIDE", {dbl, dbl}, dbl}, {"42.0", "0.0"}, "NULL"},
      {{"TRY_DIVIDE", {dbl, dbl}, dbl}, {"-8.0", "4.0"}, "-2.0"},
      {{"TRY_DIVIDE_TYPE", {bigint, bigint}, bigint}, {"42", "0"}, "NULL"},
      {{"TRY_DIVIDE_TYPE", {bigint, bigint}, bigint}, {"-9", "4"}, "-2"},
      {{"TRY_DIVIDE_TYPE", {bigint, bigint}, bigint}, {"7", "2"}, "3"},
      {{"MODULO", {bigint, bigint}, bigint}, {"-10", "3"}, "-1"},
      // A remainder by zero is an error as the divisions' are, after the NULL test.
      {{"MODULO", {bigint, bigint}, bigint}, {"7", "0"}, "error: Division by zero"},
      {{"MODULO", {bigint, bigint}, bigint}, {"NULL", "0"}, "NULL"},
      {{"MODULO", {decimal(3, 1), decimal(3, 1)}, decimal(4, 1)}, {"10.0", "3"}, "1.0"},
      {{"UNARY_MINUS", {bigint}, bigint, {"expr"}}, {"3"}, "-3"},
      {{"UNARY_MINUS", {bigint}, bigint, {"expr"}}, {"-3"}, "3"},
      // A negative literal operand: the minus does not open a comment.
      {{"UNARY_MINUS", {}, bigint, {"expr"}, dm::Expression::LiteralBigint(-3)}, {}, "3"},
      {{"UNARY_PLUS", {dbl}, dbl, {"expr"}}, {"-1.5"}, "-1.5"},
      {{"ABS", {dbl}, dbl, {"expr"}}, {"-3.7"}, "3.7"},
      {{"SIGN", {dbl}, bigint, {"expr"}}, {"-10.5"}, "-1"},
      {{"SIGN", {dbl}, bigint, {"expr"}}, {"0.0"}, "0"},
      {{"ROUND", {dbl}, dbl, {"expr", "digits"}}, {"2.5"}, "3.0"},
      {{"ROUND", {dbl}, dbl, {"expr", "digits"}, dm::Expression::LiteralBigint(2)},
       {"123.456"},
       "123.46"},
      {{"ROUND", {dbl}, dbl, {"expr", "digits"}, dm::Expression::LiteralBigint(-1)},
       {"123.456"},
       "120.0"},
      {{"ROUND",
        {decimal(5, 3)},
        decimal(5, 1),
        {"expr", "digits"},
        dm::Expression::LiteralBigint(1)},
       {"1.234::DECIMAL(5,3)"},
       "1.2"},
      {{"ROUND",
        {decimal(5, 1)},
        decimal(5, 0),
        {"expr", "digits"},
        dm::Expression::LiteralBigint(-1)},
       {"99.5::DECIMAL(5,1)"},
       "100"},
      {{"ROUND", {bigint}, bigint, {"expr", "digits"}, dm::Expression::LiteralBigint(-2)},
       {"1234"},
       "1200"},
      {{"CEIL", {dbl}, bigint, {"expr"}}, {"-2.1"}, "-2"},
      {{"FLOOR", {dbl}, bigint, {"expr"}}, {"-2.1"}, "-3"},
      {{"TRUNCATE", {dbl}, bigint, {"expr"}}, {"-2.9"}, "-2"},
      {{"TRUNCATE", {decimal(4, 2)}, bigint, {"expr"}}, {"2.99::DECIMAL(4,2)"}, "2"},
  };
  // Each case needs one value per column type; the UNARY_MINUS over a literal has none of either.
  for (const RunCase& c : cases)
    catalogue_test::expect_both_roads_in_duckdb(to_call(c.call), c.values, c.expected);
}

// Both texts are compared character for character, so spaces and redundant parentheses count: the
// tree writes DECIMAL(10, 2) where the template writes DECIMAL(10,2).
struct GoldenCase {
  Call call;
  LanguageEnum language;
  const char* tree;
  const char* text;  // null: the template is the tree's text
};

// The value test above runs in DuckDB alone. For Trino, BigQuery and DataFusion the exact text is
// what gets checked, so a change to a template or a builder that alters the SQL has to be
// reflected here.
TEST(Arithmetic, GoldenSqlPerDialect) {
  const auto bigint = t("BIGINT");
  const auto dbl = t("DOUBLE");
  // A DATE plus an INTERVAL is typed TIMESTAMP, which is where the outer cast comes from.
  const Call add_date{"ADD", {t("DATE"), t("INTERVAL")}, t("TIMESTAMP")};
  // The difference of two dates in DuckDB is a plain number of days, so it is wrapped as INTERVAL
  // (...) DAY to become an interval; DataFusion gets there with a cast.
  const Call subtract_dates{"SUBTRACT", {t("DATE"), t("DATE")}, t("INTERVAL")};
  // Both operands are cast to DOUBLE before dividing. Trino divides two BIGINTs as integers, so 10
  // by 3 would otherwise give 3 instead of 3.33.
  const Call divide{"DIVIDE", {bigint, bigint}, dbl};
  const Call divide_type{"DIVIDE_TYPE", {bigint, bigint}, bigint};
  // The DOUBLE divisor makes the quotient a DOUBLE, so it is truncated before the cast to BIGINT.
  // On Trino the cast alone rounds: 3.5 would become 4 where 3 is wanted.
  const Call divide_type_by_double{"DIVIDE_TYPE", {bigint, dbl}, bigint};
  // Scale 2 gives the factor 10^3 = 1000 and the 0.001 that undoes it. For 10.00 by 3: 10000.00
  // less its remainder 1.00 is 9999.00, over 3 is 3333, times 0.001 is 3.333, rounded to 3.33.
  // Taking the remainder off first makes the division come out even, so the result does not hang
  // on how an engine rounds a DECIMAL quotient.
  const Call divide_decimal{"DIVIDE_TYPE", {decimal(10, 2), bigint}, decimal(10, 2)};
  // An integer dividend needs no scaling up: once the remainder is taken off, the quotient is
  // already the truncated one. DuckDB instead multiplies both sides by 100, from the divisor's
  // scale of 2, and divides whole numbers: 7 by 2.00 becomes 700 // 200 = 3.
  const Call divide_by_decimal{"DIVIDE_TYPE", {bigint, decimal(5, 2)}, bigint};
  // The divisor's scale of 3 shows in DuckDB, where it is multiplied by 1000 to become whole and
  // the dividend by 1000 * 1000 to match. For 1.00 by 0.300: 1000000 // 300 = 3333, times 0.001 is
  // 3.333, rounded to 3.33. NULLIF turns a zero divisor into NULL, and the whole expression with
  // it.
  const Call try_divide_decimal{"TRY_DIVIDE_TYPE", {decimal(10, 2), decimal(5, 3)}, decimal(10, 2)};
  const Call divide_decimal_by_double{"DIVIDE_TYPE", {decimal(10, 2), dbl}, decimal(10, 2)};
  const Call try_divide_decimal_by_double{"TRY_DIVIDE_TYPE", {decimal(10, 2), dbl}, decimal(10, 2)};
  // NULLIF(..., 0.0) makes a zero divisor NULL, so the quotient is NULL as well; BigQuery leaves
  // this to SAFE_DIVIDE.
  const Call try_divide{"TRY_DIVIDE", {dbl, dbl}, dbl};
  const Call modulo{"MODULO", {bigint, bigint}, bigint};
  // The divisor is a literal bound to expr2 and not a column, so the builder can see its value
  // while writing the SQL. A 2 can never be zero, which lets DuckDB's text do without the CASE.
  const Call modulo_by_two{
      "MODULO", {bigint}, bigint, {"expr1", "expr2"}, dm::Expression::LiteralBigint(2)};
  // A literal zero keeps the CASE. (0) = 0 holds for each row, so any non-null c1 raises the
  // error, and a null c1 falls through to the remainder, which is NULL. The CASE is needed because
  // DuckDB's own remainder by zero yields NULL and no error.
  const Call modulo_by_zero{
      "MODULO", {bigint}, bigint, {"expr1", "expr2"}, dm::Expression::LiteralBigint(0)};
  // The operand is a DOUBLE but the result is an integer type, hence the cast around the sign. On
  // DataFusion the two roads differ only in the case of the function name.
  const Call sign{"SIGN", {dbl}, bigint, {"expr"}};
  // On BigQuery the tree casts to INT64 and the template to BIGINT, which are two names for the
  // same type there.
  const Call truncate{"TRUNCATE", {dbl}, bigint, {"expr"}};
  // In DuckDB's division CASE the order of the branches matters: the NULL test comes first, so
  // NULL by 0 gives NULL, and only then is the divisor compared with zero. The remainder has one
  // branch that tests both, with the same outcome.
  const std::vector<GoldenCase> cases = {
      // Trino widens a DATE beside an interval; the other dialects add as written.
      {add_date, LanguageEnum::TRINO, "CAST(CAST(\"c1\" AS TIMESTAMP(6)) + \"c2\" AS TIMESTAMP(6))",
       "CAST(\"c1\" + \"c2\" AS TIMESTAMP(6))"},
      {add_date, LanguageEnum::BIGQUERY, "CAST(`c1` + `c2` AS TIMESTAMP)", nullptr},
      {subtract_dates, LanguageEnum::DUCKDB, "INTERVAL ((\"c1\") - (\"c2\")) DAY",
       "INTERVAL (\"c1\" - \"c2\") DAY"},
      {subtract_dates, LanguageEnum::DATAFUSION, "CAST((\"c1\") - (\"c2\") AS INTERVAL)",
       "CAST(\"c1\" - \"c2\" AS INTERVAL)"},
      {divide, LanguageEnum::TRINO,
       "CAST((CAST(\"c1\" AS DOUBLE)) / CAST(\"c2\" AS DOUBLE) AS DOUBLE)",
       "CAST(CAST(\"c1\" AS DOUBLE) / CAST(\"c2\" AS DOUBLE) AS DOUBLE)"},
      {divide, LanguageEnum::BIGQUERY,
       "CAST((CAST(`c1` AS FLOAT64)) / CAST(`c2` AS FLOAT64) AS FLOAT64)",
       "CAST(CAST(`c1` AS FLOAT64) / CAST(`c2` AS FLOAT64) AS FLOAT64)"},
      // Two integers divide as integers (DIV on BigQuery); a floating divisor as DOUBLE.
      {divide_type, LanguageEnum::TRINO, "CAST((\"c1\") / (\"c2\") AS BIGINT)", nullptr},
      {divide_type, LanguageEnum::BIGQUERY, "CAST(DIV((`c1`), (`c2`)) AS INT64)",
       "CAST(DIV(`c1`, `c2`) AS INT64)"},
      {divide_type, LanguageEnum::DATAFUSION, "CAST((\"c1\") / (\"c2\") AS BIGINT)", nullptr},
      {divide_type_by_double, LanguageEnum::TRINO,
       "CAST(TRUNCATE((CAST(\"c1\" AS DOUBLE)) / CAST(\"c2\" AS DOUBLE)) AS BIGINT)",
       "CAST(TRUNCATE(CAST(\"c1\" AS DOUBLE) / CAST(\"c2\" AS DOUBLE)) AS BIGINT)"},
      {divide_type_by_double, LanguageEnum::DATAFUSION,
       "CAST(TRUNC((CAST(\"c1\" AS DOUBLE)) / CAST(\"c2\" AS DOUBLE)) AS BIGINT)",
       "CAST(TRUNC(CAST(\"c1\" AS DOUBLE) / CAST(\"c2\" AS DOUBLE)) AS BIGINT)"},
      // A DECIMAL operand divides exactly: the dividend times 10^(scale + 1) less its
      // remainder, over the divisor, times 10^-(scale + 1), rounded to the scale (BigQuery in
      // BIGNUMERIC; DataFusion rounds by the cast). BigQuery writes a DECIMAL cast target
      // without its parameters in the template.
      {divide_decimal, LanguageEnum::BIGQUERY,
       "CAST(ROUND(((((CAST(`c1` AS BIGNUMERIC)) * 1000) - MOD(((CAST(`c1` AS BIGNUMERIC)) * "
       "1000), (`c2`))) / (`c2`)) * CAST('0.001' AS BIGNUMERIC), 2) AS NUMERIC(10, 2))",
       "CAST(ROUND(((((CAST(`c1` AS BIGNUMERIC)) * 1000) - MOD((CAST(`c1` AS BIGNUMERIC)) * "
       "1000, `c2`)) / (`c2`)) * CAST('0.001' AS BIGNUMERIC), 2) AS NUMERIC)"},
      {divide_decimal, LanguageEnum::TRINO,
       "CAST(ROUND(((((\"c1\") * 1000) - ((\"c1\") * 1000) % (\"c2\")) / (\"c2\")) * "
       "CAST('0.001' AS DECIMAL(4, 3)), 2) AS DECIMAL(10, 2))",
       "CAST(ROUND(((((\"c1\") * 1000) - MOD((\"c1\") * 1000, \"c2\")) / (\"c2\")) * "
       "CAST('0.001' AS DECIMAL(4, 3)), 2) AS DECIMAL(10,2))"},
      {divide_decimal, LanguageEnum::DATAFUSION,
       "CAST(((((\"c1\") * 1000) - ((\"c1\") * 1000) % (\"c2\")) / (\"c2\")) * "
       "CAST('0.001' AS DECIMAL(4, 3)) AS DECIMAL(10, 2))",
       "CAST(((((\"c1\") * 1000) - ((\"c1\") * 1000) % (\"c2\")) / (\"c2\")) * "
       "CAST('0.001' AS DECIMAL(4, 3)) AS DECIMAL(10,2))"},
      {divide_decimal, LanguageEnum::DUCKDB,
       "CASE WHEN \"c1\" IS NULL OR \"c2\" IS NULL THEN CAST(NULL AS DECIMAL(10, 2)) "
       "WHEN CAST(\"c2\" AS DOUBLE) = 0 THEN error('Division by zero') ELSE "
       "CAST(ROUND(((CAST((\"c1\") * 1000 AS HUGEINT)) // (\"c2\")) * CAST('0.001' AS "
       "DECIMAL(4, 3)), 2) AS DECIMAL(10, 2)) END",
       "CASE WHEN \"c1\" IS NULL OR \"c2\" IS NULL THEN CAST(NULL AS DECIMAL(10,2)) "
       "WHEN CAST(\"c2\" AS DOUBLE) = 0 THEN error('Division by zero') ELSE "
       "CAST(ROUND(((CAST((\"c1\") * 1000 AS HUGEINT)) // (\"c2\")) * CAST('0.001' AS "
       "DECIMAL(4, 3)), 2) AS DECIMAL(10,2)) END"},
      {divide_by_decimal, LanguageEnum::TRINO,
       "CAST(((\"c1\") - (\"c1\") % (\"c2\")) / (\"c2\") AS BIGINT)",
       "CAST(((\"c1\") - MOD(\"c1\", \"c2\")) / (\"c2\") AS BIGINT)"},
      {divide_by_decimal, LanguageEnum::DUCKDB,
       "CASE WHEN \"c1\" IS NULL OR \"c2\" IS NULL THEN CAST(NULL AS BIGINT) WHEN "
       "CAST(\"c2\" AS DOUBLE) = 0 THEN error('Division by zero') ELSE "
       "CAST(((CAST(\"c1\" AS HUGEINT)) * 100) // (CAST((\"c2\") * 100 AS HUGEINT)) "
       "AS BIGINT) END",
       "CASE WHEN \"c1\" IS NULL OR \"c2\" IS NULL THEN CAST(NULL AS BIGINT) WHEN "
       "CAST(\"c2\" AS DOUBLE) = 0 THEN error('Division by zero') ELSE "
       "CAST((CAST(\"c1\" AS HUGEINT) * 100) // (CAST((\"c2\") * 100 AS HUGEINT)) AS "
       "BIGINT) END"},
      {try_divide_decimal, LanguageEnum::DATAFUSION,
       "CAST(((((\"c1\") * 1000) - ((\"c1\") * 1000) % (NULLIF(\"c2\", 0))) / "
       "(NULLIF(\"c2\", 0))) * CAST('0.001' AS DECIMAL(4, 3)) AS DECIMAL(10, 2))",
       "CAST(((((\"c1\") * 1000) - ((\"c1\") * 1000) % (NULLIF(\"c2\", 0))) / "
       "(NULLIF(\"c2\", 0))) * CAST('0.001' AS DECIMAL(4, 3)) AS DECIMAL(10,2))"},
      {try_divide_decimal, LanguageEnum::DUCKDB,
       "CAST(ROUND(((CAST((\"c1\") * 1000000 AS HUGEINT)) // (NULLIF(CAST((\"c2\") * "
       "1000 AS HUGEINT), 0))) * CAST('0.001' AS DECIMAL(4, 3)), 2) AS DECIMAL(10, 2))",
       "CAST(ROUND(((CAST((\"c1\") * 1000000 AS HUGEINT)) // NULLIF(CAST((\"c2\") * "
       "1000 AS HUGEINT), 0)) * CAST('0.001' AS DECIMAL(4, 3)), 2) AS DECIMAL(10,2))"},
      // A DECIMAL by a DOUBLE divides as DOUBLE, rounded to the scale and cast to the DECIMAL
      // with its width and scale: DataFusion reads a bare DECIMAL as DECIMAL(38, 10).
      {divide_decimal_by_double, LanguageEnum::DATAFUSION,
       "CAST(ROUND((CAST(\"c1\" AS DOUBLE)) / CAST(\"c2\" AS DOUBLE), 2) AS DECIMAL(10, 2))",
       "CAST(ROUND(CAST(\"c1\" AS DOUBLE) / CAST(\"c2\" AS DOUBLE), 2) AS DECIMAL(10,2))"},
      {try_divide_decimal_by_double, LanguageEnum::DATAFUSION,
       "CAST(ROUND((CAST(\"c1\" AS DOUBLE)) / NULLIF(CAST(\"c2\" AS DOUBLE), 0.0), 2) AS "
       "DECIMAL(10, 2))",
       "CAST(ROUND(CAST(\"c1\" AS DOUBLE) / NULLIF(CAST(\"c2\" AS DOUBLE), 0.0), 2) AS "
       "DECIMAL(10,2))"},
      {try_divide, LanguageEnum::TRINO,
       "CAST((CAST(\"c1\" AS DOUBLE)) / NULLIF(CAST(\"c2\" AS DOUBLE), 0.0) AS DOUBLE)",
       "CAST(CAST(\"c1\" AS DOUBLE) / NULLIF(CAST(\"c2\" AS DOUBLE), 0.0) AS DOUBLE)"},
      // BigQuery's safe divisions: SAFE_DIVIDE, or NULLIF in the exact division of DECIMALs.
      {try_divide, LanguageEnum::BIGQUERY,
       "CAST(SAFE_DIVIDE(CAST(`c1` AS FLOAT64), CAST(`c2` AS FLOAT64)) AS FLOAT64)", nullptr},
      {try_divide_decimal, LanguageEnum::BIGQUERY,
       "CAST(ROUND(((((CAST(`c1` AS BIGNUMERIC)) * 1000) - MOD(((CAST(`c1` AS BIGNUMERIC)) * "
       "1000), (NULLIF(`c2`, 0)))) / (NULLIF(`c2`, 0))) * CAST('0.001' AS BIGNUMERIC), 2) AS "
       "NUMERIC(10, 2))",
       "CAST(ROUND(((((CAST(`c1` AS BIGNUMERIC)) * 1000) - MOD((CAST(`c1` AS BIGNUMERIC)) * 1000, "
       "NULLIF(`c2`, 0))) / (NULLIF(`c2`, 0))) * CAST('0.001' AS BIGNUMERIC), 2) AS NUMERIC)"},
      {modulo, LanguageEnum::BIGQUERY, "MOD((`c1`), (`c2`))", "MOD(`c1`, `c2`)"},
      {modulo, LanguageEnum::TRINO, "(\"c1\") % (\"c2\")", "MOD(\"c1\", \"c2\")"},
      // DuckDB guards a divisor that may be zero; one written as a non-zero number is not.
      {modulo, LanguageEnum::DUCKDB,
       "CASE WHEN (\"c2\") = 0 AND NOT (\"c1\") IS NULL THEN error('Division by zero') ELSE "
       "(\"c1\") % (\"c2\") END",
       "CASE WHEN (\"c2\") = 0 AND (\"c1\") IS NOT NULL THEN error('Division by zero') ELSE "
       "MOD(\"c1\", \"c2\") END"},
      {modulo_by_zero, LanguageEnum::DUCKDB,
       "CASE WHEN (0) = 0 AND NOT (\"c1\") IS NULL THEN error('Division by zero') ELSE "
       "(\"c1\") % (0) END",
       "CASE WHEN (0) = 0 AND (\"c1\") IS NOT NULL THEN error('Division by zero') ELSE "
       "MOD(\"c1\", 0) END"},
      {modulo_by_two, LanguageEnum::DUCKDB, "(\"c1\") % (2)", "MOD(\"c1\", 2)"},
      {sign, LanguageEnum::BIGQUERY, "CAST(SIGN(`c1`) AS INT64)", nullptr},
      {sign, LanguageEnum::DATAFUSION, "CAST(SIGNUM(\"c1\") AS BIGINT)",
       "CAST(signum(\"c1\") AS BIGINT)"},
      {truncate, LanguageEnum::TRINO, "CAST(TRUNCATE(\"c1\") AS BIGINT)", nullptr},
      {truncate, LanguageEnum::BIGQUERY, "CAST(TRUNC(`c1`) AS INT64)",
       "CAST(TRUNC(`c1`) AS BIGINT)"},
  };
  for (const GoldenCase& c : cases) {
    // Wanted only for the failure message: many cases share a function name and differ by dialect.
    const std::string language(lumora::shared::enum_name(c.language));
    // A null tree skips the tree builder's check. The case must then give its text, since the
    // template's check falls back on the tree's.
    if (c.tree) {
      EXPECT_EQ(tree_sql(c.call, c.language), c.tree) << c.call.function << " " << language;
    }
    EXPECT_EQ(template_sql(c.call, c.language), c.text ? c.text : c.tree)
        << c.call.function << " " << language;
  }
}

// What counts here is that the trees are built and rendered without an error; the wording of the
// SQL is left to the golden cases.
TEST(Arithmetic, SafeDivisionTreesServeEveryDialect) {
  const auto dbl = t("DOUBLE");
  struct Case {
    Call call;
    LanguageEnum language;
    // Error code expected from the lowering; an empty one means that nothing is raised.
    const char* code;
  };
  const std::vector<Case> cases = {
      {{"TRY_DIVIDE", {dbl, dbl}, dbl}, LanguageEnum::BIGQUERY, ""},
      {{"TRY_DIVIDE_TYPE", {dbl, dbl}, dbl}, LanguageEnum::BIGQUERY, ""},
      {{"TRY_DIVIDE", {dbl, dbl}, dbl}, LanguageEnum::TRINO, ""},
  };
  for (const Case& c : cases) {
    // The SQL returned inside the lambda is dropped on purpose, because code_of() reports just the
    // code of an error thrown while it runs.
    EXPECT_EQ(translator_test::code_of([&] { tree_sql(c.call, c.language); }), c.code)
        << c.call.function;
  }
}

// The builders the mathematical entries attach, lowered over literal arguments.
TEST(Arithmetic, MathematicalTreeBuilders) {
  // This test takes the builders straight from the registry and renders the nodes itself, without
  // the fixture's helpers, so it makes sure of the dialects before the first sql() call.
  lumora::sqlg::ensure_sqlg_dialects();
  struct Case {
    const char* function;
    // Parameter names paired with their arguments. The names belong to each function: FACTORIAL
    // takes n, LOG takes base and expr, CLAMP takes low, high and value.
    std::vector<std::pair<std::string, ExprPtr>> params;
    LanguageEnum language;
    std::string expected;  // SQL text, or the code of the error raised
  };
  const auto n = [](std::int64_t v) { return dm::Expression::LiteralBigint(v); };
  // 2.5 is finite and is a number, so IS_FINITE holds for it while IS_INFINITE and IS_NAN do not.
  // The literal is typed DOUBLE explicitly, which is why it is written as a cast.
  const auto x = dm::Expression::Literal(Value(2.5), lumora::shared::DataTypeEnum::DOUBLE);
  // How a DOUBLE literal is written.
  const std::string d = "CAST('2.5' AS DOUBLE)";
  // Trino's SEQUENCE(1, 0) counts down to 0 and would make the factorial of 0 come out as 0, hence
  // the branch returning 1. BigQuery's binary digit k is MOD(DIV(v, 2^k), 2), joined from the
  // highest k down: 5 gives 1, 0, 1. Positions 0 to 62 cover a non-negative INT64, and the test
  // _lu_n = 0 keeps one digit for the number 0. TO_BASE gives lower-case digits on Trino, hence
  // UPPER.
  const std::vector<Case> cases = {
      {"INFINITY", {}, LanguageEnum::DUCKDB, "CAST('infinity' AS DOUBLE)"},
      {"NAN", {}, LanguageEnum::TRINO, "NAN()"},
      {"INFINITY", {}, LanguageEnum::BIGQUERY, "CAST('inf' AS FLOAT64)"},
      {"NAN", {}, LanguageEnum::BIGQUERY, "CAST(IEEE_DIVIDE(0, 0) AS FLOAT64)"},
      {"IS_FINITE", {{"expr", x}}, LanguageEnum::DATAFUSION, ("isfinite(" + d + ")")},
      {"IS_FINITE", {{"expr", x}}, LanguageEnum::TRINO, ("IS_FINITE(" + d + ")")},
      {"IS_INFINITE", {{"expr", x}}, LanguageEnum::DUCKDB, ("ISINF(" + d + ")")},
      {"IS_INFINITE", {{"expr", x}}, LanguageEnum::TRINO, ("IS_INFINITE(" + d + ")")},
      {"IS_NAN", {{"expr", x}}, LanguageEnum::TRINO, ("IS_NAN(" + d + ")")},
      {"TO_BASE",
       {{"expr", n(255)}, {"base", n(16)}},
       LanguageEnum::TRINO,
       "UPPER(TO_BASE(255, 16))"},
      {"TO_BASE", {{"expr", n(255)}, {"base", n(16)}}, LanguageEnum::DUCKDB, "TO_BASE(255, 16)"},
      // BigQuery's binary digits come from integer divisions: a FLOAT64 division rounds the
      // low bits of a number past 2^53 away.
      {"TO_BASE",
       {{"expr", n(9007199254740993)}, {"base", n(2)}},
       LanguageEnum::BIGQUERY,
       "IF(9007199254740993 < 0, ERROR('to_base number must be greater than or equal to 0'), "
       "CASE 2 WHEN 16 THEN UPPER(FORMAT('%x', 9007199254740993)) WHEN 8 THEN FORMAT('%o', "
       "9007199254740993) WHEN 2 THEN (SELECT STRING_AGG(CAST(MOD(DIV(9007199254740993, "
       "CAST(POWER(2, _lu_n) AS INT64)), 2) AS STRING), '' ORDER BY _lu_n DESC) FROM "
       "UNNEST(GENERATE_ARRAY(0, 62)) AS _lu_n WHERE DIV(9007199254740993, CAST(POWER(2, _lu_n) "
       "AS INT64)) > 0 OR _lu_n = 0) END)"},
      {"FACTORIAL",
       {{"n", n(5)}},
       LanguageEnum::DUCKDB,
       "CAST(FACTORIAL(CAST(5 AS INT)) AS BIGINT)"},
      {"FACTORIAL",
       {{"n", n(5)}},
       LanguageEnum::TRINO,
       "CASE WHEN CAST(5 AS BIGINT) <= 0 THEN 1 ELSE CAST(REDUCE(SEQUENCE(1, CAST(5 AS BIGINT)), "
       "1, (s, x) -> s * x, s -> s) AS BIGINT) END"},
      {"FACTORIAL", {{"n", n(5)}}, LanguageEnum::SQL, "LANGUAGE-NOT-AVAILABLE"},
      {"CLAMP",
       {{"low", n(0)}, {"high", n(10)}, {"value", n(15)}},
       LanguageEnum::BIGQUERY,
       "GREATEST(0, LEAST(10, 15))"},
      {"LOG", {{"base", n(10)}, {"expr", n(100)}}, LanguageEnum::DUCKDB, "LOG(10, 100)"},
      {"WIDTH_BUCKET_REGULAR",
       {{"expr", x}, {"bound1", n(0)}, {"bound2", n(10)}, {"num", n(5)}},
       LanguageEnum::TRINO,
       ("WIDTH_BUCKET(" + d + ", 0, 10, 5)")},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<dm::FeatureName, dm::Feature>> all;
    // Each call is declared as DOUBLE, whatever its function returns. The BIGINT cast in
    // FACTORIAL's text therefore comes from the builder and not from the feature's type.
    all.emplace_back("F", translator_test::feature("F", c.function, c.params, t("DOUBLE")));
    dm::LocalFeatures lf(std::move(all));
    // Features, context and build are made in this order because each is constructed from the one
    // before it.
    const lumora::sqlg::SqlgContext ctx(lf, c.language, c.language);
    // The name has to be the one the feature was filed under above.
    const lumora::sqlg::SqlgBuild b("F", ctx, 0);
    std::string got;
    // Building and rendering both happen inside the lambda, so an error from either ends up as a
    // code; got then stays empty.
    const std::string code = translator_test::code_of([&] {
      const auto node = dm::get_function_registry()->get_function(c.function)->sqlglot_builder(b);
      got = node->sql(lumora::sqlg::dialect_name(c.language));
    });
    // The code wins over the text when there is one. FACTORIAL in the SQL language is thus
    // compared with LANGUAGE-NOT-AVAILABLE, and the other cases with their SQL.
    EXPECT_EQ(code.empty() ? got : code, c.expected) << c.function;
  }

  // The DuckDB trees evaluate to the functions' values.
  struct Evaluation {
    const char* function;
    std::vector<std::pair<std::string, ExprPtr>> params;
    const char* expected;
  };
  // The third CLAMP has its bounds crossed: LEAST(0, 5) is 0 and GREATEST(10, 0) is 10, so the low
  // bound wins. The other two cut 15 down to 10 and raise -3 to 0. The factorial of 0 is the empty
  // product, 1.
  const std::vector<Evaluation> values = {
      {"FACTORIAL", {{"n", n(5)}}, "120"},
      {"FACTORIAL", {{"n", n(0)}}, "1"},
      {"CLAMP", {{"low", n(0)}, {"high", n(10)}, {"value", n(15)}}, "10"},
      {"CLAMP", {{"low", n(0)}, {"high", n(10)}, {"value", n(-3)}}, "0"},
      {"CLAMP", {{"low", n(10)}, {"high", n(0)}, {"value", n(5)}}, "10"},
      {"LOG", {{"base", n(10)}, {"expr", n(100)}}, "2.0"},
      {"TO_BASE", {{"expr", n(255)}, {"base", n(16)}}, "FF"},
      {"INFINITY", {}, "inf"},
      {"IS_FINITE", {{"expr", x}}, "true"},
      {"IS_INFINITE", {{"expr", x}}, "false"},
      {"IS_NAN", {{"expr", x}}, "false"},
  };
  for (const Evaluation& c : values) {
    std::vector<std::pair<dm::FeatureName, dm::Feature>> all;
    all.emplace_back("F", translator_test::feature("F", c.function, c.params, t("DOUBLE")));
    dm::LocalFeatures lf(std::move(all));
    const lumora::sqlg::SqlgContext ctx(lf, LanguageEnum::DUCKDB, LanguageEnum::DUCKDB);
    const lumora::sqlg::SqlgBuild b("F", ctx, 0);
    // There is no code_of() around this call: an error in a builder surfaces as an exception and
    // fails the test.
    const std::string sql =
        dm::get_function_registry()->get_function(c.function)->sqlglot_builder(b)->sql("duckdb");
    // The arguments are literals, so the SQL runs without any column. It is added to the message
    // to show what was evaluated.
    EXPECT_EQ(run(sql, {}), c.expected) << c.function << ": " << sql;
  }
}

// The records' signatures and inference modes type the calls.
TEST(Arithmetic, CallsAreTypedByTheRecords) {
  // The calls leave their result null, so the type compared at the end can come from inference
  // alone.
  struct Case {
    Call call;
    // Text of the inferred type in the OMREL form, which writes parameters without a space:
    // DECIMAL(5,2).
    const char* type;
  };
  const auto bigint = t("BIGINT");
  const auto dbl = t("DOUBLE");
  // Operand order matters in some of these: BIGINT by DOUBLE stays BIGINT under DIVIDE_TYPE, while
  // DOUBLE by BIGINT is DOUBLE. For ROUND the value of the literal takes part too: one digit turns
  // DECIMAL(5,3) into DECIMAL(5,1).
  const std::vector<Case> cases = {
      {{"ADD", {t("DATE"), t("INTERVAL")}, nullptr}, "TIMESTAMP"},
      {{"ADD", {t("INTERVAL"), t("TIMESTAMP")}, nullptr}, "TIMESTAMP"},
      {{"SUBTRACT", {t("DATE"), t("DATE")}, nullptr}, "INTERVAL"},
      {{"SUBTRACT", {bigint, bigint}, nullptr}, "BIGINT"},
      {{"MULTIPLY", {t("INT"), t("INTERVAL")}, nullptr}, "INTERVAL"},
      {{"DIVIDE", {bigint, bigint}, nullptr}, "DOUBLE"},
      {{"DIVIDE_TYPE", {bigint, dbl}, nullptr}, "BIGINT"},
      {{"TRY_DIVIDE_TYPE", {dbl, bigint}, nullptr}, "DOUBLE"},
      {{"MODULO", {bigint, bigint}, nullptr}, "BIGINT"},
      {{"UNARY_MINUS", {decimal(5, 2)}, nullptr, {"expr"}}, "DECIMAL(5,2)"},
      {{"ABS", {t("FLOAT")}, nullptr, {"expr"}}, "FLOAT"},
      {{"SIGN", {dbl}, nullptr, {"expr"}}, "BIGINT"},
      {{"CEIL", {decimal(5, 2)}, nullptr, {"expr"}}, "BIGINT"},
      {{"TRUNCATE", {dbl}, nullptr, {"expr"}}, "BIGINT"},
      {{"ROUND", {decimal(5, 3)}, nullptr, {"expr", "digits"}, dm::Expression::LiteralBigint(1)},
       "DECIMAL(5,1)"},
  };
  for (const Case& c : cases) {
    // Not const, because inference writes the types it finds into this object.
    dm::LocalFeatures lf = catalogue_test::call_features(to_call(c.call), LanguageEnum::DUCKDB);
    lumora::translator::inference::compute_local_features_with_inferred_attributes({"F"}, lf,
                                                                                   false);
    // The type can be read only after the inference above has set it; until then F has the null
    // type the call was made with.
    EXPECT_EQ(lf.at("F").feature_type->serialize(LanguageEnum::OMREL), c.type) << c.call.function;
  }
}

// Pins what the registry holds about the functions: order, signature counts, links to operators
// and documentation text. Adding a signature or moving an entry changes the numbers here.
TEST(Arithmetic, RecordsAndDocumentation) {
  auto registry = dm::get_function_registry();
  struct Case {
    const char* name;
    const char* linked_operator;  // "" for none
    // Not unique across functions: ADD, ABS and ROUND all have 100.
    int display_order;
    // Zero does not mean untyped. UNARY_MINUS and ROUND have no signatures, yet the test above
    // gets a DECIMAL type for both, so theirs comes from inference and not from a list.
    std::size_t signatures;
  };
  for (const Case& c : std::vector<Case>{{"ADD", "ADD_OP", 100, 4},
                                         {"SUBTRACT", "SUBTRACT_OP", 200, 4},
                                         {"MULTIPLY", "MULTIPLY_OP", 300, 15},
                                         {"DIVIDE", "DIVIDE_OP", 400, 49},
                                         {"DIVIDE_TYPE", "DIVIDE_TYPE_OP", 500, 49},
                                         {"TRY_DIVIDE", "", 450, 49},
                                         {"MODULO", "MODULO_OP", 600, 5},
                                         {"UNARY_MINUS", "", 195, 0},
                                         {"ABS", "", 100, 7},
                                         {"ROUND", "", 100, 0},
                                         {"CEIL", "", 400, 3}}) {
    const auto fn = registry->get_function(c.name);
    // An assertion that stops the test, because the lines after it read through fn.
    ASSERT_TRUE(fn) << c.name;
    EXPECT_EQ(fn->doc->display_order, c.display_order) << c.name;
    EXPECT_EQ(fn->signatures.size(), c.signatures) << c.name;
    // Looks at the first character: an empty name ends there at once and selects the branch for
    // functions without an operator.
    if (*c.linked_operator) {
      // The link is checked from both ends: the function lists this one operator, and the operator
      // lists this one function. Changing one record without the other fails here.
      EXPECT_EQ(fn->linked_operators, std::vector<std::string>{c.linked_operator});
      // find() returns a pointer to the stored entry, which is itself a pointer, hence (*op)->
      // below. The assertion stops the test before a missing operator is read.
      const auto* op = registry->operators()->find(c.linked_operator);
      ASSERT_TRUE(op) << c.linked_operator;
      EXPECT_EQ((*op)->linked_functions, std::vector<std::string>{c.name});
      EXPECT_TRUE((*op)->doc->railroad_diagram.has_value());
    } else {
      // TRY_DIVIDE, for one, must have no linked operator at all, not one with an empty name.
      EXPECT_TRUE(fn->linked_operators.empty()) << c.name;
    }
  }
  // MOD names MODULO; DIVIDE_TYPE keeps the dividend's type.
  EXPECT_EQ(registry->get_canonical_function_name("MOD"), "MODULO");
  const auto divide_type = registry->get_function("DIVIDE_TYPE");
  // Position 7 is checked and not mere presence, so the order of the signatures is fixed as well.
  // The key gives the operands and then the result: SMALLINT by TINYINT is SMALLINT.
  EXPECT_EQ(divide_type->signatures.at(7).first,
            (dm::SignatureKey{lumora::shared::DataTypeEnum::SMALLINT,
                              lumora::shared::DataTypeEnum::TINYINT,
                              lumora::shared::DataTypeEnum::SMALLINT}));
  // The temporal signature of ADD is filed under date arithmetic with its own order.
  const auto add = registry->get_function("ADD");
  // The documentation keeps its own list of signatures, each with a category and a display order
  // apart from those of the function. The temporal one stands second, at index 1.
  const dm::DocSignature& temporal = add->doc->signatures.at(1);
  EXPECT_EQ(temporal.category,
            lumora::shared::FunctionCategoryEnum::DATE_AND_TIME_DATE_TIMESTAMP_ARITHMETIC);
  EXPECT_EQ(temporal.display_order, 100);
  EXPECT_TRUE(temporal.generics_types.empty());
  // The whitespace around the notes is part of the record and is checked as such, so trimming or
  // re-indenting the text would fail the two checks below.
  const std::string& notes = *add->doc->signatures.at(0).sig_notes;
  EXPECT_EQ(notes.front(), '\n');
  // 21 characters are one newline and the 20 spaces of indentation that end the text.
  EXPECT_EQ(notes.substr(notes.size() - 21), "\n" + std::string(20, ' '));
  // The whole diagram source is compared, including its newlines and two-space indentation, with
  // // as the symbol between the operands.
  EXPECT_EQ(*(*registry->operators()->find("DIVIDE_TYPE_OP"))->doc->railroad_diagram,
            "Diagram(\n  Sequence(\n    NonTerminal(\"left\"),\n    Terminal(\"//\"),\n    "
            "NonTerminal(\"right\"),\n  )\n)");
}

}  // namespace
