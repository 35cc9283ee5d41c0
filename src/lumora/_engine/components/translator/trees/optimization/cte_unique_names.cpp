#include "lumora/_engine/components/translator/trees/optimization/cte_unique_names.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sqltree/builders.hpp"

namespace lumora::sqlg {

using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;

namespace {

// A table's old name to its new name, in the order of the tables (a repeated name keeps its
// first place and takes the later new name). The old names are views of the tables' texts,
// which are renamed only once the map has served; the new names are those of NameMaps.
using NameMap = std::vector<std::pair<std::string_view, const std::string*>>;

void put(NameMap& map, std::string_view key, const std::string* value) {
  for (auto& [k, v] : map)
    if (k == key) {
      v = value;
      return;
    }
  map.emplace_back(key, value);
}

const std::string* get(const NameMap& map, std::string_view key) {
  for (const auto& [k, v] : map)
    if (k == key) return v;
  return nullptr;
}

// A CTE's alias (read in place, or from `spelled` when the tree does not hold it as one
// text), its position in its block and its new name.
struct CteName {
  std::string_view alias;
  std::size_t position;
  std::string name;
  std::string spelled;
};

// An alias of a WITH block (the block's number and a view of the alias kept in
// NameMaps::ctes): the position of its first CTE, and its last CTE (an index in
// NameMaps::ctes), whose new name it takes.
struct BlockAlias {
  std::size_t block;
  std::string_view alias;
  std::size_t first;
  std::size_t last;
};

// A node and a number: a WITH block and its number, or a CTE and its index in
// NameMaps::ctes.
using NodeIndex = std::pair<const Node*, std::size_t>;

struct NameMaps {
  // Every CTE, block by block in breadth-first order and in WITH order within a block. The
  // vector is sized once, so that the views into its texts stay valid.
  std::vector<CteName> ctes;
  // Every alias of every block, sorted by block and then alias (in name_order); the blocks
  // and the CTEs sorted by node. Each is one array searched by halving: a request has a few
  // CTEs or many, and neither pays for a node per entry.
  std::vector<BlockAlias> aliases;
  std::vector<NodeIndex> blocks, cte_index;
};

bool node_before(const NodeIndex& a, const Node* b) { return std::less<const Node*>()(a.first, b); }

// The number a node is filed under; a node the maps do not know is an internal error.
std::size_t index_of(const std::vector<NodeIndex>& sorted, const Node* node) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), node, node_before);
  if (it == sorted.end() || it->first != node)
    throw std::out_of_range("CTE renaming: a WITH block or CTE that the survey did not find");
  return it->second;
}

const BlockAlias* find_alias(const NameMaps& maps, std::size_t block, std::string_view alias) {
  auto it =
      std::lower_bound(maps.aliases.begin(), maps.aliases.end(), alias,
                       [block](const BlockAlias& a, std::string_view name) {
                         return a.block != block ? a.block < block : name_before(a.alias, name);
                       });
  if (it == maps.aliases.end() || it->block != block || it->alias != alias) return nullptr;
  return &*it;
}

// The new names: a CTE of block i is named alias__wi, and the k-th CTE of one block to bear
// an alias (from the second on) alias__wi_k. These names never meet: what follows the last
// "__w" of a name is the block's number alone, or the number, "_" and k, so two names are
// equal only for one alias in one block, with the same k.
NameMaps with_name_maps(const std::vector<NodePtr>& with_blocks) {
  NameMaps out;
  std::size_t count = 0;
  for (const NodePtr& block : with_blocks) count += block->expressions().size();
  out.ctes.reserve(count);
  out.cte_index.reserve(count);
  out.aliases.reserve(count);
  out.blocks.reserve(with_blocks.size());
  std::vector<std::size_t> by_alias;  // the CTEs of one block by alias, each alias's in order
  by_alias.reserve(count);
  for (std::size_t index = 0; index < with_blocks.size(); ++index) {
    out.blocks.emplace_back(with_blocks[index].get(), index);
    const std::size_t begin = out.ctes.size();
    std::size_t position = 0;
    for (const NodePtr& cte : with_blocks[index]->expressions()) {
      out.cte_index.emplace_back(cte.get(), out.ctes.size());
      CteName& entry = out.ctes.emplace_back();
      entry.position = position++;
      if (const std::string* alias = cte_alias_in_place(*cte)) {
        entry.alias = *alias;
      } else {
        entry.spelled = cte->alias();
        entry.alias = entry.spelled;
      }
    }
    by_alias.clear();
    for (std::size_t i = begin; i < out.ctes.size(); ++i) by_alias.push_back(i);
    // "__w" and the block's number, written in place.
    char suffix_text[3 + 20] = {'_', '_', 'w'};
    const std::string_view suffix(
        suffix_text,
        static_cast<std::size_t>(std::to_chars(suffix_text + 3, std::end(suffix_text), index).ptr -
                                 suffix_text));
    const auto alias_of = [&out](std::size_t i) { return out.ctes[i].alias; };
    for_each_name_run(by_alias, alias_of, [&](std::size_t first, std::size_t last) {
      const std::string_view alias = alias_of(by_alias[first]);
      for (std::size_t k = first; k < last; ++k) {
        std::string& name = out.ctes[by_alias[k]].name;
        name.reserve(alias.size() + suffix.size());
        name.append(alias).append(suffix);
        if (k > first) name.append("_").append(std::to_string(k - first + 1));
      }
      out.aliases.push_back(
          BlockAlias{index, alias, out.ctes[by_alias[first]].position, by_alias[last - 1]});
    });
  }
  auto by_node = [](const NodeIndex& a, const NodeIndex& b) {
    return std::less<const Node*>()(a.first, b.first);
  };
  std::sort(out.blocks.begin(), out.blocks.end(), by_node);
  std::sort(out.cte_index.begin(), out.cte_index.end(), by_node);
  return out;
}

