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

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::dateandtime {

namespace dm = lumora::datamodel;
using catalogue::label;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using T = DataTypeEnum;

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

NodePtr sqlg_date_trunc(const sqlg::SqlgBuild& b) {
  const dm::ExprPtr unit_arg = b.p("unit");
  NodePtr unit = b.recurse(unit_arg);
  NodePtr ts = b.recurse(b.p("timestamp"));
  NodePtr node = unit_arg->is_literal()
                     ? Node::make(Kind::DateTrunc, {{Key::unit, unit}, {Key::this_, ts}})
                     : sqltree::anonymous("date_trunc", {unit, ts});
  if (b.gto(b.p("timestamp"))->is_date()) return as_date(b, std::move(node));
  if (b.ctx.base_language == LanguageEnum::DATAFUSION && unit_arg->is_literal()) {
    const std::string u = unit_str(b, "unit");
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
  NodePtr ts = as_timestamp(b, b.recurse(b.p("date")));
  NodePtr ys = trunc("year", ts);
  PeriodBranches branches{
      plus(trunc("week", ts), interval_n("6", "DAY")),
      minus_day(plus(trunc("month", ts), interval_n("1", "MONTH"))),
      minus_day(plus(trunc("quarter", ts), interval_n("3", "MONTH"))),
      sqltree::case_({{month_le6(b, ts), minus_day(plus(ys, interval_n("6", "MONTH")))}},
                     minus_day(plus(ys, interval_n("1", "YEAR")))),
      minus_day(plus(ys, interval_n("1", "YEAR")))};
  return period_case(b, std::move(branches),
                     "LAST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR");
}

NodePtr sqlg_first_day_of(const sqlg::SqlgBuild& b) {
  NodePtr ts = as_timestamp(b, b.recurse(b.p("date")));
  NodePtr ys = trunc("year", ts);
  PeriodBranches branches{
      trunc("week", ts), trunc("month", ts), trunc("quarter", ts),
      sqltree::case_({{month_le6(b, ts), ys}}, plus(ys, interval_n("6", "MONTH"))), ys};
  return period_case(b, std::move(branches),
                     "FIRST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR");
}

// Days from the first to the last day of the period, plus one.
NodePtr days_in_period(const sqlg::SqlgBuild& b, const NodePtr& start, NodePtr last) {
  return plus(date_diff_days(b, start, std::move(last)), sqltree::number_literal(1));
}

NodePtr sqlg_days_in(const sqlg::SqlgBuild& b) {
  NodePtr ts = as_timestamp(b, b.recurse(b.p("date")));
  NodePtr u = unit_upper(b, "unit");
  NodePtr y0 = trunc("year", ts);
  NodePtr m0 = trunc("month", ts);
  NodePtr q0 = trunc("quarter", ts);
  NodePtr y6 = plus(y0, interval_n("6", "MONTH"));
  NodePtr half =
      sqltree::case_({{month_le6(b, ts), days_in_period(b, y0, minus_day(y6))}},
                     days_in_period(b, y6, minus_day(plus(y0, interval_n("1", "YEAR")))));
  const std::pair<const char*, NodePtr> branches[] = {
      {"MONTH", days_in_period(b, m0, minus_day(plus(m0, interval_n("1", "MONTH"))))},
      {"QUARTER", days_in_period(b, q0, minus_day(plus(q0, interval_n("3", "MONTH"))))},
      {"HALF", half},
      {"YEAR", days_in_period(b, y0, minus_day(plus(y0, interval_n("1", "YEAR"))))}};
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

// --- catalogue entries -------------------------------------------------------------------

const char* const kDateTruncSql =
    "DATE_TRUNC({{ tplexpr(p('unit')) }}, {{ tplexpr(p('timestamp')) }})";
// DuckDB's result type depends on the unit (a DATE to a day or longer, a TIMESTAMP below):
// the value is cast to the declared type, that of the input.
const char* const kDateTruncDuckdb =
    "CAST(DATE_TRUNC({{ tplexpr(p('unit')) }}, {{ tplexpr(p('timestamp')) }}) AS "
    "{{ 'DATE' if gto(p('timestamp')).is_date() else 'TIMESTAMP' }})";
const char* const kDateTruncDatafusion = R"(
                {%- set unit = tplexpr(p('unit')) | trim("'") -%}
                {%- if unit in ['day', 'month', 'year', 'quarter'] -%}
                CAST(date_trunc({{ tplexpr(p('unit')) }}, {{ tplexpr(p('timestamp')) }}) AS DATE)
                {%- else -%}
                date_trunc({{ tplexpr(p('unit')) }}, {{ tplexpr(p('timestamp')) }})
                {%- endif -%}
            )";

const char* const kLastDayOf = R"(
        {% set d = tplexpr(p('date')) %}
        {% set u = tplexpr(p('unit')) %}
        CASE upper(trim(CAST({{ u }} AS VARCHAR)))
            WHEN 'WEEK' THEN CAST(date_trunc('week', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '6 days' AS TIMESTAMP)
            WHEN 'MONTH' THEN CAST(date_trunc('month', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '1 month' - INTERVAL '1 day' AS TIMESTAMP)
            WHEN 'QUARTER' THEN CAST(date_trunc('quarter', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '3 months' - INTERVAL '1 day' AS TIMESTAMP)
            WHEN 'HALF' THEN CAST(
                CASE WHEN extract(month FROM CAST({{ d }} AS TIMESTAMP)) <= 6
                    THEN date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '6 months' - INTERVAL '1 day'
                    ELSE date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '1 year' - INTERVAL '1 day'
                END AS TIMESTAMP
            )
            WHEN 'YEAR' THEN CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '1 year' - INTERVAL '1 day' AS TIMESTAMP)
            ELSE error('LAST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR')
        END
    )";

const char* const kFirstDayOf = R"(
        {% set d = tplexpr(p('date')) %}
        {% set u = tplexpr(p('unit')) %}
        CASE upper(trim(CAST({{ u }} AS VARCHAR)))
            WHEN 'WEEK' THEN CAST(date_trunc('week', CAST({{ d }} AS TIMESTAMP)) AS TIMESTAMP)
            WHEN 'MONTH' THEN CAST(date_trunc('month', CAST({{ d }} AS TIMESTAMP)) AS TIMESTAMP)
            WHEN 'QUARTER' THEN CAST(date_trunc('quarter', CAST({{ d }} AS TIMESTAMP)) AS TIMESTAMP)
            WHEN 'HALF' THEN CAST(
                CASE WHEN extract(month FROM CAST({{ d }} AS TIMESTAMP)) <= 6
                    THEN date_trunc('year', CAST({{ d }} AS TIMESTAMP))
                    ELSE date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '6 months'
                END AS TIMESTAMP
            )
            WHEN 'YEAR' THEN CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) AS TIMESTAMP)
            ELSE error('FIRST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR')
        END
    )";

