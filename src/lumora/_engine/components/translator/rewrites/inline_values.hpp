#pragma once
// Inline tabular data in SQL: CSV, TSV and JSON payloads of external-column sources become
// a table of literal rows (a VALUES list, or an UNNEST of a cast array of STRUCTs for
// BigQuery) with one select item per declared column, and the select items of table,
// view, SQL and inline sources are given their aliases.
//
// Cell values are dynamic values (pycompat::Value): none, bool, int (any size), float,
// str, list, or dict with text keys. Delimited cells are always text; JSON cells keep
// their JSON kind. Every cell is written as a quoted string literal that the select item
// casts to the declared type, except where a dialect needs the structured value:
// DataFusion arrays and rows become MAKE_ARRAY / NAMED_STRUCT expressions, Trino
// intervals Trino interval literals, Trino arrays and rows JSON text parsed by the select
// item.
//
// What comes from the payload reaches the SQL only inside string literals escaped for
// the dialect, or as numbers and booleans the reader produced itself; column names are
// written as quoted identifiers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {
class LocalFeatures;
}
namespace lumora::shared {
class TemplateCompiled;
}

namespace lumora::translator::rewrites {

// --- templates ------------------------------------------------------------------------------

// "{{ select_prefix }} {{ select_items | join(', ') }} FROM {{ from_clause }}"
const shared::TemplateCompiled& template_select_query();
// "CAST({{ col }} AS {{ col_type }}) AS {{ alias }}"
const shared::TemplateCompiled& template_cast_item();

// The SELECT over a source: prefix ("SELECT", or "SELECT AS STRUCT" for BigQuery), the
// items joined by ", ", " FROM " and the from-clause.
std::string render_select_query(std::string_view select_prefix,
                                const std::vector<std::string>& select_items,
                                std::string_view from_clause);

// --- literal text of array and row cells ------------------------------------------------------

// The value an array or row cell's text denotes: JSON first, else the looser literal form
// (square-bracket arrays, brace structs with bare or quoted keys, quoted strings kept as
// written, bare tokens read as NULL, booleans, numbers, dates or text). None when the
// text is neither (and for a NULL token). Nesting deeper than kMaxLiteralDepth (or than
// the JSON reader allows) raises UserException "INLINE-LITERAL-TOO-DEEP".
pycompat::Value parse_slt_literal_text(std::string_view text);
inline constexpr int kMaxLiteralDepth = 200;

// --- Trino ------------------------------------------------------------------------------------

// Years, months, days, hours, minutes, seconds, milliseconds, microseconds, nanoseconds.
using IntervalParts = std::array<std::int64_t, 9>;

// The interval forms of the query language, or DuckDB's day-time form ("3 days 04:05:06.5",
// seconds kept to the millisecond); none for any other text.
std::optional<IntervalParts> parse_interval_parts_for_trino_tsv(std::string_view value);
// Trino interval SQL of the text: "INTERVAL 'y-m' YEAR TO MONTH", "INTERVAL 'd h:m:s.f' DAY
// TO SECOND" (a negative amount with its sign before the quoted text), both added in
// parentheses, or the zero interval ("INTERVAL '0' DAY", or "INTERVAL '0-0' YEAR TO MONTH"
// in a column of months); none when the text is no interval.
std::optional<std::string> trino_interval_literal_sql(std::string_view value,
                                                      bool months_column = false);
// The units an interval cell counts, as Trino's two interval types tell them apart: months
// (and years), days (or smaller units), both, or none (zero, NULL, or no interval text).
enum class TrinoIntervalUnits { None, Months, Days, Mixed };
TrinoIntervalUnits trino_interval_units(const pycompat::Value& value);
// Whether the cells of an INTERVAL column count months, so that Trino reads the column as
// INTERVAL YEAR TO MONTH. Trino's two interval types do not add up: a column with cells of
// months and cells of days, or a cell of both, raises UserException
// "INTERVAL-MIXED-UNITS-NOT-SUPPORTED-DIALECT" at `location`, naming the column and the
// feature.
bool trino_month_interval_column(const std::vector<pycompat::Value>& cells, std::string_view column,
                                 std::string_view feature_name, const pycompat::Value& location,
                                 const datamodel::LocalFeatures* local_features);
// One Trino select item over a VALUES column: JSON_PARSE for arrays and rows, the T of
// ISO time stamps turned into a blank for time stamps, a plain CAST otherwise (to INTERVAL
// YEAR TO MONTH for an interval column of months).
std::string trino_inline_cast_item(std::string_view col, const datamodel::Type& col_type,
                                   std::string_view alias, bool month_intervals = false);

// --- literals and the VALUES table -------------------------------------------------------------

// The text form of a value in generated SQL: int digits, the shortest round-trip text of
// a float (1.5, 1e-05, inf), "true"/"false", JSON text (pure ASCII) of lists and dicts,
// text unchanged.
std::string inline_value_text(const pycompat::Value& value);
// The value as a quoted SQL string literal (none: bare NULL). BigQuery escapes backslash,
// quote, line feed, carriage return and tab with backslashes; the other dialects double
// the single quote.
std::string escape_sql_string(const pycompat::Value& value,
                              std::optional<shared::LanguageEnum> language = std::nullopt);

// (VALUES table named _source with the quoted column names, or t for SQLite; one cast
// select item per column, in column order).
std::pair<std::string, std::vector<std::string>> inline_values_clause_and_select_items(
    const std::vector<std::vector<std::string>>& escaped_rows,
    const std::vector<std::string>& source_columns,
    const std::vector<datamodel::TypePtr>& column_types, shared::LanguageEnum language,
    const std::vector<bool>& month_interval_columns = {});

// The end of a payload error message: "." without a feature set, else " when defining "
// + the feature's label + ".".
std::string message_end(std::string_view feature_name,
                        const datamodel::LocalFeatures* local_features);

// One cell as the SQL literal of its column type and dialect (`month_intervals`: the cell
// is of a Trino INTERVAL column of months, see trino_month_interval_column).
std::string inline_source_value_to_sql(const pycompat::Value& value,
                                       std::optional<shared::LanguageEnum> language = std::nullopt,
                                       const datamodel::Type* col_type = nullptr,
                                       bool month_intervals = false);
// DataFusion's typed literal of an array or row cell (MAKE_ARRAY, NAMED_STRUCT, typed
// NULLs, DATE and TIMESTAMP literals, bare numbers and booleans).
std::string datafusion_typed_literal(const pycompat::Value& value, const datamodel::Type& col_type,
                                     shared::LanguageEnum language);

// --- payloads ---------------------------------------------------------------------------------

// (from-clause, select items) of a payload.
using InlineSourceSql = std::pair<std::string, std::vector<std::string>>;

// A CSV payload (a TSV one when format_name is "TSV"): common indentation removed,
// trimmed, a header line naming every declared column (letter case ignored) and at least
// one data row of the header's width. Raises UserException at `location` with the codes
// EXTERNAL-COLUMNS-INLINE-EMPTY, -PARSE-ERROR, -NO-DATA, -MISSING-COLUMNS and
// -COLUMN-MISMATCH.
InlineSourceSql parse_dsv_to_source(std::string_view dsv_content,
                                    const std::vector<std::string>& source_columns,
                                    const std::vector<datamodel::TypePtr>& column_types,
                                    std::string_view feature_name, const pycompat::Value& location,
                                    shared::LanguageEnum language, std::string_view format_name,
                                    const datamodel::LocalFeatures* local_features = nullptr);
// A JSON payload: a non-empty array of objects whose keys (letter case ignored) hold every
// declared column. Raises UserException at `location` with the codes
// EXTERNAL-COLUMNS-JSON-EMPTY, -PARSE-ERROR, -NOT-ARRAY, -EMPTY-ARRAY, -NOT-OBJECT and
// -MISSING-KEYS.
InlineSourceSql parse_json_to_source(std::string_view json_content,
                                     const std::vector<std::string>& source_columns,
                                     const std::vector<datamodel::TypePtr>& column_types,
                                     std::string_view feature_name, const pycompat::Value& location,
                                     shared::LanguageEnum language,
                                     const datamodel::LocalFeatures* local_features = nullptr);

// The delimited-text reader behind parse_dsv_to_source (double quote as quote character,
// records end at LF or CRLF outside quotes). Throws std::runtime_error with the reason
// when the text is rejected.
std::vector<std::vector<std::string>> read_delimited_records(std::string_view text, char delimiter);
// The text with the indentation that every non-blank line shares removed and blank lines
// emptied.
std::string dedent(std::string_view text);

// --- select items -----------------------------------------------------------------------------

// Select items of table, view and SQL sources: "col", "col AS alias", or, for a column in
// `bound_columns` when a type and a language are given, "CAST(col AS type) AS alias".
// Names are placed as given (the caller quotes them).
std::vector<std::string> build_select_items_with_aliases(
    const std::vector<std::string>& source_columns, const std::vector<std::string>& aliases,
    const std::vector<datamodel::TypePtr>* column_types = nullptr,
    const std::vector<std::string>* bound_columns = nullptr,
    std::optional<shared::LanguageEnum> language = std::nullopt);
// The items of an inline payload named by the quoted aliases: an item equal to the alias
// stays, a plain single-parenthesis cast is rebuilt for the declared type, an item with
// " AS " gets its last name replaced, any other gets " AS alias" appended.
std::vector<std::string> apply_aliases_to_select_items(
    const std::vector<std::string>& base_select_items, const std::vector<std::string>& aliases,
    const std::vector<datamodel::TypePtr>& column_types, shared::LanguageEnum language);

}  // namespace lumora::translator::rewrites
