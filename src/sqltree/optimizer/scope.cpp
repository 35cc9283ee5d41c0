/*
 * Builds the scope tree of a query in one recursive walk and answers name questions against the
 * finished scopes. The ScopeTree constructor starts a Builder at the root. For each query the
 * Builder registers the CTEs, then the sources, then collects the columns and tables, recursing
 * into nested queries as it meets them. Scopes refer to each other by raw pointer, while the
 * ScopeTree's vector owns them through unique_ptr, so growing the vector moves no Scope. Resolver
 * works afterwards, from the sources and output names recorded here.
 */
#include "sqltree/optimizer/scope.hpp"

#include <map>

#include "sqltree/builders.hpp"

namespace sqltree {

namespace {

// A Subquery wrapper does not count as a query here, so callers that accept parentheses test for
// it separately.
bool is_query(const Node& n) {
  return n.is(Kind::Select) || n.is(Kind::Union) || n.is(Kind::Except) || n.is(Kind::Intersect);
}

bool is_set_operation(const Node& n) {
  return n.is(Kind::Union) || n.is(Kind::Except) || n.is(Kind::Intersect);
}

using CteMap = std::map<std::string, const Scope*, std::less<>>;

// One Builder serves a whole tree: the output list and the record of derived tables are shared by
// all recursion levels, while the lambda parameters are swapped out at each SELECT.
class Builder {
 public:
  explicit Builder(std::vector<std::unique_ptr<Scope>>& out) : out_(out) {}

  // `outer` holds the CTEs visible where `q` stands. The map is copied only when the
  // query's own WITH block adds names to it; every other query reads its parent's map.
  const Scope* query(const NodePtr& q, const Scope* parent, ScopeKind kind, const CteMap& outer) {
    NodePtr body = q;
    // A parenthesised query stands for its body.
    while (body && body->is(Kind::Subquery) && !body->has(Key::alias) && body->this_() &&
           is_query(*body->this_()))
      body = body->this_();
    // The scope is owned locally until its children are built. The raw pointer stays valid after
    // the move into the output list, because only the ownership changes hands.
    auto scope = std::make_unique<Scope>();
    Scope* s = scope.get();
    s->expression = body;
    s->kind = kind;
    s->parent = parent;
    CteMap own;
    const CteMap* visible = &outer;
    // CTEs come before the sources, since a name in FROM can resolve only to a CTE already in the
    // map.
    if (const Node* with = body->get_raw(Key::with_); with && !with->expressions().empty()) {
      own = outer;
      visible = &own;
      for (const NodePtr& cte : with->expressions()) {
        NodePtr cte_body = cte->this_();
        if (!cte_body) continue;
        std::string name = cte->alias();
        // A CTE's body sees its earlier siblings and the outer CTEs: `own` as it stands
        // before the CTE's own name is added.
        const Scope* child = query(cte_body, s, ScopeKind::Cte, own);
        s->children.push_back(child);
        // A name that is already there is overwritten, so an inner CTE hides an outer one. In WITH
        // a AS (...), b AS (SELECT * FROM a), the body of b finds the scope of a.
        own[name] = child;
      }
    }
    const CteMap& ctes = *visible;
    // A set operation gets no sources, tables or columns of its own; it only links to the scopes
    // of its two sides.
    if (is_set_operation(*body)) {
      for (Key key : {Key::this_, Key::expression}) {
        NodePtr side = body->get(key);
        if (side && (is_query(*side) || side->is(Kind::Subquery)))
          s->children.push_back(query(side, s, ScopeKind::SetOperand, ctes));
      }
    } else {
      // Sources go first because add_source records the derived tables. Without that record the
      // walk below would take each of them for an expression subquery and build its scope twice.
      if (const Node* from = body->get_raw(Key::from_)) add_source(*s, from->this_(), ctes);
      for (const NodePtr& join : body->list(Key::joins)) add_source(*s, join->this_(), ctes);
      // Lambda parameters of an enclosing scope are not this scope's.
      std::vector<std::string> outer_params = std::move(lambda_params_);
      // A moved-from vector has unspecified contents, so it is emptied explicitly.
      lambda_params_.clear();
      for (const Arg& a : body->args()) {
        if (a.key == Key::with_) continue;
        visit_value(*s, a.value, ctes, a.key == Key::from_ || a.key == Key::joins);
      }
      lambda_params_ = std::move(outer_params);
    }
    // Adding the scope after everything nested in it gives the children-first order and puts the
    // root last.
    out_.push_back(std::move(scope));
    return s;
  }

