// Tree pieces shared by the date-and-time builders: casts in the dialect's spelling, unit
// texts, extractions and the differences of two date or time values.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/word_parameters.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "pycompat/value.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::dateandtime {

using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;

namespace {

std::string lower(std::string text) { return lower_text(std::move(text)); }

NodePtr sub(NodePtr a, NodePtr b) { return sqltree::binary(Kind::Sub, std::move(a), std::move(b)); }
NodePtr add(NodePtr a, NodePtr b) { return sqltree::binary(Kind::Add, std::move(a), std::move(b)); }
NodePtr mul(NodePtr a, NodePtr b) { return sqltree::binary(Kind::Mul, std::move(a), std::move(b)); }
NodePtr num(std::int64_t v) { return sqltree::number_literal(v); }

// (YEAR(end) - YEAR(start)) * 12 + (MONTH(end) - MONTH(start)) over timestamps.
NodePtr month_count(const sqlg::SqlgBuild& b, const NodePtr& s, const NodePtr& e) {
  // The day of the month plays no part: this counts month boundaries crossed, not complete months.
  // From 2023-11-30 to 2024-02-01 it gives (2024 - 2023) * 12 + (2 - 11) = 3, and trino_elapsed
  // takes one off where it needs complete months.
  return add(mul(sub(extract_bigint(b, e, "year"), extract_bigint(b, s, "year")), num(12)),
             sub(extract_bigint(b, e, "month"), extract_bigint(b, s, "month")));
}

NodePtr year_count(const sqlg::SqlgBuild& b, const NodePtr& s, const NodePtr& e) {
  // Year boundaries crossed: 2023-12-31 to 2024-01-01 counts 1, although a single day has passed.
  return sub(extract_bigint(b, e, "year"), extract_bigint(b, s, "year"));
}

// (YEAR(end) - YEAR(start)) * 4 + (QUARTER(end) - QUARTER(start)) over timestamps.
NodePtr quarter_count(const sqlg::SqlgBuild& b, const NodePtr& s, const NodePtr& e) {
  // From November 2023 (quarter 4) to February 2024 (quarter 1) this is 1 * 4 + (1 - 4) = 1.
  return add(mul(year_count(b, s, e), num(4)),
             sub(extract_bigint(b, e, "quarter"), extract_bigint(b, s, "quarter")));
}

// Trino's date_diff over both values truncated to the unit: the complete units between the
// two truncations are the boundaries of the unit crossed between the values themselves.
NodePtr trino_truncated_diff(const NodePtr& unit, const NodePtr& s, const NodePtr& e,
                             bool literal_unit) {
  // A unit known while building goes into the typed DateTrunc node; one read at run time is an
  // ordinary expression and is passed as the first argument of a plain DATE_TRUNC call.
  auto trunc = [&unit, literal_unit](const NodePtr& ts) {
    return literal_unit ? Node::make(Kind::DateTrunc, {{Key::unit, unit}, {Key::this_, ts}})
                        : sqltree::anonymous("DATE_TRUNC", {unit, ts});
  };
  // The end is the node's `this_` and the start its `expression`, as in the other DateDiff nodes
  // here; swapping them flips the sign. From 10:59 to 11:01 in hours, the truncated values are
  // 10:00 and 11:00 and the count is 1, where the untruncated difference has no complete hour.
  return Node::make(Kind::DateDiff,
                    {{Key::this_, trunc(e)}, {Key::expression, trunc(s)}, {Key::unit, unit}});
}

}  // namespace

