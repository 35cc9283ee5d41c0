#pragma once
// Reading the dictionaries of the feature model (meta, stylistic details) as the formatter
// does: a missing key, or a value that is not a dictionary, counts as absent.

#include <string>
#include <string_view>
#include <vector>

#include "pycompat/errors.hpp"
#include "pycompat/value.hpp"

namespace lumora::format::detail {

// The entry `key` of a dictionary value, or null.
inline const pycompat::Value* dict_get(const pycompat::Value& dict, std::string_view key) {
  if (!dict.is_dict()) return nullptr;
  return dict.as_dict().find(key);
}
inline bool dict_truthy(const pycompat::Value& dict, std::string_view key) {
  const pycompat::Value* v = dict_get(dict, key);
  return v != nullptr && v->truthy();
}
// A text entry, or the empty text.
inline std::string dict_str(const pycompat::Value& dict, std::string_view key) {
  const pycompat::Value* v = dict_get(dict, key);
  return v != nullptr && v->is_str() ? std::string(v->as_str()) : std::string();
}
// The texts of a list value (none for null or None); a list of anything else is a TypeError.
inline std::vector<std::string> strings_of(const pycompat::Value* list) {
  std::vector<std::string> out;
  if (list == nullptr || list->is_none()) return out;
  if (!(list->is_list() || list->is_tuple()))
    throw pycompat::TypeError("a comment list must be a list");
  for (const pycompat::Value& item : list->items()) {
    if (!item.is_str()) throw pycompat::TypeError("a comment must be a string");
    out.emplace_back(item.as_str());
  }
  return out;
}
inline std::vector<std::string> dict_strings(const pycompat::Value& dict, std::string_view key) {
  return strings_of(dict_get(dict, key));
}

}  // namespace lumora::format::detail
