#pragma once
// Text helpers with Python's str semantics that the shared services need: Unicode white
// space (str.isspace), full case mapping (str.upper, str.lower), word characters of `re`
// (\w), and the quote and comment helpers of SQL text that the templates, the query modes
// and the parser share. Text is UTF-8 throughout; pycompat/utf8.hpp walks it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace lumora::shared::text {

// FNV-1a (64 bits) of the bytes: the same in every run. For the short names the passes
// hash for their own tables, a few operations a byte cost less than a call.
inline std::uint64_t fnv1a64(std::string_view text) noexcept {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// Eight or four bytes of a text as one word, wherever they lie.
[[gnu::always_inline]] inline std::uint64_t load_word64(const char* at) noexcept {
  std::uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}
[[gnu::always_inline]] inline std::uint32_t load_word32(const char* at) noexcept {
  std::uint32_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}
// Whether two texts are the same, compared in line without a library call: the names the
// engine's tables hold are short, so they are compared eight bytes at a time (the last word
// overlapping where the length is no multiple of eight), or four, or byte by byte.
[[gnu::always_inline]] inline bool same_short_text(std::string_view a,
                                                   std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load_word64(p + i) != load_word64(q + i)) return false;
    }
    return load_word64(p + n - 8) == load_word64(q + n - 8);
  }
  if (n >= 4)
    return load_word32(p) == load_word32(q) && load_word32(p + n - 4) == load_word32(q + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

bool is_space(char32_t c);      // str.isspace
bool is_alnum(char32_t c);      // str.isalnum
bool is_word_char(char32_t c);  // re's \w: alphanumeric or "_"

std::string upper(std::string_view s);  // str.upper (full mapping: "ß" gives "SS")
std::string lower(std::string_view s);  // str.lower

std::string_view strip(std::string_view s);  // str.strip()
// Every run of white space replaced by one space, then stripped (" ".join(s.split())).
std::string collapse_whitespace(std::string_view s);
// Byte length of the white space that starts the text / ends the text.
std::size_t leading_space(std::string_view s);
bool is_all_space(std::string_view s);

// An identifier or literal without its enclosing quotes: a text that starts and ends with a
// single quote, a backtick or a double quote loses them; after backticks or double quotes
// every single quote left inside is doubled. Any other text comes back unchanged.
std::string remove_quotes(std::string_view identifier);
// The value of a double-quoted name written as one token ("it's", "a""b"): its inner text
// with each pair of double quotes read as one, an apostrophe kept as one character. Any
// other text (no double quote at both ends, or a lone double quote inside, as in the text
// of several tokens "a" + "b") loses its quotes as remove_quotes says.
std::string unquote_name(std::string_view token);

// Appends the text with backslash, single quote, line feed, carriage return and tab written
// as backslash escapes (\\, \', \n, \r, \t); every other byte unchanged.
void append_backslash_escaped(std::string& out, std::string_view text);

// The text with each pair of adjacent single quotes ('') made one.
std::string undouble_single_quotes(std::string_view text);

// The text without SQL comments: line comments become one line feed, block comments go,
// runs of blank lines collapse and the ends are trimmed. Quotes are not looked at.
std::string strip_sql_comments(std::string_view text);

// Reads `text` as SQL and calls `on_break(i)` at each line feed of its code: one inside quoted
// text ('...', "..." or `...`) or a block comment belongs to them and is read over, and a "--"
// inside them opens nothing; the line feed that ends a line comment is one of the code's.
// Returns whether the text ends inside a line comment.
template <class OnBreak>
bool walk_code_line_breaks(std::string_view text, OnBreak&& on_break) {
  char quote = 0;      // the open quote, or 0
  bool block = false;  // inside /* ... */
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (block) {
      if (c == '*' && next == '/') {
        block = false;
        ++i;
      }
    } else if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote closes and opens again
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '/' && next == '*') {
      block = true;
      ++i;
    } else if (c == '-' && next == '-') {
      const std::size_t end = text.find('\n', i);
      if (end == std::string_view::npos) return true;
      i = end - 1;  // the line feed ends the comment and is read next
    } else if (c == '\n') {
      on_break(i);
    }
  }
  return false;
}

// Whether `text` ends inside a line comment, so that whatever is written after it on its line
// would be part of the comment.
inline bool ends_in_line_comment(std::string_view text) {
  return walk_code_line_breaks(text, [](std::size_t) {});
}

}  // namespace lumora::shared::text
