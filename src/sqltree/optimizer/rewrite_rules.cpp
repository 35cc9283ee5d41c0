// The rules over scopes and sources: projection and predicate pushdown, CNF normalisation,
// IN-subquery unnesting, join conditions, derived tables as CTEs and join elimination.
// Each rewrites only where the result is the same for every input.

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "sqltree/builders.hpp"
#include "sqltree/optimizer/helpers.hpp"
#include "sqltree/optimizer/optimizer.hpp"
#include "sqltree/optimizer/scope.hpp"

namespace sqltree::optimizer {

namespace {

// For each scope, the (scope, source) pairs through which other scopes read it.
using Readers =
    std::unordered_map<const Scope*, std::vector<std::pair<const Scope*, const Source*>>>;

Readers readers_index(const ScopeTree& scopes) {
  Readers out;
  for (const auto& s : scopes.scopes())
    for (const Source& src : s->sources)
      if (src.scope) out[src.scope].emplace_back(s.get(), &src);
  return out;
}

const std::vector<std::pair<const Scope*, const Source*>>& readers_of(const Readers& readers,
                                                                      const Scope* target) {
  static const std::vector<std::pair<const Scope*, const Source*>> none;
  auto it = readers.find(target);
  return it == readers.end() ? none : it->second;
}

// The scopes below `s` (expression subqueries, derived tables, CTEs), `s` included.
void subtree(const Scope* s, std::vector<const Scope*>& out) {
  out.push_back(s);
  for (const Scope* c : s->children) subtree(c, out);
}

bool selects_star(const Node& select, std::string_view source) {
  for (const NodePtr& p : select.expressions()) {
    if (p->is(Kind::Star)) return true;
    if (p->is(Kind::Column) && p->this_() && p->this_()->is(Kind::Star) &&
        (!p->has(Key::table) || p->text(Key::table) == source))
      return true;
  }
  return false;
}

bool has_ordinal_reference(const Node& select) {
  for (Key key : {Key::group, Key::order}) {
    const Node* clause = select.get_raw(key);
    if (!clause) continue;
    for (const NodePtr& e : clause->expressions()) {
      const Node* v = e->is(Kind::Ordered) ? e->get_raw(Key::this_) : e.get();
      if (v && v->is(Kind::Literal) && !v->is_string()) return true;
    }
  }
  return false;
}

bool reads_itself(const Scope& s) {
  const Node* cte = s.expression->parent();
  if (!cte || !cte->is(Kind::CTE)) return false;
  std::string name = cte->alias();
  for (const NodePtr& t : s.expression->find_all(Kind::Table))
    if (t->name() == name && !t->has(Key::db)) return true;
  return false;
}

std::string join_side(const Node& join) { return join.text(Key::side); }

bool plain_inner_joins(const Node& select) {
  for (const NodePtr& j : select.list(Key::joins)) {
    if (!join_side(*j).empty()) return false;
    std::string kind = j->text(Key::kind);
    if (!kind.empty() && kind != "INNER" && kind != "CROSS") return false;
    if (!j->list(Key::using_).empty()) return false;
  }
  return true;
}

// Whether every column of `n` names one of `sources`.
bool reads_only(const NodePtr& n, const std::set<std::string>& sources) {
  for (const NodePtr& c : own_columns(n))
    if (!c->has(Key::table) || !sources.count(c->text(Key::table))) return false;
  return true;
}

void set_where(const NodePtr& select, NodeList conditions) {
  NodePtr cond = and_all(std::move(conditions));
  if (!cond) {
    select->unset(Key::where);
    return;
  }
  NodePtr where = Node::make(Kind::Where);
  where->put(Key::this_, cond);
  select->set(Key::where, where);
}

NodeList where_conjuncts(const Node& select) {
  const Node* where = select.get_raw(Key::where);
  if (!where) return {};
  return conjuncts(where->this_());
}

}  // namespace

// ---- pushdown_projections --------------------------------------------------------------------

NodePtr pushdown_projections(const NodePtr& tree, Context&) {
  ScopeTree scopes(tree);
  Readers index = readers_index(scopes);
  for (const auto& sp : scopes.scopes()) {
    const Scope& s = *sp;
    if (s.kind != ScopeKind::Cte && s.kind != ScopeKind::DerivedTable) continue;
    const NodePtr& select = s.expression;
    if (!select->is(Kind::Select) || select->has(Key::distinct) || has_ordinal_reference(*select) ||
        reads_itself(s))
      continue;
    const auto& readers = readers_of(index, &s);
    if (readers.empty()) continue;
    // Names are matched in one letter case: a reader may spell an unquoted name otherwise
    // than the projection it reads (the engines fold them), and keeping a column too many
    // is harmless where dropping one breaks the query.
    std::set<std::string> used;
    bool keep_all = false;
    for (const auto& [reader, src] : readers) {
      if (selects_star(*reader->expression, src->name)) keep_all = true;
      // USING joins read the named columns of both sides.
      for (const NodePtr& j : reader->expression->list(Key::joins))
        for (const NodePtr& u : j->list(Key::using_)) used.insert(lower_ascii_text(u->name()));
      std::vector<const Scope*> below;
      subtree(reader, below);
      for (const Scope* b : below)
        for (const NodePtr& col : b->columns) {
          std::string table = col->text(Key::table);
          if (table == src->name || table.empty()) used.insert(lower_ascii_text(col->name()));
          if (table == src->name && col->this_() && col->this_()->is(Kind::Star)) keep_all = true;
        }
    }
    if (keep_all) continue;
    // Names the select's own clauses read (aliases in ORDER BY, QUALIFY, ...).
    for (const NodePtr& col : s.columns)
      if (!col->has(Key::table)) used.insert(lower_ascii_text(col->name()));
    NodeList keep, projections = select->expressions();
    // A star stays: the columns it yields are not known by name here, and a reader may
    // need any of them.
    auto is_star = [](const NodePtr& p) {
      return p->is(Kind::Star) || (p->is(Kind::Column) && p->this_() && p->this_()->is(Kind::Star));
    };
    for (const NodePtr& p : projections)
      if (used.count(lower_ascii_text(p->alias_or_name())) || contains_volatile(*p) || is_star(p))
        keep.push_back(p);
    if (keep.size() == projections.size()) continue;
    if (keep.empty()) keep.push_back(projections.front());
    for (const NodePtr& p : keep) p->pop();
    select->set(Key::expressions, std::move(keep));
  }
  return tree;
}

// ---- normalize -------------------------------------------------------------------------------

namespace {

constexpr std::size_t kMaxNormalClauses = 64;

// a OR (b AND c) as (a OR b) AND (a OR c), when the result stays small; null otherwise.
NodePtr to_cnf(const NodePtr& n) {
  NodePtr e = n;
  while (e->is(Kind::Paren) && e->this_()) e = e->this_();
  if (e->is(Kind::And)) {
    NodeList parts;
    for (const NodePtr& c : conjuncts(e)) {
      NodePtr p = to_cnf(c);
      if (!p) return nullptr;
      for (const NodePtr& q : conjuncts(p)) parts.push_back(q);
      if (parts.size() > kMaxNormalClauses) return nullptr;
    }
    return and_all(std::move(parts));
  }
  if (e->is(Kind::Or)) {
    NodePtr left = to_cnf(e->this_()), right = to_cnf(e->expression());
    if (!left || !right) return nullptr;
    NodeList l = conjuncts(left), r = conjuncts(right);
    if (l.size() * r.size() > kMaxNormalClauses) return nullptr;
    if (l.size() == 1 && r.size() == 1) return or_({left->copy(), right->copy()});
    NodeList parts;
    for (const NodePtr& a : l)
      for (const NodePtr& b : r) parts.push_back(or_({a->copy(), b->copy()}));
    return and_all(std::move(parts));
  }
  return n->copy();
}

bool has_or_over_and(const Node& n) {
  bool found = false;
  const_cast<Node&>(n).self()->walk([&](const NodePtr& x) {
    if (found || is_query_node(*x)) return false;
    if (x->is(Kind::Or))
      for (const NodePtr& side : {x->this_(), x->expression()}) {
        NodePtr s = side;
        while (s && s->is(Kind::Paren)) s = s->this_();
        if (s && s->is(Kind::And)) found = true;
      }
    return !found;
  });
  return found;
}

}  // namespace

NodePtr normalize(const NodePtr& tree, Context&) {
  for (const NodePtr& clause : tree->find_all({Kind::Where, Kind::Having})) {
    NodePtr cond = clause->this_();
    if (!cond || !has_or_over_and(*cond) || contains_query(*cond)) continue;
    if (NodePtr cnf = to_cnf(cond)) clause->set(Key::this_, cnf);
  }
  return tree;
}

// ---- unnest_subqueries -----------------------------------------------------------------------

NodePtr unnest_subqueries(const NodePtr& tree, Context&) {
  ScopeTree scopes(tree);
  std::unordered_map<const Node*, const Scope*> scope_by_node;
  for (const auto& sc : scopes.scopes()) scope_by_node[sc->expression.get()] = sc.get();
  std::set<std::string> taken;
  for (const NodePtr& t : tree->find_all({Kind::TableAlias, Kind::Table})) taken.insert(t->name());
  int counter = 0;
  for (const auto& sp : scopes.scopes()) {
    const Scope& s = *sp;
    const NodePtr& select = s.expression;
    if (!select->is(Kind::Select) || !select->has(Key::where)) continue;
    NodeList kept;
    bool changed = false;
    for (const NodePtr& c : where_conjuncts(*select)) {
      // x IN (SELECT y ...) with the subquery reading only its own sources: an inner join
      // with the distinct values of y.
      NodePtr query = c->is(Kind::In) ? c->get(Key::query) : nullptr;
      NodePtr body = query && query->is(Kind::Subquery) ? query->this_() : query;
      auto found = body ? scope_by_node.find(body.get()) : scope_by_node.end();
      const Scope* sub = found == scope_by_node.end() ? nullptr : found->second;
      bool ok = sub && body->is(Kind::Select) && body->expressions().size() == 1 &&
                !body->expressions()[0]->is(Kind::Star) && !contains_query(*c->this_());
      if (ok) {
        std::vector<const Scope*> below;
        subtree(sub, below);
        std::set<std::string> own;
        for (const Scope* b : below)
          for (const Source& src : b->sources) own.insert(src.name);
        for (const Scope* b : below)
          for (const NodePtr& col : b->columns)
            if (!col->has(Key::table) || !own.count(col->text(Key::table))) ok = false;
      }
      if (!ok) {
        kept.push_back(c);
        continue;
      }
      std::string name;
      do name = "_u_" + std::to_string(counter++);
      while (taken.count(name));
      taken.insert(name);
      NodePtr inner = body->copy();
      NodePtr value = inner->expressions()[0];
      NodePtr bare = value->is(Kind::Alias) ? value->this_() : value;
      inner->set_at(Key::expressions, 0, alias_(bare->copy(), "_u_value", false, true));
      NodePtr distinct_values = sqltree::select({column("_u_value", "_q", true)});
      distinct_values->distinct();
      distinct_values->from_(subquery(inner, "_q"));
      NodePtr join = Node::make(Kind::Join);
      join->put(Key::this_, subquery(distinct_values, name));
      join->put(Key::on, eq(c->this_()->copy(), column("_u_value", name, true)));
      select->push(Key::joins, join);
      changed = true;
    }
    if (changed) set_where(select, std::move(kept));
  }
  return tree;
}

// ---- pushdown_predicates ---------------------------------------------------------------------

namespace {

// Whether a predicate on `src` may move into the source's body.
bool may_push_into(const Scope& reader, const Source& src, const Readers& readers) {
  if (!src.scope || !src.scope->expression->is(Kind::Select)) return false;
  const Node& body = *src.scope->expression;
  if (body.has(Key::limit) || body.has(Key::offset) || body.has(Key::distinct) ||
      contains_window(body) || reads_itself(*src.scope) || has_ordinal_reference(body))
    return false;
  if (!body.has(Key::group) && contains_aggregate(body)) return false;
  // A CTE read elsewhere too keeps its rows for the other readers.
  if (src.scope->kind == ScopeKind::Cte && readers_of(readers, src.scope).size() != 1) return false;
  // The source must keep its rows in every join of the reader: the FROM source under LEFT
  // joins, any source under inner joins.
  const Node& select = *reader.expression;
  bool is_from = select.get_raw(Key::from_) &&
                 select.get_raw(Key::from_)->get_raw(Key::this_) == src.node.get();
  for (const NodePtr& j : select.list(Key::joins)) {
    std::string side = join_side(*j);
    if (side.empty()) continue;
    if (side == "LEFT" && is_from) continue;
    return false;
  }
  return true;
}

// The value of the body's projection named `name` when moving a predicate into the body:
// a group key where the body groups, a plain value otherwise; null when there is none.
NodePtr projection_value(const Node& body, const std::string& name) {
  for (const NodePtr& p : body.expressions()) {
    if (p->alias_or_name() != name) continue;
    NodePtr value = p->is(Kind::Alias) ? p->this_() : p;
    if (contains_aggregate(*value) || contains_volatile(*value) || contains_query(*value))
      return nullptr;
    if (const Node* group = body.get_raw(Key::group)) {
      bool key = false;
      for (const NodePtr& g : group->expressions()) key = key || g->equals(*value);
      if (!key) return nullptr;
    }
    return value;
  }
  return nullptr;
}

// A moved predicate has each column it reads replaced by that column's formula, so along a
// chain of layers it gathers the formulas the layers were split into; past this height it
// stays where it is, since the databases refuse expressions nested too deeply (DuckDB past
// 1,000 levels, which a tree of this height stays well under).
constexpr std::size_t kMaxPushedHeight = 400;

// The number of node levels of the subtree under `root` (1 for a leaf), without recursion:
// the predicates measured may be nested thousands of levels deep.
std::size_t height(const NodePtr& root) {
  std::size_t tallest = 0;
  std::vector<std::pair<const Node*, std::size_t>> stack{{root.get(), 1}};
  while (!stack.empty()) {
    const auto [n, level] = stack.back();
    stack.pop_back();
    tallest = std::max(tallest, level);
    n->for_each_child([&](const NodePtr& child) { stack.emplace_back(child.get(), level + 1); });
  }
  return tallest;
}

}  // namespace

NodePtr pushdown_predicates(const NodePtr& tree, Context&) {
  ScopeTree scopes(tree);
  Readers readers = readers_index(scopes);
  const auto& all = scopes.scopes();
  // Outer scopes first, so a predicate can travel down a chain in one run.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const Scope& s = **it;
    const NodePtr& select = s.expression;
    if (!select->is(Kind::Select) || !select->has(Key::where)) continue;
    NodeList kept;
    bool changed = false;
    for (const NodePtr& c : where_conjuncts(*select)) {
      std::vector<NodePtr> cols = own_columns(c);
      std::string table = cols.empty() ? std::string() : cols[0]->text(Key::table);
      const Source* src = table.empty() ? nullptr : s.source(table);
      bool ok = src && !contains_query(*c) && !contains_volatile(*c) && !contains_aggregate(*c) &&
                !contains_window(*c) && reads_only(c, {table}) && may_push_into(s, *src, readers);
      NodePtr moved;
      if (ok) {
        const Node& body = *src->scope->expression;
        moved = c->copy();
        for (const NodePtr& col : own_columns(moved)) {
          NodePtr value = projection_value(body, col->name());
          if (!value) {
            ok = false;
            break;
          }
          NodePtr v = value->copy();
          if (col == moved)
            moved = v;
          else
            col->replace(has_flag(v->kind(), BINARY) || v->is(Kind::Not) ? paren(v) : v);
        }
        if (ok && height(moved) > std::max(kMaxPushedHeight, height(c))) ok = false;
      }
      if (!ok) {
        kept.push_back(c);
        continue;
      }
      NodePtr body = src->scope->expression;
      NodeList inner = where_conjuncts(*body);
      bool present = false;
      for (const NodePtr& x : inner) present = present || x->equals(*moved);
      if (!present) {
        // The body's WHERE gains the condition (one already there is not repeated).
        if (const Node* where = body->get_raw(Key::where); where && where->get_raw(Key::this_))
          set_where(body, {where->this_()->pop(), moved});
        else
          set_where(body, {moved});
      }
      changed = true;
    }
    if (changed) set_where(select, std::move(kept));
  }
  return tree;
}

