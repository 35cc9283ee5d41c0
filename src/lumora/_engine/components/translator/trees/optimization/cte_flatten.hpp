#pragma once
// CTE flattening: after unique CTE names (cte_unique_names), the root WITH block is put in
// dependency order (Kahn's order; CTEs released together keep their WITH order), its
// RECURSIVE flag is set exactly when a root CTE reads itself, and duplicated aliases of
// derived tables are numbered (s_1, s_2, ...) with the columns of their owning SELECT
// following. A cycle among root CTEs leaves the block as it was. Nested WITH blocks stay.

#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/trees/optimization/pass.hpp"

namespace lumora::sqlg {

NodePtr cte_flatten(const NodePtr& tree, std::string_view dialect = "duckdb");
// The same on a tree the caller owns (no node of it held elsewhere): the tree is changed
// in place and returned.
NodePtr cte_flatten_in_place(const NodePtr& tree, std::string_view dialect = "duckdb");

namespace cte_flatten_detail {
// The order of `names` (WITH order) where each name comes after its dependencies
// (`deps[i]`: indexes of the names that names[i] reads). Fails with std::invalid_argument
// "Cycle among CTEs (cannot flatten): ['a', 'b']" on a cycle.
std::vector<std::size_t> toposort(const std::vector<std::string_view>& names,
                                  const std::vector<std::vector<std::size_t>>& deps);
// Whether `toposort` keeps the WITH order, told without running it from what each name
// reads: those of names[i] are reads[start[i]..start[i + 1]) (`start` has one entry more than
// there are names), in WITH order, each once, never i itself. Its queue takes the names that
// read none first, then those the name it takes releases, in WITH order: the order stands
// exactly when the names that read none come first and the last name each later one reads
// comes no earlier than the last one the name before it reads. A cycle never keeps it.
bool keeps_with_order(const std::vector<std::size_t>& start, const std::vector<std::size_t>& reads);
}  // namespace cte_flatten_detail

}  // namespace lumora::sqlg
