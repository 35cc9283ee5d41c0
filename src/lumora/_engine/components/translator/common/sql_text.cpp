#include "lumora/_engine/components/translator/common/sql_text.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "pycompat/text.hpp"
#include "sqltree/byte_stops.hpp"

namespace lumora::translator::sqltext {

using shared::LanguageEnum;

namespace {

bool is_name_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
         u >= 0x80;
}

// The end of a BigQuery quoted piece of `s` that starts at `i` with `q`: a doubled quote
// stays inside and a backslash escapes the next byte. An unclosed piece ends with the text.
std::size_t escaped_quoted_end(std::string_view s, std::size_t i, char q) {
  const std::size_t n = s.size();
  std::size_t j = i + 1;
  while (true) {
#if defined(__x86_64__)
    using Lanes = decltype(_mm_setzero_si128());
    const Lanes quote = _mm_set1_epi8(q), backslash = _mm_set1_epi8('\\');
    while (j + 16 <= n) {
      const Lanes chunk = _mm_loadu_si128(reinterpret_cast<const Lanes*>(s.data() + j));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash))));
      if (mask != 0) {
        j += static_cast<std::size_t>(__builtin_ctz(mask));
        break;
      }
      j += 16;
    }
#endif
    while (j < n && s[j] != q && s[j] != '\\') ++j;
    if (j >= n) return n;
    if (s[j] == '\\') {
      j += 2;
      continue;
    }
    if (j + 1 < n && s[j + 1] == q) {
      j += 2;
      continue;
    }
    return j + 1;
  }
}

// The end of a quoted piece of `s` that starts at `i` with `q` (a stop of `stops`) where no
// backslash escapes: a doubled quote stays inside, an unclosed piece ends with the text.
// The closing quote is a stop too, so the finder's kept hits find it.
std::size_t plain_quoted_end(std::string_view s, std::size_t i, char q, sqltree::ByteStops& stops) {
  const std::size_t n = s.size();
  std::size_t j = i + 1;
  while (true) {
    j = stops.next(j);
    if (j >= n) return n;
    if (s[j] != q) {
      ++j;
    } else if (j + 1 < n && s[j + 1] == q) {
      j += 2;
    } else {
      return j + 1;
    }
  }
}

// Walks `s` piece by piece as scan() cuts it, skipping plain code up to the next byte that
// may open a piece or is `Extra`. For each piece that is not code it calls
// on_piece(kind, code_begin, begin, end), `code_begin` being where the code before it
// begins; for each `Extra` met in code it calls on_stop(at, code_begin), which returns
// where the walk goes on (past `at`).
template <char Extra, class OnPiece, class OnStop>
void walk(std::string_view s, bool bigquery, OnPiece&& on_piece, OnStop&& on_stop) {
  const std::size_t n = s.size();
  // The bytes that may open a piece other than code (a quote, a backquote, "-" or "/", the
  // last two only with a second "-" or "*" after them), and `Extra`.
  sqltree::ByteStops stops(s.data(), n, {'\'', '"', '`', '-', '/', Extra});
  std::size_t code_begin = 0;
  std::size_t i = 0;
  while (true) {
    i = stops.next(i);
    if (i >= n) return;
    std::size_t end = 0;
    Segment kind = Segment::Code;
    const char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {
      end = bigquery ? escaped_quoted_end(s, i, c) : plain_quoted_end(s, i, c, stops);
      kind = c == '`' || (c == '"' && !bigquery) ? Segment::QuotedIdentifier : Segment::String;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      const std::size_t line_end = s.find_first_of("\r\n", i);
      end = line_end == std::string_view::npos ? n : line_end;
      kind = Segment::Comment;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const std::size_t close = s.find("*/", i + 2);
      end = close == std::string_view::npos ? n : close + 2;
      kind = Segment::Comment;
    } else if (c == Extra) {
      i = on_stop(i, code_begin);
      continue;
    } else {
      // A single "-" or "/" is code.
      ++i;
      continue;
    }
    on_piece(kind, code_begin, i, end);
    i = end;
    code_begin = end;
  }
}

// No byte more than the openers: `Extra` is one of them.
constexpr char kNoExtra = '\'';

}  // namespace

void scan(std::string_view s, LanguageEnum language,
          const std::function<void(Segment, std::string_view)>& fn) {
  std::size_t code_end = 0;
  walk<kNoExtra>(
      s, language == LanguageEnum::BIGQUERY,
      [&](Segment kind, std::size_t code_begin, std::size_t begin, std::size_t end) {
        if (begin > code_begin) fn(Segment::Code, s.substr(code_begin, begin - code_begin));
        fn(kind, s.substr(begin, end - begin));
        code_end = end;
      },
      [](std::size_t at, std::size_t) { return at + 1; });
  if (s.size() > code_end) fn(Segment::Code, s.substr(code_end));
}

