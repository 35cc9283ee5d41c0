// Typed-literal validation: the message of each refused text, the error the dispatcher
// raises, interval parsing and binary normalisation.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::parser {
namespace {

using pycompat::Value;

// A row with a code but no message checks only the code. Value is the text between the quotes,
// without the type name in front.
struct Case {
  std::string type;
  std::string value;
  std::optional<std::string> code;     // none: accepted
  std::optional<std::string> message;  // checked when given
};

// Accepted literals make the dispatcher return quietly, and refused ones make it throw, so one
// loop can check both kinds of row.
TEST(TypedLiterals, DispatcherCodesAndMessages) {
  // Bounds are inclusive: BIGINT takes -9223372036854775808 and refuses one less. The form is
  // checked before the calendar, so 2024-1-5 fails on its form and 2023-02-29 on the missing leap
  // day. Timestamps refuse the T separator, an offset, hour 24 and a seventh fraction digit. Type
  // names match by exact case, and a name without a check of its own passes, so lower-case date
  // and UUID accept nonsense. A text that contains a single quote is shown in double quotes. The
  // 100000 open brackets must end in an ordinary refusal, not exhaust the stack.
  const std::vector<Case> cases = {
      {"TINYINT", "+007", {}, {}},
      {"TINYINT", "128", "LITERAL-INTEGER-INVALID-FORMAT",
       "TINYINT literals must be in the range -128 to 127; got '128'."},
      {"BIGINT", "-9223372036854775809", "LITERAL-INTEGER-INVALID-FORMAT",
       "BIGINT literals must be in the range -9223372036854775808 to 9223372036854775807; got "
       "'-9223372036854775809'."},
      {"BIGINT", "-9223372036854775808", {}, {}},
      {"INT", "1.0", "LITERAL-INTEGER-INVALID-FORMAT",
       "INT literals require an integer string with no decimal point or exponent; got '1.0'."},
      {"INT", "seven", "LITERAL-INTEGER-INVALID-FORMAT",
       "INT literals require an integer string with no decimal point or exponent; got 'seven'."},
      {"SMALLINT", "abc", "LITERAL-INTEGER-INVALID-FORMAT",
       "SMALLINT literals require an integer string; got 'abc'."},
      {"DECIMAL", "-12.50", {}, {}},
      {"DECIMAL", "12.", {}, {}},
      {"DECIMAL", ".5", "LITERAL-DECIMAL-INVALID-FORMAT",
       "DECIMAL literals require a numeric string with at most one decimal point; got '.5'."},
      {"DECIMAL", "1e5", "LITERAL-DECIMAL-INVALID-FORMAT", {}},
      {"DOUBLE", " 1_000.5 ", {}, {}},
      {"FLOAT", "-inf", {}, {}},
      {"FLOAT", "NaN", {}, {}},
      {"FLOAT", "1e-3", {}, {}},
      {"FLOAT", "1__0", "LITERAL-FLOAT-INVALID-FORMAT",
       "FLOAT literals require a numeric string; got '1__0'."},
      {"DOUBLE", "0x10", "LITERAL-FLOAT-INVALID-FORMAT", {}},
      {"DOUBLE", "", "LITERAL-FLOAT-INVALID-FORMAT", {}},
      {"BITSTRING", "", "LITERAL-BITSTRING-INVALID-FORMAT",
       "BITSTRING literals require a non-empty string of only 0 and 1."},
      {"BITSTRING", "0102", "LITERAL-BITSTRING-INVALID-FORMAT",
       "BITSTRING literals require a non-empty string of only 0 and 1; got '0102'."},
      {"BINARY", "x'0a0B'", {}, {}},
      {"BINARY", "", {}, {}},
      {"BINARY", "ABC", "LITERAL-BINARY-INVALID-FORMAT",
       "BINARY literals require an even-length hex string (for example X'0102' or BINARY '0102'); "
       "got 'ABC'."},
      {"GEOM_MULTIANY", "GEOMETRYCOLLECTION(POINT(1 2))", {}, {}},
      {"GEOM_POINT", "point (1 2)", {}, {}},
      {"GEOM_POINT", "POINTZ(1 2 3)", "LITERAL-GEOSPATIAL-INVALID-FORMAT",
       "GEOM_POINT literals require WKT starting with POINT; got 'POINTZ(1 2 3)'."},
      {"GEOG_POLYGON", "POINT(1 2)", "LITERAL-GEOSPATIAL-INVALID-FORMAT",
       "GEOG_POLYGON literals require WKT starting with POLYGON; got 'POINT(1 2)'."},
      {"GEOG_LINESTRING", "  ", "LITERAL-GEOSPATIAL-INVALID-FORMAT",
       "GEOG_LINESTRING literals require non-empty WKT text."},
      {"JSON", "[1, 2]", {}, {}},
      {"JSON", " 3 ", {}, {}},
      {"JSON", "NaN", {}, {}},
      {"JSON", "{'a': 1}", "LITERAL-JSON-INVALID-FORMAT",
       "JSON literals require valid JSON text; got \"{'a': 1}\"."},
      {"JSON", "", "LITERAL-JSON-INVALID-FORMAT", {}},
      {"JSON", std::string(100000, '['), "LITERAL-JSON-INVALID-FORMAT", {}},
      {"INTERVAL", "", {}, {}},
      {"INTERVAL", "1 WEEK", "LITERAL-INTERVAL-INVALID-FORMAT",
       "INTERVAL literals require ISO-8601 form (for example P1D) or a quantity and unit (for "
       "example '3 DAYS 1 "
       "MINUTE'); got '1 WEEK'."},
      {"DATE", "2024-02-29", {}, {}},
      {"DATE", "2023-02-29", "LITERAL-DATE-INVALID-FORMAT",
       "DATE literal '2023-02-29' is not a valid calendar date."},
      {"DATE", "0000-01-01", "LITERAL-DATE-INVALID-FORMAT",
       "DATE literal '0000-01-01' is not a valid calendar date."},
      {"DATE", "2024-01-15T10:00", "LITERAL-DATE-INVALID-FORMAT",
       "DATE literals require the string format YYYY-MM-DD with no time component; got "
       "'2024-01-15T10:00'. Use "
       "TIMESTAMP for date-and-time values."},
      {"DATE", " 2024-01-15", "LITERAL-DATE-INVALID-FORMAT",
       "DATE literals require the string format YYYY-MM-DD; got ' 2024-01-15'."},
      {"DATE", "2024-1-5", "LITERAL-DATE-INVALID-FORMAT", {}},
      {"TIMESTAMP", "2024-01-15", {}, {}},
      {"TIMESTAMPTZ", "2024-01-15 23:59:59.123456", {}, {}},
      {"TIMESTAMP", "2024-01-15 23:59:59.1234567", "LITERAL-TIMESTAMP-INVALID-FORMAT",
       "TIMESTAMP literals require YYYY-MM-DD, or YYYY-MM-DD HH:MM:SS with optional fractional "
       "seconds up to 6 digits; "
       "got '2024-01-15 23:59:59.1234567'."},
      {"TIMESTAMP", "2024-01-15T10:00:00", "LITERAL-TIMESTAMP-INVALID-FORMAT", {}},
      {"TIMESTAMP", "2024-01-15 10:00:00+01", "LITERAL-TIMESTAMP-INVALID-FORMAT", {}},
      {"TIMESTAMP", "2024-01-15 24:00:00", "LITERAL-TIMESTAMP-INVALID-FORMAT",
       "TIMESTAMP literal '2024-01-15 24:00:00' has an invalid time component."},
      {"TIMESTAMP", "2024-01-15 10:60:00", "LITERAL-TIMESTAMP-INVALID-FORMAT", {}},
      {"TIMESTAMP", "2024-02-30 10:00:00", "LITERAL-TIMESTAMP-INVALID-FORMAT",
       "TIMESTAMP literal date part '2024-02-30' is not a valid calendar date."},
      {"BOOLEAN", "true", "LITERAL-BOOLEAN-USE-KEYWORD",
       "BOOLEAN literals must be written as TRUE or FALSE, not BOOLEAN '...'."},
      {"VARCHAR", "x", "LITERAL-VARCHAR-USE-STRING",
       "VARCHAR literals must be written as 'text' in single quotes without a VARCHAR prefix."},
      {"date", "nonsense", {}, {}},
      {"UUID", "nonsense", {}, {}},
      {"DATE", "it's", "LITERAL-DATE-INVALID-FORMAT",
       "DATE literals require the string format YYYY-MM-DD; got \"it's\"."},
  };
  // Any position would do. It is passed in with each literal and must come back unchanged on the
  // exception.
  const Value location =
      Value::list({Value::dict({{Value("line"), Value(1)}, {Value("column"), Value(7)}})});
  for (const Case& c : cases) {
    // The trace is cut to 40 characters because of the row with 100000 brackets.
    SCOPED_TRACE(c.type + " '" + c.value.substr(0, 40) + "'");
    try {
      validate_typed_literal_string(c.type, c.value, location);
      // Reached only when nothing was thrown, so a row that expects a code fails here.
      EXPECT_FALSE(c.code.has_value()) << "accepted";
    } catch (const shared::UserException& e) {
      // Must stop the test: the next line reads the code, which an accepted row does not have.
      ASSERT_TRUE(c.code.has_value()) << e.message();
      EXPECT_EQ(e.code(), *c.code);
      if (c.message) {
        EXPECT_EQ(e.message(), *c.message);
      }
      EXPECT_EQ(e.location(), location);
    }
  }
}

// Builds the nine-part result of an interval. As the rows below show, the first six parts are
// years, months, days, hours, minutes and seconds, and the last is nanoseconds.
std::vector<Value> components(std::initializer_list<std::int64_t> values) {
  std::vector<Value> out;
  for (std::int64_t v : values) out.emplace_back(v);
  return out;
}

TEST(TypedLiterals, Intervals) {
  struct Interval {
    std::string text;
    // None means that the text is refused. That differs from nine zeros, the result for an empty
    // or blank text.
    std::optional<std::vector<Value>> expected;
  };
  // The ISO form needs upper case and at least one quantity, takes no weeks or fractions, and
  // allows a bare T at the end, as in P1DT. The worded form takes units in either case, singular
  // or plural, each at most once, with single spaces and no commas. A minus belongs to its own
  // quantity: -2 hours 5 nanosecond gives -2 in the fourth part and 5 in the ninth. A plus is
  // refused.
  const std::vector<Interval> cases = {
      {"P1Y2M3DT4H5M6S", components({1, 2, 3, 4, 5, 6, 0, 0, 0})},
      {" P1D ", components({0, 0, 1, 0, 0, 0, 0, 0, 0})},
      {"P1DT", components({0, 0, 1, 0, 0, 0, 0, 0, 0})},
      {"p1d", std::nullopt},
      {"P", std::nullopt},
      {"PT", std::nullopt},
      {"P1W", std::nullopt},
      {"P1.5D", std::nullopt},
      {"3 DAYS 1 MINUTE", components({0, 0, 3, 0, 1, 0, 0, 0, 0})},
      {"-2 hours 5 nanosecond", components({0, 0, 0, -2, 0, 0, 0, 0, 5})},
      {"007 DAYS", components({0, 0, 7, 0, 0, 0, 0, 0, 0})},
      {"1 day 2 days", std::nullopt},
      {"3  DAYS", std::nullopt},
      {"3 DAYS, 1 MINUTE", std::nullopt},
      {"+3 DAYS", std::nullopt},
      {"1 WEEK", std::nullopt},
      {"", components({0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"   ", components({0, 0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const Interval& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_interval_string(c.text), c.expected);
  }
  // Quantities have no size limit.
  const auto huge = parse_interval_string("123456789012345678901234567890 SECONDS");
  // Stops the test before the value is read from an empty result.
  ASSERT_TRUE(huge.has_value());
  // Index 5 is the seconds part. The 30 digits do not fit in 64 bits, so the value is compared as
  // text.
  EXPECT_EQ((*huge)[5].str(), "123456789012345678901234567890");
}

TEST(TypedLiterals, BinaryAndBounds) {
  // The wrapper is removed whether its x is small or capital, outer spaces are trimmed and the
  // digits are raised to upper case.
  EXPECT_EQ(normalize_binary_literal_hex("x'0a0B'"), "0A0B");
  EXPECT_EQ(normalize_binary_literal_hex(" 0a0b "), "0A0B");
  // Empty input is valid and gives an empty string, with or without the wrapper. None is kept for
  // refusals.
  EXPECT_EQ(normalize_binary_literal_hex("X''"), "");
  EXPECT_EQ(normalize_binary_literal_hex(""), "");
  // Three digits do not make whole bytes, and G in the next check is not a hex digit.
  EXPECT_EQ(normalize_binary_literal_hex("ABC"), std::nullopt);
  EXPECT_EQ(normalize_binary_literal_hex("X'0G'"), std::nullopt);
  // Stops here on a wrong size, so the index below stays in range. The order of the table is fixed
  // too: SMALLINT comes second.
  ASSERT_EQ(INTEGER_BOUNDS.size(), 4u);
  EXPECT_EQ(INTEGER_BOUNDS[1].type_name, "SMALLINT");
  EXPECT_EQ(geospatial_literal_types().size(), 14u);
  // This check returns its message instead of throwing, and an unknown geospatial type is refused
  // whatever the text is.
  EXPECT_EQ(validate_geospatial_literal_string("GEOM_CIRCLE", "x"),
            "Typed literals do not support geospatial type GEOM_CIRCLE.");
}

}  // namespace
}  // namespace lumora::parser
