#pragma once
// The maps of the layering: insertion-ordered and keyed by node name, since key order
// decides the order of the nodes inside a layer. They are the feature model's ordered
// maps, so a dependency map is also an additional-dependency map of the feature model.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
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
  std::uint64_t key = 0;
  const std::size_t n = std::min<std::size_t>(name.size(), 8);
  for (std::size_t i = 0; i < n; ++i)
    key |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (56 - 8 * i);
  return key;
}

// Whether `a` sorts before `b`, their keys (name_sort_key) given.
inline bool name_less(std::uint64_t key_a, std::string_view a, std::uint64_t key_b,
                      std::string_view b) noexcept {
  return key_a != key_b ? key_a < key_b : a < b;
}

}  // namespace lumora::translator::dag
