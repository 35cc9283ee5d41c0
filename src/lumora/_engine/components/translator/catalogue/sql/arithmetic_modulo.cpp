// MODULO (alias MOD): the infix %, the remainder of two integers of one type or of two
// DECIMAL values; neither lowering casts. A zero divisor with a dividend that is not NULL is
// the error "Division by zero": the other dialects raise it themselves, DuckDB gives NULL and
// so is guarded, as the divisions are. A divisor written as a non-zero number (K % 2) can
// never be zero and is left unguarded.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/ops.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;

namespace {

// A literal whose value, read as a number as the template's float filter reads it, is not
// zero; a NULL or a text that is no number is not one.
bool nonzero_number_literal(const dm::ExprPtr& expr) {
  if (!expr || !expr->is_literal()) return false;
  try {
    return pycompat::to_float(expr->get_value()).as_float() != 0.0;
  } catch (const pycompat::TypeError&) {
  } catch (const pycompat::ValueError&) {
  }
  return false;
}

}  // namespace

SqlglotNode sqlg_modulo(const SqlgBuild& b) {
  SqlglotNode left = sqltree::paren(b.recurse(b.p("expr1")));
  SqlglotNode right = sqltree::paren(b.recurse(b.p("expr2")));
  SqlglotNode remainder = sqltree::binary(sqltree::Kind::Mod, left, right);
  if (b.ctx.base_language != LanguageEnum::DUCKDB || nonzero_number_literal(b.p("expr2")))
    return remainder;
  // The guard reads copies of the operands already lowered, not lowerings of their own.
  const SqlglotNode by_zero =
      sqltree::and_({sqltree::eq(right->copy(), sqltree::number_literal("0")),
                     sqltree::not_(sqltree::is_null(left->copy()))});
  return sqltree::case_({{by_zero, sqlg_division_by_zero_error(b)}}, std::move(remainder));
}

}  // namespace lumora::translator::functions
