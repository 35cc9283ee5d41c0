#pragma once
// The logical chapter of the function catalogue: AND, OR and NOT, each as an operator entry
// (AND_OP, OR_OP, NOT_OP) and a function entry (catalogue/data/logical.json), and their
// tree builders.
//
// The builders write every grouping out: the result of AND and OR is always one
// parenthesis, an OR operand of AND, an AND operand of OR and an AND or OR operand of NOT
// are parenthesised; an operand that is already a parenthesis is never wrapped again.

#include "lumora/_engine/components/translator/trees/expr.hpp"

namespace lumora::translator::functions {

// The WHERE predicates of a stage are joined left to right with this: (left AND right),
// an OR operand parenthesised.
sqltree::NodePtr sqlg_combine_and_predicates(sqltree::NodePtr left, sqltree::NodePtr right);

sqltree::NodePtr sqlg_and(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_or(const sqlg::SqlgBuild& b);
sqltree::NodePtr sqlg_not(const sqlg::SqlgBuild& b);

}  // namespace lumora::translator::functions
