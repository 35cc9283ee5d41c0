// COMPARE_CHAIN: a chained comparison such as 1 < 2 <= 3, made of a first operand, the
// operator names, the operands after them and optional per-operator digits. Each pair
// compares like the orderings (NaN-aware and DECIMAL-staged for floating operands or
// digits, NULL-guarded for composites); the pairs are joined by AND from the left.

#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/comparison.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"

namespace lumora::translator::functions {

using namespace arith;

const ChainOperator kChainOperators[6] = {
    {"LESS_THAN", sqltree::Kind::LT, "<"},    {"LESS_THAN_OR_EQUALS", sqltree::Kind::LTE, "<="},
    {"GREATER_THAN", sqltree::Kind::GT, ">"}, {"GREATER_THAN_OR_EQUALS", sqltree::Kind::GTE, ">="},
    {"EQUALS", sqltree::Kind::EQ, "="},       {"NOT_EQUALS", sqltree::Kind::NEQ, "!="},
};

namespace {

sqltree::NodePtr type_param(sqltree::NodePtr value) {
  return sqltree::Node::make(sqltree::Kind::DataTypeParam, {{"this", std::move(value)}});
}

// DECIMAL(38, scale): parsed for the dialect for an integer scale, built from the scale's
// node otherwise. BigQuery stages in BIGNUMERIC, the only type of its that holds 38 digits.
sqltree::NodePtr chain_decimal_type(const ComparisonBuild& b, std::int64_t scale) {
  const char* name = b.base_language() == LanguageEnum::BIGQUERY ? "BIGNUMERIC(" : "DECIMAL(";
  return sqlg::dialect_data_type(
      b.base_language(),
      name + std::to_string(kFloatCompareDecimalWidth) + "," + std::to_string(scale) + ")");
}

sqltree::NodePtr chain_decimal_type(const ComparisonBuild&, sqltree::NodePtr scale) {
  return sqltree::DataType::make(
      sqltree::Type::DECIMAL,
      {type_param(sqltree::number_literal(std::to_string(kFloatCompareDecimalWidth))),
       type_param(std::move(scale))},
      true);
}

const ChainOperator& chain_operator(std::string_view name) {
  for (const ChainOperator& op : kChainOperators)
    if (op.name == name) return op;
  throw shared::ApplicationException(
      "COMPARE-CHAIN-UNKNOWN-OP",
      "COMPARE_CHAIN does not recognize operator '" + std::string(name) + "'.");
}

sqltree::NodePtr chain_segment(const ComparisonBuild& b, const dm::ExprPtr& left_expr,
                               const dm::ExprPtr& right_expr, const dm::ExprPtr& operator_expr,
                               const dm::ExprPtr& digit_expr) {
  const sqltree::Kind kind = chain_operator(operator_expr->get_value_str()).kind;
  const dm::TypePtr left_type = b.gto(left_expr);
  const dm::TypePtr right_type = b.gto(right_expr);
  const sqltree::NodePtr l = b.recurse(left_expr);
  const sqltree::NodePtr r = b.recurse(right_expr);
  sqltree::NodePtr staging;
  if (digit_expr && b.ne(digit_expr)) {
    staging = digit_expr->is_literal() ? chain_decimal_type(b, digit_expr->get_value().as_int())
                                       : chain_decimal_type(b, b.recurse(digit_expr));
  } else if ((left_type && left_type->is_xxxfloat()) || (right_type && right_type->is_xxxfloat())) {
    staging = chain_decimal_type(b, kFloatCompareDecimalScale);
  }
  sqltree::NodePtr raw = sqlg_wrap_nested_null_unknown(
      b, {{l, left_type}, {r, right_type}},
      sqlg_decimal_exact_compare(b, kind, {l, left_type}, {r, right_type}));
  if (!staging) return raw;
  // The staged comparison and the guards reuse the operands lowered above: attaching a
  // node that already sits in the raw comparison attaches a copy of it.
  const sqltree::NodePtr lc = sqlg_staged_operand(b, l, left_type, staging);
  const sqltree::NodePtr rc = sqlg_staged_operand(b, r, right_type, staging);
  sqltree::NodePtr staged = sqlg_wrap_nested_null_unknown(b, {{lc, left_type}, {rc, right_type}},
                                                          sqltree::binary(kind, lc, rc));
  return sqlg_precision_staged_compare(b, {l, r}, raw, staged, staging);
}

}  // namespace

sqltree::NodePtr sqlg_compare_chain(const ComparisonBuild& b) {
  const dm::ExprPtr left = b.p("left");
  const std::vector<dm::ExprPtr> rights = b.inner_exprs(b.p("rights"));
  const std::vector<dm::ExprPtr> operators = b.inner_exprs(b.p("operators"));
  const std::vector<dm::ExprPtr> digits = b.inner_exprs(b.p("digits"));
  if (operators.empty()) {
    b.raise_user_exception("COMPARE-CHAIN-EMPTY",
                           "COMPARE_CHAIN() requires at least one operator when defining " +
                               b.defining_feature_label() + ".");
  }
  if (rights.size() < operators.size()) {
    b.raise_user_exception("COMPARE-CHAIN-OPERAND-MISSING",
                           "COMPARE_CHAIN() requires an operand after each of its " +
                               std::to_string(operators.size()) + " operators when defining " +
                               b.defining_feature_label() + "; got " +
                               std::to_string(rights.size()) + ".");
  }
  std::vector<dm::ExprPtr> operands{left};
  operands.insert(operands.end(), rights.begin(), rights.end());
  sqltree::NodePtr result;
  for (std::size_t i = 0; i < operators.size(); ++i) {
    sqltree::NodePtr segment = chain_segment(b, operands[i], operands[i + 1], operators[i],
                                             i < digits.size() ? digits[i] : nullptr);
    result = result ? sqltree::and_({result, segment}) : segment;
  }
  return result;
}

}  // namespace lumora::translator::functions