// BigQuery works on the DATE of the value (`day`, written once): ISOWEEK weeks start on Monday,
// LAST_DAY gives the end of a week, month, quarter or year, and the result is midnight of that day.
const char* const kFirstDayOfBigquery = R"(
        {% set day = 'CAST(CAST(' ~ tplexpr(p('date')) ~ ' AS TIMESTAMP) AS DATE)' %}
        {% set u = tplexpr(p('unit')) %}
        CASE UPPER(TRIM(CAST({{ u }} AS STRING)))
            WHEN 'WEEK' THEN CAST(DATE_TRUNC({{ day }}, ISOWEEK) AS TIMESTAMP)
            WHEN 'MONTH' THEN CAST(DATE_TRUNC({{ day }}, MONTH) AS TIMESTAMP)
            WHEN 'QUARTER' THEN CAST(DATE_TRUNC({{ day }}, QUARTER) AS TIMESTAMP)
            WHEN 'HALF' THEN CAST(DATE_ADD(DATE_TRUNC({{ day }}, YEAR),
                INTERVAL IF(EXTRACT(MONTH FROM {{ day }}) <= 6, 0, 6) MONTH) AS TIMESTAMP)
            WHEN 'YEAR' THEN CAST(DATE_TRUNC({{ day }}, YEAR) AS TIMESTAMP)
            ELSE ERROR('FIRST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR')
        END
    )";

