#pragma once

// Internals shared by the library's source files; not part of the public surface.

#include <cstring>
#include <new>

#include "pycompat/value.hpp"

namespace pycompat::detail {

// An immutable UTF-8 string stored right after its header in one allocation.
class StrData final : public HeapObject {
 public:
  // `text` must be valid (generalised) UTF-8; `code_points` its length.
  static StrData* create(std::string_view text, size_t code_points, bool ascii);
  static void operator delete(void* p) { ::operator delete(p); }

  std::string_view view() const noexcept { return {data(), size_}; }
  size_t code_points() const noexcept { return code_points_; }
  bool ascii() const noexcept { return ascii_; }
  int64_t hash() const noexcept;
  const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }

 private:
  StrData() = default;
  char* mutable_data() noexcept { return reinterpret_cast<char*>(this + 1); }

  size_t size_ = 0;
  size_t code_points_ = 0;
  mutable std::atomic<int64_t> hash_{0};
  mutable std::atomic<bool> hashed_{false};
  bool ascii_ = false;
};

class BytesData final : public HeapObject {
 public:
  explicit BytesData(std::string_view d) : data(d) {}
  std::string data;
};

template <class T>
class Box final : public HeapObject {
 public:
  explicit Box(T v) : value(std::move(v)) {}
  T value;
};

using BigIntBox = Box<BigInt>;
using DateBox = Box<Date>;
using DateTimeBox = Box<DateTime>;
using TimeDeltaBox = Box<TimeDelta>;
using DecimalBox = Box<Decimal>;

// Builds a str Value from text known to be valid UTF-8 with a known length.
Value make_str_unchecked(std::string_view text, size_t code_points, bool ascii);
const StrData& str_data(const Value& v) noexcept;

// --- UTF-8 -----------------------------------------------------------------------
// Decodes one code point at s[i] and advances i. Text is expected to be
// (generalised) UTF-8; a malformed or truncated sequence yields U+FFFD and advances
// one byte, so that no input reads past the end.
inline char32_t utf8_next(std::string_view s, size_t& i) noexcept {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  auto cont = [&](size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto b = [&](size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  };
  if (c >= 0xC2 && c < 0xE0 && cont(1)) {
    char32_t r = ((c & 0x1Fu) << 6) | b(1);
    i += 2;
    return r;
  }
  if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
    char32_t r = ((c & 0x0Fu) << 12) | (b(1) << 6) | b(2);
    if (r >= 0x800) {
      i += 3;
      return r;
    }
  } else if (c >= 0xF0 && c < 0xF5 && cont(1) && cont(2) && cont(3)) {
    char32_t r = ((c & 0x07u) << 18) | (b(1) << 12) | (b(2) << 6) | b(3);
    if (r >= 0x10000 && r <= 0x10FFFF) {
      i += 4;
      return r;
    }
  }
  ++i;
  return 0xFFFD;
}

// Appends the (generalised) UTF-8 form of `cp`; lone surrogates are encoded as
// three-byte sequences so that Python strings holding them survive a round trip.
inline void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Validates UTF-8 (accepting encoded surrogates); counts code points.
// Returns false when the text is malformed.
bool utf8_scan(std::string_view s, size_t& code_points, bool& ascii) noexcept;
// Replaces malformed sequences with U+FFFD, as bytes.decode('utf-8', 'replace').
std::string utf8_repair(std::string_view s);
// Decodes into code points.
std::u32string utf8_decode(std::string_view s);
std::string utf8_encode(std::u32string_view s);
// Byte offset of code point `index` (index <= length).
size_t utf8_offset(std::string_view s, size_t index) noexcept;

// --- hashing -----------------------------------------------------------------------
int64_t hash_bytes(std::string_view s) noexcept;
int64_t hash_int64(int64_t v) noexcept;
int64_t hash_double(double v) noexcept;
constexpr int64_t kHashModulus = (int64_t{1} << 61) - 1;

// Numeric comparison across bool/int/bigint/float/Decimal: -1, 0, 1, or 2 when
// unordered (nan). Both values must be numeric (is_number() or Decimal).
int compare_numbers(const Value& a, const Value& b);
bool is_numeric(const Value& v) noexcept;

[[noreturn]] void throw_type(const std::string& message);

// Bounds the nesting of recursive operations (==, <, hash, deep copy) so that deeply
// nested values raise RecursionError, as Python does, instead of exhausting the stack.
class DepthGuard {
 public:
  explicit DepthGuard(const char* what) {
    if (++depth() > 900) {
      --depth();
      throw RecursionError(std::string("maximum recursion depth exceeded ") + what);
    }
  }
  ~DepthGuard() { --depth(); }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  static int& depth() noexcept {
    thread_local int d = 0;
    return d;
  }
};

// The order in which Python's sort (with `<`) places `keys`: a stable permutation.
std::vector<size_t> sort_order(const std::vector<Value>& keys);

}  // namespace pycompat::detail
