#include "lumora/_engine/components/parser/utils.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/utf8.hpp"
#include "lumora/_engine/shared/tracing.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {

namespace text = shared::text;

namespace {

// --- placeholders -----------------------------------------------------------------------
//
// A placeholder is the marker, "__PRESERVED__", the index in decimal and "__". The marker is
// a private-use character (planes 15 and 16) that the query does not contain, so the query
// cannot hold a placeholder of its own. The rest of the placeholder consists of upper-case
// letters, digits and underscores: upper-casing leaves it alone, it holds no parenthesis,
// quote or dash, and a name right after it is preceded by an underscore, as the cleaning
// rules expect of any placeholder.

constexpr std::string_view kPlaceholderWord = "__PRESERVED__";

std::string utf8_of(char32_t c) { return pycompat::encode_utf8(std::u32string_view(&c, 1)); }

// The first private-use character absent from `query`; when a query holds every one of
// them (more than 130 000 distinct characters), a run of two that it does not hold.
std::string choose_marker(std::string_view query) {
  constexpr char32_t kFirst = 0xF0000;
  constexpr char32_t kLast = 0x10FFFD;
  for (char32_t c = kFirst; c <= kLast; ++c) {
    if ((c & 0xFFFE) == 0xFFFE) continue;  // the two non-characters at the end of each plane
    std::string candidate = utf8_of(c);
    if (query.find(candidate) == std::string_view::npos) return candidate;
  }
  for (char32_t c = kFirst;; ++c) {
    std::string candidate = utf8_of(c) + utf8_of(c);
    if (query.find(candidate) == std::string_view::npos) return candidate;
  }
}

class Preserved {
 public:
  explicit Preserved(std::string_view query) : marker_(choose_marker(query)) {}

  // Stores `kept` and returns its placeholder.
  std::string push(std::string_view kept) {
    texts_.emplace_back(kept);
    return placeholder(texts_.size() - 1);
  }
  std::size_t size() const { return texts_.size(); }
  // The private-use character (or pair) that starts every placeholder.
  std::string_view marker() const { return marker_; }

  // The text with every placeholder replaced by what it stands for. A kept text may hold
  // placeholders of texts kept before it (never after), so the expansion ends.
  std::string expand(std::string_view working) const {
    std::string out;
    out.reserve(working.size());
    expand_into(working, out);
    return out;
  }

 private:
  std::string placeholder(std::size_t index) const {
    return marker_ + std::string(kPlaceholderWord) + std::to_string(index) + "__";
  }

  void expand_into(std::string_view working, std::string& out) const {
    const std::string head = marker_ + std::string(kPlaceholderWord);
    std::size_t at = 0;
    while (true) {
      const std::size_t hit = working.find(head, at);
      if (hit == std::string_view::npos) break;
      std::size_t digits = hit + head.size();
      std::size_t end = digits;
      std::size_t index = 0;
      while (end < working.size() && working[end] >= '0' && working[end] <= '9') {
        index = index * 10 + static_cast<std::size_t>(working[end] - '0');
        ++end;
      }
      // Only this module writes the marker, always as a whole placeholder.
      if (end == digits || working.compare(end, 2, "__") != 0 || index >= texts_.size()) {
        out.append(working.substr(at, end - at));
        at = end;
        continue;
      }
      out.append(working.substr(at, hit - at));
      expand_into(texts_[index], out);
      at = end + 2;
    }
    out.append(working.substr(at));
  }

  std::string marker_;
  std::vector<std::string> texts_;
};

// Eight bytes read at once: the ASCII test of a query, which is mostly ASCII, takes a word
// at a time.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t load_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// --- the steps of cleaning --------------------------------------------------------------

// ASCII only, byte by byte: a byte of a multi-byte character never counts (shared::text's
// is_word_char reads whole code points).
bool is_ascii_word_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// One past the blanks and closed comments from `j` on: where the next token of the text
// starts. A comment between two tokens is white space, so a call's name and its parenthesis
// may stand apart by comments as by blanks.
std::size_t skip_blanks_and_comments(std::string_view text, std::size_t j) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  while (j < text.size()) {
    if (kBlanks.find(text[j]) != std::string_view::npos) {
      ++j;
    } else if (text.compare(j, 2, "/*") == 0) {
      const std::size_t close = text.find("*/", j + 2);
      if (close == std::string_view::npos) break;  // runs to the end: no token follows
      j = close + 2;
    } else if (text.compare(j, 2, "--") == 0) {
      j = std::min(text.find_first_of("\r\n", j + 2), text.size());
    } else {
      break;
    }
  }
  return j;
}

