#pragma once
// The record builder that the array chapters share: one function entry of the array
// module with its name, category, tree builder, positions and inference mode; the
// chapters add signatures, templates, documentation and examples.

#include <string>

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::translator::functions {

inline constexpr const char* kArrayModule =
    "lumora._engine.components.translator.functions.sql.array";

// The documentation links of the array entries and of the array-of-rows entries.
inline constexpr const char* kArraySeeAlso =
    "[Array functions](/docs/omrel/syntax_reference/all_functions/array)";
inline constexpr const char* kArrayOfRowsSeeAlso =
    "[Array-of-rows functions](/docs/omrel/syntax_reference/all_functions/array_of_rows)";

datamodel::FunctionConfig array_entry(std::string name, shared::FunctionCategoryEnum category,
                                      datamodel::SqlglotBuilder builder,
                                      const catalogue::Positions& positions,
                                      shared::InferenceModeEnum mode);

// Positions that all evaluate DYNAMIC_FULL.
catalogue::Positions dynamic_positions(std::initializer_list<const char*> names);

// Notes written as an indented list: a line break, then "    - " + line + a line break per
// line, then four blanks.
std::string indented_notes(std::initializer_list<const char*> lines);

// An example value of DOUBLE compared to five decimals.
datamodel::ExampleOutSpec double_out(const char* value);

}  // namespace lumora::translator::functions
