// DATE_FORMAT, DATE_PARSE and MAKE_INTERVAL: the Trino spelling of formats, the dialect
// trees where the roads differ, and the values of the DuckDB forms run in DuckDB.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "pycompat/text.hpp"

namespace {

namespace dm = lumora::datamodel;
using catalogue_test::Query;
using catalogue_test::run_duckdb;
using catalogue_test::user_error_of;
using dm::ExprPtr;
using lumora::shared::LanguageEnum;

// Built before the tests run. The TIMESTAMP and INTERVAL types serve as both column types and
// result types below.
const dm::TypePtr kBigint = dm::make_scalar("BIGINT");
const dm::TypePtr kVarchar = dm::make_scalar("VARCHAR");
const dm::TypePtr kTimestamp = dm::make_scalar("TIMESTAMP");
const dm::TypePtr kInterval = dm::make_scalar("INTERVAL");

// The choice between these two helpers picks the code path under test: id makes a format that is
// known only when the query runs, text one that the compiler can rewrite itself.
ExprPtr id(const char* name) { return dm::Expression::Identifier(name); }
ExprPtr text(const char* value) { return dm::Expression::LiteralVarchar(value); }

TEST(StrftimeToTrino, RespellsEveryPlaceholderTrinoHas) {
  using lumora::translator::functions::dateandtime::strftime_format_to_trino_date_format;
  // Pairs of a strftime format and its Trino form. The letters clash: in Trino %M is the month's
  // name and %i the minutes, so "%H:%M:%S" must become "%H:%i:%S" while "%B" becomes "%M".
  // Replacing letters in several passes could convert the same one twice; the expected texts
  // follow from one pass over the input.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%i:%S"},
      {"%B %d, %Y", "%M %d, %Y"},
      {"%A %a %b %h", "%W %a %b %b"},
      // The unpadded forms, which Trino writes as placeholders of their own.
      {"%-d.%-m %-H:%M %-I%p", "%e.%c %k:%i %l%p"},
      // ISO week and its year; the whole date, time, and both.
      {"%G-W%V", "%x-W%v"},
      {"%x|%X|%T|%c", "%Y-%m-%d|%T|%T|%Y-%m-%d %H:%i:%S"},
      {"%j %y", "%j %y"},
      {"%%", "%%"},
      {"%%M", "%%M"},  // a literal percent sign, then the letter M
      {"%%-d", "%%-d"},
      // Placeholders Trino has none for stay as written (the type check refuses them).
      {"%W %u %f", "%W %u %f"},
      {"abc%", "abc%"},
      {"", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(strftime_format_to_trino_date_format(in), out) << in;
}

// The placeholders Trino has no spelling for, each the first one named.
TEST(StrftimeToTrino, NamesThePlaceholderTrinoHasNone) {
  // The second text is the placeholder to be reported. In "%d %W %u" two have no Trino form and
  // %W, the first, is named; a percent sign at the very end, as in "%Y %", is reported as "%".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%W", "%W"},   {"%U", "%U"},       {"%u", "%u"},   {"%w", "%w"},   {"%f", "%f"},
      {"%g", "%g"},   {"%n", "%n"},       {"%z", "%z"},   {"%Z", "%Z"},   {"%Q", "%Q"},
      {"%-M", "%-M"}, {"%-S", "%-S"},     {"%-y", "%-y"}, {"%-j", "%-j"}, {"%Y %", "%"},
      {"%-", "%-"},   {"%d %W %u", "%W"},
  };
  for (const auto& [in, unknown] : cases) {
    const auto spelled = lumora::translator::sqltext::trino_date_format(in);
    // "none" takes the place of an absent result, so a format wrongly accepted shows up as a
    // readable mismatch and not as an exception.
    EXPECT_EQ(spelled.unknown.value_or("none"), unknown) << in;
  }
  // The opposite case: padded and unpadded placeholders and an escaped percent sign together leave
  // nothing to report.
  EXPECT_FALSE(lumora::translator::sqltext::trino_date_format("%Y-%m-%d %-d%%").unknown);
}

// Builds a query with the single feature F over a TIMESTAMP t and a VARCHAR s, and returns its
// tree SQL. Passing s as the format gives a format read at run time.
std::string tree_of(const char* function, std::vector<std::pair<std::string, ExprPtr>> params,
                    dm::TypePtr type, LanguageEnum language) {
  return Query({{"t", kTimestamp}, {"s", kVarchar}}, {{"F", function, std::move(params), type}})
      .tree_sql("F", language);
}

TEST(DateFormatTree, TrinoRewritesTheFormat) {
  EXPECT_EQ(tree_of("DATE_FORMAT", {{"timestamp", id("t")}, {"format", text("%H:%M:%S")}}, kVarchar,
                    LanguageEnum::TRINO),
            "DATE_FORMAT(CAST(\"t\" AS TIMESTAMP(6)), '%H:%i:%S')");
  // A format in a column is respelt by Trino, placeholder by placeholder, as a literal is
  // here; one Trino has no spelling for becomes %D, which Trino refuses.
  const std::string by_trino =
      "DATE_FORMAT(CAST(\"t\" AS TIMESTAMP(6)), regexp_replace(\"s\", '%(-?[\\s\\S])', _lu_f -> "
      "CASE "
      "element_at(_lu_f, 1) WHEN 'a' THEN '%a' WHEN 'A' THEN '%W' WHEN 'b' THEN '%b' WHEN 'h' "
      "THEN '%b' WHEN 'B' THEN '%M' WHEN 'c' THEN '%Y-%m-%d %H:%i:%S' WHEN 'x' THEN '%Y-%m-%d' "
      "WHEN 'X' THEN '%T' WHEN 'T' THEN '%T' WHEN 'd' THEN '%d' WHEN '-d' THEN '%e' WHEN 'm' THEN "
      "'%m' WHEN '-m' THEN '%c' WHEN 'y' THEN '%y' WHEN 'Y' THEN '%Y' WHEN 'G' THEN '%x' WHEN "
      "'V' THEN '%v' WHEN 'j' THEN '%j' WHEN 'H' THEN '%H' WHEN '-H' THEN '%k' WHEN 'I' THEN "
      "'%I' WHEN '-I' THEN '%l' WHEN 'M' THEN '%i' WHEN 'S' THEN '%S' WHEN 'p' THEN '%p' WHEN "
      "'%' THEN '%%' ELSE '%D' END))";
  EXPECT_EQ(tree_of("DATE_FORMAT", {{"timestamp", id("t")}, {"format", id("s")}}, kVarchar,
                    LanguageEnum::TRINO),
            by_trino);
  // The template road rewrites the format the same way.
  const Query q(
      {{"t", kTimestamp}},
      {{"F", "DATE_FORMAT", {{"timestamp", id("t")}, {"format", text("%H:%M:%S")}}, kVarchar}});
  // Only the format literal changes; the cast of the column to TIMESTAMP(6) is the same as on the
  // tree road.
  EXPECT_EQ(q.template_sql("F", LanguageEnum::TRINO),
            "DATE_FORMAT(CAST(\"t\" AS TIMESTAMP(6)), '%H:%i:%S')");
  const Query in_column(
      {{"t", kTimestamp}, {"s", kVarchar}},
      {{"F", "DATE_FORMAT", {{"timestamp", id("t")}, {"format", id("s")}}, kVarchar}});
  EXPECT_EQ(in_column.template_sql("F", LanguageEnum::TRINO), by_trino);
}

// BigQuery takes the format before the value for both formatting and parsing, the reverse of the
// parameter order of the call. '%Y' has the same meaning in both systems, so the texts differ in
// the function and the order of its arguments alone.
TEST(DateFormatTree, BigqueryPutsTheFormatFirst) {
  EXPECT_EQ(tree_of("DATE_FORMAT", {{"timestamp", id("t")}, {"format", text("%Y")}}, kVarchar,
                    LanguageEnum::BIGQUERY),
            "format_timestamp('%Y', CAST(`t` AS TIMESTAMP))");
  EXPECT_EQ(tree_of("DATE_PARSE", {{"string", id("s")}, {"format", text("%Y")}}, kTimestamp,
                    LanguageEnum::BIGQUERY),
            "parse_timestamp('%Y', `s`)");
  EXPECT_EQ(tree_of("DATE_PARSE", {{"string", id("s")}, {"format", text("%Y")}}, kTimestamp,
                    LanguageEnum::TRINO),
            "DATE_PARSE(\"s\", '%Y')");
}

// A format in a column on DataFusion is respelt at run time as a literal one is at compile
// time (to_char's %f is nanoseconds): the format expression of both roads, run in DuckDB,
// whose replace has the same meaning, gives the literal's respelling.
TEST(DateFormatTree, DatafusionRespellsAFormatReadAtRunTime) {
  using lumora::translator::sqltext::datafusion_date_format;
  const Query q({{"c1", kTimestamp}, {"c2", kVarchar}},
                {{"F", "DATE_FORMAT", {{"timestamp", id("c1")}, {"format", id("c2")}}, kVarchar}});
  // The part of the SQL before the format expression. It is cut off so that the remaining
  // expression, which reads c2, can run in DuckDB without DataFusion's to_char.
  const std::string head = "to_char(\"c1\", ";
  for (const std::string& sql :
       {q.tree_sql("F", LanguageEnum::DATAFUSION), q.template_sql("F", LanguageEnum::DATAFUSION)}) {
    // Compared in lower case, so the roads may spell the function name differently. It must hold
    // before the next line, which cuts the text by the length of head.
    ASSERT_EQ(pycompat::lower(sql.substr(0, head.size())), head) << sql;
    // Drops head at the front and the closing bracket of to_char at the end, hence the extra 1.
    const std::string format = sql.substr(head.size(), sql.size() - head.size() - 1);
    // Runs of percent signs decide whether %f is a placeholder: "%%f" is a literal percent sign
    // and the letter f, while "%%%f" is a literal percent sign followed by a real %f. The values
    // with # check that this character in the data is not changed on the way.
    for (const char* value : {"%H:%M:%S.%f", "%g|%n|%f", "%%f", "%%%f", "%%%%g", "#p%f", "#h%%n",
                              "%#%f", "%", "100%", "", "%Y-%m-%d"}) {
      // c1 can be NULL because the format expression does not read it. The value is put between
      // quotes as it stands, so a new entry in the list must not contain an apostrophe.
      EXPECT_EQ(run_duckdb(format, {"NULL", "'" + std::string(value) + "'"}),
                datafusion_date_format(value))
          << value << " in " << sql;
    }
  }
}

// --- MAKE_INTERVAL -------------------------------------------------------------------------

const char* const kParts[] = {"years",   "months",  "weeks",        "days",        "hours",
                              "minutes", "seconds", "milliseconds", "microseconds"};

// Builds the nine-field row type in the order of kParts. A different first_field renames "years"
// alone, which lets a test change the letter case of one field.
dm::TypePtr parts_row(const char* first_field = "years") {
  std::vector<dm::RowField> fields;
  for (const char* name : kParts) {
    fields.push_back(dm::RowField{std::string(name) == "years" ? first_field : name, kBigint});
  }
  return dm::make_row(std::move(fields));
}

Query make_interval(dm::TypePtr row) {
  return Query({{"c1", std::move(row)}}, {{"F", "MAKE_INTERVAL", {{"row", id("c1")}}, kInterval}});
}

// A DuckDB ROW value of the nine parts in order.
std::string row_value(const std::vector<const char*>& amounts) {
  // Pairs amounts with kParts by position, so no more than nine amounts may be given. The amount
  // "NULL" becomes NULL::BIGINT, a typed NULL; {"1", "0"} would give {'years': 1::BIGINT,
  // 'months': 0::BIGINT}.
  std::string out = "{";
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    out += std::string(i ? ", " : "") + "'" + kParts[i] + "': " + amounts[i] + "::BIGINT";
  }
  return out + "}";
}

