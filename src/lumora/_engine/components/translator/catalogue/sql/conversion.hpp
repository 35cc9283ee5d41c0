#pragma once
// The conversion chapter of the function catalogue: the casts (CAST, CAST_PG, UNSAFE_CAST,
// TRY_CAST), the value constructors (PARENTHESIZED, the backtick constructor, NULL, EMPTY),
// EXTRACT with its operator form, TYPEOF and SQLTYPEOF. Several files announce loaders of
// the one module; the section names below keep the registration order.
//
// The cast templates are kept in a pre-format form: "%(name)s" marks a place filled once
// per process when an entry is built, and "%%" stands for one percent sign.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator::functions {

inline constexpr const char* kConversionModule =
    "lumora._engine.components.translator.functions.sql.conversion";
// Loader sections of the module, in registration order.
inline constexpr const char* kConversionSectionCasts = "1_casts";
inline constexpr const char* kConversionSectionValues = "2_values";
inline constexpr const char* kConversionSectionExtract = "3_extract";
inline constexpr const char* kConversionSectionTypeof = "4_typeof";

inline constexpr const char* kConversionCoreSeeAlso =
    "[Core functions](/docs/omrel/syntax_reference/all_functions/core)";
inline constexpr const char* kConversionMetadataSeeAlso =
    "[Metadata functions](/docs/omrel/syntax_reference/all_functions/metadata)";
inline constexpr const char* kConversionArrayOfRowsSeeAlso =
    "[Array-of-rows functions](/docs/omrel/syntax_reference/all_functions/array_of_rows)";

// Completes a template stored in pre-format form: each "%(name)s" takes the value given
// under that name and "%%" becomes "%". A name without a value is an application error
// ("TEMPLATE-FORMAT-KEY-MISSING"), as is a lone "%".
std::string percent_format(std::string_view text,
                           const std::vector<std::pair<std::string_view, std::string>>& values);

// --- cast templates -----------------------------------------------------------------------

// The generic cast `fn(expr AS as_type)`, complete.
std::string simple_cast_template(std::string_view fn);
// The completed cast template of a dialect; `fallback_fn` names the SQL cast used where
// no dialect case applies ("CAST", "TRY_CAST" or "SAFE_CAST").
std::string duckdb_cast_template(std::string_view fallback_fn);
std::string trino_cast_template(std::string_view fallback_fn);
std::string bigquery_cast_template(std::string_view fallback_fn);
std::string datafusion_cast_template(std::string_view fallback_fn);

// --- cast trees ---------------------------------------------------------------------------

// The tree of a cast call; `cast_name` is "CAST" or "TRY_CAST".
sqltree::NodePtr sqlg_cast_impl(const sqlg::SqlgBuild& b, std::string_view cast_name = "CAST");
sqltree::NodePtr sqlg_cast(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_try_cast(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_unsafe_cast(const sqlg::SqlgBuild& b);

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
// [item['key'] FOR item IN array].
sqltree::NodePtr sqlg_duckdb_list_comprehension_field(sqltree::NodePtr array,
                                                      std::string_view field_name);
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

// The loader of the cast entries.
void load_conversion_casts();

}  // namespace lumora::translator::functions
