// The date-and-time chapter: the dialect trees of its builders (golden SQL on Trino,
// BigQuery and DataFusion where they differ from DuckDB), the values of the DuckDB trees
// run in DuckDB, and the compile-time errors of INTERVAL_PARSE and FROM_ISO8601_INTERVAL.
#include "sqltree/parser.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "catalogue_fixture.hpp"
#include "pycompat/text.hpp"

namespace {

namespace dm = lumora::datamodel;
using catalogue_test::Call;
using catalogue_test::Query;
using catalogue_test::run_duckdb;
using catalogue_test::user_error_of;
using dm::ExprPtr;
using lumora::shared::LanguageEnum;

// Built before the tests run, and used both for the columns of the queries and for the results of
// the calls.
const dm::TypePtr kBigint = dm::make_scalar("BIGINT");
const dm::TypePtr kVarchar = dm::make_scalar("VARCHAR");
const dm::TypePtr kDate = dm::make_scalar("DATE");
const dm::TypePtr kTimestamp = dm::make_scalar("TIMESTAMP");
const dm::TypePtr kInterval = dm::make_scalar("INTERVAL");

// A column, a string literal and a number literal. Many builders below write different SQL for a
// literal unit, which is known at compile time, than for a unit in a column, so the helper chosen
// decides which branch a case reaches.
ExprPtr id(const char* name) { return dm::Expression::Identifier(name); }
ExprPtr text(const char* value) { return dm::Expression::LiteralVarchar(value); }
ExprPtr num(std::int64_t value) { return dm::Expression::LiteralBigint(value); }

// One call with its declared result type, the language to write it in and the exact SQL wanted.
// The result type matters to the output: DATE_TRUNC on DataFusion, for example, is cast back to
// DATE when the result is a DATE.
struct TreeCase {
  const char* function;
  std::vector<std::pair<std::string, ExprPtr>> params;
  dm::TypePtr type;
  LanguageEnum language;
  const char* sql;
};

// Columns: d DATE, t TIMESTAMP, u VARCHAR (a unit), n BIGINT, i INTERVAL.
Query query_of(const TreeCase& c) {
  // All five columns are declared for each query, so a case can name any of them without set-up of
  // its own. Only the function, params and type of the case are read here; its language and sql
  // are left to the caller.
  return Query({{"d", kDate}, {"t", kTimestamp}, {"u", kVarchar}, {"n", kBigint}, {"i", kInterval}},
               {{"F", c.function, c.params, c.type}});
}

// Compares the tree road alone. Tests that also care about the template road call template_sql
// themselves.
void expect_trees(const std::vector<TreeCase>& cases) {
  for (const TreeCase& c : cases) {
    const std::string name(lumora::shared::enum_name(c.language));
    EXPECT_EQ(query_of(c).tree_sql("F", c.language), c.sql) << c.function << " on " << name;
  }
}

// Values of the DuckDB trees over the columns c1, c2 (bound per case).
struct ValueCase {
  // One call to run, with the text DuckDB is to print for its result. The values are SQL
  // expressions and not plain data, so a NULL needs its type, as in "NULL::TIMESTAMP".
  const char* function;
  std::vector<std::pair<std::string, ExprPtr>> params;
  dm::TypePtr type;
  std::vector<std::string> values;  // SQL values of c1, c2
  const char* expected;
};

// Binds values to columns by position, so a case lists one value per column in the same order. The
// DuckDB tree is what runs, and the SQL goes into the message because the expected value alone
// would not show which form was wrong.
void expect_values(const std::vector<std::pair<std::string, dm::TypePtr>>& columns,
                   const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    const Query q(columns, {{"F", c.function, c.params, c.type}});
    const std::string sql = q.tree_sql("F", LanguageEnum::DUCKDB);
    EXPECT_EQ(run_duckdb(sql, c.values), c.expected) << c.function << ": " << sql;
  }
}

// Literal units are accepted in any letter case and written in upper case. On DataFusion a
// calendar unit such as MONTH gives a DATE, while HOUR must not, since the cast would lose the
// hour. BigQuery's WEEK starts on Sunday, so a week becomes ISOWEEK, which starts on Monday. A
// unit in a column is passed on to the target's function.
TEST(DateTruncTree, DateStaysDateAndDataFusionDatesCalendarUnits) {
  expect_trees({
      {"DATE_TRUNC",
       {{"timestamp", id("d")}, {"unit", text("month")}},
       kDate,
       LanguageEnum::DUCKDB,
       "CAST(DATE_TRUNC('MONTH', \"d\") AS DATE)"},
      {"DATE_TRUNC",
       {{"timestamp", id("t")}, {"unit", text("MONTH")}},
       kTimestamp,
       LanguageEnum::DATAFUSION,
       "CAST(DATE_TRUNC('MONTH', \"t\") AS DATE)"},
      {"DATE_TRUNC",
       {{"timestamp", id("t")}, {"unit", text("hour")}},
       kTimestamp,
       LanguageEnum::DATAFUSION,
       "DATE_TRUNC('HOUR', \"t\")"},
      {"DATE_TRUNC",
       {{"timestamp", id("t")}, {"unit", id("u")}},
       kTimestamp,
       LanguageEnum::TRINO,
       "date_trunc(\"u\", \"t\")"},
      {"DATE_TRUNC",
       {{"timestamp", id("t")}, {"unit", text("week")}},
       kTimestamp,
       LanguageEnum::BIGQUERY,
       "DATE_TRUNC(`t`, ISOWEEK)"},
  });
}

// DataFusion's date_trunc gives a timestamp whatever it truncates: a DATE truncated to any unit
// is cast back to DATE on both roads, as on DuckDB.
TEST(DateTruncTree, DataFusionDateStaysDateOnBothRoads) {
  // The hour matters as much as the calendar units: truncating a DATE to it changes nothing, yet
  // the result would still be a timestamp without the cast.
  for (const char* unit : {"week", "hour", "month"}) {
    // Just the call itself is taken from this case by query_of; the empty sql is not compared with
    // anything.
    const Query q = query_of({"DATE_TRUNC",
                              {{"timestamp", id("d")}, {"unit", text(unit)}},
                              kDate,
                              LanguageEnum::DATAFUSION,
                              ""});
    const std::string tree = q.tree_sql("F", LanguageEnum::DATAFUSION);
    // Checks the outermost cast by both ends of the text, which leaves the form of the inner call
    // free to differ between the roads.
    EXPECT_TRUE(tree.starts_with("CAST(") && tree.ends_with(" AS DATE)")) << unit << ": " << tree;
    const std::string rendered = q.template_sql("F", LanguageEnum::DATAFUSION);
    EXPECT_TRUE(rendered.starts_with("CAST(") && rendered.ends_with(" AS DATE)"))
        << unit << ": " << rendered;
  }
}

TEST(PeriodBoundsTree, UnknownUnitIsNullOnTrinoAndAnErrorElsewhere) {
  // With the unit in a column, one CASE branch is written per period and the text is trimmed and
  // upper-cased at run time. HALF has no truncation unit: months 1 to 6 start at the year, later
  // ones six months after it. A last day is the period's start plus its length minus one day: for
  // February 2024, 1 February plus a month is 1 March, less a day 29 February.
  expect_trees({
      {"FIRST_DAY_OF",
       {{"date", id("t")}, {"unit", id("u")}},
       kTimestamp,
       LanguageEnum::TRINO,
       "CASE WHEN UPPER(TRIM(CAST(\"u\" AS VARCHAR))) = 'WEEK' THEN CAST(DATE_TRUNC('WEEK', "
       "CAST(\"t\" AS TIMESTAMP(6))) AS TIMESTAMP(6)) WHEN UPPER(TRIM(CAST(\"u\" AS VARCHAR))) = "
       "'MONTH' "
       "THEN CAST(DATE_TRUNC('MONTH', CAST(\"t\" AS TIMESTAMP(6))) AS TIMESTAMP(6)) WHEN "
       "UPPER(TRIM(CAST(\"u\" AS VARCHAR))) = 'QUARTER' THEN CAST(DATE_TRUNC('QUARTER', CAST(\"t\" "
       "AS TIMESTAMP(6))) AS TIMESTAMP(6)) WHEN UPPER(TRIM(CAST(\"u\" AS VARCHAR))) = 'HALF' THEN "
       "CAST(CASE WHEN CAST(EXTRACT(MONTH FROM CAST(\"t\" AS TIMESTAMP(6))) AS BIGINT) <= 6 THEN "
       "DATE_TRUNC('YEAR', CAST(\"t\" AS TIMESTAMP(6))) ELSE DATE_TRUNC('YEAR', CAST(\"t\" AS "
       "TIMESTAMP(6))) + INTERVAL '6' MONTH END AS TIMESTAMP(6)) WHEN UPPER(TRIM(CAST(\"u\" AS "
       "VARCHAR))) = 'YEAR' THEN CAST(DATE_TRUNC('YEAR', CAST(\"t\" AS TIMESTAMP(6))) AS "
       "TIMESTAMP(6)) "
       "ELSE CAST(NULL AS TIMESTAMP(6)) END"},
      {"LAST_DAY_OF",
       {{"date", id("d")}, {"unit", id("u")}},
       kTimestamp,
       LanguageEnum::BIGQUERY,
       // BigQuery adds months to a DATE only: the periods are cut from the value's day.
       "CASE WHEN UPPER(TRIM(CAST(`u` AS STRING))) = 'WEEK' THEN CAST(DATE_ADD(DATE_TRUNC(CAS"
       "T(CAST(`d` AS TIMESTAMP) AS DATE), ISOWEEK), INTERVAL 6 DAY) AS TIMESTAMP) WHEN UPPER"
       "(TRIM(CAST(`u` AS STRING))) = 'MONTH' THEN CAST(DATE_ADD(DATE_ADD(DATE_TRUNC(CAST(CAS"
       "T(`d` AS TIMESTAMP) AS DATE), MONTH), INTERVAL 1 MONTH), INTERVAL -1 DAY) AS TIMESTAM"
       "P) WHEN UPPER(TRIM(CAST(`u` AS STRING))) = 'QUARTER' THEN CAST(DATE_ADD(DATE_ADD(DATE"
       "_TRUNC(CAST(CAST(`d` AS TIMESTAMP) AS DATE), QUARTER), INTERVAL 3 MONTH), INTERVAL -1"
       " DAY) AS TIMESTAMP) WHEN UPPER(TRIM(CAST(`u` AS STRING))) = 'HALF' THEN CAST(CASE WHE"
       "N CAST(EXTRACT(MONTH FROM CAST(CAST(`d` AS TIMESTAMP) AS DATE)) AS INT64) <= 6 THEN D"
       "ATE_ADD(DATE_ADD(DATE_TRUNC(CAST(CAST(`d` AS TIMESTAMP) AS DATE), YEAR), INTERVAL 6 M"
       "ONTH), INTERVAL -1 DAY) ELSE DATE_ADD(DATE_ADD(DATE_TRUNC(CAST(CAST(`d` AS TIMESTAMP)"
       " AS DATE), YEAR), INTERVAL 1 YEAR), INTERVAL -1 DAY) END AS TIMESTAMP) WHEN UPPER(TRI"
       "M(CAST(`u` AS STRING))) = 'YEAR' THEN CAST(DATE_ADD(DATE_ADD(DATE_TRUNC(CAST(CAST(`d`"
       " AS TIMESTAMP) AS DATE), YEAR), INTERVAL 1 YEAR), INTERVAL -1 DAY) AS TIMESTAMP) ELSE"
       " error('LAST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR') END"},
  });
}

