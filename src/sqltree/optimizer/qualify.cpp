// qualify: table aliases, identifier normalisation and column qualification.

#include <set>

#include "sqltree/builders.hpp"
#include "sqltree/optimizer/helpers.hpp"
#include "sqltree/optimizer/optimizer.hpp"
#include "sqltree/optimizer/scope.hpp"

namespace sqltree::optimizer {

namespace {

bool in_clause_other_than_projections(const NodePtr& col, const Node* select) {
  for (const Node* p = col.get(); p && p->parent(); p = p->parent()) {
    if (p->parent() == select) {
      auto key = p->arg_key_id();
      return key && *key != Key::expressions;
    }
  }
  return false;
}

// The nearest query around `scope` whose sources it may read. A CTE or a derived table
// (not LATERAL) reads none of the sources of the query that holds it, only, when that query
// is itself a subquery, those of the queries around it.
const Scope* outer_scope(const Scope* scope) {
  while (scope->parent && (scope->kind == ScopeKind::Cte || scope->kind == ScopeKind::DerivedTable))
    scope = scope->parent;
  return scope->parent;
}

bool is_source_name(const Scope* scope, std::string_view name) {
  for (const Scope* s = scope; s; s = outer_scope(s))
    if (s->source(name)) return true;
  return false;
}

}  // namespace

NodePtr qualify_columns(const NodePtr& tree, Context&) {
  ScopeTree scopes(tree);
  for (const auto& scope : scopes.scopes()) {
    if (!scope->expression->is(Kind::Select)) continue;
    Resolver known(*scope, false);
    Resolver inferring(*scope, true);
    // An expression subquery may read columns of the query around it, so its columns are
    // placed only where one of its own sources names them.
    const Resolver& resolver = scope->kind == ScopeKind::Subquery ? known : inferring;
    std::set<std::string> aliases;
    for (const NodePtr& p : scope->expression->expressions())
      if (p->is(Kind::Alias)) aliases.insert(p->alias());
    for (const NodePtr& col : scope->columns) {
      if (col->this_() && col->this_()->is(Kind::Star)) continue;
      std::string table = col->text(Key::table);
      std::string db = col->text(Key::db);
      if (!db.empty() && !col->has(Key::catalog)) {
        // c.s.f: when c is a source and c.s names none, the field f of column s of c.
        if (is_source_name(scope.get(), db) && !is_source_name(scope.get(), table)) {
          NodePtr base = column(col->get(Key::table), col->get(Key::db));
          col->replace(dot(base, col->get(Key::this_)));
        }
        continue;
      }
      if (!table.empty()) {
        // s.f where s is no source but a column of one: the field f of that column. The
        // column may be one of a query around this one, which a nested query reads as the
        // engines do (the nearest query whose sources name it).
        if (!is_source_name(scope.get(), table)) {
          NodePtr t = known.get_table(table);
          for (const Scope* around = outer_scope(scope.get()); !t && around;
               around = outer_scope(around))
            t = Resolver(*around, false).get_table(table);
          if (t) {
            NodePtr base = column(col->get(Key::table), t);
            col->replace(dot(base, col->get(Key::this_)));
          }
        }
        continue;
      }
      std::string name = col->name();
      if (aliases.count(name) && in_clause_other_than_projections(col, scope->expression.get()))
        continue;
      // A derived table without alias has no name to qualify with.
      if (NodePtr t = resolver.get_table(name); t && !t->name().empty()) col->set(Key::table, t);
    }
  }
  return tree;
}

NodePtr qualify(const NodePtr& tree, Context& context) {
  // Every table source gets an alias (its own name), every derived table one of its own.
  int derived = 0;
  std::set<std::string> names;
  for (const NodePtr& t : tree->find_all(Kind::TableAlias)) names.insert(t->name());
  for (const NodePtr& n : tree->bfs()) {
    Node* parent = n->parent();
    if (!parent || !(parent->is(Kind::From) || parent->is(Kind::Join))) continue;
    if (n->is(Kind::Table) && !n->has(Key::alias)) {
      NodePtr alias = Node::make(Kind::TableAlias);
      const Node* ident = n->get_raw(Key::this_);
      alias->put(Key::this_, ident ? ident->copy() : to_identifier(n->name()));
      n->set(Key::alias, alias);
    } else if (n->is(Kind::Subquery) && !n->has(Key::alias)) {
      std::string name;
      do name = "_q_" + std::to_string(derived++);
      while (names.count(name));
      names.insert(name);
      NodePtr alias = Node::make(Kind::TableAlias);
      alias->put(Key::this_, to_identifier(name));
      n->set(Key::alias, alias);
    }
  }
  // Names folded as the engine folds them, except struct field names and the names of the
  // query's output columns.
  Folding folding = case_folding(context.dialect);
  if (folding != Folding::Insensitive) {
    std::set<const Node*> keep;
    for (const NodePtr& e : tree->find_all({Kind::PropertyEQ, Kind::Slice}))
      if (const Node* key = e->get_raw(Key::this_)) keep.insert(key);
    const Node* root = tree.get();
    while (root && root->is(Kind::Subquery)) root = root->get_raw(Key::this_);
    while (root && (root->is(Kind::Union) || root->is(Kind::Except) || root->is(Kind::Intersect)))
      root = root->get_raw(Key::this_);
    if (root && root->is(Kind::Select))
      for (const NodePtr& p : root->expressions())
        if (p->is(Kind::Alias))
          if (const Node* a = p->get_raw(Key::alias)) keep.insert(a);
    for (const NodePtr& ident : tree->find_all(Kind::Identifier)) {
      if ((folding == Folding::Unquoted && ident->flag(Key::quoted)) || keep.count(ident.get()))
        continue;
      std::string lowered = lower_ascii_text(ident->name());
      if (lowered != ident->name()) ident->put(Key::this_, lowered);
    }
  }
  return qualify_columns(tree, context);
}

}  // namespace sqltree::optimizer
