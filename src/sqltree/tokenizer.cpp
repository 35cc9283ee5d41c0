// Splitting SQL text into tokens: words (with their keyword ids), quoted identifiers,
// strings, numbers, placeholders and operators, per dialect.

#include <optional>

#include "sqltree/ascii.hpp"
#include "sqltree/name_table.hpp"
#include "sqltree/parser_internal.hpp"

namespace sqltree {

namespace detail {

namespace {

const NameTable<std::uint16_t>& keyword_table() {
  static const NameTable<std::uint16_t> table = [] {
    NameTable<std::uint16_t> t(kKeywordCount);
    for (std::size_t i = 1; i < kKeywordCount; ++i)
      t.add(kKeywords[i], static_cast<std::uint16_t>(i));
    return t;
  }();
  return table;
}

}  // namespace

std::uint16_t keyword_of(std::string_view word) {
  char buffer[kLongestKeyword];
  std::string_view up = upper_into(word, buffer);
  if (up.empty()) return 0;
  const std::uint16_t* id = keyword_table().find(up);
  return id ? *id : 0;
}

std::string_view keyword_text(std::uint16_t keyword) { return kKeywords[keyword]; }

// Words that end an expression or a source and therefore never serve as an implicit alias.
bool is_clause_word(std::uint16_t keyword) {
  static const std::array<bool, kKeywordCount> words = [] {
    std::array<bool, kKeywordCount> w{};
    for (std::uint16_t k :
         {"FROM"_kw,      "WHERE"_kw,     "GROUP"_kw,   "HAVING"_kw,      "QUALIFY"_kw,
          "WINDOW"_kw,    "ORDER"_kw,     "LIMIT"_kw,   "OFFSET"_kw,      "UNION"_kw,
          "EXCEPT"_kw,    "INTERSECT"_kw, "JOIN"_kw,    "INNER"_kw,       "LEFT"_kw,
          "RIGHT"_kw,     "FULL"_kw,      "CROSS"_kw,   "OUTER"_kw,       "NATURAL"_kw,
          "ON"_kw,        "USING"_kw,     "AS"_kw,      "SELECT"_kw,      "WITH"_kw,
          "AND"_kw,       "OR"_kw,        "NOT"_kw,     "IS"_kw,          "IN"_kw,
          "LIKE"_kw,      "ILIKE"_kw,     "BETWEEN"_kw, "THEN"_kw,        "ELSE"_kw,
          "END"_kw,       "WHEN"_kw,      "CASE"_kw,    "ASC"_kw,         "DESC"_kw,
          "NULLS"_kw,     "FOR"_kw,       "IF"_kw,      "OVER"_kw,        "FILTER"_kw,
          "LATERAL"_kw,   "VALUES"_kw,    "SET"_kw,     "INTO"_kw,        "RETURNING"_kw,
          "FETCH"_kw,     "ESCAPE"_kw,    "COLLATE"_kw, "UNNEST"_kw,      "POSITIONAL"_kw,
          "ASOF"_kw,      "ANTI"_kw,      "SEMI"_kw,    "BY"_kw,          "ALL"_kw,
          "DISTINCT"_kw,  "RECURSIVE"_kw, "ROWS"_kw,    "RANGE"_kw,       "GROUPS"_kw,
          "PRECEDING"_kw, "FOLLOWING"_kw, "CURRENT"_kw, "UNBOUNDED"_kw,   "IGNORE"_kw,
          "RESPECT"_kw,   "WITHIN"_kw,    "AT"_kw,      "TABLESAMPLE"_kw, "PIVOT"_kw,
          "UNPIVOT"_kw})
      w[k] = true;
    return w;
  }();
  return words[keyword];
}

namespace {

// Character classes of the C locale, without the locale lookups.
constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool word_start(unsigned char c) { return is_alpha(c) || c == '_' || c >= 0x80; }
bool word_char(unsigned char c) {
  return is_alpha(c) || is_digit(c) || c == '_' || c == '$' || c >= 0x80;
}

// The characters that stand as operator tokens of their own.
constexpr std::array<bool, 256> kPunctuation = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view("()[]{},.;+-*/%=<>&|^~:!#@"))
    t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// The operator of two or three characters at the start of `rest` (the longest that
// matches), or an empty view.
std::string_view match_operator(std::string_view rest) {
  auto starts = [&](std::string_view op) { return rest.substr(0, op.size()) == op; };
  switch (rest[0]) {
    case ':':
      if (starts("::")) return "::";
      if (starts(":=")) return ":=";
      break;
    case '-':
      if (starts("->>")) return "->>";
      if (starts("->")) return "->";
      break;
    case '=':
      if (starts("=>")) return "=>";
      if (starts("==")) return "==";
      break;
    case '<':
      if (starts("<=>")) return "<=>";
      if (starts("<>")) return "<>";
      if (starts("<=")) return "<=";
      if (starts("<<")) return "<<";
      break;
    case '!':
      if (starts("!=")) return "!=";
      if (starts("!~")) return "!~";
      break;
    case '>':
      if (starts(">=")) return ">=";
      if (starts(">>")) return ">>";
      break;
    case '|':
      if (starts("||")) return "||";
      break;
    case '/':
      if (starts("//")) return "//";
      break;
    case '@':
      if (starts("@>")) return "@>";
      break;
    default:
      break;
  }
  return {};
}

// The UTF-8 bytes of the code point `cp` appended to `out`; false for a surrogate or a value
// past the last code point.
bool append_utf8(std::uint32_t cp, std::string& out) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character a backslash escape stands for in a quoted text, appended to `text`, from
// `at`, the character after the backslash; returns the index past the escape, or npos for an
// escape that stands for no character. BigQuery's escapes (`full`) are \a, \b, \f, \n, \r,
// \t, \v, \xhh, \ooo (three octal digits), \uhhhh and \Uhhhhhhhh, each for the character of
// that code; elsewhere (E'...') \n, \t, \r and \0 stand for control characters. Any other
// character stands for itself.
std::size_t append_escaped(std::string_view sql, std::size_t at, std::string& text, bool full) {
  const char e = sql[at];
  // The code of `digits` characters of base `base` from `from`; -1 where one is of no digit.
  auto code = [&](std::size_t from, std::size_t digits, int base) -> std::int64_t {
    if (from + digits > sql.size()) return -1;
    std::int64_t value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      const int v = base == 16
                        ? hex_value(sql[from + k])
                        : (sql[from + k] >= '0' && sql[from + k] <= '7' ? sql[from + k] - '0' : -1);
      if (v < 0) return -1;
      value = value * base + v;
    }
    return value;
  };
  if (full) {
    // Each letter that names a control character, followed by that character.
    static constexpr std::string_view kControls("a\ab\bf\fv\v");
    if (const std::size_t k = kControls.find(e); k != std::string_view::npos && k % 2 == 0) {
      text += kControls[k + 1];
      return at + 1;
    }
    std::size_t digits = 0;
    std::size_t from = at + 1;
    int base = 16;
    switch (e) {
      case 'x':
      case 'X':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        if (e >= '0' && e <= '7') {
          digits = 3;
          from = at;
          base = 8;
        }
        break;
    }
    if (digits > 0) {
      const std::int64_t cp = code(from, digits, base);
      // NUL is no character of a text any engine reads from the SQL.
      if (cp <= 0 || (base == 8 && cp > 0377) || !append_utf8(static_cast<std::uint32_t>(cp), text))
        return std::string_view::npos;
      return from + digits;
    }
  }
  switch (e) {
    case 'n':
      text += '\n';
      break;
    case 't':
      text += '\t';
      break;
    case 'r':
      text += '\r';
      break;
    case '0':
      text += '\0';
      break;
    default:
      text += e;
      break;
  }
  return at + 1;
}

// The value of the body of a Unicode string U&'...' (quotes already undoubled): `escape`
// followed by four hexadecimal digits, or by '+' and six, is that code point; the escape
// character twice is itself. None for any other use of the escape character, a surrogate, a
// value past the last code point or a NUL (the engine's strings hold none): such a text is
// not read here.
std::optional<std::string> decode_unicode_escapes(std::string_view body, char escape) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] != escape) {
      out += body[i++];
      continue;
    }
    if (i + 1 < body.size() && body[i + 1] == escape) {
      out += escape;
      i += 2;
      continue;
    }
    const bool six = i + 1 < body.size() && body[i + 1] == '+';
    const std::size_t digits = six ? 6 : 4;
    const std::size_t from = i + (six ? 2 : 1);
    if (from + digits > body.size()) return std::nullopt;
    std::uint32_t cp = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      const int v = hex_value(body[from + k]);
      if (v < 0) return std::nullopt;
      cp = cp * 16 + static_cast<std::uint32_t>(v);
    }
    if (cp == 0 || !append_utf8(cp, out)) return std::nullopt;
    i = from + digits;
  }
  return out;
}