// What the survey makes of a node's kind, read from one table in place of a chain of kind
// tests per node. The kinds from `With` on are the ones the walk gathers or opens a scope
// for, so a node of a kind before it with no node arguments holds nothing the walk wants.
enum class Shape : std::uint8_t {
  Other,
  Values,
  Cte,
  Lambda,
  With,
  Table,
  TableAlias,
  Column,
  Subquery,
  Select,
  SetOperation
};

constexpr std::size_t kKindCount = 0
#define X(name, flags, args, sql) +1
#include "sqltree/kinds.def"
#undef X
    ;

constexpr std::array<Shape, kKindCount> kShapes = [] {
  std::array<Shape, kKindCount> t{};
  auto at = [&](Kind k) -> Shape& { return t[static_cast<std::size_t>(k)]; };
  at(Kind::Values) = Shape::Values;
  at(Kind::CTE) = Shape::Cte;
  at(Kind::Lambda) = Shape::Lambda;
  at(Kind::With) = Shape::With;
  at(Kind::Table) = Shape::Table;
  at(Kind::TableAlias) = Shape::TableAlias;
  at(Kind::Column) = Shape::Column;
  at(Kind::Subquery) = Shape::Subquery;
  at(Kind::Select) = Shape::Select;
  at(Kind::Union) = Shape::SetOperation;
  at(Kind::Except) = Shape::SetOperation;
  at(Kind::Intersect) = Shape::SetOperation;
  return t;
}();

inline Shape shape_of(const Node& n) { return kShapes[static_cast<std::size_t>(n.kind())]; }

bool is_query(const Node& n) {
  return n.is(Kind::Select) || n.is(Kind::Union) || n.is(Kind::Except) || n.is(Kind::Intersect) ||
         n.is(Kind::Subquery);
}

// The new name of the CTE that `alias` names as seen from `expression`: walking outward,
// a CTE sees its earlier siblings, and itself only in a RECURSIVE block (elsewhere its own
// name in its body names an outer CTE, or a table), a query its whole WITH block; the
// innermost binding wins. Null when no CTE is visible under that name.
const std::string* visible_cte_name(const Node* expression, std::string_view alias,
                                    const NameMaps& maps) {
  const Node* entered = nullptr;  // the block entered through one of its CTEs, if any
  for (const Node* current = expression; current; current = current->parent()) {
    if (current->is(Kind::CTE) && current->parent() && current->parent()->is(Kind::With)) {
      const Node* block = current->parent();
      const BlockAlias* found = find_alias(maps, index_of(maps.blocks, block), alias);
      const std::size_t position = maps.ctes[index_of(maps.cte_index, current)].position;
      if (found &&
          (found->first < position || (found->first == position && block->flag(Key::recursive))))
        return &maps.ctes[found->last].name;
      entered = block;
    }
    if (is_query(*current)) {
      const Node* with = current->get_raw(Key::with_);
      if (with && with->is(Kind::With) && with != entered) {
        const BlockAlias* found = find_alias(maps, index_of(maps.blocks, with), alias);
        if (found) return &maps.ctes[found->last].name;
      }
    }
  }
  return nullptr;
}

// The text an argument's value holds in place, as `Node::text` reads it: a stored text, or
// the stored text of an identifier; null for any other value.
const std::string* text_in_place(const sqltree::ArgValue& value) {
  if (const std::string* s = std::get_if<std::string>(&value)) return s;
  if (const NodePtr* node = std::get_if<NodePtr>(&value);
      node && *node && (*node)->is(Kind::Identifier))
    return (*node)->string_arg(Key::this_);
  return nullptr;
}

// The text of a node's `this` read in place (see text_in_place), or null.
const std::string* name_in_place(const Node& n) {
  const sqltree::ArgValue* value = n.arg(Key::this_);
  return value ? text_in_place(*value) : nullptr;
}

// The text of `owner.key` as `Node::text` gives it, read in place when it is a stored text
// or the text of an identifier (the common case), else copied into `scratch`.
std::string_view text_of(const Node& owner, Key key, std::string& scratch) {
  // One search of the arguments serves every case; an absent argument reads as empty (an
  // unqualified column's table part, the common case).
  const sqltree::ArgValue* value = owner.arg(key);
  if (!value) return {};
  if (const std::string* s = text_in_place(*value)) return *s;
  scratch = owner.text(key);
  return scratch;
}