// BigQuery adds no MONTH or YEAR interval to a TIMESTAMP: the tree road cuts every period
// from the value's DATE with DATE_ADD, as the template road does with LAST_DAY.
TEST(PeriodBoundsTree, BigqueryMovesDatesByMonthsOnly) {
  // Both arguments are columns, so the SQL holds the branches of all the periods, including the
  // HALF and YEAR ones that move by months.
  const std::vector<std::pair<std::string, ExprPtr>> period = {{"date", id("t")},
                                                               {"unit", id("u")}};
  for (const char* function : {"FIRST_DAY_OF", "LAST_DAY_OF", "DAYS_IN"}) {
    const std::string sql =
        query_of({function, period, std::string(function) == "DAYS_IN" ? kBigint : kTimestamp,
                  LanguageEnum::BIGQUERY, ""})
            .tree_sql("F", LanguageEnum::BIGQUERY);
    // A quoted interval would mean that the generic form of the other dialects got through;
    // BigQuery's own form writes the number bare, as in INTERVAL 6 MONTH.
    EXPECT_EQ(sql.find("INTERVAL '"), std::string::npos) << function << ": " << sql;
    // The start of the second half of the year, which the three functions share: FIRST_DAY_OF
    // returns it, LAST_DAY_OF steps one day back from it for the first half, and DAYS_IN needs it
    // to measure the halves.
    EXPECT_NE(sql.find("DATE_ADD(DATE_TRUNC(CAST(CAST(`t` AS TIMESTAMP) AS DATE), YEAR), "
                       "INTERVAL 6 MONTH)"),
              std::string::npos)
        << function << ": " << sql;
    // The checks above look at fragments, so the whole text is also parsed to catch a broken
    // bracket or keyword between them.
    EXPECT_NO_THROW(sqltree::parse_one(sql, "bigquery")) << sql;
  }
}

TEST(DaysInTree, DataFusionCountsDayPartsAndNullsAnUnknownUnit) {
  // The unit is a column here, so the ELSE branch for an unknown unit must exist; it is a typed
  // NULL, which keeps the result a BIGINT whichever branch is taken.
  const std::string sql = query_of({"DAYS_IN",
                                    {{"date", id("d")}, {"unit", id("u")}},
                                    kBigint,
                                    LanguageEnum::DATAFUSION,
                                    ""})
                              .tree_sql("F", LanguageEnum::DATAFUSION);
  EXPECT_NE(sql.find("CAST(date_part('day', CAST(CAST(DATE_TRUNC('MONTH'"), std::string::npos)
      << sql;
  EXPECT_TRUE(sql.ends_with(" ELSE CAST(NULL AS BIGINT) END")) << sql;
  // The first quarter of the leap year 2024 has 31 + 29 + 31 = 91 days. The unit is given with a
  // leading blank and in lower case to show that both are put right at run time.
  expect_values({{"c1", kDate}, {"c2", kVarchar}}, {{"DAYS_IN",
                                                     {{"date", id("c1")}, {"unit", id("c2")}},
                                                     kBigint,
                                                     {"DATE '2024-02-10'", "' quarter'"},
                                                     "91"}});
}

// BigQuery's template road writes its own calendar forms: DATE_TRUNC(x, unit) and LAST_DAY
// over the value's DATE, Monday weeks, INTERVAL n unit, and ARRAY<TIMESTAMP> arrays.
TEST(CalendarTemplates, BigqueryForms) {
  const std::vector<std::pair<std::string, ExprPtr>> period = {{"date", id("t")},
                                                               {"unit", id("u")}};
  const std::vector<std::pair<std::string, ExprPtr>> sequence = {
      {"start", id("t")}, {"interval", id("i")}, {"count", id("n")}};
  // Holds a call and the fragments its SQL must contain. Fragments are used instead of the full
  // text because the CASE over the units is long and much of it repeats.
  struct Case {
    TreeCase call;
    std::vector<const char*> pieces;
  };
  // The second half of the year is reached by adding 0 or 6 months: EXTRACT gives 9 for September,
  // so 6 is added to the start of the year and gives 1 July. LAST_DAY finds the end of a period in
  // one call, where the tree road adds the length and steps back a day.
  const std::vector<Case> cases = {
      {{"FIRST_DAY_OF", period, kTimestamp, LanguageEnum::BIGQUERY, ""},
       {"CAST(DATE_TRUNC(CAST(CAST(`t` AS TIMESTAMP) AS DATE), ISOWEEK) AS TIMESTAMP)",
        "INTERVAL IF(EXTRACT(MONTH FROM CAST(CAST(`t` AS TIMESTAMP) AS DATE)) <= 6, 0, 6) MONTH",
        "UPPER(TRIM(CAST(`u` AS STRING)))"}},
      {{"LAST_DAY_OF", period, kTimestamp, LanguageEnum::BIGQUERY, ""},
       {"CAST(LAST_DAY(CAST(CAST(`t` AS TIMESTAMP) AS DATE), ISOWEEK) AS TIMESTAMP)",
        "CAST(LAST_DAY(CAST(CAST(`t` AS TIMESTAMP) AS DATE), QUARTER) AS TIMESTAMP)"}},
      {{"DAYS_IN", period, kBigint, LanguageEnum::BIGQUERY, ""},
       {"EXTRACT(DAY FROM LAST_DAY(CAST(CAST(`t` AS TIMESTAMP) AS DATE), MONTH))"}},
      {{"DATE_SEQUENCE", sequence, dm::make_array(kTimestamp), LanguageEnum::BIGQUERY, ""},
       {"CAST([] AS ARRAY<TIMESTAMP>)", "FROM UNNEST(GENERATE_ARRAY(0, CAST(`n` AS INT64) - 1))"}},
      // DATE_ADD keeps a DATE a DATE, and moves a TIMESTAMP by months on its wall clock.
      {{"DATE_ADD",
        {{"timestamp", id("d")}, {"unit", text("day")}, {"value", num(7)}},
        kDate,
        LanguageEnum::BIGQUERY,
        ""},
       {"DATE_ADD(`d`, INTERVAL 7 DAY)"}},
      {{"DATE_ADD",
        {{"timestamp", id("d")}, {"unit", text("hour")}, {"value", num(3)}},
        kDate,
        LanguageEnum::BIGQUERY,
        ""},
       {"CAST(TIMESTAMP_ADD(CAST(`d` AS TIMESTAMP), INTERVAL 3 HOUR) AS DATE)"}},
      {{"DATE_ADD",
        {{"timestamp", id("t")}, {"unit", text("Month")}, {"value", num(-1)}},
        kTimestamp,
        LanguageEnum::BIGQUERY,
        ""},
       {"TIMESTAMP(DATETIME_ADD(DATETIME(CAST(`t` AS TIMESTAMP)), INTERVAL -1 MONTH))"}},
      // DATE_PART's own part names in any letter case, as the tree road reads them.
      {{"DATE_PART",
        {{"timestamp", id("t")}, {"unit", text("dow")}},
        kBigint,
        LanguageEnum::BIGQUERY,
        ""},
       {"CAST(FORMAT_DATE('%u', `t`) AS INT64)"}},
      {{"DATE_PART",
        {{"timestamp", id("t")}, {"unit", text("doy")}},
        kBigint,
        LanguageEnum::BIGQUERY,
        ""},
       {"EXTRACT(DAYOFYEAR FROM `t`)"}},
      {{"DATE_PART",
        {{"timestamp", id("t")}, {"unit", text("Week")}},
        kBigint,
        LanguageEnum::BIGQUERY,
        ""},
       {"EXTRACT(ISOWEEK FROM `t`)"}},
  };
  for (const Case& c : cases) {
    const std::string sql = query_of(c.call).template_sql("F", LanguageEnum::BIGQUERY);
    for (const char* piece : c.pieces)
      EXPECT_NE(sql.find(piece), std::string::npos) << c.call.function << ": " << sql;
    // Spellings that belong to other dialects: a quoted unit in a lower-case date_trunc, a quoted
    // interval, DuckDB's array type and VARCHAR. Finding one means that a generic piece of the
    // template was used without its BigQuery form.
    for (const char* foreign : {"date_trunc('", "INTERVAL '", "TIMESTAMP[]", "VARCHAR"})
      EXPECT_EQ(sql.find(foreign), std::string::npos) << c.call.function << ": " << sql;
  }
}