// Whether `c` may be the escape character that UESCAPE names: not a hexadecimal digit, a
// '+', a quote or white space.
bool valid_unicode_escape(char c) {
  return hex_value(c) < 0 && c != '+' && c != '\'' && c != '"' &&
         !is_space(static_cast<unsigned char>(c));
}

}  // namespace

}  // namespace detail

using namespace detail;

std::vector<Token> tokenize(std::string_view sql, std::string_view dialect_name) {
  const Dialect& dialect = get_dialect(dialect_name);
  const auto& s = dialect.settings;
  std::vector<Token> out;
  // About one token in three bytes of the SQL this system reads (quoted names, commas and
  // parentheses are dense): room for one in two, so that the tokens are never moved.
  out.reserve(sql.size() / 2 + 2);
  std::size_t i = 0, n = sql.size();
  int bracket_depth = 0;
  // The escape whose backslash is at `j` of a text opened at `open`, appended to `text`;
  // the index past it. In a raw string (`raw`) the backslash and the character after it stand
  // for themselves, and that character closes nothing.
  auto read_escape = [&](std::size_t j, std::size_t open, bool raw, std::string& text) {
    if (raw) {
      text.append(sql.substr(j, 2));
      return j + 2;
    }
    const std::size_t past = append_escaped(sql, j + 1, text, s.backslash_string_escapes);
    if (past == std::string_view::npos) fail_at(sql, open, "Escape that stands for no character");
    return past;
  };
  // A triple-quoted string ("""..."""  or '''...''', BigQuery's) from `start`, past its
  // opening quotes, to the first three closing ones; a backslash escapes the next character.
  auto read_triple_quoted = [&](char close, std::size_t start, bool backslashes, bool raw) {
    std::string text;
    for (std::size_t j = start;;) {
      if (j >= n) fail_at(sql, start - 3, "Unterminated quoted text");
      if ((backslashes || raw) && sql[j] == '\\' && j + 1 < n) {
        j = read_escape(j, start - 3, raw, text);
      } else if (sql[j] == close && j + 2 < n && sql[j + 1] == close && sql[j + 2] == close) {
        i = j + 3;
        return text;
      } else {
        text += sql[j++];
      }
    }
  };
  auto read_quoted = [&](char close, std::size_t start, bool backslashes, bool raw = false) {
    backslashes = backslashes || raw;
    // A text without an escape or a doubled quote is its characters up to the close.
    std::size_t j = start;
    while (j < n && sql[j] != close && !(backslashes && sql[j] == '\\')) ++j;
    if (j < n && sql[j] == close && !(j + 1 < n && sql[j + 1] == close)) {
      i = j + 1;
      return std::string(sql.substr(start, j - start));
    }
    std::string text;
    j = start;
    while (true) {
      if (j >= n) fail_at(sql, start - 1, "Unterminated quoted text");
      char c = sql[j];
      if (backslashes && c == '\\' && j + 1 < n) {
        j = read_escape(j, start - 1, raw, text);
        continue;
      }
      if (c == close) {
        if (j + 1 < n && sql[j + 1] == close) {
          text += close;
          j += 2;
          continue;
        }
        i = j + 1;
        return text;
      }
      text += c;
      ++j;
    }
  };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(sql[i]);
    if (is_space(c)) {
      ++i;
      continue;
    }
    if ((c == '-' && i + 1 < n && sql[i + 1] == '-') || (c == '#' && s.hash_comments)) {
      while (i < n && sql[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) fail_at(sql, i, "Unterminated comment");
      i = end + 2;
      continue;
    }
    std::size_t start = i;
    // A Unicode string U&'..', with its escape character named by UESCAPE '.' after it (a
    // backslash by default), is the string of the characters it stands for.
    if ((c == 'U' || c == 'u') && s.unicode_escape_strings && i + 2 < n && sql[i + 1] == '&' &&
        sql[i + 2] == '\'') {
      i += 3;
      const std::string body = read_quoted('\'', start + 3, false);
      char escape = '\\';
      std::size_t after = i;
      while (after < n && is_space(static_cast<unsigned char>(sql[after]))) ++after;
      if (n - after > 7 && upper_ascii(sql.substr(after, 7)) == "UESCAPE" &&
          !word_char(static_cast<unsigned char>(sql[after + 7]))) {
        std::size_t q = after + 7;
        while (q < n && is_space(static_cast<unsigned char>(sql[q]))) ++q;
        if (q + 2 >= n || sql[q] != '\'' || sql[q + 2] != '\'' || !valid_unicode_escape(sql[q + 1]))
          fail_at(sql, after, "UESCAPE takes one character in quotes");
        escape = sql[q + 1];
        i = q + 3;
      }
      std::optional<std::string> text = decode_unicode_escapes(body, escape);
      if (!text) fail_at(sql, start, "Unicode string with an escape this reader does not follow");
      out.emplace_back(TokenType::String, std::move(*text), start);
      continue;
    }
    // BigQuery's prefixed strings, before either quote, single or tripled: r (raw, where a
    // backslash escapes nothing), b (bytes, which this reader does not follow), rb and br, in
    // any case.
    if (s.backslash_string_escapes && (to_upper_ascii(static_cast<char>(c)) == 'R' ||
                                       to_upper_ascii(static_cast<char>(c)) == 'B')) {
      std::size_t q = i + 1;
      bool raw = to_upper_ascii(static_cast<char>(c)) == 'R';
      bool bytes = !raw;
      if (q < n && to_upper_ascii(sql[q]) == (raw ? 'B' : 'R')) {
        raw = bytes = true;
        ++q;
      }
      if (q < n && (sql[q] == '\'' || sql[q] == '"')) {
        if (bytes) fail_at(sql, start, "Bytes literal, which this reader does not follow");
        const char quote = sql[q];
        const bool triple = q + 2 < n && sql[q + 1] == quote && sql[q + 2] == quote;
        i = q + (triple ? 3 : 1);
        std::string text =
            triple ? read_triple_quoted(quote, i, false, true) : read_quoted(quote, i, false, true);
        out.emplace_back(TokenType::String, std::move(text), start);
        continue;
      }
    }
    // Prefixed strings: E'..' (escapes), X'..' (hex), B'..' (bits), R'..' (raw).
    if ((c == 'E' || c == 'e' || c == 'X' || c == 'x' || c == 'B' || c == 'b' || c == 'R' ||
         c == 'r') &&
        i + 1 < n && sql[i + 1] == '\'') {
      char prefix = to_upper_ascii(static_cast<char>(c));
      i += 2;
      bool escapes = prefix == 'E' || (s.backslash_string_escapes && prefix != 'R');
      std::string text = read_quoted('\'', start + 2, escapes);
      out.emplace_back(TokenType::String, std::move(text), start, true, prefix);
      continue;
    }
    if (word_start(c)) {
      while (i < n && word_char(static_cast<unsigned char>(sql[i]))) ++i;
      std::string_view word = sql.substr(start, i - start);
      out.emplace_back(TokenType::Word, std::string(word), start);
      out.back().keyword = keyword_of(word);
      continue;
    }
    if (is_digit(c) ||
        (c == '.' && i + 1 < n && is_digit(static_cast<unsigned char>(sql[i + 1])))) {
      while (i < n && (is_digit(static_cast<unsigned char>(sql[i])) || sql[i] == '_')) ++i;
      if (i < n && sql[i] == '.' && !(i + 1 < n && sql[i + 1] == '.')) {
        ++i;
        while (i < n && is_digit(static_cast<unsigned char>(sql[i]))) ++i;
      }
      if (i < n && (sql[i] == 'e' || sql[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (sql[j] == '+' || sql[j] == '-')) ++j;
        if (j < n && is_digit(static_cast<unsigned char>(sql[j]))) {
          i = j;
          while (i < n && is_digit(static_cast<unsigned char>(sql[i]))) ++i;
        }
      }
      std::string text(sql.substr(start, i - start));
      text.erase(std::remove(text.begin(), text.end(), '_'), text.end());
      out.emplace_back(TokenType::Number, std::move(text), start);
      continue;
    }
    if ((c == '\'' || c == '"') && s.double_quoted_strings && i + 2 < n &&
        sql[i + 1] == static_cast<char>(c) && sql[i + 2] == static_cast<char>(c)) {
      i += 3;
      std::string text =
          read_triple_quoted(static_cast<char>(c), start + 3, s.backslash_string_escapes, false);
      out.emplace_back(TokenType::String, std::move(text), start);
      continue;
    }
    if (c == '\'') {
      i += 1;
      std::string text = read_quoted('\'', start + 1, s.backslash_string_escapes);
      out.emplace_back(TokenType::String, std::move(text), start);
      continue;
    }
    if (c == '"') {
      i += 1;
      std::string text =
          read_quoted('"', start + 1, s.double_quoted_strings && s.backslash_string_escapes);
      out.emplace_back(s.double_quoted_strings ? TokenType::String : TokenType::QuotedId,
                       std::move(text), start);
      continue;
    }
    if (c == '`') {
      i += 1;
      std::string text = read_quoted('`', start + 1, false);
      out.emplace_back(TokenType::QuotedId, std::move(text), start);
      continue;
    }
    if (c == ':' && i + 1 < n && bracket_depth == 0 &&
        word_start(static_cast<unsigned char>(sql[i + 1])) && !(i > 0 && sql[i - 1] == ':')) {
      i += 1;
      while (i < n && word_char(static_cast<unsigned char>(sql[i]))) ++i;
      out.emplace_back(TokenType::Placeholder, std::string(sql.substr(start + 1, i - start - 1)),
                       start);
      continue;
    }
    if (c == '?') {
      ++i;
      out.emplace_back(TokenType::Placeholder, "", start);
      continue;
    }
    if (c == '$' && i + 1 < n && is_digit(static_cast<unsigned char>(sql[i + 1]))) {
      ++i;
      while (i < n && is_digit(static_cast<unsigned char>(sql[i]))) ++i;
      out.emplace_back(TokenType::Placeholder, std::string(sql.substr(start, i - start)), start);
      continue;
    }
    if (std::string_view op = match_operator(sql.substr(i)); !op.empty()) {
      out.emplace_back(TokenType::Op, std::string(op), start);
      i += op.size();
      continue;
    }
    if (kPunctuation[c]) {
      if (c == '[' || c == '{') ++bracket_depth;
      if ((c == ']' || c == '}') && bracket_depth > 0) --bracket_depth;
      out.emplace_back(TokenType::Op, std::string(1, static_cast<char>(c)), start);
      ++i;
      continue;
    }
    fail_at(sql, i, "Unexpected character '" + std::string(1, static_cast<char>(c)) + "'");
  }
  out.emplace_back(TokenType::End, "", n);
  return out;
}

}  // namespace sqltree
