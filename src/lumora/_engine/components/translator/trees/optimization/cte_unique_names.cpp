#include "lumora/_engine/components/translator/trees/optimization/cte_unique_names.hpp"

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sqltree/builders.hpp"
#include "sqltree/optimizer/scope.hpp"

namespace lumora::sqlg {

using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;

namespace {

// Alias text to new name, in the order of the CTEs (a repeated alias keeps its first place
// and takes the later name).
using NameMap = std::vector<std::pair<std::string, std::string>>;

void put(NameMap& map, const std::string& key, const std::string& value) {
  for (auto& [k, v] : map)
    if (k == key) {
      v = value;
      return;
    }
  map.emplace_back(key, value);
}

const std::string* get(const NameMap& map, std::string_view key) {
  for (const auto& [k, v] : map)
    if (k == key) return &v;
  return nullptr;
}

// Alias to (position of its first CTE in the block, new name of its last CTE).
using BlockNames = std::unordered_map<std::string, std::pair<std::size_t, std::string>>;

// A CTE's position in its block and its new name.
struct CteName {
  std::size_t position;
  std::string name;
};

struct NameMaps {
  std::unordered_map<const Node*, BlockNames> blocks;
  std::unordered_map<const Node*, CteName> ctes;
};

NameMaps with_name_maps(const std::vector<NodePtr>& with_blocks) {
  NameMaps out;
  std::unordered_set<std::string> used;  // membership only
  for (std::size_t index = 0; index < with_blocks.size(); ++index) {
    BlockNames block;
    std::size_t position = 0;
    for (const NodePtr& cte : with_blocks[index]->expressions()) {
      std::string alias = cte->alias();
      std::string base = alias + "__w" + std::to_string(index);
      std::string name = base;
      for (int suffix = 2; used.count(name); ++suffix) name = base + "_" + std::to_string(suffix);
      used.insert(name);
      auto [it, fresh] = block.emplace(std::move(alias), std::make_pair(position, name));
      if (!fresh) it->second.second = name;
      out.ctes[cte.get()] = CteName{position++, std::move(name)};
    }
    out.blocks[with_blocks[index].get()] = std::move(block);
  }
  return out;
}

bool is_query(const Node& n) {
  return n.is(Kind::Select) || n.is(Kind::Union) || n.is(Kind::Except) || n.is(Kind::Intersect) ||
         n.is(Kind::Subquery);
}

// The new name of the CTE that `alias` names as seen from `expression`: walking outward,
// a CTE sees its earlier siblings, and itself only in a RECURSIVE block (elsewhere its own
// name in its body names an outer CTE, or a table), a query its whole WITH block; the
// innermost binding wins. Null when no CTE is visible under that name.
const std::string* visible_cte_name(const Node* expression, const std::string& alias,
                                    const NameMaps& maps) {
  const Node* entered = nullptr;  // the block entered through one of its CTEs, if any
  for (const Node* current = expression; current; current = current->parent()) {
    if (current->is(Kind::CTE) && current->parent() && current->parent()->is(Kind::With)) {
      const Node* block = current->parent();
      const BlockNames& names = maps.blocks.at(block);
      auto it = names.find(alias);
      const std::size_t position = maps.ctes.at(current).position;
      if (it != names.end() && (it->second.first < position ||
                                (it->second.first == position && block->flag(Key::recursive))))
        return &it->second.second;
      entered = block;
    }
    if (is_query(*current)) {
      const Node* with = current->get_raw(Key::with_);
      if (with && with->is(Kind::With) && with != entered) {
        const BlockNames& names = maps.blocks.at(with);
        auto it = names.find(alias);
        if (it != names.end()) return &it->second.second;
      }
    }
  }
  return nullptr;
}

// The text of `owner.key` as `Node::text` gives it, read in place when it is a stored text
// or the text of an identifier (the common case), else copied into `scratch`.
std::string_view text_of(const Node& owner, Key key, std::string& scratch) {
  if (const std::string* s = owner.string_arg(key)) return *s;
  if (const Node* id = owner.get_raw(key); id && id->is(Kind::Identifier))
    if (const std::string* s = id->string_arg(Key::this_)) return *s;
  scratch = owner.text(key);
  return scratch;
}

bool quoted_flag(const Node* identifier) {
  return identifier && identifier->is(Kind::Identifier) && identifier->flag(Key::quoted);
}

// The identifier node `owner.key` when it is the plain form that `to_identifier` builds
// (its text and its quoted flag, nothing else), else null.
Node* plain_identifier(const Node& owner, Key key) {
  Node* id = const_cast<Node*>(owner.get_raw(key));  // a child of a writable node
  if (!id || !id->is(Kind::Identifier) || id->args().size() != 2) return nullptr;
  const sqltree::Arg& text = id->args()[0];
  const sqltree::Arg& quoted = id->args()[1];
  if (text.key != Key::this_ || !std::holds_alternative<std::string>(text.value) ||
      quoted.key != Key::quoted || !std::holds_alternative<bool>(quoted.value))
    return nullptr;
  return id;
}

// Names `owner.key` `name`, keeping the quoting it had: a plain identifier takes the new
// text in place, which leaves the tree as replacing it with a new identifier would.
void rename(Node& owner, Key key, const std::string& name) {
  if (Node* id = plain_identifier(owner, key)) {
    id->put(Key::this_, name);
    return;
  }
  owner.set(key, sqltree::to_identifier(name, quoted_flag(owner.get_raw(key))));
}

}  // namespace

NodePtr uniquify_cte_names(const NodePtr& tree) {
  NodePtr copy = tree->copy();
  uniquify_cte_names_in_place(copy);
  return copy;
}

void uniquify_cte_names_in_place(const NodePtr& copy) {
  uniquify_cte_names_in_place(copy, copy->find_all(Kind::With));
}

void uniquify_cte_names_in_place(const NodePtr& copy, const std::vector<NodePtr>& with_blocks) {
  NameMaps maps = with_name_maps(with_blocks);
  sqltree::ScopeTree scopes(copy);
  for (const auto& scope : scopes.scopes()) {
    NameMap qualifier_names;
    for (const NodePtr& table : scope->tables) {
      std::string old_name = table->name();
      const std::string* new_name = visible_cte_name(scope->expression.get(), old_name, maps);
      if (!new_name || table->has(Key::db) || table->has(Key::catalog)) continue;
      if (!table->has(Key::alias)) put(qualifier_names, old_name, *new_name);
      rename(*table, Key::this_, *new_name);
    }
    if (qualifier_names.empty()) continue;  // no column of this scope is renamed
    std::string scratch;
    for (const NodePtr& column : scope->columns) {
      // cte.s.f read as a column with a db part: the db part names the CTE.
      if (column->has(Key::db) && !column->has(Key::catalog)) {
        const std::string* renamed = get(qualifier_names, text_of(*column, Key::db, scratch));
        if (renamed && !scope->source(column->text(Key::table))) rename(*column, Key::db, *renamed);
        continue;
      }
      const std::string* new_name = get(qualifier_names, text_of(*column, Key::table, scratch));
      if (!new_name) continue;
      rename(*column, Key::table, *new_name);
    }
  }
  for (const NodePtr& block : with_blocks) {
    for (const NodePtr& cte : block->expressions()) {
      const std::string& name = maps.ctes.at(cte.get()).name;
      // The CTE's alias becomes a bare table alias of the new name: one that is already
      // bare takes the name in place.
      Node* alias = const_cast<Node*>(cte->get_raw(Key::alias));  // a child of a writable node
      Node* id = alias && alias->is(Kind::TableAlias) && alias->args().size() == 1
                     ? plain_identifier(*alias, Key::this_)
                     : nullptr;
      if (id) {
        id->put(Key::this_, name);
        id->put(Key::quoted, !sqltree::is_safe_identifier(name));
        continue;
      }
      NodePtr fresh = Node::make(Kind::TableAlias);
      fresh->put(Key::this_, sqltree::to_identifier(name));
      cte->set(Key::alias, fresh);
    }
  }
}

}  // namespace lumora::sqlg