// When an inline-data call (CSV, TSV or JSON, in any case, not preceded by a letter, digit or
// underscore) starts at `i`, one past its closing parenthesis; else npos. Its body is data,
// not query text: an apostrophe or "--" in it opens no literal or comment, and parentheses
// inside double-quoted values (and, in CSV and TSV, single-quoted values closed on their
// line) do not count. A call that is never closed answers `query.size() + 1`.
std::size_t inline_data_call_end(std::string_view query, std::size_t i) {
  if (i > 0 && is_ascii_word_byte(query[i - 1])) return std::string_view::npos;
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  // The names start with distinct letters: the first byte tells the one name to compare.
  std::string_view name;
  switch (upper(query[i])) {
    case 'C':
      name = "CSV";
      break;
    case 'T':
      name = "TSV";
      break;
    case 'J':
      name = "JSON";
      break;
    default:
      return std::string_view::npos;
  }
  if (i + name.size() > query.size()) return std::string_view::npos;
  std::size_t k = 1;
  while (k < name.size() && upper(query[i + k]) == name[k]) ++k;
  if (k < name.size()) return std::string_view::npos;
  std::size_t j = skip_blanks_and_comments(query, i + name.size());
  if (j >= query.size() || query[j] != '(') return std::string_view::npos;
  const bool backslash_escapes = name == "JSON";
  int depth = 0;
  bool quoted = false;
  for (; j < query.size(); ++j) {
    const char c = query[j];
    if (quoted) {
      if (backslash_escapes && c == '\\') {
        ++j;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '\'' && !backslash_escapes) {
      // In delimited data an apostrophe is a character (it's); a value in single quotes
      // closed on its own line still hides its parentheses.
      const std::size_t close = query.find_first_of("'\r\n", j + 1);
      if (close != std::string_view::npos && query[close] == '\'') j = close;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return j + 1;
    }
  }
  return query.size() + 1;
}

// One past the double quote that closes the double-quoted name opened at `i` (two double
// quotes stand for one inside it), or npos when the text ends first.
std::size_t double_quoted_end(std::string_view query, std::size_t i) {
  std::size_t j = i + 1;
  while (true) {
    const std::size_t quote = query.find('"', j);
    if (quote == std::string_view::npos) return std::string_view::npos;
    if (quote + 1 < query.size() && query[quote + 1] == '"') {
      j = quote + 2;
      continue;
    }
    return quote + 1;
  }
}

// The end (one past its closing quote) of the BigQuery quoted text that starts at `i` with
// `quote` (' or " for a string, ` for a name): a backslash takes the character after it into
// the text, and a string opened by three quotes ('''...''' or """...""") ends at the first
// three of its kind. A text never closed runs to the end.
std::size_t bigquery_quoted_end(std::string_view query, std::size_t i) {
  const char quote = query[i];
  const bool triple =
      quote != '`' && i + 2 < query.size() && query[i + 1] == quote && query[i + 2] == quote;
  for (std::size_t j = i + (triple ? 3 : 1); j < query.size(); ++j) {
    if (query[j] == '\\') {
      ++j;
    } else if (query[j] == quote && (!triple || (j + 2 < query.size() && query[j + 1] == quote &&
                                                 query[j + 2] == quote))) {
      return j + (triple ? 3 : 1);
    }
  }
  return query.size();
}

// One past the quote that closes the literal opened at `i` by ' or ` (a doubled quote stays
// inside), or one past the end when the text ends first.
std::size_t doubled_quote_end(std::string_view query, std::size_t i) {
  const char quote = query[i];
  std::size_t k = i + 1;
  while (k < query.size() && (query[k] != quote || (k + 1 < query.size() && query[k + 1] == quote)))
    k += query[k] == quote ? 2 : 1;
  return k + 1;
}

// The ")" that closes the "(" at `open`, read as the query's lexer reads it (literals in single
// quotes or backticks with doubled quotes, double-quoted names, "--" and "/*" comments; a quote
// that no quote closes is one character), or npos when the text ends first. This is where the
// grammar ends a call's body.
std::size_t query_closing_paren(std::string_view query, std::size_t open) {
  int depth = 0;
  for (std::size_t j = open; j < query.size(); ++j) {
    const char c = query[j];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return j;
    } else if (c == '\'' || c == '`') {
      // A quote that no quote closes is one character, as the lexer reads it.
      if (const std::size_t e = doubled_quote_end(query, j); e <= query.size()) j = e - 1;
    } else if (c == '"') {
      const std::size_t e = double_quoted_end(query, j);
      if (e != std::string_view::npos) j = e - 1;
    } else if (c == '-' && j + 1 < query.size() && query[j + 1] == '-') {
      j = query.find_first_of("\r\n", j);
      if (j == std::string_view::npos) return j;
    } else if (c == '/' && j + 1 < query.size() && query[j + 1] == '*') {
      j = query.find("*/", j + 2);
      if (j == std::string_view::npos) return j;
      ++j;
    }
  }
  return std::string_view::npos;
}

