#pragma once

// A fixed table from names to values, filled once and then only read: open addressing
// over a power-of-two array kept at most a quarter full, so that a lookup is one hash
// and, almost always, one comparison. Used for the library's word lists (argument
// names, keywords, function names, type names). Not part of the public surface.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sqltree::detail {

constexpr std::uint32_t name_hash(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// Writes the ASCII upper case of `s` into `buffer` and returns a view of it; an empty
// view when `s` is longer than the buffer (no word of the tables is that long).
template <std::size_t N>
std::string_view upper_into(std::string_view s, char (&buffer)[N]) {
  if (s.size() > N) return {};
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    buffer[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return std::string_view(buffer, s.size());
}

// The answer `make` gives for `text`, kept on the thread for a text of at most 8 bytes: 8
// entries for each caller (each `make`), by the whole text (its bytes and its length), so an
// entry never stands for another text. For answers that depend on the text alone. A text of
// at most 8 bytes lies in a buffer of at least 16 (the string's own, or one on the heap for a
// longer capacity): its first 8 bytes are read at once, and those past its end masked off.
template <class Make>
auto kept_for_short_text(const std::string& text, const Make& make) -> decltype(make()) {
  using Answer = decltype(make());
  const std::size_t size = text.size();
  if (size > 8) return make();
  std::uint64_t word;
  std::memcpy(&word, text.data(), sizeof word);
  if (size < 8) word &= (std::uint64_t{1} << (8 * size)) - 1;
  struct Entry {
    std::uint64_t word = 0;
    std::size_t size = 9;  // no text
    Answer answer{};
  };
  thread_local Entry kept[8];
  Entry& e = kept[(word * 0x9e3779b97f4a7c15u) >> 61];
  if (e.word == word && e.size == size) return e.answer;
  e = {word, size, make()};
  return e.answer;
}

template <class V>
class NameTable {
 public:
  explicit NameTable(std::size_t expected = 16) {
    std::size_t size = 16;
    while (size < expected * 4) size *= 2;
    slots_.resize(size);
  }

  // Adds or replaces an entry. The table keeps its own copy of the name.
  void add(std::string_view name, V value) {
    if ((count_ + 1) * 4 > slots_.size()) grow();
    Slot& slot = locate(name);
    if (!slot.used) {
      slot.used = true;
      slot.name = std::string(name);
      ++count_;
    }
    slot.value = std::move(value);
  }

  const V* find(std::string_view name) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = name_hash(name) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.name == name) return &slot.value;
    }
  }

  std::size_t size() const { return count_; }

 private:
  struct Slot {
    bool used = false;
    std::string name;
    V value{};
  };

  Slot& locate(std::string_view name) {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = name_hash(name) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.used || slot.name == name) return slot;
    }
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.clear();
    slots_.resize(old.size() * 2);
    count_ = 0;
    for (auto& slot : old)
      if (slot.used) add(slot.name, std::move(slot.value));
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace sqltree::detail