const char* const kLastDayOfBigquery = R"(
        {% set day = 'CAST(CAST(' ~ tplexpr(p('date')) ~ ' AS TIMESTAMP) AS DATE)' %}
        {% set u = tplexpr(p('unit')) %}
        CASE UPPER(TRIM(CAST({{ u }} AS STRING)))
            WHEN 'WEEK' THEN CAST(LAST_DAY({{ day }}, ISOWEEK) AS TIMESTAMP)
            WHEN 'MONTH' THEN CAST(LAST_DAY({{ day }}, MONTH) AS TIMESTAMP)
            WHEN 'QUARTER' THEN CAST(LAST_DAY({{ day }}, QUARTER) AS TIMESTAMP)
            WHEN 'HALF' THEN CAST(IF(EXTRACT(MONTH FROM {{ day }}) <= 6,
                DATE_SUB(DATE_ADD(DATE_TRUNC({{ day }}, YEAR), INTERVAL 6 MONTH), INTERVAL 1 DAY),
                LAST_DAY({{ day }}, YEAR)) AS TIMESTAMP)
            WHEN 'YEAR' THEN CAST(LAST_DAY({{ day }}, YEAR) AS TIMESTAMP)
            ELSE ERROR('LAST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR')
        END
    )";

void register_date_trunc() {
  dm::FunctionConfig fn;
  fn.name = "DATE_TRUNC";
  fn.category = FunctionCategoryEnum::DATE_AND_TIME_TRUNCATION_AND_FORMATTING;
  fn.templates.set(LanguageEnum::DUCKDB, std::string(kDateTruncDuckdb));
  fn.templates.set(LanguageEnum::SQL, std::string(kDateTruncSql));
  fn.templates.set(LanguageEnum::DATAFUSION, std::string(kDateTruncDatafusion));
  catalogue::set_positions(fn, {{"timestamp", EvaluationKindEnum::DYNAMIC_FULL},
                                {"unit", EvaluationKindEnum::DYNAMIC_FULL}});
  fn.evaluation_kind_overrides = dm::EvaluationKindOverrides{
      {LanguageEnum::DATAFUSION, {{"unit", EvaluationKindEnum::COMPILE_TIME}}}};
  fn.sqlglot_builder = &sqlg_date_trunc;
  dm::add_signature(fn.signatures, {T::DATE, T::VARCHAR, T::DATE});
  dm::add_signature(fn.signatures, {T::TIMESTAMP, T::VARCHAR, T::TIMESTAMP});
  fn.doc = catalogue::function_doc(
      "Returns the given date or timestamp truncated to the given unit.", 500, {},
      dm::DocSignature{{{"timestamp", "DATE", "The DATE to truncate"},
                        {"unit", "VARCHAR", "The time unit to truncate to (e.g., 'day', 'month')"}},
                       {"DATE", "The truncated DATE"}},
      catalogue::note_lines(
          {"- Truncates date or timestamp to the beginning of the specified unit",
           "- Common units: 'second', 'minute', 'hour', 'day', 'week', 'month', 'quarter', 'year'",
           "- Useful for grouping timestamps into time buckets",
           "- Time components smaller than the unit are set to their minimum values",
           "- DATE inputs return DATE; TIMESTAMP inputs return TIMESTAMP (type closure)",
           "- Truncation uses the TIMESTAMP fields as-is (naive UTC if that is how values are "
           "stored). For calendar bucketing in a named zone, shift with UTC_TO_LOCAL / "
           "LOCAL_TO_UTC before or after truncating."}));
  fn.doc->signatures.push_back(dm::DocSignature{
      {{"timestamp", "TIMESTAMP", "The TIMESTAMP to truncate"},
       {"unit", "VARCHAR", "The time unit to truncate to (e.g., 'day', 'hour', 'month')"}},
      {"TIMESTAMP", "The truncated TIMESTAMP"}});
  fn.examples = catalogue::example_list({
      label("Date inputs"),
      {"DATE_TRUNC(DATE '2024-03-15', 'month')",
       "DATE '2024-03-01'",
       {"2024-03-01", T::DATE},
       "Date to start of month"},
      {"DATE_TRUNC(DATE '2024-03-15', 'year')",
       "DATE '2024-01-01'",
       {"2024-01-01", T::DATE},
       "Date to start of year"},
      label("Timestamp inputs"),
      {"DATE_TRUNC(FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:45'), 'day')",
       "TIMESTAMP '2024-03-15 00:00:00'",
       {"2024-03-15", T::TIMESTAMP},
       "Truncate to start of day"},
      {"DATE_TRUNC(FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:45'), 'hour')",
       "TIMESTAMP '2024-03-15 10:00:00'",
       {"2024-03-15T10:00:00", T::TIMESTAMP},
       "Truncate to start of hour"},
      {"DATE_TRUNC(FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:45'), 'month')",
       "TIMESTAMP '2024-03-01 00:00:00'",
       {"2024-03-01", T::TIMESTAMP},
       "Truncate to start of month"},
  });
  dm::register_function(std::move(fn));
}

