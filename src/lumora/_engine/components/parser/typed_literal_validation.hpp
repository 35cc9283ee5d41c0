#pragma once
// Validation of typed literals (a type name followed by quoted text, such as BINARY '0102')
// before their text becomes a value.
//
// Each validator returns nothing for acceptable text and the user-facing message otherwise;
// validate_typed_literal_string runs the validator of a literal type and raises the user
// error of that type (code "LITERAL-...-INVALID-FORMAT" and the like) with the caller's
// location. Messages quote the text as Python's repr does ('2024-13-01', "it's").
//
// Digits in the literal forms are the ASCII digits 0 to 9.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pycompat/value.hpp"

namespace lumora::parser {

// The inclusive value range of an integer type.
struct IntegerBounds {
  std::string_view type_name;
  std::int64_t minimum;
  std::int64_t maximum;
};
// TINYINT, SMALLINT, INT and BIGINT, in this order.
extern const std::vector<IntegerBounds> INTEGER_BOUNDS;
// The bounds of a type name, or null.
const IntegerBounds* find_integer_bounds(std::string_view type_name);

// The fourteen geospatial literal types (GEOM_POINT, GEOG_POINT, ...), in table order.
const std::vector<std::string_view>& geospatial_literal_types();

using LiteralMessage = std::optional<std::string>;

LiteralMessage validate_date_literal_string(std::string_view value);
LiteralMessage validate_timestamp_literal_string(std::string_view value);
LiteralMessage validate_interval_literal_string(std::string_view value);
// `type_name` is one of the INTEGER_BOUNDS types.
LiteralMessage validate_integer_literal_string(std::string_view value, std::string_view type_name);
LiteralMessage validate_decimal_literal_string(std::string_view value);
// `type_name` (FLOAT or DOUBLE) appears in the message only.
LiteralMessage validate_float_literal_string(std::string_view value, std::string_view type_name);
LiteralMessage validate_bitstring_literal_string(std::string_view value);
LiteralMessage validate_binary_literal_string(std::string_view value);
LiteralMessage validate_geospatial_literal_string(std::string_view literal_type,
                                                  std::string_view value);
LiteralMessage validate_json_literal_string(std::string_view value);

// The nine components YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MILLISECOND, MICROSECOND,
// NANOSECOND (integers of any size), or nothing when the text is not an interval: an
// ISO-8601 form ("P1Y2M3DT4H5M6S") or quantity-unit pairs ("3 DAYS 1 MINUTE"). An empty or
// blank text gives nine zeros.
std::optional<std::vector<pycompat::Value>> parse_interval_string(std::string_view interval_string);
std::optional<std::vector<pycompat::Value>> _parse_iso8601_interval_string(
    std::string_view interval_string);

// The upper-case hex digits of a binary literal text ("0a0B", "X'0a0B'"), or nothing when
// the length is odd or a character is not a hex digit.
std::optional<std::string> normalize_binary_literal_hex(std::string_view value);

// Raises UserException with the code of `literal_type` and the validator's message when the
// text is not acceptable; BOOLEAN and VARCHAR literals are always refused; type names that
// have no validation (compared exactly, upper case) pass.
void validate_typed_literal_string(std::string_view literal_type, std::string_view value,
                                   const pycompat::Value& location = {});

}  // namespace lumora::parser
