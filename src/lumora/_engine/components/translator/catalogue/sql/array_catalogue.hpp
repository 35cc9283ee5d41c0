#pragma once
// The documentation links of the array entries and of the array-of-rows entries (the
// records themselves are data: catalogue/data/array.json).

namespace lumora::translator::functions {

inline constexpr const char* kArraySeeAlso =
    "[Array functions](/docs/omrel/syntax_reference/all_functions/array)";
inline constexpr const char* kArrayOfRowsSeeAlso =
    "[Array-of-rows functions](/docs/omrel/syntax_reference/all_functions/array_of_rows)";

}  // namespace lumora::translator::functions
