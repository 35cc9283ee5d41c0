#include "lumora/_engine/components/translator/trees/optimization/cte_flatten.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <utility>

#include "lumora/_engine/components/translator/trees/optimization/cte_unique_names.hpp"
#include "pycompat/value.hpp"
#include "sqltree/builders.hpp"

namespace lumora::sqlg {

using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;

namespace cte_flatten_detail {

std::vector<std::size_t> toposort(const std::vector<std::string_view>& names,
                                  const std::vector<std::vector<std::size_t>>& deps) {
  std::size_t n = names.size();
  std::vector<int> indeg(n, 0);
  // Dependents in WITH order, so that the result never depends on hashing: the names are
  // visited in that order, and a dependent repeated in `deps[i]` is listed once (every
  // entry still counts).
  std::vector<std::vector<std::size_t>> dependents(n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t d : deps[i]) {
      if (dependents[d].empty() || dependents[d].back() != i) dependents[d].push_back(i);
      ++indeg[i];
    }
  // Kahn's queue: every name enters it once, so the order itself serves as the queue.
  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (indeg[i] == 0) order.push_back(i);
  for (std::size_t head = 0; head < order.size(); ++head)
    for (std::size_t m : dependents[order[head]])
      if (--indeg[m] == 0) order.push_back(m);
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

bool keeps_with_order(const std::vector<std::size_t>& start,
                      const std::vector<std::size_t>& reads) {
  const std::size_t n = start.size() - 1;
  std::size_t i = 0;
  while (i < n && start[i] == start[i + 1]) ++i;
  for (std::size_t last = 0; i < n; ++i) {
    if (start[i] == start[i + 1]) return false;
    const std::size_t read_last = reads[start[i + 1] - 1];
    if (read_last < last) return false;
    last = read_last;
  }
  return true;
}

}  // namespace cte_flatten_detail

namespace {

NodePtr root_with(const NodePtr& tree) {
  if (!has_flag(tree->kind(), sqltree::QUERY)) return nullptr;
  return tree->get(Key::with_);
}

// The Column nodes whose nearest SELECT above is `select`: a nested SELECT is nearer to
// every node under it, so the search does not enter one. With `qualified_only`, only the
// columns with a table or db part are wanted, and a subtree that holds none is not entered.
std::vector<Node*> own_columns(const Node& select, bool qualified_only) {
  std::vector<Node*> out;
  std::vector<const Node*> stack;
  stack.reserve(16);  // a SELECT's clauses and the few nodes under them that hold columns
  stack.push_back(&select);
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    n->for_each_child([&](const NodePtr& child) {
      if (qualified_only && !child->may_hold_references()) return;
      if (child->is(Kind::Column)) {
        out.push_back(child.get());
        return;
      }
      if (child->is(Kind::Select)) return;
      // A node without node arguments (an identifier, a literal) holds no column.
      for (const sqltree::Arg& a : child->args())
        if (std::holds_alternative<NodePtr>(a.value) || std::holds_alternative<NodeList>(a.value)) {
          stack.push_back(child.get());
          return;
        }
    });
  }
  return out;
}

// Whether the table part of a column reads `name`, as its `text(Key::table)` would say,
// without copying the identifier's text.
bool table_part_is(const Node& column, std::string_view name) {
  if (const Node* id = column.get_raw(Key::table); id && id->is(Kind::Identifier))
    if (const std::string* text = id->string_arg(Key::this_)) return *text == name;
  return column.text(Key::table) == name;
}

// The name of a table node, as `name()` gives it, read in place when it is a stored text or
// an identifier's text (the common case), else copied into `scratch`.
std::string_view table_name(const Node& table, std::string& scratch) {
  if (const std::string* text = table.string_arg(Key::this_)) return *text;
  if (const Node* id = table.get_raw(Key::this_); id && id->is(Kind::Identifier))
    if (const std::string* text = id->string_arg(Key::this_)) return *text;
  scratch = table.name();
  return scratch;
}

// Numbers the aliases of derived tables (a subquery or VALUES list) that repeat: `aliases`
// are those aliases in breadth-first order, the order in which the numbers are given.
void uniquify_derived_aliases(const std::vector<NodePtr>& aliases) {
  // Each alias's name, read once and in place where the alias holds it as a text (else
  // spelled out in a list sized for all, so that the views into it stay valid): a rename
  // below changes only the alias it numbers, after its name has served, and columns.
  std::vector<std::string_view> names;
  names.reserve(aliases.size());
  std::vector<std::string> spelled;
  std::string scratch;
  for (const NodePtr& ta : aliases) {
    const std::string_view name = table_name(*ta, scratch);
    if (!name.empty() && name.data() == scratch.data()) {
      if (spelled.empty()) spelled.reserve(aliases.size());
      names.push_back(spelled.emplace_back(scratch));
    } else {
      names.push_back(name);
    }
  }
  // The new name of each alias whose name repeats (empty for the others): the aliases of a
  // name are numbered from 1 in breadth-first order, found by sorting them by name and then
  // by place.
  std::vector<std::size_t> by_name(aliases.size());
  for (std::size_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  std::vector<std::string> new_names(aliases.size());
  const auto name_of = [&names](std::size_t i) { return names[i]; };
  for_each_name_run(by_name, name_of, [&](std::size_t first, std::size_t last) {
    if (last - first < 2) return;
    for (std::size_t k = first; k < last; ++k)
      new_names[by_name[k]]
          .append(names[by_name[k]])
          .append("_")
          .append(std::to_string(k - first + 1));
  });
  // The columns of each SELECT that owns a repeated alias, gathered once: renaming a
  // column's table part replaces its identifier, not the column. A column without a table
  // part reads as its table part the empty name, so only an empty alias renamed needs them.
  bool empty_renamed = false;
  for (std::size_t i = 0; i < aliases.size(); ++i)
    if (!new_names[i].empty() && names[i].empty()) empty_renamed = true;
  std::vector<std::pair<const Node*, std::vector<Node*>>> columns_of;
  for (std::size_t i = 0; i < aliases.size(); ++i) {
    if (new_names[i].empty()) continue;
    const std::string_view name = names[i];
    const NodePtr& ta = aliases[i];
    std::string& new_name = new_names[i];
    if (NodePtr sel = ta->parent()->find_ancestor(Kind::Select)) {
      auto it = std::find_if(columns_of.begin(), columns_of.end(),
                             [&](const auto& entry) { return entry.first == sel.get(); });
      if (it == columns_of.end()) {
        columns_of.emplace_back(sel.get(), own_columns(*sel, !empty_renamed));
        it = columns_of.end() - 1;
      }
      for (Node* col : it->second)
        if (table_part_is(*col, name)) set_identifier(*col, Key::table, new_name);
    }
    set_identifier(*ta, Key::this_, std::move(new_name));  // its last use
  }
}

// `nodes` in breadth-first order of the tree as it was surveyed, put in that order of the
// tree after its root WITH block was reordered into `with`. Breadth-first order sorts by
// depth, then by the path from the root. The WITH block is the root's first argument, so
// at each depth the nodes under it come first, by the position of the CTE above them;
// within one CTE, and outside the block, the paths did not change.
std::vector<NodePtr> breadth_first_after_reordering(const std::vector<NodePtr>& nodes,
                                                    const Node& with) {
  struct Place {
    std::size_t depth, cte, index;
  };
  std::vector<Place> places;
  places.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    Place p{0, std::numeric_limits<std::size_t>::max(), i};
    for (const Node* n = nodes[i].get(); n->parent(); n = n->parent()) {
      ++p.depth;
      if (n->parent() == &with) p.cte = n->index().value_or(p.cte);
    }
    places.push_back(p);
  }
  std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    return a.depth != b.depth ? a.depth < b.depth : a.cte < b.cte;
  });
  std::vector<NodePtr> out;
  out.reserve(nodes.size());
  for (const Place& p : places) out.push_back(nodes[p.index]);
  return out;
}

