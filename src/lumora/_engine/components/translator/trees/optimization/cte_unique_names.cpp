#include "lumora/_engine/components/translator/trees/optimization/cte_unique_names.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sqltree/builders.hpp"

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

// The table and column references of each scope, as sqltree::ScopeTree assigns them (the
// same queries are scopes and the same nodes belong to each), gathered for the renaming
// alone: raw pointers, and none of the CTE resolution or source records that the renaming
// does not read. A scope is the SELECT or set operation it stands for; its references
// carry its number.
class ReferenceWalk {
 public:
  struct Reference {
    std::size_t scope;
    Node* node;
  };
  std::vector<const Node*> scopes;  // by number
  std::vector<Reference> tables, columns;

  explicit ReferenceWalk(const Node& tree) {
    const Node* body = &tree;
    while (body->is(Kind::Subquery) && body->get_raw(Key::this_)) body = body->get_raw(Key::this_);
    if (is_scope_query(*body)) query(tree);
  }

  // The names of the sources a scope selects from (FROM and JOIN), as ScopeTree names them.
  static std::vector<std::string> source_names(const Node& expression) {
    std::vector<std::string> out;
    if (is_set_operation(expression)) return out;
    auto add = [&](const Node* node) {
      if (!node) return;
      if (node->is(Kind::Table) && !node->has(Key::alias))
        out.push_back(node->name());
      else
        out.push_back(node->alias());
    };
    if (const Node* from = expression.get_raw(Key::from_)) add(from->get_raw(Key::this_));
    for (const NodePtr& join : expression.list(Key::joins)) add(join->get_raw(Key::this_));
    return out;
  }

 private:
  static bool is_set_operation(const Node& n) {
    return n.is(Kind::Union) || n.is(Kind::Except) || n.is(Kind::Intersect);
  }
  static bool is_scope_query(const Node& n) { return n.is(Kind::Select) || is_set_operation(n); }

  void query(const Node& q) {
    const Node* body = &q;
    // A parenthesised query stands for its body.
    while (body->is(Kind::Subquery) && !body->has(Key::alias)) {
      const Node* inner = body->get_raw(Key::this_);
      if (!inner || !is_scope_query(*inner)) break;
      body = inner;
    }
    const std::size_t scope = scopes.size();
    scopes.push_back(body);
    if (const Node* with = body->get_raw(Key::with_))
      for (const NodePtr& cte : with->expressions())
        if (const Node* cte_body = cte->get_raw(Key::this_)) query(*cte_body);
    if (is_set_operation(*body)) {
      for (Key key : {Key::this_, Key::expression}) {
        const Node* side = body->get_raw(key);
        if (side && (is_scope_query(*side) || side->is(Kind::Subquery))) query(*side);
      }
      return;
    }
    if (const Node* from = body->get_raw(Key::from_)) add_source(from->get_raw(Key::this_));
    for (const NodePtr& join : body->list(Key::joins)) add_source(join->get_raw(Key::this_));
    // Lambda parameters of an enclosing scope are not this scope's.
    std::vector<std::string> outer_params = std::move(lambda_params_);
    lambda_params_.clear();
    for (const sqltree::Arg& a : body->args())
      if (a.key != Key::with_) visit_value(scope, a.value);
    lambda_params_ = std::move(outer_params);
  }

  // A derived table's body is a scope of its own (an aliased subquery over a query).
  void add_source(const Node* node) {
    if (!node || !node->is(Kind::Subquery)) return;
    const Node* body = node->get_raw(Key::this_);
    if (body && (is_scope_query(*body) || body->is(Kind::Subquery))) {
      query(*body);
      derived_.push_back(node);
    }
  }

  void visit_value(std::size_t scope, const sqltree::ArgValue& v) {
    if (auto* n = std::get_if<NodePtr>(&v)) {
      if (*n) visit(scope, **n);
    } else if (auto* list = std::get_if<NodeList>(&v)) {
      for (const NodePtr& c : *list)
        if (c) visit(scope, *c);
    }
  }

  void visit(std::size_t scope, const Node& n) {
    if (n.is(Kind::Subquery)) {
      if (std::find(derived_.begin(), derived_.end(), &n) != derived_.end()) {
        // Only the derived table's alias and the modifiers around it stay in this scope.
        for (const sqltree::Arg& a : n.args())
          if (a.key != Key::this_ && a.key != Key::with_) visit_value(scope, a.value);
        return;
      }
      return query(n);
    }
    if (is_scope_query(n)) return query(n);
    if (n.is(Kind::CTE) || n.is(Kind::With)) return;
    Node* node = const_cast<Node*>(&n);  // a node of the tree the caller changes
    if (n.is(Kind::Column)) {
      if (!lambda_params_.empty() && !n.has(Key::table)) {
        const std::string name = n.name();
        for (const std::string& p : lambda_params_)
          if (p == name) return;
      }
      columns.push_back({scope, node});
      return;
    }
    if (n.is(Kind::Table)) tables.push_back({scope, node});
    if (n.is(Kind::Lambda)) {
      const std::size_t mark = lambda_params_.size();
      for (const NodePtr& p : n.expressions()) lambda_params_.push_back(p->name());
      for (const sqltree::Arg& a : n.args())
        if (a.key != Key::expressions) visit_value(scope, a.value);
      lambda_params_.resize(mark);
      return;
    }
    for (const sqltree::Arg& a : n.args()) visit_value(scope, a.value);
  }

  std::vector<const Node*> derived_;
  std::vector<std::string> lambda_params_;
};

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
  const ReferenceWalk refs(*copy);
  // A column qualified with a db part names the CTE only where no source of its scope bears
  // the table part's name; the names are read before any table of the scope is renamed.
  std::vector<std::vector<std::string>> sources;
  for (const ReferenceWalk::Reference& column : refs.columns)
    if (column.node->has(Key::db) && !column.node->has(Key::catalog)) {
      sources.resize(refs.scopes.size());
      for (std::size_t i = 0; i < refs.scopes.size(); ++i)
        sources[i] = ReferenceWalk::source_names(*refs.scopes[i]);
      break;
    }
  // Each table and each column belongs to one scope, and a rename reads nothing that another
  // scope's renames change: the tables of every scope are renamed first, then the columns.
  std::vector<NameMap> qualifier_names(refs.scopes.size());
  for (const ReferenceWalk::Reference& ref : refs.tables) {
    Node& table = *ref.node;
    std::string old_name = table.name();
    const std::string* new_name = visible_cte_name(refs.scopes[ref.scope], old_name, maps);
    if (!new_name || table.has(Key::db) || table.has(Key::catalog)) continue;
    if (!table.has(Key::alias)) put(qualifier_names[ref.scope], old_name, *new_name);
    rename(table, Key::this_, *new_name);
  }
  std::string scratch;
  for (const ReferenceWalk::Reference& ref : refs.columns) {
    const NameMap& names = qualifier_names[ref.scope];
    if (names.empty()) continue;  // no column of this scope is renamed
    Node& column = *ref.node;
    // cte.s.f read as a column with a db part: the db part names the CTE.
    if (column.has(Key::db) && !column.has(Key::catalog)) {
      const std::string* renamed = get(names, text_of(column, Key::db, scratch));
      if (renamed) {
        const std::string table = column.text(Key::table);
        const std::vector<std::string>& own = sources[ref.scope];
        if (std::find(own.begin(), own.end(), table) == own.end())
          rename(column, Key::db, *renamed);
      }
      continue;
    }
    const std::string* new_name = get(names, text_of(column, Key::table, scratch));
    if (!new_name) continue;
    rename(column, Key::table, *new_name);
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