TEST(DateSequence, DataFusionEndsOnWholeSecondsAndCountsAreGuarded) {
  // Start, step and count are columns, so the guards for a count that is zero, negative or NULL
  // have to be in the SQL and cannot be decided while compiling.
  const std::vector<std::pair<std::string, ExprPtr>> args = {
      {"start", id("c1")}, {"interval", id("c2")}, {"count", id("c3")}};
  // BigQuery's GENERATE_ARRAY takes numbers only: the positions scale the step.
  const std::string bigquery = Query({{"c1", kTimestamp}, {"c2", kInterval}, {"c3", kBigint}},
                                     {{"F", "DATE_SEQUENCE", args, dm::make_array(kTimestamp)}})
                                   .tree_sql("F", LanguageEnum::BIGQUERY);
  // The array holds the positions 0 to count - 1, and the step is multiplied by the position: a
  // count of 3 gives the start plus 0, 1 and 2 steps. The offset is selected just to sort by,
  // since ARRAY(SELECT ...) without ORDER BY promises no order.
  EXPECT_NE(bigquery.find("ARRAY(SELECT CAST(`c1` AS TIMESTAMP) + `c2` * _lu_i FROM "
                          "UNNEST(GENERATE_ARRAY(0, CAST(`c3` AS INT64) - 1)) AS _lu_i WITH "
                          "OFFSET AS _lu_pos ORDER BY _lu_pos)"),
            std::string::npos)
      << bigquery;
  const std::string sql = Query({{"c1", kTimestamp}, {"c2", kInterval}, {"c3", kBigint}},
                                {{"F", "DATE_SEQUENCE", args, dm::make_array(kTimestamp)}})
                              .tree_sql("F", LanguageEnum::DATAFUSION);
  // The end of the range is the last element itself, so it lies count - 1 steps after the start.
  // With a step of one day, 86400000 milliseconds, and a count of 3, it is the start's epoch plus
  // 86400 * 2 seconds.
  EXPECT_NE(sql.find("to_timestamp_seconds(CAST(EXTRACT(EPOCH FROM CAST(\"c1\" AS TIMESTAMP)) + "
                     "to_milliseconds(\"c2\") / 1000 * (CAST(\"c3\" AS BIGINT) - 1) AS BIGINT))"),
            std::string::npos)
      << sql;
  // A count of 1 gives the start alone, and the DATE becomes a timestamp at midnight. A negative
  // count gives an empty array and not an error, while a NULL count gives NULL, so the two stay
  // distinguishable.
  expect_values({{"c1", kDate}, {"c2", kInterval}, {"c3", kBigint}},
                {{"DATE_SEQUENCE",
                  args,
                  dm::make_array(kTimestamp),
                  {"DATE '2024-01-01'", "INTERVAL '1 day'", "1"},
                  "['2024-01-01 00:00:00']"},
                 {"DATE_SEQUENCE",
                  args,
                  dm::make_array(kTimestamp),
                  {"DATE '2024-01-01'", "INTERVAL '1 day'", "-2"},
                  "[]"},
                 {"DATE_SEQUENCE",
                  args,
                  dm::make_array(kTimestamp),
                  {"DATE '2024-01-01'", "INTERVAL '1 day'", "NULL::BIGINT"},
                  "NULL"}});
}

TEST(DateAddTree, DialectForms) {
  // DuckDB and DataFusion build the interval from text when the amount is a column, joining number
  // and unit with a blank. On BigQuery the function follows both type and unit: DATE_ADD for whole
  // days on a DATE, TIMESTAMP_ADD for hours, which sends a DATE through a timestamp and back, and
  // DATETIME_ADD for months, because TIMESTAMP_ADD takes no MONTH.
  expect_trees({
      {"DATE_ADD",
       {{"timestamp", id("d")}, {"unit", text("DAY")}, {"value", num(7)}},
       kDate,
       LanguageEnum::DUCKDB,
       "CAST(\"d\" + INTERVAL (CAST(7 AS TEXT) || ' day') AS DATE)"},
      {"DATE_ADD",
       {{"timestamp", id("t")}, {"unit", text("day")}, {"value", num(7)}},
       kTimestamp,
       LanguageEnum::TRINO,
       "DATE_ADD('DAY', 7, CAST(\"t\" AS TIMESTAMP(6)))"},
      // BigQuery writes the checked unit as the interval's part, with the function that
      // takes that part for the value's type.
      {"DATE_ADD",
       {{"timestamp", id("d")}, {"unit", text("Day")}, {"value", id("n")}},
       kDate,
       LanguageEnum::BIGQUERY,
       "DATE_ADD(`d`, INTERVAL `n` DAY)"},
      {"DATE_ADD",
       {{"timestamp", id("d")}, {"unit", text("hour")}, {"value", num(3)}},
       kDate,
       LanguageEnum::BIGQUERY,
       "CAST(TIMESTAMP_ADD(CAST(`d` AS TIMESTAMP), INTERVAL 3 HOUR) AS DATE)"},
      {"DATE_ADD",
       {{"timestamp", id("t")}, {"unit", text("hour")}, {"value", num(3)}},
       kTimestamp,
       LanguageEnum::BIGQUERY,
       "TIMESTAMP_ADD(CAST(`t` AS TIMESTAMP), INTERVAL 3 HOUR)"},
      {"DATE_ADD",
       {{"timestamp", id("t")}, {"unit", text("month")}, {"value", num(-1)}},
       kTimestamp,
       LanguageEnum::BIGQUERY,
       "TIMESTAMP(DATETIME_ADD(DATETIME(CAST(`t` AS TIMESTAMP)), INTERVAL -1 MONTH))"},
      {"DATE_ADD",
       {{"timestamp", id("t")}, {"unit", text("month")}, {"value", num(-1)}},
       kTimestamp,
       LanguageEnum::DATAFUSION,
       "CAST(\"t\" AS TIMESTAMP) + INTERVAL '-1' MONTH"},
      {"DATE_ADD",
       {{"timestamp", id("t")}, {"unit", text("month")}, {"value", id("n")}},
       kTimestamp,
       LanguageEnum::DATAFUSION,
       "CAST(\"t\" AS TIMESTAMP) + CAST(CAST(\"n\" AS VARCHAR) || ' month' AS INTERVAL)"},
      {"DATE_ADD",
       {{"timestamp", id("t")}, {"unit", id("u")}, {"value", id("n")}},
       kTimestamp,
       LanguageEnum::DUCKDB,
       "CAST(\"t\" AS TIMESTAMP) + INTERVAL (CAST(\"n\" AS TEXT) || ' ' || CAST(\"u\" AS TEXT))"},
  });
}

TEST(DateSubtractTree, DialectForms) {
  // The result is timestamp1 minus timestamp2, so d is the start and t the end. The SQL functions
  // that take the start first therefore show the arguments in reverse.
  const std::vector<std::pair<std::string, ExprPtr>> args = {
      {"timestamp1", id("t")}, {"timestamp2", id("d")}, {"unit", text("day")}};
  // Counts whole units that have passed. Trino's day form adds the difference back to the start
  // and takes one off if that lands after the end. Its month form counts calendar months and takes
  // one off when the end's day is smaller: from 2024-01-31 to 2024-03-15 it is 2 months, and since
  // 15 < 31 the answer is 1.
  expect_trees({
      {"DATE_SUBTRACT", args, kBigint, LanguageEnum::BIGQUERY,
       "TIMESTAMP_DIFF(CAST(`t` AS TIMESTAMP), CAST(`d` AS TIMESTAMP), DAY)"},
      {"DATE_SUBTRACT", args, kBigint, LanguageEnum::DATAFUSION,
       "CAST(date_part('day', CAST(\"t\" AS TIMESTAMP) - CAST(\"d\" AS TIMESTAMP)) AS BIGINT)"},
      {"DATE_SUBTRACT", args, kBigint, LanguageEnum::TRINO,
       "CASE WHEN DATE_ADD('DAY', CAST(DATE_DIFF('DAY', CAST(\"d\" AS TIMESTAMP(6)), CAST(\"t\" AS "
       "TIMESTAMP(6))) AS BIGINT), CAST(\"d\" AS TIMESTAMP(6))) > CAST(\"t\" AS TIMESTAMP(6)) THEN "
       "CAST(DATE_DIFF('DAY', CAST(\"d\" AS TIMESTAMP(6)), CAST(\"t\" AS TIMESTAMP(6))) AS BIGINT) "
       "- 1 "
       "ELSE CAST(DATE_DIFF('DAY', CAST(\"d\" AS TIMESTAMP(6)), CAST(\"t\" AS TIMESTAMP(6))) AS "
       "BIGINT) "
       "END"},
      {"DATE_SUBTRACT",
       {{"timestamp1", id("t")}, {"timestamp2", id("d")}, {"unit", text("month")}},
       kBigint,
       LanguageEnum::TRINO,
       "CASE WHEN CAST(EXTRACT(DAY FROM CAST(\"t\" AS TIMESTAMP(6))) AS BIGINT) < CAST(EXTRACT(DAY "
       "FROM CAST(\"d\" AS TIMESTAMP(6))) AS BIGINT) THEN (CAST(EXTRACT(YEAR FROM CAST(\"t\" AS "
       "TIMESTAMP(6))) AS BIGINT) - CAST(EXTRACT(YEAR FROM CAST(\"d\" AS TIMESTAMP(6))) AS "
       "BIGINT)) * "
       "12 "
       "+ (CAST(EXTRACT(MONTH FROM CAST(\"t\" AS TIMESTAMP(6))) AS BIGINT) - CAST(EXTRACT(MONTH "
       "FROM "
       "CAST(\"d\" AS TIMESTAMP(6))) AS BIGINT)) - 1 ELSE (CAST(EXTRACT(YEAR FROM CAST(\"t\" AS "
       "TIMESTAMP(6))) AS BIGINT) - CAST(EXTRACT(YEAR FROM CAST(\"d\" AS TIMESTAMP(6))) AS "
       "BIGINT)) * "
       "12 "
       "+ (CAST(EXTRACT(MONTH FROM CAST(\"t\" AS TIMESTAMP(6))) AS BIGINT) - CAST(EXTRACT(MONTH "
       "FROM "
       "CAST(\"d\" AS TIMESTAMP(6))) AS BIGINT)) END"},
  });
}

