#include "lumora/_engine/shared/text.hpp"

#include <array>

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

std::string undouble_single_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
  }
  return out;
}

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

std::string unquote_name(std::string_view token) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return remove_quotes(token);
  const std::string_view inner = token.substr(1, token.size() - 2);
  std::size_t at = inner.find('"');
  if (at == std::string_view::npos) return std::string(inner);
  std::string out;
  out.reserve(inner.size());
  std::size_t from = 0;
  while (at != std::string_view::npos) {
    // Inside one name a double quote is always doubled; a lone one ends a name, so the
    // text is no single name.
    if (at + 1 >= inner.size() || inner[at + 1] != '"') return remove_quotes(token);
    out.append(inner.substr(from, at + 1 - from));
    from = at + 2;
    at = inner.find('"', from);
  }
  out.append(inner.substr(from));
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
      char32_t c = pycompat::utf8::next(s, k);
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

namespace {

// For each byte, the letter of its backslash escape, or 0 when the byte is written as it is.
constexpr std::array<char, 256> kEscapeLetter = [] {
  std::array<char, 256> table{};
  table[static_cast<unsigned char>('\\')] = '\\';
  table[static_cast<unsigned char>('\'')] = '\'';
  table[static_cast<unsigned char>('\n')] = 'n';
  table[static_cast<unsigned char>('\r')] = 'r';
  table[static_cast<unsigned char>('\t')] = 't';
  return table;
}();

}  // namespace

void append_backslash_escaped(std::string& out, std::string_view text) {
  const char* from = text.data();
  const char* const end = from + text.size();
  while (true) {
    // Each run of bytes written as they are is copied at once.
    const char* stop = from;
    while (stop != end && kEscapeLetter[static_cast<unsigned char>(*stop)] == 0) ++stop;
    out.append(from, static_cast<std::size_t>(stop - from));
    if (stop == end) return;
    const char escape[2] = {'\\', kEscapeLetter[static_cast<unsigned char>(*stop)]};
    out.append(escape, 2);
    from = stop + 1;
  }
}

}  // namespace lumora::shared::text
