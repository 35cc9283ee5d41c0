#include "lumora/_engine/shared/sql_identifier_canary.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>

#include "lumora/_engine/shared/text.hpp"
#include "sqltree/dialects/bigquery_reserved.hpp"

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

std::optional<std::string> suffixed_duckdb_row_field(std::string_view name, bool on_duckdb) {
  if (!on_duckdb || !debug_identifier_suffix_enabled().load()) return std::nullopt;
  return duckdb_row_type_field_name(name);
}

std::string strip_debug_identifier_suffix(std::string_view identifier) {
  if (debug_identifier_suffix_enabled().load() && identifier.ends_with(kDebugIdentifierSuffix)) {
    identifier.remove_suffix(kDebugIdentifierSuffix.size());
  }
  return std::string(identifier);
}

namespace {

// The words that DuckDB, Trino or DataFusion reserve and BigQuery does not, in upper case and in
// order: as a plain name each is read as the keyword, not as a column or a field. DuckDB's
// list is its reserved and type-or-function keywords (a column named SHOW, DO or QUALIFY is a
// syntax error there), Trino's its reserved keywords (SKIP, TRIM, LISTAGG, JSON_TABLE, ...).
constexpr std::string_view kOtherReservedWords[] = {
    "ALTER",         "ANALYSE",
    "ANALYZE",       "ANTI",
    "ASOF",          "ASYMMETRIC",
    "AUTHORIZATION", "BINARY",
    "BOTH",          "CHECK",
    "COLLATION",     "COLUMN",
    "COLUMNS",       "CONCURRENTLY",
    "CONSTRAINT",    "CURRENT_CATALOG",
    "CURRENT_DATE",  "CURRENT_PATH",
    "CURRENT_ROLE",  "CURRENT_SCHEMA",
    "CURRENT_TIME",  "CURRENT_TIMESTAMP",
    "CURRENT_USER",  "DEALLOCATE",
    "DEFERRABLE",    "DELETE",
    "DESCRIBE",      "DO",
    "DROP",          "EXECUTE",
    "FOREIGN",       "FREEZE",
    "GENERATED",     "GLOB",
    "GRANT",         "ILIKE",
    "INITIALLY",     "INSERT",
    "ISNULL",        "JSON_ARRAY",
    "JSON_EXISTS",   "JSON_OBJECT",
    "JSON_QUERY",    "JSON_TABLE",
    "JSON_VALUE",    "LAMBDA",
    "LEADING",       "LISTAGG",
    "LOCALTIME",     "LOCALTIMESTAMP",
    "MAP",           "NORMALIZE",
    "NOTNULL",       "OFFSET",
    "ONLY",          "OVERLAPS",
    "PIVOT",         "PIVOT_LONGER",
    "PIVOT_WIDER",   "PLACING",
    "POSITIONAL",    "PREPARE",
    "PRIMARY",       "REFERENCES",
    "RETURNING",     "SEMI",
    "SHOW",          "SIMILAR",
    "SKIP",          "SUMMARIZE",
    "SYMMETRIC",     "TABLE",
    "TRAILING",      "TRIM",
    "TRY_CAST",      "UESCAPE",
    "UNIQUE",        "UNPACK",
    "UNPIVOT",       "VALUES",
    "VARIADIC",      "VERBOSE",
};

// The words any of the four dialects reserves, in order: BigQuery's, which its dialect quotes,
// with the others'.
constexpr auto kReservedWords = [] {
  std::array<std::string_view,
             std::size(sqltree::kBigQueryReservedWords) + std::size(kOtherReservedWords)>
      out{};
  std::merge(std::begin(sqltree::kBigQueryReservedWords), std::end(sqltree::kBigQueryReservedWords),
             std::begin(kOtherReservedWords), std::end(kOtherReservedWords), out.begin());
  return out;
}();
static_assert(std::adjacent_find(kReservedWords.begin(), kReservedWords.end(),
                                 std::greater_equal<>()) == kReservedWords.end(),
              "each reserved word once, in order");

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
  return std::binary_search(kReservedWords.begin(), kReservedWords.end(),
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
    } else if (backtick && (c == '\n' || c == '\r')) {
      // A backtick-quoted name is read on one line: a line break is written as its escape.
      out += c == '\n' ? "\\n" : "\\r";
      continue;
    } else if (!backtick && c == quote) {
      out += quote;
    }
    out += c;
  }
  out += quote;
  return out;
}

}  // namespace lumora::shared
