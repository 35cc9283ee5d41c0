#pragma once
// The date-and-time chapter of the function catalogue: truncation and period bounds,
// calendar arithmetic, the current time and ISO 8601 texts, interval parsing. The records
// are data (catalogue/data/dateandtime.json and make_from_row.json); each file holds the
// tree builders of one family, named by the records.
//
// The tree pieces below are shared by the chapter's builders. Each reads the target dialect
// from the builder context and returns a new node; none raises an error of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator::functions::dateandtime {

using sqltree::NodePtr;

std::string lower_text(std::string text);
// CONCAT(parts...) and COALESCE(value, 0).
NodePtr concat_all(sqltree::NodeList parts);
NodePtr coalesce_zero(NodePtr value);

// The dialect's data type of a type name ("BIGINT", "DATE", "TIMESTAMP", "VARCHAR", ...).
NodePtr data_type(const sqlg::SqlgBuild& b, std::string_view type_sql);
// CAST(expr AS TIMESTAMP) and CAST(expr AS DATE) in the dialect's spelling.
NodePtr as_timestamp(const sqlg::SqlgBuild& b, NodePtr expr);
NodePtr as_date(const sqlg::SqlgBuild& b, NodePtr expr);
NodePtr as_bigint(const sqlg::SqlgBuild& b, NodePtr expr);
// The lower-cased text of a literal argument, else the empty text.
std::string unit_str(const sqlg::SqlgBuild& b, std::string_view param);
// unit_str of a unit the dialect takes only as a word: a unit the request names (U := 'month')
// is the text it holds, which the word check has read.
std::string word_unit_str(const sqlg::SqlgBuild& b, std::string_view param);
// UPPER(TRIM(CAST(unit AS VARCHAR))) of the lowered argument: the unit compared at run time.
NodePtr unit_upper(const sqlg::SqlgBuild& b, std::string_view param);
// EXTRACT(PART FROM value), and the same cast to BIGINT.
NodePtr extract_unit(NodePtr value, std::string_view part);
NodePtr extract_bigint(const sqlg::SqlgBuild& b, NodePtr value, std::string_view part);
// INTERVAL 'amount' UNIT.
NodePtr interval_n(std::string_view amount, std::string_view unit);
// CAST(EXTRACT(MONTH FROM ts) AS BIGINT) <= 6: the first half of the year.
NodePtr month_le6(const sqlg::SqlgBuild& b, NodePtr ts);
// What stands in for an unsupported unit: a typed NULL on Trino and DataFusion, else a call
// of error(message) that fails the query when evaluated.
NodePtr invalid_unit_result(const sqlg::SqlgBuild& b, std::string_view message,
                            std::string_view type_sql);
// DATE_DIFF(unit, start, end) over dates for the literal unit 'day', else over timestamps.
NodePtr duckdb_date_diff(const sqlg::SqlgBuild& b, NodePtr unit, NodePtr start, NodePtr end);
// date_sub(unit, start, end): complete units from start to end.
NodePtr duckdb_date_sub(const sqlg::SqlgBuild& b, NodePtr unit, NodePtr start, NodePtr end);
// CAST(date_part(unit, end - start) AS BIGINT), both cast to TIMESTAMP.
NodePtr elapsed_date_part(const sqlg::SqlgBuild& b, NodePtr unit, NodePtr start, NodePtr end);
// The unit's text for the decisions of the difference builders: a string literal's text,
// else the literal "unit" argument, both lower-cased (not trimmed).
std::string unit_text(const sqlg::SqlgBuild& b, const NodePtr& unit);
// end - start in calendar units, built from date parts (DataFusion; Trino month and year).
NodePtr calendar_diff(const sqlg::SqlgBuild& b, NodePtr unit, NodePtr start, NodePtr end);
// end - start on Trino in boundaries of a literal unit crossed, as DuckDB counts them:
// months, quarters and years from the calendar fields, days and weeks between the dates,
// hours and shorter units between the values truncated to the unit (Trino's own date_diff
// counts complete units).
NodePtr trino_boundary_diff(const sqlg::SqlgBuild& b, const NodePtr& unit, const NodePtr& start,
                            const NodePtr& end);
// end - start on Trino by a unit read at run time: each row takes the form its unit would
// have as a literal.
NodePtr trino_diff_by_run_time_unit(const sqlg::SqlgBuild& b, const NodePtr& unit,
                                    const NodePtr& start, const NodePtr& end);
// Complete elapsed units from start to end on Trino.
NodePtr trino_elapsed(const sqlg::SqlgBuild& b, NodePtr unit, NodePtr start, NodePtr end);
// Calendar days from start to end.
NodePtr date_diff_days(const sqlg::SqlgBuild& b, NodePtr start, NodePtr end);
// The compile-time text of a duration argument: a literal, seen through parentheses and
// casts of local features; none otherwise.
std::optional<std::string> const_duration_text(const sqlg::SqlgBuild& b,
                                               const datamodel::ExprPtr& expr);
// A strftime-style format in the spelling of Trino's date_format (%B, %A and %M become %M,
// %W and %i, %-d becomes %e, ...; sqltext::trino_date_placeholders); a placeholder Trino has
// no spelling for, and every other character, stays as written.
std::string strftime_format_to_trino_date_format(std::string_view fmt);

// The field of the lowered ROW argument "row" that `field_name` names, ignoring case
// ("MAKE-FROM-ROW-FIELD-MISSING" when the ROW type has none).
NodePtr row_field(const sqlg::SqlgBuild& b, const NodePtr& row, std::string_view field_name);

// Trino interval literals of the nine parts of an interval text.
NodePtr trino_interval_from_parts(std::vector<std::int64_t> parts);

}  // namespace lumora::translator::functions::dateandtime
