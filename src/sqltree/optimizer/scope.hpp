#pragma once

// Scopes of a query tree: each SELECT, set operation, CTE body, derived table and
// expression subquery is a scope with the sources it selects from (tables, CTEs, derived
// tables, UNNESTs), the table references and the column references that belong to it (not
// to a nested scope). `traverse_scope` lists the scopes children first, the root last;
// a resolver finds the source of an unqualified column within one scope.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sqltree/node.hpp"

namespace sqltree {

enum class ScopeKind { Root, Cte, DerivedTable, Subquery, SetOperand };

struct Scope;

// A source a scope selects from: its name (alias, else the table's name), the node that
// names it in FROM or JOIN (a Table, Subquery, Unnest, Values, ...) and, for CTEs and
// derived tables, the scope of its body.
struct Source {
  std::string name;
  NodePtr node;
  const Scope* scope = nullptr;
};

struct Scope {
  NodePtr expression;  // the SELECT or set operation
  ScopeKind kind = ScopeKind::Root;
  const Scope* parent = nullptr;
  std::vector<Source> sources;   // in FROM / JOIN order
  std::vector<NodePtr> tables;   // Table nodes of this scope's FROM and JOINs
  std::vector<NodePtr> columns;  // Column nodes of this scope (not of nested scopes)
  std::vector<const Scope*> children;

  const Source* source(std::string_view name) const;
  // The output column names of the scope's query ("*" when it selects a star).
  std::vector<std::string> output_names() const;
  bool is_star_query() const;
};

// The scopes of a tree, children before parents; the last is the root's scope. Empty when
// the tree is no query.
class ScopeTree {
 public:
  explicit ScopeTree(const NodePtr& tree);
  const std::vector<std::unique_ptr<Scope>>& scopes() const { return scopes_; }
  const Scope* root() const { return scopes_.empty() ? nullptr : scopes_.back().get(); }
  // The scope whose expression is `node`, or null.
  const Scope* scope_of(const Node* node) const;

 private:
  std::vector<std::unique_ptr<Scope>> scopes_;
};

ScopeTree traverse_scope(const NodePtr& tree);

// Finds which source of a scope holds a column, from the sources' known output columns;
// with `infer_schema`, a column no source lists belongs to the one source whose columns
// are unknown (a base table, a star query), if there is exactly one.
class Resolver {
 public:
  explicit Resolver(const Scope& scope, bool infer_schema = true);
  // The identifier of the source's name (its alias where it has one), or null.
  NodePtr get_table(std::string_view column_name) const;
  std::optional<std::string> source_name(std::string_view column_name) const;

 private:
  const Scope& scope_;
  bool infer_schema_;
};

}  // namespace sqltree
