#pragma once
// An insertion-ordered map from text keys to values: the container of feature sets,
// parameter lists and dependency maps. Iteration follows insertion order; storing under
// an existing key replaces the value in place. Small maps are searched linearly, by their
// keys alone (a feature's parameters, a dependency map: no further allocation is made for
// them); from kIndexFrom entries on, every entry keeps the hash of its key and an
// open-addressing table of entry positions finds a key in constant time, comparing strings
// only where the hashes agree. The table only speeds up lookups: nothing is ever read out
// in its order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lumora/_engine/shared/text.hpp"

namespace lumora::datamodel {

template <typename V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;
  using const_iterator = typename std::vector<Entry>::const_iterator;
  using iterator = typename std::vector<Entry>::iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) set(e.first, e.second);
  }
  explicit OrderedMap(std::vector<Entry> entries) {
    for (Entry& e : entries) set(std::move(e.first), std::move(e.second));
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // Room for `n` entries before the entries or the table move.
  void reserve(std::size_t n) {
    entries_.reserve(n);
    if (n < kIndexFrom) return;
    hashes_.reserve(n);
    std::size_t capacity = kIndexFrom * 4;
    while (capacity < n * 2) capacity *= 2;
    if (capacity > slots_.size()) build_index(capacity);
  }

  // The value under `key`, or null.
  const V* find(std::string_view key) const noexcept {
    std::size_t at = position(key);
    return at == npos ? nullptr : &entries_[at].second;
  }
  V* find(std::string_view key) noexcept {
    std::size_t at = position(key);
    return at == npos ? nullptr : &entries_[at].second;
  }
  // The same with the key's hash given (key_hash(key)): a caller that looks one key up in
  // several maps, or stores it and looks it up again, hashes it once.
  const V* find(std::string_view key, std::size_t hash) const noexcept {
    std::size_t at = entries_.empty() ? npos : position(key, hash);
    return at == npos ? nullptr : &entries_[at].second;
  }
  V* find(std::string_view key, std::size_t hash) noexcept {
    std::size_t at = entries_.empty() ? npos : position(key, hash);
    return at == npos ? nullptr : &entries_[at].second;
  }
  bool contains(std::string_view key) const noexcept { return position(key) != npos; }
  // The entry's place in insertion order, or npos.
  std::size_t index_of(std::string_view key) const noexcept { return position(key); }
  std::size_t index_of(std::string_view key, std::size_t hash) const noexcept {
    return entries_.empty() ? npos : position(key, hash);
  }
  // Whether the entry at `at` is there and under `key`: a place found earlier is the key's
  // only while the entry there still holds it.
  [[gnu::always_inline]] bool holds_at(std::size_t at, std::string_view key) const noexcept {
    return at < entries_.size() && same_key(entries_[at].first, key);
  }
  // The entry's place, or npos, for a caller that looks keys up mostly in the map's order:
  // the entry at `next` is compared before a lookup, and a found place moves `next` past it.
  [[gnu::always_inline]] std::size_t index_in_order(std::string_view key,
                                                    std::size_t& next) const noexcept {
    const std::size_t at = holds_at(next, key) ? next : position(key);
    if (at != npos) next = at + 1;
    return at;
  }

  // Stores `value` under `key`: replaces in place when present, appends otherwise. A key
  // given as text is copied only when it is appended, straight into its entry.
  template <typename K>
  V& set(K&& key, V value) {
    if constexpr (std::is_convertible_v<const K&, std::string_view>) {
      const std::string_view text(key);
      // A map without a table compares keys alone, and its hashes are made when the table
      // is built: the key is hashed only for a map that keeps one.
      const std::size_t hash = slots_.empty() ? 0 : hash_of(text);
      std::size_t at = position(text, hash);
      if (at != npos) {
        entries_[at].second = std::move(value);
        return entries_[at].second;
      }
      return append(std::forward<K>(key), std::move(value), hash);
    } else {
      return set(std::string(std::forward<K>(key)), std::move(value));
    }
  }
  // The same with the key's hash given (key_hash(key)).
  template <typename K>
  V& set_hashed(K&& key, std::size_t hash, V value) {
    static_assert(std::is_convertible_v<const K&, std::string_view>);
    std::size_t at = entries_.empty() ? npos : position(std::string_view(key), hash);
    if (at != npos) {
      entries_[at].second = std::move(value);
      return entries_[at].second;
    }
    return append(std::forward<K>(key), std::move(value), hash);
  }
  // Appends an entry made from `args` (none: a value-initialized one) under `key`, which the
  // caller knows is no key of the map (each name of a list of distinct names, or one just
  // looked up and not found): the key is not searched for, and the value is made in its
  // entry. Appending a present key this way would leave two entries under it.
  template <typename K, typename... Args>
  V& append_new(K&& key, Args&&... args) {
    static_assert(std::is_convertible_v<const K&, std::string_view>);
    const std::size_t hash = slots_.empty() ? 0 : hash_of(std::string_view(key));
    return append_made(std::forward<K>(key), hash, std::forward<Args>(args)...);
  }
  // The same with the key's hash given (key_hash(key)).
  template <typename K, typename... Args>
  V& append_new_hashed(K&& key, std::size_t hash, Args&&... args) {
    static_assert(std::is_convertible_v<const K&, std::string_view>);
    return append_made(std::forward<K>(key), hash, std::forward<Args>(args)...);
  }
  // Stores `make()` under `key` when the key is absent, and leaves a present entry as it
  // is (`make` is then not called). The key is hashed once for the test and the insertion.
  // True when the entry was added.
  template <typename Make>
  bool insert_if_absent(std::string_view key, Make&& make) {
    const std::size_t hash = slots_.empty() ? 0 : hash_of(key);
    if (!entries_.empty() && position(key, hash) != npos) return false;
    append(key, V(std::forward<Make>(make)()), hash);
    return true;
  }
  // The same with the key's hash given (key_hash(key)).
  template <typename Make>
  bool insert_if_absent(std::string_view key, std::size_t hash, Make&& make) {
    if (!entries_.empty() && position(key, hash) != npos) return false;
    append(key, V(std::forward<Make>(make)()), hash);
    return true;
  }
  // Stores a value made from `args` (none: a value-initialized one) under `key`, built in its
  // entry when the key is appended, so that a value that is costly to move is made where it
  // stays; a present entry is replaced by it, as `set` does.
  template <typename K, typename... Args>
  V& emplace(K&& key, Args&&... args) {
    static_assert(std::is_convertible_v<const K&, std::string_view>);
    const std::string_view text(key);
    const std::size_t hash = slots_.empty() ? 0 : hash_of(text);
    if (const std::size_t at = position(text, hash); at != npos) {
      entries_[at].second = V(std::forward<Args>(args)...);
      return entries_[at].second;
    }
    return append_made(std::forward<K>(key), hash, std::forward<Args>(args)...);
  }
  // The hash of a key as the map computes it, and the one kept for the entry at `i`.
  static std::size_t key_hash(std::string_view key) noexcept { return hash_of(key); }
  std::size_t hash_at(std::size_t i) const noexcept {
    return slots_.empty() ? hash_of(entries_[i].first) : hashes_[i];
  }
  // The same as set, under the names of the sequence interface.
  void emplace_back(std::string key, V value) { set(std::move(key), std::move(value)); }
  void push_back(Entry entry) { set(std::move(entry.first), std::move(entry.second)); }

  // Removes the entry; false when there was none. Later entries keep their order.
  bool erase(std::string_view key) {
    std::size_t at = position(key);
    if (at == npos) return false;
    // The entry's slot is emptied where it stands and the later entries' slots are numbered
    // one down, in place of rebuilding the table from every entry's hash.
    if (!slots_.empty()) unplace(at);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    if (!slots_.empty()) hashes_.erase(hashes_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }
  void clear() noexcept {
    entries_.clear();
    hashes_.clear();
    slots_.clear();
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(e.first);
    return out;
  }
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  // A map of the same keys in the same order, with the same table, each value written by
  // `make(value, into)` into a value-initialized one of the new map: the values are made
  // once, in place, where a copy would copy them to be replaced. The new map's entries stay
  // where they are while it is made (`into` may be kept until it is returned).
  template <typename Make>
  OrderedMap map_values(Make&& make) const {
    OrderedMap out;
    if (entries_.empty()) return out;
    out.entries_.reserve(entries_.size());
    for (const Entry& e : entries_) {
      out.entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(e.first),
                                std::forward_as_tuple());
      make(e.second, out.entries_.back().second);
    }
    if (!slots_.empty()) {
      out.hashes_ = hashes_;
      out.slots_ = slots_;
    }
    return out;
  }

  // The map `a` with every entry of `b` stored into it in `b`'s order, as `set` stores them:
  // the same entries in the same order as a copy of `a` given each of them. The entries are
  // made in storage taken once for both maps; a key of `b` is first compared with the entry
  // after the one the previous key was found at (maps of one lineage hold their common keys
  // in one order), and hashed only where that fails and the result keeps a table (with the
  // hash `b` keeps, when it keeps one: both hash alike). A value equal to the one held is
  // left as it is.
  static OrderedMap united(const OrderedMap& a, const OrderedMap& b) {
    if (a.entries_.empty()) return b;
    OrderedMap out;
    out.entries_.reserve(a.entries_.size() + b.entries_.size());
    out.entries_.insert(out.entries_.end(), a.entries_.begin(), a.entries_.end());
    if (!a.slots_.empty()) {
      out.hashes_.reserve(a.entries_.size() + b.entries_.size());
      out.hashes_.insert(out.hashes_.end(), a.hashes_.begin(), a.hashes_.end());
      out.slots_ = a.slots_;
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < b.entries_.size(); ++i) {
      const Entry& e = b.entries_[i];
      std::size_t hash = 0;
      std::size_t at = npos;
      if (out.holds_at(next, e.first)) {
        at = next;
      } else {
        if (!out.slots_.empty()) hash = b.slots_.empty() ? hash_of(e.first) : b.hashes_[i];
        at = out.position(e.first, hash);
      }
      if (at != npos) {
        next = at + 1;
        if (!(out.entries_[at].second == e.second)) out.entries_[at].second = e.second;
        continue;
      }
      // The map keeps no table yet: append builds it, with the hashes, once it is due.
      V value = e.second;
      out.append(e.first, std::move(value), hash);
      next = out.entries_.size();
    }
    return out;
  }

  const_iterator begin() const noexcept { return entries_.cbegin(); }
  const_iterator end() const noexcept { return entries_.cend(); }
  // Mutable iteration changes values only; keys must stay as they are.
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const Entry& operator[](std::size_t i) const { return entries_[i]; }
  // The value of the entry at `i`, writable: its key stays as it is.
  V& value_at(std::size_t i) { return entries_[i].second; }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    return a.entries_ == b.entries_;
  }

  // The table holds positions, not addresses, so copies and moves carry it over as it is.
  // A small map has neither hashes nor a table, and many maps copied are empty (a feature's
  // unnamed dependencies): only the lists that hold something are copied.
  OrderedMap(const OrderedMap& other) {
    if (other.entries_.empty()) return;
    entries_ = other.entries_;
    if (!other.slots_.empty()) {
      hashes_ = other.hashes_;
      slots_ = other.slots_;
    }
  }
  OrderedMap& operator=(const OrderedMap&) = default;
  OrderedMap(OrderedMap&& other) noexcept
      : entries_(std::move(other.entries_)),
        hashes_(std::move(other.hashes_)),
        slots_(std::move(other.slots_)) {
    other.clear();
  }
  OrderedMap& operator=(OrderedMap&& other) noexcept {
    if (this != &other) {
      entries_ = std::move(other.entries_);
      hashes_ = std::move(other.hashes_);
      slots_ = std::move(other.slots_);
      other.clear();
    }
    return *this;
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  static constexpr std::size_t kIndexFrom = 16;

  // Keys are short names. Eight bytes at a time with one multiply each; the last one to
  // seven bytes are read in at most two loads (overlapping where the key is shorter than
  // eight); a final mix makes the low bits that pick a slot depend on every byte.
  __extension__ typedef unsigned __int128 Wide;
  static std::uint64_t load64(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  static std::uint64_t load32(const char* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  }
  static std::size_t hash_of(std::string_view key) noexcept {
    const char* p = key.data();
    std::size_t n = key.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xC2B2AE3D27D4EB4Full);
    for (; n >= 8; n -= 8, p += 8) {
      h = (h ^ load64(p)) * 0x87C37B91114253D5ull;
      h ^= h >> 31;
    }
    std::uint64_t tail = 0;
    if (n >= 4) {
      tail = load32(p) | (load32(p + n - 4) << 32);
    } else if (n > 0) {
      tail = static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) |
             static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
             static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
    }
    // The full 128-bit product, its halves folded: its high half depends on every bit of
    // the state, so the low bits that pick a slot do too, with one multiply.
    const Wide product = static_cast<Wide>(h ^ tail) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(static_cast<std::uint64_t>(product) ^
                                    static_cast<std::uint64_t>(product >> 64));
  }
  // Key equality without a library call: with no call in it a lookup is a leaf function,
  // which saves and restores no registers.
  [[gnu::always_inline]] static bool same_key(std::string_view a, std::string_view b) noexcept {
    return shared::text::same_short_text(a, b);
  }
  std::size_t position(std::string_view key) const noexcept {
    if (entries_.empty()) return npos;
    // A map without a table compares keys alone.
    return position(key, slots_.empty() ? 0 : hash_of(key));
  }
  std::size_t position(std::string_view key, std::size_t hash) const noexcept {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (same_key(entries_[i].first, key)) return i;
      }
      return npos;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      const std::uint32_t slot = slots_[s];
      if (slot == 0) return npos;
      const std::size_t i = slot - 1;
      if (hashes_[i] == hash && same_key(entries_[i].first, key)) return i;
    }
  }
  // Appends an entry whose key is known to be absent.
  // Takes its arguments by reference, so no extra move of them is made.
  template <typename K>
  V& append(K&& key, V&& value, std::size_t hash) {
    return append_made(std::forward<K>(key), hash, std::move(value));
  }
  // The same with the value made in its entry from `args`.
  template <typename K, typename... Args>
  V& append_made(K&& key, std::size_t hash, Args&&... args) {
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    if (!slots_.empty()) {
      hashes_.push_back(hash);
      if (entries_.size() * 2 > slots_.size()) {
        build_index(slots_.size() * 2);
      } else {
        place(entries_.size() - 1);
      }
    } else if (entries_.size() >= kIndexFrom) {
      build_index(kIndexFrom * 4);
    }
    return entries_.back().second;
  }
  // Puts entry `i` into the first free slot of its probe sequence.
  void place(std::size_t i) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hashes_[i] & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(i + 1);
  }
  // Takes entry `i` out of the table before the entry itself is removed: its slot is freed
  // and the entries after it in its probe run move back over the gap where their own probe
  // sequences allow (so every run still ends at a free slot), then every slot of a later
  // entry is numbered one down, as those entries each move down one place.
  [[gnu::noinline]] void unplace(std::size_t i) noexcept {
    const std::size_t mask = slots_.size() - 1;
    const auto held = static_cast<std::uint32_t>(i + 1);
    std::size_t gap = hashes_[i] & mask;
    while (slots_[gap] != held) gap = (gap + 1) & mask;
    for (std::size_t next = (gap + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
      const std::size_t home = hashes_[slots_[next] - 1] & mask;
      // The entry at `next` stays where its home lies cyclically in (gap, next].
      const bool stays = gap <= next ? (gap < home && home <= next) : (gap < home || home <= next);
      if (stays) continue;
      slots_[gap] = slots_[next];
      gap = next;
    }
    slots_[gap] = 0;
    for (std::uint32_t& slot : slots_) slot -= slot > held ? 1 : 0;
  }
  // Rebuilds the table with `capacity` slots (a power of two, kept at least twice the
  // number of entries so probe runs stay short and a free slot always ends them).
  // A small map keeps no hashes: they are made here for its entries. Kept out of line: it
  // runs once per map that grows large, and its loops stay out of the callers that append.
  [[gnu::noinline]] void build_index(std::size_t capacity) {
    while (capacity < entries_.size() * 2) capacity *= 2;
    if (hashes_.size() != entries_.size()) {
      hashes_.clear();
      hashes_.reserve(std::max(entries_.capacity(), kIndexFrom));
      for (const Entry& e : entries_) hashes_.push_back(hash_of(e.first));
    }
    slots_.assign(capacity, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
  }

  std::vector<Entry> entries_;
  // Hash of each entry's key, in entry order, while the table is kept; else empty.
  std::vector<std::size_t> hashes_;
  // Open-addressing table: entry position + 1, or 0 for a free slot; empty while small.
  std::vector<std::uint32_t> slots_;
};

}  // namespace lumora::datamodel
