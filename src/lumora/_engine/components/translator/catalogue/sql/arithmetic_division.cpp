// The divisions: DIVIDE (/) and TRY_DIVIDE give a DOUBLE; DIVIDE_TYPE (//) and
// TRY_DIVIDE_TYPE keep the dividend's type, truncating toward zero for integers and rounding
// to the scale of a DECIMAL. Two integer operands of DIVIDE_TYPE and TRY_DIVIDE_TYPE are
// divided as integers (a DOUBLE holds no more than 53 bits, so a large BIGINT would come out
// wrong); otherwise both operands are divided as DOUBLE and the quotient is cast to the
// feature's type.
//
// On DuckDB the plain divisions yield NULL when an operand is NULL and abort with
// "Division by zero" for a zero divisor; the TRY_ divisions divide by NULLIF(divisor, 0.0)
// (SAFE_DIVIDE on BigQuery's templates) and so yield NULL for a zero divisor.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqltree::Kind;

namespace {

// (CAST(dividend AS DOUBLE)) / CAST(divisor AS DOUBLE) of operands already lowered.
SqlglotNode divide_lowered(const SqlgBuild& b, SqlglotNode dividend, SqlglotNode divisor,
                           bool nullif_zero) {
  divisor = sqltree::cast(std::move(divisor), sqlg_double_type(b));
  if (nullif_zero) {
    divisor = sqltree::Node::make(
        Kind::Nullif, {{"this", divisor}, {"expression", sqltree::number_literal("0.0")}});
  }
  dividend = sqltree::paren(sqltree::cast(std::move(dividend), sqlg_double_type(b)));
  return sqltree::binary(Kind::Div, dividend, divisor);
}

}  // namespace

SqlglotNode sqlg_divide_double(const SqlgBuild& b, const dm::ExprPtr& expr1,
                               const dm::ExprPtr& expr2, bool nullif_zero) {
  SqlglotNode divisor = b.recurse(expr2);
  return divide_lowered(b, b.recurse(expr1), std::move(divisor), nullif_zero);
}

SqlglotNode sqlg_division_by_zero_error(const SqlgBuild&) {
  return sqlg::sqlg_func("error", {sqltree::string_literal("Division by zero")});
}

