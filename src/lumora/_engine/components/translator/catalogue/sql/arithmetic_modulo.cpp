// MODULO (alias MOD): the infix %, the remainder of two integers of one type or of two
// DECIMAL values; neither lowering casts. A zero divisor with a dividend that is not NULL is
// the error "Division by zero": the other dialects raise it themselves, DuckDB gives NULL and
// so is guarded, as the divisions are.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;

SqlglotNode sqlg_modulo(const SqlgBuild& b) {
  SqlglotNode left = sqltree::paren(b.recurse(b.p("expr1")));
  SqlglotNode right = sqltree::paren(b.recurse(b.p("expr2")));
  SqlglotNode remainder = sqltree::binary(sqltree::Kind::Mod, left, right);
  if (b.ctx.base_language != LanguageEnum::DUCKDB) return remainder;
  // The guard reads copies of the operands already lowered, not lowerings of their own.
  const SqlglotNode by_zero =
      sqltree::and_({sqltree::eq(right->copy(), sqltree::number_literal("0")),
                     sqltree::not_(sqltree::is_null(left->copy()))});
  return sqltree::case_({{by_zero, sqlg_division_by_zero_error(b)}}, std::move(remainder));
}

}  // namespace lumora::translator::functions
