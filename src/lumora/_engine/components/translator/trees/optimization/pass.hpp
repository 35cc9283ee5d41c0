#pragma once
// The shape every tree pass of the optimisation levels shares: the tree and the dialect
// name; the pass works on a deep copy and returns it, leaving its argument unchanged.

#include <functional>
#include <string_view>

#include "sqltree/node.hpp"

namespace lumora::sqlg {

using sqltree::NodeList;
using sqltree::NodePtr;
using TreePass = std::function<NodePtr(const NodePtr& tree, std::string_view dialect)>;

}  // namespace lumora::sqlg