// Where the shielding stands inside the request's own SQL for its target: the body of a call
// BIND_SQL(...) or SQL(...), or of a QUERY(...) of a BIND_SQL_OR(...) (its FOR KEYSET and FOR
// TABLE parts are the query's). A body's span is the one the query's own quoting gives (see
// query_closing_paren); inside it, where that SQL is BigQuery's, its quoted texts follow
// BigQuery's rules (see bigquery_quoted_end) and "#" opens a comment; where it is DuckDB's or
// DataFusion's, an escape string E'...' takes backslash escapes. A body where such a text or
// comment would not end inside the span is read by the query's own rules, as elsewhere and in
// Trino's SQL.
class SqlBodies {
 public:
  explicit SqlBodies(std::optional<shared::LanguageEnum> dialect)
      : bigquery_(dialect == shared::LanguageEnum::BIGQUERY),
        escape_strings_(dialect == shared::LanguageEnum::DUCKDB ||
                        dialect == shared::LanguageEnum::DATAFUSION) {}
  bool bigquery() const { return bigquery_; }
  bool bigquery_inside(std::size_t i) const { return bigquery_ && inside(i); }
  bool escape_strings() const { return escape_strings_; }
  // Whether an escape string E'...' of the request's own SQL starts at `i`.
  bool escape_string_at(std::string_view query, std::size_t i) const {
    return escape_strings_ && inside(i) && escape_string_start(query, i);
  }
  // Follows the calls of query[from, to), text outside the shielded forms.
  void read(std::string_view query, std::size_t from, std::size_t to) {
    if (!bigquery_ && !escape_strings_) return;
    for (std::size_t k = from; k < to; ++k) {
      if (k < end_ || (k > 0 && is_ascii_word_byte(query[k - 1]))) continue;
      if (k < or_end_) {
        // Inside a BIND_SQL_OR: only the bodies of its QUERY blocks are SQL.
        if (pycompat::same_ascii_upper(query.substr(k, 5), "QUERY")) enter(query, k + 5);
        continue;
      }
      std::size_t j = k;
      if (pycompat::same_ascii_upper(query.substr(j, 5), "BIND_")) j += 5;
      if (!pycompat::same_ascii_upper(query.substr(j, 3), "SQL")) continue;
      j += 3;
      if (j > k + 3 && pycompat::same_ascii_upper(query.substr(j, 3), "_OR")) {
        const std::size_t open = open_paren(query, j + 3);
        if (open == std::string_view::npos) continue;
        const std::size_t close = query_closing_paren(query, open);
        or_end_ = close == std::string_view::npos ? query.size() : close;
        k = open;
        continue;
      }
      enter(query, j);
    }
  }

 private:
  static bool escape_string_start(std::string_view query, std::size_t i) {
    return (query[i] == 'E' || query[i] == 'e') && i + 1 < query.size() && query[i + 1] == '\'' &&
           (i == 0 || !is_ascii_word_byte(query[i - 1]));
  }
  // The "(" after the blanks from `j`, or npos.
  static std::size_t open_paren(std::string_view query, std::size_t j) {
    while (j < query.size() &&
           (query[j] == ' ' || query[j] == '\t' || query[j] == '\n' || query[j] == '\r'))
      ++j;
    return j < query.size() && query[j] == '(' ? j : std::string_view::npos;
  }
  bool inside(std::size_t i) const { return begin_ < i && i < end_; }
  // Takes the body whose "(" follows the blanks from `j` when the dialect's texts and comments
  // all end inside its span.
  void enter(std::string_view query, std::size_t j) {
    const std::size_t open = open_paren(query, j);
    if (open == std::string_view::npos) return;
    const std::size_t close = query_closing_paren(query, open);
    if (close == std::string_view::npos || !dialect_fits(query, open + 1, close)) return;
    begin_ = open;
    end_ = close;
  }
  // Whether every text and comment of query[from, to), read by the dialect's rules, ends
  // before `to`.
  bool dialect_fits(std::string_view query, std::size_t from, std::size_t to) const {
    for (std::size_t j = from; j < to; ++j) {
      const char c = query[j];
      std::size_t end = j + 1;
      if (bigquery_ && (c == '\'' || c == '"' || c == '`')) {
        end = bigquery_quoted_end(query, j);
      } else if (escape_strings_ && escape_string_start(query, j)) {
        end = bigquery_quoted_end(query, j + 1);
      } else if (c == '\'' || c == '`') {
        if (const std::size_t e = doubled_quote_end(query, j); e <= query.size()) end = e;
      } else if (c == '"') {
        const std::size_t e = double_quoted_end(query, j);
        if (e != std::string_view::npos) end = e;
      } else if ((c == '-' && j + 1 < to && query[j + 1] == '-') || (c == '#' && bigquery_)) {
        end = query.find_first_of("\r\n", j);
        if (end == std::string_view::npos) end = query.size();
      } else if (c == '/' && j + 1 < to && query[j + 1] == '*') {
        const std::size_t e = query.find("*/", j + 2);
        end = e == std::string_view::npos ? query.size() : e + 2;
      }
      if (end > to) return false;
      j = end - 1;
    }
    return true;
  }
  bool bigquery_;
  bool escape_strings_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t or_end_ = 0;
};

