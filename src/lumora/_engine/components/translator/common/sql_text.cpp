#include "lumora/_engine/components/translator/common/sql_text.hpp"

#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::sqltext {

using shared::LanguageEnum;

namespace {

bool is_name_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
         u >= 0x80;
}

// The end of a quoted piece that starts at `i` with `q`; a doubled quote stays inside,
// and with `backslash` a backslash escapes the next character.
std::size_t quoted_end(std::string_view s, std::size_t i, char q, bool backslash) {
  std::size_t j = i + 1;
  while (j < s.size()) {
    if (backslash && s[j] == '\\') {
      j += 2;
      continue;
    }
    if (s[j] == q) {
      if (j + 1 < s.size() && s[j + 1] == q) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  return s.size();
}

}  // namespace

void scan(std::string_view s, LanguageEnum language,
          const std::function<void(Segment, std::string_view)>& fn) {
  const bool bigquery = language == LanguageEnum::BIGQUERY;
  std::size_t code_start = 0;
  std::size_t i = 0;
  auto flush_code = [&](std::size_t end) {
    if (end > code_start) fn(Segment::Code, s.substr(code_start, end - code_start));
  };
  while (i < s.size()) {
    const char c = s[i];
    std::size_t end = 0;
    Segment kind = Segment::Code;
    if (c == '\'') {
      end = quoted_end(s, i, '\'', bigquery);
      kind = Segment::String;
    } else if (c == '"') {
      end = quoted_end(s, i, '"', bigquery);
      kind = bigquery ? Segment::String : Segment::QuotedIdentifier;
    } else if (c == '`') {
      end = quoted_end(s, i, '`', bigquery);
      kind = Segment::QuotedIdentifier;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      const std::size_t nl = s.find_first_of("\r\n", i);
      end = nl == std::string_view::npos ? s.size() : nl;
      kind = Segment::Comment;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const std::size_t close = s.find("*/", i + 2);
      end = close == std::string_view::npos ? s.size() : close + 2;
      kind = Segment::Comment;
    } else {
      ++i;
      continue;
    }
    flush_code(i);
    fn(kind, s.substr(i, end - i));
    i = end;
    code_start = end;
  }
  flush_code(s.size());
}

std::string indent(std::string_view sql, int levels, LanguageEnum language) {
  const std::string unit(static_cast<std::size_t>(levels < 0 ? 0 : levels) * 4, ' ');
  std::string out = unit;
  out.reserve(sql.size() + unit.size() * 8);
  scan(sql, language, [&](Segment kind, std::string_view piece) {
    if (kind == Segment::String || kind == Segment::QuotedIdentifier) {
      out += piece;
      return;
    }
    // Each line of the piece at once, the indentation after each line feed.
    for (std::size_t from = 0; from < piece.size();) {
      const std::size_t feed = piece.find('\n', from);
      if (feed == std::string_view::npos) {
        out.append(piece, from);
        break;
      }
      out.append(piece, from, feed + 1 - from);
      out += unit;
      from = feed + 1;
    }
  });
  return out;
}

std::string replace_self_qualifier(std::string_view condition, std::string_view qualifier,
                                   LanguageEnum language) {
  std::string out;
  out.reserve(condition.size() + 16);
  scan(condition, language, [&](Segment kind, std::string_view piece) {
    if (kind != Segment::Code) {
      out += piece;
      return;
    }
    std::size_t i = 0;
    while (i < piece.size()) {
      const bool at_self = i + 5 <= piece.size() && piece[i + 4] == '.' &&
                           pycompat::upper(piece.substr(i, 4)) == "SELF";
      // The character before the qualifier, in this piece or at the end of what came
      // before it (a quote or a dot there makes SELF part of a longer name).
      const char before = i > 0 ? piece[i - 1] : (out.empty() ? ' ' : out.back());
      if (at_self && !is_name_char(before) && before != '$' && before != '.' && before != '"' &&
          before != '`') {
        out += qualifier;
        out += '.';
        i += 5;
        continue;
      }
      out += piece[i];
      ++i;
    }
  });
  return out;
}

namespace {

// Calls fn(name, begin, end) for each pattern of a code piece (positions in the piece).
template <class Fn>
void for_each_pattern(std::string_view piece, Fn&& fn) {
  std::size_t i = 0;
  while (i < piece.size()) {
    if (piece[i] == '%' && i + 1 < piece.size() && (is_name_char(piece[i + 1]))) {
      std::size_t j = i + 1;
      while (j < piece.size() && (is_name_char(piece[j]) || piece[j] == '.')) ++j;
      // A trailing dot ends the sentence, not the name.
      std::size_t name_end = j;
      while (name_end > i + 1 && piece[name_end - 1] == '.') --name_end;
      fn(piece.substr(i + 1, name_end - i - 1), i, name_end);
      i = name_end;
      continue;
    }
    ++i;
  }
}

}  // namespace

std::vector<std::string> extract_feature_patterns(std::string_view sql, LanguageEnum language) {
  std::vector<std::string> names;
  scan(sql, language, [&](Segment kind, std::string_view piece) {
    if (kind != Segment::Code) return;
    for_each_pattern(
        piece, [&](std::string_view name, std::size_t, std::size_t) { names.emplace_back(name); });
  });
  return names;
}

std::string replace_feature_patterns(std::string_view sql,
                                     const std::map<std::string, std::string>& values,
                                     LanguageEnum language) {
  std::string out;
  out.reserve(sql.size());
  scan(sql, language, [&](Segment kind, std::string_view piece) {
    if (kind != Segment::Code) {
      out += piece;
      return;
    }
    std::size_t copied = 0;
    for_each_pattern(piece, [&](std::string_view name, std::size_t begin, std::size_t end) {
      auto it = values.find(std::string(name));
      if (it == values.end()) it = values.find(pycompat::upper(name));
      if (it == values.end()) return;
      out += piece.substr(copied, begin - copied);
      out += it->second;
      copied = end;
    });
    out += piece.substr(copied);
  });
  return out;
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'))
      return false;
  }
  return true;
}