void append_indented(std::string& out, std::string_view sql, int levels, LanguageEnum language) {
  const std::size_t unit = static_cast<std::size_t>(levels < 0 ? 0 : levels) * 4;
  out.append(unit, ' ');
  // Only line feeds take indentation, so the text after the last one is copied as it is
  // and the walk ends there.
  const std::size_t last_feed = sql.rfind('\n');
  if (last_feed == std::string_view::npos) {
    out += sql;
    return;
  }
  std::size_t copied = 0;
  const auto feed_at = [&](std::size_t feed) {
    out.append(sql.data() + copied, feed + 1 - copied);
    out.append(unit, ' ');
    copied = feed + 1;
  };
  // A line feed in code or in a comment starts an indented line; one inside a string
  // literal or a quoted identifier does not.
  walk<'\n'>(
      sql.substr(0, last_feed + 1), language == LanguageEnum::BIGQUERY,
      [&](Segment kind, std::size_t, std::size_t begin, std::size_t end) {
        if (kind != Segment::Comment) return;
        for (std::size_t feed = sql.find('\n', begin); feed < end; feed = sql.find('\n', feed + 1))
          feed_at(feed);
      },
      [&](std::size_t feed, std::size_t) {
        feed_at(feed);
        return feed + 1;
      });
  out.append(sql.data() + copied, sql.size() - copied);
}

std::string indent_nonempty_lines(std::string_view sql, int levels, LanguageEnum language) {
  const std::size_t unit = static_cast<std::size_t>(levels < 0 ? 0 : levels) * 4;
  std::string out;
  out.reserve(sql.size() + unit * 16);
  bool line_start = true;
  scan(sql, language, [&](Segment kind, std::string_view piece) {
    const bool quoted = kind == Segment::String || kind == Segment::QuotedIdentifier;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      // A quote that opens a line is code; a line begun after it is the literal's text.
      if (line_start && piece[i] != '\n' && (!quoted || i == 0)) out.append(unit, ' ');
      out += piece[i];
      line_start = piece[i] == '\n';
    }
  });
  return out;
}

std::string indent(std::string_view sql, int levels, LanguageEnum language) {
  std::string out;
  out.reserve(sql.size() + static_cast<std::size_t>(levels < 0 ? 0 : levels) * 4 * 9);
  append_indented(out, sql, levels, language);
  return out;
}

std::string replace_self_qualifier(std::string_view condition, std::string_view qualifier,
                                   LanguageEnum language) {
  // Every qualifier ends in a dot: a text without one stays as it is.
  if (condition.find('.') == std::string_view::npos) return std::string(condition);
  std::string out;
  out.reserve(condition.size() + 16);
  std::size_t copied = 0;
  // Each dot in code ends a qualifier when the four bytes before it in the same piece of
  // code spell SELF and the byte before those (a blank at the start of the text) does not
  // make SELF part of a longer name (a quote or a dot there does too).
  walk<'.'>(
      condition, language == LanguageEnum::BIGQUERY,
      [](Segment, std::size_t, std::size_t, std::size_t) {},
      [&](std::size_t dot, std::size_t code_begin) {
        if (dot < code_begin + 4) return dot + 1;
        const std::size_t self = dot - 4;
        if (!pycompat::same_ascii_upper(condition.substr(self, 4), "SELF")) return dot + 1;
        const char before = self > 0 ? condition[self - 1] : ' ';
        if (is_name_char(before) || before == '$' || before == '.' || before == '"' ||
            before == '`')
          return dot + 1;
        out.append(condition, copied, self - copied);
        out += qualifier;
        out += '.';
        copied = dot + 1;
        return dot + 1;
      });
  out.append(condition, copied);
  return out;
}

namespace {

// Calls fn(name, begin, end) for each feature pattern in code of `sql`: "%" and the name
// after it, from `begin` (the "%") to `end`.
template <class Fn>
void for_each_pattern(std::string_view sql, LanguageEnum language, Fn&& fn) {
  walk<'%'>(
      sql, language == LanguageEnum::BIGQUERY,
      [](Segment, std::size_t, std::size_t, std::size_t) {},
      [&](std::size_t at, std::size_t) {
        if (at + 1 >= sql.size() || !is_name_char(sql[at + 1])) return at + 1;
        std::size_t j = at + 1;
        while (j < sql.size() && (is_name_char(sql[j]) || sql[j] == '.')) ++j;
        // A trailing dot ends the sentence, not the name.
        std::size_t name_end = j;
        while (name_end > at + 1 && sql[name_end - 1] == '.') --name_end;
        fn(sql.substr(at + 1, name_end - at - 1), at, name_end);
        return name_end;
      });
}

}  // namespace