// Comments ("--" to the line break, "/*" to the next "*/"), literals in single quotes or
// backticks (a doubled quote stays inside), the quoted texts and comments of the request's own
// BigQuery SQL (see SqlBodies) and inline-data calls become placeholders, in text order.
// Unclosed comments and literals run to the end of the text.
std::string shield_comments_and_quoted_literals(std::string_view query, Preserved& preserved) {
  std::string out;
  out.reserve(query.size());
  const std::size_t n = query.size();
  std::size_t i = 0;
  // A call right after a shielded form is no call (its placeholder ends with an
  // underscore). Once one call is found unclosed, the rest of the text is left to the
  // general search after shielding: every scan then ends in a call it keeps, so the work
  // stays linear.
  bool after_shielded = false;
  bool inline_calls_closed = true;
  SqlBodies bodies(shared::current_context().sql_body_dialect);
  while (i < n) {
    const char c = query[i];
    if (const char up = static_cast<char>(c & ~0x20);
        inline_calls_closed && !after_shielded && (up == 'C' || up == 'T' || up == 'J')) {
      const std::size_t end = inline_data_call_end(query, i);
      if (end != std::string_view::npos && end <= n) {
        out += preserved.push(query.substr(i, end - i));
        i = end;
        after_shielded = true;
        continue;
      }
      if (end == n + 1) inline_calls_closed = false;
    }
    after_shielded = true;  // unless the character is copied below
    if (bodies.bigquery_inside(i) && (c == '\'' || c == '"' || c == '`')) {
      // A string or name of the request's BigQuery SQL: its letters keep their case.
      const std::size_t end = bigquery_quoted_end(query, i);
      out += preserved.push(query.substr(i, end - i));
      i = end;
    } else if (bodies.escape_string_at(query, i)) {
      // An escape string of the request's SQL, read as BigQuery's single-quoted strings are.
      const std::size_t end = bigquery_quoted_end(query, i + 1);
      out += preserved.push(query.substr(i, end - i));
      i = end;
    } else if ((c == '-' && i + 1 < n && query[i + 1] == '-') ||
               (c == '#' && bodies.bigquery_inside(i))) {
      std::size_t end = query.find_first_of("\r\n", i + 1);
      if (end == std::string_view::npos) end = n;
      out += preserved.push(query.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < n && query[i + 1] == '*') {
      const std::size_t close = query.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? n : close + 2;
      out += preserved.push(query.substr(i, end - i));
      i = end;
    } else if (c == '`' || c == '\'') {
      std::size_t j = i + 1;
      while (j < n) {
        if (query[j] == c) {
          if (j + 1 < n && query[j + 1] == c) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      out += preserved.push(query.substr(i, j - i));
      i = j;
    } else if (c == '"') {
      // A double-quoted name is one token of the query ("" stands for a quote inside): an
      // apostrophe, a backtick or a dash in it opens no literal or comment. It is copied,
      // and so upper-cased with the text around it. A double quote that no quote closes
      // is one character, as the lexer reads it, and the text after it is read as usual.
      const std::size_t end = double_quoted_end(query, i);
      const std::size_t j = end == std::string_view::npos ? i + 1 : end;
      out.append(query.substr(i, j - i));
      i = j;
      after_shielded = false;
    } else {
      // A run of plain characters, up to the next one that may open a shielded form (the
      // loop looks at that one again).
      auto may_open = [&bodies](char next) {
        const char up = static_cast<char>(next & ~0x20);
        return next == '-' || next == '/' || next == '`' || next == '\'' || next == '"' ||
               up == 'C' || up == 'T' || up == 'J' || (next == '#' && bodies.bigquery()) ||
               ((next == 'E' || next == 'e') && bodies.escape_strings());
      };
      std::size_t j = i + 1;
      while (j < n && !may_open(query[j])) ++j;
      out.append(query.substr(i, j - i));
      bodies.read(query, i, j);
      i = j;
      after_shielded = false;
    }
  }
  return out;
}

// For every "(" in `s`, one past the ")" that closes it, or -1 when the text ends first:
// find_matching_paren for all of them in one pass. Other positions hold -1.
std::vector<std::int64_t> closing_parens(std::string_view s) {
  std::vector<std::int64_t> close_after(s.size(), -1);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') {
      open.push_back(i);
    } else if (s[i] == ')' && !open.empty()) {
      close_after[open.back()] = static_cast<std::int64_t>(i + 1);
      open.pop_back();
    }
  }
  return close_after;
}

// Every call of `func_name` ("CSV" ...) not preceded by a letter, digit or underscore, from
// its name through its closing parenthesis, becomes a placeholder; an unclosed call stays.
// Calls are taken from left to right and a call inside a kept one is part of it.
//
// All candidate calls are found in one search of the unchanged text, and every parenthesis
// is matched once, so the work is linear. Two candidates never overlap (no name holds its
// own first letter again), so the search misses none. Replacing a call changes what the text
// holds before the next one in a single way: a call that starts right after the kept one
// now follows the placeholder's closing underscore and is no call any more.
// Whether every character of `text` is ASCII but for placeholder markers (private-use
// characters, which have no case).
bool ascii_besides_marker(std::string_view text, std::string_view marker) {
  for (std::size_t i = 0; i < text.size();) {
    // Eight ASCII bytes at a time: a query is mostly ASCII.
    if (i + 8 <= text.size() && (load_word(text.data() + i) & kHighBits) == 0) {
      i += 8;
    } else if ((static_cast<unsigned char>(text[i]) & 0x80) == 0) {
      ++i;
    } else if (text.compare(i, marker.size(), marker) == 0) {
      i += marker.size();
    } else {
      return false;
    }
  }
  return true;
}

// Whether the ASCII text holds `name` in any case.
bool contains_ignoring_ascii_case(std::string_view text, std::string_view name) {
  if (name.empty()) return true;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i + name.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < name.size() && lower(text[i + k]) == lower(name[k])) ++k;
    if (k == name.size()) return true;
  }
  return false;
}

