/*
 * Checks the quoted text of typed literals such as DATE '...' or DECIMAL '...' before it is used.
 * One dispatcher picks a validator by type name and throws a user error when that validator
 * returns a message; an empty result means the text is accepted. The validators mostly work in two
 * stages, first the shape of the characters and then the value, so the later stage may read fixed
 * offsets without checking them again. The tables of integer bounds, spatial keywords and interval
 * units are constant and shared by the lookups.
 */
#include "lumora/_engine/components/parser/typed_literal_validation.hpp"

#include <array>
#include <cmath>
#include <span>

#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/type_names.hpp"
#include "pycompat/bigint.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/json.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {

using pycompat::Value;

// Both ends are inclusive: '127' is a valid TINYINT and '128' is not. Names are compared exactly,
// so a lower-case type name finds no row.
const std::vector<IntegerBounds> INTEGER_BOUNDS = {
    {"TINYINT", -128, 127},
    {"SMALLINT", -32768, 32767},
    {"INT", -2147483648LL, 2147483647LL},
    {"BIGINT", INT64_MIN, INT64_MAX},
};

// The null result doubles as the answer to "is this an integer type", which the dispatcher at the
// end relies on. The pointer leads into the global table and needs no release.
const IntegerBounds* find_integer_bounds(std::string_view type_name) {
  for (const IntegerBounds& bounds : INTEGER_BOUNDS) {
    if (bounds.type_name == type_name) return &bounds;
  }
  return nullptr;
}

namespace {

// Both fields hold views, not copies, so the text behind them must live as long as the static
// table built below.
struct WktPrefixes {
  std::string_view type_name;
  std::vector<std::string_view> keywords;
};

const std::vector<WktPrefixes>& wkt_type_prefixes() {
  static const std::vector<WktPrefixes> table = [] {
    const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> rows = {
        {"POINT", {"POINT"}},
        {"LINESTRING", {"LINESTRING"}},
        {"POLYGON", {"POLYGON"}},
        {"MULTIPOINT", {"MULTIPOINT"}},
        {"MULTILINESTRING", {"MULTILINESTRING"}},
        {"MULTIPOLYGON", {"MULTIPOLYGON"}},
        {"MULTIANY",
         {"POINT", "LINESTRING", "POLYGON", "MULTIPOINT", "MULTILINESTRING", "MULTIPOLYGON",
          "GEOMETRYCOLLECTION"}},
    };
    // The type names run GEOM_x, GEOG_x in the order of the rows.
    const std::span<const std::string_view> names = shared::geo_type_names();
    std::vector<WktPrefixes> out;
    // Each row takes two consecutive names, so the name list must hold at least twice as many
    // entries as there are rows, in the same order. Row 2, POLYGON, takes names[4] and names[5]. A
    // type inserted in one list alone would shift the keywords of the types after it.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      out.push_back({names[2 * i], rows[i].second});
      out.push_back({names[2 * i + 1], rows[i].second});
    }
    return out;
  }();
  return table;
}

const WktPrefixes* find_wkt(std::string_view type_name) {
  for (const WktPrefixes& row : wkt_type_prefixes()) {
    if (row.type_name == type_name) return &row;
  }
  return nullptr;
}

