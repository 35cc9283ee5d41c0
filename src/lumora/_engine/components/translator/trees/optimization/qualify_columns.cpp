/*
 * Leaves the work to sqltree's column qualifier, called with a context built from the dialect
 * name; the copying form clones the tree and then takes the in-place route.
 */
#include "lumora/_engine/components/translator/trees/optimization/qualify_columns.hpp"

#include "sqltree/optimizer/optimizer.hpp"

namespace lumora::sqlg {

NodePtr qualify_tree_columns(const NodePtr& tree, std::string_view dialect) {
  return qualify_tree_columns_in_place(tree->copy(), dialect);
}

NodePtr qualify_tree_columns_in_place(const NodePtr& tree, std::string_view dialect) {
  sqltree::optimizer::Context context{std::string(dialect), {}};
  return sqltree::optimizer::qualify_columns(tree, context);
}

}  // namespace lumora::sqlg