bool preserve_function_content(std::string& working, std::string_view func_name,
                               Preserved& preserved, bool arguments_only = false) {
  // Most texts call none of these functions: an ASCII text (placeholders aside) without the
  // name needs no search; a text with other letters may spell the name with letters that
  // fold to its own, and is searched.
  if (ascii_besides_marker(working, preserved.marker()) &&
      !contains_ignoring_ascii_case(working, func_name)) {
    return false;
  }
  // Comments between the name and the parenthesis stand there as placeholders.
  const std::string pattern = "(?<![A-Z0-9_])" + std::string(func_name) + "((?:\\s|" +
                              std::string(preserved.marker()) + std::string(kPlaceholderWord) +
                              "\\d+__)*)\\(";
  const pycompat::re::PatternPtr re = pycompat::re::compile(pattern, pycompat::re::IGNORECASE);
  const std::vector<pycompat::re::Match> calls = re->finditer(working);
  if (calls.empty()) return false;
  const std::vector<std::int64_t> close_after = closing_parens(working);
  std::string out;
  out.reserve(working.size());
  std::size_t copied = 0;      // bytes of `working` already in `out`
  std::size_t next_start = 0;  // the first byte where a call may start
  for (const pycompat::re::Match& call : calls) {
    const auto [start, paren_end] = call.byte_span();
    if (start < next_start) continue;
    if (const auto [gap_start, gap_end] = call.byte_span(1); gap_start != gap_end) {
      // A literal between them makes no call.
      const std::string gap = preserved.expand(working.substr(gap_start, gap_end - gap_start));
      if (skip_blanks_and_comments(gap, 0) != gap.size()) continue;
    }
    const std::int64_t close = close_after[paren_end - 1];
    if (close < 0) continue;
    const auto stop = static_cast<std::size_t>(close);
    if (arguments_only) {
      // The name and the parentheses are code; only the text between them is kept.
      out.append(working, copied, paren_end - copied);
      out += preserved.push(std::string_view(working).substr(paren_end, stop - 1 - paren_end));
      copied = stop - 1;
    } else {
      out.append(working, copied, start - copied);
      out += preserved.push(std::string_view(working).substr(start, stop - start));
      copied = stop;
    }
    next_start = stop + 1;
  }
  out.append(working, copied, std::string::npos);
  const bool changed = out != working;
  working = std::move(out);
  return changed;
}

// What the one-pass road below does with a byte outside the kept forms.
enum class PlainByte : unsigned char {
  Keep,      // stays as it is
  Lower,     // an ASCII lower-case letter: upper-cased
  S,         // 's' or 'S': may be part of a name of the calls that keep their arguments
  B,         // 'b' or 'B': may be part of "TABLE(", whose arguments are kept too
  Paren,     // '(': two in a row are redundant parentheses
  MayOpen,   // '-', '/', '`', '\'' or '"': may start a kept form or a double-quoted name
  MayCall,   // 'c', 't' or 'j' in either case: may start an inline-data call, kept too
  NotAscii,  // a byte of a character outside ASCII
};