bool quoted_flag(const Node* identifier) {
  return identifier && identifier->is(Kind::Identifier) && identifier->flag(Key::quoted);
}

// The text and the quoted flag of the identifier `owner.key` when it is the plain form that
// `to_identifier` builds (its text and its quoted flag, nothing else), else nulls. The
// identifier is a child of a writable node: both are written in place, which leaves the tree
// as replacing the identifier with a new one of that text and flag would.
struct PlainIdentifier {
  std::string* text = nullptr;
  bool* quoted = nullptr;
};

PlainIdentifier plain_identifier(const Node& owner, Key key) {
  const Node* id = owner.get_raw(key);
  if (!id || !id->is(Kind::Identifier) || id->args().size() != 2) return {};
  const sqltree::Arg& text = id->args()[0];
  const sqltree::Arg& quoted = id->args()[1];
  if (text.key != Key::this_ || quoted.key != Key::quoted) return {};
  const std::string* held_text = std::get_if<std::string>(&text.value);
  const bool* held_quoted = std::get_if<bool>(&quoted.value);
  if (!held_text || !held_quoted) return {};
  return {const_cast<std::string*>(held_text), const_cast<bool*>(held_quoted)};
}

// Names `owner.key` `name`, keeping the quoting it had.
void rename(Node& owner, Key key, const std::string& name) {
  if (const PlainIdentifier id = plain_identifier(owner, key); id.text) {
    *id.text = name;
    owner.note_text_changed(key);  // a column's record holds its parts' names
    return;
  }
  owner.set(key, sqltree::to_identifier(name, quoted_flag(owner.get_raw(key))));
}

}  // namespace

void set_identifier(Node& owner, Key key, const std::string& name) {
  if (const PlainIdentifier id = plain_identifier(owner, key); id.text) {
    *id.text = name;
    *id.quoted = !sqltree::is_safe_identifier(name);
    owner.note_text_changed(key);
    return;
  }
  owner.set(key, sqltree::to_identifier(name));
}

void set_identifier(Node& owner, Key key, std::string&& name) {
  if (const PlainIdentifier id = plain_identifier(owner, key); id.text) {
    *id.quoted = !sqltree::is_safe_identifier(name);
    *id.text = std::move(name);
    owner.note_text_changed(key);
    return;
  }
  owner.set(key, sqltree::to_identifier(name));
}

namespace {

// The walk behind CteSurvey: depth first in argument order, entering every node that can
// hold what it looks for (a plain identifier or literal cannot). Beside what the flattening
// gathers, it follows the scope rules of sqltree::ScopeTree (the same queries
// are scopes and the same table and column nodes belong to each): a node's role says which
// of its arguments lie in which scope, or in none (parts ScopeTree does not read, such as a
// CTE met inside an expression, whose whole subtree then belongs to no scope).
class SurveyWalk {
 public:
  // With `every_column`, every column with a table or db part is gathered; else only those
  // that may name a table of their scope, which takes the scope's tables to be those of its
  // FROM and joins (`complete` tells whether they were).
  SurveyWalk(const NodePtr& tree, CteSurvey& out, bool bare_columns, bool every_column)
      : out_(out), bare_columns_(bare_columns), every_column_(every_column) {
    // Room for the references of a usual query, which most fill: the lists do not grow
    // through every small size on the way.
    out_.tables.reserve(16);
    out_.columns.reserve(64);
    out_.scopes.reserve(16);
    withs_.reserve(4);
    derived_.reserve(8);
    derived_tables_.reserve(8);
    table_bits_.reserve(16);
    out_.bare_columns_gathered = bare_columns_;
    if (bare_columns_) out_.bare_columns.reserve(64);
    const Node& root = *tree;
    if (has_flag(root.kind(), sqltree::QUERY)) root_with_ = root.get_raw(Key::with_);
    // Most bodies read a table or two.
    if (root_with_) out_.root_cte_tables.reserve(2 * root_with_->expressions().size());
    // A root that is itself an alias has an owner outside the walk: the numbering decides.
    if (root.is(Kind::TableAlias)) out_.derived_alias_repeats = true;
    const Node* body = &root;
    while (body->is(Kind::Subquery) && body->get_raw(Key::this_)) body = body->get_raw(Key::this_);
    walk(tree, is_scope_query(*body) ? Mode::Query : Mode::None, 0, kOutside, 0, false);
    if (!out_.derived_alias_repeats) out_.derived_alias_repeats = names_repeat(derived_);
    out_.with_blocks = breadth_first(withs_);
    out_.derived_aliases = breadth_first(derived_);
  }

  // Whether the tables of each scope were those of its FROM and joins, which the columns
  // left out were found not to name: each of those tables is one the walk gathers in its
  // scope, so any other makes the count of gathered ones larger.
  bool complete() const { return every_column_ || out_.tables.size() == source_tables_; }

