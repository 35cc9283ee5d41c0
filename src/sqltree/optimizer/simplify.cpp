// simplify: boolean and constant folding that holds under SQL's three-valued logic.

#include <charconv>
#include <optional>

#include "sqltree/builders.hpp"
#include "sqltree/optimizer/helpers.hpp"
#include "sqltree/optimizer/optimizer.hpp"

namespace sqltree::optimizer {

namespace {

bool is_true(const Node& n) { return n.is(Kind::Boolean) && n.flag(Key::this_); }
bool is_false(const Node& n) { return n.is(Kind::Boolean) && !n.flag(Key::this_); }

std::optional<std::int64_t> integer_literal(const Node& n) {
  if (!n.is(Kind::Literal) || n.is_string()) return std::nullopt;
  std::string text = n.text(Key::this_);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Small values only: the engines type them as INTEGER, and so does the folded result.
  if (v > 1000000000 || v < -1000000000) return std::nullopt;
  return v;
}

bool non_null_literal(const Node& n) { return (n.is(Kind::Literal)) || n.is(Kind::Boolean); }

std::optional<bool> compare(Kind kind, std::int64_t a, std::int64_t b) {
  switch (kind) {
    case Kind::EQ:
      return a == b;
    case Kind::NEQ:
      return a != b;
    case Kind::LT:
      return a < b;
    case Kind::LTE:
      return a <= b;
    case Kind::GT:
      return a > b;
    case Kind::GTE:
      return a >= b;
    default:
      return std::nullopt;
  }
}

NodePtr connector(Kind kind, const NodePtr& n) {
  bool is_and = kind == Kind::And;
  NodeList parts;
  std::vector<NodePtr> stack{n};
  while (!stack.empty()) {
    NodePtr x = stack.back();
    stack.pop_back();
    while (x->is(Kind::Paren) && x->this_() && x->this_()->is(kind)) x = x->this_();
    if (x->is(kind)) {
      stack.push_back(x->expression());
      stack.push_back(x->this_());
      continue;
    }
    if (is_and ? is_true(*x) : is_false(*x)) continue;
    if (is_and ? is_false(*x) : is_true(*x)) return boolean(!is_and);
    bool dup = false;
    for (const NodePtr& p : parts) dup = dup || p->equals(*x);
    if (!dup) parts.push_back(x);
  }
  if (parts.empty()) return boolean(is_and);
  if (parts.size() == 1) return parts[0]->copy();
  NodeList copies;
  for (const NodePtr& p : parts) copies.push_back(p->copy());
  return is_and ? and_(std::move(copies)) : or_(std::move(copies));
}

// The simplified form of `n` (its children already simplified), or `n` itself.
NodePtr fold(const NodePtr& n) {
  switch (n->kind()) {
    case Kind::Paren: {
      // The tree holds the grouping and the generator writes the parentheses it needs, so a
      // parenthesis node only matters around AND / OR inside another condition, and around
      // text kept as written, whose grouping the tree does not know.
      NodePtr inner = n->this_();
      if (!inner || is_query_node(*inner) || inner->is(Kind::RawSQL)) return n;
      const Node* parent = n->parent();
      bool connector = inner->is(Kind::And) || inner->is(Kind::Or);
      if (connector && parent &&
          (parent->is(Kind::And) || parent->is(Kind::Or) || parent->is(Kind::Not)))
        return n;
      return inner->copy();
    }
    case Kind::Not: {
      NodePtr inner = n->this_();
      while (inner && inner->is(Kind::Paren) && inner->this_()) inner = inner->this_();
      if (!inner) return n;
      if (inner->is(Kind::Boolean)) return boolean(!inner->flag(Key::this_));
      if (inner->is(Kind::Null)) return null();
      if (inner->is(Kind::Not) && inner->this_()) return inner->this_()->copy();
      return n;
    }
    case Kind::And:
    case Kind::Or:
      return connector(n->kind(), n);
    case Kind::EQ:
    case Kind::NEQ:
    case Kind::LT:
    case Kind::LTE:
    case Kind::GT:
    case Kind::GTE: {
      const Node* a = n->get_raw(Key::this_);
      const Node* b = n->get_raw(Key::expression);
      if (!a || !b) return n;
      if (a->is(Kind::Null) || b->is(Kind::Null)) return null();
      auto x = integer_literal(*a), y = integer_literal(*b);
      if (x && y)
        if (auto r = compare(n->kind(), *x, *y)) return boolean(*r);
      bool strings =
          a->is(Kind::Literal) && a->is_string() && b->is(Kind::Literal) && b->is_string();
      bool booleans = a->is(Kind::Boolean) && b->is(Kind::Boolean);
      if ((strings || booleans) && (n->is(Kind::EQ) || n->is(Kind::NEQ))) {
        bool same = a->equals(*b);
        return boolean(n->is(Kind::EQ) ? same : !same);
      }
      return n;
    }
    case Kind::Is: {
      const Node* a = n->get_raw(Key::this_);
      const Node* b = n->get_raw(Key::expression);
      if (a && b && b->is(Kind::Null)) {
        if (a->is(Kind::Null)) return true_();
        if (non_null_literal(*a)) return false_();
      }
      return n;
    }
    case Kind::Add:
    case Kind::Sub:
    case Kind::Mul: {
      const Node* a = n->get_raw(Key::this_);
      const Node* b = n->get_raw(Key::expression);
      if (!a || !b) return n;
      auto x = integer_literal(*a), y = integer_literal(*b);
      if (!x || !y) return n;
      std::int64_t v = n->is(Kind::Add) ? *x + *y : n->is(Kind::Sub) ? *x - *y : *x * *y;
      if (v > 2000000000 || v < -2000000000) return n;
      if (v < 0) return unary(Kind::Neg, number_literal(-v));
      return number_literal(v);
    }
    case Kind::Case: {
      if (n->has(Key::this_)) return n;  // CASE x WHEN ...: left as it is
      // A bare NULL has no type of its own (the engine reads it as INTEGER), while the CASE
      // has the type of its other values: a CASE that would fold to a bare NULL is kept
      // whole when any of its values is not one, so that the column keeps its type.
      auto bare_null = [](const NodePtr& v) { return !v || v->is(Kind::Null); };
      // Whether the default or any value of `branches` is not a bare NULL; asked only where
      // a fold would drop values, so a CASE left as it is pays nothing.
      auto any_typed = [&](const NodeList& branches) {
        if (!bare_null(n->get(Key::default_))) return true;
        for (const NodePtr& branch : branches)
          if (!bare_null(branch->get(Key::true_))) return true;
        return false;
      };
      NodeList ifs;
      for (const NodePtr& branch : n->list(Key::ifs)) {
        const Node* cond = branch->get_raw(Key::this_);
        if (cond && (is_false(*cond) || cond->is(Kind::Null))) continue;
        if (cond && is_true(*cond) && ifs.empty()) {
          NodePtr value = branch->get(Key::true_);
          if (bare_null(value) && any_typed(n->list(Key::ifs))) return n;
          return value ? value->copy() : null();
        }
        ifs.push_back(branch);
      }
      if (ifs.size() == n->list(Key::ifs).size()) return n;
      if (ifs.empty()) {
        NodePtr d = n->get(Key::default_);
        if (bare_null(d) && any_typed(n->list(Key::ifs))) return n;
        return d ? d->copy() : null();
      }
      if (!any_typed(ifs) && any_typed(n->list(Key::ifs))) return n;
      NodePtr out = n->copy();
      NodeList copies;
      for (const NodePtr& b : ifs) copies.push_back(b->copy());
      out->set(Key::ifs, std::move(copies));
      return out;
    }
    default:
      return n;
  }
}

NodePtr simplify_node(const NodePtr& n) {
  // Children first; a replaced child takes its place in the parent.
  std::vector<std::pair<Key, NodePtr>> singles;
  std::vector<std::pair<Key, std::size_t>> positions;
  for (const Arg& a : n->args()) {
    if (auto* child = std::get_if<NodePtr>(&a.value)) {
      if (*child) singles.emplace_back(a.key, *child);
    } else if (auto* list = std::get_if<NodeList>(&a.value)) {
      for (std::size_t i = 0; i < list->size(); ++i) positions.emplace_back(a.key, i);
    }
  }
  for (auto& [key, child] : singles) {
    NodePtr fresh = simplify_node(child);
    if (fresh != child) n->set(key, fresh);
  }
  for (auto& [key, i] : positions) {
    const NodeList& list = n->list(key);
    if (i >= list.size()) continue;
    NodePtr child = list[i];
    NodePtr fresh = simplify_node(child);
    if (fresh != child) n->set_at(key, i, fresh);
  }
  // WHERE TRUE and HAVING TRUE filter nothing.
  for (Key key : {Key::where, Key::having}) {
    const Node* clause = n->get_raw(key);
    if (clause && clause->get_raw(Key::this_) && is_true(*clause->get_raw(Key::this_)) &&
        n->is(Kind::Select))
      n->unset(key);
  }
  return fold(n);
}

}  // namespace

NodePtr simplify(const NodePtr& tree, Context& context) {
  context.types.clear();  // node identities change here
  return simplify_node(tree);
}

}  // namespace sqltree::optimizer
