#pragma once
// Reading entries of parser features (dictionaries of the parser's output) without
// building values: a missing key reads as None.

#include <string>
#include <string_view>

#include "pycompat/value.hpp"

namespace lumora::translator::pf {

inline const pycompat::Value& none_value() {
  static const pycompat::Value kNone;
  return kNone;
}

inline const pycompat::Value& get(const pycompat::Value& map, std::string_view key) {
  if (!map.is_dict()) return none_value();
  const pycompat::Value* v = map.as_dict().find(key);
  return v != nullptr ? *v : none_value();
}

inline bool has(const pycompat::Value& map, std::string_view key) {
  return map.is_dict() && map.as_dict().find(key) != nullptr;
}

// Whether the entry is the text `expected`.
inline bool is(const pycompat::Value& map, std::string_view key, std::string_view expected) {
  const pycompat::Value& v = get(map, key);
  return v.is_str() && v.as_str() == expected;
}

inline std::string_view text_view(const pycompat::Value& v) {
  return v.is_str() ? v.as_str() : std::string_view();
}

// Python's str() of the value.
inline std::string text(const pycompat::Value& v) {
  return v.is_str() ? std::string(v.as_str()) : v.str();
}

// A list (or tuple) with at least one item.
inline bool non_empty_list(const pycompat::Value& v) {
  return (v.is_list() || v.is_tuple()) && !v.items().empty();
}

inline void set(pycompat::Value& map, std::string_view key, pycompat::Value value) {
  map.as_dict().set(pycompat::Value(key), std::move(value));
}

}  // namespace lumora::translator::pf
