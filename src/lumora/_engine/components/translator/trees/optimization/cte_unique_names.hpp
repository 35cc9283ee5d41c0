#pragma once
// Scope-aware CTE renaming: every CTE of every WITH block gets a name unique in the whole
// tree (its alias, "__w" and the block's breadth-first number, "_2", "_3", ... where one
// block repeats an alias), and every table reference and column qualifier that named a CTE
// names it under the new name, as SQL scoping resolves it: an inner WITH shadows an outer
// name, and a CTE sees its earlier siblings, and itself only in a RECURSIVE block.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/trees/optimization/pass.hpp"

namespace lumora::sqlg {

// What the CTE passes read of a tree, gathered in one walk of it (see survey_ctes).
struct CteSurvey {
  // A table or column node and the scope it belongs to (its index in `scopes`).
  struct Reference {
    std::size_t scope;
    sqltree::Node* node;
  };
  // The WITH blocks in breadth-first order (the order `find_all` gives), which numbers the
  // new names.
  std::vector<NodePtr> with_blocks;
  // The scopes as sqltree::ScopeTree makes them (each the SELECT or set operation it stands
  // for, in no particular order), with the Table and Column nodes that belong to each: the
  // columns with a table or db part argument (at least those whose part may name a table
  // of their scope without an alias, the only ones a renaming changes), and apart the bare
  // ones, without either, when `bare_columns_gathered` (a survey asked for them).
  std::vector<const sqltree::Node*> scopes;
  std::vector<Reference> tables, columns, bare_columns;
  bool bare_columns_gathered = false;
  // Whether a column of `columns` has a db part argument (none has when false).
  bool db_parts = false;
  // The Table nodes under the bodies of the CTEs of the root's WITH block, each with its CTE's
  // position in the block: CTE by CTE in WITH order, as the walk meets each body in turn.
  struct RootTable {
    std::size_t cte;
    const sqltree::Node* table;
  };
  std::vector<RootTable> root_cte_tables;
  // The aliases of derived tables (a TableAlias under a subquery or VALUES list), in
  // breadth-first order, and whether two of them bear the same name.
  std::vector<NodePtr> derived_aliases;
  bool derived_alias_repeats = false;
};

// The alias text of a CTE as `Node::alias` gives it, read in place when the alias is a table
// alias over a text or an identifier's text (the form the builders and the parser make);
// null for any other form. The text lives as long as the alias is not renamed.
const std::string* cte_alias_in_place(const sqltree::Node& cte);

// Surveys `tree` for the CTE passes, with the bare columns when `bare_columns`. The renaming
// changes names, not these nodes: a survey taken before it still describes the tree
// afterwards.
CteSurvey survey_ctes(const NodePtr& tree, bool bare_columns = false);

// Returns a copy of `tree` with globally unique CTE names.
NodePtr uniquify_cte_names(const NodePtr& tree);
// Gives the CTEs of `tree` globally unique names in the tree itself, for a caller that owns
// the tree (no node of it held elsewhere).
void uniquify_cte_names_in_place(const NodePtr& tree);
// The same for a caller that has surveyed the tree.
void uniquify_cte_names_in_place(const NodePtr& tree, const CteSurvey& survey);

// Sets `owner.key` to the identifier `to_identifier(name)` builds: an identifier of that plain
// form already there takes the text and the quoting in place.
void set_identifier(sqltree::Node& owner, sqltree::Key key, const std::string& name);
// The same, taking the text over.
void set_identifier(sqltree::Node& owner, sqltree::Key key, std::string&& name);

// The order the CTE passes sort and search names in: shorter first, and names of one length
// by their bytes (negative, zero or positive, as `compare` answers). Any strict order serves
// them (they group and find names, nothing is written in this order), and this one tells
// most names of a query apart by their lengths, without comparing their texts.
inline int name_order(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.empty() ? 0 : std::memcmp(a.data(), b.data(), a.size());
}
inline bool name_before(std::string_view a, std::string_view b) { return name_order(a, b) < 0; }

// Sorts `places` by the names `name_of(place)` gives (in name_order), and then by place, and
// calls `run(first, last)` for each stretch [first, last) of `places` that shares one name:
// the two passes number the repeats of a name (CTE aliases of one block, derived aliases) in
// their order this way.
template <typename NameOf, typename Run>
void for_each_name_run(std::vector<std::size_t>& places, const NameOf& name_of, const Run& run) {
  std::sort(places.begin(), places.end(), [&](std::size_t a, std::size_t b) {
    const int order = name_order(name_of(a), name_of(b));
    return order != 0 ? order < 0 : a < b;
  });
  for (std::size_t first = 0; first < places.size();) {
    std::size_t last = first + 1;
    while (last < places.size() && name_of(places[last]) == name_of(places[first])) ++last;
    run(first, last);
    first = last;
  }
}

}  // namespace lumora::sqlg
