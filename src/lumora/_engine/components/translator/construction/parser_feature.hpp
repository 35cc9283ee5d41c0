#pragma once
// Reading entries of parser features (dictionaries of the parser's output) without
// building values: a missing key reads as None.

#include <concepts>
#include <string>
#include <type_traits>
#include <string_view>

#include "pycompat/value.hpp"

namespace lumora::translator::pf {

inline const pycompat::Value& none_value() {
  static const pycompat::Value kNone;
  return kNone;
}

// Keys are `pycompat::StrKey`s: a literal key is hashed by the compiler; a key held in a
// variable is passed as `pycompat::StrKey(text)`.
inline const pycompat::Value& get(const pycompat::Value& map, const pycompat::StrKey& key) {
  if (!map.is_dict()) return none_value();
  const pycompat::Value* v = map.as_dict().find(key);
  return v != nullptr ? *v : none_value();
}

inline bool has(const pycompat::Value& map, const pycompat::StrKey& key) {
  return map.is_dict() && map.as_dict().find(key) != nullptr;
}

// Whether the entry is the text `expected`.
inline bool is(const pycompat::Value& map, const pycompat::StrKey& key, std::string_view expected) {
  const pycompat::Value& v = get(map, key);
  return v.is_str() && v.as_str() == expected;
}

// The same with a key held in a text variable (hashed at the call).
template <class K>
concept RuntimeText = std::same_as<std::remove_cvref_t<K>, std::string_view> ||
    std::same_as<std::remove_cvref_t<K>, std::string>;

template <RuntimeText K>
const pycompat::Value& get(const pycompat::Value& map, const K& key) {
  return get(map, pycompat::StrKey(key));
}
template <RuntimeText K>
bool has(const pycompat::Value& map, const K& key) {
  return has(map, pycompat::StrKey(key));
}
template <RuntimeText K>
bool is(const pycompat::Value& map, const K& key, std::string_view expected) {
  return is(map, pycompat::StrKey(key), expected);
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
template <class K>
requires std::same_as<K, pycompat::StrKey>
void set(pycompat::Value& map, const K& key, pycompat::Value value) {
  set(map, key.text, std::move(value));
}

}  // namespace lumora::translator::pf
