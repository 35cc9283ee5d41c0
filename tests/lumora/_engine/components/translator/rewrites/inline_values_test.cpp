/*
 * Checks how data written inline as CSV, TSV or JSON becomes SQL for several dialects, mostly by
 * comparing exact text and, near the end, by running the result in DuckDB. The tests go from small
 * pieces to whole queries: literal text is parsed, cells are rendered, and payloads become a pair
 * of source text and select items. Aliases are then applied to those items before the SELECT is
 * put together. The last group reaches the same code through source query generation, where
 * install_rewrites is called first. It also checks that texts kept by a thread are not given out
 * for different inputs.
 */
#include "lumora/_engine/components/translator/rewrites/inline_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../fixtures.hpp"
#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace rw = lumora::translator::rewrites;
using lumora::shared::LanguageEnum;
using lumora::shared::UserException;
using pycompat::Value;
using translator_test::code_of;

dm::TypePtr t(const char* name) { return dm::make_scalar(name); }
dm::TypePtr array_of(const char* name) { return dm::make_array(t(name)); }
// Field b has a different type from a, so a test that leaves b out can see which type its NULL is
// cast to.
dm::TypePtr row_ab() {
  return dm::make_row({dm::RowField("a", t("BIGINT")), dm::RowField("b", t("VARCHAR"))});
}

// --- literal text of array and row cells ------------------------------------------------------

