#pragma once
// Dead-column elimination: removes from every scope unit (CTE or aliased subquery with a
// SELECT body, the root select excepted) the projections that no column qualified with the
// unit's name reads, anywhere in the tree; a unit nothing reads keeps its first projection.
// Repeats until nothing more goes, at most `max_passes` times.

#include <map>
#include <set>
#include <string>

#include "lumora/_engine/components/translator/trees/optimization/pass.hpp"

namespace lumora::sqlg {

NodePtr column_pruning(const NodePtr& tree, std::string_view dialect = "duckdb",
                       int max_passes = 200);
// The same on a tree the caller owns: changed in place and returned.
NodePtr column_pruning_in_place(const NodePtr& tree, std::string_view dialect = "duckdb",
                                int max_passes = 200);

}  // namespace lumora::sqlg