TEST(MakeIntervalValues, NullPartsCountAsZeroAndWeeksAddSevenDays) {
  const Query q = make_interval(parts_row());
  struct Case {
    std::vector<const char*> amounts;
    const char* expected;
  };
  // In the second case 1 week and 2 days make 7 + 2 = 9 days, and the seven NULL parts add nothing
  // instead of turning the whole sum into NULL. In the third, 1 second, 500 milliseconds and 250
  // microseconds make 1.50025 seconds.
  for (const Case& c : std::vector<Case>{
           {{"1", "0", "0", "2", "3", "0", "0", "0", "0"}, "1 year 2 days 03:00:00"},
           {{"NULL", "NULL", "1", "2", "NULL", "NULL", "NULL", "NULL", "NULL"}, "9 days"},
           {{"0", "1", "0", "0", "0", "0", "1", "500", "250"}, "1 month 00:00:01.50025"},
       }) {
    for (const std::string& sql :
         {q.tree_sql("F", LanguageEnum::DUCKDB), q.template_sql("F", LanguageEnum::DUCKDB)}) {
      EXPECT_EQ(run_duckdb(sql, {row_value(c.amounts)}), c.expected) << sql;
    }
  }
}

TEST(MakeIntervalTree, FieldsAreFoundWhateverTheirCase) {
  // The row declares YEARS, yet the SQL reads "years": the lookup ignores case, and DuckDB's own
  // field access does too.
  const std::string sql = make_interval(parts_row("YEARS")).tree_sql("F", LanguageEnum::DUCKDB);
  EXPECT_TRUE(sql.starts_with("to_years(COALESCE(\"c1\".\"years\", 0)) + to_months(")) << sql;
}

