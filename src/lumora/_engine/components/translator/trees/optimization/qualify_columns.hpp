#pragma once
// Column qualification of a generated tree: every column reference that one source of its
// scope provides names that source, and `t.s.f` with `t` a source becomes the field `f` of
// column `s` of `t`. Nothing is renamed or quoted.

#include "lumora/_engine/components/translator/trees/optimization/pass.hpp"

namespace lumora::sqlg {

NodePtr qualify_tree_columns(const NodePtr& tree, std::string_view dialect = "duckdb");
// The same on a tree the caller owns: changed in place and returned.
NodePtr qualify_tree_columns_in_place(const NodePtr& tree, std::string_view dialect = "duckdb");

}  // namespace lumora::sqlg