// The two period functions differ in name, template, builder, texts and examples.
struct PeriodEntry {
  const char* name;
  const char* sql_template;
  const char* bigquery_template;
  NodePtr (*builder)(const sqlg::SqlgBuild&);
  const char* description;
  int display_order;
  const char* returns;
  const char* half_note;
  std::vector<catalogue::ExampleRow> examples;
};

void register_period(const PeriodEntry& e) {
  dm::FunctionConfig fn;
  fn.name = e.name;
  fn.category = FunctionCategoryEnum::DATE_AND_TIME_CALENDAR_QUERIES;
  fn.templates.set(LanguageEnum::DUCKDB, std::string(e.sql_template));
  fn.templates.set(LanguageEnum::SQL, std::string(e.sql_template));
  fn.templates.set(LanguageEnum::BIGQUERY, std::string(e.bigquery_template));
  // Trino reads neither INTERVAL '1 year' nor error(): the tree builder's form.
  fn.templates.set(LanguageEnum::TRINO, std::string("{{ tree_sql() }}"));
  catalogue::set_positions(
      fn, {{"date", EvaluationKindEnum::DYNAMIC_FULL}, {"unit", EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  fn.sqlglot_builder = e.builder;
  fn.doc = catalogue::function_doc(
      e.description, e.display_order, {},
      dm::DocSignature{{{"date", "DATE | TIMESTAMP", "The value whose containing period is used"},
                        {"unit", "VARCHAR",
                         "Period name: WEEK, MONTH, QUARTER, HALF, or YEAR (case-insensitive "
                         "when provided as a literal)"}},
                       {"TIMESTAMP", e.returns}},
      catalogue::note_lines(
          {"- `unit` must be one of: WEEK, MONTH, QUARTER, HALF, YEAR (recognized "
           "case-insensitively after trimming whitespace)",
           "- **Week** uses the same week boundaries as `DATE_TRUNC(..., 'week')` (Monday–Sunday)",
           e.half_note,
           "- Non-literal `unit` values are evaluated at runtime; unknown values surface as an "
           "execution error",
           "- Returns NULL if `date` or `unit` is NULL"}));
  fn.examples = catalogue::example_list(e.examples);
  dm::register_function(std::move(fn));
}

const char* const kDaysIn = R"(
        {% set d = tplexpr(p('date')) %}
        {% set u = tplexpr(p('unit')) %}
        CASE upper(trim(CAST({{ u }} AS VARCHAR)))
            WHEN 'MONTH' THEN CAST(DATE_DIFF('day',
                CAST(date_trunc('month', CAST({{ d }} AS TIMESTAMP)) AS DATE),
                CAST(date_trunc('month', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '1 month' - INTERVAL '1 day' AS DATE)
            ) + 1 AS BIGINT)
            WHEN 'QUARTER' THEN CAST(DATE_DIFF('day',
                CAST(date_trunc('quarter', CAST({{ d }} AS TIMESTAMP)) AS DATE),
                CAST(date_trunc('quarter', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '3 months' - INTERVAL '1 day' AS DATE)
            ) + 1 AS BIGINT)
            WHEN 'HALF' THEN CAST(
                CASE WHEN extract(month FROM CAST({{ d }} AS TIMESTAMP)) <= 6
                    THEN DATE_DIFF('day',
                        CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) AS DATE),
                        CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '6 months' - INTERVAL '1 day' AS DATE)
                    ) + 1
                    ELSE DATE_DIFF('day',
                        CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '6 months' AS DATE),
                        CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '1 year' - INTERVAL '1 day' AS DATE)
                    ) + 1
                END AS BIGINT
            )
            WHEN 'YEAR' THEN CAST(DATE_DIFF('day',
                CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) AS DATE),
                CAST(date_trunc('year', CAST({{ d }} AS TIMESTAMP)) + INTERVAL '1 year' - INTERVAL '1 day' AS DATE)
            ) + 1 AS BIGINT)
            ELSE error('DAYS_IN unit must be MONTH, QUARTER, HALF, or YEAR')
        END
    )";