namespace {

// The operands of a plain division, each lowered once (the divisor first): the quotient
// takes the nodes and DuckDB's guard attaches copies of them.
struct Operands {
  SqlglotNode dividend, divisor;
};

Operands lower_operands(const SqlgBuild& b) {
  SqlglotNode divisor = b.recurse(b.p("expr2"));
  return {b.recurse(b.p("expr1")), std::move(divisor)};
}

SqlglotNode divide_operands(const SqlgBuild& b, const Operands& operands) {
  return divide_lowered(b, operands.dividend, operands.divisor, false);
}

// DuckDB's guard of the plain divisions: NULL for a NULL operand, checked before the
// divisor, so a NULL dividend with a zero divisor is NULL and not an error.
SqlglotNode duckdb_division_guard(const SqlgBuild& b, const Operands& operands,
                                  SqlglotNode result) {
  const SqlglotNode any_null =
      sqltree::or_({sqltree::is_null(operands.dividend), sqltree::is_null(operands.divisor)});
  const SqlglotNode zero = sqltree::eq(sqltree::cast(operands.divisor, sqlg_double_type(b)),
                                       sqltree::number_literal("0"));
  return sqltree::case_({{any_null, sqltree::cast(sqltree::null(), b.type_for())},
                         {zero, sqlg_division_by_zero_error(b)}},
                        std::move(result));
}

// The quotient brought to the feature's type: rounded to a DECIMAL's scale, truncated
// toward zero for an integer type, else unchanged; then cast.
SqlglotNode type_preserving(const SqlgBuild& b, SqlglotNode quotient) {
  const dm::TypePtr feature_type = model::get_feature_type(b.identifier, b.ctx.local_features);
  const dm::ScalarType* scalar = feature_type ? dm::as_scalar(*feature_type) : nullptr;
  SqlglotNode value = std::move(quotient);
  if (feature_type && feature_type->is_decimal() && scalar && scalar->scale()) {
    value = sqltree::Node::make(
        Kind::Round,
        {{"this", value}, {"decimals", sqltree::number_literal(std::to_string(*scalar->scale()))}});
  } else if (feature_type && feature_type->is_xxxint()) {
    value = sqltree::Node::make(Kind::Trunc, {{"this", value}});
  }
  return sqltree::cast(value, b.type_for());
}

// An integer feature whose divisor is an integer too: the quotient is the dialect's exact
// integer division, which truncates toward zero in every target.
bool integer_division(const SqlgBuild& b) {
  const dm::TypePtr feature_type = model::get_feature_type(b.identifier, b.ctx.local_features);
  const dm::TypePtr divisor_type = b.gto(b.p("expr2"));
  return feature_type && feature_type->is_xxxint() && divisor_type && divisor_type->is_xxxint();
}

// CAST(dividend // divisor AS T) (DIV on BigQuery, / where the dialect divides integers
// exactly), the divisor under NULLIF(divisor, 0) when asked.
SqlglotNode divide_integers(const SqlgBuild& b, SqlglotNode dividend, SqlglotNode divisor,
                            bool nullif_zero) {
  if (nullif_zero) {
    divisor = sqltree::Node::make(
        Kind::Nullif, {{"this", divisor}, {"expression", sqltree::number_literal("0")}});
  }
  const LanguageEnum language = b.ctx.base_language;
  const Kind op = language == LanguageEnum::DUCKDB || language == LanguageEnum::BIGQUERY
                      ? Kind::IntDiv
                      : Kind::Div;
  return sqltree::cast(
      sqltree::binary(op, sqltree::paren(std::move(dividend)), sqltree::paren(std::move(divisor))),
      b.type_for());
}

void refuse_bigquery(const SqlgBuild& b, const char* function, const char* code) {
  if (b.ctx.base_language != LanguageEnum::BIGQUERY) return;
  b.raise_user_exception(code, std::string(function) +
                                   "() is not available for SQL dialect BIGQUERY when defining " +
                                   b.defining_feature_label() + ".");
}

}  // namespace

SqlglotNode sqlg_divide(const SqlgBuild& b) {
  const Operands operands = lower_operands(b);
  SqlglotNode result = sqltree::cast(divide_operands(b, operands), b.type_for());
  if (b.ctx.base_language != LanguageEnum::DUCKDB) return result;
  return duckdb_division_guard(b, operands, std::move(result));
}

SqlglotNode sqlg_divide_type(const SqlgBuild& b) {
  const Operands operands = lower_operands(b);
  SqlglotNode result = integer_division(b)
                           ? divide_integers(b, operands.dividend, operands.divisor, false)
                           : type_preserving(b, divide_operands(b, operands));
  if (b.ctx.base_language != LanguageEnum::DUCKDB) return result;
  return duckdb_division_guard(b, operands, std::move(result));
}

SqlglotNode sqlg_try_divide(const SqlgBuild& b) {
  refuse_bigquery(b, "TRY_DIVIDE", "TRY-DIVIDE-NOT-SUPPORTED-DIALECT");
  return sqltree::cast(sqlg_divide_double(b, b.p("expr1"), b.p("expr2"), true), b.type_for());
}

SqlglotNode sqlg_try_divide_type(const SqlgBuild& b) {
  refuse_bigquery(b, "TRY_DIVIDE_TYPE", "TRY-DIVIDE-TYPE-NOT-SUPPORTED-DIALECT");
  if (integer_division(b)) {
    SqlglotNode divisor = b.recurse(b.p("expr2"));
    return divide_integers(b, b.recurse(b.p("expr1")), std::move(divisor), true);
  }
  return type_preserving(b, sqlg_divide_double(b, b.p("expr1"), b.p("expr2"), true));
}

}  // namespace lumora::translator::functions
