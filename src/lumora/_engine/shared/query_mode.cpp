#include "lumora/_engine/shared/query_mode.hpp"

#include <array>
#include <vector>

#include "lumora/_engine/shared/text.hpp"
#include "pycompat/text.hpp"
#include "pycompat/utf8.hpp"

namespace lumora::shared {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_quote(char c) { return c == '\'' || c == '"' || c == '`'; }

// Case-insensitive match of an ASCII word at `i`.
bool match_word_ci(std::string_view s, std::size_t i, std::string_view word) {
  if (s.size() < i + word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (pycompat::ascii_upper(s[i + k]) != word[k]) return false;
  }
  return true;
}

// Byte length of the white space at `i` (the \s* of a pattern).
std::size_t space_run(std::string_view s, std::size_t i) {
  return text::leading_space(s.substr(i));
}

// Byte length of the run of \w characters at `i`.
std::size_t word_run(std::string_view s, std::size_t i) {
  std::size_t j = i;
  while (j < s.size()) {
    std::size_t k = j;
    if (!text::is_word_char(pycompat::utf8::next(s, k))) break;
    j = k;
  }
  return j - i;
}

// Byte length of the run of characters that are neither white space nor "," at `i`.
std::size_t token_run(std::string_view s, std::size_t i) {
  std::size_t j = i;
  while (j < s.size()) {
    std::size_t k = j;
    char32_t c = pycompat::utf8::next(s, k);
    if (c == U',' || text::is_space(c)) break;
    j = k;
  }
  return j - i;
}

// The code point that ends just before `i` (i > 0).
char32_t previous_char(std::string_view s, std::size_t i) {
  std::size_t start = i - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return pycompat::utf8::next(s, start);
}

std::string_view strip_quote_chars(std::string_view s) {
  while (!s.empty() && is_quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_quote(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// --- opaque SQL spans --------------------------------------------------------------------

std::size_t quoted_span_end(std::string_view query, std::size_t start) {
  const char q = query[start];
  std::size_t i = start + 1;
  while (i < query.size()) {
    if (query[i] == q) {
      if (i + 1 < query.size() && query[i + 1] == q) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return query.size();
}

std::size_t find_block_comment_end(std::string_view query, std::size_t start) {
  std::size_t close = query.find("*/", start + 2);
  return close == npos ? npos : close + 2;
}

std::size_t opaque_sql_span_end(std::string_view query, std::size_t start) {
  if (start >= query.size()) return start;
  if (is_quote(query[start])) return quoted_span_end(query, start);
  if (query.compare(start, 2, "--") == 0) {
    std::size_t nl = query.find('\n', start + 2);
    return nl == npos ? query.size() : nl;
  }
  if (query.compare(start, 2, "/*") == 0) {
    std::size_t end = find_block_comment_end(query, start);
    return end == npos ? query.size() : end;
  }
  return start;
}

std::size_t find_matching_sql_paren(std::string_view query, std::size_t open_pos) {
  int depth = 1;
  std::size_t i = open_pos + 1;
  while (i < query.size()) {
    std::size_t end = opaque_sql_span_end(query, i);
    if (end != i) {
      i = end;
      continue;
    }
    if (query[i] == '(') {
      ++depth;
    } else if (query[i] == ')') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return npos;
}

// --- query mode --------------------------------------------------------------------------

bool check_keyword_in_comments(std::string_view query, std::string_view keyword) {
  const std::string k = text::upper(keyword);
  std::size_t i = 0;
  while (i < query.size()) {
    if (is_quote(query[i])) {
      i = quoted_span_end(query, i);
    } else if (query.compare(i, 2, "--") == 0) {
      std::size_t nl = query.find('\n', i + 2);
      std::size_t end = nl == npos ? query.size() : nl;
      if (text::is_all_space(query.substr(0, i)) &&
          text::upper(text::strip(query.substr(i + 2, end - i - 2))) == k) {
        return true;
      }
      i = end;
    } else if (query.compare(i, 2, "/*") == 0) {
      std::size_t end = find_block_comment_end(query, i);
      if (end == npos) return false;
      if (text::upper(text::strip(query.substr(i + 2, end - 2 - (i + 2)))) == k) return true;
      i = end;
    } else {
      ++i;
    }
  }
  return false;
}

std::string remove_all_whitespace(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t start = i;
    char32_t c = pycompat::utf8::next(input, i);
    if (c == U'`' || text::is_space(c)) continue;
    out.append(input.substr(start, i - start));
  }
  return out;
}

bool includes_jdbc_references(std::string_view query) {
  return query.starts_with("SELECT * FROM \"LU.") || text::upper(query).find("SYSTEM.JDBC") != npos;
}

bool includes_information_schema_references(std::string_view query) {
  return text::upper(query).find(".INFORMATION_SCHEMA.") != npos;
}

bool uses_lu_catalog(std::string_view query) {
  // \b(?:from|join)\s+lu\. over the lower-cased text with white space collapsed.
  const std::string s = text::collapse_whitespace(text::lower(query));
  for (std::string_view word : {std::string_view("from "), std::string_view("join ")}) {
    std::size_t pos = 0;
    while ((pos = s.find(word, pos)) != npos) {
      bool boundary = pos == 0 || !text::is_word_char(previous_char(s, pos));
      if (boundary && std::string_view(s).substr(pos + word.size()).starts_with("lu.")) return true;
      ++pos;
    }
  }
  return false;
}

std::map<std::string, std::string> parse_metadata_command(std::string_view query) {
  const std::string_view q = text::strip(query);
  std::map<std::string, std::string> record;
  // SHOW\s+(\w+) at the start, ignoring case.
  std::size_t spaces = match_word_ci(q, 0, "SHOW") ? space_run(q, 4) : 0;
  std::size_t word = spaces > 0 ? word_run(q, 4 + spaces) : 0;
  if (word == 0) {
    record["command"] = "UNKNOWN";
    record["raw_query"] = std::string(q);
    return record;
  }
  const std::string w = text::upper(q.substr(4 + spaces, word));
  record["command"] = "SHOW " + w;
  const char* target = w == "COLUMNS"   ? "table"
                       : w == "SCHEMAS" ? "catalog"
                       : w == "TABLES"  ? "schema"
                                        : nullptr;

  // (?:(FROM|IN)\s+([^\s,]+)), ignoring case, left to right without overlap.
  std::size_t i = 0;
  while (i < q.size()) {
    std::size_t matched_end = 0;
    for (std::string_view kw : {std::string_view("FROM"), std::string_view("IN")}) {
      if (!match_word_ci(q, i, kw)) continue;
      std::size_t sp = space_run(q, i + kw.size());
      if (sp == 0) continue;
      std::size_t start = i + kw.size() + sp;
      std::size_t len = token_run(q, start);
      if (len == 0) continue;
      if (target != nullptr) record[target] = std::string(strip_quote_chars(q.substr(start, len)));
      matched_end = start + len;
      break;
    }
    i = matched_end > 0 ? matched_end : i + 1;
  }

  // LIKE\s+'([^']*)', ignoring case, first match.
  for (std::size_t p = 0; p < q.size(); ++p) {
    if (!match_word_ci(q, p, "LIKE")) continue;
    std::size_t sp = space_run(q, p + 4);
    std::size_t open = p + 4 + sp;
    if (sp == 0 || open >= q.size() || q[open] != '\'') continue;
    std::size_t close = q.find('\'', open + 1);
    if (close == npos) continue;
    record["like_pattern"] = std::string(q.substr(open + 1, close - open - 1));
    break;
  }
  return record;
}

QueryModeEnum infer_query_mode(std::string_view query) {
  const std::string t = text::upper(text::strip(query));
  if (check_keyword_in_comments(t, "SQL")) return QueryModeEnum::SQL;
  if (check_keyword_in_comments(t, "OMREL")) return QueryModeEnum::OMREL;

  constexpr std::string_view kJdbcColumns = "SHOW JDBC COLUMNS";
  if (t.find(kJdbcColumns) != npos) {
    bool lu_outside = false;
    std::size_t pos = 0;
    while (pos <= t.size()) {
      std::size_t hit = t.find(kJdbcColumns, pos);
      std::string_view piece =
          std::string_view(t).substr(pos, (hit == npos ? t.size() : hit) - pos);
      if (piece.find("LU") != npos) lu_outside = true;
      if (hit == npos) break;
      pos = hit + kJdbcColumns.size();
    }
    if (!lu_outside) return QueryModeEnum::SQL;
  }

  const std::string s = text::strip_sql_comments(t);
  std::string c;
  for (char ch : remove_all_whitespace(s)) {
    if (ch != '"') c += ch;
  }
  const std::string command = parse_metadata_command(s)["command"];
  if (command == "SHOW CATALOGS" || command == "SHOW SCHEMAS" || command == "SHOW TABLES" ||
      command == "SHOW COLUMNS") {
    return QueryModeEnum::JDBC;
  }
  if (c.starts_with("SELECT*FROMLU")) return QueryModeEnum::JDBC;
  if (c.starts_with("SELECT*FROM")) return QueryModeEnum::SQL;
  if (includes_jdbc_references(s)) return QueryModeEnum::JDBC;
  if (uses_lu_catalog(s)) return QueryModeEnum::OMREL;
  if (includes_information_schema_references(s)) return QueryModeEnum::SQL;
  return QueryModeEnum::OMREL;
}

// --- hybrid SQL --------------------------------------------------------------------------

std::string HybridSQLRewriter::apply(
    std::string_view query, const std::function<std::string(const std::string&)>& callback) {
  std::string out;
  out.reserve(query.size());
  std::size_t i = 0;
  while (i < query.size()) {
    std::size_t span_end = opaque_sql_span_end(query, i);
    if (span_end != i) {
      out.append(query.substr(i, span_end - i));
      i = span_end;
      continue;
    }
    // OMREL\s*(\(|/\*), ignoring case, not directly after a word character.
    bool opens = match_word_ci(query, i, "OMREL") &&
                 (i == 0 || !text::is_word_char(previous_char(query, i)));
    std::size_t p = opens ? i + 5 + space_run(query, i + 5) : 0;
    bool paren = opens && p < query.size() && query[p] == '(';
    bool comment = opens && !paren && query.compare(p, 2, "/*") == 0;
    if (!paren && !comment) {
      out += query[i++];
      continue;
    }
    std::size_t end = paren ? find_matching_sql_paren(query, p) : find_block_comment_end(query, p);
    std::size_t delimiter = paren ? 1 : 2;
    if (end == npos) {
      out.append(query.substr(i));
      break;
    }
    std::string body(text::strip(query.substr(p + delimiter, end - delimiter - (p + delimiter))));
    std::string inner = apply(body, callback);
    out += '(';
    out += callback(inner);
    out += ')';
    i = end;
  }
  return out;
}

bool HybridSQLRewriter::is_hybrid(std::string_view query) {
  count_ = 0;
  apply(query, [this](const std::string&) { return std::to_string(++count_); });
  return count_ > 0;
}

std::string HybridSQLRewriter::rewrite(std::string_view query, Translator translator) {
  count_ = 0;
  translator_ = std::move(translator);
  return apply(query, [this](const std::string& body) {
    ++count_;
    return translator_(body, count_);
  });
}

}  // namespace lumora::shared
