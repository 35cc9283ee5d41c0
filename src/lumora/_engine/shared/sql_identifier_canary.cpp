#include "lumora/_engine/shared/sql_identifier_canary.hpp"

#include <algorithm>
#include <iterator>

#include "lumora/_engine/shared/text.hpp"

namespace lumora::shared {

std::atomic<bool>& debug_identifier_suffix_enabled() {
  static std::atomic<bool> enabled{false};
  return enabled;
}

std::string duckdb_row_type_field_name(std::string_view name) {
  std::string out = text::lower(name);
  if (debug_identifier_suffix_enabled().load()) out += kDebugIdentifierSuffix;
  return out;
}

std::string strip_debug_identifier_suffix(std::string_view identifier) {
  if (debug_identifier_suffix_enabled().load() && identifier.ends_with(kDebugIdentifierSuffix)) {
    identifier.remove_suffix(kDebugIdentifierSuffix.size());
  }
  return std::string(identifier);
}

namespace {

// The words that DuckDB, Trino, BigQuery or DataFusion reserve, in upper case and in order:
// as a plain name each is read as the keyword, not as a column or a field.
constexpr std::string_view kReservedWords[] = {"ALL",
                                               "AND",
                                               "ANY",
                                               "ARRAY",
                                               "AS",
                                               "ASC",
                                               "BETWEEN",
                                               "BOTH",
                                               "BY",
                                               "CASE",
                                               "CAST",
                                               "CHECK",
                                               "COLLATE",
                                               "COLUMN",
                                               "CONSTRAINT",
                                               "CREATE",
                                               "CROSS",
                                               "CUBE",
                                               "CURRENT_DATE",
                                               "CURRENT_TIME",
                                               "CURRENT_TIMESTAMP",
                                               "CURRENT_USER",
                                               "DEFAULT",
                                               "DELETE",
                                               "DESC",
                                               "DESCRIBE",
                                               "DISTINCT",
                                               "DROP",
                                               "ELSE",
                                               "END",
                                               "ESCAPE",
                                               "EXCEPT",
                                               "EXISTS",
                                               "EXTRACT",
                                               "FALSE",
                                               "FETCH",
                                               "FOR",
                                               "FOREIGN",
                                               "FROM",
                                               "FULL",
                                               "GRANT",
                                               "GROUP",
                                               "GROUPING",
                                               "HAVING",
                                               "IN",
                                               "INNER",
                                               "INSERT",
                                               "INTERSECT",
                                               "INTERVAL",
                                               "INTO",
                                               "IS",
                                               "JOIN",
                                               "LATERAL",
                                               "LEADING",
                                               "LEFT",
                                               "LIKE",
                                               "LIMIT",
                                               "LOCALTIME",
                                               "LOCALTIMESTAMP",
                                               "NATURAL",
                                               "NOT",
                                               "NULL",
                                               "OFFSET",
                                               "ON",
                                               "ONLY",
                                               "OR",
                                               "ORDER",
                                               "OUTER",
                                               "PRIMARY",
                                               "RECURSIVE",
                                               "REFERENCES",
                                               "RIGHT",
                                               "ROLLUP",
                                               "SELECT",
                                               "SOME",
                                               "TABLE",
                                               "THEN",
                                               "TO",
                                               "TRAILING",
                                               "TRUE",
                                               "UNION",
                                               "UNIQUE",
                                               "UNNEST",
                                               "USING",
                                               "VALUES",
                                               "WHEN",
                                               "WHERE",
                                               "WINDOW",
                                               "WITH",
                                               "WITHIN"};

}  // namespace

bool sql_identifier_needs_quotes(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return true;
  // The longest reserved word has 17 characters: a longer name is no reserved word.
  char upper[18];
  const bool short_name = name.size() < sizeof upper;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool lower = c >= 'a' && c <= 'z';
    if (!(lower || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return true;
    if (short_name) upper[i] = lower ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (!short_name) return false;
  return std::binary_search(std::begin(kReservedWords), std::end(kReservedWords),
                            std::string_view(upper, name.size()));
}

std::string sql_quoted_identifier(std::string_view name, bool backtick) {
  const char quote = backtick ? '`' : '"';
  std::string out;
  out.reserve(name.size() + 2);
  out += quote;
  for (const char c : name) {
    if (backtick && (c == '`' || c == '\\')) {
      out += '\\';
    } else if (!backtick && c == quote) {
      out += quote;
    }
    out += c;
  }
  out += quote;
  return out;
}

}  // namespace lumora::shared
