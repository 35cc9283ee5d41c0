#pragma once
// Struct folding: a field read out of a struct constructed on the spot (`{'a': 1}.a`,
// `{'a': 1}['a']`, through at most one CAST) becomes a copy of the field's value.
// Repeats until nothing changes, at most `max_passes` times. No optimisation level runs it.

#include <optional>
#include <string>

#include "lumora/_engine/components/translator/trees/optimization/pass.hpp"

namespace lumora::sqlg {

NodePtr fold_structs(const NodePtr& tree, std::string_view dialect = "duckdb", int max_passes = 50);

namespace fold_structs_detail {
// The value node of the first key-value entry named `field_name`, or null.
NodePtr struct_field_value(const NodePtr& st, std::string_view field_name);
std::optional<std::string> field_name_of_dot(const NodePtr& dot);
}  // namespace fold_structs_detail

}  // namespace lumora::sqlg
