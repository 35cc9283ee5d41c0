#pragma once
// Text shared by the documentation of several catalogue chapters.

#include <string>
#include <string_view>

namespace lumora::translator::functions {

// The railroad-diagram text of a variadic call NAME(value, value, ...) with at least two
// values: a leading line break, ten lines, none after the last. Both names are copied as
// given, without escaping.
std::string generate_unbounded_railroad(std::string_view function_name,
                                        std::string_view value_name);

}  // namespace lumora::translator::functions