 private:
  // How a node stands to the scopes: a query that opens one (Query), a node read in scope
  // `scope` (Visit), the WITH block of a scope's query or one of its CTEs, or in none.
  enum class Mode : std::uint8_t { None, Query, Visit, WithOfScope, CteOfScope };
  // The tag of a node: the root CTE whose body holds it (its index), kAtCte - i for the root
  // CTE i itself, kOutside elsewhere.
  static constexpr long kOutside = -1, kAtCte = -2;

  struct Found {
    NodePtr node;
    std::size_t depth;
  };

  static bool is_set_operation(const Node& n) {
    return n.is(Kind::Union) || n.is(Kind::Except) || n.is(Kind::Intersect);
  }
  static bool is_scope_query(const Node& n) { return n.is(Kind::Select) || is_set_operation(n); }

  // Nodes met depth first, in breadth-first order: breadth-first order sorts by depth, then
  // by the path from the root, which is the depth-first order of nodes of one depth.
  static std::vector<NodePtr> breadth_first(std::vector<Found>& found) {
    const auto shallower = [](const Found& a, const Found& b) { return a.depth < b.depth; };
    // A query has a few blocks and derived tables: those are put in order in place, without
    // the buffer a stable sort takes.
    constexpr std::size_t kInPlace = 16;
    if (found.size() <= kInPlace) {
      for (std::size_t i = 1; i < found.size(); ++i)
        for (std::size_t j = i; j > 0 && shallower(found[j], found[j - 1]); --j)
          std::swap(found[j], found[j - 1]);
    } else {
      std::stable_sort(found.begin(), found.end(), shallower);
    }
    std::vector<NodePtr> out;
    out.reserve(found.size());
    for (Found& f : found) out.push_back(std::move(f.node));
    return out;
  }

  // Whether two of the derived tables' aliases bear the same name: their names, read in place
  // where an alias holds its name as a text or an identifier's text, are sorted and compared.
  static bool names_repeat(const std::vector<Found>& aliases) {
    if (aliases.size() < 2) return false;
    std::vector<std::string_view> names;
    names.reserve(aliases.size());
    std::vector<std::unique_ptr<std::string>> spelled;  // names the tree holds otherwise
    for (const Found& f : aliases) {
      const Node& alias = *f.node;
      const std::string* text = name_in_place(alias);
      if (!text) text = spelled.emplace_back(std::make_unique<std::string>(alias.name())).get();
      names.push_back(*text);
    }
    std::sort(names.begin(), names.end(), name_before);
    return std::adjacent_find(names.begin(), names.end()) != names.end();
  }

  // What a node's arguments are to the scopes.
  enum class Role : std::uint8_t {
    None,     // every argument in no scope
    Wrapper,  // a parenthesised query: its body opens the scope
    SetBody,  // a set operation's scope: its two sides open scopes of their own
    Body,     // a SELECT's scope: its arguments are read in it, its WITH block opens scopes
    Derived,  // a derived table: its body opens a scope, the rest is read in the outer one
    Plain,    // every argument read in the scope
    Lambda,   // the parameters in no scope, the rest read in the scope
    With,     // the CTEs of a scope's WITH block
    Cte       // a CTE of a scope's WITH block: its body opens a scope
  };

  [[gnu::always_inline]] Mode child_mode(Role role, Key key, bool in_list,
                                         const Node* child) const {
    switch (role) {
      case Role::None:
        return Mode::None;
      case Role::Wrapper:
      case Role::Cte:
        return !in_list && key == Key::this_ ? Mode::Query : Mode::None;
      case Role::SetBody:
        if (key == Key::with_) return in_list ? Mode::None : Mode::WithOfScope;
        if (in_list || (key != Key::this_ && key != Key::expression)) return Mode::None;
        return is_scope_query(*child) || child->is(Kind::Subquery) ? Mode::Query : Mode::None;
      case Role::Body:
        if (key == Key::with_) return in_list ? Mode::None : Mode::WithOfScope;
        return Mode::Visit;
      case Role::Derived:
        if (key == Key::this_) return in_list ? Mode::None : Mode::Query;
        return key == Key::with_ ? Mode::None : Mode::Visit;
      case Role::Plain:
        return Mode::Visit;
      case Role::Lambda:
        return key == Key::expressions ? Mode::None : Mode::Visit;
      case Role::With:
        return in_list && key == Key::expressions ? Mode::CteOfScope : Mode::None;
    }
    return Mode::None;
  }