constexpr std::array<PlainByte, 256> kPlainBytes = [] {
  std::array<PlainByte, 256> kinds{};
  for (int c = 'a'; c <= 'z'; ++c) kinds[static_cast<unsigned char>(c)] = PlainByte::Lower;
  kinds['s'] = PlainByte::S;
  kinds['S'] = PlainByte::S;
  kinds['b'] = PlainByte::B;
  kinds['B'] = PlainByte::B;
  kinds['('] = PlainByte::Paren;
  for (char c : {'-', '/', '`', '\'', '"'})
    kinds[static_cast<unsigned char>(c)] = PlainByte::MayOpen;
  for (char c : {'c', 'C', 't', 'T', 'j', 'J'})
    kinds[static_cast<unsigned char>(c)] = PlainByte::MayCall;
  for (int c = 0x80; c < 0x100; ++c) kinds[static_cast<unsigned char>(c)] = PlainByte::NotAscii;
  return kinds;
}();

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The cleaned text of the common query in one pass, without placeholders: comments,
// literals in single quotes or backticks and closed inline-data calls (CSV, TSV, JSON, as
// shield_comments_and_quoted_literals finds them) stay as written, every other byte is ASCII
// and is upper-cased. It gives up (false) where the general road could do
// anything else: a byte outside ASCII outside the kept forms (full Unicode upper-casing), a name of
// the calls that keep their arguments ("CSV", "TSV", "JSON", "SQL", "TABLE(", any case) outside
// them (the general road sees that same text, with a placeholder for each kept form), "((" there
// (redundant parentheses to collapse), or an inline-data call that is never closed. `out` is
// then unspecified.
//
// The bytes next to a byte outside the kept forms are never a kept form's own bytes where a
// name or "((" could be read across: a kept form starts with '-', '/', a quote or a call's
// name that no word byte precedes, and ends with a quote, "*/", ')', just before a line
// break, or at the end of the text. A call's name right after a kept form starts no call
// (as in the general road); its letters are then read as any others.
bool clean_plain_query(std::string_view query, std::string& out) {
  out.assign(query);
  const std::size_t n = out.size();
  char* text = out.data();
  auto at = [&](std::size_t i) { return i < n ? ascii_lower(text[i]) : '\0'; };
  // Where the last kept form ended (npos before the first).
  std::size_t kept_end = std::string_view::npos;
  for (std::size_t i = 0; i < n;) {
    const char c = text[i];
    switch (kPlainBytes[static_cast<unsigned char>(c)]) {
      case PlainByte::MayCall: {
        // The call is found in the text as given: the bytes from `i` on are unchanged, and
        // upper-casing the ones before changes no word byte into another kind.
        const std::size_t end =
            i == kept_end ? std::string_view::npos : inline_data_call_end(query, i);
        if (end == n + 1) return false;
        if (end != std::string_view::npos) {
          i = end;
          kept_end = end;
          continue;
        }
        if (c >= 'a') text[i] = static_cast<char>(c - 'a' + 'A');
        ++i;
        continue;
      }
      case PlainByte::Keep:
        // Runs of bytes that stay (upper-case names, digits, blanks) are passed in one loop.
        do {
          ++i;
        } while (i < n && kPlainBytes[static_cast<unsigned char>(text[i])] == PlainByte::Keep);
        continue;
      case PlainByte::Lower:
        text[i] = static_cast<char>(c - 'a' + 'A');
        ++i;
        continue;
      case PlainByte::NotAscii:
        return false;
      case PlainByte::Paren:
        if (i > 0 && text[i - 1] == '(') return false;
        ++i;
        continue;
      case PlainByte::S: {
        const char before = i > 0 ? ascii_lower(text[i - 1]) : '\0';
        const char after = at(i + 1);
        if (((before == 'c' || before == 't') && after == 'v') ||
            (after == 'q' && at(i + 2) == 'l') ||
            (before == 'j' && after == 'o' && at(i + 2) == 'n')) {
          return false;
        }
        text[i] = 'S';
        ++i;
        continue;
      }
      case PlainByte::B: {
        if (i >= 2 && ascii_lower(text[i - 2]) == 't' && ascii_lower(text[i - 1]) == 'a' &&
            at(i + 1) == 'l' && at(i + 2) == 'e') {
          const std::size_t j = skip_blanks_and_comments(out, i + 3);
          if (j < n && text[j] == '(') return false;
        }
        text[i] = 'B';
        ++i;
        continue;
      }
      case PlainByte::MayOpen:
        break;
    }
    const std::string_view rest(text, n);
    if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      const std::size_t end = rest.find_first_of("\r\n", i + 2);
      i = end == std::string_view::npos ? n : end;
      kept_end = i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t close = rest.find("*/", i + 2);
      i = close == std::string_view::npos ? n : close + 2;
      kept_end = i;
    } else if (c == '`' || c == '\'') {
      std::size_t j = i + 1;
      while (true) {
        const std::size_t quote = rest.find(c, j);
        if (quote == std::string_view::npos) {
          j = n;
        } else if (quote + 1 < n && text[quote + 1] == c) {
          j = quote + 2;
          continue;
        } else {
          j = quote + 1;
        }
        break;
      }
      i = j;
      kept_end = i;
    } else if (c == '"') {
      // A double-quoted name is upper-cased like the text around it, and nothing in it opens
      // a kept form. A byte outside ASCII (full Unicode upper-casing), a parenthesis (which
      // the general road reads as any other) or a double quote never closed (one character,
      // after which the text is read as usual) is left to the general road.
      const std::size_t end = double_quoted_end(rest, i);
      if (end == std::string_view::npos) return false;
      for (std::size_t j = i + 1; j + 1 < end; ++j) {
        const char d = text[j];
        if (d >= 'a' && d <= 'z') {
          text[j] = static_cast<char>(d - 'a' + 'A');
        } else if (d == '(' || (static_cast<unsigned char>(d) & 0x80) != 0) {
          return false;
        }
      }
      i = end;
    } else {
      ++i;
    }
  }
  const std::string_view stripped = pycompat::strip(out);
  if (stripped.size() != out.size()) out = std::string(stripped);
  return true;
}

}  // namespace

std::string clean_query(std::string_view query) {
  bool cleans_to_itself = false;
  return clean_query(query, cleans_to_itself);
}

std::string clean_query(std::string_view query, bool& cleans_to_itself) {
  shared::Span span("clean_query");
  cleans_to_itself = false;
  if (std::string out; clean_plain_query(query, out)) {
    // The one-pass road finds in its result the kept forms it found in the text (their
    // bytes are as they were, and the ones around them have the same kinds in either
    // case), keeps them as they are, and has no lower-case letter left to raise.
    cleans_to_itself = true;
    return out;
  }
  return clean_query_general(query);
}