std::string quoted(std::string_view text) { return pycompat::repr_str(text); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty text is refused, so a caller that gets true knows there is at least one digit.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Does no checking of its own: the callers pass two or four characters that a shape test has
// already found to be digits, so the sum stays far inside int.
int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// "YYYY-MM-DD" with digits in place.
bool date_shape(std::string_view s) {
  // The length is tested first, which keeps the indexing and the substr calls after it within the
  // text.
  return s.size() == 10 && all_digits(s.substr(0, 4)) && s[4] == '-' &&
         all_digits(s.substr(5, 2)) && s[7] == '-' && all_digits(s.substr(8, 2));
}

// A "YYYY-MM-DD" text that names a real day of the Gregorian calendar, years 1 to 9999.
bool real_date(std::string_view s) {
  // Relies on date_shape having passed; the offsets are read without another check.
  const int year = number(s.substr(0, 4));
  const int month = number(s.substr(5, 2));
  const int day = number(s.substr(8, 2));
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Centuries are leap years only when divisible by 400: 2000 is one, 1900 is not. For 2024-02-29
  // the last day becomes 28 + 1 = 29, so the date is accepted, while 2023-02-29 is refused.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" with one to six fraction digits after a point.
bool timestamp_shape(std::string_view s) {
  if (s.size() < 10 || !date_shape(s.substr(0, 10))) return false;
  if (s.size() == 10) return true;
  std::string_view t = s.substr(10);
  // The time part keeps its leading space, so " 10:20:30" has nine characters, with the colons at
  // offsets 3 and 6. The length test comes first and guards the indexing.
  if (t.size() < 9 || t[0] != ' ' || !all_digits(t.substr(1, 2)) || t[3] != ':' ||
      !all_digits(t.substr(4, 2)) || t[6] != ':' || !all_digits(t.substr(7, 2))) {
    return false;
  }
  if (t.size() == 9) return true;
  std::string_view fraction = t.substr(9);
  // The size counts the point as well, so 2 to 7 characters mean one to six digits. The part
  // cannot be empty here, because a text of exactly nine characters has already returned.
  return fraction[0] == '.' && fraction.size() >= 2 && fraction.size() <= 7 &&
         all_digits(fraction.substr(1));
}

// [+-]?digits
bool integer_shape(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return all_digits(s);
}

// [+-]?digits(.digits*)?
// The most digits a DECIMAL holds.
constexpr std::size_t kDecimalMaxWidth = 38;

// Digits are required before the point but not after it: "12." passes and ".5" does not. In
// "1.2.3" the second point falls into the fraction, where it fails the digit test.
bool decimal_shape(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  const std::size_t point = s.find('.');
  if (point == std::string_view::npos) return all_digits(s);
  const std::string_view fraction = s.substr(point + 1);
  return all_digits(s.substr(0, point)) && (fraction.empty() || all_digits(fraction));
}

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The deepest nesting of arrays and objects outside JSON strings.
std::size_t json_nesting(std::string_view s) {
  // Brackets are only counted, not matched by kind, since the decoder judges the syntax
  // afterwards. The text [{"a": "]"}] gives 2, because the bracket inside the string is ignored.
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth test above keeps the unsigned counter from wrapping round on a surplus closing
      // bracket.
      --depth;
    }
  }
  return deepest;
}

// JSON text nested deeper than this is refused as invalid (the host's decoder would stop
// at its recursion limit).
constexpr std::size_t kMaxJsonNesting = 900;

// The order fixes the index of each interval component, and the ISO pattern's six groups line up
// with the first six entries. Reordering the units would silently move quantities to other
// components.
const std::array<std::string_view, 9> kIntervalUnits = {
    "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "MILLISECOND", "MICROSECOND", "NANOSECOND"};

std::vector<Value> zero_components() { return std::vector<Value>(kIntervalUnits.size(), Value(0)); }

}  // namespace

const std::vector<std::string_view>& geospatial_literal_types() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const WktPrefixes& row : wkt_type_prefixes()) out.push_back(row.type_name);
    return out;
  }();
  return names;
}

LiteralMessage validate_date_literal_string(std::string_view value) {
  if (date_shape(value)) {
    if (real_date(value)) return std::nullopt;
    return "DATE literal " + quoted(value) + " is not a valid calendar date.";
  }
  // Reached when the whole text is not a plain date. A valid date shape followed by a space or T,
  // as in "2024-01-05 10:00", gets the message that points to TIMESTAMP; other text gets the
  // general one.
  if (value.size() > 10 && date_shape(value.substr(0, 10)) &&
      (value[10] == ' ' || value[10] == 'T')) {
    return "DATE literals require the string format YYYY-MM-DD with no time component; got " +
           quoted(value) + ". Use TIMESTAMP for date-and-time values.";
  }
  return "DATE literals require the string format YYYY-MM-DD; got " + quoted(value) + ".";
}

