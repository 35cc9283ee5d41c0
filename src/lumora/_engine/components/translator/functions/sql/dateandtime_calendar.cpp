// DATE_TRUNC, FIRST_DAY_OF and LAST_DAY_OF of the date-and-time chapter.
//
// DATE_TRUNC keeps the value's type (DATE or TIMESTAMP); on DataFusion truncating to day,
// month, year or quarter gives a DATE. FIRST_DAY_OF and LAST_DAY_OF give midnight, as a
// TIMESTAMP, of the first or last day of the week (Monday to Sunday), month, quarter, half
// year or year; the unit is compared at run time after trimming and upper-casing.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/functions/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/functions/sql/dateandtime.hpp"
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
using T = DataTypeEnum;

namespace {

// Truncates to a unit known while the tree is built. The period builders rely on it to drop the
// time of day, which is why their results fall on midnight.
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
// Steps back from the first day of the next period to the last day of the current one. That way no
// builder has to know month lengths or leap years: for February 2024, 1 March minus one day is 29
// February.
NodePtr minus_day(NodePtr a) { return minus(std::move(a), interval_n("1", "DAY")); }

// Builds the truncation and then decides whether its result has to be turned back into a DATE. The
// unlowered unit argument is kept next to the lowered one because the choices below depend on
// whether it is a literal.
NodePtr sqlg_date_trunc(const sqlg::SqlgBuild& b) {
  const dm::ExprPtr unit_arg = b.p("unit");
  NodePtr unit = b.recurse(unit_arg);
  NodePtr ts = b.recurse(b.p("timestamp"));
  // A literal unit goes into the DateTrunc node. A unit computed at run time is sent as a plain
  // date_trunc call, with the unit first and the value second.
  NodePtr node = unit_arg->is_literal()
                     ? Node::make(Kind::DateTrunc, {{Key::unit, unit}, {Key::this_, ts}})
                     : sqltree::anonymous("date_trunc", {unit, ts});
  // Applies to every dialect and unit, so that a DATE stays a DATE: truncating DATE '2024-03-15'
  // to 'month' gives DATE '2024-03-01', not a midnight timestamp.
  if (b.gto(b.p("timestamp"))->is_date()) return as_date(b, std::move(node));
  // On DataFusion a TIMESTAMP truncated to one of these four units becomes a DATE too, while
  // 'hour' or 'week' leaves the result as it is. The list has to match the one in the DataFusion
  // template.
  if (b.ctx.base_language == LanguageEnum::DATAFUSION && unit_arg->is_literal()) {
    const std::string u = unit_str(b, "unit");
    if (u == "day" || u == "month" || u == "year" || u == "quarter")
      return as_date(b, std::move(node));
  }
  return node;
}

// The five period branches, WEEK, MONTH, QUARTER, HALF and YEAR, each cast to TIMESTAMP.
struct PeriodBranches {
  // The fields hold the plain period expressions; period_case adds the casts. All have the same
  // type and are filled by position, so two swapped initializers would compile and give wrong
  // dates.
  NodePtr week, month, quarter, half, year;
};

// Assembles the CASE shared by both period functions: the normalized unit is compared with each
// period name, and the matching branch is returned as a TIMESTAMP. A unit that matches none goes
// to invalid_unit_result with the caller's message. All five branches are built every time, since
// the unit may be known only at run time.
NodePtr period_case(const sqlg::SqlgBuild& b, PeriodBranches branches, std::string_view message) {
  NodePtr u = unit_upper(b, "unit");
  std::vector<std::pair<NodePtr, NodePtr>> ifs;
  // The array points into the by-value parameter, which outlives the loop. The names are upper
  // case because the unit has been upper-cased before the comparison.
  const std::pair<const char*, NodePtr*> order[] = {{"WEEK", &branches.week},
                                                    {"MONTH", &branches.month},
                                                    {"QUARTER", &branches.quarter},
                                                    {"HALF", &branches.half},
                                                    {"YEAR", &branches.year}};
  for (const auto& [name, value] : order) {
    // The cast on each branch gives the whole CASE one type, whatever type the date arithmetic of
    // a single branch has.
    ifs.emplace_back(sqltree::eq(u, sqltree::string_literal(name)), as_timestamp(b, *value));
  }
  return sqltree::case_(std::move(ifs), invalid_unit_result(b, message, "TIMESTAMP"));
}

// Finds the last day as the start of the period, plus one period, minus a day; the week instead
// adds six days to its Monday. For 2024-03-20 the week starts on 18 March and ends on 24 March.
// For 2024-02-10 the quarter starts on 1 January, three months later is 1 April, and the day
// before is 31 March.
NodePtr sqlg_last_day_of(const sqlg::SqlgBuild& b) {
  // The cast comes first so that a DATE and a TIMESTAMP argument follow the same path through the
  // truncations.
  NodePtr ts = as_timestamp(b, b.recurse(b.p("date")));
  NodePtr ys = trunc("year", ts);
  // There is no half-year unit to truncate to, so that branch starts from the year and looks at
  // the month. May is in the first half: 1 January plus six months minus a day is 30 June.
  // September is not, so it takes the end of the year, 31 December.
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

// The first day is the truncation itself for four of the periods. The half year again starts from
// the year: months up to June give 1 January, later ones add six months, so 2024-09-01 gives 1
// July 2024.
NodePtr sqlg_first_day_of(const sqlg::SqlgBuild& b) {
  NodePtr ts = as_timestamp(b, b.recurse(b.p("date")));
  NodePtr ys = trunc("year", ts);
  PeriodBranches branches{
      trunc("week", ts), trunc("month", ts), trunc("quarter", ts),
      sqltree::case_({{month_le6(b, ts), ys}}, plus(ys, interval_n("6", "MONTH"))), ys};
  return period_case(b, std::move(branches),
                     "FIRST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR");
}

// --- catalogue entries -------------------------------------------------------------------

const char* const kDateTruncDuckdb =
    "DATE_TRUNC({{ tplexpr(p('unit')) }}, {{ tplexpr(p('timestamp')) }})";
// The unit arrives as a quoted SQL literal, so the quotes are trimmed before the comparison:
// 'month' in quotes becomes month and selects the cast to DATE. This only works on literal text,
// which is why the unit is declared a compile-time argument for this dialect at registration.
const char* const kDateTruncDatafusion = R"(
                {%- set unit = tplexpr(p('unit')) | trim("'") -%}
                {%- if unit in ['day', 'month', 'year', 'quarter'] -%}
                CAST(date_trunc({{ tplexpr(p('unit')) }}, {{ tplexpr(p('timestamp')) }}) AS DATE)
                {%- else -%}
                date_trunc({{ tplexpr(p('unit')) }}, {{ tplexpr(p('timestamp')) }})
                {%- endif -%}
            )";

// Text form of sqlg_last_day_of, with the same branches and the same arithmetic; both have to be
// changed together. The expressions for the date and the unit are rendered once into d and u and
// then pasted wherever they are needed. A NULL date makes the arithmetic of the chosen branch
// NULL, and so the result.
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

// Text form of sqlg_first_day_of. The half-year branch nests a CASE inside the cast, so that both
// of its outcomes get the same type as the other branches.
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

// Registers DATE_TRUNC with fixed signatures for DATE and TIMESTAMP, unlike the two period
// functions, which use dynamic inference.
void register_date_trunc() {
  dm::FunctionConfig fn;
  fn.name = "DATE_TRUNC";
  fn.category = FunctionCategoryEnum::DATE_AND_TIME_TRUNCATION_AND_FORMATTING;
  // The same text serves DuckDB and generic SQL; DataFusion needs its own because of the cast to
  // DATE for some units.
  fn.templates.set(LanguageEnum::DUCKDB, std::string(kDateTruncDuckdb));
  fn.templates.set(LanguageEnum::SQL, std::string(kDateTruncDuckdb));
  fn.templates.set(LanguageEnum::DATAFUSION, std::string(kDateTruncDatafusion));
  // In a call the value comes first and the unit second, while the SQL function takes them the
  // other way round. The templates and the builder do the swap by fetching the arguments by name.
  catalogue::set_positions(fn, {{"timestamp", EvaluationKindEnum::DYNAMIC_FULL},
                                {"unit", EvaluationKindEnum::DYNAMIC_FULL}});
  // The DataFusion template chooses its branch while it is being rendered, so the unit must be
  // known by then. In the other dialects it may be any expression.
  fn.evaluation_kind_overrides = dm::EvaluationKindOverrides{
      {LanguageEnum::DATAFUSION, {{"unit", EvaluationKindEnum::COMPILE_TIME}}}};
  fn.sqlglot_builder = &sqlg_date_trunc;
  // The two signatures keep the type closed: DATE goes with DATE and TIMESTAMP with TIMESTAMP, as
  // the cast in the builder requires.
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
  // The helper above is given one signature, so the TIMESTAMP variant is added to the finished
  // documentation afterwards. It has to happen before the entry is moved into the registry.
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
  // The text fields are plain pointers that get string literals or the template constants, which
  // live as long as the program; the entry owns only its examples.
  const char* name;
  const char* sql_template;
  NodePtr (*builder)(const sqlg::SqlgBuild&);
  const char* description;
  // Handed to the documentation as it is and independent of the order of registration: LAST_DAY_OF
  // is registered first with 205, FIRST_DAY_OF second with 200.
  int display_order;
  const char* returns;
  // The one note that differs between the two functions, because the half year begins and ends on
  // different dates; it is placed among the shared notes.
  const char* half_note;
  std::vector<catalogue::ExampleRow> examples;
};

// Turns one PeriodEntry into a registered function. Whatever is written here, such as the
// parameters, the category and most of the notes, applies to both functions, so a text that fits
// only one of them belongs in the entry.
void register_period(const PeriodEntry& e) {
  dm::FunctionConfig fn;
  fn.name = e.name;
  fn.category = FunctionCategoryEnum::DATE_AND_TIME_CALENDAR_QUERIES;
  fn.templates.set(LanguageEnum::DUCKDB, std::string(e.sql_template));
  fn.templates.set(LanguageEnum::SQL, std::string(e.sql_template));
  catalogue::set_positions(
      fn, {{"date", EvaluationKindEnum::DYNAMIC_FULL}, {"unit", EvaluationKindEnum::DYNAMIC_FULL}});
  // No signatures are added for these functions; the inference mode is dynamic, and the date
  // parameter is documented as DATE or TIMESTAMP while the result is a TIMESTAMP in both cases.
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

// Registers all three functions of the section. The period entries are filled by position, so
// their values must follow the field order of PeriodEntry; several neighbouring fields are strings
// that could be swapped without an error.
void load_calendar() {
  register_date_trunc();
  register_period(
      {"LAST_DAY_OF",
       kLastDayOf,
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
}

}  // namespace

// Ties the loader to its module and section names, so that the catalogue can run it without a
// direct call from here.
LUMORA_CATALOGUE_CHAPTER(kModule, kSectionCalendar, &load_calendar);

}  // namespace lumora::translator::functions::dateandtime
