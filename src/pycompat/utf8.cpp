#include "pycompat/utf8.hpp"

#include <cstring>

namespace pycompat::utf8 {

const char* fault_text(Fault f) noexcept {
  switch (f) {
    case Fault::InvalidStart:
      return "invalid start byte";
    case Fault::InvalidContinuation:
      return "invalid continuation byte";
    case Fault::UnexpectedEnd:
      return "unexpected end of data";
    case Fault::None:
      break;
  }
  return "";
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) out.push_back(next(s, i));
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append(out, c);
  return out;
}

namespace {

// ascii_prefix for the texts a str is made from, which are mostly ASCII throughout and
// often long (a query's text, the SQL written): 32 bytes are tested per step, a last part
// of a word or more is tested by the word that ends the text (overlapping bytes already
// passed), and a text of four to seven bytes by two overlapping loads. Only a text with a
// byte above 0x7F (or of fewer than four bytes) is walked byte by byte, from the word that
// holds that byte, to find where it is.
size_t ascii_length(std::string_view s) noexcept {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const char* p = s.data();
  const size_t n = s.size();
  auto word = [p](size_t at) {
    uint64_t w;
    std::memcpy(&w, p + at, sizeof w);
    return w;
  };
  size_t i = 0;
  if (n >= 8) {
    for (; i + 32 <= n; i += 32)
      if (((word(i) | word(i + 8) | word(i + 16) | word(i + 24)) & kHigh) != 0) break;
    for (; i + 8 <= n; i += 8)
      if ((word(i) & kHigh) != 0) break;
    if (i + 8 > n && (word(n - 8) & kHigh) == 0) return n;
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, p, sizeof head);
    std::memcpy(&tail, p + n - 4, sizeof tail);
    if (((head | tail) & 0x80808080u) == 0) return n;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool scan(std::string_view s, size_t& code_points, bool& ascii) noexcept {
  const size_t n = s.size();
  size_t i = ascii_length(s);
  ascii = i == n;
  size_t count = i;
  while (i < n) {
    const Step step = decode_step(s, i, true);
    if (step.fault != Fault::None) return false;
    i += step.length;
    ++count;
  }
  code_points = count;
  return true;
}

std::string repair(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    const Step step = decode_step(s, i, true);
    if (step.fault == Fault::None)
      out.append(s.substr(i, step.length));
    else
      out += "\xEF\xBF\xBD";
    i += step.length;
  }
  return out;
}

size_t offset(std::string_view s, size_t index) noexcept {
  // Each byte of a leading ASCII stretch is one code point: the stretch within the first
  // `index` bytes is passed eight bytes at a time.
  size_t i = ascii_prefix(s.substr(0, index));
  index -= i;
  while (index > 0 && i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    --index;
  }
  return i;
}

}  // namespace pycompat::utf8
