#include "lumora/_engine/components/translator/sqlg/optimization/column_pruning.hpp"

#include "lumora/_engine/components/translator/sqlg/optimization/scope.hpp"

namespace lumora::sqlg {

using sqltree::Kind;
using sqltree::Key;
using sqltree::Node;

namespace {

// A projection that yields rows of its own (UNNEST) decides the row count of its select and
// stays, read or not.
bool returns_rows(const NodePtr& proj) {
  bool found = false;
  proj->walk([&](const NodePtr& n) {
    if (found || n->is(Kind::Select) || n->is(Kind::Subquery)) return false;
    if (n->is(Kind::Unnest)) found = true;
    return !found;
  });
  return found;
}

}  // namespace

NodePtr column_pruning(const NodePtr& tree, std::string_view /*dialect*/, int max_passes) {
  NodePtr copy = tree->copy();
  for (int pass = 0; pass < max_passes; ++pass) {
    auto units = scope_units(copy);
    std::set<std::string> keys;
    for (const auto& [key, select] : units) keys.insert(key);
    // A unit is also read through a table alias of a reference to it, and wholly through a
    // star: pruning those reads would break the query or drop its columns.
    std::map<std::string, std::set<std::string>> aliases;  // alias to the units it names
    std::set<std::string> keep_all;
    for (const NodePtr& t : copy->find_all(Kind::Table)) {
      std::string name = t->name();
      if (!keys.count(name) || t->has(Key::db)) continue;
      std::string alias = t->alias();
      if (!alias.empty() && alias != name) aliases[alias].insert(name);
      Node* parent = t->parent();
      Node* owner = parent ? parent->parent() : nullptr;
      if (owner && owner->is(Kind::Select))
        for (const NodePtr& p : owner->expressions())
          if (p->is_star() || p->is(Kind::Star) ||
              (p->is(Kind::Column) && p->this_() && p->this_()->is(Kind::Star) &&
               (p->text(Key::table) == name || p->text(Key::table) == alias)))
            keep_all.insert(name);
    }
    std::map<std::string, std::set<std::string>> referenced;
    for (const NodePtr& col : copy->find_all(Kind::Column)) {
      std::string table = col->text(Key::table);
      if (table.empty()) continue;
      if (keys.count(table)) referenced[table].insert(col->name());
      auto a = aliases.find(table);
      if (a != aliases.end())
        for (const std::string& unit : a->second) referenced[unit].insert(col->name());
    }
    NodePtr root = root_select(copy);
    bool changed = false;
    for (const auto& [key, select] : units) {
      if (select == root || keep_all.count(key)) continue;
      auto it = referenced.find(key);
      const NodeList& projections = select->expressions();
      NodeList keep;
      for (const NodePtr& proj : projections)
        if ((it != referenced.end() && it->second.count(proj->alias_or_name())) ||
            returns_rows(proj))
          keep.push_back(proj);
      if (keep.size() == projections.size()) continue;
      if (keep.empty()) {
        // A unit nothing reads keeps its first projection; only a shorter list is a change.
        if (projections.size() == 1) continue;
        keep.push_back(projections.front());
      }
      for (const NodePtr& proj : keep) proj->pop();
      select->set(Key::expressions, std::move(keep));
      changed = true;
    }
    if (!changed) break;
  }
  return copy;
}

}  // namespace lumora::sqlg
