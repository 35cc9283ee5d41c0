#include "lumora/_engine/components/translator/trees/optimization/cte_flatten.hpp"

#include <deque>
#include <map>
#include <set>
#include <stdexcept>

#include "lumora/_engine/components/translator/trees/optimization/cte_unique_names.hpp"
#include "pycompat/value.hpp"
#include "sqltree/builders.hpp"

namespace lumora::sqlg {

using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;

namespace cte_flatten_detail {

std::vector<std::size_t> toposort(const std::vector<std::string>& names,
                                  const std::vector<std::vector<std::size_t>>& deps) {
  std::size_t n = names.size();
  std::vector<int> indeg(n, 0);
  // Dependents in WITH order, so that the result never depends on hashing.
  std::vector<std::set<std::size_t>> dependents(n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t d : deps[i]) {
      dependents[d].insert(i);
      ++indeg[i];
    }
  std::deque<std::size_t> queue;
  for (std::size_t i = 0; i < n; ++i)
    if (indeg[i] == 0) queue.push_back(i);
  std::vector<std::size_t> order;
  while (!queue.empty()) {
    std::size_t i = queue.front();
    queue.pop_front();
    order.push_back(i);
    for (std::size_t m : dependents[i])
      if (--indeg[m] == 0) queue.push_back(m);
  }
  if (order.size() < n) {
    std::vector<bool> placed(n, false);
    for (std::size_t i : order) placed[i] = true;
    std::string missing = "[";
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
      if (placed[i]) continue;
      if (!first) missing += ", ";
      first = false;
      missing += pycompat::repr_str(names[i]);
    }
    missing += "]";
    throw std::invalid_argument("Cycle among CTEs (cannot flatten): " + missing);
  }
  return order;
}

}  // namespace cte_flatten_detail

namespace {

NodePtr root_with(const NodePtr& tree) {
  if (!has_flag(tree->kind(), sqltree::QUERY)) return nullptr;
  return tree->get(Key::with_);
}

void uniquify_derived_aliases(const NodePtr& tree) {
  std::vector<std::pair<NodePtr, NodePtr>> owners;
  for (const NodePtr& ta : tree->find_all(Kind::TableAlias)) {
    Node* parent = ta->parent();
    if (parent && (parent->is(Kind::Values) || parent->is(Kind::Subquery)))
      owners.emplace_back(ta, parent->self());
  }
  std::map<std::string, int> counts;
  for (const auto& [ta, owner] : owners) ++counts[ta->name()];
  std::map<std::string, int> seen;
  for (const auto& [ta, owner] : owners) {
    std::string name = ta->name();
    if (counts[name] < 2) continue;
    std::string new_name = name + "_" + std::to_string(++seen[name]);
    if (NodePtr sel = owner->find_ancestor(Kind::Select)) {
      for (const NodePtr& col : sel->find_all(Kind::Column)) {
        if (col->text(Key::table) != name) continue;
        if (col->find_ancestor(Kind::Select).get() != sel.get()) continue;
        col->set(Key::table, sqltree::to_identifier(new_name));
      }
    }
    ta->set(Key::this_, sqltree::to_identifier(new_name));
  }
}

}  // namespace

NodePtr cte_flatten(const NodePtr& tree, std::string_view dialect) {
  return cte_flatten_in_place(tree->copy(), dialect);
}

NodePtr cte_flatten_in_place(const NodePtr& tree, std::string_view /*dialect*/) {
  NodePtr out = tree;
  uniquify_cte_names_in_place(out);
  NodePtr with = root_with(out);
  if (!with || with->expressions().empty()) return out;
  NodeList ctes = with->expressions();
  std::vector<std::string> names;
  for (const NodePtr& cte : ctes) names.push_back(cte->alias());
  std::map<std::string, std::size_t> index_of;
  for (std::size_t i = 0; i < names.size(); ++i) index_of.emplace(names[i], i);
  // One search of each body gives both the CTEs it reads and whether it reads itself
  // (the block is then RECURSIVE).
  std::vector<std::vector<std::size_t>> deps(ctes.size());
  bool recursive = false;
  for (std::size_t i = 0; i < ctes.size(); ++i) {
    NodePtr body = ctes[i]->this_();
    if (!body) continue;
    std::set<std::size_t> found;
    for (const NodePtr& t : body->find_all(Kind::Table)) {
      const std::string name = t->name();
      if (name == names[i]) recursive = true;
      auto it = index_of.find(name);
      if (it != index_of.end() && it->second != i) found.insert(it->second);
    }
    deps[i].assign(found.begin(), found.end());
  }
  std::vector<std::size_t> order;
  try {
    order = cte_flatten_detail::toposort(names, deps);
  } catch (const std::invalid_argument&) {
    return out;
  }
  with->pop();
  NodeList ordered;
  for (std::size_t i : order) {
    ctes[i]->pop();
    ordered.push_back(ctes[i]);
  }
  NodePtr new_with = Node::make(Kind::With);
  new_with->put(Key::expressions, std::move(ordered));
  if (recursive) new_with->put(Key::recursive, true);
  out->set(Key::with_, new_with);
  uniquify_derived_aliases(out);
  return out;
}

}  // namespace lumora::sqlg
