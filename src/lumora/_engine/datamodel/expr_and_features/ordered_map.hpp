#pragma once
// An insertion-ordered map from text keys to values: the container of feature sets,
// parameter lists and dependency maps. Iteration follows insertion order; storing under
// an existing key replaces the value in place. Small maps are searched linearly; from
// kIndexFrom entries on, a sorted index keeps lookups logarithmic.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

  // The value under `key`, or null.
  const V* find(std::string_view key) const noexcept {
    std::size_t at = position(key);
    return at == npos ? nullptr : &entries_[at].second;
  }
  V* find(std::string_view key) noexcept {
    std::size_t at = position(key);
    return at == npos ? nullptr : &entries_[at].second;
  }
  bool contains(std::string_view key) const noexcept { return position(key) != npos; }
  // The entry's place in insertion order, or npos.
  std::size_t index_of(std::string_view key) const noexcept { return position(key); }

  // Stores `value` under `key`: replaces in place when present, appends otherwise.
  V& set(std::string key, V value) {
    std::size_t at = position(key);
    if (at != npos) {
      entries_[at].second = std::move(value);
      return entries_[at].second;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (index_) {
      index_->emplace(entries_.back().first, entries_.size() - 1);
    } else if (entries_.size() >= kIndexFrom) {
      build_index();
    }
    return entries_.back().second;
  }
  // The same as set, under the names of the sequence interface.
  void emplace_back(std::string key, V value) { set(std::move(key), std::move(value)); }
  void push_back(Entry entry) { set(std::move(entry.first), std::move(entry.second)); }

  // Removes the entry; false when there was none. Later entries keep their order.
  bool erase(std::string_view key) {
    std::size_t at = position(key);
    if (at == npos) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    if (index_) build_index();
    return true;
  }
  void clear() noexcept {
    entries_.clear();
    index_.reset();
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(e.first);
    return out;
  }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

  const_iterator begin() const noexcept { return entries_.cbegin(); }
  const_iterator end() const noexcept { return entries_.cend(); }
  // Mutable iteration changes values only; keys must stay as they are.
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const Entry& operator[](std::size_t i) const { return entries_[i]; }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    return a.entries_ == b.entries_;
  }

  OrderedMap(const OrderedMap& other) : entries_(other.entries_) {
    if (other.index_) build_index();
  }
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      entries_ = other.entries_;
      index_.reset();
      if (entries_.size() >= kIndexFrom) build_index();
    }
    return *this;
  }
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(OrderedMap&&) noexcept = default;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  static constexpr std::size_t kIndexFrom = 24;

  std::size_t position(std::string_view key) const noexcept {
    if (index_) {
      auto it = index_->find(key);
      return it == index_->end() ? npos : it->second;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == key) return i;
    }
    return npos;
  }
  void build_index() {
    index_ = std::make_unique<std::map<std::string, std::size_t, std::less<>>>();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
  }

  std::vector<Entry> entries_;
  std::unique_ptr<std::map<std::string, std::size_t, std::less<>>> index_;
};

}  // namespace lumora::datamodel