TEST(DateDiffTree, DialectForms) {
  // Counts the unit boundaries between the two values, not the time passed: from 31 January to 1
  // February is one month, (2024 - 2024) * 12 + (2 - 1) = 1. Trino's own DATE_DIFF counts complete
  // units, so both sides are first cut to the hour; otherwise 10:59 to 11:01 would give 0 instead
  // of 1.
  expect_trees({
      {"DATE_DIFF",
       {{"timestamp1", id("t")}, {"timestamp2", id("d")}, {"unit", text("DAY")}},
       kBigint,
       LanguageEnum::DUCKDB,
       "DATE_DIFF('DAY', CAST(\"d\" AS DATE), CAST(\"t\" AS DATE))"},
      {"DATE_DIFF",
       {{"timestamp1", id("t")}, {"timestamp2", id("d")}, {"unit", text("month")}},
       kBigint,
       LanguageEnum::DATAFUSION,
       "(CAST(EXTRACT(YEAR FROM CAST(\"t\" AS TIMESTAMP)) AS BIGINT) - CAST(EXTRACT(YEAR FROM "
       "CAST(\"d\" AS TIMESTAMP)) AS BIGINT)) * 12 + (CAST(EXTRACT(MONTH FROM CAST(\"t\" AS "
       "TIMESTAMP)) AS BIGINT) - CAST(EXTRACT(MONTH FROM CAST(\"d\" AS TIMESTAMP)) AS BIGINT))"},
      {"DATE_DIFF",
       {{"timestamp1", id("t")}, {"timestamp2", id("d")}, {"unit", text("year")}},
       kBigint,
       LanguageEnum::TRINO,
       "CAST(EXTRACT(YEAR FROM CAST(\"t\" AS TIMESTAMP(6))) AS BIGINT) - CAST(EXTRACT(YEAR FROM "
       "CAST(\"d\" AS TIMESTAMP(6))) AS BIGINT)"},
      {"DATE_DIFF",
       {{"timestamp1", id("t")}, {"timestamp2", id("d")}, {"unit", text("hour")}},
       kBigint,
       LanguageEnum::TRINO,
       "DATE_DIFF('HOUR', DATE_TRUNC('HOUR', CAST(\"d\" AS TIMESTAMP(6))), DATE_TRUNC('HOUR', "
       "CAST(\"t\" AS TIMESTAMP(6))))"},
  });
}

// BigQuery's DATE_DIFF takes DATEs and date parts alone, and counts weeks from Sundays: a
// TIMESTAMP or a unit under a day goes to DATETIME_DIFF (the unit boundaries between the
// wall clocks, as DuckDB's date_diff counts them), weeks are whole sevens of days as in
// DuckDB; both roads write the same call.
TEST(DateDiffTree, BigqueryTakesDatesAloneInDateDiff) {
  // end and start are column names, "d" for the DATE and "t" for the TIMESTAMP; end goes to
  // timestamp1. The pair of types and the unit together decide which BigQuery function is called.
  struct Case {
    const char* end;
    const char* start;
    const char* unit;
    const char* sql;
  };
  // Two DATEs keep DATE_DIFF for day and year, and the hour moves them to DATETIME_DIFF. A week is
  // the number of days divided by 7 without the rest, so 10 days are 1 week and 6 days are 0,
  // whichever weekday lies between.
  const std::vector<Case> cases = {
      {"t", "d", "day", "DATETIME_DIFF(CAST(`t` AS DATETIME), CAST(`d` AS DATETIME), DAY)"},
      {"t", "t", "Hour", "DATETIME_DIFF(CAST(`t` AS DATETIME), CAST(`t` AS DATETIME), HOUR)"},
      {"d", "d", "hour", "DATETIME_DIFF(CAST(`d` AS DATETIME), CAST(`d` AS DATETIME), HOUR)"},
      {"t", "d", "month", "DATETIME_DIFF(CAST(`t` AS DATETIME), CAST(`d` AS DATETIME), MONTH)"},
      {"t", "t", "week", "DIV(DATE_DIFF(CAST(`t` AS DATE), CAST(`t` AS DATE), DAY), 7)"},
      {"d", "d", "week", "DIV(DATE_DIFF(`d`, `d`, DAY), 7)"},
      {"d", "d", "day", "DATE_DIFF(`d`, `d`, DAY)"},
      {"d", "d", "year", "DATE_DIFF(`d`, `d`, YEAR)"},
  };
  for (const Case& c : cases) {
    const Query q(
        {{"d", kDate}, {"t", kTimestamp}},
        {{"F",
          "DATE_DIFF",
          {{"timestamp1", id(c.end)}, {"timestamp2", id(c.start)}, {"unit", text(c.unit)}},
          kBigint}});
    EXPECT_EQ(q.tree_sql("F", LanguageEnum::BIGQUERY), c.sql) << c.end << " " << c.unit;
    // The template road writes a date part of two DATEs as the request spells it.
    EXPECT_EQ(pycompat::upper(q.template_sql("F", LanguageEnum::BIGQUERY)), pycompat::upper(c.sql))
        << c.end << " " << c.unit;
  }
}

TEST(DatePartTree, BigQueryNamesAndDataFusionCall) {
  // The shift for DataFusion's weekday works out as follows: Sunday 0 gives (0 + 6) % 7 + 1 = 7,
  // Monday 1 gives 7 % 7 + 1 = 1 and Saturday 6 gives 12 % 7 + 1 = 6. BigQuery needs no shift,
  // since %u already counts from Monday 1 to Sunday 7, but the result is text and is cast to a
  // number.
  expect_trees({
      {"DATE_PART",
       {{"timestamp", id("t")}, {"unit", text("Year")}},
       kBigint,
       LanguageEnum::TRINO,
       "EXTRACT(YEAR FROM \"t\")"},
      {"DATE_PART",
       {{"timestamp", id("t")}, {"unit", text("dow")}},
       kBigint,
       LanguageEnum::BIGQUERY,
       "CAST(format_date('%u', `t`) AS INT64)"},
      {"DATE_PART",
       {{"timestamp", id("t")}, {"unit", text("week")}},
       kBigint,
       LanguageEnum::BIGQUERY,
       "EXTRACT(ISOWEEK FROM `t`)"},
      {"DATE_PART",
       {{"timestamp", id("t")}, {"unit", text("doy")}},
       kBigint,
       LanguageEnum::DATAFUSION,
       "date_part('doy', \"t\")"},
      // DataFusion's day of week counts from 0 = Sunday: shifted to 1 = Monday.
      {"DATE_PART",
       {{"timestamp", id("t")}, {"unit", text("dow")}},
       kBigint,
       LanguageEnum::DATAFUSION,
       "((date_part('dow', \"t\") + 6) % 7) + 1"},
      // A unit read at run time names the day of week as a literal 'dow' does (isodow), and
      // epoch and julian, which DuckDB's date_part reads only from a constant, by name.
      {"DATE_PART",
       {{"timestamp", id("t")}, {"unit", id("u")}},
       kBigint,
       LanguageEnum::DUCKDB,
       "CASE WHEN LOWER(\"u\") = 'epoch' THEN CAST(FLOOR(EXTRACT(EPOCH FROM \"t\")) AS BIGINT) "
       "WHEN LOWER(\"u\") = 'julian' THEN CAST(FLOOR(EXTRACT(JULIAN FROM \"t\")) AS BIGINT) "
       "ELSE date_part(CASE WHEN LOWER(\"u\") = 'dow' THEN 'isodow' ELSE \"u\" END, \"t\") END"},
  });
}

