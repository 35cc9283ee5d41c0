#pragma once
// The conditional chapter of the function catalogue: IF, NULLIF, the searched and simple
// CASE forms (each an operator entry documenting the written form and a function entry
// with parallel arrays) and COALESCE. The tree builders build one tree for every target
// dialect; the dialect's text comes from rendering.

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator::functions {

// IF((c) IS NULL, f, IF(c, t, f)), f being NULL when the false value is omitted: a NULL
// condition selects the false value.
sqltree::NodePtr sqlg_if(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_nullif(const sqlg::SqlgBuild& b);
// CASE WHEN c1 THEN v1 ... [ELSE d] END, the arrays paired up to the shorter one.
sqltree::NodePtr sqlg_case_when(const sqlg::SqlgBuild& b);
// CASE base WHEN m1 THEN r1 ... ELSE d END.
sqltree::NodePtr sqlg_case_when_value(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_coalesce(const sqlg::SqlgBuild& b);

}  // namespace lumora::translator::functions