  // The role of a query that opens a scope, with the scope opened.
  Role open_query(const Node& n, bool& restore_params) {
    if (n.is(Kind::Subquery) && !n.has(Key::alias)) {
      const Node* inner = n.get_raw(Key::this_);
      if (inner && is_scope_query(*inner)) return Role::Wrapper;
    }
    scope_ = out_.scopes.size();
    out_.scopes.push_back(&n);
    table_bits_.push_back(every_column_ ? kEveryQualifier : kUnread);
    if (is_set_operation(n)) return Role::SetBody;
    // A derived table's body is a scope of its own (an aliased subquery over a query). The
    // tables of the FROM and the joins are counted (see `complete`).
    auto add_source = [&](const Node* source) {
      if (!source) return;
      if (source->is(Kind::Table)) ++source_tables_;
      if (!source->is(Kind::Subquery)) return;
      const Node* body = source->get_raw(Key::this_);
      if (body && (is_scope_query(*body) || body->is(Kind::Subquery)))
        derived_tables_.push_back(source);
    };
    // The FROM and the joins, in one pass over the arguments: the list of derived tables is
    // only searched, so the order they join it in is free.
    for (const sqltree::Arg& a : n.args()) {
      if (a.key == Key::from_) {
        if (const NodePtr* from = std::get_if<NodePtr>(&a.value); from && *from)
          add_source((*from)->get_raw(Key::this_));
      } else if (a.key == Key::joins) {
        if (const NodeList* joins = std::get_if<NodeList>(&a.value))
          for (const NodePtr& join : *joins) add_source(join->get_raw(Key::this_));
      }
    }
    // Lambda parameters of an enclosing scope are not this scope's. None are in force
    // outside a lambda (most scopes): the list is then empty, and stays so for the scope.
    if (!lambda_params_.empty()) {
      outer_params_.push_back(std::move(lambda_params_));
      lambda_params_.clear();
      restore_params = true;
    }
    return Role::Body;
  }

  void walk(const NodePtr& ptr, Mode mode, std::size_t scope, long tag, std::size_t depth,
            bool derived_owner) {
    Node& n = *ptr;
    const Shape shape = shape_of(n);
    // What the flattening gathers.
    if (shape == Shape::With) {
      withs_.push_back({ptr, depth});
    } else if (shape == Shape::Table) {
      if (tag >= 0) out_.root_cte_tables.push_back({static_cast<std::size_t>(tag), &n});
    } else if (shape == Shape::TableAlias && derived_owner) {
      derived_.push_back({ptr, depth});
    }
    // The node's place among the scopes.
    const std::size_t outer_scope = scope_;
    scope_ = scope;
    bool restore_params = false;
    std::size_t lambda_mark = std::string::npos;
    Role role = Role::None;
    switch (mode) {
      case Mode::None:
        break;
      case Mode::WithOfScope:
        role = Role::With;
        break;
      case Mode::CteOfScope:
        role = Role::Cte;
        break;
      case Mode::Query:
        role = open_query(n, restore_params);
        break;
      case Mode::Visit:
        switch (shape) {
          case Shape::Subquery:
            role = std::find(derived_tables_.begin(), derived_tables_.end(), &n) !=
                           derived_tables_.end()
                       ? Role::Derived
                       : open_query(n, restore_params);
            break;
          case Shape::Select:
          case Shape::SetOperation:
            role = open_query(n, restore_params);
            break;
          case Shape::Cte:
          case Shape::With:
            role = Role::None;
            break;
          case Shape::Column:
            role = Role::None;
            if (lambda_params_.empty() || !shadowed(n)) {
              const bool db = n.arg(Key::db) != nullptr;
              if (db || n.arg(Key::table))
                out_.columns.push_back({scope, &n});
              else if (bare_columns_)
                out_.bare_columns.push_back({scope, &n});
              if (db) out_.db_parts = true;
            }
            break;
          case Shape::Lambda:
            role = Role::Lambda;
            lambda_mark = lambda_params_.size();
            for (const NodePtr& p : n.expressions()) lambda_params_.push_back(p->name());
            break;
          case Shape::Table:
            out_.tables.push_back({scope, &n});
            role = Role::Plain;
            break;
          default:
            role = Role::Plain;
            break;
        }
        break;
    }
    const std::size_t child_scope = scope_;
    const bool owns_derived = shape == Shape::Values || shape == Shape::Subquery;
    for (const sqltree::Arg& a : n.args()) {
      if (auto* child = std::get_if<NodePtr>(&a.value)) {
        if (!*child) continue;
        const Mode child_mode_ = child_mode(role, a.key, false, child->get());
        if (is_plain_leaf(**child, child_mode_, child_scope)) continue;
        long child_tag = tag;
        if (tag <= kAtCte) child_tag = a.key == Key::this_ ? kAtCte - tag : kOutside;
        if (walks_as_expression(**child, child_mode_, child_tag)) {
          walk_expression(**child, child_scope, child_tag, depth + 1);
          continue;
        }
        walk(*child, child_mode_, child_scope, child_tag, depth + 1, owns_derived);
      } else if (auto* list = std::get_if<NodeList>(&a.value)) {
        const bool root_ctes = &n == root_with_ && a.key == Key::expressions;
        // A list's children share the mode (the role reads no child of a list) and, outside
        // the root CTEs, the tag.
        const Mode list_mode = child_mode(role, a.key, true, nullptr);
        const long list_tag = tag <= kAtCte ? kOutside : tag;
        for (std::size_t i = 0; i < list->size(); ++i) {
          const NodePtr& child = (*list)[i];
          if (!child) continue;
          if (is_plain_leaf(*child, list_mode, child_scope)) continue;
          const long child_tag = root_ctes ? kAtCte - static_cast<long>(i) : list_tag;
          if (walks_as_expression(*child, list_mode, child_tag)) {
            walk_expression(*child, child_scope, child_tag, depth + 1);
            continue;
          }
          walk(child, list_mode, child_scope, child_tag, depth + 1, owns_derived);
        }
      }
    }
    if (lambda_mark != std::string::npos) lambda_params_.resize(lambda_mark);
    if (restore_params) {
      lambda_params_ = std::move(outer_params_.back());
      outer_params_.pop_back();
    }
    scope_ = outer_scope;
  }

