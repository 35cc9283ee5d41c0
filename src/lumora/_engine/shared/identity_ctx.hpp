#pragma once
// The caller's identity, as the outer application layer hands it to a request. The
// engine only stores it, reads `id` and `project_id` for events, and writes it as JSON.

#include <string>

#include "pycompat/value.hpp"

namespace lumora::shared {

struct IdentityCtx {
  std::string id;
  std::string project_id;
  // Anything else the outer layer attaches (a dictionary, or None).
  pycompat::Value attributes;

  // The identity as a JSON-ready dictionary: "id", "project_id", then the attributes.
  pycompat::Value to_json() const {
    pycompat::Value out = pycompat::Value::dict({{"id", id}, {"project_id", project_id}});
    if (attributes.is_dict()) {
      for (const auto& e : attributes.as_dict()) out.as_dict().set(e.key, e.value);
    }
    return out;
  }

  // Whether the caller may persist features: the attribute "allow_persistence" when the
  // outer layer sets it, else true.
  bool allow_persistence() const {
    if (!attributes.is_dict()) return true;
    const pycompat::Value* allowed = attributes.as_dict().find("allow_persistence");
    return allowed == nullptr || allowed->truthy();
  }

  friend bool operator==(const IdentityCtx& a, const IdentityCtx& b) {
    return a.id == b.id && a.project_id == b.project_id && a.attributes == b.attributes;
  }
};

}  // namespace lumora::shared
