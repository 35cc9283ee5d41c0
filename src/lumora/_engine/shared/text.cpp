#include "lumora/_engine/shared/text.hpp"

#include "pycompat/text.hpp"
#include "pycompat/unicode.hpp"
#include "pycompat/utf8.hpp"

namespace lumora::shared::text {

bool is_space(char32_t c) { return pycompat::unicode::is_space(c); }

bool is_alnum(char32_t c) { return pycompat::unicode::is_alnum(c); }

bool is_word_char(char32_t c) { return c == '_' || is_alnum(c); }

std::string upper(std::string_view s) { return pycompat::upper(s); }

std::string lower(std::string_view s) { return pycompat::lower(s); }

std::size_t leading_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_space(pycompat::utf8::next(s, j))) break;
    i = j;
  }
  return i;
}

std::string_view strip(std::string_view s) { return pycompat::strip(s); }

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    char32_t c = pycompat::utf8::next(s, i);
    if (is_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(s.substr(start, i - start));
  }
  return out;
}

bool is_all_space(std::string_view s) { return leading_space(s) == s.size(); }

}  // namespace lumora::shared::text
