// The optimiser's driver and the rules that need little machinery: CTE elimination,
// identifier quoting, type annotation and simplification. The rules over scopes and
// sources live in rewrite_rules.cpp and qualify.cpp.

#include "sqltree/optimizer/optimizer.hpp"

#include <map>
#include <set>
#include <unordered_map>

#include "sqltree/builders.hpp"
#include "sqltree/optimizer/helpers.hpp"
#include "sqltree/optimizer/scope.hpp"

namespace sqltree::optimizer {

// Runs tree-rewriting rules one after another, handing each the root the previous one returned and
// a Context shared by the whole run. A null function in the table marks a rule that can be looked
// up but not run: the two-argument optimize leaves such entries out, while the other overload
// throws on them. eliminate_ctes and annotate_types each build a fresh ScopeTree, because earlier
// rules may have changed the queries. Types land in the run's Context, keyed by node address, and
// optimize drops that Context when it returns.
std::span<const Rule> default_rules() {
  static const Rule rules[] = {
      {"qualify", qualify},
      {"pushdown_projections", pushdown_projections},
      {"normalize", normalize},
      {"unnest_subqueries", unnest_subqueries},
      {"pushdown_predicates", pushdown_predicates},
      {"optimize_joins", optimize_joins},
      {"eliminate_subqueries", eliminate_subqueries},
      {"merge_subqueries", nullptr},
      {"eliminate_joins", eliminate_joins},
      {"eliminate_ctes", eliminate_ctes},
      {"quote_identifiers", quote_identifiers},
      {"annotate_types", annotate_types},
      {"canonicalize", nullptr},
      {"simplify", simplify},
  };
  return rules;
}

// The pointer refers to the static table, so it stays valid. A rule without an implementation is
// found too, so check fn before calling it.
const Rule* find_rule(std::string_view name) {
  for (const Rule& r : default_rules())
    if (r.name == name) return &r;
  return nullptr;
}

NodePtr optimize(const NodePtr& tree, std::string_view dialect, std::span<const Rule> rules) {
  Context context{std::string(dialect), {}};
  NodePtr out = tree->copy();
  for (const Rule& rule : rules) {
    if (!rule.fn)
      throw SqlTreeError("The optimiser rule " + std::string(rule.name) + " is not available");
    // The root must be carried forward, since a rule may return a new one.
    out = rule.fn(out, context);
  }
  return out;
}

NodePtr optimize(const NodePtr& tree, std::string_view dialect) {
  std::vector<Rule> rules;
  for (const Rule& r : default_rules())
    if (r.fn) rules.push_back(r);
  return optimize(tree, dialect, rules);
}

// ---- eliminate_ctes --------------------------------------------------------------------------

NodePtr eliminate_ctes(const NodePtr& tree, Context&) {
  ScopeTree scopes(tree);
  // Each CTE scope, the CTE node that holds it, and how often other scopes read it.
  std::unordered_map<const Scope*, Node*> cte_of;
  for (const auto& s : scopes.scopes())
    if (s->kind == ScopeKind::Cte && s->expression->parent() &&
        s->expression->parent()->is(Kind::CTE))
      cte_of[s.get()] = s->expression->parent();
  std::unordered_map<const Scope*, int> refs;
  // The CTEs each CTE body reads (a CTE reading itself does not count).
  std::unordered_map<const Node*, std::vector<const Scope*>> reads;
  for (const auto& s : scopes.scopes()) {
    const Node* reader = nullptr;
    if (NodePtr cte = s->expression->find_ancestor(Kind::CTE)) reader = cte.get();
    for (const Source& src : s->sources) {
      if (!src.scope || !cte_of.count(src.scope)) continue;
      // Counting a self-read would keep an otherwise unread recursive CTE above zero for good.
      if (reader == cte_of[src.scope]) continue;
      ++refs[src.scope];
      // One entry per read, so removing a CTE that reads another twice lowers that count by two,
      // matching refs.
      if (reader) reads[reader].push_back(src.scope);
    }
  }
  std::vector<const Scope*> work;
  // Removal cascades: if b reads a and nothing reads b, b starts at 0, and dropping it takes a
  // from 1 to 0, so both go. Had the main query read a as well, a would stop at 1 and stay.
  for (const auto& [scope, cte] : cte_of)
    if (refs[scope] == 0) work.push_back(scope);
  std::set<const Scope*> removed;
  while (!work.empty()) {
    const Scope* s = work.back();
    work.pop_back();
    if (removed.count(s)) continue;
    removed.insert(s);
    for (const Scope* r : reads[cte_of[s]])
      if (--refs[r] == 0) work.push_back(r);
  }
  for (const Scope* s : removed) {
    Node* cte = cte_of[s];
    // Fetched before pop detaches the CTE. A WITH left without CTEs must go too, as it is not
    // valid SQL.
    Node* with = cte->parent();
    cte->pop();
    if (with && with->expressions().empty()) with->pop();
  }
  return tree;
}

// ---- quote_identifiers -----------------------------------------------------------------------

NodePtr quote_identifiers(const NodePtr& tree, Context& context) {
  // Identifiers left alone below, held by node and not by name: in x -> x + t.x the parameter and
  // the bare x are skipped, but the x of t.x is still quoted.
  std::set<const Node*> lambda_names;
  for (const NodePtr& lambda : tree->find_all(Kind::Lambda)) {
    std::set<std::string> params;
    for (const NodePtr& p : lambda->expressions()) {
      params.insert(p->name());
      lambda_names.insert(p.get());
    }
    if (NodePtr body = lambda->this_())
      for (const NodePtr& col : body->find_all(Kind::Column))
        if (!col->has(Key::table) && params.count(col->name()))
          if (const Node* id = col->get_raw(Key::this_)) lambda_names.insert(id);
  }
  // Quoting fixes the spelling, so folding has to come first: Foo becomes "foo" in a folding
  // dialect and "Foo" in an insensitive one.
  bool fold = case_folding(context.dialect) != Folding::Insensitive;
  for (const NodePtr& ident : tree->find_all(Kind::Identifier)) {
    if (lambda_names.count(ident.get()) || ident->flag(Key::quoted)) continue;
    // An unquoted name means its folded form where the engine folds unquoted names.
    if (fold) ident->put(Key::this_, lower_ascii_text(ident->name()));
    ident->put(Key::quoted, true);
  }
  return tree;
}

// ---- annotate_types --------------------------------------------------------------------------

namespace {

// Types expressions on demand, following columns into the queries that produce them. It keeps raw
// Scope pointers, so the ScopeTree must outlive it.
class Annotator {
 public:
  Annotator(Context& context, const ScopeTree& scopes) : context_(context) {
    for (const auto& s : scopes.scopes()) scope_by_node_[s->expression.get()] = s.get();
  }

