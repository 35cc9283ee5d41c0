#pragma once
// The record of one permission rule: a user (by e-mail address) and optionally a user
// group, a privilege and optionally a role, a namespace and optionally a namespace
// group, and whether the rule allows or denies.

#include <optional>
#include <string>

#include "pycompat/value.hpp"

namespace lumora::datamodel {

struct Permission {
  std::string permission_id;
  std::string email;
  std::optional<std::string> user_group;
  std::string privilege;
  std::optional<std::string> role;
  std::string namespace_;
  std::optional<std::string> namespace_group;
  std::string allow_deny;

  // The fields by name, in declaration order (the namespace under "namespace").
  pycompat::Value to_dict() const;
  // Built by field name from a dictionary: the five required fields must be present
  // ("PERMISSION-FIELD-REQUIRED" otherwise), the optional ones default to None.
  static Permission from_dict(const pycompat::Value& fields);

  friend bool operator==(const Permission&, const Permission&) = default;
};

}  // namespace lumora::datamodel
