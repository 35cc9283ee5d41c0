#pragma once
// The conversion chapter of the function catalogue: the casts (CAST, CAST_PG, UNSAFE_CAST,
// TRY_CAST), the value constructors (PARENTHESIZED, the backtick constructor, NULL, EMPTY),
// EXTRACT with its operator form, TYPEOF and SQLTYPEOF. The records, with their templates,
// are data (catalogue/data/conversion.json); this header holds what the tree builders of
// the casts share.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator::functions {

// The catalogue module of the chapter's records.
inline constexpr const char* kConversionModule =
    "lumora._engine.components.translator.functions.sql.conversion";

// --- cast trees ---------------------------------------------------------------------------

// The tree of a cast call; `cast_name` is "CAST" or "TRY_CAST".
sqltree::NodePtr sqlg_cast_impl(const sqlg::SqlgBuild& b, std::string_view cast_name = "CAST");

// Row and array-of-rows casts.
bool sqlg_is_struct_or_array_struct_type(const sqltree::NodePtr& data_type);
// Drops the row casts directly around `expr_node` when `target_type` is a row type: the
// final cast assigns the names and types itself.
sqltree::NodePtr sqlg_unwrap_nested_struct_casts(sqltree::NodePtr expr_node,
                                                 const sqltree::NodePtr& target_type);
// The final cast to the call's `as_type` (or the defined feature's type when it is empty).
sqltree::NodePtr sqlg_apply_cast(const sqlg::SqlgBuild& b, sqltree::NodePtr expr_node,
                                 std::string_view cast_name);
// value['key'] with the dialect's row-field key.
sqltree::NodePtr sqlg_row_field_bracket(sqltree::NodePtr expr_node, std::string_view field_name,
                                        shared::LanguageEnum base_language);
// r."key" for a column or identifier, else the bracket access (DuckDB) or a dot access.
sqltree::NodePtr sqlg_row_field_column(const sqltree::NodePtr& expr_node,
                                       std::string_view field_name,
                                       shared::LanguageEnum base_language);
// `value`, of type `from`, with every DECIMAL that DuckDB must round before the cast to `to`
// rounded to its target's scale (see duckdb_cast_rounds and duckdb_rounded_for_cast, whose
// text this is as a tree).
sqltree::NodePtr sqlg_duckdb_rounded_for_cast(sqltree::NodePtr value, const datamodel::Type& from,
                                              const datamodel::Type& to,
                                              bool named_as_target = false);
// A value to be rounded to an integer with a tie (value - FLOOR(value) = 0.5) taken to the
// even integer, twice the rounded half of the value (which is no tie), so that the dialect's
// own rounding of a tie never decides; `otherwise` is what a value that is no tie gives. The
// value is `operand` where an operator takes it (in parentheses where one could split it) and
// `argument` where a call does.
sqltree::NodePtr sqlg_tie_to_even(const sqltree::NodePtr& operand, const sqltree::NodePtr& argument,
                                  sqltree::NodePtr otherwise);
// `value` rounded as `rounding` says before its cast to the type `to` (`value` itself for
// NONE; see integer_cast_rounding), in parentheses where an operator could split it.
sqltree::NodePtr sqlg_rounded_for_integer_cast(const sqltree::NodePtr& value,
                                               IntegerCastRounding rounding,
                                               const datamodel::Type& to);
// The cast `text` of a DECIMAL to a VARCHAR given back the trailing zeros of its `scale`
// that BigQuery's cast drops (see decimal_text_scale).
sqltree::NodePtr sqlg_decimal_text_with_scale(const sqltree::NodePtr& text, std::int64_t scale);
sqltree::NodePtr sqlg_cast_row(const sqlg::SqlgBuild& b, sqltree::NodePtr expr_node,
                               const datamodel::Type& expr_type, std::string_view cast_name);
sqltree::NodePtr sqlg_cast_array_of_rows(const sqlg::SqlgBuild& b, sqltree::NodePtr expr_node,
                                         const datamodel::Type& expr_type,
                                         std::string_view cast_name);

// DataFusion cannot rename struct fields by a cast: the value is rebuilt field by field
// into NAMED_STRUCTs with the target names (lower case), NULL rows and arrays kept NULL,
// every leaf cast to its target type. Fields pair by position ("CAST-ROW-ARITY",
// "CAST-ARRAY-ROW-ARITY" when the counts differ).
sqltree::NodePtr sqlg_df_named_struct(
    const std::vector<std::pair<std::string, sqltree::NodePtr>>& fields);
sqltree::NodePtr sqlg_df_rebuild_value(const sqlg::SqlgBuild& b, const sqltree::NodePtr& value,
                                       const datamodel::Type& source_type,
                                       const datamodel::Type& target_type);

// Spellings that a plain cast does not give.
sqltree::NodePtr sqlg_interval_unit_part(const sqltree::NodePtr& interval_expr,
                                         std::string_view unit, std::string_view singular,
                                         std::string_view plural);
// One amount in words: CASE WHEN count <> 0 THEN CONCAT(count_text, ' singular' when
// ABS(count) = 1, else ' plural') ELSE '' END.
sqltree::NodePtr sqlg_count_in_words(const sqltree::NodePtr& count, sqltree::NodePtr count_text,
                                     std::string_view singular, std::string_view plural);
// An interval as words ("1 day 2 hours") in DuckDB.
sqltree::NodePtr sqlg_interval_to_varchar_duckdb(const sqltree::NodePtr& interval_expr);
// A Trino timestamp as text without trailing zeros of the fraction of seconds.
sqltree::NodePtr sqlg_timestamp_to_varchar_trino(const sqltree::NodePtr& timestamp_expr);
// "NaN", "Infinity" or "-Infinity" for the usual spellings of those values, else empty.
std::string trino_nonfinite_float_spelling(std::string_view text);

}  // namespace lumora::translator::functions
