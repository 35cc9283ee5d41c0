#pragma once
// Tree pieces shared by the builders that take arrays and rows apart: element counts,
// 1-based element access, field access by name, positional rows, the table of positions
// of an array and ordered aggregation. Each reads the dialect from the build it is given
// where the shape differs by dialect.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator::functions {

// The operands of a search of an element among an array's elements. Where the DECIMALs of the
// two widen past the 38-digit cap (datamodel::widens_past_decimal_cap), no cast to the widened
// type holds both, and the database's own common type drops digits: the element is compared in
// the elements' own type instead, brought into it by a TRY_CAST, and `cannot_match` is the test
// (NULL-safe, over copies) that is TRUE where that changed the element, a value no element can
// equal. Elsewhere both are lowered as they are and `cannot_match` is null.
struct SearchOperands {
  sqltree::NodePtr array;
  sqltree::NodePtr element;
  sqltree::NodePtr cannot_match;
};
SearchOperands search_operands(const sqlg::SqlgBuild& b, std::string_view array_param = "array",
                               std::string_view element_param = "element");
// `found`, the search's answer, or `not_found`, what it gives for an element no array element
// equals, where the search's cannot_match holds.
sqltree::NodePtr unless_cannot_match(const SearchOperands& search, sqltree::NodePtr found,
                                     sqltree::NodePtr not_found);
// A copy of `value` brought into the type `to` by a TRY_CAST.
sqltree::NodePtr brought_into(const sqlg::SqlgBuild& b, const sqltree::NodePtr& value,
                              const datamodel::Type& to);
// The NULL-safe test that `value`, of type `from`, is brought into `to` exactly (over copies).
sqltree::NodePtr brought_exactly(const sqlg::SqlgBuild& b, const sqltree::NodePtr& value,
                                 const datamodel::Type& from, const datamodel::Type& to);
// The element types of two array arguments whose DECIMALs widen past the 38-digit cap, the
// first argument's first; none for any others.
std::optional<std::pair<datamodel::TypePtr, datamodel::TypePtr>> compared_past_decimal_cap(
    const sqlg::SqlgBuild& b, std::string_view array_param, std::string_view other_param);

// The number of elements: LENGTH on DuckDB, ARRAY_SIZE elsewhere.
sqltree::NodePtr sqlg_array_len(const sqlg::SqlgBuild& b, sqltree::NodePtr array);
// The element at a 1-based position, NULL past the end: list_element on DuckDB, a safe
// 1-based subscript on Trino, array_element on DataFusion (the position cast to INT);
// refused elsewhere ("ARRAY-ELEMENT-AT-NOT-SUPPORTED-DIALECT").
sqltree::NodePtr sqlg_array_element_at(const sqlg::SqlgBuild& b, sqltree::NodePtr array,
                                       sqltree::NodePtr position);
// The name a row field goes by in the target: DuckDB's own row-field name (with the debug
// suffix when that is on), the lower-case name elsewhere.
std::string sqlg_row_field_key(shared::LanguageEnum base_language, std::string_view field_name);
// A field of a row by name: a string subscript of the lower-case name on DataFusion, a dot
// access with the dialect's row-field identifier elsewhere.
sqltree::NodePtr sqlg_row_field(shared::LanguageEnum base_language, sqltree::NodePtr row,
                                std::string_view field_name);
// A field of a lambda's row parameter by name: on DuckDB the string subscript x['name'],
// since DuckDB binds x."name" to a column named x of the FROM before the parameter; as
// sqlg_row_field elsewhere.
sqltree::NodePtr sqlg_lambda_row_field(shared::LanguageEnum base_language, sqltree::NodePtr row,
                                       std::string_view field_name);
// row(v1, v2, ...): an unnamed row of the values in order.
sqltree::NodePtr sqlg_positional_row(sqltree::NodeList values);
// The names of the table and of the position column of `sqlg_generate_series_table`, which no
// feature column takes: DuckDB reads a column G as the row of a table g, and a column IDX as
// its idx.
inline constexpr const char* kSeriesTable = "_lu_g";
inline constexpr const char* kIndexPosition = "_lu_idx";
// The positions 1 to `end` as a table `kSeriesTable` with the one column `kIndexPosition`.
sqltree::NodePtr sqlg_generate_series_table(const sqlg::SqlgBuild& b, sqltree::NodePtr end);
// ARRAY_AGG(value ORDER BY ordering): the values in ascending order of `ordering`.
sqltree::NodePtr sqlg_ordered_array_agg(sqltree::NodePtr value, sqltree::NodePtr ordering);

