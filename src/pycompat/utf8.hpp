#pragma once

// The one UTF-8 encoder and decoder of the code base.
//
// Text inside pycompat (and in every str Value) is "generalised" UTF-8: well-formed
// UTF-8 that may also hold encoded lone surrogates (U+D800..U+DFFF), because a Python
// str can hold them. Strict UTF-8, as bytes.decode('utf-8') and outside input want it,
// refuses them. Both readers share one step, `decode_step`, which also tells why and
// where a sequence is malformed, with the lengths CPython's decoder reports.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace pycompat::utf8 {

inline bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Decodes one code point at s[i] and advances i. A malformed or truncated sequence
// yields U+FFFD and advances one byte, so that no input reads past the end.
// Encoded surrogates are accepted.
inline char32_t next(std::string_view s, size_t& i) noexcept {
  // Straight-line code: this runs once per character of most text walks.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t left = s.size() - i;
  const unsigned char c = p[0];
  if (c < 0x80) {
    ++i;
    return c;
  }
  if (c >= 0xC2 && c < 0xE0) {
    if (left >= 2 && is_continuation(p[1])) {
      i += 2;
      return (char32_t{c & 0x1Fu} << 6) | (p[1] & 0x3Fu);
    }
  } else if (c >= 0xE0 && c < 0xF0) {
    if (left >= 3 && is_continuation(p[1]) && is_continuation(p[2])) {
      const char32_t r =
          (char32_t{c & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
      if (r >= 0x800) {
        i += 3;
        return r;
      }
    }
  } else if (c >= 0xF0 && c < 0xF5) {
    if (left >= 4 && is_continuation(p[1]) && is_continuation(p[2]) && is_continuation(p[3])) {
      const char32_t r = (char32_t{c & 0x07u} << 18) | (char32_t{p[1] & 0x3Fu} << 12) |
                         (char32_t{p[2] & 0x3Fu} << 6) | (p[3] & 0x3Fu);
      if (r >= 0x10000 && r <= 0x10FFFF) {
        i += 4;
        return r;
      }
    }
  }
  ++i;
  return 0xFFFD;
}

// Appends the UTF-8 form of `cp`; lone surrogates are encoded as three-byte sequences
// so that Python strings holding them survive a round trip.
inline void append(std::string& out, char32_t cp) {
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

// Number of code points of well-formed text (counts the bytes that start a sequence).
inline size_t count(std::string_view s) noexcept {
  size_t n = 0;
  for (char c : s) n += !is_continuation(static_cast<unsigned char>(c));
  return n;
}

// The code point at s[pos] read as `next` reads it, without moving; its length in `len`.
inline char32_t peek(std::string_view s, size_t pos, size_t& len) noexcept {
  size_t i = pos;
  const char32_t c = next(s, i);
  len = i - pos;
  return c;
}

// Why a sequence is malformed, in the words of CPython's decoder.
enum class Fault : uint8_t { None, InvalidStart, InvalidContinuation, UnexpectedEnd };
const char* fault_text(Fault f) noexcept;  // "invalid start byte", ...

struct Step {
  char32_t code_point;  // valid when fault == Fault::None
  size_t length;        // bytes read, or the length of the malformed part (at least 1)
  Fault fault;
};

// One sequence at s[i] (i < s.size()). With `surrogates`, encoded lone surrogates are
// accepted. A malformed part is the longest prefix that could still have begun a valid
// sequence, as CPython's decoder replaces it.
inline Step decode_step(std::string_view s, size_t i, bool surrogates) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c = p[i];
  if (c < 0x80) return {c, 1, Fault::None};
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  char32_t code;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, code = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, code = c & 0x0Fu;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED && !surrogates) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, code = c & 0x07u;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return {0, 1, Fault::InvalidStart};
  }
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) return {0, k, Fault::UnexpectedEnd};
    const unsigned char b = p[i + k];
    const bool ok = k == 1 ? (b >= low && b <= high) : is_continuation(b);
    if (!ok) return {0, k, Fault::InvalidContinuation};
    code = (code << 6) | (b & 0x3Fu);
  }
  return {code, length, Fault::None};
}

// The length of the ASCII stretch that `s` starts with, read eight bytes at a time.
inline size_t ascii_prefix(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
// Returns the byte offset of the first malformed sequence, or nothing when all is valid.
// An ASCII stretch (the whole of most texts) is widened byte by byte in one pass, which the
// compiler vectorises; the rest is decoded sequence by sequence.
inline std::optional<size_t> decode_strict(std::string_view s, std::u32string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const size_t ascii = ascii_prefix(s);
  out.clear();
  out.reserve(n);
  out.resize(ascii);
  char32_t* wide = out.data();
  for (size_t i = 0; i < ascii; ++i) wide[i] = p[i];
  for (size_t i = ascii; i < n;) {
    const Step step = decode_step(s, i, false);
    if (step.fault != Fault::None) return i;
    out.push_back(step.code_point);
    i += step.length;
  }
  return std::nullopt;
}

// Decodes (generalised) UTF-8 into code points; malformed bytes read as U+FFFD.
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);

// Validates generalised UTF-8 and counts its code points; false when malformed.
bool scan(std::string_view s, size_t& code_points, bool& ascii) noexcept;
// Replaces each malformed part with U+FFFD (encoded surrogates are kept).
std::string repair(std::string_view s);
// Byte offset of code point `index` (index <= length) of well-formed text.
size_t offset(std::string_view s, size_t index) noexcept;

}  // namespace pycompat::utf8
