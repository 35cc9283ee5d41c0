#pragma once
// Tree pieces shared by the builders of the aggregate and window chapters.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator::functions {

// --- tree pieces -------------------------------------------------------------------------

// CAST(node AS <the feature's type>).
sqltree::NodePtr cast_to_feature_type(const sqlg::SqlgBuild& b, sqltree::NodePtr node);
// The feature's SQL type as upper-case text of the postgres family of dialects.
std::string feature_type_text(const sqlg::SqlgBuild& b);
// Folds the condition into the aggregated values of `args` (the counts of the top-N forms
// stay as they are); nothing without a condition.
void fold_value_operands(const sqlg::SqlgBuild& b, std::string_view base_function,
                         sqltree::NodeList& args, const datamodel::ExprPtr& where);
// AVG's operand `value` of the argument `operand`, cast to DOUBLE where the database would
// average a DECIMAL in a DECIMAL: DuckDB averages it as a DOUBLE, the type AVG has here, where
// Trino keeps the operand's scale (the mean of 1.5 and 2.25 is 1.88 at scale 2), BigQuery
// NUMERIC's nine places and DataFusion four places more than the operand's.
sqltree::NodePtr average_operand(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& operand,
                                 sqltree::NodePtr value);
// The operand `value` of a MEDIAN or QUANTILE_CONT of the argument `operand`, typed DOUBLE here,
// cast to DOUBLE where the database would interpolate in the operand's type: DuckDB's and
// DataFusion's of a DECIMAL keep its scale (of 1.50 and 1.75 they give 1.62), and DataFusion's
// median of integers halves the sum of the middle two in integers (of 1 and 2 it gives 1).
sqltree::NodePtr interpolated_operand(const sqlg::SqlgBuild& b, const datamodel::ExprPtr& operand,
                                      sqltree::NodePtr value);
// Whether a boolean literal parameter is present and true.
bool literal_flag(const sqlg::SqlgBuild& b, std::string_view param_name);

}  // namespace lumora::translator::functions
