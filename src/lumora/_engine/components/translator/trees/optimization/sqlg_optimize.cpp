/*
 * Filters the library's default rules down to one shared list and passes that list to the library
 * optimiser.
 */
#include "lumora/_engine/components/translator/trees/optimization/sqlg_optimize.hpp"

namespace lumora::sqlg {

const std::vector<sqltree::optimizer::Rule>& sqlg_optimize_rules() {
  // Built on the first call, which the language makes thread-safe; later calls return the same
  // list.
  static const std::vector<sqltree::optimizer::Rule> rules = [] {
    std::vector<sqltree::optimizer::Rule> out;
    for (const auto& rule : sqltree::optimizer::default_rules())
      if (rule.name != "merge_subqueries" && rule.name != "canonicalize") out.push_back(rule);
    return out;
  }();
  return rules;
}

NodePtr sqlg_optimize_tree(const NodePtr& tree, std::string_view dialect) {
  return sqltree::optimizer::optimize(tree, dialect, sqlg_optimize_rules());
}

}  // namespace lumora::sqlg
