// DATE_TRUNC, FIRST_DAY_OF and LAST_DAY_OF of the date-and-time chapter.
//
// DATE_TRUNC keeps the value's type (DATE or TIMESTAMP); on DataFusion truncating to day,
// month, year or quarter gives a DATE, on DuckDB the result is cast to the input's type.
// FIRST_DAY_OF and LAST_DAY_OF give midnight, as a TIMESTAMP, of the first or last day of the week
// (Monday to Sunday), month, quarter, half year or year; the unit is compared at run time after
// trimming and upper-casing.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/common/word_parameters.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::dateandtime {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;

namespace {

NodePtr trunc(std::string_view unit, NodePtr ts) {
  return Node::make(Kind::DateTrunc,
                    {{Key::unit, sqltree::string_literal(unit)}, {Key::this_, std::move(ts)}});
}

NodePtr plus(NodePtr a, NodePtr b) {
  return sqltree::binary(Kind::Add, std::move(a), std::move(b));
}
NodePtr minus(NodePtr a, NodePtr b) {
  return sqltree::binary(Kind::Sub, std::move(a), std::move(b));
}
NodePtr minus_day(NodePtr a) { return minus(std::move(a), interval_n("1", "DAY")); }

// The calendar arithmetic of the period functions. BigQuery adds no MONTH or YEAR interval to
// a TIMESTAMP: there the periods are computed on the value's day, with DATE_ADD, and each
// branch is cast back to TIMESTAMP (midnight, as elsewhere).
struct PeriodDays {
  bool on_day;

  explicit PeriodDays(const sqlg::SqlgBuild& b)
      : on_day(b.ctx.base_language == LanguageEnum::BIGQUERY) {}

  // The value as the TIMESTAMP, or on BigQuery the DATE, that the periods are cut from.
  NodePtr value(const sqlg::SqlgBuild& b) const {
    NodePtr ts = as_timestamp(b, b.recurse(b.p("date")));
    return on_day ? as_date(b, std::move(ts)) : ts;
  }
  NodePtr add(NodePtr base, std::string_view amount, std::string_view unit) const {
    if (!on_day) return plus(std::move(base), interval_n(amount, unit));
    return Node::make(Kind::DateAdd, {{Key::this_, std::move(base)},
                                      {Key::expression, sqltree::number_literal(amount)},
                                      {Key::unit, sqltree::var(unit)}});
  }
  NodePtr day_before(NodePtr a) const {
    return on_day ? add(std::move(a), "-1", "DAY") : minus_day(std::move(a));
  }
};

}  // namespace

NodePtr sqlg_date_trunc(const sqlg::SqlgBuild& b) {
  dm::ExprPtr unit_arg = b.p("unit");
  // BigQuery takes the unit only as a word: one the request names (U := 'month') is written
  // as the text it holds, which the word check has read (it refuses any other before).
  if (b.ctx.base_language == LanguageEnum::BIGQUERY && !unit_arg->is_literal()) {
    if (dm::ExprPtr held = named_literal(unit_arg, b.ctx.local_features)) unit_arg = held;
  }
  const bool datafusion = b.ctx.base_language == LanguageEnum::DATAFUSION;
  // DataFusion takes the unit only as a constant: one the request named is written out.
  NodePtr unit = datafusion ? b.recurse_constant(unit_arg) : b.recurse(unit_arg);
  NodePtr ts = b.recurse(b.p("timestamp"));
  NodePtr node = unit_arg->is_literal()
                     ? Node::make(Kind::DateTrunc, {{Key::unit, unit}, {Key::this_, ts}})
                     : sqltree::anonymous("date_trunc", {unit, ts});
  if (b.gto(b.p("timestamp"))->is_date()) return as_date(b, std::move(node));
  if (datafusion && (unit_arg->is_literal() || unit->is_string())) {
    const std::string u = unit_arg->is_literal() ? unit_str(b, "unit")
                                                 : lower_text(std::string(unit->text(Key::this_)));
    if (u == "day" || u == "month" || u == "year" || u == "quarter")
      return as_date(b, std::move(node));
  }
  // DuckDB truncates a TIMESTAMP to a day or longer as a DATE: the result is declared a
  // TIMESTAMP, so it is cast back.
  if (b.ctx.base_language == LanguageEnum::DUCKDB) return as_timestamp(b, std::move(node));
  return node;
}

// The five period branches, WEEK, MONTH, QUARTER, HALF and YEAR, each cast to TIMESTAMP.
struct PeriodBranches {
  NodePtr week, month, quarter, half, year;
};

NodePtr period_case(const sqlg::SqlgBuild& b, PeriodBranches branches, std::string_view message) {
  NodePtr u = unit_upper(b, "unit");
  std::vector<std::pair<NodePtr, NodePtr>> ifs;
  const std::pair<const char*, NodePtr*> order[] = {{"WEEK", &branches.week},
                                                    {"MONTH", &branches.month},
                                                    {"QUARTER", &branches.quarter},
                                                    {"HALF", &branches.half},
                                                    {"YEAR", &branches.year}};
  for (const auto& [name, value] : order) {
    ifs.emplace_back(sqltree::eq(u, sqltree::string_literal(name)), as_timestamp(b, *value));
  }
  return sqltree::case_(std::move(ifs), invalid_unit_result(b, message, "TIMESTAMP"));
}