LiteralMessage validate_timestamp_literal_string(std::string_view value) {
  if (!timestamp_shape(value)) {
    return "TIMESTAMP literals require YYYY-MM-DD, or YYYY-MM-DD HH:MM:SS with optional fractional "
           "seconds up to 6 "
           "digits; got " +
           quoted(value) + ".";
  }
  if (!real_date(value.substr(0, 10))) {
    return "TIMESTAMP literal date part " + quoted(value.substr(0, 10)) +
           " is not a valid calendar date.";
  }
  if (value.size() == 10) return std::nullopt;
  // The offsets count from the start of the whole text: in "2024-01-05 10:20:30" the hour is at
  // 11, the minute at 14 and the second at 17. The shape test above makes them valid, and a
  // date-only text has returned already.
  const int hour = number(value.substr(11, 2));
  const int minute = number(value.substr(14, 2));
  const int second = number(value.substr(17, 2));
  // The hour 24 and the second 60 are both refused.
  if (hour > 23 || minute > 59 || second > 59) {
    return "TIMESTAMP literal " + quoted(value) + " has an invalid time component.";
  }
  return std::nullopt;
}

std::optional<std::vector<Value>> _parse_iso8601_interval_string(std::string_view interval_string) {
  static const pycompat::re::PatternPtr re = pycompat::re::compile(
      "P(?:([0-9]+)Y)?(?:([0-9]+)M)?(?:([0-9]+)D)?(?:T(?:([0-9]+)H)?(?:([0-9]+)M)?(?:([0-9]+)S)?)?",
      0);
  // An M before the T counts months and an M after it counts minutes. "P1Y2M10DT2H30M" fills the
  // first six components with 1, 2, 10, 2, 30 and 0.
  const std::string_view trimmed = pycompat::strip(interval_string);
  std::optional<pycompat::re::Match> match = re->fullmatch(trimmed);
  if (!match) return std::nullopt;
  std::vector<Value> components = zero_components();
  bool any = false;
  for (std::size_t group = 1; group <= 6; ++group) {
    if (!match->participated(group)) continue;
    any = true;
    components[group - 1] = pycompat::parse_int(match->group_text(group));
  }
  // Each group is optional, so the pattern also matches a bare "P" or "PT". Those carry no
  // quantity and are refused here.
  if (!any) return std::nullopt;
  return components;
}

std::optional<std::vector<Value>> parse_interval_string(std::string_view interval_string) {
  static const pycompat::re::PatternPtr re =
      pycompat::re::compile("(-?[0-9]+)\\s+([A-Za-z]+)", pycompat::re::IGNORECASE);
  const std::string_view trimmed = pycompat::strip(interval_string);
  if (pycompat::upper(trimmed).starts_with("P")) return _parse_iso8601_interval_string(trimmed);
  std::vector<Value> components = zero_components();
  // Blank text is a valid interval with all components zero, not a failure.
  if (trimmed.empty()) return components;
  const std::vector<pycompat::re::Match> matches = re->finditer(interval_string);
  if (matches.empty()) return std::nullopt;
  // One flag for each entry of kIntervalUnits; the size must follow that array.
  std::array<bool, 9> seen{};
  std::string rebuilt;
  for (const pycompat::re::Match& match : matches) {
    const std::string_view quantity = match.group_text(1);
    const std::string_view unit = match.group_text(2);
    std::string word = pycompat::upper(unit);
    // The array size stands for "no unit found", as it is no valid index.
    std::size_t index = kIntervalUnits.size();
    for (std::size_t i = 0; i < kIntervalUnits.size(); ++i) {
      if (word == kIntervalUnits[i] || word == std::string(kIntervalUnits[i]) + "S") index = i;
    }
    // A unit may occur once, in singular or plural: "1 DAY 2 DAYS" is refused and not added up.
    if (index == kIntervalUnits.size() || seen[index]) return std::nullopt;
    seen[index] = true;
    components[index] = pycompat::parse_int(quantity);
    if (!rebuilt.empty()) rebuilt += ' ';
    rebuilt.append(quantity).append(" ").append(unit);
  }
  // The search skips over text it cannot match, so the matched pairs are joined again and compared
  // with the input. "3 DAYS, 1 MINUTE" is rebuilt without the comma and refused; two spaces
  // between number and unit fail the same way. The unit is rebuilt as written, so lower case still
  // passes. "3 DAYS 1 MINUTE" sets component 2 to 3 and component 4 to 1.
  if (rebuilt != trimmed) return std::nullopt;
  return components;
}