std::string lower_text(std::string text) {
  // std::tolower is undefined for a negative char other than EOF, hence the cast to unsigned char
  // before each call.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What a NULL operand does is left to the target's own concatenation, so a builder that needs NULL
// to win, such as sqlg_make_timestamp, has to test its parts itself.
NodePtr concat_all(sqltree::NodeList parts) {
  return Node::make(Kind::Concat, {{Key::expressions, std::move(parts)}});
}

// Without this, one NULL part would turn a whole sum NULL, as in the terms that sqlg_make_interval
// adds up.
NodePtr coalesce_zero(NodePtr value) {
  return Node::make(Kind::Coalesce,
                    {{Key::this_, std::move(value)},
                     {Key::expressions, sqltree::NodeList{sqltree::number_literal(0)}}});
}

NodePtr data_type(const sqlg::SqlgBuild& b, std::string_view type_sql) {
  return sqlg::dialect_data_type(b.ctx.base_language, type_sql);
}

NodePtr as_timestamp(const sqlg::SqlgBuild& b, NodePtr expr) {
  return sqltree::cast(std::move(expr), data_type(b, "TIMESTAMP"));
}

NodePtr as_date(const sqlg::SqlgBuild& b, NodePtr expr) {
  return sqltree::cast(std::move(expr), data_type(b, "DATE"));
}

NodePtr as_bigint(const sqlg::SqlgBuild& b, NodePtr expr) {
  return sqltree::cast(std::move(expr), data_type(b, "BIGINT"));
}

// The empty result means that the argument is not a literal, so its unit is known only when the
// query runs. Callers must test for it before comparing names.
std::string unit_str(const sqlg::SqlgBuild& b, std::string_view param) {
  const datamodel::ExprPtr arg = b.p(param);
  return arg->is_literal() ? lower(arg->get_value_str()) : std::string();
}

// Unlike unit_str, this also follows a name to the literal it holds, so a unit written as U :=
// 'year' gives "year". It is empty only when neither way yields a text.
std::string word_unit_str(const sqlg::SqlgBuild& b, std::string_view param) {
  const datamodel::ExprPtr arg = b.p(param);
  if (arg->is_literal()) return lower(arg->get_value_str());
  const datamodel::ExprPtr held = named_literal(arg, b.ctx.local_features);
  return held != nullptr ? lower(held->get_value_str()) : std::string();
}

// The normalising is done by the generated SQL, not here, so it also works for a unit read from a
// column: ' day ' becomes 'DAY'. Compare the result with upper-case texts.
NodePtr unit_upper(const sqlg::SqlgBuild& b, std::string_view param) {
  NodePtr as_text = sqltree::cast(b.recurse(b.p(param)), data_type(b, "VARCHAR"));
  NodePtr trimmed = Node::make(Kind::Trim, {{Key::this_, std::move(as_text)}});
  return Node::make(Kind::Upper, {{Key::this_, std::move(trimmed)}});
}

// The part is written as a bare word, not as a quoted string, so it must be known while the SQL is
// built. A unit read at run time needs date_part or a CASE over the known names instead.
NodePtr extract_unit(NodePtr value, std::string_view part) {
  std::string upper(part);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Node::make(Kind::Extract,
                    {{Key::this_, sqltree::var(upper)}, {Key::expression, std::move(value)}});
}

// The cast keeps the counts built on this in integers, whatever numeric type the dialect's own
// extraction returns.
NodePtr extract_bigint(const sqlg::SqlgBuild& b, NodePtr value, std::string_view part) {
  return as_bigint(b, extract_unit(std::move(value), part));
}

NodePtr interval_n(std::string_view amount, std::string_view unit) {
  return sqltree::interval(sqltree::string_literal(amount), unit);
}

NodePtr month_le6(const sqlg::SqlgBuild& b, NodePtr ts) {
  return sqltree::binary(Kind::LTE, extract_bigint(b, std::move(ts), "month"), num(6));
}

NodePtr invalid_unit_result(const sqlg::SqlgBuild& b, std::string_view message,
                            std::string_view type_sql) {
  // On Trino and DataFusion the message is dropped and the result is a NULL, cast to `type_sql` so
  // that the column keeps its type. The other dialects call error() with the message, which fails
  // the query when it is evaluated.
  const LanguageEnum lang = b.ctx.base_language;
  if (lang == LanguageEnum::TRINO || lang == LanguageEnum::DATAFUSION) {
    return sqltree::cast(sqltree::null(), data_type(b, type_sql));
  }
  return sqlg::sqlg_func("error", {sqltree::string_literal(message)});
}

NodePtr duckdb_date_diff(const sqlg::SqlgBuild& b, NodePtr unit, NodePtr start, NodePtr end) {
  // Only a literal 'day' compares dates; a unit read at run time takes the timestamp path even if
  // it turns out to be day. The test must come before `unit` is moved into the node below.
  const bool day = unit->is_string() && lower(unit->text(Key::this_)) == "day";
  NodePtr s = day ? as_date(b, std::move(start)) : as_timestamp(b, std::move(start));
  NodePtr e = day ? as_date(b, std::move(end)) : as_timestamp(b, std::move(end));
  return Node::make(
      Kind::DateDiff,
      {{Key::this_, std::move(e)}, {Key::expression, std::move(s)}, {Key::unit, std::move(unit)}});
}

NodePtr duckdb_date_sub(const sqlg::SqlgBuild& b, NodePtr unit, NodePtr start, NodePtr end) {
  // DuckDB's date_sub counts complete units where its date_diff counts boundaries: from 23:59 to
  // 00:01 the next day, date_sub gives 0 days and date_diff gives 1.
  return sqltree::anonymous("date_sub", {std::move(unit), as_timestamp(b, std::move(start)),
                                         as_timestamp(b, std::move(end))});
}

NodePtr elapsed_date_part(const sqlg::SqlgBuild& b, NodePtr unit, NodePtr start, NodePtr end) {
  // The difference is an interval, and date_part reads a single field of it rather than the total:
  // for 2 days and 3 hours, 'hour' gives 3, not 51.
  NodePtr diff = sub(as_timestamp(b, std::move(end)), as_timestamp(b, std::move(start)));
  return as_bigint(b, sqlg::sqlg_func("date_part", {std::move(unit), std::move(diff)}));
}

std::string unit_text(const sqlg::SqlgBuild& b, const NodePtr& unit) {
  // A string node speaks for itself, so a caller that passes its own literal, as date_diff_days
  // does, never touches the "unit" parameter. For other nodes the parameter is read, and an empty
  // text then means a unit known only at run time.
  if (unit->is_string()) return lower(unit->text(Key::this_));
  return unit_str(b, "unit");
}

namespace {

// DataFusion's whole days between the dates of the values.
NodePtr datafusion_day_count(const sqlg::SqlgBuild& b, const NodePtr& start, const NodePtr& end) {
  // The cast to DATE drops the time of day and the cast back to TIMESTAMP makes the difference an
  // interval of days. From 2024-01-31 23:00 to 2024-03-01 01:00 the count is 30.
  NodePtr diff =
      sub(as_timestamp(b, as_date(b, end->copy())), as_timestamp(b, as_date(b, start->copy())));
  return as_bigint(b,
                   sqlg::sqlg_func("date_part", {sqltree::string_literal("day"), std::move(diff)}));
}

// DataFusion's count of the boundaries of a unit of time (hour down to millisecond) crossed
// between the values: the difference of their epochs truncated to the unit, in units. The
// date_part of a difference of timestamps would read one field of the interval only (the
// hours of two days and no more are 0).
NodePtr datafusion_truncated_diff(const sqlg::SqlgBuild& b, const std::string& unit,
                                  const NodePtr& start, const NodePtr& end) {
  const bool millis = unit == "millisecond";
  auto epoch = [&](const NodePtr& value) {
    NodePtr truncated = sqlg::sqlg_func(
        "date_trunc", {sqltree::string_literal(unit), as_timestamp(b, value->copy())});
    NodePtr seconds =
        sqlg::sqlg_func("date_part", {sqltree::string_literal("epoch"), std::move(truncated)});
    // The epoch is in seconds with a fraction, and a product such as a millisecond count can land
    // just under the whole number. Rounding before the cast keeps the truncation from losing one.
    if (millis) seconds = sqlg::sqlg_func("round", {mul(std::move(seconds), num(1000))});
    return as_bigint(b, std::move(seconds));
  };
  // The parentheses make the division below apply to the whole difference and not to the start's
  // epoch alone.
  NodePtr diff = sqltree::paren(sub(epoch(end), epoch(start)));
  // Seconds and milliseconds are already in their own unit and need no division. Any other unit
  // would also get 1 and be counted in seconds, so callers must pass only hour, minute, second or
  // millisecond. For hours from 10:59 to 11:01, the truncated epochs differ by 3600, and 3600 /
  // 3600 = 1.
  const std::int64_t per_unit = unit == "hour" ? 3600 : unit == "minute" ? 60 : 1;
  if (per_unit == 1) return diff;
  // The division is exact: both epochs are whole units.
  return as_bigint(b, sqltree::binary(Kind::Div, std::move(diff), num(per_unit)));
}

// DataFusion's DATE_DIFF for a unit known when compiling; none for another unit.
NodePtr datafusion_diff_of_unit(const sqlg::SqlgBuild& b, const std::string& u,
                                const NodePtr& start, const NodePtr& end) {
  if (u == "day") return datafusion_day_count(b, start, end);
  if (u == "month") return month_count(b, as_timestamp(b, start), as_timestamp(b, end));
  if (u == "year") return year_count(b, as_timestamp(b, start), as_timestamp(b, end));
  if (u == "quarter") return quarter_count(b, as_timestamp(b, start), as_timestamp(b, end));
  // Weeks are whole sevens of the days between the dates, as DuckDB counts them (the cast
  // truncates toward zero, as the division of integers does).
  if (u == "week") {
    // 13 days give 1 week and -13 give -1; going from a Sunday to the next Monday gives 0, since
    // calendar weeks are not looked at.
    return as_bigint(
        b, sqltree::binary(Kind::Div, sqltree::paren(datafusion_day_count(b, start, end)), num(7)));
  }
  if (u == "hour" || u == "minute" || u == "second" || u == "millisecond")
    return datafusion_truncated_diff(b, u, start, end);
  // Not an error: calendar_diff takes the null as a sign to fall back to elapsed_date_part.
  return nullptr;
}

}  // namespace

NodePtr calendar_diff(const sqlg::SqlgBuild& b, NodePtr unit, NodePtr start, NodePtr end) {
  const std::string u = unit_text(b, unit);
  if (!u.empty()) {
    // `start` and `end` are only read here, so they are still whole for the fallback at the end,
    // which moves them.
    if (NodePtr diff = datafusion_diff_of_unit(b, u, start, end)) return diff;
  } else if (!unit->is_string()) {
    // A unit read at run time: each unit's own count.
    std::vector<std::pair<NodePtr, NodePtr>> cases;
    // Each name listed here must be one that datafusion_diff_of_unit handles; for another it
    // returns null, which would become the result of a CASE branch.
    for (const char* known :
         {"day", "week", "month", "quarter", "year", "hour", "minute", "second", "millisecond"}) {
      cases.emplace_back(sqltree::string_literal(known),
                         datafusion_diff_of_unit(b, known, start, end));
    }
    // The CASE compares the lower-cased unit, so 'DAY' and 'day' pick the same branch. A unit
    // outside the list reads one field of the interval.
    return sqltree::case_(std::move(cases),
                          elapsed_date_part(b, unit->copy(), std::move(start), std::move(end)),
                          Node::make(Kind::Lower, {{Key::this_, unit}}));
  }
  return elapsed_date_part(b, std::move(unit), std::move(start), std::move(end));
}

NodePtr trino_boundary_diff(const sqlg::SqlgBuild& b, const NodePtr& unit, const NodePtr& start,
                            const NodePtr& end) {
  const std::string u = unit_text(b, unit);
  NodePtr s = as_timestamp(b, start);
  NodePtr e = as_timestamp(b, end);
  // Trino's date_diff counts complete months, so these three units are computed from the calendar
  // fields: January 31 to February 1 is 1 month here and 0 there.
  if (u == "month") return month_count(b, s, e);
  if (u == "year") return year_count(b, s, e);
  if (u == "quarter") return quarter_count(b, s, e);
  // DuckDB counts weeks as whole sevens of the days between the dates.
  if (u == "day" || u == "week") {
    // On dates, each midnight passed counts: 23:00 to 01:00 the next day is 1 day, while the
    // timestamps are only two hours apart. For weeks, 13 days give 1.
    return Node::make(
        Kind::DateDiff,
        {{Key::this_, as_date(b, end)}, {Key::expression, as_date(b, start)}, {Key::unit, unit}});
  }
  if (u == "hour" || u == "minute" || u == "second" || u == "millisecond")
    return trino_truncated_diff(unit, s, e, true);
  return Node::make(Kind::DateDiff, {{Key::this_, e}, {Key::expression, s}, {Key::unit, unit}});
}

NodePtr trino_diff_by_run_time_unit(const sqlg::SqlgBuild& b, const NodePtr& unit,
                                    const NodePtr& start, const NodePtr& end) {
  NodePtr s = as_timestamp(b, start);
  NodePtr e = as_timestamp(b, end);
  // One expression serves both the day and the week branch, because the run-time unit itself goes
  // into the DateDiff. Those branches differ from the default only in working on dates instead of
  // truncated timestamps.
  auto days = [&] {
    return Node::make(
        Kind::DateDiff,
        {{Key::this_, as_date(b, end)}, {Key::expression, as_date(b, start)}, {Key::unit, unit}});
  };
  // The last argument is the value the CASE compares, in lower case; the unit passed to the date
  // functions keeps its own spelling. Units with no branch, such as hour, are counted between
  // truncated timestamps.
  return sqltree::case_({{sqltree::string_literal("month"), month_count(b, s, e)},
                         {sqltree::string_literal("year"), year_count(b, s, e)},
                         {sqltree::string_literal("quarter"), quarter_count(b, s, e)},
                         {sqltree::string_literal("day"), days()},
                         {sqltree::string_literal("week"), days()}},
                        trino_truncated_diff(unit, s, e, false),
                        Node::make(Kind::Lower, {{Key::this_, unit}}));
}

NodePtr trino_elapsed(const sqlg::SqlgBuild& b, NodePtr unit, NodePtr start, NodePtr end) {
  const std::string u = unit_text(b, unit);
  NodePtr s = as_timestamp(b, start);
  NodePtr e = as_timestamp(b, end);
  if (u == "day" || u == "hour" || u == "minute" || u == "second" || u == "week") {
    NodePtr d = as_bigint(
        b, Node::make(Kind::DateDiff, {{Key::this_, e}, {Key::expression, s}, {Key::unit, unit}}));
    // Adding the count back to the start checks it: if that passes the end, the last unit is not
    // complete and one is taken off. From 10:30 to 12:00 a count of 1 hour gives 11:30 and stands,
    // while a count of 2 would give 12:30 and be cut to 1.
    NodePtr back =
        Node::make(Kind::DateAdd, {{Key::this_, s}, {Key::expression, d}, {Key::unit, unit}});
    return sqltree::case_({{sqltree::binary(Kind::GT, back, e), sub(d, num(1))}}, d);
  }
  if (u == "month") {
    NodePtr m = month_count(b, s, e);
    // The last month is incomplete when the end's day of the month is lower than the start's:
    // January 31 to February 28 crosses one boundary, but 28 < 31, so the result is 0.
    NodePtr early =
        sqltree::binary(Kind::LT, extract_bigint(b, e, "day"), extract_bigint(b, s, "day"));
    return sqltree::case_({{early, sub(m, num(1))}}, m);
  }
  if (u == "year") {
    NodePtr y = year_count(b, s, e);
    // Month and day in one number that sorts in calendar order, since a day is always below 100.
    // From 2020-06-15 to 2024-03-01 the year count is 4, but 301 < 615, so 3 years are complete.
    auto month_day = [&b](const NodePtr& v) {
      return add(mul(extract_bigint(b, v, "month"), num(100)), extract_bigint(b, v, "day"));
    };
    NodePtr early = sqltree::binary(Kind::LT, month_day(e), month_day(s));
    return sqltree::case_({{early, sub(y, num(1))}}, y);
  }
  return elapsed_date_part(b, std::move(unit), std::move(start), std::move(end));
}

NodePtr date_diff_days(const sqlg::SqlgBuild& b, NodePtr start, NodePtr end) {
  NodePtr day = sqltree::string_literal("day");
  // Every base language other than DataFusion gets DuckDB's form.
  if (b.ctx.base_language == LanguageEnum::DATAFUSION) {
    return calendar_diff(b, std::move(day), std::move(start), std::move(end));
  }
  return duckdb_date_diff(b, std::move(day), std::move(start), std::move(end));
}

std::optional<std::string> const_duration_text(const sqlg::SqlgBuild& b,
                                               const datamodel::ExprPtr& expr) {
  if (!expr || expr->is_empty()) return std::nullopt;
  datamodel::ExprPtr current = expr;
  // At most eight expressions are looked at, the first included, so a literal is found behind up
  // to seven wrapping definitions and a chain that leads back to itself still ends.
  for (int step = 0; step < 8 && current; ++step) {
    if (current->is_literal()) return current->get_value_str();
    if (!current->is_identifier()) return std::nullopt;
    // A name with no local definition has no text known while building, so the result is empty
    // rather than an error.
    const datamodel::Feature* f = b.ctx.local_features.get(current->get_value_str());
    if (f == nullptr) return std::nullopt;
    const std::string& fn = f->function;
    // Only parentheses and casts are looked through, since the text can be read from their
    // operand. The cast's target type is not checked, nor whether the text is a duration; that is
    // left to the caller.
    if (fn != "PARENTHESIZED" && fn != "CAST" && fn != "CAST_PG" && fn != "TRY_CAST" &&
        fn != "UNSAFE_CAST") {
      return std::nullopt;
    }
    const datamodel::ExprPtr* inner = f->params.find("expr");
    if (inner == nullptr) return std::nullopt;
    current = *inner;
  }
  return std::nullopt;
}

NodePtr trino_interval_from_parts(std::vector<std::int64_t> parts) {
  // Padding with zeros makes every index below valid for a shorter list; anything past the ninth
  // entry is dropped. The order is years, months, days, hours, minutes, seconds, then thousandths,
  // millionths and billionths of a second.
  parts.resize(9, 0);
  // The sub-second parts are folded into the seconds: 5 seconds, 250 milliseconds and 1000
  // microseconds make 5.251.
  const double seconds = static_cast<double>(parts[5]) + static_cast<double>(parts[6]) / 1e3 +
                         static_cast<double>(parts[7]) / 1e6 + static_cast<double>(parts[8]) / 1e9;
  NodePtr year_month;
  NodePtr day_second;
  const TrinoYearMonth months = trino_year_month(parts[0], parts[1]);
  // "0-0" means that years and months come to nothing, and `year_month` then stays null. The sign
  // is kept apart from the text and written as a negation of the whole literal.
  if (months.text != "0-0") {
    year_month = sqltree::interval(sqltree::string_literal(months.text), "YEAR TO MONTH");
    if (months.negative) year_month = sqltree::unary(sqltree::Kind::Neg, year_month);
  }
  if (parts[2] != 0 || parts[3] != 0 || parts[4] != 0 || seconds != 0.0) {
    // Seconds print as a floating-point number (6 seconds as 6.0).
    const TrinoDaySecond written =
        trino_day_second(static_cast<double>(parts[2]), static_cast<double>(parts[3]),
                         static_cast<double>(parts[4]), seconds);
    day_second = sqltree::interval(sqltree::string_literal(written.text), "DAY TO SECOND");
    if (written.negative) day_second = sqltree::unary(sqltree::Kind::Neg, day_second);
  }
  if (year_month && day_second) return add(year_month, day_second);
  if (year_month) return year_month;
  if (day_second) return day_second;
  // When all the parts are zero, the caller still gets an interval of zero days, never a null
  // node.
  return interval_n("0", "DAY");
}

}  // namespace lumora::translator::functions::dateandtime
