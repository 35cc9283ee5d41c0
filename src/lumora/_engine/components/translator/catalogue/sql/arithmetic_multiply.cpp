// MULTIPLY: the infix *, for numbers of one type and for an interval scaled by an integer.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;

SqlglotNode sqlg_multiply(const SqlgBuild& b) {
  SqlglotNode left = sqltree::paren(widened_first_operand(b, b.recurse(b.p("expr1"))));
  SqlglotNode right = sqltree::paren(b.recurse(b.p("expr2")));
  return sqltree::cast(sqltree::binary(sqltree::Kind::Mul, left, right), b.type_for());
}

}  // namespace lumora::translator::functions