std::string flexible_identifier(std::string_view name, LanguageEnum language) {
  return is_plain_name(name) ? std::string(name) : translator::quote_identifier(name, language);
}

std::optional<std::vector<TableNamePart>> table_name_parts(std::string_view text) {
  const std::string_view s = pycompat::strip(text);
  std::vector<TableNamePart> parts;
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  while (true) {
    skip_blanks();
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '"' || s[i] == '`') {
      const char q = s[i];
      std::string name;
      std::size_t j = i + 1;
      bool closed = false;
      while (j < s.size()) {
        if (s[j] == q) {
          if (j + 1 < s.size() && s[j + 1] == q) {
            name += q;
            j += 2;
            continue;
          }
          closed = true;
          break;
        }
        if (s[j] == '\n' || s[j] == '\r' || s[j] == '\0') return std::nullopt;
        name += s[j];
        ++j;
      }
      if (!closed || j == i + 1) return std::nullopt;
      parts.push_back({std::move(name), true});
      i = j + 1;
    } else {
      const std::size_t start = i;
      while (i < s.size() && (is_name_char(s[i]) && static_cast<unsigned char>(s[i]) < 0x80)) ++i;
      const std::string_view name = s.substr(start, i - start);
      if (!is_plain_name(name)) return std::nullopt;
      parts.push_back({std::string(name), false});
    }
    skip_blanks();
    if (i == s.size()) {
      if (parts.size() > 3) return std::nullopt;
      return parts;
    }
    if (s[i] != '.') return std::nullopt;
    ++i;
  }
}

bool is_dotted_name(std::string_view text) { return table_name_parts(text).has_value(); }

std::optional<std::string> table_name_sql(std::string_view text, LanguageEnum language) {
  std::optional<std::vector<TableNamePart>> parts = table_name_parts(text);
  if (!parts) return std::nullopt;
  std::string out;
  for (const TableNamePart& part : *parts) {
    if (!out.empty()) out += '.';
    out += part.quoted ? translator::quote_identifier(part.name, language) : part.name;
  }
  return out;
}

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

std::string comment_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') {
      out += "\\0";
      continue;
    }
    out += c;
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if ((c == '*' && next == '/') || (c == '/' && next == '*')) out += ' ';
  }
  return out;
}

void refuse_nul_character(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return;
  throw shared::UserException(
      "SQL-TEXT-NUL-CHARACTER",
      "A text of the query holds a NUL character (\\0), which SQL cannot carry inside a "
      "literal or a quoted identifier; remove it, or build the character at run time with "
      "CHR(0).");
}

}  // namespace lumora::translator::sqltext
