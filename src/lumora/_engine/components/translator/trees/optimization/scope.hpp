#pragma once
// Scope units: the places where a SELECT defines a named relation (a CTE or an aliased
// derived table), and the outermost SELECT of a query. Both only read the tree.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/trees/optimization/pass.hpp"

namespace lumora::sqlg {

// (alias, select body) of every CTE with a SELECT body, then of every aliased subquery with
// a SELECT body, each group in breadth-first order from `tree` (itself included). The
// selects are nodes of the tree.
std::vector<std::pair<std::string, NodePtr>> scope_units(const NodePtr& tree);

// `tree` when it is a SELECT, else the shallowest SELECT inside it, or null.
NodePtr root_select(const NodePtr& tree);

}  // namespace lumora::sqlg