const char* const kDaysInBigquery = R"(
        {% set d = tplexpr(p('date')) %}
        {% set u = tplexpr(p('unit')) %}
        CASE UPPER(TRIM(CAST({{ u }} AS STRING)))
            WHEN 'MONTH' THEN EXTRACT(DAY FROM LAST_DAY(CAST(CAST({{ d }} AS TIMESTAMP) AS DATE), MONTH))
            WHEN 'QUARTER' THEN DATE_DIFF(LAST_DAY(CAST(CAST({{ d }} AS TIMESTAMP) AS DATE), QUARTER), DATE_TRUNC(CAST(CAST({{ d }} AS TIMESTAMP) AS DATE), QUARTER), DAY) + 1
            WHEN 'HALF' THEN IF(EXTRACT(MONTH FROM CAST(CAST({{ d }} AS TIMESTAMP) AS DATE)) <= 6,
                DATE_DIFF(DATE_ADD(DATE_TRUNC(CAST(CAST({{ d }} AS TIMESTAMP) AS DATE), YEAR), INTERVAL 6 MONTH), DATE_TRUNC(CAST(CAST({{ d }} AS TIMESTAMP) AS DATE), YEAR), DAY),
                DATE_DIFF(LAST_DAY(CAST(CAST({{ d }} AS TIMESTAMP) AS DATE), YEAR), DATE_ADD(DATE_TRUNC(CAST(CAST({{ d }} AS TIMESTAMP) AS DATE), YEAR), INTERVAL 6 MONTH), DAY) + 1)
            WHEN 'YEAR' THEN DATE_DIFF(LAST_DAY(CAST(CAST({{ d }} AS TIMESTAMP) AS DATE), YEAR), DATE_TRUNC(CAST(CAST({{ d }} AS TIMESTAMP) AS DATE), YEAR), DAY) + 1
            ELSE ERROR('DAYS_IN unit must be MONTH, QUARTER, HALF, or YEAR')
        END
    )";

