// The logical chapter's tree builders (the records are data: catalogue/data/logical.json).

#include "lumora/_engine/components/translator/catalogue/sql/logic.hpp"

#include <utility>

#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using sqltree::Kind;
using sqltree::NodePtr;

namespace {

NodePtr paren_if(NodePtr expr, Kind kind) {
  return expr && expr->is(kind) ? sqltree::paren(std::move(expr)) : expr;
}

}  // namespace

// The query assembly's join of WHERE predicates is the same rule as AND.
NodePtr sqlg_combine_and_predicates(NodePtr left, NodePtr right) {
  return sqlg::combine_and_predicates(std::move(left), std::move(right));
}

NodePtr sqlg_and(const sqlg::SqlgBuild& b) {
  // The first operand is lowered before the second.
  NodePtr left = b.recurse(b.p("expr1"));
  NodePtr right = b.recurse(b.p("expr2"));
  return sqlg::combine_and_predicates(std::move(left), std::move(right));
}

NodePtr sqlg_or(const sqlg::SqlgBuild& b) {
  NodePtr left = paren_if(b.recurse(b.p("expr1")), Kind::And);
  NodePtr right = paren_if(b.recurse(b.p("expr2")), Kind::And);
  return sqltree::paren(sqltree::binary(Kind::Or, std::move(left), std::move(right)));
}

NodePtr sqlg_not(const sqlg::SqlgBuild& b) {
  NodePtr operand = b.recurse(b.p("expr1"));
  if (operand && (operand->is(Kind::And) || operand->is(Kind::Or)))
    operand = sqltree::paren(std::move(operand));
  return sqltree::unary(Kind::Not, std::move(operand));
}

}  // namespace lumora::translator::functions