// ---- optimize_joins --------------------------------------------------------------------------

NodePtr optimize_joins(const NodePtr& tree, Context&) {
  for (const NodePtr& select : tree->find_all(Kind::Select)) {
    const NodeList& joins = select->list(Key::joins);
    if (joins.empty() || !select->has(Key::where) || !plain_inner_joins(*select)) continue;
    const Node* from = select->get_raw(Key::from_);
    if (!from || !from->get_raw(Key::this_)) continue;
    std::set<std::string> visible;
    visible.insert(from->get_raw(Key::this_)->alias_or_name());
    NodeList pending = where_conjuncts(*select);
    bool changed = false;
    for (const NodePtr& j : joins) {
      NodePtr source = j->this_();
      std::string name = source ? source->alias_or_name() : std::string();
      visible.insert(name);
      if (j->has(Key::on) || name.empty()) continue;
      // Conditions that read this source and earlier ones become its join condition.
      NodeList on, rest;
      for (const NodePtr& c : pending) {
        bool reads_this = false;
        for (const NodePtr& col : own_columns(c))
          reads_this = reads_this || col->text(Key::table) == name;
        if (reads_this && !contains_query(*c) && reads_only(c, visible))
          on.push_back(c);
        else
          rest.push_back(c);
      }
      if (on.empty()) continue;
      for (auto& c : on) c = c->copy();
      j->set(Key::on, and_all(std::move(on)));
      j->unset(Key::kind);
      pending = std::move(rest);
      changed = true;
    }
    if (changed) {
      for (auto& c : pending) c = c->copy();
      set_where(select, std::move(pending));
    }
  }
  return tree;
}