  // Whether `walk` of the node would gather nothing but columns and give its children what
  // it was given: a node of an expression (no kind the walk gathers or opens a scope for)
  // or a column, read in a scope, outside the root CTEs themselves. Most nodes of a query
  // are such, and `walk_expression` visits them with less work per node.
  bool walks_as_expression(const Node& n, Mode mode, long tag) const {
    if (mode != Mode::Visit || tag <= kAtCte || &n == root_with_) return false;
    const Shape shape = shape_of(n);
    return shape == Shape::Other || shape == Shape::Column;
  }

  // `walk(n, Mode::Visit, scope, tag, depth, ...)` for a node that `walks_as_expression`
  // accepts: every argument of an expression's node is read in the same scope with the same
  // tag, and a column is gathered. Each child's kind is read once: the tag and the mode are
  // those of the node, so a child of an expression's kind (or a column) is walked here again,
  // a leaf of those kinds is skipped, and any other node is walked in full.
  void walk_expression(const Node& n, std::size_t scope, long tag, std::size_t depth) {
    if (shape_of(n) == Shape::Column)
      walk_column(n, scope, tag, depth);
    else
      walk_operands(n, scope, tag, depth);
  }

  // `walk_expression` of a node of an expression's kind (not a column): its children, each
  // kind read once.
  void walk_operands(const Node& n, std::size_t scope, long tag, std::size_t depth) {
    auto visit = [&](const NodePtr& child) {
      if (holds_nothing(*child, scope)) return;
      const Shape shape = shape_of(*child);
      if (shape == Shape::Column)
        walk_column(*child, scope, tag, depth + 1);
      else if (shape == Shape::Other ? has_node_args(*child)
                                     : shape >= Shape::With || has_node_args(*child))
        (shape == Shape::Other ? walk_operands(*child, scope, tag, depth + 1)
                               : walk(child, Mode::Visit, scope, tag, depth + 1, false));
    };
    for (const sqltree::Arg& a : n.args()) {
      if (auto* child = std::get_if<NodePtr>(&a.value)) {
        if (*child) visit(*child);
      } else if (auto* list = std::get_if<NodeList>(&a.value)) {
        for (const NodePtr& child : *list)
          if (child) visit(child);
      }
    }
  }

  // A column met by `walk_expression`: its parts are read in no scope, and it is gathered
  // (unless a lambda parameter shadows it) once its arguments have said whether it has a
  // table or db part; nothing under it is gathered.
  void walk_column(const Node& n, std::size_t scope, long tag, std::size_t depth) {
    const bool gathered = lambda_params_.empty() || !shadowed(n);
    bool qualified = false;  // a gathered column with a table or db part
    for (const sqltree::Arg& a : n.args()) {
      if (gathered && (a.key == Key::table || a.key == Key::db)) {
        qualified = true;
        if (a.key == Key::db) out_.db_parts = true;
      }
      auto visit = [&](const NodePtr& child) {
        if (holds_nothing(*child)) return;  // read in no scope
        if (shape_of(*child) >= Shape::With || has_node_args(*child))
          walk(child, Mode::None, scope, tag, depth + 1, false);
      };
      if (auto* child = std::get_if<NodePtr>(&a.value)) {
        if (*child) visit(*child);
      } else if (auto* list = std::get_if<NodeList>(&a.value)) {
        for (const NodePtr& child : *list)
          if (child) visit(child);
      }
    }
    if (!gathered) return;
    // A node of the walked tree, filed in one of two lists each appended to in place.
    if (qualified)
      out_.columns.push_back({scope, const_cast<Node*>(&n)});
    else if (bare_columns_)
      out_.bare_columns.push_back({scope, const_cast<Node*>(&n)});
  }

  // Whether a node has a node or a list of nodes among its arguments (the variant's first
  // alternatives after monostate).
  static bool has_node_args(const Node& n) {
    static_assert(std::is_same_v<std::variant_alternative_t<1, sqltree::ArgValue>, NodePtr> &&
                  std::is_same_v<std::variant_alternative_t<2, sqltree::ArgValue>, NodeList>);
    for (const sqltree::Arg& a : n.args())
      if (a.value.index() - 1 < 2) return true;
    return false;
  }

  // Whether a node read in no scope holds nothing the walk gathers: no node of a kind it
  // gathers or opens a scope for, which the node's own record says for its whole subtree
  // (no column is gathered outside a scope).
  static bool holds_nothing(const Node& n) { return !n.may_hold_reference_kinds(); }

