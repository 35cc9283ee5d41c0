#pragma once
// Reading entries of parser features (dictionaries of the parser's output) without
// building values: a missing key reads as None.

#include <concepts>
#include <string>
#include <type_traits>
#include <string_view>
#include <vector>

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

namespace lumora::translator {

// What a view's entry points at when the dictionary has no such key: a None of its own, at
// an address known when linking (it is read only once the program runs).
extern const pycompat::Value kMissingEntry;

// The entries of one parser feature that the translation reads, found in one walk over
// its dictionary: each points at the entry's value, or at kMissingEntry (a None) when the
// dictionary has no such key (`has` tells the two apart). A view stays valid while its
// dictionary gets no new key.
struct ParserFeature {
  const pycompat::Value* dict = &kMissingEntry;
  const pycompat::Value* function = &kMissingEntry;
  const pycompat::Value* feature_name = &kMissingEntry;
  const pycompat::Value* feature_used = &kMissingEntry;
  const pycompat::Value* feature_absolute_name = &kMissingEntry;
  const pycompat::Value* as_name = &kMissingEntry;
  const pycompat::Value* ns = &kMissingEntry;  // "namespace"
  const pycompat::Value* context = &kMissingEntry;
  const pycompat::Value* expression = &kMissingEntry;
  const pycompat::Value* params = &kMissingEntry;
  const pycompat::Value* properties = &kMissingEntry;
  const pycompat::Value* subquery_properties = &kMissingEntry;
  const pycompat::Value* nested_query_name = &kMissingEntry;
  const pycompat::Value* to_select = &kMissingEntry;
  const pycompat::Value* value = &kMissingEntry;
  const pycompat::Value* type = &kMissingEntry;
  const pycompat::Value* stylistic_details = &kMissingEntry;
  const pycompat::Value* start_line = &kMissingEntry;
  const pycompat::Value* start_column = &kMissingEntry;
  const pycompat::Value* stop_line = &kMissingEntry;
  const pycompat::Value* stop_column = &kMissingEntry;
  const pycompat::Value* param_positions = &kMissingEntry;
  const pycompat::Value* leading_comments = &kMissingEntry;
  const pycompat::Value* trailing_comments = &kMissingEntry;
  const pycompat::Value* trailing_comment_anchors = &kMissingEntry;
  const pycompat::Value* stylistic_form = &kMissingEntry;
  const pycompat::Value* chaining_operator = &kMissingEntry;
  const pycompat::Value* declaration_order = &kMissingEntry;
  const pycompat::Value* query_clause = &kMissingEntry;
  const pycompat::Value* from = &kMissingEntry;
  // "function" when it is text, else empty.
  std::string_view kind;
  // The printed "feature_name" (the id other parser features refer to it by); "None"
  // when there is none.
  std::string id;

  explicit ParserFeature(const pycompat::Value& antlr_feature);

  static bool has(const pycompat::Value* entry) noexcept { return entry != &kMissingEntry; }
  bool is_kind(std::string_view expected) const noexcept { return kind == expected; }
  bool is_as_name() const { return as_name->truthy(); }
  bool in_namespace(std::string_view expected) const noexcept {
    return ns->is_str() && ns->as_str() == expected;
  }
};

// A view of each parser feature of the list, in order.
std::vector<ParserFeature> view_parser_features(const pycompat::Value& antlr_features);

}  // namespace lumora::translator