TEST(InlineLiteralText, ReadsJsonAndTheLooserForm) {
  // Parsing has two outcomes here: a value, or no value for empty, NULL or malformed text. Both
  // kinds of "no value" print as None, so the table cannot tell a NULL from a text that failed to
  // parse.
  struct Case {
    const char* text;
    const char* repr;  // Python repr of the result; "None" for no value
  };
  // Some rows to know before changing the parser: a repeated key keeps its first place but takes
  // the last value, so {a: 1, b: 2, a: 3} gives a = 3, then b = 2. Quoting 'NULL' keeps it a
  // string. In single quotes a backslash stops the next quote from closing the text but stays in
  // the value, which is why 'ab\' never closes. In double quotes \n is decoded to a line break,
  // while the unknown escape \q is kept as written.
  const Case cases[] = {
      {"[1, 2.5, 'a', NULL, true]", "[1, 2.5, 'a', None, True]"},
      {"{a: 1, 'b c': [x, y]}", "{'a': 1, 'b c': ['x', 'y']}"},
      {R"({"a": 1, "b c": ["x"]})", "{'a': 1, 'b c': ['x']}"},
      {"{a: 1, b: 2, a: 3}", "{'a': 3, 'b': 2}"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"", "None"},
      {"   ", "None"},
      {"NULL", "None"},
      {"TRUE", "True"},
      {"False", "False"},
      {"'NULL'", "'NULL'"},
      {"[1 2]", "['1 2']"},
      {"[ a b , c ]", "['a b', 'c']"},
      {"[1,]", "None"},
      {"[1,,2]", "None"},
      {"{a: 1,}", "None"},
      {"{a: }", "None"},
      {"{1: 2}", "None"},
      {"{a-b: 1}", "None"},
      {"[1, 2] x", "None"},
      {"'abc", "None"},
      {R"('ab\')", "None"},
      {R"('it\'s')", R"("it\\'s")"},
      {R"({'k\'y': 1})", R"({"k\\'y": 1})"},
      {R"("a\nb")", R"('a\nb')"},
      {R"("a\qb")", R"('a\\qb')"},
      {"2024-01-02", "'2024-01-02'"},
      {"[2024-01-02T03:04:05.5+01:00]", "['2024-01-02 03:04:05.5+01:00']"},
      {"2024-01-02T03:04", "'2024-01-02T03:04'"},
      {"007", "7"},
      {"+5", "5"},
      {"1_000", "1000"},
      {"[1_0.5, -2]", "[10.5, -2]"},
      {"1e3", "1000.0"},
      {"1.2.3", "'1.2.3'"},
      {"0x10", "'0x10'"},
      {"abc def", "'abc def'"},
      {"[a{b]", "['a{b']"},
      {"[{a: 1} x]", "None"},
      {"[[1, 2], [3]]", "[[1, 2], [3]]"},
  };
  for (const Case& c : cases) {
    // Comparing the repr also checks the kind of the result: 1e3 must print as 1000.0 and 1_000 as
    // 1000, and a text such as 0x10 keeps its quotes.
    EXPECT_EQ(rw::parse_slt_literal_text(c.text).repr(), c.repr) << c.text;
  }
}

std::string repeated(const std::string& part, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += part;
  return out;
}

// Nesting must end in an error with a code, because a reader that recursed without a limit could
// exhaust the stack on such input. The table above gives None for malformed text, but excessive
// depth is raised instead.
TEST(InlineLiteralText, DeepNestingIsAnErrorNotACrash) {
  // The inputs cover empty lists, lists around a word, and maps. The map case has 300 levels, so a
  // limit raised above that would make it parse and the test fail.
  for (const std::string& deep : {std::string(5000, '[') + std::string(5000, ']'),
                                  std::string(5000, '[') + "x" + std::string(5000, ']'),
                                  repeated("{a: ", 300) + "1" + std::string(300, '}')}) {
    // The failure note prints three characters, enough to tell "[[[" from "{a:" without dumping
    // thousands of brackets.
    EXPECT_EQ(code_of([&] { rw::parse_slt_literal_text(deep); }), "INLINE-LITERAL-TOO-DEEP")
        << deep.substr(0, 3);
  }
}

// --- Trino ------------------------------------------------------------------------------------

TEST(InlineTrino, IntervalLiterals) {
  // An empty optional means that the text is not rendered as an interval; the cell test further
  // down shows such a text falling back to a plain quoted string.
  struct Case {
    const char* text;
    std::optional<std::string> sql;
  };
  // Years and months are summed before they are split again: 1 year -2 months is 12 - 2 = 10
  // months, hence '0-10'. A clock fraction is rounded to milliseconds, so 4.1234 becomes 4.123 and
  // 0.0005, a tie between 0 and 1 ms, goes to the even 0. A count of microseconds is not rounded
  // this way and stays 3e-06. A clock time with no unit before it, 02:03:04, gives nothing.
  const Case cases[] = {
      {"1 day 02:03:04.5", "INTERVAL '1 2:3:4.5' DAY TO SECOND"},
      // The sign goes before the quoted text.
      {"-2 DAYS", "INTERVAL -'2 0:0:0.0' DAY TO SECOND"},
      {"-2 day", "INTERVAL -'2 0:0:0.0' DAY TO SECOND"},
      {"1 year 2 months", "INTERVAL '1-2' YEAR TO MONTH"},
      // Months carry into years; a negative count takes its sign before the text.
      {"14 months", "INTERVAL '1-2' YEAR TO MONTH"},
      {"-14 months", "INTERVAL -'1-2' YEAR TO MONTH"},
      {"1 year -2 months", "INTERVAL '0-10' YEAR TO MONTH"},
      {"1 year 2 months 3 days",
       "(INTERVAL '1-2' YEAR TO MONTH + INTERVAL '3 0:0:0.0' DAY TO SECOND)"},
      {"P1DT2H", "INTERVAL '1 2:0:0.0' DAY TO SECOND"},
      {"0 days", "INTERVAL '0' DAY"},
      {"1 day 00:00:04.1234", "INTERVAL '1 0:0:4.123' DAY TO SECOND"},
      // Milliseconds round half to even.
      {"0 days 00:00:00.0005", "INTERVAL '0' DAY"},
      {"0 days 00:00:00.0015", "INTERVAL '0 0:0:0.002' DAY TO SECOND"},
      {"3 microseconds", "INTERVAL '0 0:0:3e-06' DAY TO SECOND"},
      {"02:03:04", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rw::trino_interval_literal_sql(c.text), c.sql) << c.text;
  }
  // The parsed parts keep the minus on the day count itself, the third of the nine values; the SQL
  // text tested above is what moves it in front of the quotes.
  const auto parts = rw::parse_interval_parts_for_trino_tsv("-2 DAYS");
  // The optional is dereferenced next, so an empty one has to end the test here.
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, (rw::IntervalParts{0, 0, -2, 0, 0, 0, 0, 0, 0}));
}

// Trino's two interval types do not add up: an INTERVAL column is read as YEAR TO MONTH
// when its cells count months (a zero among them written as the zero of months), and a
// column of months beside days, or a cell of both, is refused naming column and feature.
TEST(InlineTrino, IntervalColumnsHoldOneKindOfUnit) {
  // A null `from` marks a refused payload, and then `item` is null too and is not read.
  struct Case {
    const char* name;
    const char* payload;
    const char* format;
    const char* from;  // null: refused
    const char* item;
  };
  // The zero cell shows that the unit is chosen for the column and not for the cell. "0 days"
  // becomes INTERVAL '0-0' YEAR TO MONTH beside month cells but INTERVAL '0' DAY beside day cells.
  // NULL cells take no part in the choice and stay NULL.
  const Case cases[] = {
      {"months", "d\n1 month\n14 months\n0 days\nNULL", "CSV",
       "(VALUES (INTERVAL '0-1' YEAR TO MONTH), (INTERVAL '1-2' YEAR TO MONTH), "
       "(INTERVAL '0-0' YEAR TO MONTH), (NULL)) AS _source(\"d\")",
       "CAST(\"d\" AS INTERVAL YEAR TO MONTH) AS \"d\""},
      {"days", "d\n2 days\n0 days", "CSV",
       "(VALUES (INTERVAL '2 0:0:0.0' DAY TO SECOND), (INTERVAL '0' DAY)) AS _source(\"d\")",
       "CAST(\"d\" AS INTERVAL DAY TO SECOND) AS \"d\""},
      {"json months", R"([{"d": "2 years"}, {"d": null}])", "JSON",
       "(VALUES (INTERVAL '2-0' YEAR TO MONTH), (NULL)) AS _source(\"d\")",
       "CAST(\"d\" AS INTERVAL YEAR TO MONTH) AS \"d\""},
      {"months beside days", "d\n1 month\n2 days", "CSV", nullptr, nullptr},
      {"a cell of both", R"([{"d": "1 month 2 days"}])", "JSON", nullptr, nullptr},
  };
  // An empty set is enough here: giving a pointer to it is what makes the messages end with "when
  // defining feature F." instead of a bare full stop.
  const dm::LocalFeatures lf;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wrapping the parse in a lambda delays it, so that one expression serves both the refused
    // cases, inside the try block, and the accepted ones after it.
    const auto payload = [&] {
      return std::string_view(c.format) == "JSON"
                 ? rw::parse_json_to_source(c.payload, {"d"}, {t("INTERVAL")}, "F", Value(),
                                            LanguageEnum::TRINO, &lf)
                 : rw::parse_dsv_to_source(c.payload, {"d"}, {t("INTERVAL")}, "F", Value(),
                                           LanguageEnum::TRINO, c.format, &lf);
    };
    if (c.from == nullptr) {
      try {
        payload();
        // Reached when no error was raised. FAIL returns from the whole test, so the cases after
        // this one are not run.
        FAIL();
      } catch (const UserException& e) {
        EXPECT_EQ(e.code(), "INTERVAL-MIXED-UNITS-NOT-SUPPORTED-DIALECT");
        EXPECT_NE(e.message().find("(column 'd')"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("SQL dialect TRINO"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("when defining feature F."), std::string::npos) << e.message();
      }
      continue;
    }
    const auto [from, items] = payload();
    EXPECT_EQ(from, c.from);
    EXPECT_EQ(items, std::vector<std::string>{c.item});
    // The alias keeps the column's interval type.
    std::string aliased(c.item);
    // rfind picks the last "d", which is the alias; the first one names the source column inside
    // the CAST and must stay. For the days case the result is CAST("d" AS INTERVAL DAY TO SECOND)
    // AS "x".
    aliased.replace(aliased.rfind("\"d\""), 3, "\"x\"");
    // The type passed in is plain INTERVAL, which does not say which of the two units the column
    // holds. The item itself has to supply it, so rebuilding the cast from the type alone would
    // lose it.
    EXPECT_EQ(rw::apply_aliases_to_select_items(items, {"x"}, {t("INTERVAL")}, LanguageEnum::TRINO),
              std::vector<std::string>{aliased});
  }
  // Other dialects take the cells as text, whatever their units.
  const auto [from, items] = rw::parse_dsv_to_source("d\n1 month\n2 days", {"d"}, {t("INTERVAL")},
                                                     "F", Value(), LanguageEnum::DUCKDB, "CSV");
  EXPECT_EQ(from, "(VALUES ('1 month'), ('2 days')) AS _source(\"d\")");
}

// The form of the cast depends on how the cell was written: array and row cells arrive as JSON
// text and need JSON_PARSE, while scalars are cast from their own text.
TEST(InlineTrino, CastItemFollowsTheCellForm) {
  struct Case {
    dm::TypePtr type;
    const char* item;
  };
  // Timestamps go opposite ways. Inside an array they are first read as VARCHAR, then a blank is
  // turned into the T of the ISO form that FROM_ISO8601_TIMESTAMP reads. A single timestamp has
  // its T turned into a blank before a plain CAST.
  const Case cases[] = {
      {array_of("TIMESTAMP"),
       "TRANSFORM(CAST(JSON_PARSE(\"c\") AS ARRAY(VARCHAR)), x -> "
       "CAST(FROM_ISO8601_TIMESTAMP(REPLACE(x, ' ', 'T')) AS TIMESTAMP(6))) AS \"a\""},
      {array_of("BIGINT"), "CAST(JSON_PARSE(\"c\") AS ARRAY(BIGINT)) AS \"a\""},
      {row_ab(), "CAST(JSON_PARSE(\"c\") AS ROW(a BIGINT, b VARCHAR)) AS \"a\""},
      {t("TIMESTAMP"), "CAST(REPLACE(\"c\", 'T', ' ') AS TIMESTAMP(6)) AS \"a\""},
      {t("DATE"), "CAST(\"c\" AS DATE) AS \"a\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rw::trino_inline_cast_item("\"c\"", *c.type, "\"a\""), c.item);
  }
}

// --- literals ---------------------------------------------------------------------------------

TEST(InlineLiterals, EscapingPerDialect) {
  struct Case {
    Value value;
    std::optional<LanguageEnum> language;
    const char* sql;
  };
  const Case cases[] = {
      {Value("O'Brien"), std::nullopt, "'O''Brien'"},
      {Value("O'Brien"), LanguageEnum::BIGQUERY, R"('O\'Brien')"},
      {Value("a\nb\\c"), LanguageEnum::DUCKDB, "'a\nb\\c'"},
      {Value("a\nb\\c\r\t"), LanguageEnum::BIGQUERY, R"('a\nb\\c\r\t')"},
      {Value(), LanguageEnum::DUCKDB, "NULL"},
      {Value(true), LanguageEnum::DUCKDB, "'true'"},
      {Value(42), LanguageEnum::TRINO, "'42'"},
      {Value(2.5), LanguageEnum::TRINO, "'2.5'"},
      {Value(1e16), LanguageEnum::TRINO, "'1e+16'"},
      {Value::list({Value(1), Value("a")}), LanguageEnum::DUCKDB, R"('[1, "a"]')"},
      {Value::dict({{Value("k"), Value("\xc3\xa9")}}), LanguageEnum::DUCKDB,
       R"('{"k": "\u00e9"}')"},
      {Value::list({Value(1.0), Value(std::nan(""))}), LanguageEnum::DUCKDB, "'[1.0, NaN]'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rw::escape_sql_string(c.value, c.language), c.sql) << c.value.repr();
  }
}

// The same cell can be a quoted text, a typed constructor or an interval literal, depending on
// both the dialect and the declared type.
TEST(InlineLiterals, CellsByDialectAndType) {
  struct Case {
    Value value;
    std::optional<LanguageEnum> language;
    dm::TypePtr type;
    const char* sql;
  };
  const LanguageEnum DF = LanguageEnum::DATAFUSION;
  // The text null, in any case and with blanks around it, gives a bare NULL, while a missing value
  // of an array or row type is cast to that type in DataFusion. Text that does not parse to a list
  // stays quoted for an array column: '[1, 2' is unclosed and '007' is a number. Row fields match
  // without regard to case, so {A: 1} fills a, and the absent b becomes CAST(NULL AS VARCHAR). A
  // timestamp in a DATE array loses its time part. Trino gets row text rewritten as strict JSON,
  // which JSON_PARSE needs.
  const Case cases[] = {
      {Value(" Null "), DF, array_of("BIGINT"), "NULL"},
      {Value("null"), LanguageEnum::DUCKDB, t("BIGINT"), "NULL"},
      {Value(), DF, array_of("BIGINT"), "CAST(NULL AS ARRAY<BIGINT>)"},
      {Value(), DF, row_ab(), "CAST(NULL AS STRUCT<a BIGINT, b VARCHAR>)"},
      {Value("[1, 2, NULL, 'null']"), DF, array_of("BIGINT"),
       "MAKE_ARRAY(1, 2, CAST(NULL AS BIGINT), CAST(NULL AS BIGINT))"},
      {Value("[1, 2"), DF, array_of("BIGINT"), "'[1, 2'"},
      {Value("007"), DF, array_of("BIGINT"), "'007'"},
      {Value("[[1, 2], [3]]"), DF, dm::make_array(array_of("BIGINT")),
       "MAKE_ARRAY(MAKE_ARRAY(1, 2), MAKE_ARRAY(3))"},
      {Value("[]"), DF, array_of("BIGINT"), "MAKE_ARRAY()"},
      {Value("{A: 1}"), DF, row_ab(), "NAMED_STRUCT('a', 1, 'b', CAST(NULL AS VARCHAR))"},
      {Value::list({Value("2024-01-15T10:00:00"), Value("2024-02-01")}), DF, array_of("DATE"),
       "MAKE_ARRAY(DATE '2024-01-15', DATE '2024-02-01')"},
      {Value::list({Value("2024-01-15 10:00:00")}), DF, array_of("TIMESTAMP"),
       "MAKE_ARRAY(TIMESTAMP '2024-01-15 10:00:00')"},
      {Value::list({Value(true), Value(false)}), DF, array_of("BOOLEAN"),
       "MAKE_ARRAY(true, false)"},
      {Value::list({Value(1.0), Value(2.5e-7)}), DF, array_of("DOUBLE"),
       "MAKE_ARRAY(1.0, 2.5e-07)"},
      {Value::list({Value("it's")}), DF, array_of("VARCHAR"), "MAKE_ARRAY('it''s')"},
      {Value("3"), DF, t("BIGINT"), "'3'"},
      {Value("1 day 02:03:04.5"), LanguageEnum::TRINO, t("INTERVAL"),
       "INTERVAL '1 2:3:4.5' DAY TO SECOND"},
      {Value("later"), LanguageEnum::TRINO, t("INTERVAL"), "'later'"},
      {Value("[1, 2]"), LanguageEnum::TRINO, array_of("BIGINT"), "'[1, 2]'"},
      {Value("{a: 1, b: 'x'}"), LanguageEnum::TRINO, row_ab(), R"('{"a": 1, "b": "x"}')"},
      {Value("[1, 2"), LanguageEnum::TRINO, array_of("BIGINT"), "'[1, 2'"},
      {Value("[1, 2]"), LanguageEnum::DUCKDB, array_of("BIGINT"), "'[1, 2]'"},
      {Value(7), std::nullopt, nullptr, "'7'"},
  };
  for (const Case& c : cases) {
    // The type is handed over as a raw pointer because it may be absent, as in the last case,
    // where the value is simply quoted.
    EXPECT_EQ(rw::inline_source_value_to_sql(c.value, c.language, c.type.get()), c.sql)
        << c.value.repr();
  }
}

// The cells given here are already SQL text and go into the clause unchanged. Nothing is executed,
// so 'a' can stand in a TIMESTAMP column.
TEST(InlineLiterals, ValuesClausePerDialect) {
  const std::vector<std::vector<std::string>> rows = {{"'1'", "'a'"}, {"'2'", "'b'"}};
  const std::vector<std::string> columns = {"id", "name"};
  const std::vector<dm::TypePtr> types = {t("BIGINT"), t("TIMESTAMP")};
  const auto duck =
      rw::inline_values_clause_and_select_items(rows, columns, types, LanguageEnum::DUCKDB);
  EXPECT_EQ(duck.first, "(VALUES ('1', 'a'), ('2', 'b')) AS _source(\"id\", \"name\")");
  EXPECT_EQ(duck.second, (std::vector<std::string>{"CAST(\"id\" AS BIGINT) AS \"id\"",
                                                   "CAST(\"name\" AS TIMESTAMP) AS \"name\""}));
  // SQLite names the columns of a VALUES list column1, column2 and so on. The items therefore read
  // by position, and the declared name appears as the alias alone.
  const auto lite =
      rw::inline_values_clause_and_select_items(rows, columns, types, LanguageEnum::SQLITE);
  EXPECT_EQ(lite.first, "(VALUES ('1', 'a'), ('2', 'b')) AS t");
  ASSERT_EQ(lite.second.size(), 2u);
  // Only the two ends of the item are compared, which leaves the SQLite type name open to change
  // without breaking this test.
  EXPECT_TRUE(lite.second[1].starts_with("CAST(column2 AS ")) << lite.second[1];
  EXPECT_TRUE(lite.second[1].ends_with(") AS \"name\"")) << lite.second[1];
  const auto trino =
      rw::inline_values_clause_and_select_items(rows, columns, types, LanguageEnum::TRINO);
  EXPECT_EQ(trino.second[1], "CAST(REPLACE(\"name\", 'T', ' ') AS TIMESTAMP(6)) AS \"name\"");
  // Without a feature set the feature name is dropped, and the message ends in a full stop.
  EXPECT_EQ(rw::message_end("F", nullptr), ".");
}

// --- payloads ---------------------------------------------------------------------------------

struct PayloadError {
  const char* name;
  const char* payload;
  const char* format;  // "CSV", "TSV" or "JSON"
  const char* code;
  const char* message;  // the whole message, or nullptr to check the code only
};

// Parses a payload that must be refused and hands the error back for checking. No feature set is
// passed, so the expected messages in the table below end without a feature name.
UserException payload_error(const PayloadError& c, const std::vector<std::string>& columns) {
  const std::vector<dm::TypePtr> types(columns.size(), t("VARCHAR"));
  // An arbitrary list used as a marker: the error must carry this same location, which shows that
  // it is passed through from the caller.
  const Value location = Value::list({Value(3)});
  try {
    if (std::string(c.format) == "JSON") {
      rw::parse_json_to_source(c.payload, columns, types, "F", location, LanguageEnum::DUCKDB);
    } else {
      rw::parse_dsv_to_source(c.payload, columns, types, "F", location, LanguageEnum::DUCKDB,
                              c.format);
    }
  } catch (const UserException& e) {
    EXPECT_EQ(e.location(), location) << c.name;
    return e;
  }
  // FAIL cannot be used here because it returns void from the enclosing function. The failure is
  // recorded instead, and an error with the code NONE is returned so that the remaining cases
  // still run.
  ADD_FAILURE() << c.name << ": no error";
  return UserException("NONE", "");
}

// The case table holds a bare pointer into this string, so the string has to outlive the table.
// Its one data cell is long enough to go over the reader's limit.
const std::string kLongCell = "id,name\n1," + std::string(200000, 'x');

TEST(InlinePayloads, EveryErrorCode) {
  // Data rows are counted from 1 after the header, so the blank line after "1,a" is row 2 with 0
  // cells. The tab ending the TSV payload is trimmed away with the outer blanks, which leaves one
  // cell in row 1. Header names are not trimmed: " name" does not match name, and the message
  // shows it with two blanks. For JSON a key counts as present when at least one object has it, so
  // ID from the first object is enough and name alone is missing; the keys seen are listed in
  // sorted order.
  const PayloadError cases[] = {
      {"blank csv", " \n\t \n", "CSV", "EXTERNAL-COLUMNS-INLINE-EMPTY",
       "EXTERNAL_COLUMNS() inline CSV payload must not be empty after dedenting and trimming."},
      {"bare carriage return", "id,name\n1,a\rb", "CSV", "EXTERNAL-COLUMNS-INLINE-PARSE-ERROR",
       nullptr},
      {"cell too long", kLongCell.c_str(), "CSV", "EXTERNAL-COLUMNS-INLINE-PARSE-ERROR", nullptr},
      {"header only", "id,name", "CSV", "EXTERNAL-COLUMNS-INLINE-NO-DATA",
       "EXTERNAL_COLUMNS() inline CSV must include at least one data row after the header line."},
      {"space after comma", "id, name\n1,a", "CSV", "EXTERNAL-COLUMNS-INLINE-MISSING-COLUMNS",
       "EXTERNAL_COLUMNS() inline CSV requires every declared column in the file header "
       "(case-insensitive match); missing: name; header columns: id,  name."},
      {"blank line", "id,name\n1,a\n\n2,b", "CSV", "EXTERNAL-COLUMNS-INLINE-COLUMN-MISMATCH",
       "Each CSV data row must have the same column count as the header (2); row 2 has 0."},
      {"tsv trailing tab", "id\tname\n1\t", "TSV", "EXTERNAL-COLUMNS-INLINE-COLUMN-MISMATCH",
       "Each TSV data row must have the same column count as the header (2); row 1 has 1."},
      {"blank json", "  \n ", "JSON", "EXTERNAL-COLUMNS-JSON-EMPTY",
       "EXTERNAL_COLUMNS() JSON literal must not be empty after trimming."},
      {"bad json", "[{\"id\": 1,}]", "JSON", "EXTERNAL-COLUMNS-JSON-PARSE-ERROR",
       "EXTERNAL_COLUMNS() inline JSON is not valid JSON; decoder reported: Expecting property "
       "name enclosed in double quotes: line 1 column 11 (char 10)."},
      {"json object", "{}", "JSON", "EXTERNAL-COLUMNS-JSON-NOT-ARRAY",
       "EXTERNAL_COLUMNS() JSON literal must be an array of objects; got dict."},
      {"json empty array", "[]", "JSON", "EXTERNAL-COLUMNS-JSON-EMPTY-ARRAY",
       "EXTERNAL_COLUMNS() JSON array must contain at least one object."},
      {"json number element", "[1]", "JSON", "EXTERNAL-COLUMNS-JSON-NOT-OBJECT",
       "Each element of the EXTERNAL_COLUMNS() JSON array must be an object; index 0 has type "
       "int."},
      {"json missing key", R"([{"ID": 1, "z": 2}, {"b": 3}])", "JSON",
       "EXTERNAL-COLUMNS-JSON-MISSING-KEYS",
       "EXTERNAL_COLUMNS() JSON array requires every declared field on the objects "
       "(case-insensitive match); missing: name; keys seen across objects: ID, b, z."},
  };
  for (const PayloadError& c : cases) {
    const UserException e = payload_error(c, {"id", "name"});
    EXPECT_EQ(e.code(), c.code) << c.name;
    if (c.message) {
      EXPECT_EQ(e.message(), c.message) << c.name;
    }
  }
}

// The table above refuses the same payload "[]" with a message ending at "one object."; here the
// feature set is given and the feature name is added.
TEST(InlinePayloads, MessagesNameTheFeatureWhenTheSetIsGiven) {
  const dm::LocalFeatures lf;
  try {
    rw::parse_json_to_source("[]", {"id"}, {t("BIGINT")}, "SALES.AMOUNT", Value(),
                             LanguageEnum::DUCKDB, &lf);
    FAIL();
  } catch (const UserException& e) {
    EXPECT_EQ(e.message(),
              "EXTERNAL_COLUMNS() JSON array must contain at least one object when defining "
              "feature SALES.AMOUNT.");
  }
}

TEST(InlinePayloads, DelimitedReaderRecords) {
  using Records = std::vector<std::vector<std::string>>;
  // A doubled quote inside quotes gives one quote, and text after the closing quote is joined on,
  // so "p""q"r reads as p"qr. A comma at the end of a record adds an empty cell, \r\n ends a
  // record once, and a line break within quotes belongs to the cell.
  EXPECT_EQ(rw::read_delimited_records("a,\"x,y\"\n\"p\"\"q\"r,\r\n\"m\nn\"", ','),
            (Records{{"a", "x,y"}, {"p\"qr", ""}, {"m\nn"}}));
  // A quote opens a quoted cell only as its first character: after a blank it is ordinary text. An
  // empty line gives a record with no cells, which is how the column count check sees it as 0. A
  // quote left open runs to the end of the input.
  EXPECT_EQ(rw::read_delimited_records("a, \"b\"\n\n\"open", ','),
            (Records{{"a", " \"b\""}, {}, {"open"}}));
  // Lines of blanks alone become empty and do not limit the cut. The line of two blanks would
  // otherwise reduce the shared indent from 4 to 2.
  EXPECT_EQ(rw::dedent("    a,b\n      1,2\n  \n\t\n    3,4"), "a,b\n  1,2\n\n\n3,4");
  // Tab and blank differ: only the shared blank is cut.
  EXPECT_EQ(rw::dedent(" \ta\n  b"), "\ta\n b");
}

// Here the types sit in the cast around the whole array, so the select items are bare names with
// no casts of their own. The header "First Name" matches the column "first name" without regard to
// case, and the blank in that name is why it is put in backquotes.
TEST(InlinePayloads, BigQueryUnnestsACastArrayOfStructs) {
  const auto [from, items] = rw::parse_dsv_to_source(
      "id,First Name\n1,O'Brien", {"id", "first name"}, {t("BIGINT"), t("VARCHAR")}, "F", Value(),
      LanguageEnum::BIGQUERY, "CSV");
  EXPECT_EQ(
      from,
      R"(UNNEST(CAST([STRUCT('1', 'O\'Brien')] AS ARRAY<STRUCT<id INT64, `first name` STRING>>)))");
  EXPECT_EQ(items, (std::vector<std::string>{"id", "`first name`"}));
}

TEST(InlinePayloads, DialectFormsOfOnePayload) {
  // The list cell is quoted because it contains a comma, which would otherwise split it in two and
  // break the column count.
  const char* csv = "id,span,tags,at\n1,1 day 02:03:04.5,\"[1, 2]\",2024-01-02T03:04:05";
  const std::vector<std::string> columns = {"id", "span", "tags", "at"};
  const std::vector<dm::TypePtr> types = {t("BIGINT"), t("INTERVAL"), array_of("BIGINT"),
                                          t("TIMESTAMP")};
  struct Case {
    LanguageEnum language;
    const char* from;
    std::vector<std::string> items;
  };
  // The dialects differ in where a cell gets its type. Trino writes the interval as a literal and
  // leaves the list as text for JSON_PARSE, while DataFusion builds the list with MAKE_ARRAY and
  // leaves the interval as text for the CAST.
  const Case cases[] = {
      {LanguageEnum::TRINO,
       "(VALUES ('1', INTERVAL '1 2:3:4.5' DAY TO SECOND, '[1, 2]', '2024-01-02T03:04:05')) AS "
       "_source(\"id\", \"span\", \"tags\", \"at\")",
       {"CAST(\"id\" AS BIGINT) AS \"id\"", "CAST(\"span\" AS INTERVAL DAY TO SECOND) AS \"span\"",
        "CAST(JSON_PARSE(\"tags\") AS ARRAY(BIGINT)) AS \"tags\"",
        "CAST(REPLACE(\"at\", 'T', ' ') AS TIMESTAMP(6)) AS \"at\""}},
      {LanguageEnum::DATAFUSION,
       "(VALUES ('1', '1 day 02:03:04.5', MAKE_ARRAY(1, 2), '2024-01-02T03:04:05')) AS "
       "_source(\"id\", \"span\", \"tags\", \"at\")",
       {"CAST(\"id\" AS BIGINT) AS \"id\"", "CAST(\"span\" AS INTERVAL) AS \"span\"",
        "CAST(\"tags\" AS ARRAY<BIGINT>) AS \"tags\"", "CAST(\"at\" AS TIMESTAMP) AS \"at\""}},
  };
  for (const Case& c : cases) {
    const auto [from, items] =
        rw::parse_dsv_to_source(csv, columns, types, "F", Value(), c.language, "CSV");
    EXPECT_EQ(from, c.from) << lumora::shared::enum_value(c.language);
    EXPECT_EQ(items, c.items) << lumora::shared::enum_value(c.language);
  }
}

// --- select items -----------------------------------------------------------------------------

TEST(InlineSelectItems, BuildForTableViewAndSqlSources) {
  const std::vector<dm::TypePtr> types = {t("BIGINT"), t("VARCHAR")};
  // A column is cast only when it is named here and types are given as well; the checks below
  // leave out one or the other in turn.
  const std::vector<std::string> bound = {"id"};
  EXPECT_EQ(rw::build_select_items_with_aliases({"id", "name"}, {"id", "user_name"}),
            (std::vector<std::string>{"id", "name AS user_name"}));
  // id is cast and has to be given its alias again, even though the name has not changed. name is
  // not bound, so it stays bare.
  EXPECT_EQ(rw::build_select_items_with_aliases({"id", "name"}, {"id", "name"}, &types, &bound,
                                                LanguageEnum::TRINO),
            (std::vector<std::string>{"CAST(id AS BIGINT) AS id", "name"}));
  EXPECT_EQ(
      rw::build_select_items_with_aliases({"id"}, {"uid"}, nullptr, &bound, LanguageEnum::TRINO),
      (std::vector<std::string>{"id AS uid"}));
  // With fewer aliases than columns the extra columns are dropped, so x does not appear.
  EXPECT_EQ(rw::build_select_items_with_aliases({"id", "x"}, {"a"}, &types),
            (std::vector<std::string>{"id AS a"}));
}

TEST(InlineSelectItems, AliasesRenameOrRebuildItems) {
  struct Case {
    const char* item;
    dm::TypePtr type;
    LanguageEnum language;
    const char* expected;
  };
  // A cast to a plain type name is rebuilt for the new type, BIGINT to DOUBLE here. One whose type
  // has parentheses, such as DECIMAL(10, 2), keeps its type and changes only its alias. Trino
  // items that already contain JSON_PARSE or REPLACE are also kept, so the second TIMESTAMP item
  // is not given the (6). An item equal to the quoted alias is returned as it is, which avoids "A"
  // AS "A".
  const Case cases[] = {
      {"CAST(c AS BIGINT) AS c", t("DOUBLE"), LanguageEnum::DUCKDB, "CAST(c AS DOUBLE) AS \"A\""},
      {"CAST(c AS DECIMAL(10, 2)) AS c", t("DOUBLE"), LanguageEnum::DUCKDB,
       "CAST(c AS DECIMAL(10, 2)) AS \"A\""},
      {"\"A\"", t("BIGINT"), LanguageEnum::DUCKDB, "\"A\""},
      {"`A`", t("BIGINT"), LanguageEnum::BIGQUERY, "`A`"},
      {"id", t("BIGINT"), LanguageEnum::BIGQUERY, "id AS `A`"},
      {"CAST(\"c\" AS VARCHAR) AS \"c\"", t("TIMESTAMP"), LanguageEnum::TRINO,
       "CAST(REPLACE(\"c\", 'T', ' ') AS TIMESTAMP(6)) AS \"A\""},
      {"CAST(JSON_PARSE(\"c\") AS ARRAY(BIGINT)) AS \"c\"", array_of("BIGINT"), LanguageEnum::TRINO,
       "CAST(JSON_PARSE(\"c\") AS ARRAY(BIGINT)) AS \"A\""},
      {"CAST(REPLACE(\"c\", 'T', ' ') AS TIMESTAMP) AS \"c\"", t("TIMESTAMP"), LanguageEnum::TRINO,
       "CAST(REPLACE(\"c\", 'T', ' ') AS TIMESTAMP) AS \"A\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rw::apply_aliases_to_select_items({c.item}, {"A"}, {c.type}, c.language),
              (std::vector<std::string>{c.expected}))
        << c.item;
  }
  // Surplus items are cut to the number of aliases, as in the previous test.
  EXPECT_EQ(rw::apply_aliases_to_select_items({"a", "b"}, {"X"}, {t("BIGINT"), t("BIGINT")},
                                              LanguageEnum::DUCKDB)
                .size(),
            1u);
}

}  // namespace

// --- inline data run in DuckDB ----------------------------------------------------------------

namespace inline_duckdb {

struct Payload {
  const char* name;
  const char* format;
  const char* content;
};

// The SELECT a caller builds: the payload's source, its items named by the aliases.
std::string select_over(const Payload& p, const std::vector<std::string>& columns,
                        const std::vector<dm::TypePtr>& types,
                        const std::vector<std::string>& aliases) {
  // The same types are used twice: first to write the casts and then, when the aliases are
  // applied, for items whose cast is rebuilt. Columns, types and aliases are therefore matched by
  // position and must be in the same order.
  const rw::InlineSourceSql source =
      std::string(p.format) == "JSON"
          ? rw::parse_json_to_source(p.content, columns, types, "F", Value(), LanguageEnum::DUCKDB)
          : rw::parse_dsv_to_source(p.content, columns, types, "F", Value(), LanguageEnum::DUCKDB,
                                    p.format);
  return rw::render_select_query(
      "SELECT",
      rw::apply_aliases_to_select_items(source.second, aliases, types, LanguageEnum::DUCKDB),
      source.first);
}

TEST(InlineDuckDB, PayloadsGiveTheirRowsTyped) {
  // "Name" differs in case from the payload headers, and the aliases below differ from both, so
  // the test covers matching on input and naming on output.
  const std::vector<std::string> columns = {"id", "Name", "score", "tags", "pt", "ok"};
  const std::vector<dm::TypePtr> types = {
      t("BIGINT"),
      t("VARCHAR"),
      t("DOUBLE"),
      array_of("BIGINT"),
      dm::make_row({dm::RowField("x", t("BIGINT")), dm::RowField("y", t("VARCHAR"))}),
      t("BOOLEAN")};
  const std::vector<std::string> aliases = {"ID", "NAME", "SCORE", "TAGS", "PT", "OK"};
  // Both payloads hold the same two rows, so one pair of expected results serves for both. Outer
  // blanks of a cell are dropped, and NULL is recognised after that, as " null " shows. In the CSV
  // text the quoted line break puts the rest of that cell at the margin, so the lines share no
  // indent.
  const Payload payloads[] = {
      {"csv", "CSV",
       "\n      ID,name,score,tags,pt,ok\n      1, O'Brien ,2.5,\"[1, 2]\",\"{x: 1, y: a}\",true\n"
       "      2,\"multi\nline\", null ,[],\"{x: 2, y: 'b c'}\",NULL\n    "},
      {"tsv", "TSV",
       "id\tname\tscore\ttags\tpt\tok\n1\t O'Brien \t2.5\t[1, 2]\t{x: 1, y: a}\ttrue\n"
       "2\t\"multi\nline\"\tNull\t[]\t{x: 2, y: 'b c'}\tNULL"},
  };
  auto db = lumora::db::DuckDB::open();
  for (const Payload& p : payloads) {
    const std::string sql = select_over(p, columns, types, aliases);
    lumora::db::QueryResult result;
    try {
      result = db.query(sql);
    } catch (const std::exception& e) {
      // The SQL is printed with the error, because the message from the database alone would not
      // show which generated text it rejected.
      FAIL() << p.name << ": " << e.what() << "\n" << sql;
    }
    // The size checks are assertions because the rows and columns are indexed straight after them.
    ASSERT_EQ(result.columns.size(), 6u) << sql;
    EXPECT_EQ(result.columns[1].name, "NAME");
    ASSERT_EQ(result.rows.size(), 2u) << sql;
    // The repr shows the kinds as well as the values: 1 without quotes means that the id really
    // arrived as a number and not as the text from the payload.
    EXPECT_EQ(Value::list(result.rows[0]).repr(),
              "[1, \"O'Brien\", 2.5, [1, 2], {'x': 1, 'y': 'a'}, True]")
        << p.name << "\n"
        << sql;
    EXPECT_EQ(Value::list(result.rows[1]).repr(),
              "[2, 'multi\\nline', None, [], {'x': 2, 'y': 'b c'}, None]")
        << p.name << "\n"
        << sql;
  }
}

TEST(InlineDuckDB, JsonValuesKeepTheirKinds) {
  const std::vector<std::string> columns = {"id", "name", "tags", "pt"};
  const std::vector<dm::TypePtr> types = {t("BIGINT"), t("VARCHAR"), array_of("VARCHAR"),
                                          dm::make_row({dm::RowField("x", t("BIGINT"))})};
  // The second id is above the BIGINT maximum of 9223372036854775807, so it is read as VARCHAR
  // below, where its digits must come through exactly and not rounded as a double. That object
  // also has no name, and an absent key must give NULL just as an explicit null does.
  const Payload json{"json", "JSON",
                     R"([{"Id": 1, "name": "it's \u00e9", "tags": ["a", "b"], "pt": {"x": 5}},
                         {"id": 12345678901234567890, "tags": null, "pt": null}])"};
  const std::vector<std::string> aliases = {"ID", "NAME", "TAGS", "PT"};
  auto db = lumora::db::DuckDB::open();
  // The key written last (id) is the one read: the first object has no id.
  const std::vector<dm::TypePtr> wide = {t("VARCHAR"), types[1], types[2], types[3]};
  const std::string sql = select_over(json, columns, wide, aliases);
  lumora::db::QueryResult result;
  try {
    result = db.query(sql);
  } catch (const std::exception& e) {
    FAIL() << e.what() << "\n" << sql;
  }
  ASSERT_EQ(result.rows.size(), 2u) << sql;
  // The expected name holds the UTF-8 bytes of é: the escape in the payload has been decoded by
  // the time the row is read back.
  EXPECT_EQ(Value::list(result.rows[0]).repr(), "[None, \"it's \xc3\xa9\", ['a', 'b'], {'x': 5}]")
      << sql;
  EXPECT_EQ(Value::list(result.rows[1]).repr(), "['12345678901234567890', None, None, None]")
      << sql;
}

}  // namespace inline_duckdb

