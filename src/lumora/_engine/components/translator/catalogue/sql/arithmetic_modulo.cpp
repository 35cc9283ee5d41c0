// MODULO (alias MOD): the infix %, the remainder of two integers of one type or of two
// DECIMAL values; on DuckDB, DECIMALs whose widening passes the 38-digit cap are brought into
// the widened type where they fit it. A zero divisor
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

// DuckDB takes the remainder of two DECIMALs whose widening passes the 38-digit cap in DOUBLEs,
// which drops digits (MOD of 12345678901234567891 and 1.5 gave 0.0): the remainder is taken in
// the widened type where both values fit it, which the operand of the larger scale always does
// and which holds every remainder (it is smaller than that operand). A cast of the other one
// would fail (10 of a DECIMAL(20, 0) beside 0.5 of a DECIMAL(38, 37)): such a divisor is larger
// than the dividend, which is then the remainder, and of such a dividend DuckDB's remainder is
// given. The other dialects take such remainders exactly, and every operand is written as it is.
SqlglotNode sqlg_modulo(const SqlgBuild& b) {
  const dm::ExprPtr& dividend = b.p("expr1");
  const dm::ExprPtr& divisor = b.p("expr2");
  SqlglotNode left = sqltree::paren(b.recurse(dividend));
  SqlglotNode right = sqltree::paren(b.recurse(divisor));
  SqlglotNode remainder = sqltree::binary(sqltree::Kind::Mod, left, right);
  const dm::TypePtr t1 = b.gto(dividend);
  const dm::TypePtr t2 = b.gto(divisor);
  if (b.ctx.base_language == LanguageEnum::DUCKDB && t1 && t2 &&
      dm::widens_past_decimal_cap(*t1, *t2)) {
    const SqlglotNode common = sqlg::type_to_sqlglot(*dm::widen_type(t1, t2), LanguageEnum::DUCKDB);
    const auto in_common = [&common](const SqlglotNode& operand) {
      return sqltree::try_cast(operand->copy(), common->copy());
    };
    const auto coalesce = [](SqlglotNode first, sqltree::NodeList rest) {
      return sqltree::Node::make(
          sqltree::Kind::Coalesce,
          {{sqltree::Key::this_, std::move(first)}, {sqltree::Key::expressions, std::move(rest)}});
    };
    // Where only the dividend fits, the divisor is the larger in size and the remainder is the
    // dividend; where the dividend does not fit, DuckDB's remainder is given in the type.
    SqlglotNode not_both_fit = sqltree::case_(
        {{sqltree::not_(sqltree::is_null(right->copy())),
          coalesce(in_common(left), {sqltree::cast(remainder->copy(), common->copy())})}},
        nullptr);
    remainder = coalesce(sqltree::binary(sqltree::Kind::Mod, in_common(left), in_common(right)),
                         {std::move(not_both_fit)});
  }
  if (b.ctx.base_language != LanguageEnum::DUCKDB || nonzero_number_literal(b.p("expr2")))
    return remainder;
  // The guard reads copies of the operands already lowered, not lowerings of their own.
  const SqlglotNode by_zero =
      sqltree::and_({sqltree::eq(right->copy(), sqltree::number_literal("0")),
                     sqltree::not_(sqltree::is_null(left->copy()))});
  return sqltree::case_({{by_zero, sqlg_division_by_zero_error(b)}}, std::move(remainder));
}

}  // namespace lumora::translator::functions