LiteralMessage validate_interval_literal_string(std::string_view value) {
  if (parse_interval_string(value)) return std::nullopt;
  return "INTERVAL literals require ISO-8601 form (for example P1D) or a quantity and unit (for "
         "example '3 DAYS 1 "
         "MINUTE'); got " +
         quoted(value) + ".";
}

LiteralMessage validate_integer_literal_string(std::string_view value, std::string_view type_name) {
  const std::string name(type_name);
  if (!integer_shape(value)) {
    const bool looks_decimal = value.find('.') != std::string_view::npos ||
                               value.find('e') != std::string_view::npos ||
                               value.find('E') != std::string_view::npos;
    if (looks_decimal) {
      return name + " literals require an integer string with no decimal point or exponent; got " +
             quoted(value) + ".";
    }
    return name + " literals require an integer string; got " + quoted(value) + ".";
  }
  const IntegerBounds* bounds = find_integer_bounds(type_name);
  // A type name without bounds is accepted on its shape alone.
  if (bounds == nullptr) return std::nullopt;
  // No integer type holds more than a few dozen digits: a longer text is out of range
  // without reading it as a number.
  constexpr std::size_t kLongestIntegerText = 64;
  // The empty Value stands for a number too long to read. It is not an int64, so it falls into the
  // out-of-range message below.
  const Value parsed = value.size() > kLongestIntegerText ? Value() : pycompat::parse_int(value);
  // The is_int64 test must come before as_int: "9223372036854775808" is one above the BIGINT
  // maximum and does not fit that type.
  const bool in_range =
      parsed.is_int64() && parsed.as_int() >= bounds->minimum && parsed.as_int() <= bounds->maximum;
  if (in_range) return std::nullopt;
  return name + " literals must be in the range " + std::to_string(bounds->minimum) + " to " +
         std::to_string(bounds->maximum) + "; got " + quoted(value) + ".";
}

LiteralMessage validate_decimal_literal_string(std::string_view value) {
  if (!decimal_shape(value)) {
    return "DECIMAL literals require a numeric string with at most one decimal point; got " +
           quoted(value) + ".";
  }
  // The literal is a DECIMAL of as many digits as it is written with (its integer digits
  // without leading zeros, and all its fraction digits), which no database holds beyond 38.
  std::string_view digits = value;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  const std::size_t point = digits.find('.');
  // Without a point the position is npos, and substr then returns all the digits.
  std::string_view whole = digits.substr(0, point);
  const std::size_t scale = point == std::string_view::npos ? 0 : digits.size() - point - 1;
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  // For "-007.50" the whole part shrinks to "7" and the scale is 2, so the width is 3. For "0.05"
  // the whole part is empty and the width is 2. Trailing zeros of the fraction count.
  const std::size_t width = whole.size() + scale;
  if (width > kDecimalMaxWidth) {
    return "DECIMAL literals hold at most " + std::to_string(kDecimalMaxWidth) + " digits; got " +
           quoted(value) + ", which has " + std::to_string(width) +
           ". Write it with fewer digits, or as a DOUBLE with an exponent (1.5e40).";
  }
  return std::nullopt;
}