// --- the installed services in source query generation --------------------------------------

namespace inline_services {

using translator_test::feature;

dm::ExprPtr text(std::string s) { return dm::Expression::LiteralVarchar(std::move(s)); }

// A source-binding feature over one BIND_COLUMNS source of inline data into the features
// USER_ID (BIGINT) and USER_NAME (VARCHAR).
dm::LocalFeatures bind_columns_request(const std::string& type, const std::string& content) {
  // Columns pair with the features by position: id feeds USER_ID and name feeds USER_NAME. Both
  // lists have to change together.
  std::vector<dm::ExprPtr> columns = {text("id"), text("name")};
  const dm::Feature src =
      feature("SRC", "BIND_COLUMNS",
              {{"features", dm::Expression::IdentifierList({"USER_ID", "USER_NAME"})},
               {"columns", dm::ArrayExpr(std::move(columns))},
               {"source_type", text(type)},
               {"source_content", text(content)}});
  // The binding refers to SRC by name, and SRC names its target features in the same way. The
  // catalog holds the definitions that those names stand for, and the INPUT features supply the
  // types used in the casts.
  std::vector<dm::ExprPtr> members = {
      dm::Expression::LiteralFeature(src),
      dm::Expression::LiteralFeature(feature("USER_ID", "INPUT", {}, t("BIGINT"))),
      dm::Expression::LiteralFeature(feature("USER_NAME", "INPUT", {}, t("VARCHAR")))};
  const dm::Feature bws = feature("BWS", "SOURCE_BINDING",
                                  {{"catalog", dm::ArrayExpr(std::move(members))},
                                   {"sources", dm::Expression::IdentifierList({"SRC"})}});
  std::vector<std::pair<dm::FeatureName, dm::Feature>> all;
  // Just the binding goes into the outer set; SRC and the two inputs are held inside its catalog.
  all.emplace_back("BWS", bws);
  return dm::LocalFeatures(std::move(all));
}

std::string source_sql(const dm::LocalFeatures& lf) {
  lumora::translator::SourceStageParams params;
  params.identifiers = {"BWS"};
  params.language = LanguageEnum::DUCKDB;
  return lumora::translator::create_source_query(params, lf).first;
}

TEST(InlineSourceServices, BindColumnsOverInlineDataRunsInDuckDB) {
  // Has to run before the first source query is generated. The next test makes the same call, so
  // either one can be run alone.
  rw::install_rewrites();
  // The CSV header has its columns in reverse order, so the values must be matched by name and not
  // by position. In the JSON payload one id is a number and the other a string, and both have to
  // come out as BIGINT.
  const struct {
    const char* type;
    const char* content;
  } cases[] = {
      {"CSV", "NAME,Id\nann,1\n\"b,ob\",2"},
      {"TSV", "id\tname\n1\tann\n2\tb,ob"},
      {"JSON", R"([{"ID": 1, "Name": "ann"}, {"ID": "2", "Name": "b,ob"}])"},
  };
  auto db = lumora::db::DuckDB::open();
  for (const auto& c : cases) {
    const std::string sql = source_sql(bind_columns_request(c.type, c.content));
    lumora::db::QueryResult result;
    try {
      // SQL promises no row order without this, and the rows are compared as a list. Column 1 is
      // USER_ID.
      result = db.query(sql + " ORDER BY 1");
    } catch (const std::exception& e) {
      FAIL() << c.type << ": " << e.what() << "\n" << sql;
    }
    ASSERT_EQ(result.columns.size(), 2u) << sql;
    EXPECT_EQ(result.columns[0].name, "USER_ID");
    EXPECT_EQ(result.columns[1].name, "USER_NAME");
    EXPECT_EQ(result.rows, (std::vector<std::vector<Value>>{{Value(1), Value("ann")},
                                                            {Value(2), Value("b,ob")}}))
        << c.type << "\n"
        << sql;
  }
  // Payload errors reach the caller with their codes.
  EXPECT_EQ(code_of([] { source_sql(bind_columns_request("CSV", "id,name")); }),
            "EXTERNAL-COLUMNS-INLINE-NO-DATA");
  EXPECT_EQ(code_of([] { source_sql(bind_columns_request("JSON", "[1]")); }),
            "EXTERNAL-COLUMNS-JSON-NOT-OBJECT");
}

// The texts kept for the payloads a thread read answer only for the same payload, columns,
// types, aliases, format and dialect: on a thread that read every variant before, each gives
// what it gives on a thread that read nothing, and a refusal is raised again.
TEST(InlineSourceServices, KeptSelectTextsAnswerOnlyTheirOwnInputs) {
  rw::install_rewrites();
  struct Case {
    const char* name;
    const char* content;
    std::vector<std::string> columns;
    std::vector<dm::TypePtr> types;
    std::vector<std::string> aliases;
    LanguageEnum language;
    const char* format;
  };
  const char* csv = "id,name\n1,ann\n2,bob";
  // Each case after the first changes one input of "first", which its name tells. A lookup that
  // ignored that input would return the text of "first" and be caught. In the last case the comma
  // text is read as TSV, so the header is the single column "id,name" and the declared columns are
  // not found.
  const std::vector<Case> cases = {
      {"first",
       csv,
       {"id", "name"},
       {t("BIGINT"), t("VARCHAR")},
       {"ID", "NAME"},
       LanguageEnum::DUCKDB,
       "CSV"},
      {"payload",
       "id,name\n1,ann\n3,bob",
       {"id", "name"},
       {t("BIGINT"), t("VARCHAR")},
       {"ID", "NAME"},
       LanguageEnum::DUCKDB,
       "CSV"},
      {"columns",
       csv,
       {"name", "id"},
       {t("BIGINT"), t("VARCHAR")},
       {"ID", "NAME"},
       LanguageEnum::DUCKDB,
       "CSV"},
      {"types",
       csv,
       {"id", "name"},
       {t("DOUBLE"), t("VARCHAR")},
       {"ID", "NAME"},
       LanguageEnum::DUCKDB,
       "CSV"},
      {"aliases",
       csv,
       {"id", "name"},
       {t("BIGINT"), t("VARCHAR")},
       {"ID", "LABEL"},
       LanguageEnum::DUCKDB,
       "CSV"},
      {"dialect",
       csv,
       {"id", "name"},
       {t("BIGINT"), t("VARCHAR")},
       {"ID", "NAME"},
       LanguageEnum::BIGQUERY,
       "CSV"},
      {"format refused",
       csv,
       {"id", "name"},
       {t("BIGINT"), t("VARCHAR")},
       {"ID", "NAME"},
       LanguageEnum::DUCKDB,
       "TSV"},
  };
  const dm::LocalFeatures lf;
  // A refusal is turned into a string with its code, so that results and errors can be compared in
  // the same way and stored in one vector.
  const auto query = [&lf](const Case& c) {
    try {
      return lumora::translator::inline_source_select_query(
          c.content, c.columns, c.types, c.aliases, "F", c.language, c.format, lf);
    } catch (const lumora::shared::LumoraError& e) {
      return "refused " + e.code();
    }
  };
  std::vector<std::string> fresh;
  // A new thread has no texts kept from earlier cases. Joining it before the next one starts keeps
  // the push_back calls from overlapping and makes fresh[i] belong to cases[i].
  for (const Case& c : cases) std::thread([&] { fresh.push_back(query(c)); }).join();
  // Relies on the refused case being last in the table; a new case has to go before it.
  EXPECT_EQ(fresh.back(), "refused EXTERNAL-COLUMNS-INLINE-MISSING-COLUMNS");
  // The results must differ in pairs, or the loop below could not tell a text kept for another
  // case from the right one.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_NE(fresh[i], fresh[j]) << cases[i].name << " and " << cases[j].name;
  }
  // Here one thread reads every variant. In round 0 each case runs after the ones before it, and
  // in round 1 after all of them, including itself; the refused case must be refused both times.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(query(cases[i]), fresh[i]) << cases[i].name << ", round " << round;
  }
}

}  // namespace inline_services
