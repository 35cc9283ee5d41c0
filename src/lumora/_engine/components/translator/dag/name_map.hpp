#pragma once
// An insertion-ordered mapping keyed by node name. The graph routines of the layering
// depend on key order (it decides the order of the nodes inside a layer), so every map
// they take or give keeps its keys in the order they were first set; lookups go through
// a hash index that never decides an order.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumora::translator::dag {

// Not noexcept on purpose: the standard library then keeps each key's hash in its node,
// so a lookup compares stored hashes before it compares texts.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const {
    return std::hash<std::string_view>{}(s);
  }
};

template <class V>
class NameMap {
 public:
  using Entry = std::pair<std::string, V>;

  NameMap() = default;
  NameMap(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) set(e.first, e.second);
  }

  void reserve(std::size_t n) {
    entries_.reserve(n);
    index_.reserve(n);
  }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  bool contains(std::string_view key) const { return index_.find(key) != index_.end(); }

  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  V* find(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  // The position of the key in insertion order, or npos.
  std::size_t position(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? npos : it->second;
  }

  // Sets the key's value; a new key goes to the end, an existing one keeps its place.
  V& set(std::string_view key, V value) {
    auto it = index_.find(key);
    if (it != index_.end()) return entries_[it->second].second = std::move(value);
    index_.emplace(std::string(key), entries_.size());
    entries_.emplace_back(std::string(key), std::move(value));
    return entries_.back().second;
  }
  // The key's value, appended default-constructed when the key is new.
  V& operator[](std::string_view key) {
    if (V* v = find(key)) return *v;
    return set(key, V{});
  }

  const Entry& entry(std::size_t i) const { return entries_[i]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  friend bool operator==(const NameMap& a, const NameMap& b) { return a.entries_ == b.entries_; }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

// A node's dependencies, in order (a name may repeat); the shared shape of every
// dependency map of the layering.
using DependencyMap = NameMap<std::vector<std::string>>;
// Node name to layer number, counted from 0.
using LayerMap = NameMap<long long>;

}  // namespace lumora::translator::dag