// DATE_PART on DataFusion gives DuckDB's whole epoch seconds (floored) and whole seconds,
// milliseconds and microseconds (cut toward zero, as an INTERVAL's negative ones are), on
// both roads: run in DuckDB with DataFusion's date_part written as a macro that keeps the
// fraction of a second in them, as its epoch does (the values compared as DOUBLEs: the
// macro gives every part as one).
TEST(DatePartValues, DatafusionGivesWholeSecondsAsDuckdb) {
  // Opened once and shared by the cases, because the macro lives in this connection. Being static,
  // it can also be used by the lambda below without a capture.
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    // DuckDB's 'second' is whole, so the macro adds the fraction back. For 12.7505 seconds the
    // microsecond part is 12750500; its remainder by 1000000 is 750500, which makes 12 + 0.7505.
    // Dividing the same part by 1000 gives 12750.5 milliseconds. Without the fraction the test
    // could not tell whether the SQL under test cuts it off.
    d.query(
        "CREATE MACRO df_date_part(u, v) AS CASE lower(u) WHEN 'epoch' THEN epoch(v) "
        "WHEN 'second' THEN date_part('second', v) + "
        "(date_part('microsecond', v) % 1000000) / 1e6 "
        "WHEN 'millisecond' THEN date_part('microsecond', v) / 1e3 "
        "ELSE date_part(u, v) END");
    return d;
  }();
  // Points the date_part calls at the macro and runs the SQL over one row. The search is
  // case-sensitive and goes on 13 characters later, the length of "df_date_part(": the new name
  // contains the old one, so a search from the same place would find it again without end.
  const auto value = [](std::string sql, const std::string& type, const std::string& v) {
    for (std::size_t at = sql.find("date_part("); at != std::string::npos;
         at = sql.find("date_part(", at + 13))
      sql.replace(at, 10, "df_date_part(");
    // c2 is bound although no case reads it, to match the columns of the query. Going through
    // DOUBLE first gives whole numbers and fractions the same printed form on both sides of the
    // comparison.
    const auto result = db.query("SELECT (" + sql + ")::DOUBLE::VARCHAR FROM (SELECT CAST(" + v +
                                 " AS " + type + ") AS c1, CAST(NULL AS VARCHAR) AS c2)");
    const pycompat::Value& out = result.rows.at(0).at(0);
    return out.is_none() ? std::string("NULL") : std::string(out.as_str());
  };
  // type and type_sql name the same type twice, once for the compiler and once for the cast of the
  // value, and must be changed together.
  struct Case {
    dm::TypePtr type;
    const char* type_sql;
    std::vector<std::string> values;
  };
  // The negative values separate the two ways of rounding. 23:59:58.25 on the last day of 1969 is
  // epoch -1.75, which floors to -2, while the seconds of an interval of -1.5005 are cut toward
  // zero and give -1.
  const std::vector<Case> cases = {
      {kTimestamp,
       "TIMESTAMP",
       {"'2024-12-29 10:11:12.7505'", "'1969-12-31 23:59:58.25'", "'2024-01-01'", "NULL"}},
      {kInterval, "INTERVAL", {"'-1.5005 seconds'", "'2 minutes 3.25 seconds'", "NULL"}},
  };
  for (const Case& c : cases) {
    for (const char* unit : {"epoch", "second", "millisecond", "microsecond", "minute"}) {
      const Query q({{"c1", c.type}, {"c2", kVarchar}},
                    {{"F", "DATE_PART", {{"timestamp", id("c1")}, {"unit", text(unit)}}, kBigint}});
      for (const std::string& v : c.values) {
        // The wanted value is not written down but computed by the DuckDB tree on the same input,
        // so a new value or unit can be added without working out its result.
        const std::string expected = value(q.tree_sql("F", LanguageEnum::DUCKDB), c.type_sql, v);
        for (const std::string& sql : {q.tree_sql("F", LanguageEnum::DATAFUSION),
                                       q.template_sql("F", LanguageEnum::DATAFUSION)})
          EXPECT_EQ(value(sql, c.type_sql, v), expected) << unit << " of " << v << ": " << sql;
      }
    }
  }
}

TEST(CurrentAndIsoTrees, DialectForms) {
  // BigQuery builds the ISO text of an interval from its parts and skips those that are not above
  // zero: one day gives 'P1DT', because the T is written in any case. An interval without such
  // parts leaves just 'PT', which NULLIF turns into NULL and COALESCE into 'PT0S'. The last CASE
  // has no ELSE, so a NULL interval stays NULL.
  expect_trees({
      {"CURRENT_TIMESTAMP",
       {},
       kTimestamp,
       LanguageEnum::DUCKDB,
       "CAST(DATE_TRUNC('SECOND', CURRENT_TIMESTAMP) AS TIMESTAMP)"},
      {"CURRENT_TIMESTAMP", {}, kTimestamp, LanguageEnum::TRINO, "CURRENT_TIMESTAMP"},
      {"FROM_ISO8601_TIMESTAMP",
       {{"string", id("u")}},
       kTimestamp,
       LanguageEnum::BIGQUERY,
       "parse_timestamp('%Y-%m-%dT%H:%M:%S', `u`)"},
      {"FROM_ISO8601_TIMESTAMP",
       {{"string", id("u")}},
       kTimestamp,
       LanguageEnum::DATAFUSION,
       "TO_TIMESTAMP(\"u\")"},
      {"TO_ISO8601",
       {{"value", id("t")}},
       kVarchar,
       LanguageEnum::DATAFUSION,
       "TO_CHAR(\"t\", '%Y-%m-%dT%H:%M:%S')"},
      {"TO_ISO8601", {{"value", id("i")}}, kVarchar, LanguageEnum::TRINO, "to_iso8601(\"i\")"},
      {"TO_ISO8601",
       {{"value", id("i")}},
       kVarchar,
       LanguageEnum::BIGQUERY,
       "COALESCE(NULLIF(CONCAT('P', CASE WHEN CAST(EXTRACT(YEAR FROM `i`) AS INT64) > 0 THEN "
       "CONCAT(CAST(CAST(EXTRACT(YEAR FROM `i`) AS INT64) AS STRING), 'Y') ELSE '' END, CASE WHEN "
       "CAST(EXTRACT(MONTH FROM `i`) AS INT64) > 0 THEN CONCAT(CAST(CAST(EXTRACT(MONTH FROM `i`) "
       "AS INT64) AS STRING), 'M') ELSE '' END, CASE WHEN CAST(EXTRACT(DAY FROM `i`) AS INT64) > 0 "
       "THEN CONCAT(CAST(CAST(EXTRACT(DAY FROM `i`) AS INT64) AS STRING), 'D') ELSE '' END, 'T', "
       "CASE WHEN CAST(EXTRACT(HOUR FROM `i`) AS INT64) > 0 THEN CONCAT(CAST(CAST(EXTRACT(HOUR "
       "FROM `i`) AS INT64) AS STRING), 'H') ELSE '' END, CASE WHEN CAST(EXTRACT(MINUTE FROM `i`) "
       "AS INT64) > 0 THEN CONCAT(CAST(CAST(EXTRACT(MINUTE FROM `i`) AS INT64) AS STRING), 'M') "
       "ELSE '' END, CASE WHEN CAST(EXTRACT(SECOND FROM `i`) AS INT64) > 0 THEN "
       "CONCAT(CAST(CAST(EXTRACT(SECOND FROM `i`) AS INT64) AS STRING), 'S') ELSE '' END), 'PT'), "
       "CASE WHEN NOT `i` IS NULL THEN 'PT0S' END)"},
  });
}

// FROM_UNIXTIME of a DECIMAL and TO_UNIXTIME keep DuckDB's fraction of a second on BigQuery,
// DataFusion and Trino, a tie of half a microsecond rounded to even as DuckDB's is, on both
// roads: run in DuckDB with their functions written as macros of their rules
// (TIMESTAMP_SECONDS and to_timestamp_seconds make whole seconds, UNIX_SECONDS drops the
// fraction, the _MICROS forms count microseconds, Trino's date_add adds them).
TEST(UnixValues, FractionsOfASecondSurviveOnBigqueryAndDatafusion) {
  // Opened once, with macros that follow the rules of the other engines. x_seconds drops the
  // fraction on purpose: SQL that sent a fractional number through a whole-second function would
  // lose it here as well and fail the comparison. tr_date_add ignores its unit and takes the
  // amount as microseconds.
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    d.query("CREATE MACRO x_seconds(n) AS make_timestamp(CAST(trunc(n) AS BIGINT) * 1000000)");
    d.query("CREATE MACRO x_micros(n) AS make_timestamp(n)");
    d.query("CREATE MACRO x_unix_seconds(t) AS CAST(floor(epoch(t)) AS BIGINT)");
    d.query("CREATE MACRO x_unix_micros(t) AS epoch_us(t)");
    d.query("CREATE MACRO tr_date_add(u, n, t) AS t + to_microseconds(n)");
    return d;
  }();
  const auto value = [](std::string sql, const char* type, const std::string& v) {
    // BigQuery quotes names with backticks, which DuckDB does not read as quotes, so they become
    // double quotes before the SQL runs.
    std::replace(sql.begin(), sql.end(), '`', '"');
    // Maps type and function names to DuckDB's types and the macros. The names are matched with
    // their case and opening bracket, which keeps TIMESTAMP_SECONDS( apart from
    // to_timestamp_seconds(.
    for (const auto& [name, to] : {std::pair<std::string, std::string>{"INT64", "BIGINT"},
                                   {"FLOAT64", "DOUBLE"},
                                   {"TIMESTAMP_SECONDS(", "x_seconds("},
                                   {"to_timestamp_seconds(", "x_seconds("},
                                   {"TIMESTAMP_MICROS(", "x_micros("},
                                   {"to_timestamp_micros(", "x_micros("},
                                   {"UNIX_SECONDS(", "x_unix_seconds("},
                                   {"UNIX_MICROS(", "x_unix_micros("},
                                   {"date_add(", "tr_date_add("}}) {
      // Continues after the inserted text and not at its start: "tr_date_add(" contains
      // "date_add(" and would otherwise be replaced again and again.
      for (std::size_t at = sql.find(name); at != std::string::npos;
           at = sql.find(name, at + to.size()))
        sql.replace(at, name.size(), to);
    }
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" + v + " AS " +
                                 type + ") AS c1)");
    const pycompat::Value& out = result.rows.at(0).at(0);
    return out.is_none() ? std::string("NULL") : std::string(out.as_str());
  };
  // column is the type the compiler sees and column_sql the one the value is cast to; they have to
  // agree in width and scale, or the SQL would be tested on another type than it was written for.
  // The languages differ per case.
  struct Case {
    const char* function;
    const char* param;
    dm::TypePtr column;
    const char* column_sql;
    dm::TypePtr result;
    std::vector<LanguageEnum> languages;
    std::vector<std::string> values;
  };
  // Six decimal places of a second are exactly microseconds, so values of this type need no
  // rounding to become a timestamp.
  const dm::TypePtr decimal = dm::make_scalar("DECIMAL", {.width = 18, .scale = 6});
  // With a scale of 7 a value can fall halfway between two microseconds: 0.0000025 seconds are 2.5
  // microseconds, which goes to the even 2, and 0.0000015 are 1.5, which goes to 2 as well.
  // Rounding half away from zero would give 3 for the first. Trino's form for a BIGINT and its
  // TO_UNIXTIME are checked as text in the tests that follow.
  const std::vector<Case> cases = {
      {"FROM_UNIXTIME",
       "unixtime",
       decimal,
       "DECIMAL(18, 6)",
       kTimestamp,
       {LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION, LanguageEnum::TRINO},
       {"1.5", "-1.25", "1710496200.123456", "7", "NULL"}},
      // Ties of half a microsecond, and one just past a tie.
      {"FROM_UNIXTIME",
       "unixtime",
       dm::make_scalar("DECIMAL", {.width = 18, .scale = 7}),
       "DECIMAL(18, 7)",
       kTimestamp,
       {LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION, LanguageEnum::TRINO},
       {"0.0000025", "-0.0000025", "-0.0000005", "0.0000015", "2.5000025", "1.0000005"}},
      {"FROM_UNIXTIME",
       "unixtime",
       kBigint,
       "BIGINT",
       kTimestamp,
       {LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION},
       {"1710496200", "-1", "NULL"}},
      {"TO_UNIXTIME",
       "timestamp",
       kTimestamp,
       "TIMESTAMP",
       decimal,
       {LanguageEnum::BIGQUERY},
       {"'1970-01-01 00:00:01.5'", "'1969-12-31 23:59:58.75'", "'2024-03-15 10:30:00'", "NULL"}},
  };
  for (const Case& c : cases) {
    const Query q({{"c1", c.column}}, {{"F", c.function, {{c.param, id("c1")}}, c.result}});
    for (const std::string& v : c.values) {
      // DuckDB's own tree supplies the expected value and goes through the same function, so both
      // sides get the same cast and the same printed form.
      const std::string expected = value(q.tree_sql("F", LanguageEnum::DUCKDB), c.column_sql, v);
      for (const LanguageEnum language : c.languages) {
        for (const std::string& sql : {q.tree_sql("F", language), q.template_sql("F", language)})
          EXPECT_EQ(value(sql, c.column_sql, v), expected)
              << c.function << " of " << v << ": " << sql;
      }
    }
  }
}

