#include "lumora/_engine/components/actions/use_global_properties.hpp"

#include <optional>
#include <string>

#include "pycompat/errors.hpp"
#include "pycompat/text.hpp"

namespace lumora::actions {

using pycompat::Value;

namespace {

// The alias of a {"namespace", "alias"} pair, upper-cased; none for a namespace without one.
std::optional<std::string> alias_of(const Value& pair) {
  if (!pair.is_dict()) return std::nullopt;
  const Value* alias = pair.as_dict().find("alias");
  if (alias == nullptr || alias->is_none()) return std::nullopt;
  return pycompat::upper(alias->is_str() ? std::string(alias->as_str()) : alias->str());
}

// The namespaces of two USE statements together: a pair of the later statement takes the
// place of the earlier pair of the same alias (or of the earlier namespace without alias),
// and the other earlier pairs stay, so that every alias declared holds for the request.
Value merged_pairs(const Value& earlier, const Value& later) {
  if (!earlier.is_list() || !later.is_list() || earlier.as_list().empty()) return later;
  Value out = Value::list();
  for (const Value& pair : earlier.as_list()) {
    const std::optional<std::string> alias = alias_of(pair);
    bool replaced = false;
    for (const Value& next : later.as_list()) {
      if (alias_of(next) == alias) {
        replaced = true;
        break;
      }
    }
    if (!replaced) out.as_list().append(pair);
  }
  for (const Value& pair : later.as_list()) out.as_list().append(pair);
  return out;
}

}  // namespace

Value use_global_properties(const parser::AntlrActions& actions) {
  Value merged = Value::dict();
  for (const parser::AntlrAction& action :
       actions.where_type(shared::OmrelActionType::USE_GLOBAL_PROPERTIES)) {
    const Value properties = action.get("properties");
    if (properties.is_none()) continue;
    if (!properties.is_dict()) {
      throw pycompat::TypeError("USE properties must be a dict, not " +
                                std::string(properties.type_name()));
    }
    for (const auto& entry : properties.as_dict()) {
      const Value* before = nullptr;
      if (entry.key.is_str() && entry.key.as_str() == "namespace_used_multiple")
        before = merged.as_dict().find(entry.key);
      merged.as_dict().set(entry.key,
                           before == nullptr ? entry.value : merged_pairs(*before, entry.value));
    }
  }
  return merged;
}

}  // namespace lumora::actions