  std::optional<Type> type(const NodePtr& n) {
    if (!n) return std::nullopt;
    // Each node is typed once; the entry made before computing also ends the walk through a
    // recursive CTE that reads its own columns.
    auto [it, fresh] = known_.emplace(n.get(), std::nullopt);
    if (!fresh) return it->second;
    std::optional<Type> t = compute(n);
    // Looked up again because compute may add entries and rehash the map, which would invalidate
    // the iterator.
    known_[n.get()] = t;
    if (t) context_.types[n.get()] = *t;
    return t;
  }

 private:
  std::optional<Type> compute(const NodePtr& n) {
    switch (n->kind()) {
      case Kind::Literal:
        if (n->is_string()) return Type::VARCHAR;
        // 42 is INT, while 1.5 and 1e3 are DOUBLE.
        return n->text(Key::this_).find_first_of(".eE") == std::string::npos ? Type::INT
                                                                             : Type::DOUBLE;
      case Kind::Boolean:
        return Type::BOOLEAN;
      case Kind::Null:
        return Type::NULL_;
      case Kind::Cast:
      case Kind::TryCast:
        if (const Node* to = n->get_raw(Key::to)) return DataType::type_of(*to);
        return std::nullopt;
      case Kind::Alias:
      case Kind::Paren:
        return type(n->this_());
      case Kind::Count:
        return Type::BIGINT;
      case Kind::Column:
        return column_type(n);
      default:
        break;
    }
    if (has_flag(n->kind(), COND) || is_predicate(*n)) return Type::BOOLEAN;
    if (n->is(Kind::Add) || n->is(Kind::Sub) || n->is(Kind::Mul)) {
      auto a = type(n->this_()), b = type(n->expression());
      // No promotion is attempted: INT + INT is INT, but INT + DOUBLE stays untyped.
      if (a && b && *a == *b && (*a == Type::INT || *a == Type::BIGINT || *a == Type::DOUBLE))
        return a;
    }
    return std::nullopt;
  }

  // A column of a CTE or derived table has the type of the projection it names.
  std::optional<Type> column_type(const NodePtr& col) {
    const Scope* scope = nullptr;
    // The nearest enclosing query decides what the table name means.
    for (Node* p = col->parent(); p && !scope; p = p->parent()) {
      auto it = scope_by_node_.find(p);
      if (it != scope_by_node_.end()) scope = it->second;
    }
    // An unqualified column stays untyped, so this depends on qualification having run.
    if (!scope || !col->has(Key::table)) return std::nullopt;
    const Source* src = scope->source(col->text(Key::table));
    // Plain tables have no scope to look into, and set operations are not followed.
    if (!src || !src->scope || !src->scope->expression->is(Kind::Select)) return std::nullopt;
    std::string name = col->name();
    for (const NodePtr& p : src->scope->expression->expressions())
      if (p->alias_or_name() == name) return type(p);
    return std::nullopt;
  }

  Context& context_;
  // An empty value means either untypable or still being computed.
  std::unordered_map<const Node*, std::optional<Type>> known_;
  std::unordered_map<const Node*, const Scope*> scope_by_node_;
};

}  // namespace

NodePtr annotate_types(const NodePtr& tree, Context& context) {
  // Keys are node addresses, so entries from an earlier tree could match unrelated new nodes.
  context.types.clear();
  ScopeTree scopes(tree);
  Annotator annotator(context, scopes);
  // Visiting parents first is fine, since type() computes the operands it needs and remembers
  // them.
  for (const NodePtr& n : tree->bfs()) annotator.type(n);
  return tree;
}

}  // namespace sqltree::optimizer