// Trino's to_unixtime reads a TIMESTAMP in the session's time zone: both roads give it the
// time stamp as one in UTC, as FROM_UNIXTIME writes it and DuckDB's EPOCH reads it.
TEST(UnixAndZoneTrees, TrinoReadsATimestampAsUtc) {
  const Query q({{"t", kTimestamp}}, {{"F",
                                       "TO_UNIXTIME",
                                       {{"timestamp", id("t")}},
                                       dm::make_scalar("DECIMAL", {.width = 18, .scale = 6})}});
  // The two roads write the same call and differ just in the letter case of with_timezone.
  EXPECT_EQ(q.tree_sql("F", LanguageEnum::TRINO),
            "TO_UNIXTIME(with_timezone(CAST(\"t\" AS TIMESTAMP(6)), 'UTC'))");
  EXPECT_EQ(q.template_sql("F", LanguageEnum::TRINO),
            "TO_UNIXTIME(WITH_TIMEZONE(CAST(\"t\" AS TIMESTAMP(6)), 'UTC'))");
}

TEST(UnixAndZoneTrees, DialectForms) {
  // FROM_UNIXTIME on DuckDB multiplies by 1000000 because make_timestamp counts microseconds: 7
  // becomes 7000000. INTERVAL_TO_MS on BigQuery adds the interval to the epoch, reads the
  // microseconds and scales them, so 1.5 seconds are 1500000 * 0.001 = 1500. LOCAL_TO_UTC on Trino
  // first labels the clock time with its zone, then moves it to UTC and drops the zone; the other
  // order would shift the wrong way.
  expect_trees({
      {"FROM_UNIXTIME",
       {{"unixtime", id("n")}},
       kTimestamp,
       LanguageEnum::DUCKDB,
       "make_timestamp(CAST(CAST(\"n\" AS DOUBLE) * 1000000 AS BIGINT))"},
      {"FROM_UNIXTIME",
       {{"unixtime", id("n")}},
       kTimestamp,
       LanguageEnum::TRINO,
       "CAST(FROM_UNIXTIME(\"n\", 'UTC') AS TIMESTAMP(6))"},
      {"TO_UNIXTIME",
       {{"timestamp", id("d")}},
       kBigint,
       LanguageEnum::DATAFUSION,
       "EXTRACT(EPOCH FROM CAST(\"d\" AS TIMESTAMP))"},
      {"INTERVAL_TO_MS",
       {{"interval", id("i")}},
       kBigint,
       LanguageEnum::BIGQUERY,
       "CAST(UNIX_MICROS(timestamp_micros(0) + `i`) * 0.001 AS INT64)"},
      {"UTC_TO_LOCAL",
       {{"timestamp", id("t")}, {"timezone", id("u")}},
       kTimestamp,
       LanguageEnum::DATAFUSION,
       "CASE WHEN \"t\" IS NULL THEN NULL ELSE to_timestamp(TO_CHAR(\"t\" AT TIME ZONE 'UTC' AT "
       "TIME ZONE \"u\", '%Y-%m-%d %H:%M:%S'), '%Y-%m-%d %H:%M:%S') END"},
      {"LOCAL_TO_UTC",
       {{"timestamp", id("t")}, {"timezone", id("u")}},
       kTimestamp,
       LanguageEnum::TRINO,
       "CAST(at_timezone(with_timezone(\"t\", \"u\"), 'UTC') AS TIMESTAMP(6))"},
      {"LOCAL_TO_UTC",
       {{"timestamp", id("t")}, {"timezone", id("u")}},
       kTimestamp,
       LanguageEnum::BIGQUERY,
       "TIMESTAMP(DATETIME(`t`), `u`)"},
      // BigQuery holds a zone-less timestamp as a TIMESTAMP: the shifted wall clock is read
      // back as one, so that it compares with the query's other timestamps.
      {"UTC_TO_LOCAL",
       {{"timestamp", id("t")}, {"timezone", id("u")}},
       kTimestamp,
       LanguageEnum::BIGQUERY,
       "TIMESTAMP(DATETIME(`t`, `u`))"},
  });
}

TEST(IntervalTrees, DialectForms) {
  // Trino needs the duration as a literal of one of its two interval types: days to seconds, where
  // 2 hours 30 minutes is '0 2:30:0.0', or years to months, where 1 year 2 months is '1-2'.
  // BigQuery's ISO form reads each part by its own pattern. M is used twice, so months are looked
  // for from P and minutes from T: in 'P1DT1M' the month pattern finds nothing and counts as 0,
  // and the minute pattern finds 1.
  expect_trees({
      {"INTERVAL_PARSE",
       {{"duration", text("2 hours 30 minutes")}},
       kInterval,
       LanguageEnum::TRINO,
       "INTERVAL '0 2:30:0.0' DAY TO SECOND"},
      {"INTERVAL_PARSE",
       {{"duration", text("1 year 2 months")}},
       kInterval,
       LanguageEnum::TRINO,
       "INTERVAL '1-2' YEAR TO MONTH"},
      {"INTERVAL_PARSE",
       {{"duration", id("u")}},
       kInterval,
       LanguageEnum::DATAFUSION,
       "INTERVAL \"u\""},
      {"INTERVAL_PARSE",
       {{"duration", id("u")}},
       kInterval,
       LanguageEnum::BIGQUERY,
       "INTERVAL_PARSE(`u`)"},
      {"FROM_ISO8601_INTERVAL",
       {{"iso8601", id("u")}},
       kInterval,
       LanguageEnum::TRINO,
       "from_iso8601_duration(\"u\")"},
      {"FROM_ISO8601_INTERVAL",
       {{"iso8601", id("u")}},
       kInterval,
       LanguageEnum::BIGQUERY,
       "CASE WHEN `u` IS NULL THEN NULL ELSE "
       "MAKE_INTERVAL(year => COALESCE(CAST(REGEXP_EXTRACT(`u`, 'P(?:(\\\\d+)Y)') AS INT64), 0), "
       "month => COALESCE(CAST(REGEXP_EXTRACT(`u`, 'P(?:\\\\d+Y)?(?:(\\\\d+)M)') AS INT64), 0), "
       "day => COALESCE(CAST(REGEXP_EXTRACT(`u`, 'P(?:\\\\d+Y)?(?:\\\\d+M)?(?:(\\\\d+)D)') AS "
       "INT64), 0), hour => COALESCE(CAST(REGEXP_EXTRACT(`u`, 'T(?:(\\\\d+)H)') AS INT64), 0), "
       "minute => COALESCE(CAST(REGEXP_EXTRACT(`u`, 'T(?:\\\\d+H)?(?:(\\\\d+)M)') AS INT64), 0), "
       "second => COALESCE(CAST(REGEXP_EXTRACT(`u`, 'T(?:\\\\d+H)?(?:\\\\d+M)?(?:(\\\\d+)S)') AS "
       "INT64), 0)) END"},
  });
}