std::string clean_query_general(std::string_view query) {
  Preserved preserved(query);
  std::string working = shield_comments_and_quoted_literals(query, preserved);
  // The text in ASCII lower case, while it is ASCII but for the markers: one search of it
  // rules out a name the text does not hold, as preserve_function_content would.
  std::string folded;
  bool ascii = false;
  auto fold = [&] {
    ascii = ascii_besides_marker(working, preserved.marker());
    if (!ascii) return;
    folded = working;
    pycompat::ascii_lower_in_place(folded);
  };
  fold();
  static constexpr std::pair<std::string_view, std::string_view> kCalls[] = {
      {"CSV", "csv"}, {"TSV", "tsv"}, {"JSON", "json"}, {"SQL", "sql"}};
  for (const auto& [name, lower_name] : kCalls) {
    if (ascii && folded.find(lower_name) == std::string::npos) continue;
    if (preserve_function_content(working, name, preserved)) fold();
  }
  // A table name keeps its letter case: the name of TABLE(...) is the database's.
  if ((!ascii || folded.find("table") != std::string::npos) &&
      preserve_function_content(working, "TABLE", preserved, /*arguments_only=*/true)) {
    fold();
  }
  // `ascii` is current: fold() ran again after every change of `working`.
  if (ascii) {
    // Upper case of ASCII is the ASCII mapping, and the markers have no case.
    pycompat::ascii_upper_in_place(working);
  } else {
    working = pycompat::upper(working);
  }
  working = collapse_redundant_parens(working);
  return std::string(pycompat::strip(preserved.expand(working)));
}

bool query_contains_user_bind_sql(std::string_view query) {
  return query_contains_user_bind_sql_in_cleaned(clean_query(query));
}

namespace {

// Whether every byte of the text is ASCII, read a word at a time.
bool all_ascii(std::string_view text) {
  std::uint64_t bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) bits |= load_word(text.data() + i);
  for (; i < text.size(); ++i) bits |= static_cast<unsigned char>(text[i]);
  return (bits & kHighBits) == 0;
}

