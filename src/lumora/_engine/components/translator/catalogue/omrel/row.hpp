#pragma once
// The tree builders of the row chapter (its records are data:
// catalogue/data/omrel_row.json): the internal row constructor behind the ROW(...) syntax,
// CARRY (scalars broadcast into every row of an array of rows as new fields), and the
// merges MERGE_FN (rows into one row of all their fields) and ARRAY_MERGE_FN (arrays of
// rows merged position by position).
//
// The builders read the field layout from the types inference has fixed: the defining
// feature's type names the result's fields, and every cast goes to that type.

#include <string>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"

namespace lumora::translator::functions {

// The row of the argument values under the defining feature's field names:
// STRUCT_PACK on DuckDB, NAMED_STRUCT on DataFusion (pairs up to the shorter of fields
// and values), an unnamed row cast to the row type on Trino and BigQuery. A defining type
// that is no ROW is the application error "ROW-CONSTRUCTOR-TYPE".
sqltree::NodePtr sqlg_row_constructor(const sqlg::SqlgBuild& b);
// The base array with the added values appended to every row, cast to the defining
// type: a transform of each row on DuckDB and Trino, zip_merge with a repeated struct of
// the new fields on DataFusion; BigQuery is refused.
sqltree::NodePtr sqlg_carry(const sqlg::SqlgBuild& b);
// The rows' fields in argument order in one row.
sqltree::NodePtr sqlg_merge_fn(const sqlg::SqlgBuild& b);
// The arrays of rows merged by position, as long as the longest; a shorter array gives
// NULL fields past its end.
sqltree::NodePtr sqlg_array_merge_fn(const sqlg::SqlgBuild& b);

}  // namespace lumora::translator::functions