void register_days_in() {
  dm::FunctionConfig fn;
  fn.name = "DAYS_IN";
  fn.category = FunctionCategoryEnum::DATE_AND_TIME_CALENDAR_QUERIES;
  fn.templates.set(LanguageEnum::DUCKDB, std::string(kDaysIn));
  fn.templates.set(LanguageEnum::SQL, std::string(kDaysIn));
  fn.templates.set(LanguageEnum::BIGQUERY, std::string(kDaysInBigquery));
  // Trino reads no error(): the tree builder's form.
  fn.templates.set(LanguageEnum::TRINO, std::string("{{ tree_sql() }}"));
  catalogue::set_positions(
      fn, {{"date", EvaluationKindEnum::DYNAMIC_FULL}, {"unit", EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  fn.sqlglot_builder = &sqlg_days_in;
  fn.doc = catalogue::function_doc(
      "Returns the number of calendar days in the MONTH, QUARTER, HALF (half-year), or YEAR that "
      "contains the given date or timestamp.",
      210, {},
      dm::DocSignature{
          {{"date", "DATE | TIMESTAMP", "A value in the period whose length is counted"},
           {"unit", "VARCHAR",
            "One of MONTH, QUARTER, HALF, YEAR (case-insensitive when provided as a literal)"}},
          {"BIGINT", "Inclusive day count for that calendar period"}},
      catalogue::note_lines(
          {"- **Half** uses January–June vs July–December (same boundaries as `FIRST_DAY_OF` / "
           "`LAST_DAY_OF` with unit HALF)",
           "- **Quarter** follows calendar quarters (same boundaries as `DATE_TRUNC(..., "
           "'quarter')`)",
           "- **Year** counts days in the calendar year containing `date` (365 or 366)",
           "- Non-literal `unit` values are evaluated at runtime; unknown values surface as an "
           "execution error",
           "- Returns NULL if `date` or `unit` is NULL"}));
  fn.examples = catalogue::example_list({
      {"DAYS_IN(TIMESTAMP '2024-02-15 12:00:00', 'MONTH')",
       "29",
       {"29", T::BIGINT},
       "February in a leap year"},
      {"DAYS_IN(TIMESTAMP '2023-02-15 12:00:00', 'MONTH')",
       "28",
       {"28", T::BIGINT},
       "February in a non-leap year"},
      {"DAYS_IN(TIMESTAMP '2024-05-01 00:00:00', 'QUARTER')",
       "91",
       {"91", T::BIGINT},
       "Days in Q2 (Apr–Jun)"},
      {"DAYS_IN(TIMESTAMP '2024-05-01 00:00:00', 'HALF')",
       "182",
       {"182", T::BIGINT},
       "First half of leap year 2024"},
      {"DAYS_IN(TIMESTAMP '2024-09-01 00:00:00', 'HALF')",
       "184",
       {"184", T::BIGINT},
       "Second half of 2024"},
      {"DAYS_IN(TIMESTAMP '2024-06-01 00:00:00', 'YEAR')",
       "366",
       {"366", T::BIGINT},
       "Leap calendar year"},
      {"DAYS_IN(TIMESTAMP '2023-06-01 00:00:00', 'YEAR')",
       "365",
       {"365", T::BIGINT},
       "Non-leap calendar year"},
  });
  dm::register_function(std::move(fn));
}

const char* const kDateSequence = R"(
        CASE
            WHEN CAST({{ tplexpr(p('count')) }} AS BIGINT) IS NULL THEN CAST(NULL AS TIMESTAMP[])
            WHEN CAST({{ tplexpr(p('count')) }} AS BIGINT) <= 0 THEN CAST([] AS TIMESTAMP[])
            ELSE GENERATE_SERIES(
                CAST({{ tplexpr(p('start')) }} AS TIMESTAMP),
                CAST({{ tplexpr(p('start')) }} AS TIMESTAMP) + CAST({{ tplexpr(p('interval')) }} AS INTERVAL) * (CAST({{ tplexpr(p('count')) }} AS BIGINT) - 1),
                CAST({{ tplexpr(p('interval')) }} AS INTERVAL)
            )
        END
    )";

// BigQuery steps an INTERVAL value by multiplying it with each position of GENERATE_ARRAY.
const char* const kDateSequenceBigquery = R"(
        CASE
            WHEN CAST({{ tplexpr(p('count')) }} AS INT64) IS NULL THEN NULL
            WHEN CAST({{ tplexpr(p('count')) }} AS INT64) <= 0 THEN CAST([] AS ARRAY<TIMESTAMP>)
            ELSE ARRAY(
                SELECT CAST({{ tplexpr(p('start')) }} AS TIMESTAMP) + CAST({{ tplexpr(p('interval')) }} AS INTERVAL) * step
                FROM UNNEST(GENERATE_ARRAY(0, CAST({{ tplexpr(p('count')) }} AS INT64) - 1)) AS step
                ORDER BY step
            )
        END
    )";

void register_date_sequence() {
  dm::FunctionConfig fn;
  fn.name = "DATE_SEQUENCE";
  fn.category = FunctionCategoryEnum::DATE_AND_TIME_SEQUENCE_GENERATION;
  fn.templates.set(LanguageEnum::DUCKDB, std::string(kDateSequence));
  fn.templates.set(LanguageEnum::SQL, std::string(kDateSequence));
  fn.templates.set(LanguageEnum::BIGQUERY, std::string(kDateSequenceBigquery));
  // Trino: SEQUENCE over TIMESTAMPs, as the tree builder writes it.
  fn.templates.set(LanguageEnum::TRINO, std::string("{{ tree_sql() }}"));
  catalogue::set_positions(fn, {{"start", EvaluationKindEnum::DYNAMIC_FULL},
                                {"interval", EvaluationKindEnum::DYNAMIC_FULL},
                                {"count", EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  fn.sqlglot_builder = &sqlg_date_sequence;
  fn.doc = catalogue::function_doc(
      "Returns an array of timestamps: `count` values beginning at `start`, each separated by "
      "`interval`.",
      305, {},
      dm::DocSignature{
          {{"start", "DATE | TIMESTAMP",
            "First value in the sequence (DATE inputs are treated as midnight timestamps)"},
           {"interval", "INTERVAL", "Non-zero step between consecutive elements"},
           {"count", "BIGINT", "Number of elements; non-positive values yield an empty array"}},
          {"ARRAY<TIMESTAMP>", "Inclusive sequence from `start` with step `interval`"}},
      catalogue::note_lines(
          {"- Element type is always TIMESTAMP so DATE starts align at midnight in the result",
           "- `count` must be an integral type; when `count` is NULL the result is NULL",
           "- A zero-length sequence is returned when `count` ≤ 0 (not an error)",
           "- If the step interval is zero, the result is an empty array—use a non-zero step for "
           "predictable results"}));
  fn.examples = catalogue::example_list({
      {"DATE_SEQUENCE(TIMESTAMP '2024-01-01 00:00:00', INTERVAL '1 day', 5)",
       "ARRAY[TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP '2024-01-02 00:00:00', TIMESTAMP "
       "'2024-01-03 00:00:00', TIMESTAMP '2024-01-04 00:00:00', TIMESTAMP '2024-01-05 00:00:00']",
       {"[2024-01-01, 2024-01-02, 2024-01-03, 2024-01-04, 2024-01-05]", T::ARRAYTIMESTAMP},
       "Five consecutive days"},
      {"DATE_SEQUENCE(TIMESTAMP '2024-01-01 10:00:00', INTERVAL '3 hours', 3)",
       "ARRAY[TIMESTAMP '2024-01-01 10:00:00', TIMESTAMP '2024-01-01 13:00:00', TIMESTAMP "
       "'2024-01-01 16:00:00']",
       {"[2024-01-01T10:00:00, 2024-01-01T13:00:00, 2024-01-01T16:00:00]", T::ARRAYTIMESTAMP},
       "Hour-sized steps"},
      {"DATE_SEQUENCE(DATE '2024-01-01', INTERVAL '1 day', 3)",
       "ARRAY[TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP '2024-01-02 00:00:00', TIMESTAMP "
       "'2024-01-03 00:00:00']",
       {"[2024-01-01, 2024-01-02, 2024-01-03]", T::ARRAYTIMESTAMP},
       "DATE start promoted to TIMESTAMP elements"},
      {"DATE_SEQUENCE(TIMESTAMP '2024-01-01 00:00:00', INTERVAL '1 day', 0)",
       "ARRAY[]::TIMESTAMP[]",
       {"[]", T::ARRAYTIMESTAMP},
       "Non-positive count is empty"},
  });
  dm::register_function(std::move(fn));
}

void load_calendar() {
  register_date_trunc();
  register_period(
      {"LAST_DAY_OF",
       kLastDayOf,
       kLastDayOfBigquery,
       &sqlg_last_day_of,
       "Returns the last calendar day of the period containing the given date or timestamp, as "
       "midnight on that day.",
       205,
       "Midnight TIMESTAMP on the last day of the period",
       "- **Half** means January–June vs July–December (last day is June 30 or December 31)",
       {{"LAST_DAY_OF(TIMESTAMP '2024-03-20 15:00:00', 'MONTH')",
         "TIMESTAMP '2024-03-31 00:00:00'",
         {"2024-03-31", T::TIMESTAMP},
         "End of March"},
        {"LAST_DAY_OF(TIMESTAMP '2024-03-20 12:00:00', 'WEEK')",
         "TIMESTAMP '2024-03-24 00:00:00'",
         {"2024-03-24", T::TIMESTAMP},
         "ISO week containing 20 Mar 2024 ends Sunday"},
        {"LAST_DAY_OF(TIMESTAMP '2024-02-10 00:00:00', 'QUARTER')",
         "TIMESTAMP '2024-03-31 00:00:00'",
         {"2024-03-31", T::TIMESTAMP},
         "End of Q1"},
        {"LAST_DAY_OF(TIMESTAMP '2024-05-01 00:00:00', 'HALF')",
         "TIMESTAMP '2024-06-30 00:00:00'",
         {"2024-06-30", T::TIMESTAMP},
         "End of first half-year"},
        {"LAST_DAY_OF(TIMESTAMP '2024-09-01 00:00:00', 'HALF')",
         "TIMESTAMP '2024-12-31 00:00:00'",
         {"2024-12-31", T::TIMESTAMP},
         "End of second half-year"},
        {"LAST_DAY_OF(TIMESTAMP '2024-07-04 00:00:00', 'YEAR')",
         "TIMESTAMP '2024-12-31 00:00:00'",
         {"2024-12-31", T::TIMESTAMP},
         "End of calendar year"}}});
  register_period(
      {"FIRST_DAY_OF",
       kFirstDayOf,
       kFirstDayOfBigquery,
       &sqlg_first_day_of,
       "Returns the first calendar day of the period containing the given date or timestamp, as "
       "midnight on that day.",
       200,
       "Midnight TIMESTAMP on the first day of the period",
       "- **Half** means January–June vs July–December (first day is January 1 or July 1)",
       {{"FIRST_DAY_OF(TIMESTAMP '2024-03-20 15:00:00', 'MONTH')",
         "TIMESTAMP '2024-03-01 00:00:00'",
         {"2024-03-01", T::TIMESTAMP},
         "Start of March"},
        {"FIRST_DAY_OF(TIMESTAMP '2024-03-20 12:00:00', 'WEEK')",
         "TIMESTAMP '2024-03-18 00:00:00'",
         {"2024-03-18", T::TIMESTAMP},
         "ISO week containing 20 Mar 2024 starts Monday"},
        {"FIRST_DAY_OF(TIMESTAMP '2024-02-10 00:00:00', 'QUARTER')",
         "TIMESTAMP '2024-01-01 00:00:00'",
         {"2024-01-01", T::TIMESTAMP},
         "Start of Q1"},
        {"FIRST_DAY_OF(TIMESTAMP '2024-05-01 00:00:00', 'HALF')",
         "TIMESTAMP '2024-01-01 00:00:00'",
         {"2024-01-01", T::TIMESTAMP},
         "Start of first half-year"},
        {"FIRST_DAY_OF(TIMESTAMP '2024-09-01 00:00:00', 'HALF')",
         "TIMESTAMP '2024-07-01 00:00:00'",
         {"2024-07-01", T::TIMESTAMP},
         "Start of second half-year"},
        {"FIRST_DAY_OF(TIMESTAMP '2024-07-04 00:00:00', 'YEAR')",
         "TIMESTAMP '2024-01-01 00:00:00'",
         {"2024-01-01", T::TIMESTAMP},
         "Start of calendar year"}}});
  register_days_in();
  register_date_sequence();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kModule, kSectionCalendar, &load_calendar);

}  // namespace lumora::translator::functions::dateandtime
