#pragma once
// The comparison chapter of the function catalogue: the ordering comparisons (<, >, <=,
// >=) as operator and function entries, with their SQL templates and documentation.
//
// A comparison on FLOAT or DOUBLE operands, or given the optional `digits`, yields NULL
// when an operand is NaN, compares the raw values when an operand is infinite or too
// large for DECIMAL(38, scale), and otherwise compares the operands staged into
// DECIMAL(38, scale), the scale being `digits` or 15.

#include <string>
#include <string_view>

#include "lumora/_engine/shared/enums.hpp"

namespace lumora::translator::functions {

inline constexpr int kFloatCompareDecimalWidth = 38;
inline constexpr int kFloatCompareDecimalScale = 15;

// The documentation passage shared by every float-aware comparison entry.
extern const std::string kFloatPrecisionCompareNotes;

// The ordering template of `op` for a language: the generic text (DuckDB spelling) for
// SQL, DuckDB and every language without a spelling of its own; TRINO and BIGQUERY get
// their own names of the NaN and infinity tests, a standard NULL cast and (BigQuery) the
// safe cast into BIGNUMERIC.
std::string sql_template_ordering_cmp(std::string_view op,
                                      shared::LanguageEnum language = shared::LanguageEnum::SQL);

// Registers the ordering entries (the chapter loader).
void load_comparison_ordering();

}  // namespace lumora::translator::functions
