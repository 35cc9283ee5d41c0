#pragma once
// The type values the listener builds from the type expressions of a request.
//
// A ParsedType is one node of a written type: a scalar, an array, a row or one field of a
// row. It carries the type of the type model (`type`, null for a row field and for a name
// the model does not know) and the keyword arguments the type was built with, which also
// keep how the type was written (`stylistic_details`) and a row's entity annotation, both
// of which the type model itself does not hold. Nested parts are ParsedType values in turn
// (`element_type`, `fields`, `field_type`).
//
// A TYPE_LITERAL token holds the finished ParsedType of a standalone type under "value";
// readers take it with `Value::object_as<ParsedType>()`.

#include <string>
#include <string_view>

#include "lumora/_engine/datamodel/types/Type.hpp"
#include "pycompat/value.hpp"

namespace lumora::parser {

class ParsedType final : public pycompat::Object {
 public:
  // "ScalarType", "ArrayType", "RowType" or "RowField".
  ParsedType(std::string class_name, pycompat::Value kwargs, datamodel::TypePtr type)
      : class_name_(std::move(class_name)), kwargs_(std::move(kwargs)), type_(std::move(type)) {}

  const std::string& class_name() const noexcept { return class_name_; }
  // The keyword arguments in the order they were given (a dict).
  const pycompat::Value& kwargs() const noexcept { return kwargs_; }
  // The type of the type model; null for a row field, and for a scalar name that the
  // model does not know.
  const datamodel::TypePtr& type() const noexcept { return type_; }
  // A keyword argument, or none.
  pycompat::Value kwarg(std::string_view name) const;

  std::string_view type_name() const override { return class_name_; }
  std::optional<pycompat::Value> get_attr(std::string_view name) const override;
  // ScalarType(name='BIGINT', entity=None), the arguments in their order.
  std::string repr() const override;
  bool equals(const pycompat::Object& other) const override;
  std::int64_t hash() const override;

 private:
  std::string class_name_;
  pycompat::Value kwargs_;
  datamodel::TypePtr type_;
};

// The ParsedType wrapped in a value, or null.
inline const ParsedType* as_parsed_type(const pycompat::Value& value) {
  return value.object_as<ParsedType>();
}

}  // namespace lumora::parser
