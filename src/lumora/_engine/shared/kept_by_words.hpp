#pragma once
// A fixed-size table of values kept by keys of N 64-bit words, for values that are a function
// of their key alone and are never changed: a thread keeps one so that the places, and the
// requests, that meet one key share the value made the first time instead of each making and
// freeing its own.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace lumora::shared {

// The table has 2^kSlotBits slots, made with it. Once 1/kKeepDivisor of them are used it keeps
// what it holds and takes no more (a key it does not hold then gets a value of its own), so
// that a look for a key ends after a slot or two. A value is found only under all N words of
// its key. V is a handle whose default is a free slot's (a pycompat::Value that is None, or a
// null pointer), or a record with is_none() telling a free slot's.
template <std::size_t N, std::size_t kSlotBits, class V, std::size_t kKeepDivisor>
class KeptByWords {
 public:
  // The value kept under `key`, else make()'s, kept while the table takes more. `hash`, a mix
  // of the key's words, places the key.
  template <class Make>
  V find_or_make(const std::uint64_t (&key)[N], std::uint64_t hash, Make&& make) {
    if (const V* kept = find(key, hash)) return *kept;
    V made = make();
    keep(key, hash, made);
    return made;
  }

  // The value kept under `key`, or null.
  const V* find(const std::uint64_t (&key)[N], std::uint64_t hash) const {
    const Slot& slot = slots_[slot_for(key, hash)];
    return free(slot.value) ? nullptr : &slot.value;
  }

  // Keeps `value` under `key`, which the table does not hold, while the table takes more.
  void keep(const std::uint64_t (&key)[N], std::uint64_t hash, V value) {
    if (kKeepDivisor * (used_ + 1) > kSlots) return;
    Slot& slot = slots_[slot_for(key, hash)];
    std::copy(std::begin(key), std::end(key), slot.key);
    slot.value = std::move(value);
    ++used_;
  }

 private:
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  struct Slot {
    std::uint64_t key[N] = {};
    V value;  // a free slot's holds the default
  };
  // The slot that holds `key`, else the free slot where it would be kept.
  std::size_t slot_for(const std::uint64_t (&key)[N], std::uint64_t hash) const {
    std::size_t at = static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> (64 - kSlotBits));
    for (;; at = (at + 1) & (kSlots - 1)) {
      const Slot& slot = slots_[at];
      if (free(slot.value) || std::equal(std::begin(key), std::end(key), slot.key)) return at;
    }
  }
  static bool free(const V& value) {
    if constexpr (requires { value.is_none(); }) {
      return value.is_none();
    } else {
      return !value;
    }
  }
  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
  std::size_t used_ = 0;
};

}  // namespace lumora::shared
