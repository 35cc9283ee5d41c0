#pragma once
// Places of names, found by the names' hashes: the caller keeps the names where it likes and
// files each one's place (a pointer to it, or its index plus one in a list); a lookup hashes
// the name once and compares it in line with the names of the places it meets. The hash is
// the feature maps' one, which reads a name eight bytes at a time (the names filed are
// feature and CTE names, often longer than a word), and mixes every byte into the low bits
// that pick a slot. Open
// addressing over a power-of-two table kept at most half full, one block whatever the
// count of names (no node per name), so that a handful of names and a few hundred cost
// alike. A place that is `Place{}` (null, 0) marks an empty slot.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "lumora/_engine/shared/text.hpp"

namespace lumora::sqlg {

template <class Place>
class NamePlaces {
 public:
  // Room for `count` names before the first is filed, so that filing them never grows the
  // table.
  void reserve(std::size_t count) {
    if (count_ == 0 && slots_.size() < 2 * count) slots_.assign(room_for(2 * count), Place{});
  }

  // The place filed for `name`, or Place{}: `name_of(place)` is the name of a place.
  template <class NameOf>
  Place find(std::string_view name, const NameOf& name_of) const {
    if (slots_.empty()) return Place{};
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(name) & mask;; i = (i + 1) & mask) {
      const Place place = slots_[i];
      if (place == Place{} || shared::text::same_short_text(name_of(place), name)) return place;
    }
  }

  // Files `place` for `name`, unless a place of that name is filed already; returns the
  // place filed for the name. One search of the table does both; the table grows to four
  // times the names when it would be more than half full, every name hashed again.
  template <class NameOf>
  Place file(std::string_view name, Place place, const NameOf& name_of) {
    if (slots_.size() < 2 * (count_ + 1)) {
      std::vector<Place> old(room_for(4 * (count_ + 1)), Place{});
      old.swap(slots_);
      for (const Place filed : old)
        if (filed != Place{}) *free_slot(hash(name_of(filed))) = filed;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(name) & mask;; i = (i + 1) & mask) {
      Place& slot = slots_[i];
      if (slot == Place{}) {
        slot = place;
        ++count_;
        return place;
      }
      if (shared::text::same_short_text(name_of(slot), name)) return slot;
    }
  }

 private:
  static std::size_t hash(std::string_view name) noexcept {
    return datamodel::OrderedMap<std::size_t>::key_hash(name);
  }
  static std::size_t room_for(std::size_t room) {
    std::size_t size = 16;
    while (size < room) size *= 2;
    return size;
  }
  Place* free_slot(std::size_t name_hash) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = name_hash & mask;
    while (slots_[i] != Place{}) i = (i + 1) & mask;
    return &slots_[i];
  }

  std::vector<Place> slots_;
  std::size_t count_ = 0;
};

}  // namespace lumora::sqlg
