#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::datamodel {

using shared::ExpressionTypeEnum;

Expr::Expr(ExpressionTypeEnum kind, TypePtr type, pycompat::Value value, TypePtr value_type,
           std::vector<ExprPtr> elements)
    : kind_(kind),
      type_(std::move(type)),
      value_(std::move(value)),
      value_type_(std::move(value_type)),
      elements_(std::move(elements)) {}

std::string Expr::get_value_identifier() const {
  return value_.is_str() ? std::string(value_.as_str()) : value_.str();
}

std::string Expr::repr() const {
  std::string out = "Expr(kind=" + std::string(shared::enum_qualified(kind_));
  if (type_) out += ", type=" + type_->serialize(shared::LanguageEnum::OMREL);
  if (value_type_) {
    out += ", value=" + value_type_->serialize(shared::LanguageEnum::OMREL);
  } else if (!value_.is_none()) {
    out += ", value=" + value_.repr();
  }
  if (!elements_.empty()) {
    out += ", elements=[";
    for (std::size_t i = 0; i < elements_.size(); ++i) {
      if (i > 0) out += ", ";
      out += elements_[i]->repr();
    }
    out += ']';
  }
  out += ')';
  return out;
}

bool operator==(const Expr& a, const Expr& b) {
  if (a.kind_ != b.kind_ || !types_equal(a.type_, b.type_) ||
      !types_equal(a.value_type_, b.value_type_))
    return false;
  if (!(a.value_ == b.value_) || a.value_.is_none() != b.value_.is_none()) return false;
  if (a.elements_.size() != b.elements_.size()) return false;
  for (std::size_t i = 0; i < a.elements_.size(); ++i) {
    if (!(*a.elements_[i] == *b.elements_[i])) return false;
  }
  return true;
}

namespace Expression {
ExprPtr Empty(TypePtr type) { return make_expr(ExpressionTypeEnum::EMPTY, std::move(type)); }
ExprPtr Identifier(std::string name, TypePtr type) {
  return make_expr(ExpressionTypeEnum::IDENTIFIER, std::move(type),
                   pycompat::Value(std::move(name)));
}
}  // namespace Expression

ExprPtr LiteralExpr(TypePtr type, pycompat::Value value) {
  return make_expr(ExpressionTypeEnum::LITERAL, std::move(type), std::move(value));
}

ExprPtr TypeLiteralExpr(TypePtr denoted) {
  return std::make_shared<const Expr>(ExpressionTypeEnum::LITERAL, make_scalar("TYPE"),
                                      pycompat::Value(), std::move(denoted),
                                      std::vector<ExprPtr>{});
}

ExprPtr ArrayExpr(std::vector<ExprPtr> value, TypePtr type) {
  return make_expr(ExpressionTypeEnum::ARRAY, std::move(type), pycompat::Value(), std::move(value));
}

ExprPtr make_expr(ExpressionTypeEnum kind, TypePtr type, pycompat::Value value,
                  std::vector<ExprPtr> elements) {
  return std::make_shared<const Expr>(kind, std::move(type), std::move(value), nullptr,
                                      std::move(elements));
}

std::string expr_value_text(const Expr& expr) {
  if (expr.get_value_type()) return expr.get_value_type()->serialize(shared::LanguageEnum::OMREL);
  const pycompat::Value& v = expr.get_value();
  return v.is_str() ? std::string(v.as_str()) : v.str();
}

}  // namespace lumora::datamodel
