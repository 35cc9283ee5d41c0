#pragma once
// A hash map keyed by text that is looked up with a std::string_view, without making a
// std::string for each lookup.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumora::shared {

// The call is not marked noexcept on purpose: the standard library then keeps each key's
// hash in its node, as it does under the standard string hash, so that a lookup walking a
// bucket compares stored hashes instead of hashing every key it passes.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

}  // namespace lumora::shared
