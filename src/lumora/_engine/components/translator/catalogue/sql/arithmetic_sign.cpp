// ABS and SIGN: the absolute value in the argument's own type, and the sign as a BIGINT.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using namespace arith;

SqlglotNode sqlg_abs(const SqlgBuild& b) {
  return sqltree::Node::make(sqltree::Kind::Abs, {{"this", b.recurse(b.p("expr"))}});
}

SqlglotNode sqlg_sign(const SqlgBuild& b) {
  SqlglotNode sign = sqltree::Node::make(sqltree::Kind::Sign, {{"this", b.recurse(b.p("expr"))}});
  return sqltree::cast(sign, sqlg::dialect_data_type(b.ctx.base_language, "BIGINT"));
}

}  // namespace lumora::translator::functions