TEST(MakeIntervalTree, TrinoSpellsThePartsAsWordsWithWeeksInDays) {
  // The Trino result is text made of words. A part of zero gives an empty string, so the joined
  // text can hold runs of blanks, which REGEXP_REPLACE folds into one and TRIM removes at the
  // ends. ABS makes -1 singular as well: "-1 year".
  const std::string sql = make_interval(parts_row()).tree_sql("F", LanguageEnum::TRINO);
  EXPECT_TRUE(
      sql.starts_with("TRIM(REGEXP_REPLACE(CONCAT_WS(' ', CASE WHEN "
                      "CAST(COALESCE(\"c1\".years, 0) AS BIGINT) <> 0 THEN "
                      "CONCAT(CAST(CAST(COALESCE(\"c1\".years, 0) AS BIGINT) AS VARCHAR), "
                      "CASE WHEN ABS(CAST(COALESCE(\"c1\".years, 0) AS BIGINT)) = 1 THEN "
                      "' year' ELSE ' years' END) ELSE '' END, "))
      << sql;
  // Weeks have no word of their own: 1 week and 2 days are written as 2 + 7 * 1 = 9 days. The test
  // against zero uses that sum, so a row with weeks alone still prints its days.
  EXPECT_NE(sql.find("CASE WHEN CAST(COALESCE(\"c1\".days, 0) + 7 * COALESCE(\"c1\".weeks, 0) AS "
                     "BIGINT) <> 0"),
            std::string::npos)
      << sql;
  EXPECT_TRUE(sql.ends_with("), '\\s+', ' '))")) << sql;
}

TEST(MakeIntervalTree, AMissingFieldIsReportedInTheTargetsLookupOrder) {
  // Leaves out two fields at once. With a single one missing, the order in which a target looks
  // its fields up could not be seen.
  std::vector<dm::RowField> fields;
  for (const char* name : kParts) {
    if (std::string(name) != "years" && std::string(name) != "days")
      fields.push_back({name, kBigint});
  }
  const Query q = make_interval(dm::make_row(std::move(fields)));
  // DuckDB asks for years first and BigQuery for days first, so the same row gives two messages.
  // Building the tree is enough to raise the error; no SQL needs to be written.
  EXPECT_EQ(
      user_error_of([&] { q.tree("F", LanguageEnum::DUCKDB); }),
      "MAKE-FROM-ROW-FIELD-MISSING: ROW argument has no field 'years' when defining feature F.");
  EXPECT_EQ(
      user_error_of([&] { q.tree("F", LanguageEnum::BIGQUERY); }),
      "MAKE-FROM-ROW-FIELD-MISSING: ROW argument has no field 'days' when defining feature F.");
}

}  // namespace
