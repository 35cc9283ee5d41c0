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
// as a plain name each is read as the keyword, not as a column or a field. DuckDB's list is
// its reserved and type-or-function keywords (a column named SHOW, DO or QUALIFY is a syntax
// error there), Trino's its reserved keywords (SKIP, TRIM, LISTAGG, JSON_TABLE, ...).
constexpr std::string_view kReservedWords[] = {
    "ALL",
    "ALTER",
    "ANALYSE",
    "ANALYZE",
    "AND",
    "ANTI",
    "ANY",
    "ARRAY",
    "AS",
    "ASC",
    "ASOF",
    "ASSERT_ROWS_MODIFIED",
    "ASYMMETRIC",
    "AT",
    "AUTHORIZATION",
    "BETWEEN",
    "BINARY",
    "BOTH",
    "BY",
    "CASE",
    "CAST",
    "CHECK",
    "COLLATE",
    "COLLATION",
    "COLUMN",
    "COLUMNS",
    "CONCURRENTLY",
    "CONSTRAINT",
    "CONTAINS",
    "CREATE",
    "CROSS",
    "CUBE",
    "CURRENT",
    "CURRENT_CATALOG",
    "CURRENT_DATE",
    "CURRENT_PATH",
    "CURRENT_ROLE",
    "CURRENT_SCHEMA",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_USER",
    "DEALLOCATE",
    "DEFAULT",
    "DEFERRABLE",
    "DEFINE",
    "DELETE",
    "DESC",
    "DESCRIBE",
    "DISTINCT",
    "DO",
    "DROP",
    "ELSE",
    "END",
    "ENUM",
    "ESCAPE",
    "EXCEPT",
    "EXCLUDE",
    "EXECUTE",
    "EXISTS",
    "EXTRACT",
    "FALSE",
    "FETCH",
    "FOLLOWING",
    "FOR",
    "FOREIGN",
    "FREEZE",
    "FROM",
    "FULL",
    "GENERATED",
    "GLOB",
    "GRANT",
    "GROUP",
    "GROUPING",
    "GROUPS",
    "HASH",
    "HAVING",
    "IF",
    "IGNORE",
    "ILIKE",
    "IN",
    "INITIALLY",
    "INNER",
    "INSERT",
    "INTERSECT",
    "INTERVAL",
    "INTO",
    "IS",
    "ISNULL",
    "JOIN",
    "JSON_ARRAY",
    "JSON_EXISTS",
    "JSON_OBJECT",
    "JSON_QUERY",
    "JSON_TABLE",
    "JSON_VALUE",
    "LAMBDA",
    "LATERAL",
    "LEADING",
    "LEFT",
    "LIKE",
    "LIMIT",
    "LISTAGG",
    "LOCALTIME",
    "LOCALTIMESTAMP",
    "LOOKUP",
    "MAP",
    "MERGE",
    "NATURAL",
    "NEW",
    "NO",
    "NORMALIZE",
    "NOT",
    "NOTNULL",
    "NULL",
    "NULLS",
    "OF",
    "OFFSET",
    "ON",
    "ONLY",
    "OR",
    "ORDER",
    "OUTER",
    "OVER",
    "OVERLAPS",
    "PARTITION",
    "PIVOT",
    "PIVOT_LONGER",
    "PIVOT_WIDER",
    "PLACING",
    "POSITIONAL",
    "PRECEDING",
    "PREPARE",
    "PRIMARY",
    "PROTO",
    "QUALIFY",
    "RANGE",
    "RECURSIVE",
    "REFERENCES",
    "RESPECT",
    "RETURNING",
    "RIGHT",
    "ROLLUP",
    "ROWS",
    "SELECT",
    "SEMI",
    "SET",
    "SHOW",
    "SIMILAR",
    "SKIP",
    "SOME",
    "STRUCT",
    "SUMMARIZE",
    "SYMMETRIC",
    "TABLE",
    "TABLESAMPLE",
    "THEN",
    "TO",
    "TRAILING",
    "TREAT",
    "TRIM",
    "TRUE",
    "TRY_CAST",
    "UESCAPE",
    "UNBOUNDED",
    "UNION",
    "UNIQUE",
    "UNNEST",
    "UNPACK",
    "UNPIVOT",
    "USING",
    "VALUES",
    "VARIADIC",
    "VERBOSE",
    "WHEN",
    "WHERE",
    "WINDOW",
    "WITH",
    "WITHIN",
};

}  // namespace

bool sql_identifier_needs_quotes(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return true;
  // The longest reserved word has 20 characters: a longer name is no reserved word.
  char upper[21];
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