// MAKE_DATE and MAKE_TIMESTAMP address the ROW's fields ignoring case; targets without a
// constructor parse the padded text of the parts.
TEST(MakeFromRowTrees, FieldAccessAndTextForms) {
  // Makes a row type of BIGINT fields from names in the order and letter case given, which is what
  // these checks vary.
  const auto row_of = [](std::vector<const char*> names) {
    std::vector<dm::RowField> fields;
    for (const char* n : names) fields.emplace_back(n, kBigint);
    return dm::make_row(std::move(fields));
  };
  // The names mix upper and lower case, while the SQL expected below addresses them in lower case.
  const dm::TypePtr date_row = row_of({"YEAR", "Month", "day"});
  const dm::TypePtr micro_row =
      row_of({"year", "month", "day", "hour", "minute", "second", "MICROSECOND"});
  const auto sql = [](const dm::TypePtr& row, const char* function, dm::TypePtr type,
                      LanguageEnum language) {
    const Query q({{"r", row}}, {{"F", function, {{"row", id("r")}}, std::move(type)}});
    return q.tree_sql("F", language);
  };
  // A part longer than its width is kept whole (LPAD would cut a month of 100 to 10), a year
  // before 0 is its sign before its padded digits.
  EXPECT_EQ(
      sql(date_row, "MAKE_DATE", kDate, LanguageEnum::TRINO),
      "CAST(DATE_PARSE(CONCAT(CASE WHEN \"r\".year < 0 THEN CONCAT('-', LPAD(CAST(-(\"r\".year) "
      "AS VARCHAR), GREATEST(4, LENGTH(CAST(-(\"r\".year) AS VARCHAR))), '0')) ELSE "
      "LPAD(CAST(\"r\".year AS VARCHAR), GREATEST(4, LENGTH(CAST(\"r\".year AS VARCHAR))), "
      "'0') END, '-', LPAD(CAST(\"r\".month AS VARCHAR), GREATEST(2, LENGTH(CAST(\"r\".month "
      "AS VARCHAR))), '0'), '-', LPAD(CAST(\"r\".day AS VARCHAR), GREATEST(2, "
      "LENGTH(CAST(\"r\".day AS VARCHAR))), '0')), '%Y-%m-%d') AS DATE)");
  // DataFusion has a constructor for dates, so the three parts are passed as numbers and no text
  // is padded or parsed, unlike the Trino form above.
  EXPECT_EQ(
      sql(date_row, "MAKE_DATE", kDate, LanguageEnum::DATAFUSION),
      "MAKE_DATE(get_field(\"r\", 'year'), get_field(\"r\", 'month'), get_field(\"r\", 'day'))");
  // The fields written in other cases are read by their own names.
  for (const auto& [language, field] : std::vector<std::pair<LanguageEnum, std::string>>{
           {LanguageEnum::DATAFUSION, "get_field(\"r\", 'microsecond')"},
           {LanguageEnum::BIGQUERY, "`r`.microsecond"},
           {LanguageEnum::TRINO, "\"r\".microsecond"}}) {
    const std::string text = sql(micro_row, "MAKE_TIMESTAMP", kTimestamp, language);
    EXPECT_NE(text.find(field), std::string::npos) << text;
  }
  // year and month are there, so the lookup gets as far as day and names it. The error is raised
  // while compiling, before there is a row to read.
  const Query missing({{"r", row_of({"year", "month"})}},
                      {{"F", "MAKE_DATE", {{"row", id("r")}}, kDate}});
  EXPECT_EQ(
      user_error_of([&] { missing.tree_sql("F", LanguageEnum::DUCKDB); }),
      "MAKE-FROM-ROW-FIELD-MISSING: ROW argument has no field 'day' when defining feature F.");
}

// MAKE_DATE and MAKE_TIMESTAMP on Trino (both roads) and MAKE_TIMESTAMP on DataFusion and
// BigQuery fail where DuckDB's constructors fail on a part out of range, and agree with them
// elsewhere: run in DuckDB with Trino's date_parse and parse_datetime and DataFusion's
// to_timestamp written as its strptime of the same format (a year before 0 read from its
// sign), BigQuery's datetime as make_timestamp, Trino's date_add as the addition of
// microseconds (their pads take a BIGINT length). A month of 100 was cut to '10', October,
// and Trino's tree road wrote date_parse with a letter pattern, which it does not read. DuckDB
// takes the hour 24 at midnight, a second 60, microseconds past a second and years before 0,
// which the parsed texts refused, and cuts seconds from 0 to 60 to whole ones but rounds
// others, refusing 60.7.
TEST(MakeFromRowValues, PartsOutOfRangeFailAsOnDuckdb) {
  // Opened once and shared by the cases. strptime reads no sign, so x_parse takes it off and moves
  // the date back by twice the year: '-0005-03-01' is read as year 5, and 5 - 2 * 5 = -5. x_lpad
  // narrows the length because DuckDB's lpad takes an INTEGER.
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    d.query(
        "CREATE MACRO x_parse(s, f) AS CASE WHEN s[1] = '-' THEN strptime(s[2:], f) - "
        "to_years(2 * CAST(s[2:5] AS INTEGER)) ELSE strptime(s, f) END");
    d.query("CREATE MACRO x_date_add(u, n, t) AS t + to_microseconds(n)");
    d.query("CREATE MACRO x_datetime(y, m, d, h, mi, s) AS make_timestamp(y, m, d, h, mi, s)");
    d.query("CREATE MACRO x_field(r, f) AS struct_extract(r, f)");
    d.query("CREATE MACRO x_lpad(s, n, p) AS lpad(s, CAST(n AS INTEGER), p)");
    return d;
  }();
  // The value over r = row, "failed" where the query fails.
  const auto value = [](std::string sql, const std::string& row, bool engine) {
    // The order of the pairs matters: parse_datetime( must be replaced before datetime(, which is
    // a part of it and would otherwise leave parse_x_datetime(. The two letter patterns include
    // their closing quote, so the short one does not match inside the long one.
    for (const auto& [name, to] : {std::pair<std::string, std::string>{"DATE_PARSE(", "x_parse("},
                                   {"to_timestamp(", "x_parse("},
                                   {"get_field(", "x_field("},
                                   {"LPAD(", "x_lpad("},
                                   {"parse_datetime(", "x_parse("},
                                   {"'yyyy-MM-dd HH:mm:ss'", "'%Y-%m-%d %H:%M:%S'"},
                                   {"'yyyy-MM-dd'", "'%Y-%m-%d'"},
                                   {"date_add(", "x_date_add("},
                                   {"datetime(", "x_datetime("},
                                   {"FLOAT64", "DOUBLE"},
                                   {"INT64", "BIGINT"},
                                   {"`", "\""},
                                   {"TIMESTAMP(6)", "TIMESTAMP"}}) {
      // DuckDB's own SQL comes with engine false and runs as written; replacing names in it would
      // change the very result the others are measured against.
      if (!engine) break;
      for (std::size_t at = sql.find(name); at != std::string::npos;
           at = sql.find(name, at + to.size()))
        sql.replace(at, name.size(), to);
    }
    // A refusal is an ordinary outcome here. Turning an exception into the text "failed" lets two
    // failures compare as equal, whatever their messages say, and a failure on one side alone
    // shows as a mismatch.
    try {
      const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT " + row + " AS r)");
      const pycompat::Value& out = result.rows.at(0).at(0);
      return out.is_none() ? std::string("NULL") : std::string(out.as_str());
    } catch (const std::exception&) {
      return std::string("failed");
    }
  };
  // Like the helper in the test above, but the field called second can get a type of its own,
  // which is how the row with fractional seconds is made.
  const auto row_of = [](std::vector<const char*> names, dm::TypePtr second = kBigint) {
    std::vector<dm::RowField> fields;
    for (const char* n : names)
      fields.emplace_back(n, std::string(n) == "second" ? second : kBigint);
    return dm::make_row(std::move(fields));
  };
  // parts holds one text per row to try, with the values separated by commas in the order of the
  // row's fields. No result is listed, since DuckDB decides it, whether a value or a failure.
  struct Case {
    const char* function;
    dm::TypePtr row;
    dm::TypePtr result;
    std::vector<LanguageEnum> languages;
    std::vector<std::string> parts;  // the fields' values, in order
  };
  const dm::TypePtr date_row = row_of({"year", "month", "day"});
  const dm::TypePtr time_row = row_of({"year", "month", "day", "hour", "minute", "second"});
  const dm::TypePtr micro_row =
      row_of({"year", "month", "day", "hour", "minute", "second", "microsecond"});
  const dm::TypePtr fractional_row =
      row_of({"year", "month", "day", "hour", "minute", "second"}, dm::make_scalar("DOUBLE"));
  // The rows sit on the limits of the parts: month 100 and day 100 are longer than their padded
  // width, 24:00:00 differs from 24:00:01 by a second, and second 60 lies next to 61. In the
  // microsecond rows, 1000000 on top of second 59 needs a carry into the next minute, and -500000
  // on second 3 a borrow.
  const std::vector<Case> cases = {
      {"MAKE_DATE",
       date_row,
       kDate,
       {LanguageEnum::TRINO},
       {"2024, 100, 1", "2024, 1, 100", "2024, 2, 29", "2024, 2, 30", "987, 3, 4"}},
      {"MAKE_TIMESTAMP",
       time_row,
       kTimestamp,
       {LanguageEnum::TRINO, LanguageEnum::DATAFUSION, LanguageEnum::BIGQUERY},
       {"2024, 100, 1, 0, 0, 0", "2024, 1, 1, 100, 0, 0", "2024, 1, 1, 5, 6, 100",
        "2024, 12, 31, 23, 59, 59", "2024, 12, 31, 24, 0, 0", "2024, 1, 1, 24, 0, 1",
        "2024, 1, 1, 0, 59, 60", "2024, 1, 1, 0, 0, 61", "2024, 1, 1, -1, 0, 0",
        "-5, 3, 1, 1, 2, 3", "2024, 2, 30, 0, 0, 0", "NULL, 1, 1, 0, 0, 0",
        "2024, 1, 1, 0, 0, NULL"}},
      {"MAKE_TIMESTAMP",
       micro_row,
       kTimestamp,
       {LanguageEnum::TRINO, LanguageEnum::DATAFUSION, LanguageEnum::BIGQUERY},
       {"2024, 1, 1, 0, 0, 59, 1000000", "2024, 1, 1, 0, 0, 59, 2500000",
        "2024, 1, 1, 0, 0, 3, -500000", "2024, 1, 1, 0, 0, 0, -1",
        "2024, 1, 1, 23, 59, 59, 1000000", "2024, 1, 1, 24, 0, 0, 1", "2024, 1, 1, 1, 2, 3, 456789",
        "2024, 1, 1, 1, 2, 3, NULL"}},
      {"MAKE_TIMESTAMP",
       fractional_row,
       kTimestamp,
       {LanguageEnum::TRINO, LanguageEnum::DATAFUSION, LanguageEnum::BIGQUERY},
       {"2024, 1, 1, 0, 0, 59.9999994", "2024, 1, 1, 0, 0, 60.5", "2024, 1, 1, 0, 0, 60.7",
        "2024, 1, 1, 0, 0, -0.0000004", "2024, 1, 1, 0, 0, -0.0000006",
        "2024, 1, 1, 24, 0, 0.0000004", "2024, 1, 1, 12, 30, 1.25"}},
  };
  for (const Case& c : cases) {
    const Query q({{"r", c.row}}, {{"F", c.function, {{"row", id("r")}}, c.result}});
    const std::vector<dm::RowField>& fields = c.row->get_row_inner_type();
    for (const std::string& parts : c.parts) {
      // Builds the DuckDB struct from the comma-separated parts. The casts matter: a bare NULL or
      // a small number would otherwise get another type than the one the SQL was written for.
      std::string row = "{";
      std::size_t start = 0;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // find gives npos after the last comma, and min turns that into the end of the text. For
        // "2024, 100, 1" the pieces are "2024", " 100" and " 1", whose blanks SQL ignores. A text
        // with fewer parts than the row has fields would make substr throw, as start then lies
        // past the end.
        const std::size_t end = std::min(parts.find(',', start), parts.size());
        row += (i ? ", '" : "'") + fields[i].name + "': CAST(" + parts.substr(start, end - start) +
               (fields[i].field_type->is_xxxint() ? " AS BIGINT)" : " AS DOUBLE)");
        start = end + 1;
      }
      row += "}";
      // Runs the DuckDB tree without replacements to get the reference, which may well be
      // "failed".
      const std::string expected = value(q.tree_sql("F", LanguageEnum::DUCKDB), row, false);
      for (const LanguageEnum language : c.languages) {
        for (const std::string& sql : {q.tree_sql("F", language), q.template_sql("F", language)})
          EXPECT_EQ(value(sql, row, true), expected)
              << c.function << " of " << parts << ": " << sql;
      }
    }
  }
}