  // Whether a node read in scope `scope` holds nothing the walk need gather: no node of a
  // kind it gathers or opens a scope for, and no column whose table or db part may name a
  // table of the scope without an alias (the renaming reads no other column), which the
  // node's record says for its whole subtree, and the qualifier bits of the scope's tables.
  // A walk that gathers bare columns enters every node.
  [[gnu::always_inline]] bool holds_nothing(const Node& n, std::size_t scope) {
    if (bare_columns_ || n.may_hold_reference_kinds()) return false;
    const std::uint16_t qualifiers = n.qualifier_bits();
    return qualifiers == 0 || (qualifiers & table_bits(scope)) == 0;
  }

  // A node without node arguments, outside a query's opening, of a kind the walk neither
  // gathers nor opens a scope for (an identifier, a literal, a type, a star, ...), or one
  // that holds nothing the walk gathers: the walk would find nothing in it, so it is not
  // entered.
  [[gnu::always_inline]] bool is_plain_leaf(const Node& n, Mode mode, std::size_t scope) {
    if (mode != Mode::None && mode != Mode::Visit) return false;
    return (mode == Mode::None ? holds_nothing(n) : holds_nothing(n, scope)) ||
           (shape_of(n) < Shape::With && !has_node_args(n));
  }

  // The qualifier bits of the names of the tables without an alias (those a column may
  // name) of a scope's FROM and joins, read the first time a scope's column asks.
  std::uint16_t table_bits(std::size_t scope) {
    const std::uint16_t bits = table_bits_[scope];
    return bits != kUnread ? bits : read_table_bits(scope);
  }
  [[gnu::noinline]] std::uint16_t read_table_bits(std::size_t scope) {
    std::uint16_t& bits = table_bits_[scope];
    bits = 0;
    std::string scratch;
    auto add = [&](const Node* source) {
      if (source && source->is(Kind::Table) && !source->has(Key::alias))
        bits |= Node::qualifier_bit(text_of(*source, Key::this_, scratch));
    };
    for (const sqltree::Arg& a : out_.scopes[scope]->args()) {
      if (a.key == Key::from_) {
        if (const NodePtr* from = std::get_if<NodePtr>(&a.value); from && *from)
          add((*from)->get_raw(Key::this_));
      } else if (a.key == Key::joins) {
        if (const NodeList* joins = std::get_if<NodeList>(&a.value))
          for (const NodePtr& join : *joins) add(join->get_raw(Key::this_));
      }
    }
    return bits;
  }

  // A column without a table part that names a parameter of an enclosing lambda.
  bool shadowed(const Node& column) const {
    if (lambda_params_.empty() || column.has(Key::table)) return false;
    const std::string name = column.name();
    return std::find(lambda_params_.begin(), lambda_params_.end(), name) != lambda_params_.end();
  }

  CteSurvey& out_;
  const bool bare_columns_;  // whether columns without a table or db part are gathered
  const Node* root_with_ = nullptr;
  std::size_t scope_ = 0;  // the scope a node's arguments are read in (for Visit)
  std::vector<Found> withs_, derived_;
  std::vector<const Node*> derived_tables_;
  std::vector<std::string> lambda_params_;
  std::vector<std::vector<std::string>> outer_params_;
  // Per scope, the qualifier bits of the names of its FROM and join tables without an
  // alias (every bit when every column is gathered, kUnread until asked for), and the count
  // of the tables of the scopes' FROMs and joins.
  static constexpr std::uint16_t kEveryQualifier = 0xFFFE, kUnread = 1;
  const bool every_column_;
  std::vector<std::uint16_t> table_bits_;
  std::size_t source_tables_ = 0;
};

// The names of the sources a scope selects from (FROM and JOIN), as sqltree::ScopeTree
// names them.
std::vector<std::string> source_names(const Node& scope) {
  std::vector<std::string> out;
  if (scope.is(Kind::Union) || scope.is(Kind::Except) || scope.is(Kind::Intersect)) return out;
  auto add = [&](const Node* node) {
    if (!node) return;
    if (node->is(Kind::Table) && !node->has(Key::alias))
      out.push_back(node->name());
    else
      out.push_back(node->alias());
  };
  if (const Node* from = scope.get_raw(Key::from_)) add(from->get_raw(Key::this_));
  for (const NodePtr& join : scope.list(Key::joins)) add(join->get_raw(Key::this_));
  return out;
}

}  // namespace

const std::string* cte_alias_in_place(const Node& cte) {
  const Node* alias = cte.get_raw(Key::alias);
  if (!alias || !alias->is(Kind::TableAlias)) return nullptr;
  return name_in_place(*alias);
}

CteSurvey survey_ctes(const NodePtr& tree, bool bare_columns) {
  CteSurvey out;
  if (SurveyWalk(tree, out, bare_columns, false).complete()) return out;
  // A scope reads a table outside its FROM and joins, which a column left out may name:
  // the survey is taken again with every column.
  out = CteSurvey{};
  SurveyWalk(tree, out, bare_columns, true);
  return out;
}

