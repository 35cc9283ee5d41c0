#include "lumora/_engine/components/actions/use_global_properties.hpp"

#include "pycompat/errors.hpp"

namespace lumora::actions {

using pycompat::Value;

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
    for (const auto& entry : properties.as_dict()) merged.as_dict().set(entry.key, entry.value);
  }
  return merged;
}

}  // namespace lumora::actions
