#pragma once
// Small lexical tools over SQL text written by users or by the compiler: finding what is
// code and what lies inside a string literal, a quoted identifier or a comment, so that
// rewrites of the text (indentation, qualifier replacement, feature patterns) never reach
// into a literal, and the identifier and name forms the source SQL is built from.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::sqltext {

enum class Segment { Code, String, QuotedIdentifier, Comment };

// Calls `fn` for consecutive pieces of `sql` that together make the whole text: code,
// single-quoted strings ('' inside; for BigQuery also backslash escapes), double-quoted
// and backquoted identifiers, line and block comments. An unterminated piece runs to the
// end of the text.
void scan(std::string_view sql, shared::LanguageEnum language,
          const std::function<void(Segment, std::string_view)>& fn);

// The text with `levels` indentation units (four blanks) before every line that begins
// in code; a line that begins inside a string literal or a quoted identifier is left as
// it is, so the values of literals never change.
std::string indent(std::string_view sql, int levels, shared::LanguageEnum language);
// The same text appended to `out`.
void append_indented(std::string& out, std::string_view sql, int levels,
                     shared::LanguageEnum language);
// The text with `levels` indentation units before every line that is not empty, as
// `translator::indent` writes it, but for the lines that begin inside a string literal or a
// quoted identifier, which are left as they are.
std::string indent_nonempty_lines(std::string_view sql, int levels, shared::LanguageEnum language);

// Every "SELF." (any letter case) that qualifies a column in code, that is not preceded
// by a letter, digit, underscore, "$", "." or a quote, replaced by `qualifier` followed
// by "."; strings, quoted identifiers and comments are left alone.
std::string replace_self_qualifier(std::string_view condition, std::string_view qualifier,
                                   shared::LanguageEnum language);

// The feature patterns of an SQL text: "%" followed by a name (letters, digits,
// underscores and dots) in code, in order of appearance.
std::vector<std::string> extract_feature_patterns(std::string_view sql,
                                                  shared::LanguageEnum language);
// What `find` answers for the feature a pattern names ("%order_id", "${order_id}"): a
// pattern names its feature in any letter case, as a feature name is written anywhere in a
// request, so `find` is asked for the name as written and, when that finds nothing, for its
// upper-case form. `find` takes the name and answers with a value that tests false when it
// holds nothing for it.
template <class Find>
inline auto find_pattern_feature(const std::string& name, Find&& find) -> decltype(find(name)) {
  if (auto found = find(name)) return found;
  return find(pycompat::upper(name));
}

// The text with every feature pattern whose name is a key of `values` (found as
// find_pattern_feature finds it) replaced by that key's value; other patterns stay as written.
std::string replace_feature_patterns(std::string_view sql,
                                     const std::map<std::string, std::string>& values,
                                     shared::LanguageEnum language);

// A name made of letters, digits and underscores, not starting with a digit.
bool is_plain_name(std::string_view name);
// The name unchanged when it is plain and no reserved word, else its quoted identifier
// (quote_identifier).
std::string flexible_identifier(std::string_view name, shared::LanguageEnum language);
// A table reference made of one to three dotted parts, each a plain name or a quoted
// identifier (double quotes or backticks, the quote doubled inside), white space around
// the dots allowed.
bool is_dotted_name(std::string_view text);
// The parts of such a table reference, each with its name as written (quotes taken off,
// doubled quotes made single) and whether it was quoted; none when the text is no table
// reference.
struct TableNamePart {
  std::string name;
  bool quoted = false;
};
std::optional<std::vector<TableNamePart>> table_name_parts(std::string_view text);
// The table reference as SQL of `language`: each quoted part through the dialect's
// identifier quoting with its name as written, each plain part as written (the dialect
// folds its case as it folds any plain name); none when the text is no table reference.
std::optional<std::string> table_name_sql(std::string_view text, shared::LanguageEnum language);

// The text on one line: every carriage return and line feed written as a blank.
std::string one_line(std::string_view text);

// Text from a request made safe to stand inside a block comment: every "*/" and "/*" gets
// a blank between its two characters (no comment can end or nest inside it) and every NUL
// character becomes "\\0", so the comment ends where the compiler ends it.
std::string comment_text(std::string_view text);

// The placeholders of a DuckDB strftime / strptime format that Trino's date_format and
// date_parse can write with the same meaning: the placeholder after its "%" ("d", "-d",
// "%") and its Trino spelling ("%d", "%e", "%%"). Trino has none for the others (the week
// of the year, the numbered weekday, fractions of a second, the zone, "%-M").
struct TrinoDatePlaceholder {
  std::string_view duckdb;
  std::string_view trino;
};
std::span<const TrinoDatePlaceholder> trino_date_placeholders();
// A DuckDB format respelt for Trino; `unknown` is the first placeholder Trino has no
// spelling for (as written, "%W"), which the text holds as written.
struct TrinoDateFormat {
  std::string text;
  std::optional<std::string> unknown;
};
TrinoDateFormat trino_date_format(std::string_view format);
// A DuckDB format respelt for DataFusion's to_char, whose %f is the nanoseconds: DuckDB's
// %g, %f and %n (milliseconds, microseconds, nanoseconds) become %3f, %6f and %f; every
// other character is kept.
std::string datafusion_date_format(std::string_view format);

// Throws the user error "SQL-TEXT-NUL-CHARACTER" (refuse_nul_character).
[[noreturn]] void raise_nul_character();
// Refuses a text that holds a NUL character with the user error "SQL-TEXT-NUL-CHARACTER":
// no dialect reads one inside a literal or a quoted identifier, and DuckDB ends the
// statement's text there. Inline: every literal and quoted name written goes through it.
inline void refuse_nul_character(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) raise_nul_character();
}

}  // namespace lumora::translator::sqltext