// NOT (node IS NULL).
sqltree::NodePtr sqlg_is_not_null(sqltree::NodePtr node);
// An empty array cast to the SQL type of the feature being defined.
sqltree::NodePtr sqlg_empty_array(const sqlg::SqlgBuild& b);
// The node cast to INT (DataFusion's positions and bounds).
sqltree::NodePtr sqlg_df_int(const sqlg::SqlgBuild& b, sqltree::NodePtr node);
// DuckDB's array[start:end:step], 1-based with inclusive bounds; null parts are left out.
sqltree::NodePtr sqlg_slice_bracket(sqltree::NodePtr array, sqltree::NodePtr start,
                                    sqltree::NodePtr end = nullptr,
                                    sqltree::NodePtr step = nullptr);
// The data type `type_text` read in the dialect of the build's base language.
sqltree::NodePtr sqlg_data_type(const sqlg::SqlgBuild& b, std::string_view type_text);
// The unary call or node `kind` over one argument.
sqltree::NodePtr sqlg_unary_node(sqltree::Kind kind, sqltree::NodePtr argument);
// DuckDB's distinct elements of an array of rows or of arrays, sorted, with one NULL entry
// at the end when the array holds one (list_distinct drops NULL entries, which SELECT
// DISTINCT keeps); NULL for a NULL array. It holds no subquery, so that it may stand in a
// lambda, which DuckDB binds no subquery in.
sqltree::NodePtr sqlg_duckdb_sorted_distinct_keeping_null(sqltree::NodePtr array);
// LAMBDA x -> body: the one-parameter lambda of the array transforms.
sqltree::NodePtr sqlg_lambda_x(sqltree::NodePtr body, std::string_view variable = "x");
// The last position of `key` in the list `keys` of `count` elements, counted back from the
// end by its first position in the reversed list with DuckDB's list_position (which compares
// as GROUP BY does). No subquery is written, so that it may stand in a lambda.
sqltree::NodePtr sqlg_last_position(sqltree::NodePtr keys, sqltree::NodePtr count,
                                    sqltree::NodePtr key);

// A fixed SQL text read in `dialect`; an application error `code` with `message` when it
// does not read as an expression.
sqltree::NodePtr sqlg_parse_fixed(std::string_view text, std::string_view dialect, std::string code,
                                  std::string message);
// A copy of `tree` in which every column named `name` (compared in upper case) is a copy
// of `replacement`.
sqltree::NodePtr sqlg_replace_column(const sqltree::NodePtr& tree, std::string_view name,
                                     const sqltree::NodePtr& replacement);
// BigQuery's forms of the array chapter, as its templates write them: a query over the
// unnested elements whose columns _lu_array1, _lu_array2 and _lu_value are the given
// arguments (an absent one is left out), made the array ARRAY(query) or the value (query).
// An application error "ARRAY-BIGQUERY-TEXT-PARSE" when the query does not read.
sqltree::NodePtr sqlg_bigquery_array_of(std::string_view query, const sqltree::NodePtr& array1,
                                        const sqltree::NodePtr& array2 = nullptr,
                                        const sqltree::NodePtr& value = nullptr);
sqltree::NodePtr sqlg_bigquery_value_of(std::string_view query, const sqltree::NodePtr& array1,
                                        const sqltree::NodePtr& array2 = nullptr);
// (SELECT aggregate FROM UNNEST(array) AS t(x) WHERE NOT x IS NULL), the aggregate reading
// the column x; DataFusion reads the elements from sqlg_df_select_unnest.
sqltree::NodePtr sqlg_unnest_numeric_agg(const sqlg::SqlgBuild& b, sqltree::NodePtr array,
                                         sqltree::NodePtr aggregate);
// (SELECT ARRAY_AGG(mapped) FROM (SELECT UNNEST(array) AS "elem") AS t): DataFusion's
// element-wise map; an empty array gives NULL, not an empty array.
sqltree::NodePtr sqlg_df_array_map_agg(sqltree::NodePtr array, sqltree::NodePtr mapped,
                                       std::string_view elem = "x");
// The positions 1 to `end` unnested as column `alias` of the derived table `table_alias`
// (DataFusion's series; the end cast to INT).
sqltree::NodePtr sqlg_df_series_unnest(const sqlg::SqlgBuild& b, sqltree::NodePtr end,
                                       std::string_view alias, std::string_view table_alias = "t");

// The name of the first field of a row, or of the element row of an array of rows; an
// application error for any other type ("UNWRAP-TYPE") or a row without a named first
// field ("UNWRAP-FIELD").
std::string sqlg_first_row_field_name(const datamodel::TypePtr& type);

// The refusal of a dialect that a builder cannot serve: the user error `code` whose
// message is `prefix` + the dialect's name + " when defining " + the feature's label + ".".
[[noreturn]] void refuse_dialect(const sqlg::SqlgBuild& b, std::string code,
                                 std::string_view prefix);

}  // namespace lumora::translator::functions
