#include "lumora/_engine/datamodel/features/converters.hpp"

#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"

namespace lumora::datamodel {

using pycompat::Value;
using shared::ExpressionTypeEnum;
using shared::LanguageEnum;

namespace {

constexpr int kMaxDepth = 200;

Value to_dict(const ExprPtr& expr, int depth) {
  if (!expr) {
    throw shared::ApplicationException("EXPR-MUST-BE-AN-EXPR",
                                       "None must be an Expr, not <class 'NoneType'>.");
  }
  if (depth > kMaxDepth) {
    throw shared::ApplicationException("EXPR-NOT-SUPPORTED-FOR-SERIALIZATION",
                                       "Expr = <nested more than " + std::to_string(kMaxDepth) +
                                           " levels> not supported for serialization");
  }
  Value out = Value::dict();
  out.as_dict().set(Value("kind"), Value(shared::enum_name(expr->kind())));
  Value type_text;
  if (expr->has_type()) type_text = Value(expr->get_type()->serialize(LanguageEnum::OMREL));
  Value value;
  if (expr->is_literal() && expr->has_type() && expr->get_type()->is_type()) {
    if (expr->get_value_type())
      value = Value(expr->get_value_type()->serialize(LanguageEnum::OMREL));
  } else if (expr->is_feature_literal()) {
    // An inline feature definition keeps its whole definition.
    value = feature_to_dict(*expr->get_value_feature());
  } else if (expr->is_literal()) {
    value = expr->get_value();
  } else if (expr->is_array()) {
    value = Value::list();
    for (const ExprPtr& element : expr->get_inner_exprs(nullptr))
      value.as_list().append(to_dict(element, depth + 1));
  } else if (expr->is_identifier()) {
    value = Value(expr->get_value_identifier());
  } else if (!expr->is_empty()) {
    throw shared::ApplicationException(
        "EXPR-NOT-SUPPORTED-FOR-SERIALIZATION",
        "Expr = " + expr->repr() + " not supported for serialization");
  }
  if (!type_text.is_none()) out.as_dict().set(Value("type"), type_text);
  if (!value.is_none()) out.as_dict().set(Value("value"), value);
  return out;
}

[[noreturn]] void not_supported(const char* code, const Value& d) {
  throw shared::ApplicationException(code, "Expr = " + d.repr() + " not supported");
}

ExprPtr from_dict(const Value& d, int depth) {
  if (!d.is_dict())
    throw pycompat::TypeError("an expression dictionary must be a dict, not " +
                              std::string(d.type_name()));
  if (depth > kMaxDepth) {
    throw shared::ApplicationException(
        "EXPR-NOT-SUPPORTED",
        "Expr = <nested more than " + std::to_string(kMaxDepth) + " levels> not supported");
  }
  const pycompat::Dict& dict = d.as_dict();
  const Value* kind = dict.find("kind");
  if (kind == nullptr) not_supported("EXPR-NOT-SUPPORTED", d);
  if (*kind == Value("EMPTY")) return Expression::Empty();
  const Value* value = dict.find("value");
  if (value == nullptr) not_supported("EXPR-NOT-SUPPORTED", d);
  if (*kind == Value("IDENTIFIER")) {
    return Expression::Identifier(value->is_str() ? std::string(value->as_str()) : value->str());
  }
  if (*kind == Value("LITERAL")) {
    const Value* type = dict.find("type");
    if (type == nullptr) throw pycompat::KeyError("'type'");
    if (!type->is_str()) throw pycompat::TypeError("a literal's stored type must be a str");
    if (type->as_str() == "TYPE") {
      if (!value->is_str())
        throw pycompat::TypeError("a type literal's stored value must be a str");
      return TypeLiteralExpr(deserialize_type(value->as_str()));
    }
    TypePtr literal_type = deserialize_type(type->as_str());
    if (literal_type->is_feature() && value->is_dict())
      return LiteralExpr(create_feature_or_raise_from_dict(*value), literal_type);
    return LiteralExpr(literal_type, *value);
  }
  if (*kind == Value("ARRAY")) {
    if (!value->is_list()) throw pycompat::TypeError("an array's stored value must be a list");
    std::vector<ExprPtr> elements;
    for (const Value& element : value->as_list()) elements.push_back(from_dict(element, depth + 1));
    return ArrayExpr(std::move(elements));
  }
  not_supported("TYPE-NOT-SUPPORTED", d);
}

}  // namespace

Value expr_to_dict(const ExprPtr& expr) { return to_dict(expr, 0); }

ExprPtr dict_to_expr(const Value& expr_as_dict) { return from_dict(expr_as_dict, 0); }

Value params_expr_to_params_dict(const ParamExprs& params) {
  Value out = Value::dict();
  for (const auto& [name, expr] : params) out.as_dict().set(Value(name), expr_to_dict(expr));
  return out;
}

ParamExprs params_dict_to_params_expr(const Value& params) {
  ParamExprs out;
  if (params.is_none()) return out;
  if (!params.is_dict())
    throw pycompat::TypeError("parameters must be a dict, not " + std::string(params.type_name()));
  for (const auto& entry : params.as_dict()) {
    if (!entry.key.is_str()) throw pycompat::TypeError("parameter names must be str");
    out.emplace_back(std::string(entry.key.as_str()), dict_to_expr(entry.value));
  }
  return out;
}

}  // namespace lumora::datamodel
