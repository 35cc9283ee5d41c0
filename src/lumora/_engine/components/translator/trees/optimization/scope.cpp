/*
 * Walks a query tree with two searches, CTEs first and subqueries second, and uses a single search
 * for the outermost SELECT. A null tree gives an empty list or a null node.
 */
#include "lumora/_engine/components/translator/trees/optimization/scope.hpp"

namespace lumora::sqlg {

using sqltree::Kind;

std::vector<std::pair<std::string, NodePtr>> scope_units(const NodePtr& tree) {
  std::vector<std::pair<std::string, NodePtr>> out;
  if (!tree) return out;
  for (const NodePtr& cte : tree->find_all(Kind::CTE)) {
    NodePtr body = cte->this_();
    if (body && body->is(Kind::Select)) out.emplace_back(cte->alias(), body);
  }
  for (const NodePtr& sub : tree->find_all(Kind::Subquery)) {
    NodePtr body = sub->this_();
    std::string alias = sub->alias();
    // A subquery without an alias defines no name, so it is left out.
    if (!alias.empty() && body && body->is(Kind::Select)) out.emplace_back(alias, body);
  }
  return out;
}

NodePtr root_select(const NodePtr& tree) {
  if (!tree) return nullptr;
  if (tree->is(Kind::Select)) return tree;
  return tree->find(Kind::Select);
}

}  // namespace lumora::sqlg
