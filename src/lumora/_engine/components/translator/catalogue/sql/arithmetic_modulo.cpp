// MODULO (alias MOD): the infix %, the remainder of two integers of one type or of two
// DECIMAL values; only DECIMALs whose widening passes the 38-digit cap are cast. A zero divisor
// with a dividend that is not NULL is the error "Division by zero": the other dialects raise it
// themselves, DuckDB gives NULL and so is guarded, as the divisions are. A divisor written as a
// non-zero number (K % 2) can never be zero and is left unguarded.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/comparison.hpp"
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

// The remainder of two DECIMALs whose widening `common` passes the cap, given `in_common` (both
// operands cast to it) where the operand with more digits before the point fits it. A divisor
// outside it is larger than the dividend, which is then the remainder. A dividend outside it is
// divided in its own type where the divisor's value is exact there (the remainder, smaller than
// the divisor, fits `common`); otherwise the cast in `in_common` still refuses the row, as no
// type holds both (10 of a DECIMAL(20, 0) by 0.5 of a DECIMAL(38, 37): DuckDB's own remainder
// of such operands is taken in DOUBLEs, which gives other digits for large values).
SqlglotNode past_cap_remainder(const SqlglotNode& a, const dm::Type& ta, const SqlglotNode& d,
                               const dm::Type& td, const dm::TypePtr& common, LanguageEnum language,
                               SqlglotNode in_common) {
  const bool dividend_outside = dm::holds_more_integer_digits(ta, *common);
  const SqlglotNode& wide = dividend_outside ? a : d;
  SqlglotNode outside = sqltree::and_(
      {sqltree::is_null(sqltree::try_cast(wide->copy(), sqlg::type_to_sqlglot(*common, language))),
       sqltree::not_(sqltree::is_null(wide->copy()))});
  if (!dividend_outside) {
    return sqltree::case_(
        {{std::move(outside), sqltree::cast(a->copy(), sqlg::type_to_sqlglot(*common, language))}},
        std::move(in_common));
  }
  const SqlglotNode own = sqlg::type_to_sqlglot(ta, language);
  SqlglotNode back = sqltree::try_cast(sqltree::try_cast(d->copy(), own->copy()),
                                       sqlg::type_to_sqlglot(td, language));
  SqlglotNode exact = sqltree::eq(std::move(back), d->copy());
  SqlglotNode in_own = sqltree::binary(sqltree::Kind::Mod, sqltree::paren(a->copy()),
                                       sqltree::paren(sqltree::cast(d->copy(), own)));
  // A NULL divisor gives NULL: the cast of the dividend in `in_common` would refuse the row.
  return sqltree::case_(
      {{sqltree::is_null(d->copy()), sqltree::null()},
       {sqltree::and_({std::move(outside), std::move(exact)}),
        sqltree::cast(std::move(in_own), sqlg::type_to_sqlglot(*common, language))}},
      std::move(in_common));
}

}  // namespace

// Two DECIMALs whose widening passes the 38-digit cap are both given in the widened type: DuckDB
// takes the remainder of such operands in DOUBLEs (1 % 1.5 of DECIMAL(38, 0) and DECIMAL(38, 10)
// gave 0.0). Other operands are written as they are, as a cast to the remainder's own type would
// narrow a dividend with more digits before the point. BigQuery's BIGNUMERIC holds both, and its
// remainder takes them as they are.
SqlglotNode sqlg_modulo(const SqlgBuild& b) {
  const dm::ExprPtr& dividend = b.p("expr1");
  const dm::ExprPtr& divisor = b.p("expr2");
  const dm::TypePtr t1 = b.gto(dividend);
  const dm::TypePtr t2 = b.gto(divisor);
  const LanguageEnum language = b.ctx.base_language;
  // An integer beside such a DECIMAL is taken as the DECIMAL that holds its type, as the
  // comparisons take it: DuckDB's remainder of a BIGINT and a DECIMAL(38, 37) is a DOUBLE too.
  const dm::TypePtr types[] = {t1, t2};
  const bool past_cap = t1 && t2 && decimals_compare_past_cap(language, types);
  const dm::TypePtr c1 = past_cap ? compared_decimal(t1) : nullptr;
  const dm::TypePtr c2 = past_cap ? compared_decimal(t2) : nullptr;
  const dm::TypePtr common = past_cap ? dm::widen_type(c1, c2) : nullptr;
  // The operands as written, and as the remainder reads them.
  const SqlglotNode a = b.recurse(dividend);
  const SqlglotNode d = b.recurse(divisor);
  SqlglotNode left =
      sqltree::paren(common ? sqlg::widened_operand(a->copy(), *c1, common, language) : a->copy());
  SqlglotNode right =
      sqltree::paren(common ? sqlg::widened_operand(d->copy(), *c2, common, language) : d->copy());
  SqlglotNode remainder = sqltree::binary(sqltree::Kind::Mod, left, right);
  if (common) remainder = past_cap_remainder(a, *c1, d, *c2, common, language, remainder);
  if (language != LanguageEnum::DUCKDB || nonzero_number_literal(b.p("expr2"))) return remainder;
  // The guard reads copies of the operands as written, which the widened type may not hold.
  const SqlglotNode by_zero =
      sqltree::and_({sqltree::eq(sqltree::paren(d->copy()), sqltree::number_literal("0")),
                     sqltree::not_(sqltree::is_null(sqltree::paren(a->copy())))});
  return sqltree::case_({{by_zero, sqlg_division_by_zero_error(b)}}, std::move(remainder));
}

}  // namespace lumora::translator::functions
