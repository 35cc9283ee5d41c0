// UNARY_MINUS and UNARY_PLUS: the prefix signs. Neither has an operator entry; the
// function records carry the operator form.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;

SqlglotNode sqlg_unary_minus(const SqlgBuild& b) {
  return sqltree::unary(sqltree::Kind::Neg, b.recurse(b.p("expr")));
}

// No node stands for the plus sign: the operand is the result.
SqlglotNode sqlg_unary_plus(const SqlgBuild& b) { return b.recurse(b.p("expr")); }

}  // namespace lumora::translator::functions