// Whether the text holds `name` (in upper case, starting with a letter) in any ASCII letter
// case: only the places of its first letter, in either case, are compared.
bool holds_in_any_ascii_case(std::string_view text, std::string_view name) {
  for (const char first : {name.front(), static_cast<char>(name.front() | 0x20)}) {
    for (std::size_t at = text.find(first); at != std::string_view::npos;
         at = text.find(first, at + 1)) {
      if (text.size() - at < name.size()) break;
      std::size_t k = 1;
      while (k < name.size() && ascii_lower(text[at + k]) == ascii_lower(name[k])) ++k;
      if (k == name.size()) return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// Whether upper-casing `c` and lower-casing the result gives back the lower case of `c`
// itself, as one code point: a name folded this way reads as the name written. Upper-casing
// 'ß' gives "SS", the ligature 'ﬁ' gives "FI", 'ı' gives 'I' and the final 'ς' gives 'Σ', whose
// lower cases are other names ("ss", "fi", "i", "σ").
bool folds_back(char32_t c) {
  std::string one;
  pycompat::utf8::append(one, c);
  const std::string up = pycompat::upper(one);
  std::size_t at = 0;
  pycompat::utf8::next(up, at);
  if (at != up.size()) return false;
  return pycompat::lower(up) == pycompat::lower(one);
}

// Refuses the first name in `working` (a request whose literals, comments and kept bodies
// stand as ASCII markers) that holds a letter which does not fold back.
void refuse_unfoldable_name_in(std::string_view working) {
  bool quoted = false;
  std::size_t quote_start = 0;
  for (std::size_t i = 0; i < working.size();) {
    const unsigned char b = static_cast<unsigned char>(working[i]);
    if (b < 0x80) {
      if (b == '"') {
        quoted = !quoted;
        if (quoted) quote_start = i;
      }
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = pycompat::utf8::next(working, i);
    if (folds_back(c)) continue;
    std::string_view name;
    if (quoted) {
      const std::size_t end = working.find('"', i);
      name = working.substr(quote_start, end == std::string_view::npos ? std::string_view::npos
                                                                       : end + 1 - quote_start);
    } else {
      auto word = [](unsigned char x) {
        return x >= 0x80 || (x >= '0' && x <= '9') || (x >= 'A' && x <= 'Z') ||
               (x >= 'a' && x <= 'z') || x == '_';
      };
      std::size_t from = start;
      while (from > 0 && word(static_cast<unsigned char>(working[from - 1]))) --from;
      std::size_t to = i;
      while (to < working.size() && word(static_cast<unsigned char>(working[to]))) ++to;
      name = working.substr(from, to - from);
    }
    std::string letter;
    pycompat::utf8::append(letter, c);
    throw shared::UserException(
        "NAME-NOT-CASE-FOLDABLE",
        "The name " + pycompat::repr_str(name) + " holds the letter " + pycompat::repr_str(letter) +
            ", whose case fold cannot be undone: upper-casing turns it into " +
            pycompat::repr_str(pycompat::upper(letter)) +
            ", so the name would read as another one. Write the name without that letter.");
  }
}

}  // namespace

void refuse_names_changed_by_folding(std::string_view query) {
  if (all_ascii(query)) return;
  Preserved preserved(query);
  std::string working = shield_comments_and_quoted_literals(query, preserved);
  for (std::string_view name : {"CSV", "TSV", "JSON", "SQL"})
    preserve_function_content(working, name, preserved);
  preserve_function_content(working, "TABLE", preserved, /*arguments_only=*/true);
  refuse_unfoldable_name_in(working);
}

bool query_contains_user_bind_sql_in_cleaned(std::string_view cleaned) {
  // In an ASCII text the name's letters match their two cases only: a text without the name
  // in any case (most requests) holds no call, and is not searched by the pattern.
  if (all_ascii(cleaned) && !holds_in_any_ascii_case(cleaned, "BIND_SQL")) return false;
  // Comments between the name and the parenthesis are white space: BIND_SQL /* c */ (...) is
  // a call the user wrote as well.
  static const pycompat::re::PatternPtr re = pycompat::re::compile(
      "\\bBIND_SQL" + std::string(kBlanksAndCommentsPattern) + "\\(", pycompat::re::IGNORECASE);
  return re->search(cleaned).has_value();
}

std::string remove_format_prefix(std::string_view query) {
  static const pycompat::re::PatternPtr re =
      pycompat::re::compile("FORMAT\\s*\\(", pycompat::re::IGNORECASE);
  std::optional<pycompat::re::Match> match = re->match(query);
  if (!match) return std::string(query);
  const std::int64_t close =
      find_matching_paren(query, static_cast<std::int64_t>(match->byte_span().second) - 1);
  if (close < 0) return std::string(query);
  return std::string(pycompat::strip(query.substr(static_cast<std::size_t>(close))));
}

std::string xml_encode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  xml_encode_to(out, input);
  return out;
}

void xml_encode_to(std::string& out, std::string_view input) {
  // The stretches between the characters to encode are copied whole.
  std::size_t from = 0;
  for (std::size_t at = 0; at < input.size(); ++at) {
    std::string_view entity;
    switch (input[at]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      default:
        continue;
    }
    out.append(input.substr(from, at - from));
    out.append(entity);
    from = at + 1;
  }
  out.append(input.substr(from));
}

std::vector<std::string> xml_encode(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(xml_encode(t));
  return out;
}

std::int64_t find_matching_paren(std::string_view s, std::int64_t open_pos) {
  if (open_pos < -1) return -1;
  const auto n = static_cast<std::int64_t>(s.size());
  std::int64_t depth = 1;
  std::int64_t i = open_pos + 1;
  while (i < n && depth > 0) {
    const char c = s[static_cast<std::size_t>(i)];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    ++i;
  }
  return depth == 0 ? i : -1;
}

std::string collapse_redundant_parens(std::string_view s) {
  // Only a pair whose opening parenthesis is followed by another can go.
  if (s.find("((") == std::string_view::npos) return std::string(s);
  std::vector<std::size_t> stack;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<std::int64_t> close_of(s.size(), -1);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') {
      stack.push_back(i);
    } else if (s[i] == ')' && !stack.empty()) {
      const std::size_t open = stack.back();
      stack.pop_back();
      pairs.emplace_back(open, i);
      close_of[open] = static_cast<std::int64_t>(i);
    }
  }
  std::vector<bool> removed(s.size(), false);
  for (const auto& [open, close] : pairs) {
    if (open + 1 < s.size() && s[open + 1] == '(' && close >= 1 &&
        close_of[open + 1] == static_cast<std::int64_t>(close - 1)) {
      removed[open] = true;
      removed[close] = true;
    }
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!removed[i]) out += s[i];
  }
  return out;
}

std::string remove_enclosing_parentheses(std::string_view s) {
  while (s.size() > 1 && s.front() == '(' && s.back() == ')') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

bool _preceded_by_keyword(std::string_view s, std::int64_t paren_index,
                          const std::set<std::string>& keywords) {
  if (paren_index < 0 || static_cast<std::size_t>(paren_index) > s.size()) return false;
  // Code points before the parenthesis: upper-casing and the boundary test work on them.
  const std::u32string before =
      pycompat::decode_utf8(s.substr(0, static_cast<std::size_t>(paren_index)));
  auto j = static_cast<std::int64_t>(before.size()) - 1;
  while (j >= 0 && before[static_cast<std::size_t>(j)] == U' ') --j;
  if (j < 0) return false;
  for (const std::string& keyword : keywords) {
    const auto length = static_cast<std::int64_t>(pycompat::length(keyword));
    if (j < length - 1) continue;
    const std::u32string_view word(before.data() + (j - length + 1),
                                   static_cast<std::size_t>(length));
    if (pycompat::upper(pycompat::encode_utf8(word)) != keyword) continue;
    const std::int64_t at = j - length;
    if (at < 0) return true;
    const std::string previous = pycompat::encode_utf8(std::u32string_view(before.data() + at, 1));
    if (!pycompat::isalnum(previous)) return true;
  }
  return false;
}

}  // namespace lumora::parser
