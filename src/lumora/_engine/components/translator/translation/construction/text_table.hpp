#pragma once
// A table from texts held elsewhere (viewed, not copied) to small values, for the lookups
// of one pass over parser features: open addressing over one power-of-two array, so an
// entry costs no allocation of its own. Only looked up, never walked: its order decides
// nothing.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "pycompat/value.hpp"

namespace lumora::translator {

template <class V>
class TextTable {
 public:
  // Room for `expected` entries before the table grows; a table made for none holds no
  // slots until its first key (many are never given one).
  explicit TextTable(std::size_t expected = 0) {
    if (expected != 0) rehash(capacity_for(expected));
  }

  std::size_t size() const noexcept { return size_; }

  // The value under `key`, or null.
  const V* find(std::string_view key) const noexcept {
    if (size_ == 0) return nullptr;
    return find(key, hash_of(key));
  }
  // The same with the key's hash given: a str keeps its hash once computed, so a key held
  // as a str is looked up by str_hash without hashing its text again.
  const V* find(std::string_view key, std::uint32_t hash) const noexcept {
    if (size_ == 0) return nullptr;
    const std::size_t at = slot_of(key, hash);
    return slots_[at].used() ? &slots_[at].value : nullptr;
  }
  static std::uint32_t str_hash(const pycompat::Value& str) {
    return static_cast<std::uint32_t>(str.hash());
  }
  V* find(std::string_view key) noexcept {
    return const_cast<V*>(static_cast<const TextTable&>(*this).find(key));
  }
  V* find(std::string_view key, std::uint32_t hash) noexcept {
    return const_cast<V*>(static_cast<const TextTable&>(*this).find(key, hash));
  }
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

  // Stores `value` under `key` unless the key is held: the stored value, and whether it
  // is new. The key's text must outlive the table.
  std::pair<V*, bool> try_emplace(std::string_view key, V value) {
    return try_emplace(key, hash_of(key), std::move(value));
  }
  // The same with the key's hash given (see find).
  [[gnu::always_inline]] std::pair<V*, bool> try_emplace(std::string_view key, std::uint32_t hash,
                                                         V value) {
    // Grown before the lookup (a table without slots has a mask of zero, and grows here at
    // its first key): the place found is then the key's for good. A key held already may
    // so grow a table one step early, which only a lookup would notice.
    if ((size_ + 1) * 2 > mask_ + 1) [[unlikely]]
      rehash(slots_.empty() ? capacity_for(0) : (mask_ + 1) * 2);
    const std::size_t at = slot_of(key, hash);
    if (slots_[at].used()) return {&slots_[at].value, false};
    // An empty view may have no address: it is kept at the address of an empty literal.
    slots_[at] = Slot{key.data() != nullptr ? key.data() : "",
                      static_cast<std::uint32_t>(key.size()), hash, std::move(value)};
    ++size_;
    return {&slots_[at].value, true};
  }

 private:
  // Kept small (24 bytes for a pointer value): a table has twice as many slots as entries.
  // A slot without a text address is free.
  struct Slot {
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t hash = 0;
    V value{};

    bool used() const noexcept { return data != nullptr; }
    bool holds(std::string_view key, std::uint32_t key_hash) const noexcept {
      return hash == key_hash && size == key.size() &&
             pycompat::detail::same_bytes(data, key.data(), size);
    }
  };

  // The hash every str uses (its low bits pick the slot).
  static std::uint32_t hash_of(std::string_view key) noexcept {
    return static_cast<std::uint32_t>(pycompat::StrKey(key).hash);
  }
  static std::size_t capacity_for(std::size_t n) noexcept {
    std::size_t capacity = 16;
    while (capacity < n * 2) capacity *= 2;
    return capacity;
  }
  // The slot holding `key`, or the free slot where it would go.
  std::size_t slot_of(std::string_view key, std::uint32_t hash) const noexcept {
    const std::size_t mask = mask_;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& s = slots_[at];
      if (!s.used() || s.holds(key, hash)) return at;
    }
  }
  // Out of line: a table mostly meets no more keys than it was made for, and its lookups
  // then keep no registers for this.
  [[gnu::noinline]] void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    const std::size_t mask = capacity - 1;
    mask_ = mask;
    for (Slot& s : old) {
      if (!s.used()) continue;
      std::size_t at = s.hash & mask;
      while (slots_[at].used()) at = (at + 1) & mask;
      slots_[at] = std::move(s);
    }
  }

  std::vector<Slot> slots_;
  // The number of slots less one (a power of two less one), kept beside them so that no
  // lookup divides the vector's extent by the slot size.
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace lumora::translator