// Trino reads INTERVAL_PARSE's text while compiling: through parentheses and casts of local
// features it must reach a string literal that parses; FROM_ISO8601_INTERVAL is refused on
// DataFusion.
TEST(IntervalTrees, CompileTimeErrors) {
  // Declares one VARCHAR column and whatever features the case passes, then compiles F. Where
  // nothing is thrown the answer is the text "no error", which the case with the nested feature
  // relies on.
  const auto error_of = [](std::vector<Call> calls, LanguageEnum language) {
    const Query q({{"u", kVarchar}}, std::move(calls));
    return user_error_of([&] { q.tree_sql("F", language); });
  };
  EXPECT_EQ(
      error_of({{"F", "INTERVAL_PARSE", {{"duration", id("u")}}, kInterval}}, LanguageEnum::TRINO),
      "INTERVAL-PARSE-LITERAL-REQUIRED: INTERVAL_PARSE() on TRINO only accepts a string "
      "literal duration when defining feature F.");
  // The literal is found but does not parse, which has to give another error than a missing
  // literal, and the message repeats the offending text.
  EXPECT_EQ(error_of({{"F", "INTERVAL_PARSE", {{"duration", text("soon")}}, kInterval}},
                     LanguageEnum::TRINO),
            "INTERVAL-PARSE-INVALID: INTERVAL_PARSE() on TRINO requires a parseable duration "
            "string; got 'soon' when defining feature F.");
  // Months with days or seconds have no Trino interval type.
  for (const char* duration : {"1 year 2 months 3 days", "1 year 6 seconds"}) {
    // Compares the error code with its colon, which is 43 characters long, and leaves the wording
    // after it open. Both durations join years with days or seconds, and each of Trino's two
    // interval types covers just one of those groups.
    EXPECT_EQ(error_of({{"F", "INTERVAL_PARSE", {{"duration", text(duration)}}, kInterval}},
                       LanguageEnum::TRINO)
                  .substr(0, 43),
              "INTERVAL-MIXED-UNITS-NOT-SUPPORTED-DIALECT:")
        << duration;
  }
  // F names the feature P and not a literal, and P wraps its text in PARENTHESIZED. Compiling
  // without an error shows that the search follows the name and goes through the brackets.
  EXPECT_EQ(error_of({{"P", "PARENTHESIZED", {{"expr", text("3 days")}}, kVarchar},
                      {"F", "INTERVAL_PARSE", {{"duration", id("P")}}, kInterval}},
                     LanguageEnum::TRINO),
            "no error");
  // The message speaks of the SERVING backend, not of DataFusion, so a search for the engine's
  // name would not find it.
  EXPECT_EQ(error_of({{"F", "FROM_ISO8601_INTERVAL", {{"iso8601", id("u")}}, kInterval}},
                     LanguageEnum::DATAFUSION),
            "FUNCTION-NOT-AVAILABLE_1: FROM_ISO8601_INTERVAL() is not supported with the SERVING "
            "backend.");
}

TEST(DuckdbValues, PeriodBoundsAndCounts) {
  // The unit comes from c2 here, so the values go through the CASE that is evaluated at run time.
  const std::vector<std::pair<std::string, ExprPtr>> bounds = {{"date", id("c1")},
                                                               {"unit", id("c2")}};
  const std::vector<std::pair<std::string, ExprPtr>> counts = {
      {"timestamp1", id("c1")}, {"timestamp2", id("c2")}, {"unit", text("month")}};
  // 2024 is a leap year, so February ends on the 29th, and the time of day is dropped. September
  // is after month 6, so its half starts on 1 July, and ' Half ' shows that blanks and letter case
  // do not matter. A NULL date gives NULL even with a valid unit.
  expect_values({{"c1", kTimestamp}, {"c2", kVarchar}},
                {{"LAST_DAY_OF",
                  bounds,
                  kTimestamp,
                  {"TIMESTAMP '2024-02-10 13:00:00'", "'month'"},
                  "2024-02-29 00:00:00"},
                 {"FIRST_DAY_OF",
                  bounds,
                  kTimestamp,
                  {"TIMESTAMP '2024-09-01 08:00:00'", "' Half '"},
                  "2024-07-01 00:00:00"},
                 {"LAST_DAY_OF", bounds, kTimestamp, {"NULL::TIMESTAMP", "'WEEK'"}, "NULL"}});
  // In both cases the first date is the earlier one, so the results are negative. From 31 January
  // to 15 March one whole month has passed, not two, hence -1. From 31 January to 1 February a
  // single day has passed, but one month boundary is crossed, and DATE_DIFF gives -1 for that.
  expect_values(
      {{"c1", kDate}, {"c2", kDate}},
      {{"DATE_SUBTRACT", counts, kBigint, {"DATE '2024-01-31'", "DATE '2024-03-15'"}, "-1"},
       {"DATE_DIFF", counts, kBigint, {"DATE '2024-01-31'", "DATE '2024-02-01'"}, "-1"}});
}

TEST(DuckdbValues, IsoIntervalTexts) {
  const std::vector<std::pair<std::string, ExprPtr>> iso = {{"iso8601", id("c1")}};
  const std::vector<std::pair<std::string, ExprPtr>> back = {{"value", id("c1")}};
  // 'P1M' and 'P1DT1M' show that M means months before the T and minutes after it. The last texts
  // fix what happens at the edges: a leading minus is not read, so '-P1D' is one day, and
  // lower-case letters match no part, which leaves an interval of zero and not NULL.
  expect_values({{"c1", kVarchar}},
                {{"FROM_ISO8601_INTERVAL", iso, kInterval, {"'PT1H30M'"}, "01:30:00"},
                 {"FROM_ISO8601_INTERVAL", iso, kInterval, {"'P1M'"}, "1 month"},
                 {"FROM_ISO8601_INTERVAL", iso, kInterval, {"'P1DT1M'"}, "1 day 00:01:00"},
                 {"FROM_ISO8601_INTERVAL", iso, kInterval, {"'-P1D'"}, "1 day"},
                 {"FROM_ISO8601_INTERVAL", iso, kInterval, {"'p1d'"}, "00:00:00"},
                 {"FROM_ISO8601_INTERVAL", iso, kInterval, {"NULL::VARCHAR"}, "NULL"}});
  // The T is written even when no time part follows, so one day is "P1DT". Parts that are not
  // above zero are left out, so both a zero interval and -2 hours end with no parts and give
  // "PT0S", while NULL stays NULL.
  expect_values({{"c1", kInterval}},
                {{"TO_ISO8601", back, kVarchar, {"INTERVAL '1 day'"}, "P1DT"},
                 {"TO_ISO8601", back, kVarchar, {"INTERVAL '0 seconds'"}, "PT0S"},
                 {"TO_ISO8601", back, kVarchar, {"INTERVAL '-2 hours'"}, "PT0S"},
                 {"TO_ISO8601", back, kVarchar, {"NULL::INTERVAL"}, "NULL"}});
}

}  // namespace
