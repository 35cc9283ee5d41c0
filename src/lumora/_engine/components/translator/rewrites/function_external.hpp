#pragma once
// EXTERNAL_SQL and EXTERNAL_VIEW features split into an external query and an external
// extraction.
//
// An external feature N returns one ROW per result line of its SQL. The rewrite keeps
// only the fields that the request reads: those named by the EXTRACT features whose base
// is N (directly or through ALIAS features), or every declared field when N is itself a
// final node. N becomes:
//   - N_QUERY (EXTERNAL_SQL_QUERY / EXTERNAL_VIEW_QUERY): the user's SQL wrapped in a
//     SELECT that adds those fields packed into one row column, "final_row", with the
//     row constructor of the target dialect;
//   - N (EXTERNAL_SQL_EXTRACT / EXTERNAL_VIEW_EXTRACT): that column read back as a ROW of
//     just those fields.
// An external feature that nothing reads stays as it is, and a skip record (artefact
// "rewrite_function_external__skipped") says which EXTRACT features the request has.

#include <string>
#include <string_view>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"

namespace lumora::translator::rewrites {

// The name at the end of the ALIAS chain that starts at `feature_name` (a cycle ends at
// the first name met again).
std::string resolve_alias_chain(std::string_view feature_name,
                                const datamodel::LocalFeatures& local_features);

// Whether DataFusion SQL builds its rows positionally ("ROW(" in any letter case): its
// nested fields are then read by the keys c0, c1, ... instead of by name.
bool datafusion_external_sql_has_positional_row(std::string_view query_sql);

// The DataFusion expression that rebuilds a nested value (a ROW, or an ARRAY of ROWs)
// with its declared field names, lower-cased, and casts to the declared field types;
// every array level gets its own lambda variable (x0, x1, ...).
std::string datafusion_rebuild_nested_sql(std::string_view column_sql,
                                          const datamodel::Type& field_type, bool positional,
                                          int depth = 0);

// Splits every external feature of the closure. The field names of the extraction's row
// and of the packed row, and the "final_row" column, carry the translator's debug
// identifier suffix when it is switched on.
void rewrite_function_external(datamodel::LocalFeatures& local_features);
// The same with an explicit suffix.
void rewrite_function_external(datamodel::LocalFeatures& local_features,
                               std::string_view debug_suffix);

}  // namespace lumora::translator::rewrites