// ---- eliminate_subqueries --------------------------------------------------------------------

namespace {

// Whether a query reads columns it does not define itself: a column qualified by a name
// that no source inside it has, or an unqualified one that no source inside it lists.
// Such a derived table reads the query around it and cannot move out of it into a CTE.
bool reads_outer_columns(const Node& body) {
  std::set<std::string> sources;
  std::set<std::string> listed;
  NodePtr root(const_cast<Node*>(&body));
  for (const NodePtr& a : root->find_all(Kind::TableAlias)) {
    sources.insert(a->name());
    for (const NodePtr& c : a->list(Key::columns)) listed.insert(c->name());
  }
  for (const NodePtr& t : root->find_all(Kind::Table)) sources.insert(t->name());
  for (const NodePtr& c : root->find_all(Kind::CTE)) sources.insert(c->alias());
  for (const NodePtr& col : root->find_all(Kind::Column)) {
    if (col->this_() && col->this_()->is(Kind::Star)) continue;
    const std::string table = col->text(Key::table);
    if (table.empty() ? !listed.count(col->name()) : !sources.count(table)) return true;
  }
  return false;
}

}  // namespace

NodePtr eliminate_subqueries(const NodePtr& tree, Context&) {
  if (!tree->is(Kind::Select)) return tree;
  std::vector<NodePtr> withs = tree->find_all(Kind::With);
  const Node* root_with = tree->get_raw(Key::with_);
  for (const NodePtr& w : withs)
    if (w.get() != root_with) return tree;  // nested WITH blocks: names would not be visible
  if (root_with && root_with->flag(Key::recursive)) return tree;
  // Names a new CTE must not take: tables and CTEs of the tree.
  std::set<std::string> taken;
  for (const NodePtr& t : tree->find_all(Kind::Table)) taken.insert(t->name());
  for (const NodePtr& c : tree->find_all(Kind::CTE)) taken.insert(c->alias());
  // Derived tables, innermost first.
  std::vector<NodePtr> derived;
  for (const NodePtr& n : tree->dfs()) {
    Node* parent = n->parent();
    if (!n->is(Kind::Subquery) || !parent || !(parent->is(Kind::From) || parent->is(Kind::Join)))
      continue;
    const Node* alias = n->get_raw(Key::alias);
    if (!alias || !alias->list(Key::columns).empty() || n->alias().empty()) continue;
    NodePtr body = n->this_();
    if (!body || !(body->is(Kind::Select) || body->is(Kind::Union))) continue;
    if (n->has(Key::joins) || n->has(Key::where) || n->has(Key::order) || n->has(Key::limit))
      continue;
    if (reads_outer_columns(*body)) continue;
    derived.push_back(n);
  }
  std::reverse(derived.begin(), derived.end());
  for (const NodePtr& sub : derived) {
    std::string alias = sub->alias();
    NodePtr with = tree->get(Key::with_);
    // The root CTE that holds the derived table, if any: the new CTE goes just before it.
    std::size_t position = with ? with->expressions().size() : 0;
    if (with)
      for (std::size_t i = 0; i < with->expressions().size(); ++i) {
        const Node* cte = with->expressions()[i].get();
        for (Node* p = sub->parent(); p; p = p->parent())
          if (p == cte) position = std::min(position, i);
      }
    std::string name;
    NodePtr body = sub->this_();
    // An identical CTE before that position serves instead of a new one.
    if (with)
      for (std::size_t i = 0; i < position && name.empty(); ++i)
        if (with->expressions()[i]->this_() && with->expressions()[i]->this_()->equals(*body))
          name = with->expressions()[i]->alias();
    if (name.empty()) {
      name = alias;
      for (int k = 1; taken.count(name); ++k) name = alias + "_" + std::to_string(k);
      taken.insert(name);
      NodePtr new_cte = cte(body->pop(), name);
      if (!with) {
        with = Node::make(Kind::With);
        with->put(Key::expressions, NodeList{new_cte});
        tree->set(Key::with_, with);
      } else {
        NodeList list = with->expressions();
        for (auto& c : list) c->pop();
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), new_cte);
        with->set(Key::expressions, std::move(list));
      }
    }
    sub->replace(table(to_identifier(name), alias));
  }
  return tree;
}

