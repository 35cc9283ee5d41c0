#pragma once
// The expression model, as far as the data-model helpers need it today: an expression
// has a kind (identifier, literal, empty, catalogue reference, array, row), may carry a
// type, and holds a literal value, an identifier name or element expressions.
// Expressions are immutable and shared through ExprPtr. The feature model (features,
// local feature sets) grows beside it.

#include <memory>
#include <string>
#include <vector>

#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {

class Expr;
using ExprPtr = std::shared_ptr<const Expr>;
class LocalFeatures;

class Expr {
 public:
  Expr(shared::ExpressionTypeEnum kind, TypePtr type, pycompat::Value value, TypePtr value_type,
       std::vector<ExprPtr> elements);

  shared::ExpressionTypeEnum kind() const noexcept { return kind_; }
  // Whether the expression carries a type, and that type (null when it has none).
  bool has_type() const noexcept { return type_ != nullptr; }
  const TypePtr& get_type() const noexcept { return type_; }

  bool is_literal() const noexcept { return kind_ == shared::ExpressionTypeEnum::LITERAL; }
  bool is_array() const noexcept { return kind_ == shared::ExpressionTypeEnum::ARRAY; }
  bool is_identifier() const noexcept { return kind_ == shared::ExpressionTypeEnum::IDENTIFIER; }
  bool is_empty() const noexcept { return kind_ == shared::ExpressionTypeEnum::EMPTY; }

  // The literal's value (None for a type literal: see get_value_type).
  const pycompat::Value& get_value() const noexcept { return value_; }
  // The type a type literal denotes (its own type is TYPE), else null.
  const TypePtr& get_value_type() const noexcept { return value_type_; }
  // The identifier's name.
  std::string get_value_identifier() const;
  // The element expressions of an array (or row), in order; empty for other kinds.
  const std::vector<ExprPtr>& get_inner_exprs(
      const LocalFeatures* local_features = nullptr) const noexcept {
    (void)local_features;
    return elements_;
  }

  // The printed form for messages.
  std::string repr() const;

  friend bool operator==(const Expr& a, const Expr& b);

 private:
  shared::ExpressionTypeEnum kind_;
  TypePtr type_;
  pycompat::Value value_;
  TypePtr value_type_;
  std::vector<ExprPtr> elements_;
};

namespace Expression {
ExprPtr Empty(TypePtr type = nullptr);
ExprPtr Identifier(std::string name, TypePtr type = nullptr);
}  // namespace Expression

// A literal of a type and a value.
ExprPtr LiteralExpr(TypePtr type, pycompat::Value value);
// A literal that denotes a type (its own type is TYPE).
ExprPtr TypeLiteralExpr(TypePtr denoted);
ExprPtr ArrayExpr(std::vector<ExprPtr> value, TypePtr type = nullptr);
// Any kind, for the kinds that have no factory of their own (CATALOG, ROW).
ExprPtr make_expr(shared::ExpressionTypeEnum kind, TypePtr type = nullptr,
                  pycompat::Value value = {}, std::vector<ExprPtr> elements = {});

// The text of an expression's value: the value itself when it is text, else its text
// form (the denoted type's query-language form for a type literal, the name of an
// identifier).
std::string expr_value_text(const Expr& expr);

}  // namespace lumora::datamodel
