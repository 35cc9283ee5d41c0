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

bool scan(std::string_view s, size_t& code_points, bool& ascii) noexcept {
  const size_t n = s.size();
  size_t i = ascii_prefix(s);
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
