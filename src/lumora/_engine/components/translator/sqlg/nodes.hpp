#pragma once
// Function-call nodes by name: the one place where tree code makes a call node from the
// function's SQL name, and the type every tree builder returns.

#include <memory>
#include <string_view>

#include "sqltree/builders.hpp"
#include "sqltree/node.hpp"

namespace lumora::sqlg {

// A node of an SQL tree; every builder returns one.
using SqlglotNode = sqltree::NodePtr;

// The call of `name` with `args` in order: a name the tree library knows a kind for gives
// that kind, any other name a generic call with the name as written. No dialect is
// involved; rendering decides the spelling.
SqlglotNode sqlg_func(std::string_view name, sqltree::NodeList args);

}  // namespace lumora::sqlg
