#pragma once
// The maps of the layering: insertion-ordered and keyed by node name, since key order
// decides the order of the nodes inside a layer. They are the feature model's ordered
// maps, so a dependency map is also an additional-dependency map of the feature model.

#include <cstdint>
#include <string>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"

namespace lumora::translator::dag {

template <class V>
using NameMap = datamodel::OrderedMap<V>;

// A node's dependencies, in order (a name may repeat).
using DependencyMap = NameMap<std::vector<std::string>>;
// Node name to layer number, counted from 0.
using LayerMap = NameMap<std::int64_t>;

}  // namespace lumora::translator::dag