namespace {

// Accepts either word in any letter case, with one optional sign and surrounding blanks, such as "
// -Infinity ".
bool spells_infinity(std::string_view value) {
  const std::string word = pycompat::lower(pycompat::strip(value));
  std::string_view rest = word;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  return rest == "inf" || rest == "infinity";
}

}  // namespace

LiteralMessage validate_float_literal_string(std::string_view value, std::string_view type_name) {
  try {
    // A number beyond the double range reads as an infinity: only the words of the
    // infinities may give one.
    const double parsed = pycompat::parse_float(value);
    // "1e400" is well-formed but reads as an infinity, so it gets the range message; "inf" reads
    // as the same value and passes.
    if (std::isinf(parsed) && !spells_infinity(value)) {
      return std::string(type_name) + " literals must lie within +/-1.7976931348623157e+308; got " +
             quoted(value) + ".";
    }
    return std::nullopt;
  } catch (const pycompat::ValueError&) {
    return std::string(type_name) + " literals require a numeric string; got " + quoted(value) +
           ".";
  }
}

LiteralMessage validate_bitstring_literal_string(std::string_view value) {
  if (value.empty())
    return std::string("BITSTRING literals require a non-empty string of only 0 and 1.");
  for (char c : value) {
    if (c != '0' && c != '1') {
      return "BITSTRING literals require a non-empty string of only 0 and 1; got " + quoted(value) +
             ".";
    }
  }
  return std::nullopt;
}