// Whether the WITH block's arguments are its CTEs and, exactly when `recursive`, a true
// RECURSIVE flag: what the block rebuilt from its CTEs holds.
bool holds_only(const Node& with, bool recursive) {
  const sqltree::ArgList& args = with.args();
  if (args.size() != (recursive ? 2u : 1u) || args[0].key != Key::expressions ||
      !std::holds_alternative<NodeList>(args[0].value))
    return false;
  if (!recursive) return true;
  const bool* flag = std::get_if<bool>(&args[1].value);
  return args[1].key == Key::recursive && flag && *flag;
}

}  // namespace

NodePtr cte_flatten(const NodePtr& tree, std::string_view dialect) {
  return cte_flatten_in_place(tree->copy(), dialect);
}

NodePtr cte_flatten_in_place(const NodePtr& tree, std::string_view /*dialect*/) {
  NodePtr out = tree;
  // The renaming below changes names, not nodes: the blocks, scopes, tables and aliases the
  // survey found are still the tree's afterwards, so one walk serves every step of the pass.
  const CteSurvey found = survey_ctes(out);
  uniquify_cte_names_in_place(out, found);
  NodePtr with = root_with(out);
  if (!with || with->expressions().empty()) return out;
  const NodeList& listed = with->expressions();
  // The names read in place; one the tree does not hold as a text is spelled out once, in a
  // list sized for all so that the views into it stay valid.
  std::vector<std::string_view> names;
  names.reserve(listed.size());
  std::vector<std::string> spelled;
  for (const NodePtr& cte : listed) {
    if (const std::string* alias = cte_alias_in_place(*cte)) {
      names.push_back(*alias);
      continue;
    }
    if (spelled.empty()) spelled.reserve(listed.size());
    names.push_back(spelled.emplace_back(cte->alias()));
  }
  // The CTEs by name (in name_order), and by place among those of one name: the first of a
  // name comes first and is the one the name reads.
  std::vector<std::pair<std::string_view, std::size_t>> index_of;
  index_of.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) index_of.emplace_back(names[i], i);
  std::sort(index_of.begin(), index_of.end(), [](const auto& a, const auto& b) {
    const int order = name_order(a.first, b.first);
    return order != 0 ? order < 0 : a.second < b.second;
  });
  // One search of each body gives both the CTEs it reads and whether it reads itself
  // (the block is then RECURSIVE). The CTEs that CTE i reads, in WITH order and each once,
  // are reads[start[i]..start[i + 1]).
  std::vector<std::size_t> reads, start(names.size() + 1);
  reads.reserve(found.root_cte_tables.size());
  bool recursive = false;
  std::string scratch;
  std::size_t next = 0;  // the survey's tables come CTE by CTE
  for (std::size_t i = 0; i < names.size(); ++i) {
    start[i] = reads.size();
    for (; next < found.root_cte_tables.size() && found.root_cte_tables[next].cte == i; ++next) {
      const std::string_view name = table_name(*found.root_cte_tables[next].table, scratch);
      if (name == names[i]) recursive = true;
      auto it = std::lower_bound(
          index_of.begin(), index_of.end(), name,
          [](const auto& entry, std::string_view n) { return name_before(entry.first, n); });
      if (it != index_of.end() && it->first == name && it->second != i) reads.push_back(it->second);
    }
    const auto first = reads.begin() + static_cast<std::ptrdiff_t>(start[i]);
    std::sort(first, reads.end());
    reads.erase(std::unique(first, reads.end()), reads.end());
  }
  start[names.size()] = reads.size();
  // The builders write each CTE after the ones it reads, so the order usually stands as it
  // is, and the sort need not run. A block in that order that holds only its CTEs and the
  // RECURSIVE flag it needs is the block the rebuild below would make: it stays, and nothing
  // moves.
  const bool keeps_order = cte_flatten_detail::keeps_with_order(start, reads);
  if (keeps_order && holds_only(*with, recursive)) {
    // With the block the root's first argument, every node under it comes first at its
    // depth, by the position of its CTE, in the survey's order too: that order stands.
    if (!found.derived_alias_repeats) return out;
    if (out->args().front().key == Key::with_)
      uniquify_derived_aliases(found.derived_aliases);
    else
      uniquify_derived_aliases(breadth_first_after_reordering(found.derived_aliases, *with));
    return out;
  }
  std::vector<std::size_t> order(names.size());
  if (keeps_order) {
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  } else {
    std::vector<std::vector<std::size_t>> deps(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
      deps[i].assign(reads.begin() + static_cast<std::ptrdiff_t>(start[i]),
                     reads.begin() + static_cast<std::ptrdiff_t>(start[i + 1]));
    try {
      order = cte_flatten_detail::toposort(names, deps);
    } catch (const std::invalid_argument&) {
      return out;
    }
  }
  const NodeList ctes = listed;  // the block's list changes below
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
  // Reordering the root block moves CTEs, not derived tables, so the aliases the survey
  // saw are the tree's: without a repeated one there is nothing to number.
  if (found.derived_alias_repeats)
    uniquify_derived_aliases(breadth_first_after_reordering(found.derived_aliases, *new_with));
  return out;
}

}  // namespace lumora::sqlg
