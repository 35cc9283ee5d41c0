#pragma once
// The maps of the layering: insertion-ordered and keyed by node name, since key order
// decides the order of the nodes inside a layer. They are the feature model's ordered
// maps, so a dependency map is also an additional-dependency map of the feature model.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"

namespace lumora::translator::dag {

template <class V>
using NameMap = datamodel::OrderedMap<V>;

// A node's dependencies, in order (a name may repeat).
using DependencyMap = NameMap<std::vector<std::string>>;
// Node name to layer number, counted from 0.
using LayerMap = NameMap<std::int64_t>;

// A name's first eight bytes as a number that orders as the bytes do (zeros after a shorter
// name), for sorting names: two names whose keys differ compare as their keys, and only
// names with the same first eight bytes are read further.
inline std::uint64_t name_sort_key(std::string_view name) noexcept {
  // The bytes are read in at most two loads and put in big-endian order; a name of four to
  // seven bytes is read as two overlapping four-byte words, whose shared bytes agree.
  const char* p = name.data();
  const std::size_t n = name.size();
  if (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(w) : w;
  }
  if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    if constexpr (std::endian::native == std::endian::little) {
      head = __builtin_bswap32(head);
      tail = __builtin_bswap32(tail);
    }
    return static_cast<std::uint64_t>(head) << 32 | static_cast<std::uint64_t>(tail)
                                                        << (64 - 8 * n);
  }
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < n; ++i)
    key |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (56 - 8 * i);
  return key;
}

// Whether `a` sorts before `b`, their keys (name_sort_key) given.
inline bool name_less(std::uint64_t key_a, std::string_view a, std::uint64_t key_b,
                      std::string_view b) noexcept {
  return key_a != key_b ? key_a < key_b : a < b;
}

// Sorts `names` in the texts' order, each name's key (name_sort_key) read once: only names
// with the same first eight bytes are compared as texts (generated names share long prefixes).
inline void sort_names(std::vector<std::string_view>& names) {
  std::vector<std::pair<std::uint64_t, std::string_view>> keyed;
  keyed.reserve(names.size());
  for (const std::string_view n : names) keyed.emplace_back(name_sort_key(n), n);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return name_less(a.first, a.second, b.first, b.second);
  });
  for (std::size_t k = 0; k < keyed.size(); ++k) names[k] = keyed[k].second;
}

}  // namespace lumora::translator::dag
