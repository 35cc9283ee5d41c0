#pragma once
// Reading the dictionaries of the feature model (meta, stylistic details) as the formatter
// does: a missing key, or a value that is not a dictionary, counts as absent.

#include <string>
#include <string_view>
#include <vector>

#include "pycompat/errors.hpp"
#include "pycompat/value.hpp"

namespace lumora::format::detail {

// The entry `key` of a dictionary value, or null. The key is a StrKey, so a literal key is
// hashed when the code is compiled and a dictionary that holds no key of that hash answers
// before any probe; a key read from a variable is given as pycompat::StrKey(text).
inline const pycompat::Value* dict_get(const pycompat::Value& dict, const pycompat::StrKey& key) {
  if (!dict.is_dict()) return nullptr;
  return dict.as_dict().find(key);
}
inline bool dict_truthy(const pycompat::Value& dict, const pycompat::StrKey& key) {
  const pycompat::Value* v = dict_get(dict, key);
  return v != nullptr && v->truthy();
}
// A text entry, or the empty text.
inline std::string dict_str(const pycompat::Value& dict, const pycompat::StrKey& key) {
  const pycompat::Value* v = dict_get(dict, key);
  return v != nullptr && v->is_str() ? std::string(v->as_str()) : std::string();
}
// Calls `on_text` with each text of a list value, read in place (none for null or None); a
// list of anything else is a TypeError.
template <typename OnText>
void for_each_string(const pycompat::Value* list, OnText&& on_text) {
  if (list == nullptr || list->is_none()) return;
  if (!(list->is_list() || list->is_tuple()))
    throw pycompat::TypeError("a comment list must be a list");
  for (const pycompat::Value& item : list->items()) {
    if (!item.is_str()) throw pycompat::TypeError("a comment must be a string");
    on_text(item.as_str());
  }
}
// The texts of a list value, as for_each_string reads them.
inline std::vector<std::string> strings_of(const pycompat::Value* list) {
  std::vector<std::string> out;
  for_each_string(list, [&out](std::string_view text) { out.emplace_back(text); });
  return out;
}
inline std::vector<std::string> dict_strings(const pycompat::Value& dict,
                                             const pycompat::StrKey& key) {
  return strings_of(dict_get(dict, key));
}

}  // namespace lumora::format::detail