 private:
  void add_source(Scope& s, const NodePtr& node, const CteMap& ctes) {
    if (!node) return;
    Source src;
    src.node = node;
    if (node->is(Kind::Table)) {
      std::string name = node->name();
      src.name = node->has(Key::alias) ? node->alias() : name;
      // A qualified name never means a CTE: with a CTE named a in view, FROM a links to its scope
      // and FROM main.a does not.
      if (!node->has(Key::db) && !node->has(Key::catalog)) {
        auto it = ctes.find(name);
        if (it != ctes.end()) src.scope = it->second;
      }
    } else if (node->is(Kind::Subquery)) {
      src.name = node->alias();
      if (NodePtr body = node->this_(); body && (is_query(*body) || body->is(Kind::Subquery))) {
        const Scope* child = query(body, &s, ScopeKind::DerivedTable, ctes);
        s.children.push_back(child);
        src.scope = child;
        // Remembers the node by identity, so that visit knows its body already has a scope.
        derived_.push_back(node.get());
      }
    } else {
      // UNNEST, VALUES and the like have an alias but no body scope, so their scope pointer stays
      // null.
      src.name = node->alias();
    }
    s.sources.push_back(std::move(src));
  }

  // Arguments that hold neither a node nor a node list, such as flags and text, have nothing to
  // collect.
  void visit_value(Scope& s, const ArgValue& v, const CteMap& ctes, bool in_sources) {
    if (auto* n = std::get_if<NodePtr>(&v)) {
      if (*n) visit(s, *n, ctes, in_sources);
    } else if (auto* list = std::get_if<NodeList>(&v)) {
      for (const NodePtr& c : *list)
        if (c) visit(s, c, ctes, in_sources);
    }
  }

  void visit(Scope& s, const NodePtr& n, const CteMap& ctes, bool in_sources) {
    if (n->is(Kind::Subquery)) {
      bool derived = false;
      // Compares addresses, since two subqueries with equal text are still different nodes.
      for (const Node* d : derived_) derived = derived || d == n.get();
      if (derived) {
        // The derived table's body is a scope of its own; only its alias and the
        // modifiers around it stay here.
        for (const Arg& a : n->args())
          if (a.key != Key::this_ && a.key != Key::with_) visit_value(s, a.value, ctes, in_sources);
        return;
      }
      s.children.push_back(query(n, &s, ScopeKind::Subquery, ctes));
      return;
    }
    // A query can also stand without a Subquery around it, as the parser's ARRAY(query) call holds
    // it.
    if (is_query(*n)) {
      s.children.push_back(query(n, &s, ScopeKind::Subquery, ctes));
      return;
    }
    if (n->is(Kind::CTE) || n->is(Kind::With)) return;
    if (n->is(Kind::Column)) {
      // Only an unqualified name can be a lambda parameter. In x -> x + y, y is collected and x is
      // not; t.x would be collected.
      if (!lambda_params_.empty() && !n->has(Key::table)) {
        std::string name = n->name();
        for (const std::string& p : lambda_params_)
          if (p == name) return;
      }
      s.columns.push_back(n);
      return;
    }
    // There is no return here: the walk goes on into the table's own arguments.
    if (n->is(Kind::Table)) s.tables.push_back(n);
    if (n->is(Kind::Lambda)) {
      // Parameters of nested lambdas stack up, and cutting back to the mark drops just this
      // lambda's.
      std::size_t mark = lambda_params_.size();
      for (const NodePtr& p : n->expressions()) lambda_params_.push_back(p->name());
      for (const Arg& a : n->args()) {
        if (a.key == Key::expressions) continue;
        visit_value(s, a.value, ctes, in_sources);
      }
      lambda_params_.resize(mark);
      return;
    }
    // [body FOR x IN list IF cond]: x names each element in the body and the condition, as
    // a lambda's parameter does, never a column; the list is read outside it.
    if (n->is(Kind::Comprehension)) {
      // For [x + y FOR x IN xs IF x > z] the columns collected are xs, y and z, in that order.
      if (const NodePtr list = n->get(Key::iterator)) visit(s, list, ctes, in_sources);
      const std::size_t mark = lambda_params_.size();
      if (const NodePtr var = n->expression()) lambda_params_.push_back(var->name());
      if (const NodePtr body = n->this_()) visit(s, body, ctes, in_sources);
      if (const NodePtr cond = n->get(Key::condition)) visit(s, cond, ctes, in_sources);
      lambda_params_.resize(mark);
      return;
    }
    for (const Arg& a : n->args()) visit_value(s, a.value, ctes, in_sources);
  }

