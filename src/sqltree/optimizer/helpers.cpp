/*
 * Answers questions about expression trees for the optimiser rules and splits or rebuilds AND
 * conditions. The searches walk a tree with a callback whose false result keeps the walk out of
 * that node's children, which is how nested queries are left out where they must not count.
 * Nothing is stored between calls.
 */
#include "sqltree/optimizer/helpers.hpp"

#include "sqltree/ascii.hpp"
#include "sqltree/builders.hpp"

namespace sqltree::optimizer {

// The match ignores the case of the dialect name; any other name, the empty one included, gives
// Insensitive.
Folding case_folding(std::string_view dialect) {
  std::string d = detail::lower_ascii(dialect);
  if (d == "datafusion") return Folding::All;
  if (d == "postgres") return Folding::Unquoted;
  return Folding::Insensitive;
}

std::string lower_ascii_text(std::string_view s) { return detail::lower_ascii(s); }

bool is_query_node(const Node& n) {
  return n.is(Kind::Select) || n.is(Kind::Union) || n.is(Kind::Except) || n.is(Kind::Intersect) ||
         n.is(Kind::Subquery);
}

bool is_predicate(const Node& n) {
  switch (n.kind()) {
    case Kind::EQ:
    case Kind::NEQ:
    case Kind::GT:
    case Kind::GTE:
    case Kind::LT:
    case Kind::LTE:
    case Kind::NullSafeEQ:
    case Kind::NullSafeNEQ:
    case Kind::Is:
    case Kind::Like:
    case Kind::ILike:
    case Kind::In:
    case Kind::Between:
    case Kind::And:
    case Kind::Or:
    case Kind::Not:
    case Kind::Exists:
      return true;
    default:
      return false;
  }
}

// A null condition gives an empty list. Parentheses come off only when directly around an AND: a
// AND (b AND c) yields a, b, c, while (a OR b) stays one wrapped operand.
NodeList conjuncts(const NodePtr& condition) {
  NodeList out;
  std::vector<NodePtr> stack{condition};
  while (!stack.empty()) {
    NodePtr n = stack.back();
    stack.pop_back();
    if (!n) continue;
    if (n->is(Kind::Paren) && n->this_() && n->this_()->is(Kind::And)) n = n->this_();
    if (n->is(Kind::And)) {
      // The right side goes on first so the left is popped first, keeping the operands in written
      // order.
      stack.push_back(n->expression());
      stack.push_back(n->this_());
    } else {
      out.push_back(n);
    }
  }
  return out;
}

NodePtr and_all(NodeList conditions) {
  NodeList kept;
  for (auto& c : conditions)
    if (c) kept.push_back(c);
  if (kept.empty()) return nullptr;
  if (kept.size() == 1) return kept[0];
  return and_(std::move(kept));
}

// The root is exempt from the query test, so passing a Select collects its own columns but not
// those of its subqueries.
std::vector<NodePtr> own_columns(const NodePtr& n) {
  std::vector<NodePtr> out;
  n->walk([&](const NodePtr& x) {
    if (x != n && is_query_node(*x)) return false;
    if (x->is(Kind::Column)) out.push_back(x);
    return true;
  });
  return out;
}

namespace {
template <class Pred>
bool any_node(const Node& n, Pred pred) {
  bool found = false;
  const_cast<Node&>(n).self()->walk([&](const NodePtr& x) {
    // Siblings may still be visited after a match, so this stops pred from running again.
    if (found) return false;
    if (pred(*x)) found = true;
    return !found;
  });
  return found;
}
}  // namespace

bool contains_query(const Node& n) {
  return any_node(n, [&](const Node& x) { return &x != &n && is_query_node(x); });
}

bool contains_window(const Node& n) {
  return any_node(n, [](const Node& x) { return x.is(Kind::Window); });
}

bool contains_aggregate(const Node& n) {
  bool found = false;
  const_cast<Node&>(n).self()->walk([&](const NodePtr& x) {
    // SUM(x) OVER () does not count, since the walk never enters a window.
    if (found || x->is(Kind::Window) || (x.get() != &n && is_query_node(*x))) return false;
    if (has_flag(x->kind(), AGG)) found = true;
    return !found;
  });
  return found;
}

// Unlike contains_aggregate, this also looks inside nested queries.
bool contains_volatile(const Node& n) {
  return any_node(n, [](const Node& x) {
    if (x.is(Kind::Unnest)) return true;
    if (x.is(Kind::Anonymous)) {
      std::string name = detail::lower_ascii(x.text(Key::this_));
      return name == "random" || name == "uuid" || name == "gen_random_uuid" || name == "now" ||
             name == "nextval" || name == "setseed";
    }
    std::string name = detail::lower_ascii(x.kind_name());
    return name == "rand" || name == "random" || name == "uuid" || name == "explode";
  });
}

}  // namespace sqltree::optimizer