// ---- eliminate_joins -------------------------------------------------------------------------

NodePtr eliminate_joins(const NodePtr& tree, Context&) {
  ScopeTree scopes(tree);
  for (const auto& sp : scopes.scopes()) {
    const Scope& s = *sp;
    const NodePtr& select = s.expression;
    if (!select->is(Kind::Select)) continue;
    NodeList joins = select->list(Key::joins);
    for (const NodePtr& j : joins) {
      if (join_side(*j) != "LEFT" || !j->has(Key::on) || !j->list(Key::using_).empty()) continue;
      NodePtr source = j->this_();
      std::string name = source ? source->alias_or_name() : std::string();
      const Source* src = s.source(name);
      if (!src || !src->scope || !src->scope->expression->is(Kind::Select)) continue;
      if (selects_star(*select, name)) continue;
      // Nothing but the join condition reads the source.
      bool read = false;
      std::vector<const Scope*> below;
      subtree(&s, below);
      const Node* on = j->get_raw(Key::on);
      for (const Scope* b : below)
        for (const NodePtr& col : b->columns) {
          if (col->text(Key::table) != name) continue;
          bool in_on = false;
          for (const Node* p = col.get(); p; p = p->parent()) in_on = in_on || p == on;
          if (!in_on) read = true;
        }
      if (read) continue;
      // The condition matches at most one row: equalities on all of the source's group keys
      // (or its DISTINCT projections).
      const Node& body = *src->scope->expression;
      std::set<std::string> key_names;
      std::vector<NodePtr> keys;
      if (const Node* group = body.get_raw(Key::group)) {
        for (const NodePtr& g : group->expressions()) keys.push_back(g);
      } else if (body.has(Key::distinct) && !body.get_raw(Key::distinct)->has(Key::on)) {
        for (const NodePtr& p : body.expressions())
          keys.push_back(p->is(Kind::Alias) ? p->this_() : p);
      } else {
        continue;
      }
      bool all_named = true;
      for (const NodePtr& k : keys) {
        std::string found;
        for (const NodePtr& p : body.expressions()) {
          NodePtr v = p->is(Kind::Alias) ? p->this_() : p;
          if (v->equals(*k)) found = p->alias_or_name();
        }
        if (found.empty()) all_named = false;
        key_names.insert(found);
      }
      if (!all_named || keys.empty()) continue;
      std::set<std::string> equated;
      bool only_equalities = true;
      for (const NodePtr& c : conjuncts(j->get(Key::on))) {
        if (!c->is(Kind::EQ)) {
          only_equalities = false;
          break;
        }
        for (const NodePtr& side : {c->this_(), c->expression()})
          if (side->is(Kind::Column) && side->text(Key::table) == name)
            equated.insert(side->name());
      }
      bool covers = only_equalities;
      for (const std::string& k : key_names) covers = covers && equated.count(k);
      if (!covers) continue;
      j->pop();
    }
  }
  return tree;
}

}  // namespace sqltree::optimizer
