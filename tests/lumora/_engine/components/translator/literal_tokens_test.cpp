/*
 * Checks how literal nodes and plain values become literal text in five languages, and how
 * doubles, dates, intervals and computed values are shaped into that text. Small builders turn a
 * type text and a value into an expression node, and the tests walk tables that pair an input with
 * its exact expected text or error code. For DuckDB the check goes further: the literals are run
 * in a real database, first to see that they parse and then to compare the value that comes back.
 * The tests share nothing but the builders and a few constant strings; each one that queries opens
 * its own database, so their order does not matter.
 */
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/text.hpp"

namespace {

using lumora::datamodel::deserialize_type;
using lumora::datamodel::ExprPtr;
using lumora::datamodel::LiteralExpr;
using lumora::shared::ApplicationException;
using lumora::shared::LanguageEnum;
using lumora::translator::display_literal_token;
using lumora::translator::serialize_interval;
using pycompat::Value;
using translator_test::code_of;

// The type is given as text and parsed on each call, so a row in a table can name a nested type
// such as ARRAY<BIGINT> directly. The value is stored as given, which lets a test pair a type with
// a value that does not suit it.
ExprPtr lit(const char* type, Value value) { return LiteralExpr(deserialize_type(type), value); }

// Amounts are positional: years, months, days, hours, minutes, seconds, then milliseconds in the
// seventh place and nanoseconds in the ninth. A shorter list leaves the rest at zero, so {0, 0, 1,
// 2} is 1 day 2 hours and {0} is the zero interval. The node holds the serialized payload, not the
// list itself.
ExprPtr interval(std::vector<int> amounts) {
  std::vector<Value> values(amounts.begin(), amounts.end());
  return lit("INTERVAL", Value(serialize_interval(values)));
}

// Builds a container whose items are expression nodes, for ROW types as well as arrays. This is a
// different input from lit with a Value::list, where the items are plain values; the table below
// covers both.
ExprPtr array_of(const char* type, std::vector<ExprPtr> items) {
  return lumora::translator::model::container_literal(deserialize_type(type), std::move(items));
}

// One row gives a node, the language to write it in and the exact text expected, whitespace
// included.
struct TokenCase {
  ExprPtr node;
  LanguageEnum language;
  std::string expected;
};

// The line breaks and runs of spaces are part of the comparison, so a change in the layout of the
// Trino form fails the test even when the SQL means the same. Here the year-month part is absent
// and leaves blank lines behind.
const std::string kTrinoOneDayTwoHours =
    "(\n                \n                \n                \n                "
    "INTERVAL '1 2:0:0.0' DAY TO SECOND\n                \n                \n            )";
// With both parts present they are joined by a plus sign on a line of its own. 1 year 2 months
// becomes '1-2' and 1 day 2 hours becomes '1 2:0:0.0', since Trino keeps the two kinds of interval
// in separate types.
const std::string kTrinoYearMonthAndDay =
    "(\n                \n                INTERVAL '1-2' YEAR TO MONTH\n                \n"
    "                 + \n                \n                INTERVAL '1 2:0:0.0' DAY TO SECOND\n"
    "                \n                \n            )";
// With neither part present a zero-day interval stands in, because empty parentheses would not be
// an expression.
const std::string kTrinoZero =
    "(\n                \n                \n                \n                \n"
    "                INTERVAL '0' DAY\n                \n            )";

// Each row is checked twice against the display functions, once as a returned string and once
// appended to existing text. Rows for DuckDB are then also run as SQL.
TEST(LiteralTokens, RendersEachKindPerLanguage) {
  const auto D = LanguageEnum::DUCKDB, T = LanguageEnum::TRINO, B = LanguageEnum::BIGQUERY,
             O = LanguageEnum::OMREL, F = LanguageEnum::DATAFUSION;
  // Five decimal places against a scale of 2, so each language has to show how it rounds.
  // DataFusion's inner DECIMAL(6, 5) comes from the digits themselves: 3.14159 has six digits,
  // five of them after the point.
  const ExprPtr dec = lit("DECIMAL(10,2)", Value("3.14159"));
  // Two levels of nesting, so the array form has to render its items through the row form: STRUCT
  // inside brackets for BigQuery, ROW inside ARRAY[...] for Trino.
  const ExprPtr rows = array_of(
      "ARRAY<ROW<a BIGINT, b BIGINT>>",
      {array_of("ROW<a BIGINT, b BIGINT>", {lit("BIGINT", Value(1)), lit("BIGINT", Value(2))}),
       array_of("ROW<a BIGINT, b BIGINT>", {lit("BIGINT", Value(3)), lit("BIGINT", Value(4))})});
  // Neighbouring rows often differ in one respect, which shows where a rule changes. INT carries
  // its type name except in BigQuery, while BIGINT is bare; a boolean text is TRUE for "true" in
  // either capitalisation shown and FALSE for "yes". For DuckDB intervals, 1500 milliseconds still
  // fit the clock form as 0:0:1.5, but 90 minutes switch the whole time part to unit words.
  const std::vector<TokenCase> cases = {
      {lit("INT", Value(5)), D, "INT '5'"},
      {lit("INT", Value(5)), T, "INT '5'"},
      {lit("INT", Value(5)), O, "INT '5'"},
      {lit("INT", Value(5)), B, "5"},
      {lit("BIGINT", Value(5)), D, "5"},
      {lit("BIGINT", Value(5)), B, "5"},
      {lit("BIGINT", Value(-42)), F, "-42"},
      {lit("BIGINT", pycompat::parse_int("123456789012345678901")), D, "123456789012345678901"},
      {lit("DOUBLE", Value(2)), B, "2"},
      {lit("DOUBLE", Value(2)), D, "DOUBLE '2'"},
      {lit("DOUBLE", Value(1.5)), D, "DOUBLE '1.5'"},
      {dec, D, "CAST(ROUND(3.14159, 2) AS DECIMAL(10, 2))"},
      {dec, B, "CAST(ROUND(CAST('3.14159' AS NUMERIC), 2) AS NUMERIC)"},
      // DataFusion reads the digits from a text; more places than the scale are read in a
      // DECIMAL of their own first and brought to the scale by a cast.
      {dec, F, "CAST(CAST('3.14159' AS DECIMAL(6, 5)) AS DECIMAL(10, 2))"},
      {lit("DECIMAL(19,2)", Value("-12345678901234567.89")), F,
       "CAST('-12345678901234567.89' AS DECIMAL(19, 2))"},
      // In the query language a decimal of another width and scale than its digits' is
      // written as a cast to its type, which reads back as the value the dialects write;
      // one of its digits' own type is written bare.
      {dec, O, "CAST(3.14159 AS DECIMAL(10,2))"},
      {lit("DECIMAL(4,2)", Value("12.34")), O, "12.34"},
      {lit("VARCHAR", Value("O'Brien")), D, "'O''Brien'"},
      {lit("VARCHAR", Value("a\\b'c")), B, "'a\\\\b\\'c'"},
      {lit("VARCHAR", Value()), D, "NULL"},
      {lit("BOOLEAN", Value("true")), D, "TRUE"},
      {lit("BOOLEAN", Value("True")), O, "TRUE"},
      {lit("BOOLEAN", Value("yes")), D, "FALSE"},
      {lit("BOOLEAN", Value(false)), B, "FALSE"},
      {lit("DATE", Value("2024-05-22 00:00:00")), D, "DATE '2024-05-22'"},
      {lit("TIMESTAMPTZ", Value("2024-01-02 03:04:05+00")), B,
       "TIMESTAMPTZ '2024-01-02 03:04:05+00'"},
      {lit("TIMESTAMP", Value("2024-01-02 03:04:05")), O, "TIMESTAMP '2024-01-02 03:04:05'"},
      {rows, B, "[STRUCT(1, 2), STRUCT(3, 4)]"},
      {rows, T, "ARRAY[ROW(1, 2), ROW(3, 4)]"},
      {array_of("ARRAY<BIGINT>", {}), D, "ARRAY[]"},
      {array_of("ARRAY<BIGINT>", {}), B, "[]"},
      {lit("ARRAY<BIGINT>", Value::list({Value(1), Value(2)})), O, "ARRAY[1, 2]"},
      {lit("ARRAY<BIGINT>", Value::list({Value(1), Value(2)})), B, "[1, 2]"},
      {lumora::datamodel::Expression::Empty(), T, "NULL"},
      // Intervals: the four target forms.
      {interval({1, 2, 3, 4, 5, 6}), D, "INTERVAL '1 years 2 months 3 days 4:5:6.0'"},
      {interval({0, 0, 1, 2}), D, "INTERVAL '0 years 0 months 1 days 2:0:0.0'"},
      {interval({0, 0, 1, 2}), B, "(INTERVAL 1 DAY + INTERVAL 2 HOUR)"},
      // The model's stored list of amounts reads as the payload does.
      {lit("INTERVAL", Value::list({0, 0, 1, 2})), B, "(INTERVAL 1 DAY + INTERVAL 2 HOUR)"},
      {interval({0, 0, 1, 2}), O, "INTERVAL '1 DAYS 2 HOURS'"},
      {interval({0, 0, 1, 2}), F, "INTERVAL '1 DAYS 2 HOURS'"},
      {interval({0, 0, 1, 2}), T, kTrinoOneDayTwoHours},
      {interval({1, 2, 1, 2}), T, kTrinoYearMonthAndDay},
      {interval({0, 0, 0, 0, 0, 0, 1500}), B, "(INTERVAL '1.5' SECOND)"},
      {interval({0, 0, 0, 0, 0, 0, 1500}), D, "INTERVAL '0 years 0 months 0 days 0:0:1.5'"},
      {interval({0, 0, 0, 0, 0, 0, 1500}), O, "INTERVAL '1500 MILLISECONDS'"},
      {interval({1, 0, 0, 0, 0, 1, 500}), B, "(INTERVAL 1 YEAR + INTERVAL '1.5' SECOND)"},
      // DuckDB reads an exponent in the clock's seconds as whole seconds and refuses 60
      // minutes or more there: unit words, the seconds in positional notation.
      {interval({0, 0, 0, 0, 0, 0, 0, 0, 1}), D,
       "INTERVAL '0 years 0 months 0 days 0 hours 0 minutes 0.000000001 seconds'"},
      {interval({0, 0, 0, 0, 90}), D,
       "INTERVAL '0 years 0 months 0 days 0 hours 90 minutes 0.0 seconds'"},
      {interval({0, 0, 0, 0, 0, 0, 0, 0, 1}), O, "INTERVAL '1 NANOSECONDS'"},
      {interval({0}), D, "INTERVAL '0 years 0 months 0 days 0:0:0.0'"},
      {interval({0}), B, "(INTERVAL 0 SECOND)"},
      {interval({0}), T, kTrinoZero},
      // The zero interval reads back in the query language and the generic dialects.
      {interval({0}), O, "INTERVAL '0 SECONDS'"},
      {interval({0}), F, "INTERVAL '0 SECONDS'"},
      // Negative amounts are kept.
      {interval({0, 0, -1, 23}), O, "INTERVAL '-1 DAYS 23 HOURS'"},
      {interval({0, 0, -1, 23}), B, "(INTERVAL -1 DAY + INTERVAL 23 HOUR)"},
      {interval({0, 0, 0, -2}), D,
       "INTERVAL '0 years 0 months 0 days -2 hours 0 minutes 0.0 seconds'"},
      {interval({0, -14, 0, -2}), T,
       "(INTERVAL -'1-2' YEAR TO MONTH + INTERVAL -'0 2:0:0.0' DAY TO SECOND)"},
      // JSON, bit strings, binary values, geometries.
      {lit("JSON", Value("{\"a\":\n\t\"it's\"}")), D, "'{\"a\":\n\t\"it''s\"}'::JSON"},
      {lit("JSON", Value("{\"a\":\n\t1}")), B, "PARSE_JSON('{\"a\":  1}')"},
      {lit("JSON", Value("{}")), F, "'{}'"},
      {lit("JSON", Value("{}")), T, "JSON '{}'"},
      {lit("BITSTRING", Value("0101")), O, "BITSTRING '0101'"},
      {lit("BITSTRING", Value("0101")), D, "CAST('0101' AS BITSTRING)"},
      {lit("BINARY", Value("0A0B")), D, "UNHEX('0A0B')"},
      {lit("BINARY", Value("0A0B")), B, "FROM_HEX('0A0B')"},
      {lit("BINARY", Value("0A0B")), O, "X'0A0B'"},
      {lit("GEOM_POINT", Value("POINT (1 2)")), O, "GEOM_POINT 'POINT (1 2)'"},
      {lit("GEOM_POINT", Value("POINT (1 2)")), D, "ST_GeomFromText('POINT (1 2)')"},
      {lit("GEOM_POINT", Value("POINT (1 2)")), T, "ST_GeometryFromText('POINT (1 2)')"},
      {lit("UNSPECIFIED", Value("NULL")), D, "NULL"},
      {lit("SQLTABLE", Value("it's")), D, "'it''s'"},
      {lit("FEATURE", Value("my_feat")), D, "\"my_feat\""},
  };
  auto db = lumora::db::DuckDB::open();
  for (const TokenCase& c : cases) {
    EXPECT_EQ(display_literal_token(*c.node, c.language), c.expected)
        << c.node->repr() << " in " << lumora::shared::enum_name(c.language);
    // Appended in place, the same token after what the text held.
    std::string appended = "x, ";
    // The string starts non-empty, so a version that assigned to it instead of appending would
    // fail here while still passing the check above.
    lumora::translator::append_literal_token(appended, *c.node, c.language);
    EXPECT_EQ(appended, "x, " + c.expected)
        << c.node->repr() << " in " << lumora::shared::enum_name(c.language);
    // Every DuckDB value token of the table is valid DuckDB (geometries need the spatial
    // extension, and a feature name is an identifier, not a value).
    const auto type = c.node->get_type();
    // The null test has to come first, since the calls after it go through the type pointer. A
    // node without a type counts as a value and is run too.
    const bool value_token = !type || !(type->is_geospatial() || type->is_feature());
    if (c.language == D && value_token) {
      // The expected text is what gets run, so a mistaken expectation is caught even if the
      // display function agrees with it. IS NULL accepts an operand of any type and reduces each
      // literal to one boolean column.
      EXPECT_NO_THROW(db.query("SELECT (" + c.expected + ") IS NULL AS n")) << c.expected;
    }
  }
}

// Trino refuses a day-to-second text with hours over 23 or minutes or seconds over 59: the
// amounts are carried into range, the sign kept apart, and seconds already in range keep
// their exact text.
TEST(TrinoDaySecond, CarriesAmountsIntoRange) {
  // The four amounts may have mixed signs and lie outside their usual ranges. The text carries no
  // sign; the flag beside it does.
  struct Case {
    double days, hours, minutes, seconds;
    bool negative;
    const char* text;
  };
  // The amounts act as one total. For {1, 0, 0, -0.5} that is 86400 - 0.5 = 86399.5 seconds,
  // written 23:59:59.5. For {0, -1, 0, 30} it is -3600 + 30 = -3570 seconds, so the text says 59
  // minutes 30 seconds and the flag is set. The row with 0.1 seconds guards against digits such as
  // 0.09999 creeping in through the arithmetic.
  const Case cases[] = {
      {0, 0, 90, 0, false, "0 1:30:0.0"},    {0, 0, -90, 0, true, "0 1:30:0.0"},
      {0, 25, 0, 0.25, false, "1 1:0:0.25"}, {1, 0, 0, -0.5, false, "0 23:59:59.5"},
      {0, -1, 0, 30, true, "0 0:59:30.0"},   {3, 0, 0, 0.1, false, "3 0:0:0.1"},
      {0, 0, 0, 3725.5, false, "0 1:2:5.5"},
  };
  for (const Case& c : cases) {
    const lumora::translator::TrinoDaySecond written =
        lumora::translator::trino_day_second(c.days, c.hours, c.minutes, c.seconds);
    EXPECT_EQ(written.text, c.text) << c.days << " " << c.hours << " " << c.minutes;
    // Checked apart from the text, because 90 and -90 minutes give the same text and differ in
    // this flag alone.
    EXPECT_EQ(written.negative, c.negative) << c.text;
  }
}

TEST(LiteralTokens, LowercaseFlagTouchesOnlyQueryLanguageNames) {
  // Mixed case on purpose: a name that was already lower-case could not show whether the flag had
  // touched it.
  const ExprPtr f = lit("FEATURE", Value("My_Feature"));
  // A feature literal names its feature by the exact text, which lower-casing would lose.
  EXPECT_EQ(display_literal_token(*f, LanguageEnum::OMREL, true), "FEATURE 'My_Feature'");
  // A field name, unlike a feature name, does follow the flag: B becomes b.
  EXPECT_EQ(display_literal_token(*lit("FIELD", Value("B")), LanguageEnum::OMREL, true),
            "FIELD 'b'");
  // In DuckDB the same feature is a quoted identifier, and the flag leaves its case alone.
  EXPECT_EQ(display_literal_token(*f, LanguageEnum::DUCKDB, true), "\"My_Feature\"");
  EXPECT_EQ(display_literal_token(*lit("FIELD", Value("a")), LanguageEnum::OMREL), "FIELD 'a'");
  // The overload for a plain value has no type to go by, so a text comes out without quotes,
  // unlike a VARCHAR literal node.
  EXPECT_EQ(display_literal_token(Value(5), LanguageEnum::BIGQUERY), "5");
  EXPECT_EQ(display_literal_token(Value("plain"), LanguageEnum::OMREL), "plain");
}

// Covers the refusals, which callers can tell apart by error code, and the one fallback that
// yields a marker text instead of an error.
TEST(LiteralTokens, RefusesWhatHasNoToken) {
  struct ErrorCase {
    ExprPtr node;
    LanguageEnum language;
    const char* code;
  };
  // The rows fail for different reasons: a node that is no literal, a literal with no type, a
  // boolean holding the number 1, and geography values in languages that have no form for them.
  // Compare the number 1 here with the texts and the real boolean that the table of tokens
  // accepts.
  const std::vector<ErrorCase> cases = {
      {lumora::datamodel::Expression::Identifier("X"), LanguageEnum::DUCKDB,
       "DISPLAY-LITERAL-TOKEN-NOT-LITERAL"},
      {LiteralExpr(nullptr, Value(1)), LanguageEnum::DUCKDB,
       "DISPLAY-LITERAL-TOKEN-NOT-SCALAR-LITERAL"},
      {lit("BOOLEAN", Value(1)), LanguageEnum::DUCKDB, "DISPLAY-LITERAL-TOKEN-NOT-BOOLEAN-LITERAL"},
      {lit("GEOG_POLYGON", Value("POLYGON EMPTY")), LanguageEnum::BIGQUERY,
       "DISPLAY-LITERAL-GEOSPATIAL-NOT-IMPLEMENTED"},
      {lit("GEOG_POLYGON", Value("POLYGON EMPTY")), LanguageEnum::DATAFUSION,
       "DISPLAY-LITERAL-GEOSPATIAL-NOT-IMPLEMENTED"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(code_of([&] { display_literal_token(*c.node, c.language); }), c.code)
        << c.node->repr();
  }
  try {
    display_literal_token(*lit("GEOG_POINT", Value("POINT (1 2)")), LanguageEnum::BIGQUERY);
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.message(),
              "Geospatial literal display is not implemented for SQL dialect BIGQUERY.");
  }
  // A literal kind without a form of its own gives the debug marker.
  EXPECT_EQ(display_literal_token(*lit("TABLE", Value("t")), LanguageEnum::DUCKDB)
                .rfind("-->LITERAL(", 0),
            0u);
}

// Every DuckDB literal that these tests expect runs in DuckDB and gives its value back.
TEST(LiteralTokens, DuckDBLiteralsRunInDuckDB) {
  // The check is written in DuckDB's own terms, so it does not depend on the display code under
  // test.
  struct RunCase {
    ExprPtr node;
    const char* check;  // a DuckDB expression over `v` that must be true
  };
  // Several checks name the type as well as the value, because equality alone is too weak: v = 5
  // would also hold for a BIGINT. The decimal row proves the rounding, 3.14159 being read back as
  // 3.14. The interval with months -14, days -1, hours 23, minutes -5 and seconds 1 proves that
  // each amount keeps its own sign.
  const std::vector<RunCase> cases = {
      {lit("INT", Value(5)), "v = 5 AND typeof(v) = 'INTEGER'"},
      {lit("BIGINT", Value(5)), "v = 5"},
      {lit("DOUBLE", Value(1.5)), "v = 1.5 AND typeof(v) = 'DOUBLE'"},
      {lit("DECIMAL(10,2)", Value("3.14159")), "v = 3.14 AND typeof(v) = 'DECIMAL(10,2)'"},
      {lit("VARCHAR", Value("O'Brien")), "v = 'O''Brien'"},
      {lit("VARCHAR", Value()), "v IS NULL"},
      {lit("BOOLEAN", Value("true")), "v"},
      {lit("DATE", Value("2024-05-22 00:00:00")), "v = DATE '2024-05-22'"},
      {lit("TIMESTAMP", Value("2024-01-02 03:04:05")), "v = make_timestamp(2024, 1, 2, 3, 4, 5)"},
      {lit("TIMESTAMPTZ", Value("2024-01-02 03:04:05+00")),
       "typeof(v) = 'TIMESTAMP WITH TIME ZONE'"},
      {array_of("ARRAY<BIGINT>", {}), "len(v) = 0"},
      {lit("ARRAY<BIGINT>", Value::list({Value(1), Value(2)})), "v = [1, 2]"},
      {interval({1, 2, 3, 4, 5, 6}),
       "v = INTERVAL 1 YEAR + INTERVAL 2 MONTH + INTERVAL 3 DAY + INTERVAL 4 HOUR + "
       "INTERVAL 5 MINUTE + INTERVAL 6 SECOND"},
      {interval({0, 0, 0, 0, 0, 0, 1500}), "v = INTERVAL 1500 MILLISECOND"},
      {interval({0}), "v = INTERVAL 0 SECOND"},
      {interval({0, 0, 0, -2}), "v = INTERVAL (-2) HOUR"},
      {interval({0, -14, -1, 23, -5, 1}),
       "v = INTERVAL (-14) MONTH + INTERVAL (-1) DAY + INTERVAL 23 HOUR + INTERVAL (-5) MINUTE + "
       "INTERVAL 1 SECOND"},
      {lit("JSON", Value("{\"a\": \"it's\"}")), "v->>'a' = 'it''s'"},
      {lit("BINARY", Value("0A0B")), "v = '\\x0A\\x0B'::BLOB"},
      {lit("BITSTRING", Value("0101")), "v = '0101'::BITSTRING"},
  };
  auto db = lumora::db::DuckDB::open();
  for (const RunCase& c : cases) {
    const std::string token = display_literal_token(*c.node, LanguageEnum::DUCKDB);
    // The literal is placed once in the inner query and named v, so a check can mention it several
    // times without repeating the token.
    const std::string sql =
        "SELECT (" + std::string(c.check) + ") AS ok FROM (SELECT " + token + " AS v)";
    const auto result = db.query(sql);
    // An assertion that stops the test, because the next line reads the first row and would go out
    // of bounds without one.
    ASSERT_EQ(result.rows.size(), 1u) << sql;
    EXPECT_TRUE(result.rows[0][0].truthy()) << sql;
  }
}

// Texts placed between quotes never end their literal: random texts with quotes,
// backslashes, comment markers, line breaks and Unicode come back from DuckDB unchanged.
// A text literal's value keeps its quotes doubled, as the parser records it.
TEST(LiteralTokens, QuotedTextsComeBackUnchangedFromDuckDB) {
  // Each piece could end a literal early, start a comment or be altered by escaping. Having both
  // one quote and two quotes gives runs of odd and even length. Characters outside ASCII are whole
  // pieces, so picking at random cannot cut a UTF-8 sequence in half.
  const std::vector<std::string> pieces = {"'",    "''",   "\\", "--", "/*", "*/",
                                           "\n",   "\r\n", "\t", ";",  "\"", "é",
                                           "日本", "🙂", "x",  " ",  "$$", "%"};
  // A fixed seed makes each run use the same texts, so a failure can be repeated. The generator's
  // raw output is reduced with % below; the standard fixes that sequence, whereas the results of
  // its distribution classes may differ between libraries.
  std::mt19937 rng(26);
  auto db = lumora::db::DuckDB::open();
  for (int round = 0; round < 200; ++round) {
    std::string text;
    // Between 0 and 11 pieces. Zero pieces gives an empty text in most rounds where it occurs, and
    // that has to come back as an empty string rather than NULL.
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    // Rounds 0, 50, 100 and 150 add 5000 more characters, so long literals are covered as well.
    if (round % 50 == 0) text += std::string(5000, 'y');
    std::string recorded;
    // Doubles each quote: a'b is recorded as a''b, and a piece of two quotes becomes four. Going
    // byte by byte is sound for UTF-8, since no byte of a multi-byte character equals the quote.
    for (char ch : text) recorded += ch == '\'' ? std::string("''") : std::string(1, ch);
    const std::string token =
        display_literal_token(*lit("VARCHAR", Value(recorded)), LanguageEnum::DUCKDB);
    // A JSON string may not hold a bare double quote, backslash, line break or tab, so a text with
    // one of these is replaced by a plain word. Apostrophes, comment markers, semicolons and
    // Unicode still get through, and these are what test the SQL quoting.
    const std::string json_text =
        "\"" +
        std::string(text.find('"') == std::string::npos && text.find('\\') == std::string::npos &&
                            text.find('\n') == std::string::npos &&
                            text.find('\r') == std::string::npos &&
                            text.find('\t') == std::string::npos
                        ? text
                        : "clean") +
        "\"";
    // Unlike the VARCHAR value, the JSON text is handed over with its quotes not doubled; the
    // display function has to do that itself.
    const std::string json =
        display_literal_token(*lit("JSON", Value(json_text)), LanguageEnum::DUCKDB);
    // The constant at the end is a sentinel. If either literal closed early, the rest of its text
    // could swallow or add columns, for example by opening a comment, and the column count would
    // no longer be three.
    const auto result = db.query("SELECT " + token + " AS a, " + json + " AS b, 1 AS c");
    ASSERT_EQ(result.columns.size(), 3u) << token;
    ASSERT_EQ(result.rows.size(), 1u);
    // Compared with the text before its quotes were doubled, so a quote left doubled or lost on
    // the way shows up.
    EXPECT_EQ(result.rows[0][0], Value(text));
    EXPECT_EQ(result.rows[0][1], Value(json_text));
  }
}

TEST(DoubleTexts, FormatDoubleOmrel) {
  using lumora::translator::format_double_omrel;
  // Finite values get e0 unless the text already has an exponent, which begins at 1e16 and below
  // 0.0001. The integer 9007199254740993 is 2^53 + 1, which a double cannot hold, so it becomes
  // ...992. Numeric texts are trimmed and single underscores between digits accepted, as in
  // Python; a text that is no number comes back untouched, spaces included. Negative zero and a
  // negative NaN lose their sign.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(0.0), "0e0"},
      {Value(-0.0), "0e0"},
      {Value(1.0), "1e0"},
      {Value(100.0), "100e0"},
      {Value(true), "1e0"},
      {Value(-2.5), "-2.5e0"},
      {Value(0.1), "0.1e0"},
      {Value(0.0001), "0.0001e0"},
      {Value(123.456), "123.456e0"},
      {Value(1e15), "1000000000000000e0"},
      {Value(1e16), "1e+16"},
      {Value(1.5e300), "1.5e+300"},
      {Value(0.00001), "1e-05"},
      {Value(1.5e-7), "1.5e-07"},
      {Value(5e-324), "5e-324"},
      {Value(9007199254740993LL), "9007199254740992e0"},
      {Value(" 2.5 "), "2.5e0"},
      {Value(" 1_000.5 "), "1000.5e0"},
      {Value("1e5"), "100000e0"},
      {Value("nan"), "'NaN'::DOUBLE"},
      {Value("inf"), "'Infinity'::DOUBLE"},
      {Value("-Infinity"), "'-Infinity'::DOUBLE"},
      {Value(-std::nan("")), "'NaN'::DOUBLE"},
      {Value("abc"), "abc"},
      {Value("1__000"), "1__000"},
      {Value("   "), "   "},
      {Value(), "None"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(format_double_omrel(value), expected) << value.repr();
  }
  // 10^400 is beyond the largest double, about 1.8e308. An integer that large must raise an error,
  // not turn into infinity.
  EXPECT_THROW(format_double_omrel(Value(pycompat::BigInt::parse("1" + std::string(400, '0')))),
               pycompat::OverflowError);
}

TEST(DoubleTexts, NormalizeScientificExponent) {
  using lumora::translator::normalize_scientific_exponent_omrel;
  // The E is lowered where it belongs to a complete number: digits before it, an optional sign and
  // at least one digit after it. So "1E+" and "E5" stay as they are, while both numbers in "3.2E+1
  // + 4E2" change. Signs and leading zeros of the exponent are kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1E5", "1e5"},   {"1.5E-3", "1.5e-3"}, {"2.E+10", "2.e+10"},
      {".5E2", ".5e2"}, {"1E-05", "1e-05"},   {"3.2E+1 + 4E2", "3.2e+1 + 4e2"},
      {"E5", "E5"},     {"1E", "1E"},         {"1E+", "1E+"},
      {"1Ex", "1Ex"},   {"12", "12"},         {"1e5", "1e5"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(normalize_scientific_exponent_omrel(text), expected) << text;
  }
}

TEST(Payloads, DatePayload) {
  using lumora::translator::date_literal_payload_for_omrel;
  // Date objects give their own calendar day, with the year padded to four digits. Texts are cut
  // to the day when they match a narrow pattern: a time needs its seconds and at most six fraction
  // digits, and a zone offset rules it out. Anything else is returned whole, so " 2024-05-22
  // 10:11" even keeps its leading space.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(pycompat::Date::make(2024, 5, 22)), "2024-05-22"},
      {Value(pycompat::DateTime::make(2024, 5, 22, 23, 59, 59)), "2024-05-22"},
      {Value(pycompat::DateTime::make(2024, 5, 22, 23, 59, 59, 0, 3600)), "2024-05-22"},
      {Value(pycompat::Date::make(999, 1, 2)), "0999-01-02"},
      {Value("  2024-05-22 "), "2024-05-22"},
      {Value("2024-05-22 00:00:00"), "2024-05-22"},
      {Value("2024-05-22T10:11:12.123456"), "2024-05-22"},
      {Value("2024-05-22T"), "2024-05-22"},
      {Value(" 2024-05-22 10:11"), " 2024-05-22 10:11"},
      {Value("2024-05-22 10:11:12+00:00"), "2024-05-22 10:11:12+00:00"},
      {Value("2024-05-22T10:11:12.1234567"), "2024-05-22T10:11:12.1234567"},
      {Value("22/05/2024"), "22/05/2024"},
      {Value("2024-13-45"), "2024-13-45"},
      {Value(5), "5"},
      {Value(), "None"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(date_literal_payload_for_omrel(value), expected) << value.repr();
  }
}

TEST(Payloads, IntervalPayloadAndWithClause) {
  using lumora::translator::deserialize_interval;
  using lumora::translator::interval_literal_payload_for_omrel;
  using lumora::translator::interval_with_clause_literal;
  // Takes days, seconds and microseconds, which are normalised as in Python: seconds end up within
  // one day, and a negative span has negative days with positive seconds.
  auto td = [](long long days, long long seconds, long long us = 0) {
    return Value(pycompat::TimeDelta::make(days, seconds, us));
  };
  // Normalising explains the negative row: -3600 seconds is stored as -1 day plus 82800 seconds,
  // hence '-1 DAYS 23 HOURS'. Days are not turned into months or years, as the 400 shows.
  // Fractions of a second are dropped without rounding, so 0.9 seconds becomes the zero form.
  const std::vector<std::pair<Value, std::string>> with_clause = {
      {td(1, 2 * 3600 + 3 * 60 + 4), "INTERVAL '1 DAYS 2 HOURS 3 MINUTES 4 SECONDS'"},
      {td(0, 26 * 3600), "INTERVAL '1 DAYS 2 HOURS'"},
      {td(400, 0), "INTERVAL '400 DAYS'"},
      {td(0, 0, 900000), "INTERVAL '0 SECOND'"},
      {td(0, 0), "INTERVAL '0 SECOND'"},
      {td(1, 3661, 900000), "INTERVAL '1 DAYS 1 HOURS 1 MINUTES 1 SECONDS'"},
      {td(0, -3600), "INTERVAL '-1 DAYS 23 HOURS'"},
      {Value("P1Y2M"), "INTERVAL '1 YEARS 2 MONTHS'"},
      {Value("-2 hours"), "INTERVAL '-2 HOURS'"},
  };
  for (const auto& [value, expected] : with_clause) {
    EXPECT_EQ(interval_with_clause_literal(value), expected) << value.repr();
  }
  // 7384 seconds are 2 * 3600 + 3 * 60 + 4. The payload is read back into its nine amounts, so the
  // test does not depend on how the payload is spelled.
  EXPECT_EQ(deserialize_interval(interval_literal_payload_for_omrel(td(1, 7384))),
            (std::vector<Value>{0, 0, 1, 2, 3, 4, 0, 0, 0}));
  EXPECT_EQ(deserialize_interval(interval_literal_payload_for_omrel(Value("3 DAYS 1 MINUTE"))),
            (std::vector<Value>{0, 0, 3, 0, 1, 0, 0, 0, 0}));
  // A text that is not recognised as an interval passes through unchanged, and the doubled space
  // in the next check is enough to cause that.
  EXPECT_EQ(interval_literal_payload_for_omrel(Value("x|y")), "x|y");
  EXPECT_EQ(interval_literal_payload_for_omrel(Value("3  DAYS")), "3  DAYS");
}

TEST(ComputedValues, CoercionFollowsTheType) {
  using lumora::translator::python_value_to_literal_expr;
  // The mixed-case field name lets the test see both how keys are matched and which spelling is
  // written out.
  const auto row_t = deserialize_type("ROW<Amount BIGINT, b VARCHAR>");
  const auto arr_t = deserialize_type("ARRAY<ROW<Amount BIGINT, b VARCHAR>>");
  // No key spells the field exactly as the type does, and two match when case is ignored. The
  // expected output holds 1, so the earlier of the two wins; the key that fits no field is dropped
  // without an error.
  const Value mapping = Value::dict({{Value("AMOUNT"), Value(1)},
                                     {Value("amount"), Value(2)},
                                     {Value("b"), Value("x")},
                                     {Value("extra"), Value(9)}});
  // The second item is a tuple, whose values are assigned to the fields by position instead of by
  // name.
  const ExprPtr arr =
      python_value_to_literal_expr(Value::list({mapping, Value::tuple({3, "y"})}), arr_t);
  EXPECT_EQ(display_literal_token(*arr, LanguageEnum::OMREL),
            "ARRAY[ROW(1 AS \"Amount\", 'x' AS \"b\"), ROW(3 AS \"Amount\", 'y' AS \"b\")]");
  // A null array is the NULL of its type in the query language, the bare NULL in SQL.
  EXPECT_EQ(
      display_literal_token(*python_value_to_literal_expr(Value(), arr_t), LanguageEnum::OMREL),
      "CAST(NULL AS ARRAY<ROW<amount BIGINT, b VARCHAR>>)");
  EXPECT_EQ(
      display_literal_token(*python_value_to_literal_expr(Value(), arr_t), LanguageEnum::DUCKDB),
      "NULL");
  // An empty array keeps its plain form and gets no cast, unlike the null array above.
  EXPECT_EQ(display_literal_token(*python_value_to_literal_expr(Value::list(), arr_t),
                                  LanguageEnum::OMREL),
            "ARRAY[]");
  struct ShapeCase {
    Value value;
    lumora::datamodel::TypePtr type;
    const char* code;
    const char* message;
  };
  // A tuple is refused for an array although a row accepts one. For a missing field the message
  // lists the keys that were given, with "key" for exactly one and "keys" otherwise, so an empty
  // mapping gives "got keys .". Non-text keys such as 2 are listed too.
  const std::vector<ShapeCase> cases = {
      {Value::tuple({1}), arr_t, "META-LITERAL-ARRAY-SHAPE",
       "Metaprogramming ARRAY literal expected a list; got tuple."},
      {Value("x"), row_t, "META-LITERAL-ROW-SHAPE",
       "Metaprogramming ROW literal expected a mapping or sequence; got str."},
      {Value::list({1, 2, 3}), row_t, "META-LITERAL-ROW-ARITY",
       "Metaprogramming ROW literal expected 2 fields; got 3."},
      {Value::dict({{Value(2), Value(1)}, {Value("b"), Value(1)}}),
       deserialize_type("ROW<a BIGINT>"), "META-LITERAL-ROW-FIELD-MISSING",
       "Metaprogramming ROW literal is missing field 'a'; got keys 2, b."},
      {Value::dict({{Value("b"), Value(1)}}), deserialize_type("ROW<a BIGINT>"),
       "META-LITERAL-ROW-FIELD-MISSING",
       "Metaprogramming ROW literal is missing field 'a'; got key b."},
      {Value::dict(), deserialize_type("ROW<a BIGINT>"), "META-LITERAL-ROW-FIELD-MISSING",
       "Metaprogramming ROW literal is missing field 'a'; got keys ."},
  };
  for (const ShapeCase& c : cases) {
    try {
      python_value_to_literal_expr(c.value, c.type);
      // Reached when no exception was thrown, so a conversion that wrongly succeeds is reported
      // under the code it should have raised.
      ADD_FAILURE() << c.code;
    } catch (const ApplicationException& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(Metaprogramming, LiteralReplacement) {
  using lumora::translator::format_metaprogramming_literal_replacement;
  // The source is the text being replaced; it may be kept in place of a literal built from the
  // value.
  struct Case {
    const char* type;
    Value value;
    const char* source;
    const char* expected;
  };
  // In the first two rows the source is one whole literal of the given type, so it is kept,
  // trimmed but otherwise as spelled, and the value is ignored: the DATE row passes the number 1
  // and still yields the date. The other rows build the literal from the value, because the source
  // has another type name, more text after the literal, a stray quote or no literal form. The
  // array and row cases show that containers go through the same coercion.
  const std::vector<Case> cases = {
      {"DATE", Value(1), "  date '2024-01-01' ", "date '2024-01-01'"},
      {"JSON", Value("{}"), "JSON 'it''s'", "JSON 'it''s'"},
      {"VARCHAR", Value("O'Brien"), "JSON 'it's'", "'O''Brien'"},
      {"VARCHAR", Value(""), "x", "''"},
      {"VARCHAR", Value(), "x", "NULL"},
      {"DATE", Value(pycompat::Date::make(2024, 1, 1)), "DATE '2024-01-01' + INTERVAL '1 DAY'",
       "DATE '2024-01-01'"},
      {"DATE", Value("2024-01-02 00:00:00"), "DATE'2024-01-01'", "DATE '2024-01-02'"},
      {"INTERVAL", Value(pycompat::TimeDelta::make(1, 7200)), "x", "INTERVAL '1 DAYS 2 HOURS'"},
      {"BITSTRING", Value("0101"), "x", "BITSTRING '0101'"},
      {"BIGINT", Value(7), "DECIMAL(10, 2) '1.5'", "7"},
      {"INT", Value(7), "VARCHAR 'x'", "INT '7'"},
      {"ARRAY<BIGINT>", Value::list({1, 2}), "x", "ARRAY[1, 2]"},
      {"ROW<a BIGINT, b VARCHAR>", Value::dict({{Value("a"), Value(1)}, {Value("b"), Value("q'")}}),
       "x", "ROW(1 AS \"a\", 'q''' AS \"b\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_metaprogramming_literal_replacement(c.type, c.value, c.source), c.expected)
        << c.source;
  }
}

}  // namespace
