#include "lumora/_engine/components/translator/trees/optimization/column_pruning.hpp"

#include <unordered_map>

#include "lumora/_engine/components/translator/trees/optimization/scope.hpp"

namespace lumora::sqlg {

using sqltree::Key;
using sqltree::Kind;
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

using ColumnKey = std::pair<std::string, std::string>;  // (unit key, column name)

struct ColumnKeyHash {
  std::size_t operator()(const ColumnKey& k) const {
    return std::hash<std::string>()(k.first) * 31 + std::hash<std::string>()(k.second);
  }
};

}  // namespace

// The passes of the repeated removal are computed in one sweep: every column reference is
// counted once, a projection that loses its last reader in pass p is removed in pass p + 1,
// and its own references are then released. The result equals removing, pass after pass,
// whatever nothing reads, for at most `max_passes` passes.
NodePtr column_pruning(const NodePtr& tree, std::string_view dialect, int max_passes) {
  return column_pruning_in_place(tree->copy(), dialect, max_passes);
}

NodePtr column_pruning_in_place(const NodePtr& tree, std::string_view /*dialect*/, int max_passes) {
  const NodePtr& copy = tree;
  if (max_passes <= 0) return copy;
  auto units = scope_units(copy);
  std::set<std::string> keys;
  for (const auto& [key, select] : units) keys.insert(key);

  // A unit is also read through a table alias of a reference to it, and wholly through a
  // star: pruning those reads would break the query or drop its columns.
  std::map<std::string, std::set<std::string>> aliases;  // alias to the units it names
  std::set<std::string> keep_all;
  const auto star_reads = [](const NodePtr& p, const std::string& name, const std::string& alias) {
    return p->is(Kind::Star) ||
           (p->is(Kind::Column) && p->this_() && p->this_()->is(Kind::Star) &&
            (!p->has(Key::table) || p->text(Key::table) == name || p->text(Key::table) == alias));
  };
  // A select that reads a column without naming its table (a query written by the user,
  // left unqualified) may read it from any of its sources: those keep their columns. So
  // may a scalar subquery of its select list (a correlated reference, as in a RECURSE
  // body that reads the seed column); the sources of a nested query's own FROM are not
  // looked into.
  const auto reads_unqualified = [](Node* select) {
    bool found = false;
    select->self()->walk([&](const NodePtr& n) {
      if (found) return false;
      if (n.get() != select && n->is(Kind::Select) && n->parent() != nullptr &&
          n->parent()->is(Kind::From))
        return false;
      if (n->is(Kind::Column) && !n->has(Key::table)) found = true;
      return !found;
    });
    return found;
  };
  for (const NodePtr& t : copy->find_all(Kind::Table)) {
    std::string name = t->name();
    if (!keys.count(name) || t->has(Key::db)) continue;
    std::string alias = t->alias();
    if (!alias.empty() && alias != name) aliases[alias].insert(name);
    Node* parent = t->parent();
    Node* owner = parent ? parent->parent() : nullptr;
    if (owner && owner->is(Kind::Select)) {
      for (const NodePtr& p : owner->expressions())
        if (star_reads(p, name, alias)) keep_all.insert(name);
      if (reads_unqualified(owner)) keep_all.insert(name);
    }
  }
  // A derived table read through a star or an unqualified column of the select it stands
  // in keeps its columns too.
  for (const NodePtr& sub : copy->find_all(Kind::Subquery)) {
    const std::string alias = sub->alias();
    if (alias.empty() || !keys.count(alias)) continue;
    Node* parent = sub->parent();
    Node* owner = parent ? parent->parent() : nullptr;
    if (owner && owner->is(Kind::Select)) {
      for (const NodePtr& p : owner->expressions())
        if (star_reads(p, alias, alias)) keep_all.insert(alias);
      if (reads_unqualified(owner)) keep_all.insert(alias);
    }
  }
  auto targets = [&](const NodePtr& col, auto&& fn) {
    std::string table = col->text(Key::table);
    if (table.empty()) return;
    if (keys.count(table)) fn(ColumnKey{table, col->name()});
    auto a = aliases.find(table);
    if (a != aliases.end())
      for (const std::string& unit : a->second) fn(ColumnKey{unit, col->name()});
  };
  std::unordered_map<ColumnKey, int, ColumnKeyHash> readers;
  for (const NodePtr& col : copy->find_all(Kind::Column))
    targets(col, [&](const ColumnKey& k) { ++readers[k]; });

  NodePtr root = root_select(copy);
  struct Unit {
    std::string key;
    NodePtr select;
    std::vector<bool> removed;
    std::size_t left;
  };
  std::vector<Unit> prunable;
  std::unordered_map<std::string, std::vector<std::size_t>> units_by_key;
  for (const auto& [key, select] : units) {
    if (select == root || keep_all.count(key)) continue;
    std::size_t n = select->expressions().size();
    units_by_key[key].push_back(prunable.size());
    prunable.push_back({key, select, std::vector<bool>(n, false), n});
  }
  auto unread = [&](const Unit& u, std::size_t i) {
    const NodePtr& proj = u.select->expressions()[i];
    // A star's columns are not known by name: whoever reads them, it stays.
    if (star_reads(proj, u.key, u.key)) return false;
    auto it = readers.find({u.key, proj->alias_or_name()});
    return (it == readers.end() || it->second == 0) && !returns_rows(proj);
  };
  // Candidates of the current pass: units whose projections may have lost their readers.
  std::set<std::size_t> candidates;
  for (std::size_t u = 0; u < prunable.size(); ++u) candidates.insert(u);
  for (int pass = 0; pass < max_passes && !candidates.empty(); ++pass) {
    std::vector<std::pair<std::size_t, std::size_t>> removals;
    for (std::size_t u : candidates) {
      Unit& unit = prunable[u];
      std::vector<std::size_t> drop;
      for (std::size_t i = 0; i < unit.removed.size(); ++i)
        if (!unit.removed[i] && unread(unit, i)) drop.push_back(i);
      if (drop.empty()) continue;
      if (drop.size() == unit.left) {
        // A unit nothing reads keeps its first projection; only a shorter list is a change.
        if (unit.left == 1) continue;
        drop.erase(drop.begin());
      }
      for (std::size_t i : drop) removals.emplace_back(u, i);
    }
    candidates.clear();
    for (auto [u, i] : removals) {
      Unit& unit = prunable[u];
      unit.removed[i] = true;
      --unit.left;
      for (const NodePtr& col : unit.select->expressions()[i]->find_all(Kind::Column))
        targets(col, [&](const ColumnKey& k) {
          if (--readers[k] == 0)
            for (std::size_t v : units_by_key[k.first]) candidates.insert(v);
        });
    }
  }
  for (Unit& unit : prunable) {
    if (unit.left == unit.removed.size()) continue;
    NodeList keep;
    const NodeList& projections = unit.select->expressions();
    for (std::size_t i = 0; i < projections.size(); ++i)
      if (!unit.removed[i]) keep.push_back(projections[i]);
    for (const NodePtr& p : keep) p->pop();
    unit.select->set(Key::expressions, std::move(keep));
  }
  return copy;
}

}  // namespace lumora::sqlg