NodePtr uniquify_cte_names(const NodePtr& tree) {
  NodePtr copy = tree->copy();
  uniquify_cte_names_in_place(copy);
  return copy;
}

void uniquify_cte_names_in_place(const NodePtr& copy) {
  uniquify_cte_names_in_place(copy, survey_ctes(copy));
}

void uniquify_cte_names_in_place(const NodePtr& copy, const CteSurvey& refs) {
  const std::vector<NodePtr>& with_blocks = refs.with_blocks;
  NameMaps maps = with_name_maps(with_blocks);
  // A column qualified with a db part names the CTE only where no source of its scope bears
  // the table part's name; the names are read before any table of the scope is renamed.
  std::vector<std::vector<std::string>> sources;
  if (refs.db_parts)
    for (const CteSurvey::Reference& column : refs.columns)
      if (column.node->has(Key::db) && !column.node->has(Key::catalog)) {
        sources.resize(refs.scopes.size());
        for (std::size_t i = 0; i < refs.scopes.size(); ++i)
          sources[i] = source_names(*refs.scopes[i]);
        break;
      }
  // Each table and each column belongs to one scope, and a rename reads nothing that another
  // scope's renames change. The qualifier maps read the tables' old names in place, so the
  // tables are renamed last, after the columns that the maps rename.
  std::vector<NameMap> qualifier_names(refs.scopes.size());
  std::vector<std::pair<Node*, const std::string*>> renamed_tables;
  renamed_tables.reserve(refs.tables.size());
  // Old names the tree does not hold as one text, spelled out in a list sized for all so
  // that the views into it stay valid.
  std::vector<std::string> spelled;
  bool unnamed_renamed = false;  // a table without a name was renamed, for the bare columns
  std::string scratch;
  for (const CteSurvey::Reference& ref : refs.tables) {
    Node& table = *ref.node;
    std::string_view old_name = text_of(table, Key::this_, scratch);
    const std::string* new_name = visible_cte_name(refs.scopes[ref.scope], old_name, maps);
    if (!new_name || table.has(Key::db) || table.has(Key::catalog)) continue;
    if (!table.has(Key::alias)) {
      if (!old_name.empty() && old_name.data() == scratch.data()) {
        if (spelled.empty()) spelled.reserve(refs.tables.size());
        old_name = spelled.emplace_back(scratch);
      }
      put(qualifier_names[ref.scope], old_name, new_name);
      if (old_name.empty()) unnamed_renamed = true;
    }
    renamed_tables.emplace_back(&table, new_name);
  }
  auto rename_column = [&](const CteSurvey::Reference& ref) {
    const NameMap& names = qualifier_names[ref.scope];
    if (names.empty()) return;  // no column of this scope is renamed
    Node& column = *ref.node;
    // cte.s.f read as a column with a db part: the db part names the CTE.
    if (refs.db_parts && column.has(Key::db) && !column.has(Key::catalog)) {
      const std::string* renamed = get(names, text_of(column, Key::db, scratch));
      if (renamed) {
        const std::string table = column.text(Key::table);
        const std::vector<std::string>& own = sources[ref.scope];
        if (std::find(own.begin(), own.end(), table) == own.end())
          rename(column, Key::db, *renamed);
      }
      return;
    }
    const std::string* new_name = get(names, text_of(column, Key::table, scratch));
    if (!new_name) return;
    rename(column, Key::table, *new_name);
  };
  for (const CteSurvey::Reference& ref : refs.columns) rename_column(ref);
  // A bare column reads as its table part the empty name: only the name of a renamed table
  // without one can stand for it. Such a table is rare, and the survey of a tree without one
  // needs no bare column: it is taken again for them (the tree's nodes are as they were, so
  // its scopes are the same).
  if (unnamed_renamed) {
    const CteSurvey bare = refs.bare_columns_gathered ? CteSurvey{} : survey_ctes(copy, true);
    const CteSurvey& found = refs.bare_columns_gathered ? refs : bare;
    for (const CteSurvey::Reference& ref : found.bare_columns) rename_column(ref);
  }
  for (const auto& [table, new_name] : renamed_tables) rename(*table, Key::this_, *new_name);
  // The CTEs come in the order of `maps.ctes`. Every other rename has read the new names:
  // each moves into its CTE's alias.
  std::size_t next = 0;
  for (const NodePtr& block : with_blocks) {
    for (const NodePtr& cte : block->expressions()) {
      std::string& name = maps.ctes[next++].name;
      // The CTE's alias takes the new name in place, so that a column list it holds, as in
      // WITH RECURSIVE t(k, v), still names the CTE's columns; any other alias becomes a
      // bare table alias of the new name.
      Node* alias = const_cast<Node*>(cte->get_raw(Key::alias));  // a child of a writable node
      if (alias && alias->is(Kind::TableAlias)) {
        set_identifier(*alias, Key::this_, std::move(name));
        continue;
      }
      NodePtr fresh = Node::make(Kind::TableAlias);
      fresh->put(Key::this_, sqltree::to_identifier(name));
      cte->set(Key::alias, fresh);
    }
  }
}

}  // namespace lumora::sqlg