  std::vector<std::unique_ptr<Scope>>& out_;
  std::vector<const Node*> derived_;
  std::vector<std::string> lambda_params_;
};

}  // namespace

// With duplicate names the first source in FROM order wins. The pointer leads into the sources
// vector.
const Source* Scope::source(std::string_view name) const {
  for (const Source& s : sources)
    if (s.name == name) return &s;
  return nullptr;
}

bool Scope::is_star_query() const {
  for (const std::string& n : output_names())
    if (n == "*") return true;
  return false;
}

std::vector<std::string> Scope::output_names() const {
  // A set operation takes its names from its leftmost operand. SELECT a AS x, t.* gives x and *.
  const Node* q = expression.get();
  while (q && is_set_operation(*q)) q = q->get_raw(Key::this_);
  while (q && q->is(Kind::Subquery)) q = q->get_raw(Key::this_);
  std::vector<std::string> out;
  if (!q || !q->is(Kind::Select)) return out;
  for (const NodePtr& p : q->expressions()) {
    if (p->is(Kind::Star) || (p->is(Kind::Column) && p->this_() && p->this_()->is(Kind::Star)))
      out.push_back("*");
    else
      out.push_back(p->alias_or_name());
  }
  return out;
}

ScopeTree::ScopeTree(const NodePtr& tree) {
  if (!tree) return;
  const Node* body = tree.get();
  while (body->is(Kind::Subquery) && body->this_()) body = body->get_raw(Key::this_);
  if (!is_query(*body)) return;
  Builder b(scopes_);
  // Starts with no parent and no visible CTEs; the temporary empty map lives until the call
  // returns.
  b.query(tree, nullptr, ScopeKind::Root, {});
}

// Matches by node identity, so for a parenthesised root the query inside is the key, not its
// wrapper.
const Scope* ScopeTree::scope_of(const Node* node) const {
  for (const auto& s : scopes_)
    if (s->expression.get() == node) return s.get();
  return nullptr;
}

ScopeTree traverse_scope(const NodePtr& tree) { return ScopeTree(tree); }

// The scope is held by reference and must outlive the resolver.
Resolver::Resolver(const Scope& scope, bool infer_schema)
    : scope_(scope), infer_schema_(infer_schema) {}

namespace {

// The columns a source is known to have; nullopt when they are unknown.
std::optional<std::vector<std::string>> known_columns(const Source& src) {
  // One star among the outputs makes the whole list unknown, even if other names are listed beside
  // it.
  if (src.scope) {
    std::vector<std::string> names = src.scope->output_names();
    for (const std::string& n : names)
      if (n == "*") return std::nullopt;
    return names;
  }
  if (const Node* alias = src.node->get_raw(Key::alias)) {
    if (alias->is(Kind::TableAlias) && !alias->list(Key::columns).empty()) {
      std::vector<std::string> names;
      for (const NodePtr& c : alias->list(Key::columns)) names.push_back(c->name());
      return names;
    }
  }
  return std::nullopt;
}

}  // namespace

// Counts each source at most once. If two sources list id, matches is 2 and the name is ambiguous,
// so the result is empty; a source with unknown columns does not prevent a single match from
// winning.
std::optional<std::string> Resolver::source_name(std::string_view column_name) const {
  const Source* found = nullptr;
  int matches = 0;
  const Source* unknown = nullptr;
  int unknowns = 0;
  for (const Source& src : scope_.sources) {
    auto cols = known_columns(src);
    if (!cols) {
      ++unknowns;
      unknown = &src;
      continue;
    }
    for (const std::string& c : *cols) {
      if (c == column_name) {
        ++matches;
        found = &src;
        break;
      }
    }
  }
  if (matches == 1) return found->name;
  if (matches == 0 && infer_schema_ && unknowns == 1) return unknown->name;
  return std::nullopt;
}

NodePtr Resolver::get_table(std::string_view column_name) const {
  auto name = source_name(column_name);
  if (!name) return nullptr;
  const Source* src = scope_.source(*name);
  if (src && src->node) {
    // Copying the identifier from the tree, rather than rebuilding it from the name, keeps details
    // such as its quoting.
    if (const Node* alias = src->node->get_raw(Key::alias)) {
      if (const Node* ident = alias->is(Kind::TableAlias) ? alias->get_raw(Key::this_) : alias)
        if (ident->is(Kind::Identifier)) return ident->copy();
    }
    if (src->node->is(Kind::Table))
      if (const Node* ident = src->node->get_raw(Key::this_); ident && ident->is(Kind::Identifier))
        return ident->copy();
  }
  return to_identifier(*name);
}

}  // namespace sqltree
