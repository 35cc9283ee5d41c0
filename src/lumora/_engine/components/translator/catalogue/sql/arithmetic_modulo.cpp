// MODULO (alias MOD): the infix %, the remainder of two integers of one type or of two
// DECIMAL values; only DECIMALs whose widening passes the 38-digit cap are cast. A zero divisor
// with a dividend that is not NULL is the error "Division by zero": the other dialects raise it
// themselves, DuckDB gives NULL and so is guarded, as the divisions are. A divisor written as a
// non-zero number (K % 2) can never be zero and is left unguarded.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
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

// Two DECIMALs whose widening passes the 38-digit cap are both given in the widened type: DuckDB
// takes the remainder of such operands in DOUBLEs (1 % 1.5 of DECIMAL(38, 0) and DECIMAL(38, 10)
// gave 0.0). Other operands are written as they are, as a cast to the remainder's own type would
// narrow a dividend with more digits before the point.
SqlglotNode sqlg_modulo(const SqlgBuild& b) {
  const dm::ExprPtr& dividend = b.p("expr1");
  const dm::ExprPtr& divisor = b.p("expr2");
  const dm::TypePtr t1 = b.gto(dividend);
  const dm::TypePtr t2 = b.gto(divisor);
  const dm::TypePtr common =
      t1 && t2 && dm::widens_past_decimal_cap(*t1, *t2) ? dm::widen_type(t1, t2) : nullptr;
  SqlglotNode left =
      sqltree::paren(common ? b.recurse_operand(dividend, common) : b.recurse(dividend));
  SqlglotNode right =
      sqltree::paren(common ? b.recurse_operand(divisor, common) : b.recurse(divisor));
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