std::optional<std::string> normalize_binary_literal_hex(std::string_view value) {
  std::string_view digits = pycompat::strip(value);
  // Three characters is the shortest wrapped form, X'' with nothing inside, and the size test
  // keeps the subtraction below from going under zero.
  if (digits.size() >= 3 && (digits[0] == 'X' || digits[0] == 'x') && digits[1] == '\'' &&
      digits.back() == '\'') {
    const std::string_view inner = digits.substr(2, digits.size() - 3);
    bool all_hex = true;
    for (char c : inner) all_hex = all_hex && is_hex(c);
    // If the inner text is not all hex, the wrapper stays on and the text is refused further down,
    // by its length or by the X and the quotes.
    if (all_hex) digits = inner;
  }
  // Two hex digits make one byte. Empty text has even length and yields an empty string, which
  // still counts as a valid result; only nullopt means failure.
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(digits.size());
  for (char c : digits) {
    if (!is_hex(c)) return std::nullopt;
    out += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

LiteralMessage validate_binary_literal_string(std::string_view value) {
  if (normalize_binary_literal_hex(value)) return std::nullopt;
  return "BINARY literals require an even-length hex string (for example X'0102' or BINARY "
         "'0102'); got " +
         quoted(value) + ".";
}

LiteralMessage validate_geospatial_literal_string(std::string_view literal_type,
                                                  std::string_view value) {
  const WktPrefixes* row = find_wkt(literal_type);
  if (row == nullptr)
    return "Typed literals do not support geospatial type " + std::string(literal_type) + ".";
  const std::string_view trimmed = pycompat::strip(value);
  if (trimmed.empty()) return std::string(literal_type) + " literals require non-empty WKT text.";
  std::size_t letters = 0;
  // The keyword ends at the first character that is not an ASCII letter, so "POINT(1 2)" and
  // "point (1 2)" both give POINT, while "POINTZ (1 2 3)" gives POINTZ and is refused. The
  // coordinates after the keyword are not examined.
  while (letters < trimmed.size() && ((trimmed[letters] >= 'A' && trimmed[letters] <= 'Z') ||
                                      (trimmed[letters] >= 'a' && trimmed[letters] <= 'z'))) {
    ++letters;
  }
  const std::string keyword = pycompat::upper(trimmed.substr(0, letters));
  std::string listed;
  // The loop collects the accepted keywords while it compares, so the list is complete exactly
  // when nothing matched and the message needs it.
  for (std::string_view accepted : row->keywords) {
    if (keyword == accepted) return std::nullopt;
    if (!listed.empty()) listed += ", ";
    listed += accepted;
  }
  return std::string(literal_type) + " literals require WKT starting with " + listed + "; got " +
         quoted(value) + ".";
}

LiteralMessage validate_json_literal_string(std::string_view value) {
  // The depth is measured before the decoder runs, so text over the limit never reaches it.
  bool valid = json_nesting(value) <= kMaxJsonNesting;
  if (valid) {
    try {
      (void)pycompat::loads(value);
    } catch (const pycompat::Error&) {
      valid = false;
    }
  }
  if (valid) return std::nullopt;
  return "JSON literals require valid JSON text; got " + quoted(value) + ".";
}

// Each branch sets the error code together with the validator's result, and the code is used only
// if there is a message. A type name that fits no branch leaves the message empty and passes
// unchecked. BOOLEAN and VARCHAR have no valid typed form, so their branches set a message
// whatever the text is.
void validate_typed_literal_string(std::string_view literal_type, std::string_view value,
                                   const Value& location) {
  std::string_view code;
  LiteralMessage message;
  const auto is_geospatial = [&] { return find_wkt(literal_type) != nullptr; };
  if (find_integer_bounds(literal_type) != nullptr) {
    code = "LITERAL-INTEGER-INVALID-FORMAT";
    message = validate_integer_literal_string(value, literal_type);
  } else if (literal_type == "DECIMAL") {
    code = "LITERAL-DECIMAL-INVALID-FORMAT";
    message = validate_decimal_literal_string(value);
  } else if (literal_type == "FLOAT" || literal_type == "DOUBLE") {
    code = "LITERAL-FLOAT-INVALID-FORMAT";
    message = validate_float_literal_string(value, literal_type);
  } else if (literal_type == "BITSTRING") {
    code = "LITERAL-BITSTRING-INVALID-FORMAT";
    message = validate_bitstring_literal_string(value);
  } else if (literal_type == "BINARY") {
    code = "LITERAL-BINARY-INVALID-FORMAT";
    message = validate_binary_literal_string(value);
  } else if (is_geospatial()) {
    code = "LITERAL-GEOSPATIAL-INVALID-FORMAT";
    message = validate_geospatial_literal_string(literal_type, value);
  } else if (literal_type == "JSON") {
    code = "LITERAL-JSON-INVALID-FORMAT";
    message = validate_json_literal_string(value);
  } else if (literal_type == "INTERVAL") {
    code = "LITERAL-INTERVAL-INVALID-FORMAT";
    message = validate_interval_literal_string(value);
  } else if (literal_type == "DATE") {
    code = "LITERAL-DATE-INVALID-FORMAT";
    message = validate_date_literal_string(value);
  } else if (literal_type == "TIMESTAMP" || literal_type == "TIMESTAMPTZ") {
    code = "LITERAL-TIMESTAMP-INVALID-FORMAT";
    message = validate_timestamp_literal_string(value);
  } else if (literal_type == "BOOLEAN") {
    code = "LITERAL-BOOLEAN-USE-KEYWORD";
    message = "BOOLEAN literals must be written as TRUE or FALSE, not BOOLEAN '...'.";
  } else if (literal_type == "VARCHAR") {
    code = "LITERAL-VARCHAR-USE-STRING";
    message =
        "VARCHAR literals must be written as 'text' in single quotes without a VARCHAR prefix.";
  }
  if (message) throw shared::UserException(std::string(code), std::move(*message), location);
}

}  // namespace lumora::parser