NodePtr sqlg_last_day_of(const sqlg::SqlgBuild& b) {
  const PeriodDays days(b);
  NodePtr ts = days.value(b);
  NodePtr ys = trunc("year", ts);
  PeriodBranches branches{
      days.add(trunc("week", ts), "6", "DAY"),
      days.day_before(days.add(trunc("month", ts), "1", "MONTH")),
      days.day_before(days.add(trunc("quarter", ts), "3", "MONTH")),
      sqltree::case_({{month_le6(b, ts), days.day_before(days.add(ys, "6", "MONTH"))}},
                     days.day_before(days.add(ys, "1", "YEAR"))),
      days.day_before(days.add(ys, "1", "YEAR"))};
  return period_case(b, std::move(branches),
                     "LAST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR");
}

NodePtr sqlg_first_day_of(const sqlg::SqlgBuild& b) {
  const PeriodDays days(b);
  NodePtr ts = days.value(b);
  NodePtr ys = trunc("year", ts);
  PeriodBranches branches{trunc("week", ts), trunc("month", ts), trunc("quarter", ts),
                          sqltree::case_({{month_le6(b, ts), ys}}, days.add(ys, "6", "MONTH")), ys};
  return period_case(b, std::move(branches),
                     "FIRST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR");
}

// Days from the first to the last day of the period, plus one.
NodePtr days_in_period(const sqlg::SqlgBuild& b, const NodePtr& start, NodePtr last) {
  return plus(date_diff_days(b, start, std::move(last)), sqltree::number_literal(1));
}

NodePtr sqlg_days_in(const sqlg::SqlgBuild& b) {
  const PeriodDays days(b);
  NodePtr ts = days.value(b);
  NodePtr u = unit_upper(b, "unit");
  NodePtr y0 = trunc("year", ts);
  NodePtr m0 = trunc("month", ts);
  NodePtr q0 = trunc("quarter", ts);
  NodePtr y6 = days.add(y0, "6", "MONTH");
  NodePtr half = sqltree::case_({{month_le6(b, ts), days_in_period(b, y0, days.day_before(y6))}},
                                days_in_period(b, y6, days.day_before(days.add(y0, "1", "YEAR"))));
  const std::pair<const char*, NodePtr> branches[] = {
      {"MONTH", days_in_period(b, m0, days.day_before(days.add(m0, "1", "MONTH")))},
      {"QUARTER", days_in_period(b, q0, days.day_before(days.add(q0, "3", "MONTH")))},
      {"HALF", half},
      {"YEAR", days_in_period(b, y0, days.day_before(days.add(y0, "1", "YEAR")))}};
  std::vector<std::pair<NodePtr, NodePtr>> ifs;
  for (const auto& [name, value] : branches) {
    ifs.emplace_back(sqltree::eq(u, sqltree::string_literal(name)), as_bigint(b, value));
  }
  return sqltree::case_(
      std::move(ifs),
      invalid_unit_result(b, "DAYS_IN unit must be MONTH, QUARTER, HALF, or YEAR", "BIGINT"));
}

NodePtr sqlg_date_sequence(const sqlg::SqlgBuild& b) {
  NodePtr start = as_timestamp(b, b.recurse(b.p("start")));
  NodePtr step = b.recurse(b.p("interval"));
  NodePtr count = as_bigint(b, b.recurse(b.p("count")));
  NodePtr empty = sqltree::cast(sqltree::array({}), data_type(b, "TIMESTAMP[]"));
  NodePtr steps = minus(count, sqltree::number_literal(1));
  NodePtr end;
  if (b.ctx.base_language == LanguageEnum::DATAFUSION) {
    // The end bound in whole epoch seconds.
    NodePtr step_seconds = sqltree::binary(Kind::Div, sqlg::sqlg_func("to_milliseconds", {step}),
                                           sqltree::number_literal(1000));
    NodePtr seconds =
        plus(extract_unit(start, "EPOCH"), sqltree::binary(Kind::Mul, step_seconds, steps));
    end = sqlg::sqlg_func("to_timestamp_seconds", {as_bigint(b, seconds)});
  } else if (b.ctx.base_language != LanguageEnum::BIGQUERY) {
    end = plus(start, sqltree::binary(Kind::Mul, step, steps));
  }
  NodePtr series;
  if (b.ctx.base_language == LanguageEnum::BIGQUERY) {
    // BigQuery's GENERATE_ARRAY steps numbers only: each position 0 .. count - 1 scales
    // the step added to the start.
    NodePtr i = sqltree::to_identifier("_lu_i");
    NodePtr positions = Node::make(Kind::GenerateSeries,
                                   {{Key::start, sqltree::number_literal(0)}, {Key::end, steps}});
    NodePtr lambda =
        Node::make(Kind::Lambda, {{Key::this_, plus(start, sqltree::binary(Kind::Mul, step, i))},
                                  {Key::expressions, NodeList{i}}});
    series = Node::make(Kind::Transform,
                        {{Key::this_, std::move(positions)}, {Key::expression, std::move(lambda)}});
  } else {
    series =
        Node::make(Kind::GenerateSeries, {{Key::start, start}, {Key::end, end}, {Key::step, step}});
  }
  return sqltree::case_({{sqltree::is_null(count), sqltree::null()},
                         {sqltree::binary(Kind::LTE, count, sqltree::number_literal(0)), empty}},
                        series);
}

}  // namespace lumora::translator::functions::dateandtime
