#include "lumora/_engine/shared/text.hpp"

#include "pycompat/text.hpp"
#include "pycompat/unicode.hpp"

namespace lumora::shared::text {

char32_t decode(std::string_view s, std::size_t& i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cont = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((cont & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_space(char32_t c) { return pycompat::unicode::is_space(c); }

bool is_alnum(char32_t c) { return pycompat::unicode::is_alnum(c); }

bool is_word_char(char32_t c) { return c == '_' || is_alnum(c); }

std::string upper(std::string_view s) { return pycompat::upper(s); }

std::string lower(std::string_view s) { return pycompat::lower(s); }

std::size_t leading_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_space(decode(s, j))) break;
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
    char32_t c = decode(s, i);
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

std::string remove_quotes(std::string_view identifier) {
  if (identifier.empty()) return {};
  char q = identifier.front();
  if ((q != '\'' && q != '`' && q != '"') || identifier.back() != q) return std::string(identifier);
  std::string_view inner =
      identifier.size() >= 2 ? identifier.substr(1, identifier.size() - 2) : std::string_view{};
  if (q == '\'') return std::string(inner);
  std::string out;
  out.reserve(inner.size());
  for (char c : inner) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

namespace {

// A line feed followed by white space that holds another line feed becomes one line feed
// (re.sub(r"\n\s*\n", "\n", ...): the white space run is taken up to its last line feed).
std::string collapse_blank_lines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\n') {
      out += s[i++];
      continue;
    }
    std::size_t j = i + 1;
    std::size_t last_newline = i;
    while (j < s.size()) {
      std::size_t k = j;
      char32_t c = decode(s, k);
      if (!is_space(c)) break;
      if (c == U'\n') last_newline = j;
      j = k;
    }
    out += '\n';
    i = last_newline + 1;
  }
  return out;
}

}  // namespace

std::string strip_sql_comments(std::string_view input) {
  // 1. "--" to the end of its line, with the line feed, becomes one line feed.
  std::string step1;
  step1.reserve(input.size());
  for (std::size_t i = 0; i < input.size();) {
    if (input.compare(i, 2, "--") == 0) {
      std::size_t nl = input.find('\n', i + 2);
      step1 += '\n';
      i = nl == std::string_view::npos ? input.size() : nl + 1;
    } else {
      step1 += input[i++];
    }
  }
  // 2. "/*" up to the next "*/" goes; an unclosed "/*" stays.
  std::string step2;
  step2.reserve(step1.size());
  for (std::size_t i = 0; i < step1.size();) {
    if (step1.compare(i, 2, "/*") == 0) {
      std::size_t close = step1.find("*/", i + 2);
      if (close != std::string::npos) {
        i = close + 2;
        continue;
      }
    }
    step2 += step1[i++];
  }
  // 3. Runs of blank lines collapse; 4. white space goes at both ends.
  return std::string(strip(collapse_blank_lines(step2)));
}

}  // namespace lumora::shared::text
