#pragma once
// Scope-aware CTE renaming: every CTE of every WITH block gets a name unique in the whole
// tree (its alias, "__w" and the block's breadth-first number, "_2", "_3", ... where one
// block repeats an alias), and every table reference and column qualifier that named a CTE
// names it under the new name, as SQL scoping resolves it: an inner WITH shadows an outer
// name, and a CTE sees its earlier siblings, and itself only in a RECURSIVE block.

#include <vector>

#include "lumora/_engine/components/translator/trees/optimization/pass.hpp"

namespace lumora::sqlg {

// Returns a copy of `tree` with globally unique CTE names.
NodePtr uniquify_cte_names(const NodePtr& tree);
// Gives the CTEs of `tree` globally unique names in the tree itself, for a caller that owns
// the tree (no node of it held elsewhere).
void uniquify_cte_names_in_place(const NodePtr& tree);
// The same for a caller that already has the tree's WITH blocks in breadth-first order
// (the order `find_all` gives): the blocks' order numbers the new names.
void uniquify_cte_names_in_place(const NodePtr& tree, const std::vector<NodePtr>& with_blocks);

}  // namespace lumora::sqlg
