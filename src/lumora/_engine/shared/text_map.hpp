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

// The slot of a name among `slots` slots of names met lately, from its length and its first,
// middle and last bytes: names differ in these far more often than they share them, and a
// clash only sends a lookup on to its table. No call, no loop: cheaper than a hash for the
// short names a slot table serves.
[[gnu::always_inline]] inline std::size_t recent_slot(std::string_view name,
                                                      std::size_t slots) noexcept {
  const std::size_t n = name.size();
  if (n == 0) return 0;
  const auto byte = [&](std::size_t i) -> std::size_t {
    return static_cast<unsigned char>(name[i]);
  };
  return (n * 7 + byte(0) * 3 + byte(n - 1) * 5 + byte(n / 2)) % slots;
}

}  // namespace lumora::shared
