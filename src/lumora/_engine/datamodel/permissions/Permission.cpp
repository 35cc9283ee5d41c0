/*
 * Turns a permission record into a dictionary and back under the same keys, which have to stay in
 * step in both methods. An unset optional field is written as None, and None or an absent key is
 * read as unset.
 */
#include "lumora/_engine/datamodel/permissions/Permission.hpp"

#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::datamodel {

using pycompat::Value;

namespace {

Value optional_value(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

std::string required_text(const Value& fields, const char* key) {
  const Value* v = fields.as_dict().find(key);
  // An empty text passes, while a number is refused and not converted, unlike in optional_text.
  if (v == nullptr || !v->is_str()) {
    throw shared::ApplicationException(
        "PERMISSION-FIELD-REQUIRED",
        std::string("Permission field '") + key + "' is required and must be a text.");
  }
  return std::string(v->as_str());
}

std::optional<std::string> optional_text(const Value& fields, const char* key) {
  const Value* v = fields.as_dict().find(key);
  if (v == nullptr || v->is_none()) return std::nullopt;
  // A value of another type is taken in its text form, so the number 7 becomes "7". An empty text
  // remains a set value, distinct from None.
  return v->is_str() ? std::string(v->as_str()) : v->str();
}

}  // namespace

Value Permission::to_dict() const {
  return Value::dict({{"permission_id", permission_id},
                      {"email", email},
                      {"user_group", optional_value(user_group)},
                      {"privilege", privilege},
                      {"role", optional_value(role)},
                      {"namespace", namespace_},
                      {"namespace_group", optional_value(namespace_group)},
                      {"allow_deny", allow_deny}});
}

Permission Permission::from_dict(const Value& fields) {
  // Has to precede the field readers, which call as_dict without a test of their own.
  if (!fields.is_dict()) {
    throw shared::ApplicationException("PERMISSION-FIELD-REQUIRED",
                                       "A permission is built from a dictionary.");
  }
  Permission p;
  // The first bad required field in this order is the one the error names; unknown keys are
  // ignored.
  p.permission_id = required_text(fields, "permission_id");
  p.email = required_text(fields, "email");
  p.user_group = optional_text(fields, "user_group");
  p.privilege = required_text(fields, "privilege");
  p.role = optional_text(fields, "role");
  p.namespace_ = required_text(fields, "namespace");
  p.namespace_group = optional_text(fields, "namespace_group");
  p.allow_deny = required_text(fields, "allow_deny");
  return p;
}

}  // namespace lumora::datamodel
