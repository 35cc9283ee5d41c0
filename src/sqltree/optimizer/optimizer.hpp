#pragma once

// The optimiser: rules that rewrite a query tree into an equivalent one, run in a fixed
// order. Each rule changes the tree it is given in place and returns its root (which may
// be a new node); `optimize` runs rules on a copy and leaves its argument unchanged.
//
// The rules, in their standard order: qualify (table aliases, identifier normalisation,
// column qualification, star expansion and output aliases), pushdown_projections,
// normalize, unnest_subqueries, pushdown_predicates, optimize_joins, eliminate_subqueries,
// merge_subqueries, eliminate_joins, eliminate_ctes, quote_identifiers, annotate_types,
// canonicalize, simplify. merge_subqueries and canonicalize are listed by name only: this
// library does not rewrite with them, and `optimize` refuses to run them.

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sqltree/datatype.hpp"
#include "sqltree/node.hpp"

namespace sqltree::optimizer {

struct Context {
  std::string dialect;
  // Filled by annotate_types: the type of each expression node it could type.
  std::unordered_map<const Node*, Type> types;
};

using RuleFn = NodePtr (*)(const NodePtr& tree, Context& context);

struct Rule {
  std::string_view name;
  RuleFn fn;  // null for the rules this library does not provide
};

// The standard rule list, in order.
std::span<const Rule> default_rules();
const Rule* find_rule(std::string_view name);

// Runs `rules` in order on a copy of `tree` for `dialect`.
NodePtr optimize(const NodePtr& tree, std::string_view dialect, std::span<const Rule> rules);
NodePtr optimize(const NodePtr& tree, std::string_view dialect = "duckdb");

NodePtr qualify(const NodePtr& tree, Context& context);
NodePtr pushdown_projections(const NodePtr& tree, Context& context);
NodePtr normalize(const NodePtr& tree, Context& context);
NodePtr unnest_subqueries(const NodePtr& tree, Context& context);
NodePtr pushdown_predicates(const NodePtr& tree, Context& context);
NodePtr optimize_joins(const NodePtr& tree, Context& context);
NodePtr eliminate_subqueries(const NodePtr& tree, Context& context);
NodePtr eliminate_joins(const NodePtr& tree, Context& context);
NodePtr eliminate_ctes(const NodePtr& tree, Context& context);
NodePtr quote_identifiers(const NodePtr& tree, Context& context);
NodePtr annotate_types(const NodePtr& tree, Context& context);
NodePtr simplify(const NodePtr& tree, Context& context);

// Column qualification alone (part of `qualify`): every column of every scope that a
// source can be found for names it; `t.s.f` where `t` is a source and `t.s` no table
// becomes the field access of column `s` of `t`.
NodePtr qualify_columns(const NodePtr& tree, Context& context);

}  // namespace sqltree::optimizer
