// MODULO (alias MOD): the infix %, the remainder of two integers of one type or of two
// DECIMAL values; neither lowering casts or tests the divisor.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;

SqlglotNode sqlg_modulo(const SqlgBuild& b) {
  SqlglotNode left = sqltree::paren(b.recurse(b.p("expr1")));
  SqlglotNode right = sqltree::paren(b.recurse(b.p("expr2")));
  return sqltree::binary(sqltree::Kind::Mod, left, right);
}

}  // namespace lumora::translator::functions
