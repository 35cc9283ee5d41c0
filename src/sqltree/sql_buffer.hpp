#pragma once
// The output buffer of the SQL writer. A tree's text is written in many short pieces (a
// keyword, a quote, an identifier); each is copied in place while the buffer has room,
// without a call: the buffer keeps a text whose whole length is room, and counts how much
// of it is written. The finished text is handed over as a std::string, without a copy.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace sqltree {

class SqlBuffer {
 public:
  static constexpr std::size_t npos = std::string::npos;

  SqlBuffer() = default;
  explicit SqlBuffer(std::size_t room) { store_.resize(room); }
  SqlBuffer(const SqlBuffer&) = delete;
  SqlBuffer& operator=(const SqlBuffer&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return store_.data(); }
  char* data() { return store_.data(); }
  char operator[](std::size_t i) const { return store_[i]; }
  char& operator[](std::size_t i) { return store_[i]; }
  char back() const { return store_[size_ - 1]; }
  std::string_view view() const { return {store_.data(), size_}; }
  std::string substr(std::size_t pos, std::size_t n = npos) const {
    return std::string(view().substr(pos, n));
  }
  std::size_t find(char c, std::size_t pos = 0) const { return view().find(c, pos); }
  std::size_t find(std::string_view s, std::size_t pos = 0) const { return view().find(s, pos); }

  [[gnu::always_inline]] SqlBuffer& operator+=(char c) {
    if (size_ == store_.size()) grow(1);
    store_[size_++] = c;
    return *this;
  }
  [[gnu::always_inline]] SqlBuffer& operator+=(std::string_view s) {
    append(s.data(), s.size());
    return *this;
  }
  [[gnu::always_inline]] SqlBuffer& operator+=(const std::string& s) {
    append(s.data(), s.size());
    return *this;
  }
  SqlBuffer& operator+=(const char* s) {
    append(s, std::strlen(s));
    return *this;
  }
  void push_back(char c) { *this += c; }
  [[gnu::always_inline]] void append(const char* s, std::size_t n) {
    if (store_.size() - size_ < n) grow(n);
    copy(store_.data() + size_, s, n);
    size_ += n;
  }
  [[gnu::always_inline]] void append(std::string_view s) { append(s.data(), s.size()); }
  void append(std::string_view s, std::size_t pos, std::size_t n) { append(s.substr(pos, n)); }
  void append(std::size_t n, char c) {
    if (store_.size() - size_ < n) grow(n);
    std::memset(store_.data() + size_, c, n);
    size_ += n;
  }

  // Room for `n` bytes more, counted as written: the caller writes them at the pointer.
  [[gnu::always_inline]] char* extend(std::size_t n) {
    if (store_.size() - size_ < n) grow(n);
    char* at = store_.data() + size_;
    size_ += n;
    return at;
  }

  // Shrinking drops the text past `n`; growing writes `c` there.
  void resize(std::size_t n, char c = '\0') {
    if (n > size_) {
      append(n - size_, c);
    } else {
      size_ = n;
    }
  }
  void insert(std::size_t pos, std::string_view s) {
    const std::size_t n = s.size();
    if (store_.size() - size_ < n) grow(n);
    char* at = store_.data() + pos;
    std::memmove(at + n, at, size_ - pos);
    std::memcpy(at, s.data(), n);
    size_ += n;
  }
  void insert(std::size_t pos, std::size_t n, char c) {
    if (store_.size() - size_ < n) grow(n);
    char* at = store_.data() + pos;
    std::memmove(at + n, at, size_ - pos);
    std::memset(at, c, n);
    size_ += n;
  }

  // The written text; the buffer is left empty.
  std::string take() {
    store_.resize(size_);
    size_ = 0;
    return std::move(store_);
  }

 private:
  // Room for `n` more bytes at least. The string's capacity doubles, while its length (the
  // room) grows by at most a step at a time: the bytes of new room are set before they are
  // written, and a short step sets them in a few vector stores.
  void grow(std::size_t n) {
    constexpr std::size_t kStep = 1024;
    const std::size_t want = size_ + n;
    // Doubling up to the step; at first, the room of the string itself (no allocation).
    std::size_t room = store_.size() + (store_.size() < kStep ? store_.size() : kStep);
    if (room < 15) room = 15;
    if (room < want) room = want;
    if (room > store_.capacity()) {
      std::size_t capacity = store_.capacity() * 2;
      store_.reserve(capacity < room ? room : capacity);
    }
    store_.resize(room);
  }
  // A short piece is copied with a few loads and stores of its own bytes, a long one by
  // memcpy.
  [[gnu::always_inline]] static void copy(char* to, const char* from, std::size_t n) {
    if (n >= 8) {
      if (n > 16) {
        std::memcpy(to, from, n);
        return;
      }
      std::uint64_t a, b;
      std::memcpy(&a, from, 8);
      std::memcpy(&b, from + n - 8, 8);
      std::memcpy(to, &a, 8);
      std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, from, 4);
      std::memcpy(&b, from + n - 4, 4);
      std::memcpy(to, &a, 4);
      std::memcpy(to + n - 4, &b, 4);
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }

  std::string store_;  // its whole length is room; the first size_ bytes are written
  std::size_t size_ = 0;
};

}  // namespace sqltree
