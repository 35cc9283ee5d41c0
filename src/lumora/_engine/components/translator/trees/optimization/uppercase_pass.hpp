#pragma once
// Upper-cases the bare (unqualified) column names that give a field of a struct literal
// its value, alone or under one CAST; the field names and everything outside struct
// literals keep their case. Every dialect is treated alike.

#include "lumora/_engine/components/translator/trees/optimization/pass.hpp"

namespace lumora::sqlg {

NodePtr uppercase_pass_struct_columns(const NodePtr& tree, std::string_view dialect = "duckdb");
// The same on a tree the caller owns: changed in place and returned.
NodePtr uppercase_pass_struct_columns_in_place(const NodePtr& tree,
                                               std::string_view dialect = "duckdb");

}  // namespace lumora::sqlg
