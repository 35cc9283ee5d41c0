/*
 * Makes call nodes by passing the name and arguments to the tree library.
 */
#include "lumora/_engine/components/translator/sqlg/nodes.hpp"

#include <utility>

namespace lumora::sqlg {

SqlglotNode sqlg_func(std::string_view name, sqltree::NodeList args) {
  return sqltree::func(name, std::move(args));
}

}  // namespace lumora::sqlg