std::vector<std::string> extract_feature_patterns(std::string_view sql, LanguageEnum language) {
  std::vector<std::string> names;
  // Every pattern begins with "%".
  if (sql.find('%') == std::string_view::npos) return names;
  for_each_pattern(sql, language, [&](std::string_view name, std::size_t, std::size_t) {
    names.emplace_back(name);
  });
  return names;
}

std::string replace_feature_patterns(std::string_view sql,
                                     const std::map<std::string, std::string>& values,
                                     LanguageEnum language) {
  if (sql.find('%') == std::string_view::npos) return std::string(sql);
  std::string out;
  out.reserve(sql.size());
  std::size_t copied = 0;
  for_each_pattern(sql, language, [&](std::string_view name, std::size_t begin, std::size_t end) {
    const std::string written(name);
    const std::string* value = find_pattern_feature(written, [&values](const std::string& wanted) {
      const auto it = values.find(wanted);
      return it == values.end() ? nullptr : &it->second;
    });
    if (value == nullptr) return;
    out.append(sql, copied, begin - copied);
    out += *value;
    copied = end;
  });
  out.append(sql, copied);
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
  return shared::sql_identifier_needs_quotes(name) ? translator::quote_identifier(name, language)
                                                   : std::string(name);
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
  // The text between two changes is copied at once.
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') {
      out.append(text, copied, i - copied);
      out += "\\0";
      copied = i + 1;
    } else if ((c == '*' || c == '/') && i + 1 < text.size() &&
               text[i + 1] == (c == '*' ? '/' : '*')) {
      out.append(text, copied, i + 1 - copied);
      out += ' ';
      copied = i + 1;
    }
  }
  out.append(text, copied);
  return out;
}

std::span<const TrinoDatePlaceholder> trino_date_placeholders() {
  static constexpr TrinoDatePlaceholder kPlaceholders[] = {
      {"a", "%a"},       {"A", "%W"},  {"b", "%b"},
      {"h", "%b"},       {"B", "%M"},  {"c", "%Y-%m-%d %H:%i:%S"},
      {"x", "%Y-%m-%d"}, {"X", "%T"},  {"T", "%T"},
      {"d", "%d"},       {"-d", "%e"}, {"m", "%m"},
      {"-m", "%c"},      {"y", "%y"},  {"Y", "%Y"},
      {"G", "%x"},       {"V", "%v"},  {"j", "%j"},
      {"H", "%H"},       {"-H", "%k"}, {"I", "%I"},
      {"-I", "%l"},      {"M", "%i"},  {"S", "%S"},
      {"p", "%p"},       {"%", "%%"},
  };
  return kPlaceholders;
}

TrinoDateFormat trino_date_format(std::string_view format) {
  TrinoDateFormat out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.text += format[i];
      continue;
    }
    // "%" and its letter, or "%-" and its letter; a "%" at the end is a placeholder of none.
    const std::size_t length = i + 1 < format.size() && format[i + 1] == '-' ? 2 : 1;
    const std::string_view placeholder = format.substr(i + 1, length);
    const TrinoDatePlaceholder* found = nullptr;
    if (placeholder.size() == length && placeholder != "-") {
      for (const TrinoDatePlaceholder& p : trino_date_placeholders()) {
        if (p.duckdb == placeholder) found = &p;
      }
    }
    if (found == nullptr) {
      // Copied as written, the text being refused.
      if (!out.unknown) out.unknown = "%" + std::string(placeholder);
      out.text += '%';
      out.text += placeholder;
      i += placeholder.size();
      continue;
    }
    out.text += found->trino;
    i += length;
  }
  return out;
}

std::string datafusion_date_format(std::string_view format) {
  std::string out;
  out.reserve(format.size() + 2);
  for (std::size_t i = 0; i < format.size(); ++i) {
    out += format[i];
    if (format[i] != '%' || i + 1 == format.size()) continue;
    // The character after "%" is the placeholder's own ("%%" among them).
    const char c = format[++i];
    if (c == 'g') {
      out += "3f";
    } else if (c == 'f') {
      out += "6f";
    } else if (c == 'n') {
      out += 'f';
    } else {
      out += c;
    }
  }
  return out;
}

void raise_nul_character() {
  throw shared::UserException(
      "SQL-TEXT-NUL-CHARACTER",
      "A text of the query holds a NUL character (\\0), which SQL cannot carry inside a "
      "literal or a quoted identifier; remove it, or build the character at run time with "
      "CHR(0).");
}

}  // namespace lumora::translator::sqltext
