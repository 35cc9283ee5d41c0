#pragma once
// The core chapter of the function catalogue: the markers feature definitions are built
// from (ENTITY, INPUT and the internal INPUT_TRANSFORM_L and INPUT_PARAMETER), the
// pass-through entries VALUE and ALIAS, the VERSION row, and the forms the rewrites
// expand or evaluate (UDF, VARIANT, MACRO, POTENTIAL-MACRO-OR-UDF, PREPARED_STATEMENT,
// EVAL_CONST). Each factory builds a fresh record on every call; `load_core` registers
// all thirteen in that order.

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"

namespace lumora::translator::functions {

// Markers: no SQL of their own (the generic template is absent, no tree builder).
datamodel::FunctionConfig entity_function();
datamodel::FunctionConfig input_function();
datamodel::FunctionConfig input_transform_l_function();
datamodel::FunctionConfig input_parameter_function();

// VALUE and ALIAS are their one argument; VERSION is the registry version row.
datamodel::FunctionConfig value_function();
datamodel::FunctionConfig alias_function();
datamodel::FunctionConfig version_function();

// The argument itself, lowered in the same context.
sqltree::NodePtr sqlg_value(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_alias(const sqlg::SqlgBuild& b);
// The version row cast to the feature's row type: a STRUCT of two values on BigQuery, a
// named_struct on DataFusion, ROW(...) elsewhere; `reloaded_at` is the ready time on a
// development workstation and NULL elsewhere.
sqltree::NodePtr sqlg_version(const sqlg::SqlgBuild& b);

// Forms the rewrites expand or evaluate: no SQL of their own.
datamodel::FunctionConfig udf_function();
datamodel::FunctionConfig variant_function();
datamodel::FunctionConfig macro_function();
datamodel::FunctionConfig potential_macro_function();
datamodel::FunctionConfig prepared_statement_function();
// EVAL_CONST.
datamodel::FunctionConfig external_sql_function();

void load_core();

}  // namespace lumora::translator::functions
