#pragma once
// The library optimiser over a generated tree: the standard rule list without
// merge_subqueries and canonicalize, in the standard order. The optimiser's errors pass
// through; the argument is unchanged.

#include <vector>

#include "lumora/_engine/components/translator/trees/optimization/pass.hpp"
#include "sqltree/optimizer/optimizer.hpp"

namespace lumora::sqlg {

// The rules this pass runs.
const std::vector<sqltree::optimizer::Rule>& sqlg_optimize_rules();

NodePtr sqlg_optimize_tree(const NodePtr& tree, std::string_view dialect = "duckdb");

}  // namespace lumora::sqlg
