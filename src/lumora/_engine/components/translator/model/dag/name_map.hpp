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

// Sorts distinct names in the texts' order, each name's key (name_sort_key) read once: only
// names with the same first eight bytes are compared as texts (generated names share long
// prefixes). It tries first `order`: the places, in a listing of the same length, of the
// names in the order the caller's last listing was sorted into (a request compiled again
// lists its names alike). Distinct names put in any order of their places that reads
// strictly ascending are sorted, whichever listing that order came from, so the order is a
// guess checked in one pass and never an answer kept: it cannot go stale. A listing the
// guess does not fit is sorted by keys, and `order` becomes its order.
inline void sort_names_trying_order(std::vector<std::string_view>& names,
                                    std::vector<std::uint32_t>& order) {
  const std::size_t n = names.size();
  std::vector<std::string_view> arranged;
  arranged.reserve(n);
  if (order.size() == n) {
    // Each name is read in that order until one does not come after the one before it: by
    // its key, and by its text only when the keys agree.
    std::uint64_t before = 0;
    for (const std::uint32_t at : order) {
      const std::string_view name = names[at];
      const std::uint64_t key = name_sort_key(name);
      if (!arranged.empty() && !(before < key || (before == key && arranged.back() < name))) break;
      arranged.push_back(name);
      before = key;
    }
    if (arranged.size() == n) {
      names.swap(arranged);
      return;
    }
    arranged.clear();
  }
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
  keyed.reserve(n);
  for (std::size_t at = 0; at < n; ++at)
    keyed.emplace_back(name_sort_key(names[at]), static_cast<std::uint32_t>(at));
  std::sort(keyed.begin(), keyed.end(), [&names](const auto& a, const auto& b) {
    // The texts are read only for keys that agree.
    return a.first != b.first ? a.first < b.first : names[a.second] < names[b.second];
  });
  order.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    order[k] = keyed[k].second;
    arranged.push_back(names[keyed[k].second]);
  }
  names.swap(arranged);
}

}  // namespace lumora::translator::dag
