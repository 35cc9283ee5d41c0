#pragma once
// The written style of a type, as the parser records it, kept beside a type literal for the
// formatter: the keyword (ARRAY or LIST, ROW or STRUCT), the brackets (ANGLE, PARENS, and
// SUFFIX for arrays) and whether a TIMESTAMP or DECIMAL carried its parameters. The type
// model itself keeps none of this.

#include <string_view>

#include "pycompat/value.hpp"

namespace lumora::format {

// The key of a type literal's stylistic details that holds its written style.
inline constexpr std::string_view kTypeWrittenFormKey = "type_written_form";

// The written style of a parsed type (the parser's type value: ScalarType, ArrayType,
// RowType or RowField with their keyword arguments), as plain values: "type_keyword",
// "type_brackets", "has_explicit_params", a row's "entity", and the nested styles
// "element" (of an array) and "fields" (a list, one per row field). None for a value that
// is no parsed type.
pycompat::Value type_written_form(const pycompat::Value& parsed_type);

}  // namespace lumora::format
