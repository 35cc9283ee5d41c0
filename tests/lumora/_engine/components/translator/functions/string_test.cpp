// The string chapter: tree builders and templates rendered per dialect as SQL, the DuckDB
// SQL of both emitters run in the embedded DuckDB for values where the code points, NULLs
// and edge rules matter, the dialect refusals and the records.
#include "lumora/_engine/components/translator/catalogue/sql/string.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace {

namespace dm = lumora::datamodel;
using catalogue_test::Query;
using lumora::shared::LanguageEnum;

// A parameter: a column name (c1 to c3 are VARCHAR, c4 and c5 BIGINT), a text literal
// "'...'", an integer literal "#...", "" for an omitted optional argument, or "[c1,c2,...]" for an
// array literal of columns. (DuckDB joins lists only with a constant separator.)
struct Param {
  // The argument name as the catalogue entry declares it, passed on unchanged by call(). It
  // differs between entries: the third argument is "limit" for SPLIT, "index" for SPLIT_PART and
  // "instance" for STRPOS. The pointer is not owned, and the cases here point it at string
  // literals.
  const char* name;
  // Owned as a std::string because some tests build it at run time, such as "#" joined to a length
  // taken from a loop. The empty string and "''" are different values: the first leaves the
  // argument out, the second writes an empty text literal.
  std::string value;
};

// The first character decides the kind of expression: "'-'" becomes the text -, "#3" the integer
// 3, "[c1,c2]" an array of two columns, and a value with no such mark, such as c4, a column name.
// A column name is not checked here, so a misspelt one goes on as an identifier.
dm::ExprPtr param_expr(const std::string& value) {
  // This test has to come first, because front() on an empty string is undefined behaviour and the
  // tests below all read it.
  if (value.empty()) return dm::Expression::Empty();
  // The first and last characters are dropped as the quotes and nothing inside is unescaped. For
  // "''" the size is 2, so substr(1, 0) gives the empty text, and "', '" gives a comma and a
  // space.
  if (value.front() == '\'')
    return dm::Expression::LiteralVarchar(value.substr(1, value.size() - 2));
  // std::stoll reads a sign, so "#-3" gives -3, which the padding and SUBSTR tests use for written
  // negative lengths. Text that is not a number makes it throw, which fails the test instead of
  // giving a wrong literal.
  if (value.front() == '#') return dm::Expression::LiteralBigint(std::stoll(value.substr(1)));
  if (value.front() != '[') return dm::Expression::Identifier(value);
  std::vector<dm::ExprPtr> items;
  std::string inner = value.substr(1, value.size() - 2);
  // The scan cuts the inner text at commas. For "c1,c2" the first round has start 0 and end 2 and
  // adds c1, the second has start 3 and end 5 and adds c2, and then start is 6, past the size of
  // 5, so the loop ends.
  for (std::size_t start = 0; start <= inner.size();) {
    // With no further comma, find gives npos. It is brought back to the size of the text before
    // the arithmetic below, because npos + 1 would wrap to 0 and start the scan again.
    std::size_t end = inner.find(',', start);
    if (end == std::string::npos) end = inner.size();
    // An empty piece adds nothing. That is what makes "[]" an array without items: start and end
    // are both 0, no column is added, and start moves to 1, past the empty text. The case of
    // CONCAT_FN without pieces depends on it.
    if (end > start) items.push_back(dm::Expression::Identifier(inner.substr(start, end - start)));
    start = end + 1;
  }
  // The item type is stated instead of being read from the items, so an empty array has a type as
  // well. The array is typed as VARCHAR whichever columns it lists.
  return dm::ArrayExpr(std::move(items), dm::make_array(dm::make_scalar("VARCHAR")));
}

// A query with the columns c1..c3 (VARCHAR) and c4, c5 (BIGINT) and the feature F.
Query call(const char* function, const std::vector<Param>& params) {
  // The arguments keep the order in which the test lists them, each paired with its name. An
  // omitted argument is still passed, as the empty expression that param_expr makes for "", so an
  // entry sees the name with no value.
  std::vector<std::pair<std::string, dm::ExprPtr>> args;
  for (const Param& p : params) args.emplace_back(p.name, param_expr(p.value));
  const dm::TypePtr varchar = dm::make_scalar("VARCHAR");
  const dm::TypePtr bigint = dm::make_scalar("BIGINT");
  // The five columns are declared for each call, also those that the case does not use, so run()
  // can bind the same five values every time. F is declared VARCHAR whatever the function returns,
  // LENGTH and SPLIT included; the value tests compare results as text.
  return Query({{"c1", varchar}, {"c2", varchar}, {"c3", varchar}, {"c4", bigint}, {"c5", bigint}},
               {{"F", function, args, varchar}});
}

// The dialect's name as an owned string, for the failure messages: one function appears in the
// golden table under several dialects, and the name tells which case differed.
std::string dialect(LanguageEnum language) {
  return std::string(lumora::shared::enum_name(language));
}

// One function call in one dialect with the exact SQL expected from each road. The comparison is
// of the whole text, so spacing, case and quoting count. The two strings may differ in spelling
// for the same meaning, as AS INT and AS INTEGER do for LPAD on DuckDB, and each is pinned on its
// own.
struct Golden {
  const char* function;
  std::vector<Param> params;
  LanguageEnum language;
  const char* tree;      // SQL of the tree builder
  const char* rendered;  // SQL of the template
};

// Both SQL texts come from one Query, so they are written from the same arguments. The checks are
// EXPECT, not ASSERT, so a differing case is reported and the rest of the table still runs. The
// function and dialect go into the message because the reported source position is the same for
// each case.
void expect_goldens(const std::vector<Golden>& cases) {
  for (const Golden& c : cases) {
    const Query q = call(c.function, c.params);
    EXPECT_EQ(q.tree_sql("F", c.language), c.tree) << c.function << " " << dialect(c.language);
    EXPECT_EQ(q.template_sql("F", c.language), c.rendered)
        << c.function << " " << dialect(c.language);
  }
}

// DuckDB is also the reference dialect of this chapter: the tests that compare engines run its
// tree SQL to get the expected value and hold the other dialects' SQL to that.
constexpr LanguageEnum kDuck = LanguageEnum::DUCKDB;
constexpr LanguageEnum kTrino = LanguageEnum::TRINO;
constexpr LanguageEnum kBq = LanguageEnum::BIGQUERY;
constexpr LanguageEnum kDf = LanguageEnum::DATAFUSION;

// The value of F on one row, c1..c3 bound to the given VARCHAR values and c4, c5 to the
// given BIGINT values (SQL literals; NULL when not given).
std::string run(const std::string& sql, std::vector<std::string> texts,
                std::vector<std::string> numbers) {
  // Short lists are filled up with the SQL word NULL, so {"'A'"} binds c1 to 'A' and c2 and c3 to
  // NULL, and an empty list makes all three NULL. The lists are taken by value, so the filling
  // does not change the caller's case. A longer list would be cut to three texts and two numbers.
  texts.resize(3, "NULL");
  numbers.resize(2, "NULL");
  std::vector<std::string> values;
  // The cast gives NULL the column's type too. A bare NULL carries no VARCHAR or BIGINT type, and
  // the generated SQL was written for columns that have one.
  for (const std::string& t : texts) values.push_back("CAST(" + t + " AS VARCHAR)");
  for (const std::string& n : numbers) values.push_back("CAST(" + n + " AS BIGINT)");
  // The values stand in the order c1 to c5, texts before numbers, which is the order in which
  // call() declares the columns. Swapping the two loops above would put the numbers under the text
  // columns.
  return catalogue_test::run_duckdb(sql, values);
}

// Trino SQL as DuckDB reads it: Trino divides integers as integers, DuckDB's / gives a DOUBLE.
std::string trino_division_in_duckdb(std::string sql) {
  // The replacement is four characters long, so the search goes on at + 4, just behind it. Both
  // patterns need the spaces around the slash, as the generated SQL writes them. The rewrite does
  // not look at quotes, so a text literal holding the same three characters would change as well;
  // the cases that pass through here have none.
  for (std::size_t at = sql.find(" / "); at != std::string::npos; at = sql.find(" / ", at + 4))
    sql.replace(at, 3, " // ");
  return sql;
}

// One row of input with the result that both DuckDB texts have to give. The inputs are SQL
// expressions, not plain text: a string brings its own quotes, and chr(9) || 'world  ' is as valid
// as a literal. Lists left empty or short mean NULL, so {"LENGTH", kExpr, {}, {}, "NULL"} tests a
// NULL input.
struct Value {
  const char* function;
  std::vector<Param> params;
  std::vector<std::string> texts;    // c1, c2, c3
  std::vector<std::string> numbers;  // c4, c5
  const char* expected;              // as DuckDB casts it to VARCHAR; "NULL" for null
};

// Both emitters' DuckDB SQL gives the expected value.
void expect_duckdb_values(const std::vector<Value>& cases) {
  // Each case is written and run twice, once per road, against one expected text, so the roads are
  // checked by value and do not have to agree in spelling. The SQL goes into the message, since a
  // wrong result is hard to place without it. A query that fails throws out of the loop and ends
  // the test at that case.
  for (const Value& c : cases) {
    const Query q = call(c.function, c.params);
    const std::string tree = q.tree_sql("F", kDuck);
    const std::string rendered = q.template_sql("F", kDuck);
    EXPECT_EQ(run(tree, c.texts, c.numbers), c.expected) << c.function << " tree: " << tree;
    EXPECT_EQ(run(rendered, c.texts, c.numbers), c.expected)
        << c.function << " template: " << rendered;
  }
}

// Each entry's tree and template per dialect, where the dialects differ.
TEST(StringGoldens, TreesAndTemplatesPerDialect) {
  // Each case reads: function, arguments, dialect, tree SQL, template SQL. A change to one road
  // needs an edit to that road's string alone. Several entries appear with an argument written and
  // again with it held in a column, because known values give shorter SQL: SUBSTR on Trino with
  // start 2 and length 3 is a plain SUBSTRING("c1", 2, 3), while a start read from c4 needs the
  // CASE for 0 and for starts before the beginning.
  expect_goldens({
      {"TITLE",
       {{"expr", "c1"}},
       kDuck,
       "CASE WHEN \"c1\" IS NULL THEN NULL WHEN LENGTH(TRIM(CAST(\"c1\" AS TEXT))) = 0 THEN "
       "CAST(\"c1\" AS TEXT) ELSE "
       "TRIM(list_aggr(LIST_TRANSFORM(STRING_SPLIT_REGEX(TRIM(CAST(\"c1\" AS TEXT)), '\\s+'), w -> "
       "CASE WHEN LENGTH(w) = 0 THEN '' ELSE CONCAT(UPPER(SUBSTRING(w, 1, 1)), LOWER(SUBSTRING(w, "
       "2))) END), 'string_agg', ' ')) END",
       "CASE WHEN \"c1\" IS NULL THEN NULL WHEN length(trim(CAST(\"c1\" AS VARCHAR))) = 0 THEN "
       "CAST(\"c1\" AS VARCHAR) ELSE "
       "trim(list_aggr(list_transform(regexp_split_to_array(trim(CAST(\"c1\" AS VARCHAR)), "
       "'\\s+'), w -> CASE WHEN length(w) = 0 THEN '' ELSE upper(substr(w, 1, 1)) || "
       "lower(substr(w, 2)) END), 'string_agg', ' ')) END"},
      // The others' INITCAP splits at other marks and keeps runs of whitespace: DuckDB's words
      // are capitalised and joined.
      {"TITLE",
       {{"expr", "c1"}},
       kTrino,
       "CASE WHEN \"c1\" IS NULL THEN NULL WHEN REPLACE(\"c1\", ' ', '') = '' THEN \"c1\" ELSE "
       "array_join(transform(regexp_extract_all(\"c1\", '[^\\t\\n\\f\\r ]+'), w -> "
       "concat(upper(substr(w, 1, 1)), lower(substr(w, 2)))), ' ') END",
       "CASE WHEN \"c1\" IS NULL THEN NULL WHEN REPLACE(\"c1\", ' ', '') = '' THEN \"c1\" ELSE "
       "array_join(transform(regexp_extract_all(\"c1\", '[^\\t\\n\\f\\r ]+'), w -> "
       "concat(upper(substr(w, 1, 1)), lower(substr(w, 2)))), ' ') END"},
      {"TITLE",
       {{"expr", "c1"}},
       kBq,
       "CASE WHEN `c1` IS NULL THEN NULL WHEN REPLACE(`c1`, ' ', '') = '' THEN `c1` ELSE "
       "ARRAY_TO_STRING(ARRAY(SELECT CONCAT(UPPER(SUBSTRING(_lu_w, 1, 1)), LOWER(SUBSTRING(_lu_w, "
       "2))) FROM UNNEST(REGEXP_EXTRACT_ALL(`c1`, '[^\\\\t\\\\n\\\\f\\\\r ]+')) AS _lu_w WITH "
       "OFFSET AS "
       "_lu_o ORDER BY _lu_o), ' ') END",
       "CASE WHEN `c1` IS NULL THEN NULL WHEN REPLACE(`c1`, ' ', '') = '' THEN `c1` ELSE "
       "ARRAY_TO_STRING(ARRAY(SELECT CONCAT(UPPER(SUBSTRING(_lu_w, 1, 1)), LOWER(SUBSTRING(_lu_w, "
       "2))) FROM UNNEST(REGEXP_EXTRACT_ALL(`c1`, '[^\\\\t\\\\n\\\\f\\\\r ]+')) AS _lu_w WITH "
       "OFFSET AS "
       "_lu_o ORDER BY _lu_o), ' ') END"},
      {"TRANSLATE",
       {{"expr", "c1"}, {"from", "c2"}, {"to", "c3"}},
       kBq,
       "translate(`c1`, `c2`, `c3`)",
       "TRANSLATE(`c1`, `c2`, `c3`)"},
      // The digests are hexed once: MD5 is a node of its own that the renderers hex.
      {"MD5",
       {{"expr", "c1"}},
       kTrino,
       "LOWER(TO_HEX(MD5(TO_UTF8(\"c1\"))))",
       "lower(to_hex(md5(to_utf8(\"c1\"))))"},
      {"MD5", {{"expr", "c1"}}, kBq, "LOWER(TO_HEX(MD5(`c1`)))", "lower(to_hex(md5(`c1`)))"},
      {"SHA1",
       {{"expr", "c1"}},
       kTrino,
       "LOWER(to_hex(sha1(to_utf8(\"c1\"))))",
       "lower(to_hex(sha1(to_utf8(\"c1\"))))"},
      {"SHA256",
       {{"expr", "c1"}},
       kBq,
       "LOWER(to_hex(sha256(`c1`)))",
       "lower(to_hex(sha256(`c1`)))"},
      {"SHA256",
       {{"expr", "c1"}},
       kDf,
       "encode(sha256(\"c1\"), 'hex')",
       "encode(sha256(\"c1\"), 'hex')"},
      // `||` gives NULL for a NULL piece; more pieces are joined in bracketed halves.
      {"CONCAT_FN", {{"exprs", "[c1,c2]"}}, kDuck, "\"c1\" || \"c2\"", "(\"c1\" || \"c2\")"},
      {"CONCAT_FN", {{"exprs", "[c1,c2]"}}, kTrino, "\"c1\" || \"c2\"", "(\"c1\" || \"c2\")"},
      {"CONCAT_FN",
       {{"exprs", "[c1,c2,c3]"}},
       kDf,
       "\"c1\" || (\"c2\" || \"c3\")",
       "(\"c1\" || (\"c2\" || \"c3\"))"},
      // DuckDB reads only a constant delimiter.
      {"CONCAT_WS_FN",
       {{"delimiter", "'-'"}, {"exprs", "[c1,c2]"}},
       kDuck,
       "COALESCE(ARRAY_TO_STRING([\"c1\", \"c2\"], '-'), '')",
       "COALESCE(ARRAY_TO_STRING([\"c1\", \"c2\"], '-'), '')"},
      {"CONCAT_WS_FN",
       {{"delimiter", "c3"}, {"exprs", "[c1,c2]"}},
       kTrino,
       "CONCAT_WS(\"c3\", ARRAY[\"c1\", \"c2\"])",
       "CONCAT_WS(\"c3\", ARRAY[\"c1\",\"c2\"])"},
      {"CONCAT_WS_FN",
       {{"delimiter", "c3"}, {"exprs", "[c1,c2]"}},
       kBq,
       "ARRAY_TO_STRING([`c1`, `c2`], `c3`)",
       "ARRAY_TO_STRING(ARRAY[`c1`,`c2`], `c3`)"},
      {"FORMAT_FN",
       {{"format_string", "c3"}, {"values", "[c1,c2]"}},
       kDuck,
       "printf(\"c3\", \"c1\", \"c2\")",
       "printf(\"c3\", \"c1\", \"c2\")"},
      {"FORMAT_FN",
       {{"format_string", "c3"}, {"values", "[c1,c2]"}},
       kTrino,
       "FORMAT(\"c3\", \"c1\", \"c2\")",
       "format(\"c3\", \"c1\", \"c2\")"},
      {"FORMAT_FN",
       {{"format_string", "c3"}, {"values", "[c1,c2]"}},
       kBq,
       "FORMAT(`c3`, `c1`, `c2`)",
       "FORMAT(`c3`, `c1`, `c2`)"},
      {"LPAD",
       {{"expr", "c1"}, {"length", "c4"}, {"pad", "c2"}},
       kDuck,
       "LPAD(\"c1\", CAST(\"c4\" AS INT), \"c2\")",
       "LPAD(\"c1\", CAST(\"c4\" AS INTEGER), \"c2\")"},
      {"LPAD",
       {{"expr", "c1"}, {"length", "c4"}, {"pad", "c2"}},
       kTrino,
       "CASE WHEN \"c2\" = '' AND LENGTH(\"c1\") >= GREATEST(\"c4\", 0) THEN SUBSTRING(\"c1\", "
       "1, GREATEST(\"c4\", 0)) ELSE LPAD(\"c1\", GREATEST(\"c4\", 0), \"c2\") END",
       "CASE WHEN \"c2\" = '' AND LENGTH(\"c1\") >= GREATEST(\"c4\", 0) THEN SUBSTRING(\"c1\", "
       "1, GREATEST(\"c4\", 0)) ELSE LPAD(\"c1\", GREATEST(\"c4\", 0), \"c2\") END"},
      {"RPAD",
       {{"expr", "c1"}, {"length", "c4"}, {"pad", "c2"}},
       kBq,
       "CASE WHEN `c2` = '' AND LENGTH(`c1`) >= GREATEST(`c4`, 0) THEN SUBSTRING(`c1`, 1, "
       "GREATEST(`c4`, 0)) ELSE RPAD(`c1`, GREATEST(`c4`, 0), `c2`) END",
       "CASE WHEN `c2` = '' AND LENGTH(`c1`) >= GREATEST(`c4`, 0) THEN SUBSTRING(`c1`, 1, "
       "GREATEST(`c4`, 0)) ELSE RPAD(`c1`, GREATEST(`c4`, 0), `c2`) END"},
      {"TRIM",
       {{"expr", "c1"}, {"chars", ""}},
       kDuck,
       "TRIM(' \t\n\r' FROM \"c1\")",
       "TRIM(\"c1\", ' \t\n\r')"},
      {"TRIM", {{"expr", "c1"}, {"chars", ""}}, kTrino, "TRIM(\"c1\")", "TRIM(\"c1\")"},
      {"TRIM", {{"expr", "c1"}, {"chars", ""}}, kBq, "TRIM(`c1`)", "TRIM(`c1`)"},
      {"TRIM",
       {{"expr", "c1"}, {"chars", ""}},
       kDf,
       "TRIM(' \t\n\r' FROM \"c1\")",
       "trim(\"c1\", ' \t\n\r')"},
      {"TRIM",
       {{"expr", "c1"}, {"chars", "c2"}},
       kDuck,
       "TRIM(\"c2\" FROM \"c1\")",
       "TRIM(\"c1\", \"c2\")"},
      {"TRIM",
       {{"expr", "c1"}, {"chars", "c2"}},
       kTrino,
       "TRIM(BOTH \"c2\" FROM \"c1\")",
       "TRIM(BOTH \"c2\" FROM \"c1\")"},
      {"TRIM", {{"expr", "c1"}, {"chars", "c2"}}, kBq, "TRIM(`c1`, `c2`)", "TRIM(`c1`, `c2`)"},
      {"TRIM",
       {{"expr", "c1"}, {"chars", "c2"}},
       kDf,
       "TRIM(\"c2\" FROM \"c1\")",
       "trim(\"c1\", \"c2\")"},
      {"LTRIM",
       {{"expr", "c1"}, {"chars", ""}},
       kDuck,
       "TRIM(LEADING ' \t\n\r' FROM \"c1\")",
       "LTRIM(\"c1\", ' \t\n\r')"},
      {"LTRIM",
       {{"expr", "c1"}, {"chars", ""}},
       kTrino,
       "TRIM(LEADING FROM \"c1\")",
       "LTRIM(\"c1\")"},
      {"RTRIM",
       {{"expr", "c1"}, {"chars", "c2"}},
       kTrino,
       "TRIM(TRAILING \"c2\" FROM \"c1\")",
       "TRIM(TRAILING \"c2\" FROM \"c1\")"},
      {"RTRIM",
       {{"expr", "c1"}, {"chars", "c2"}},
       kDf,
       "TRIM(TRAILING \"c2\" FROM \"c1\")",
       "rtrim(\"c1\", \"c2\")"},
      {"SUBSTR",
       {{"expr", "c1"}, {"start", "c4"}, {"length", ""}},
       kDuck,
       "SUBSTRING(\"c1\", \"c4\")",
       "SUBSTR(\"c1\", \"c4\")"},
      {"SUBSTR",
       {{"expr", "c1"}, {"start", "c4"}, {"length", ""}},
       kDf,
       "SUBSTRING(\"c1\", CASE WHEN \"c4\" < 0 THEN LENGTH(\"c1\") + (\"c4\" + 1) ELSE \"c4\" END)",
       "SUBSTR(\"c1\", CASE WHEN \"c4\" < 0 THEN LENGTH(\"c1\") + \"c4\" + 1 ELSE \"c4\" END)"},
      {"SUBSTR",
       {{"expr", "c1"}, {"start", "c4"}, {"length", "#3"}},
       kTrino,
       "CASE WHEN \"c4\" = 0 OR \"c4\" < -LENGTH(\"c1\") THEN SUBSTRING(\"c1\", 1, GREATEST(CASE "
       "WHEN \"c4\" < 0 THEN LENGTH(\"c1\") + \"c4\" ELSE -1 END + 3, 0)) ELSE "
       "SUBSTRING(\"c1\", \"c4\", 3) END",
       "CASE WHEN \"c4\" = 0 OR \"c4\" < -LENGTH(\"c1\") THEN SUBSTRING(\"c1\", 1, GREATEST(CASE "
       "WHEN \"c4\" < 0 THEN LENGTH(\"c1\") + \"c4\" ELSE -1 END + 3, 0)) ELSE "
       "SUBSTRING(\"c1\", \"c4\", 3) END"},
      {"SUBSTR",
       {{"expr", "c1"}, {"start", "#2"}, {"length", "#3"}},
       kTrino,
       "SUBSTRING(\"c1\", 2, 3)",
       "SUBSTR(\"c1\", 2, 3)"},
      {"SUBSTR",
       {{"expr", "c1"}, {"start", "c4"}, {"length", "#3"}},
       kDf,
       "SUBSTRING(\"c1\", CASE WHEN \"c4\" < 0 THEN LENGTH(\"c1\") + (\"c4\" + 1) ELSE \"c4\" END, "
       "3)",
       "SUBSTR(\"c1\", CASE WHEN \"c4\" < 0 THEN LENGTH(\"c1\") + \"c4\" + 1 ELSE \"c4\" END, "
       "3)"},
      {"LEFT",
       {{"expr", "c1"}, {"n", "c4"}},
       kDuck,
       "LEFT(\"c1\", CAST(\"c4\" AS INT))",
       "LEFT(\"c1\", CAST(\"c4\" AS INTEGER))"},
      {"LEFT",
       {{"expr", "c1"}, {"n", "c4"}},
       kTrino,
       "CASE WHEN \"c4\" IS NULL OR \"c1\" IS NULL THEN NULL WHEN \"c4\" < 0 THEN "
       "SUBSTRING(\"c1\", 1, "
       "GREATEST(LENGTH(\"c1\") + \"c4\", 0)) WHEN \"c4\" <= 0 THEN '' WHEN \"c4\" >= "
       "LENGTH(\"c1\") "
       "THEN \"c1\" ELSE SUBSTRING(\"c1\", 1, \"c4\") END",
       "CASE WHEN \"c4\" IS NULL OR \"c1\" IS NULL THEN NULL WHEN \"c4\" < 0 THEN "
       "SUBSTRING(\"c1\", 1, "
       "GREATEST(LENGTH(\"c1\") + \"c4\", 0)) WHEN \"c4\" <= 0 THEN '' WHEN \"c4\" >= "
       "LENGTH(\"c1\") "
       "THEN \"c1\" ELSE SUBSTRING(\"c1\", 1, \"c4\") END"},
      {"LEFT",
       {{"expr", "c1"}, {"n", "c4"}},
       kBq,
       "LEFT(`c1`, CASE WHEN `c4` < 0 THEN GREATEST(LENGTH(`c1`) + `c4`, 0) ELSE `c4` END)",
       "LEFT(`c1`, CASE WHEN `c4` < 0 THEN GREATEST(LENGTH(`c1`) + `c4`, 0) ELSE `c4` END)"},
      {"LEFT", {{"expr", "c1"}, {"n", "#3"}}, kBq, "LEFT(`c1`, 3)", "LEFT(`c1`, 3)"},
      {"LEFT",
       {{"expr", "c1"}, {"n", "#3"}},
       kTrino,
       "CASE WHEN 3 IS NULL THEN NULL WHEN 3 <= 0 THEN '' WHEN 3 >= LENGTH(\"c1\") THEN \"c1\" "
       "ELSE SUBSTRING(\"c1\", 1, 3) END",
       "CASE WHEN 3 IS NULL THEN NULL WHEN 3 <= 0 THEN '' WHEN 3 >= LENGTH(\"c1\") THEN \"c1\" "
       "ELSE SUBSTRING(\"c1\", 1, 3) END"},
      {"RIGHT",
       {{"expr", "c1"}, {"n", "c4"}},
       kTrino,
       "CASE WHEN \"c4\" IS NULL OR \"c1\" IS NULL THEN NULL WHEN \"c4\" < 0 THEN "
       "SUBSTRING(\"c1\", 1 - \"c4\") "
       "WHEN \"c4\" <= 0 THEN '' WHEN \"c4\" >= LENGTH(\"c1\") THEN \"c1\" ELSE "
       "SUBSTRING(\"c1\", LENGTH(\"c1\") + 1 - \"c4\") END",
       "CASE WHEN \"c4\" IS NULL OR \"c1\" IS NULL THEN NULL WHEN \"c4\" < 0 THEN "
       "SUBSTRING(\"c1\", 1 - \"c4\") "
       "WHEN \"c4\" <= 0 THEN '' WHEN \"c4\" >= LENGTH(\"c1\") THEN \"c1\" ELSE "
       "SUBSTRING(\"c1\", LENGTH(\"c1\") + 1 - \"c4\") END"},
      {"RIGHT",
       {{"expr", "c1"}, {"n", "c4"}},
       kDf,
       "RIGHT(\"c1\", \"c4\")",
       "RIGHT(\"c1\", \"c4\")"},
      {"POSITION",
       {{"expr", "c1"}, {"search", "c2"}},
       kDuck,
       "STRPOS(\"c1\", \"c2\")",
       "POSITION(\"c2\" IN \"c1\")"},
      {"POSITION",
       {{"expr", "c1"}, {"search", "c2"}},
       kBq,
       "STRPOS(`c1`, `c2`)",
       "STRPOS(`c1`, `c2`)"},
      {"STRPOS",
       {{"expr", "c1"}, {"search", "c2"}, {"instance", ""}},
       kDuck,
       "STRPOS(\"c1\", \"c2\")",
       "STRPOS(\"c1\", \"c2\")"},
      {"STRPOS",
       {{"expr", "c1"}, {"search", "c2"}, {"instance", "c4"}},
       kDuck,
       "CASE WHEN \"c1\" IS NULL OR \"c2\" IS NULL OR \"c4\" IS NULL THEN NULL ELSE "
       "COALESCE(list_element(LIST_FILTER(GENERATE_SERIES(1, CAST(LENGTH(\"c1\") + 1 - "
       "LENGTH(\"c2\") AS INT)), i -> SUBSTRING(\"c1\", i, LENGTH(\"c2\")) = \"c2\"), \"c4\"), 0) "
       "END",
       "CASE WHEN \"c1\" IS NULL OR \"c2\" IS NULL OR \"c4\" IS NULL THEN NULL ELSE "
       "coalesce(list_extract(list_filter(generate_series(1, CAST(length(\"c1\") - length(\"c2\") "
       "+ 1 AS INTEGER)), i -> substring(\"c1\", i, length(\"c2\")) = \"c2\"), \"c4\"), 0) END"},
      // Trino's own N-th occurrence where it is DuckDB's: a written substring that is not
      // empty and a written positive occurrence.
      {"STRPOS",
       {{"expr", "c1"}, {"search", "'b'"}, {"instance", "#2"}},
       kTrino,
       "STRPOS(\"c1\", 'b', 2)",
       "STRPOS(\"c1\", 'b', 2)"},
      {"STRPOS",
       {{"expr", "c1"}, {"search", "c2"}, {"instance", "c4"}},
       kDf,
       "CASE WHEN \"c1\" IS NULL OR \"c2\" IS NULL OR \"c4\" IS NULL THEN NULL ELSE "
       "COALESCE(array_element(ARRAY_FILTER(GENERATE_SERIES(1, CAST(LENGTH(\"c1\") + 1 - "
       "LENGTH(\"c2\") AS INT)), (i) -> SUBSTRING(\"c1\", i, LENGTH(\"c2\")) = \"c2\"), "
       "CAST(\"c4\" AS INT)), 0) END",
       "CASE WHEN \"c1\" IS NULL OR \"c2\" IS NULL OR \"c4\" IS NULL THEN NULL ELSE "
       "coalesce(array_element(array_filter(generate_series(1, CAST(length(\"c1\") - "
       "length(\"c2\") + 1 AS INT)), (i) -> substring(\"c1\", i, length(\"c2\")) = \"c2\"), "
       "CAST(\"c4\" AS INT)), 0) END"},
      {"STARTS_WITH",
       {{"expr", "c1"}, {"search", "c2"}},
       kTrino,
       "STARTS_WITH(\"c1\", \"c2\")",
       "STARTS_WITH(\"c1\", \"c2\")"},
      {"ENDS_WITH",
       {{"expr", "c1"}, {"search", "c2"}},
       kDuck,
       "ENDS_WITH(\"c1\", \"c2\")",
       "ENDS_WITH(\"c1\", \"c2\")"},
      {"ENDS_WITH",
       {{"expr", "c1"}, {"search", "c2"}},
       kTrino,
       "CASE WHEN \"c1\" IS NULL OR \"c2\" IS NULL THEN NULL WHEN LENGTH(\"c2\") = 0 THEN TRUE "
       "WHEN LENGTH(\"c2\") > LENGTH(\"c1\") THEN FALSE ELSE SUBSTRING(\"c1\", LENGTH(\"c1\") + 1 "
       "- LENGTH(\"c2\")) = \"c2\" END",
       "CASE WHEN \"c1\" IS NULL OR \"c2\" IS NULL THEN NULL WHEN LENGTH(\"c2\") = 0 THEN TRUE "
       "WHEN LENGTH(\"c2\") > LENGTH(\"c1\") THEN FALSE ELSE SUBSTRING(\"c1\", LENGTH(\"c1\") + 1 "
       "- LENGTH(\"c2\")) = \"c2\" END"},
      {"SPLIT",
       {{"expr", "c1"}, {"delimiter", "c2"}, {"limit", ""}},
       kDuck,
       "CASE WHEN \"c2\" IS NULL THEN NULL ELSE STR_SPLIT(\"c1\", \"c2\") END",
       "CASE WHEN \"c2\" IS NULL THEN NULL ELSE STRING_SPLIT(\"c1\", \"c2\") END"},
      {"SPLIT",
       {{"expr", "c1"}, {"delimiter", "c2"}, {"limit", ""}},
       kTrino,
       "CASE WHEN \"c2\" = '' THEN CASE WHEN \"c1\" = '' THEN ARRAY[''] ELSE REGEXP_EXTRACT_ALL("
       "\"c1\", '(?s).') END ELSE SPLIT(\"c1\", \"c2\") END",
       "CASE WHEN \"c2\" = '' THEN CASE WHEN \"c1\" = '' THEN ARRAY[''] ELSE REGEXP_EXTRACT_ALL("
       "\"c1\", '(?s).') END ELSE SPLIT(\"c1\", \"c2\") END"},
      {"SPLIT",
       {{"expr", "c1"}, {"delimiter", "c2"}, {"limit", ""}},
       kDf,
       "CASE WHEN \"c2\" IS NULL THEN NULL ELSE CASE WHEN \"c1\" IS NULL THEN NULL WHEN \"c1\" ="
       " '' THEN make_array('') WHEN \"c2\" = '' THEN string_to_array(\"c1\", CAST(NULL AS VARCH"
       "AR)) ELSE string_to_array(\"c1\", \"c2\") END END",
       "CASE WHEN \"c2\" IS NULL THEN NULL ELSE CASE WHEN \"c1\" IS NULL THEN NULL WHEN \"c1\" ="
       " '' THEN make_array('') WHEN \"c2\" = '' THEN string_to_array(\"c1\", CAST(NULL AS VARCH"
       "AR)) ELSE string_to_array(\"c1\", \"c2\") END END"},
      {"SPLIT",
       {{"expr", "c1"}, {"delimiter", "c2"}, {"limit", "c4"}},
       kDuck,
       "CASE WHEN \"c2\" IS NULL THEN NULL ELSE CASE WHEN STR_SPLIT(\"c1\", \"c2\") IS NULL OR "
       "\"c4\" IS NULL THEN NULL WHEN \"c4\" < 1 THEN error('SPLIT() takes a limit of 1 or more') "
       "WHEN LENGTH(STR_SPLIT(\"c1\", \"c2\")) <= \"c4\" THEN "
       "STR_SPLIT(\"c1\", \"c2\") WHEN \"c4\" = 1 THEN "
       "[SUBSTRING(ARRAY_TO_STRING(LIST_TRANSFORM(STR_SPLIT(\"c1\", \"c2\"), _lu_x -> \"c2\" || "
       "_lu_x), ''), LENGTH(\"c2\") + 1)] ELSE LIST_CONCAT(ARRAY_SLICE(STR_SPLIT(\"c1\", \"c2\"), "
       "1, \"c4\" - 1), [SUBSTRING(ARRAY_TO_STRING(LIST_TRANSFORM(ARRAY_SLICE(STR_SPLIT(\"c1\", "
       "\"c2\"), \"c4\", LENGTH(STR_SPLIT(\"c1\", \"c2\"))), _lu_x -> \"c2\" || _lu_x), ''), "
       "LENGTH(\"c2\") + 1)]) END END",
       "CASE WHEN \"c2\" IS NULL THEN NULL ELSE CASE WHEN STR_SPLIT(\"c1\", \"c2\") IS NULL OR "
       "\"c4\" IS NULL THEN NULL WHEN \"c4\" < 1 THEN error('SPLIT() takes a limit of 1 or more') "
       "WHEN LENGTH(STR_SPLIT(\"c1\", \"c2\")) <= \"c4\" THEN "
       "STR_SPLIT(\"c1\", \"c2\") WHEN \"c4\" = 1 THEN "
       "[SUBSTRING(ARRAY_TO_STRING(LIST_TRANSFORM(STR_SPLIT(\"c1\", \"c2\"), _lu_x -> \"c2\" || "
       "_lu_x), ''), LENGTH(\"c2\") + 1)] ELSE LIST_CONCAT(ARRAY_SLICE(STR_SPLIT(\"c1\", \"c2\"), "
       "1, \"c4\" - 1), [SUBSTRING(ARRAY_TO_STRING(LIST_TRANSFORM(ARRAY_SLICE(STR_SPLIT(\"c1\", "
       "\"c2\"), \"c4\", LENGTH(STR_SPLIT(\"c1\", \"c2\"))), _lu_x -> \"c2\" || _lu_x), ''), "
       "LENGTH(\"c2\") + 1)]) END END"},
      {"SPLIT",
       {{"expr", "c1"}, {"delimiter", "c2"}, {"limit", "c4"}},
       kTrino,
       "CASE WHEN \"c2\" = '' THEN CASE WHEN \"c1\" IS NULL OR \"c4\" IS NULL THEN NULL WHEN "
       "\"c1\" = '' THEN ARRAY[''] WHEN LENGTH(\"c1\") <= \"c4\" THEN REGEXP_EXTRACT_ALL(\"c1\", "
       "'(?s).') WHEN \"c4\" = 1 THEN ARRAY[\"c1\"] ELSE CONCAT(SLICE(REGEXP_EXTRACT_ALL(\"c1\", "
       "'(?s).'), 1, \"c4\" - 1), ARRAY[SUBSTR(\"c1\", \"c4\")]) END ELSE SPLIT(\"c1\", \"c2\", "
       "\"c4\") END",
       "CASE WHEN \"c2\" = '' THEN CASE WHEN \"c1\" IS NULL OR \"c4\" IS NULL THEN NULL WHEN "
       "\"c1\" = '' THEN ARRAY[''] WHEN LENGTH(\"c1\") <= \"c4\" THEN REGEXP_EXTRACT_ALL(\"c1\", "
       "'(?s).') WHEN \"c4\" = 1 THEN ARRAY[\"c1\"] ELSE CONCAT(SLICE(REGEXP_EXTRACT_ALL(\"c1\", "
       "'(?s).'), 1, \"c4\" - 1), ARRAY[SUBSTR(\"c1\", \"c4\")]) END ELSE SPLIT(\"c1\", \"c2\", "
       "\"c4\") END"},
      {"SPLIT",
       {{"expr", "c1"}, {"delimiter", "c2"}, {"limit", "c4"}},
       kDf,
       "CASE WHEN \"c2\" IS NULL THEN NULL ELSE CASE WHEN CASE WHEN \"c1\" IS NULL THEN NULL WHE"
       "N \"c1\" = '' THEN make_array('') WHEN \"c2\" = '' THEN string_to_array(\"c1\", CAST(NUL"
       "L AS VARCHAR)) ELSE string_to_array(\"c1\", \"c2\") END IS NULL OR \"c4\" IS NULL THEN N"
       "ULL WHEN CARDINALITY(CASE WHEN \"c1\" IS NULL THEN NULL WHEN \"c1\" = '' THEN make_array"
       "('') WHEN \"c2\" = '' THEN string_to_array(\"c1\", CAST(NULL AS VARCHAR)) ELSE string_to"
       "_array(\"c1\", \"c2\") END) <= \"c4\" THEN CASE WHEN \"c1\" IS NULL THEN NULL WHEN \"c1"
       "\" = '' THEN make_array('') WHEN \"c2\" = '' THEN string_to_array(\"c1\", CAST(NULL AS V"
       "ARCHAR)) ELSE string_to_array(\"c1\", \"c2\") END WHEN \"c4\" = 1 THEN make_array(ARRAY_"
       "TO_STRING(CASE WHEN \"c1\" IS NULL THEN NULL WHEN \"c1\" = '' THEN make_array('') WHEN "
       "\"c2\" = '' THEN string_to_array(\"c1\", CAST(NULL AS VARCHAR)) ELSE string_to_array(\"c"
       "1\", \"c2\") END, \"c2\")) ELSE ARRAY_CAT(ARRAY_SLICE(CASE WHEN \"c1\" IS NULL THEN NULL"
       " WHEN \"c1\" = '' THEN make_array('') WHEN \"c2\" = '' THEN string_to_array(\"c1\", CAST"
       "(NULL AS VARCHAR)) ELSE string_to_array(\"c1\", \"c2\") END, CAST(1 AS INT), CAST(\"c4\""
       " - 1 AS INT)), make_array(ARRAY_TO_STRING(ARRAY_SLICE(CASE WHEN \"c1\" IS NULL THEN NULL"
       " WHEN \"c1\" = '' THEN make_array('') WHEN \"c2\" = '' THEN string_to_array(\"c1\", CAST"
       "(NULL AS VARCHAR)) ELSE string_to_array(\"c1\", \"c2\") END, CAST(\"c4\" AS INT), CAST(C"
       "ARDINALITY(CASE WHEN \"c1\" IS NULL THEN NULL WHEN \"c1\" = '' THEN make_array('') WHEN "
       "\"c2\" = '' THEN string_to_array(\"c1\", CAST(NULL AS VARCHAR)) ELSE string_to_array(\"c"
       "1\", \"c2\") END) AS INT)), \"c2\"))) END END",
       "CASE WHEN \"c2\" IS NULL THEN NULL ELSE CASE WHEN CASE WHEN \"c1\" IS NULL THEN NULL WHE"
       "N \"c1\" = '' THEN make_array('') WHEN \"c2\" = '' THEN string_to_array(\"c1\", CAST(NUL"
       "L AS VARCHAR)) ELSE string_to_array(\"c1\", \"c2\") END IS NULL OR \"c4\" IS NULL THEN N"
       "ULL WHEN CARDINALITY(CASE WHEN \"c1\" IS NULL THEN NULL WHEN \"c1\" = '' THEN make_array"
       "('') WHEN \"c2\" = '' THEN string_to_array(\"c1\", CAST(NULL AS VARCHAR)) ELSE string_to"
       "_array(\"c1\", \"c2\") END) <= \"c4\" THEN CASE WHEN \"c1\" IS NULL THEN NULL WHEN \"c1"
       "\" = '' THEN make_array('') WHEN \"c2\" = '' THEN string_to_array(\"c1\", CAST(NULL AS V"
       "ARCHAR)) ELSE string_to_array(\"c1\", \"c2\") END WHEN \"c4\" = 1 THEN make_array(ARRAY_"
       "TO_STRING(CASE WHEN \"c1\" IS NULL THEN NULL WHEN \"c1\" = '' THEN make_array('') WHEN "
       "\"c2\" = '' THEN string_to_array(\"c1\", CAST(NULL AS VARCHAR)) ELSE string_to_array(\"c"
       "1\", \"c2\") END, \"c2\")) ELSE ARRAY_CAT(ARRAY_SLICE(CASE WHEN \"c1\" IS NULL THEN NULL"
       " WHEN \"c1\" = '' THEN make_array('') WHEN \"c2\" = '' THEN string_to_array(\"c1\", CAST"
       "(NULL AS VARCHAR)) ELSE string_to_array(\"c1\", \"c2\") END, CAST(1 AS INT), CAST(\"c4\""
       " - 1 AS INT)), make_array(ARRAY_TO_STRING(ARRAY_SLICE(CASE WHEN \"c1\" IS NULL THEN NULL"
       " WHEN \"c1\" = '' THEN make_array('') WHEN \"c2\" = '' THEN string_to_array(\"c1\", CAST"
       "(NULL AS VARCHAR)) ELSE string_to_array(\"c1\", \"c2\") END, CAST(\"c4\" AS INT), CAST(C"
       "ARDINALITY(CASE WHEN \"c1\" IS NULL THEN NULL WHEN \"c1\" = '' THEN make_array('') WHEN "
       "\"c2\" = '' THEN string_to_array(\"c1\", CAST(NULL AS VARCHAR)) ELSE string_to_array(\"c"
       "1\", \"c2\") END) AS INT)), \"c2\"))) END END"},
      {"SPLIT_PART",
       {{"expr", "c1"}, {"delimiter", "c2"}, {"index", "c4"}},
       kDuck,
       "SPLIT_PART(\"c1\", \"c2\", \"c4\")",
       "SPLIT_PART(\"c1\", \"c2\", \"c4\")"},
      {"SPLIT_PART",
       {{"expr", "c1"}, {"delimiter", "c2"}, {"index", "c4"}},
       kTrino,
       "CASE WHEN \"c1\" IS NULL OR \"c2\" IS NULL OR \"c4\" IS NULL THEN NULL WHEN \"c4\" > 0 "
       "THEN "
       "COALESCE(SPLIT_PART(\"c1\", \"c2\", \"c4\"), '') WHEN \"c4\" = 0 OR CASE WHEN \"c2\" = '' "
       "THEN LENGTH(\"c1\") ELSE (LENGTH(\"c1\") - LENGTH(REPLACE(\"c1\", \"c2\", ''))) / "
       "LENGTH(\"c2\") + 1 END + 1 + \"c4\" < 1 THEN '' ELSE COALESCE(SPLIT_PART(\"c1\", \"c2\", "
       "CASE WHEN \"c2\" = '' THEN LENGTH(\"c1\") ELSE (LENGTH(\"c1\") - LENGTH(REPLACE(\"c1\", "
       "\"c2\", ''))) / LENGTH(\"c2\") + 1 END + 1 + \"c4\"), '') END",
       "CASE WHEN \"c1\" IS NULL OR \"c2\" IS NULL OR \"c4\" IS NULL THEN NULL WHEN \"c4\" > 0 "
       "THEN "
       "COALESCE(SPLIT_PART(\"c1\", \"c2\", \"c4\"), '') WHEN \"c4\" = 0 OR CASE WHEN \"c2\" = '' "
       "THEN LENGTH(\"c1\") ELSE (LENGTH(\"c1\") - LENGTH(REPLACE(\"c1\", \"c2\", ''))) / "
       "LENGTH(\"c2\") + 1 END + 1 + \"c4\" < 1 THEN '' ELSE COALESCE(SPLIT_PART(\"c1\", \"c2\", "
       "CASE WHEN \"c2\" = '' THEN LENGTH(\"c1\") ELSE (LENGTH(\"c1\") - LENGTH(REPLACE(\"c1\", "
       "\"c2\", ''))) / LENGTH(\"c2\") + 1 END + 1 + \"c4\"), '') END"},
      {"SPLIT_PART",
       {{"expr", "c1"}, {"delimiter", "c2"}, {"index", "#2"}},
       kTrino,
       "CASE WHEN \"c1\" IS NULL OR \"c2\" IS NULL OR 2 IS NULL THEN NULL ELSE "
       "COALESCE(SPLIT_PART(\"c1\", \"c2\", 2), '') END",
       "CASE WHEN \"c1\" IS NULL OR \"c2\" IS NULL OR 2 IS NULL THEN NULL ELSE "
       "COALESCE(SPLIT_PART(\"c1\", \"c2\", 2), '') END"},
      {"CHR", {{"expr", "c4"}}, kDuck, "CHR(CAST(\"c4\" AS INT))", "CHR(CAST(\"c4\" AS INTEGER))"},
      {"CHR", {{"expr", "c4"}}, kTrino, "CHR(\"c4\")", "CHR(\"c4\")"},
      {"CODEPOINT", {{"expr", "c1"}}, kDuck, "ASCII(\"c1\")", "ASCII(\"c1\")"},
      // Trino's CODEPOINT takes only a VARCHAR(1) and refuses the empty text; BigQuery has
      // UNICODE in its place.
      {"CODEPOINT",
       {{"expr", "c1"}},
       kTrino,
       "CASE WHEN \"c1\" = '' THEN 0 ELSE codepoint(CAST(SUBSTRING(\"c1\", 1, 1) AS VARCHAR(1))) "
       "END",
       "CASE WHEN \"c1\" = '' THEN 0 ELSE codepoint(CAST(SUBSTRING(\"c1\", 1, 1) AS VARCHAR(1))) "
       "END"},
      {"CODEPOINT", {{"expr", "c1"}}, kBq, "UNICODE(`c1`)", "UNICODE(`c1`)"},
      {"CODEPOINT", {{"expr", "c1"}}, kDf, "ASCII(\"c1\")", "ASCII(\"c1\")"},
      {"REPLACE",
       {{"expr", "c1"}, {"search", "c2"}, {"replace", ""}},
       kDuck,
       "REPLACE(\"c1\", \"c2\", '')",
       "REPLACE(\"c1\", \"c2\", '')"},
      {"REPLACE",
       {{"expr", "c1"}, {"search", "c2"}, {"replace", ""}},
       kTrino,
       "REPLACE(\"c1\", \"c2\")",
       "REPLACE(\"c1\", \"c2\")"},
      {"REPLACE",
       {{"expr", "c1"}, {"search", "c2"}, {"replace", ""}},
       kDf,
       "REPLACE(\"c1\", \"c2\", '')",
       "REPLACE(\"c1\", \"c2\", '')"},
      {"REPLACE",
       {{"expr", "c1"}, {"search", "c2"}, {"replace", "c3"}},
       kBq,
       "REPLACE(`c1`, `c2`, `c3`)",
       "REPLACE(`c1`, `c2`, `c3`)"},
      // Trino's and DataFusion's REPLACE put the replacement around every character for an
      // empty search text: such a search keeps the text, as DuckDB's and BigQuery's do.
      {"REPLACE",
       {{"expr", "c1"}, {"search", "c2"}, {"replace", "c3"}},
       kTrino,
       "CASE WHEN \"c2\" = '' AND NOT \"c3\" IS NULL THEN \"c1\" ELSE REPLACE(\"c1\", \"c2\", "
       "\"c3\") END",
       "CASE WHEN \"c2\" = '' AND (\"c3\" IS NOT NULL) THEN \"c1\" ELSE REPLACE(\"c1\", \"c2\", "
       "\"c3\") END"},
      {"REPLACE",
       {{"expr", "c1"}, {"search", "c2"}, {"replace", "'x'"}},
       kDf,
       "CASE WHEN \"c2\" = '' THEN \"c1\" ELSE REPLACE(\"c1\", \"c2\", 'x') END",
       "CASE WHEN \"c2\" = '' THEN \"c1\" ELSE REPLACE(\"c1\", \"c2\", 'x') END"},
      {"REPLACE",
       {{"expr", "c1"}, {"search", "'b'"}, {"replace", "c3"}},
       kTrino,
       "REPLACE(\"c1\", 'b', \"c3\")",
       "REPLACE(\"c1\", 'b', \"c3\")"},
      // BigQuery's REPLACE takes the replacement in every call.
      {"REPLACE",
       {{"expr", "c1"}, {"search", "c2"}, {"replace", ""}},
       kBq,
       "REPLACE(`c1`, `c2`, '')",
       "REPLACE(`c1`, `c2`, '')"},
      {"TRANSLATE",
       {{"expr", "c1"}, {"from", "c2"}, {"to", "c3"}},
       kDuck,
       "translate(\"c1\", \"c2\", \"c3\")",
       "TRANSLATE(\"c1\", \"c2\", \"c3\")"},
      {"TRANSLATE",
       {{"expr", "c1"}, {"from", "c2"}, {"to", "c3"}},
       kTrino,
       "translate(\"c1\", \"c2\", \"c3\")",
       "TRANSLATE(\"c1\", \"c2\", \"c3\")"},
      {"HAMMING_DISTANCE",
       {{"expr1", "c1"}, {"expr2", "c2"}},
       kDuck,
       "hamming(\"c1\", \"c2\")",
       "HAMMING(\"c1\", \"c2\")"},
      {"HAMMING_DISTANCE",
       {{"expr1", "c1"}, {"expr2", "c2"}},
       kTrino,
       "hamming_distance(\"c1\", \"c2\")",
       "HAMMING_DISTANCE(\"c1\", \"c2\")"},
      {"LEVENSHTEIN_DISTANCE",
       {{"expr1", "c1"}, {"expr2", "c2"}},
       kDuck,
       "LEVENSHTEIN(\"c1\", \"c2\")",
       "LEVENSHTEIN(\"c1\", \"c2\")"},
      {"LEVENSHTEIN_DISTANCE",
       {{"expr1", "c1"}, {"expr2", "c2"}},
       kTrino,
       "LEVENSHTEIN_DISTANCE(\"c1\", \"c2\")",
       "LEVENSHTEIN_DISTANCE(\"c1\", \"c2\")"},
      {"LEVENSHTEIN_DISTANCE",
       {{"expr1", "c1"}, {"expr2", "c2"}},
       kBq,
       "EDIT_DISTANCE(`c1`, `c2`)",
       "EDIT_DISTANCE(`c1`, `c2`)"},
      {"LEVENSHTEIN_DISTANCE",
       {{"expr1", "c1"}, {"expr2", "c2"}},
       kDf,
       "LEVENSHTEIN(\"c1\", \"c2\")",
       "LEVENSHTEIN(\"c1\", \"c2\")"},
      {"SOUNDEX", {{"expr", "c1"}}, kTrino, "SOUNDEX(\"c1\")", "SOUNDEX(\"c1\")"},
      {"WORD_STEM",
       {{"expr", "c1"}, {"lang", ""}},
       kTrino,
       "word_stem(\"c1\")",
       "WORD_STEM(\"c1\")"},
      {"WORD_STEM",
       {{"expr", "c1"}, {"lang", "c2"}},
       kTrino,
       "word_stem(\"c1\", \"c2\")",
       "WORD_STEM(\"c1\", \"c2\")"},
      {"LUHN_CHECK",
       {{"expr", "c1"}},
       kTrino,
       "luhn_check(REGEXP_REPLACE(\"c1\", '[^0-9]', ''))",
       "LUHN_CHECK(REGEXP_REPLACE(\"c1\", '[^0-9]', ''))"},
  });
}

// The argument lists of the one-text functions and, below, of the functions that search one text
// in another. They are shared by several tests and are const, so no test can change the calls of
// the next one.
const std::vector<Param> kExpr = {{"expr", "c1"}};
const std::vector<Param> kExprSearch = {{"expr", "c1"}, {"search", "c2"}};

// The inputs are UTF-8 bytes written as hex escapes. LENGTH gives 2 for two emoji of four bytes
// each, and REVERSE has to move the two bytes of an accented letter as one character, which a
// count or swap of bytes would not do.
TEST(StringValues, CountingAndCaseByCodePoint) {
  // Some literals are split in two, as in "\xE2\x82\xAC" followed by "100'". A hex escape in C++
  // takes every hex digit that follows, so 1 and 0 would be read into the last byte; the same
  // holds for an escape before fac. Before a space, a quote or the letter l no split is needed.
  expect_duckdb_values({
      {"LENGTH", kExpr, {"'\xF0\x9F\x98\x80\xF0\x9F\x98\x81'"}, {}, "2"},
      {"LENGTH",
       kExpr,
       {"'\xE2\x82\xAC"
        "100'"},
       {},
       "4"},
      {"LENGTH", kExpr, {"''"}, {}, "0"},
      {"LENGTH", kExpr, {}, {}, "NULL"},
      {"LOWER", kExpr, {"'CAF\xC3\x89'"}, {}, "caf\xC3\xA9"},
      {"UPPER", kExpr, {"'caf\xC3\xA9'"}, {}, "CAF\xC3\x89"},
      {"REVERSE",
       kExpr,
       {"'caf\xC3\xA9'"},
       {},
       "\xC3\xA9"
       "fac"},
      {"REVERSE", kExpr, {"''"}, {}, ""},
      {"TITLE", kExpr, {"'hello world'"}, {}, "Hello World"},
      {"TITLE", kExpr, {"'HELLO WORLD'"}, {}, "Hello World"},
      {"TITLE", kExpr, {"'caf\xC3\xA9 au lait'"}, {}, "Caf\xC3\xA9 Au Lait"},
      {"TITLE", kExpr, {"'\xC3\xA9LAN vital'"}, {}, "\xC3\x89lan Vital"},
      // Runs of whitespace inside become one space; the ends are trimmed.
      {"TITLE", kExpr, {"'  mixed \t CASE   text  '"}, {}, "Mixed Case Text"},
      // A word keeps a leading digit or mark and has its letters lower-cased.
      {"TITLE", kExpr, {"'3RD (BIG) deal'"}, {}, "3rd (big) Deal"},
      // A blank input comes back unchanged, spaces included.
      {"TITLE", kExpr, {"'   '"}, {}, "   "},
      {"TITLE", kExpr, {"''"}, {}, ""},
      {"TITLE", kExpr, {}, {}, "NULL"},
  });
}

// The two joins treat NULL in opposite ways. CONCAT_FN is built from ||, so one NULL piece makes
// the whole result NULL, while CONCAT_WS_FN skips the piece: 'A', NULL, 'A' with a hyphen gives
// A-A, with one hyphen and not two.
TEST(StringValues, ConcatenationNullRules) {
  const std::vector<Param> pieces = {{"exprs", "[c1,c2,c3]"}};
  // The delimiter is a written literal, as DuckDB's list join needs a constant one. The golden
  // table covers a delimiter held in a column on Trino and BigQuery.
  const std::vector<Param> joined = {{"delimiter", "'-'"}, {"exprs", "[c1,c2]"}};
  // CONCAT_FN with no pieces gives the empty text and not NULL. In the FORMAT_FN case the format
  // string sits in c3 and the values in c1 and c2, so the third text of the row is the pattern and
  // the first two fill its %s marks in order.
  expect_duckdb_values({
      {"CONCAT_FN", pieces, {"'Hello'", "' '", "'World'"}, {}, "Hello World"},
      {"CONCAT_FN", pieces, {"'A'", "NULL", "'B'"}, {}, "NULL"},
      {"CONCAT_FN", {{"exprs", "[c1]"}}, {"'One'"}, {}, "One"},
      {"CONCAT_FN", {{"exprs", "[]"}}, {}, {}, ""},
      {"CONCAT_WS_FN", joined, {"'A'", "'B'"}, {}, "A-B"},
      // A NULL piece is left out together with its separator.
      {"CONCAT_WS_FN", {{"delimiter", "'-'"}, {"exprs", "[c1,c2,c1]"}}, {"'A'", "NULL"}, {}, "A-A"},
      // Pieces that are all NULL give the empty text, as on the other targets.
      {"CONCAT_WS_FN", joined, {"NULL", "NULL"}, {}, ""},
      {"CONCAT_WS_FN", {{"delimiter", "', '"}, {"exprs", "[c1]"}}, {"NULL"}, {}, ""},
      {"FORMAT_FN",
       {{"format_string", "c3"}, {"values", "[c1,c2]"}},
       {"'A-1'", "'Alice'", "'Order %s for %s'"},
       {},
       "Order A-1 for Alice"},
  });
}

TEST(StringValues, PaddingAndTrimming) {
  // For 'AB' padded to 6 with 'XY', four characters are needed, so the pad is repeated twice:
  // XYXYAB on the left, ABXYXY on the right. A length below the text's own cuts the text, and both
  // functions keep its start: 'hello' at 3 gives hel for LPAD as well as RPAD.
  const std::vector<Param> pad = {{"expr", "c1"}, {"length", "c4"}, {"pad", "c2"}};
  // The empty value leaves chars out, which selects the default set. Writing "''" here would
  // instead pass an empty set of characters.
  const std::vector<Param> default_chars = {{"expr", "c1"}, {"chars", ""}};
  // The characters are a set, not a prefix: with 'yx', LTRIM takes both x and y off the front of
  // 'xyhelloyx' although they stand in the other order, and gives helloyx. RTRIM leaves the front
  // alone and gives xyhello.
  const std::vector<Param> given_chars = {{"expr", "c1"}, {"chars", "c2"}};
  expect_duckdb_values({
      {"LPAD", pad, {"'AB'", "'XY'"}, {"6"}, "XYXYAB"},
      {"RPAD", pad, {"'AB'", "'XY'"}, {"6"}, "ABXYXY"},
      {"LPAD", pad, {"'hello'", "'-'"}, {"3"}, "hel"},
      {"RPAD", pad, {"'hello'", "'-'"}, {"3"}, "hel"},
      {"RPAD", pad, {"'a'", "NULL"}, {"4"}, "NULL"},
      // The default set is space, tab, line feed and carriage return; inner runs stay.
      {"TRIM",
       default_chars,
       {"chr(10) || chr(13) || ' \tmixed   spaces\t ' || chr(10)"},
       {},
       "mixed   spaces"},
      {"LTRIM", default_chars, {"chr(9) || 'world  '"}, {}, "world  "},
      {"RTRIM", default_chars, {"'  world' || chr(13) || chr(9)"}, {}, "  world"},
      {"TRIM", given_chars, {"'xxhelloxx'", "'x'"}, {}, "hello"},
      {"LTRIM", given_chars, {"'xyhelloyx'", "'yx'"}, {}, "helloyx"},
      {"RTRIM", given_chars, {"'xyhelloyx'", "'yx'"}, {}, "xyhello"},
      {"TRIM", default_chars, {}, {}, "NULL"},
  });
}

// A negative start counts from the end. 'Hello World' has 11 characters, so -5 means position 11 -
// 5 + 1 = 7, the W, and five characters from there are World. The case that starts at 7 without a
// length reaches the same text by the positive road.
TEST(StringValues, Substrings) {
  const std::vector<Param> with_length = {{"expr", "c1"}, {"start", "c4"}, {"length", "c5"}};
  // The count is held in c4, so an empty number list tests a NULL count, which gives NULL. A count
  // of 0 gives the empty text, and a count above the length gives the whole text without padding.
  const std::vector<Param> side = {{"expr", "c1"}, {"n", "c4"}};
  expect_duckdb_values({
      {"SUBSTR", with_length, {"'Hello World'"}, {"-5", "5"}, "World"},
      {"SUBSTR",
       {{"expr", "c1"}, {"start", "c4"}, {"length", ""}},
       {"'Hello World'"},
       {"7"},
       "World"},
      {"SUBSTR", with_length, {"'Hello'"}, {"1", "0"}, ""},
      {"SUBSTR", with_length, {"'h\xC3\xA9llo'"}, {"2", "2"}, "\xC3\xA9l"},
      {"LEFT", side, {"'abcdef'"}, {"3"}, "abc"},
      {"LEFT", side, {"'hi'"}, {"10"}, "hi"},
      {"LEFT", side, {"'x'"}, {"0"}, ""},
      {"RIGHT", side, {"'abcdef'"}, {"3"}, "def"},
      {"RIGHT", side, {"'x'"}, {}, "NULL"},
      {"RIGHT",
       side,
       {"'\xE2\x82\xAC"
        "100'"},
       {"4"},
       "\xE2\x82\xAC"
       "100"},
  });
}

TEST(StringValues, SearchAndNthOccurrence) {
  // The DuckDB SQL for the N-th occurrence lists the starts from 1 to LENGTH(c1) + 1 - LENGTH(c2),
  // keeps those where the substring matches, takes the N-th one kept and turns a missing one into
  // 0. The cases below test the ends of that list.
  const std::vector<Param> nth = {{"expr", "c1"}, {"search", "c2"}, {"instance", "c4"}};
  // For 'aaa' and 'aa' the starts are 1 and 2 and both match, so occurrence 2 is at 2 and
  // occurrence 3 gives 0. For 'ab' and 'abc' the last start would be 0, so the list is empty and
  // the answer 0. For the empty substring in 'abc' the starts run to 4, one past the last
  // character, so the fourth occurrence is 4.
  expect_duckdb_values({
      {"POSITION", kExprSearch, {"'Hello World'", "'World'"}, {}, "7"},
      {"POSITION", kExprSearch, {"'abc'", "''"}, {}, "1"},
      {"POSITION",
       kExprSearch,
       {"'\xE2\x82\xAC"
        "100'",
        "'1'"},
       {},
       "2"},
      {"STRPOS",
       {{"expr", "c1"}, {"search", "c2"}, {"instance", ""}},
       {"'test'", "'xyz'"},
       {},
       "0"},
      {"STRPOS", nth, {"'Hello Hello World'", "'Hello'"}, {"2"}, "7"},
      {"STRPOS", nth, {"'ABCABCABC'", "'ABC'"}, {"3"}, "7"},
      // Matches overlap; an occurrence past the last match gives 0.
      {"STRPOS", nth, {"'aaa'", "'aa'"}, {"2"}, "2"},
      {"STRPOS", nth, {"'aaa'", "'aa'"}, {"3"}, "0"},
      {"STRPOS", nth, {"'ab'", "'abc'"}, {"1"}, "0"},
      // The empty substring matches at every start.
      {"STRPOS", nth, {"'abc'", "''"}, {"4"}, "4"},
      // Positions count code points.
      {"STRPOS", nth, {"'\xE2\x82\xAC-\xE2\x82\xAC-'", "'-'"}, {"2"}, "4"},
      // Any NULL input gives NULL, not 0.
      {"STRPOS", nth, {"'aaa'", "'a'"}, {}, "NULL"},
      {"STRPOS", nth, {"'aaa'", "NULL"}, {"1"}, "NULL"},
      {"STARTS_WITH",
       kExprSearch,
       {"'\xE2\x82\xAC"
        "100'",
        "'\xE2\x82\xAC'"},
       {},
       "true"},
      {"STARTS_WITH", kExprSearch, {"'abc'", "''"}, {}, "true"},
      {"ENDS_WITH", kExprSearch, {"'100\xE2\x82\xAC'", "'\xE2\x82\xAC'"}, {}, "true"},
      {"ENDS_WITH", kExprSearch, {"''", "'abc'"}, {}, "false"},
      {"ENDS_WITH", kExprSearch, {"'x'", "NULL"}, {}, "NULL"},
  });
}

// With a limit, the last piece holds all that is left, delimiters included. For 'a-b-c-d' at 3 the
// SQL keeps the first two pieces, joins the others with a delimiter before each to -c-d, and cuts
// that first delimiter off, which leaves c-d.
TEST(StringValues, SplittingWithALimit) {
  const std::vector<Param> limited = {{"expr", "c1"}, {"delimiter", "'-'"}, {"limit", "c4"}};
  // Both the text and the delimiter are columns here, so the case with no texts has the two of
  // them NULL at once. An empty text splits into one empty piece, which DuckDB writes as [''] when
  // it casts the list to VARCHAR.
  const std::vector<Param> plain = {{"expr", "c1"}, {"delimiter", "c2"}, {"limit", ""}};
  // A delimiter held in a column is put before each piece of the rest inside a lambda.
  const std::vector<Param> held = {{"expr", "c1"}, {"delimiter", "c2"}, {"limit", "c4"}};
  // SPLIT_PART gives the empty text for an index past the last piece, such as 99 for a date of
  // three parts, and NULL for a NULL text. The two results must stay apart, and run() returns the
  // second as NULL.
  const std::vector<Param> part = {{"expr", "c1"}, {"delimiter", "c2"}, {"index", "c4"}};
  // The two-character delimiter checks that the leading cut uses the delimiter's length: 'a--b--c'
  // at 2 joins the rest to --b--c and reads it from position LENGTH + 1 = 3, which gives b--c. A
  // limit above the number of pieces returns them all unchanged, and a NULL limit or delimiter
  // gives NULL.
  expect_duckdb_values({
      {"SPLIT", plain, {"'apple,banana,cherry'", "','"}, {}, "[apple, banana, cherry]"},
      {"SPLIT", plain, {"''", "','"}, {}, "['']"},
      {"SPLIT", plain, {}, {}, "NULL"},
      {"SPLIT", limited, {"'a-b-c-d'"}, {"3"}, "[a, b, c-d]"},
      {"SPLIT", limited, {"'a-b-c-d'"}, {"4"}, "[a, b, c, d]"},
      {"SPLIT", limited, {"'a-b-c-d'"}, {"10"}, "[a, b, c, d]"},
      {"SPLIT", limited, {"'a-b-c-d'"}, {"1"}, "[a-b-c-d]"},
      {"SPLIT", limited, {"'a-b-c-d'"}, {}, "NULL"},
      {"SPLIT", held, {"'a--b--c'", "'--'"}, {"2"}, "[a, b--c]"},
      {"SPLIT", held, {"'a--b--c'", "'--'"}, {"1"}, "[a--b--c]"},
      {"SPLIT", held, {"'a--b--c'", "'--'"}, {"5"}, "[a, b, c]"},
      {"SPLIT", held, {"'a--b--c'"}, {"2"}, "NULL"},
      {"SPLIT_PART", part, {"'2024-01-15'", "'-'"}, {"2"}, "01"},
      {"SPLIT_PART", part, {"'2024-01-15'", "'-'"}, {"99"}, ""},
      {"SPLIT_PART", part, {"'single'", "'-'"}, {"1"}, "single"},
      {"SPLIT_PART", part, {}, {"1"}, "NULL"},
  });
}

// A limit below 1 has no last piece to hold the rest: one held in a column fails on both
// roads, where the slices gave the pieces twice ([a, b, a-b] for 'a-b' at 0).
TEST(StringValues, SplittingFailsAtALimitBelowOne) {
  // The limit is a column, so its value is not known when the SQL is written and the refusal has
  // to happen while the query runs, through the error() call that the SQL carries.
  const Query q = call("SPLIT", {{"expr", "c1"}, {"delimiter", "'-'"}, {"limit", "c4"}});
  for (const std::string& sql : {q.tree_sql("F", kDuck), q.template_sql("F", kDuck)}) {
    // Both 0 and a negative limit are tried, since the rule is a comparison with 1 and not a test
    // for 0.
    for (const char* limit : {"0", "-2"}) {
      try {
        // run() is called while the failure message is being put together. When the query fails as
        // expected, it throws before the message is complete, so no failure is recorded and
        // control goes to the catch. When the query returns a value, the message is finished with
        // that value and the test fails.
        ADD_FAILURE() << limit << " gave " << run(sql, {"'a-b'"}, {limit}) << ": " << sql;
      } catch (const std::exception& e) {
        // The text is searched for and not compared whole, so words that the engine puts around it
        // do not matter. The check also tells the intended refusal apart from another error, such
        // as SQL that does not bind.
        EXPECT_NE(std::string(e.what()).find("SPLIT() takes a limit of 1 or more"),
                  std::string::npos)
            << e.what();
      }
    }
  }
}

TEST(StringValues, CharactersReplacementAndDistances) {
  const std::vector<Param> replace = {{"expr", "c1"}, {"search", "c2"}, {"replace", "c3"}};
  // These entries call their arguments expr1 and expr2, not expr and search, so the shared lists
  // at the top of the chapter do not fit them.
  const std::vector<Param> two = {{"expr1", "c1"}, {"expr2", "c2"}};
  // CHR and CODEPOINT undo each other: 128512 gives the four-byte emoji and the emoji gives 128512
  // back, and CODEPOINT reads the first character alone, so 'ABC' gives 65. In TRANSLATE, 'ab' to
  // 'X' turns a into X and drops b, which has no partner, so 'abc' becomes Xc. 'karolin' and
  // 'kathrin' differ at the third, fourth and fifth letters, and 'kitten' to 'sitting' takes two
  // changes and one insertion.
  expect_duckdb_values({
      {"CHR", {{"expr", "c4"}}, {}, {"128512"}, "\xF0\x9F\x98\x80"},
      {"CHR", {{"expr", "c4"}}, {}, {"8364"}, "\xE2\x82\xAC"},
      {"CHR", {{"expr", "c4"}}, {}, {}, "NULL"},
      {"CODEPOINT", kExpr, {"'\xF0\x9F\x98\x80'"}, {}, "128512"},
      {"CODEPOINT",
       kExpr,
       {"'\xE2\x82\xAC"
        "100'"},
       {},
       "8364"},
      {"CODEPOINT", kExpr, {"'ABC'"}, {}, "65"},
      {"REPLACE", replace, {"'ABCABC'", "'ABC'", "'X'"}, {}, "XX"},
      {"REPLACE",
       {{"expr", "c1"}, {"search", "c2"}, {"replace", ""}},
       {"'foo-bar-baz'", "'-'"},
       {},
       "foobarbaz"},
      {"TRANSLATE",
       {{"expr", "c1"}, {"from", "c2"}, {"to", "c3"}},
       {"'Hello World'", "'ol'", "'OL'"},
       {},
       "HeLLO WOrLd"},
      {"TRANSLATE",
       {{"expr", "c1"}, {"from", "c2"}, {"to", "c3"}},
       {"'abc'", "'ab'", "'X'"},
       {},
       "Xc"},
      {"HAMMING_DISTANCE", two, {"'karolin'", "'kathrin'"}, {}, "3"},
      {"LEVENSHTEIN_DISTANCE", two, {"'kitten'", "'sitting'"}, {}, "3"},
  });
}

// Trino's emulations (ENDS_WITH, LEFT, RIGHT, SPLIT_PART) are plain CASE expressions over
// LENGTH, SUBSTRING and COALESCE, so their rules run unchanged in DuckDB.
TEST(StringValues, TrinoEmulationsKeepTheirEdgeRules) {
  // The count lies in c4, not in the SQL, so each CASE branch is chosen while the query runs and
  // the same text serves negative, zero, ordinary and NULL counts.
  const std::vector<Param> side = {{"expr", "c1"}, {"n", "c4"}};
  // The numbers follow the CASE branches. LEFT of a five-letter word at -2 takes GREATEST(5 - 2,
  // 0) = 3 characters, and at -7 it takes 0. RIGHT at -1 reads from position 1 - (-1) = 2, and at
  // -7 from position 8, past the end, which gives the empty text. RIGHT of a four-letter word at 2
  // reads from 4 + 1 - 2 = 3.
  const std::vector<Value> cases = {
      {"ENDS_WITH", kExprSearch, {"'Hello World'", "'World'"}, {}, "true"},
      {"ENDS_WITH", kExprSearch, {"'Hello World'", "'world'"}, {}, "false"},
      {"ENDS_WITH", kExprSearch, {"'ting'", "'testing'"}, {}, "false"},
      {"ENDS_WITH", kExprSearch, {"''", "''"}, {}, "true"},
      {"ENDS_WITH", kExprSearch, {"'100\xE2\x82\xAC'", "'\xE2\x82\xAC'"}, {}, "true"},
      // The NULL test comes first: a NULL string with an empty suffix is NULL.
      {"ENDS_WITH", kExprSearch, {"NULL", "''"}, {}, "NULL"},
      {"LEFT", side, {"'abcdef'"}, {"3"}, "abc"},
      {"LEFT", side, {"'hi'"}, {"10"}, "hi"},
      {"LEFT", side, {"'x'"}, {"-1"}, ""},
      // A negative count leaves that many characters off the other end, as DuckDB does.
      {"LEFT", side, {"'h\xC3\xA9llo'"}, {"-2"}, "h\xC3\xA9l"},
      {"LEFT", side, {"'hello'"}, {"-7"}, ""},
      {"RIGHT", side, {"'h\xC3\xA9llo'"}, {"-1"}, "\xC3\xA9llo"},
      {"RIGHT", side, {"'hello'"}, {"-7"}, ""},
      // A NULL string is NULL whatever the count.
      {"LEFT", side, {"NULL"}, {"0"}, "NULL"},
      {"LEFT", side, {"NULL"}, {"-2"}, "NULL"},
      {"RIGHT", side, {"NULL"}, {"0"}, "NULL"},
      {"LEFT", side, {"NULL"}, {"2"}, "NULL"},
      {"RIGHT", side, {"'abcdef'"}, {"3"}, "def"},
      {"RIGHT", side, {"'caf\xC3\xA9'"}, {"2"}, "f\xC3\xA9"},
      {"RIGHT", side, {"'x'"}, {}, "NULL"},
      {"SPLIT_PART",
       {{"expr", "c1"}, {"delimiter", "c2"}, {"index", "c4"}},
       {"'2024-01-15'", "'-'"},
       {"99"},
       ""},
      {"SPLIT_PART",
       {{"expr", "c1"}, {"delimiter", "c2"}, {"index", "c4"}},
       {"'2024-01-15'", "'-'"},
       {},
       "NULL"},
  };
  // Only the tree road is run. The golden table holds the same Trino text for both roads of these
  // four functions when their arguments are columns, so running the template would repeat the
  // query.
  for (const Value& c : cases) {
    // Of the four functions SPLIT_PART is the one whose SQL divides, to count its pieces; the
    // rewrite finds nothing to change in the others.
    const std::string sql =
        trino_division_in_duckdb(call(c.function, c.params).tree_sql("F", kTrino));
    EXPECT_EQ(run(sql, c.texts, c.numbers), c.expected) << sql;
  }
}

// BigQuery's SPLIT_PART subscripts the split pieces with SAFE_ORDINAL (ORDINAL fails past the
// last piece) and counts a negative index from the last piece: both roads, run in DuckDB with
// SAFE_ORDINAL written as a macro of its documented meaning (NULL below 1), give the piece
// DuckDB's split_part gives.
TEST(StringValues, BigquerySplitPartGivesDuckDbsPiece) {
  // The static is set up once by a lambda called on the spot, so the macros exist before the first
  // query and stay for the whole test. Being static, db can be used inside the lambdas below
  // without a capture.
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    // The CASE has no ELSE, so an index below 1, or a NULL one, gives NULL. As a plain function
    // that hands the index through, the macro fits inside the brackets of a list subscript, where
    // DuckDB then reads the piece at that position. DuckDB does not distinguish upper and lower
    // case in function names, so SAFE_ORDINAL finds it.
    d.query("CREATE MACRO safe_ordinal(i) AS CASE WHEN i >= 1 THEN i END");
    return d;
  }();
  // The generated SQL is placed over a one-row subquery whose columns bear the names it refers to:
  // c1, c2 and c4. run() is not used because it takes no connection, and these queries need the
  // one that has the macro.
  const auto value = [](const std::string& sql, const std::string& text,
                        const std::string& delimiter, const std::string& index) {
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" + text +
                                 " AS VARCHAR) AS c1, CAST(" + delimiter +
                                 " AS VARCHAR) AS c2, CAST(" + index + " AS BIGINT) AS c4)");
    // at() checks the index, so a query that returned no row would throw and not read past the
    // end. The result was cast to VARCHAR in the query, which is why as_str() applies to every
    // value that is not NULL.
    const pycompat::Value& v = result.rows.at(0).at(0);
    // NULL is turned into the word NULL so that it stays different from the empty text. SPLIT_PART
    // gives both, NULL for a NULL input and the empty text for a missing piece, and a mix-up of
    // the two has to show.
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  const auto in_duckdb = [](std::string sql) {
    // BigQuery quotes names with backticks and DuckDB with double quotes. The exchange covers the
    // whole text, which works as long as no literal in it holds a backtick.
    std::replace(sql.begin(), sql.end(), '`', '"');
    return sql;
  };
  const Query q = call("SPLIT_PART", {{"expr", "c1"}, {"delimiter", "c2"}, {"index", "c4"}});
  struct Case {
    const char* text;
    const char* delimiter;
    const char* index;
  };
  // With three pieces, -1 is the last one and -3 the first, while -4, 0 and 99 lie outside. The
  // list also has a NULL index, a NULL text, an empty text, and an empty delimiter, at which
  // DuckDB splits into characters.
  const Case cases[] = {
      {"'a,b,c'", "','", "2"},    {"'a,b,c'", "','", "99"}, {"'a,b,c'", "','", "0"},
      {"'a,b,c'", "','", "-1"},   {"'a,b,c'", "','", "-3"}, {"'a,b,c'", "','", "-4"},
      {"'a,b,c'", "','", "NULL"}, {"NULL", "','", "1"},     {"''", "','", "1"},
      {"'abc'", "''", "2"},
  };
  for (const Case& c : cases) {
    // The expected piece is asked of DuckDB through the tree road and not written in the test, so
    // the test states an equality between engines. Fixed values for DuckDB itself are in
    // SplittingWithALimit.
    const std::string expected = value(q.tree_sql("F", kDuck), c.text, c.delimiter, c.index);
    for (const std::string& sql : {q.tree_sql("F", kBq), q.template_sql("F", kBq)}) {
      EXPECT_EQ(value(in_duckdb(sql), c.text, c.delimiter, c.index), expected)
          << c.text << " " << c.index << ": " << sql;
    }
  }
}

// SPLIT_PART on Trino and DataFusion gives DuckDB's piece for an index of 0 or below: both
// roads, run in the sandbox's DuckDB with each engine's split_part written as a macro of its
// documented rules (Trino: fails on an index below 1 and is NULL past the last piece;
// DataFusion: fails on 0).
TEST(StringValues, TrinoAndDataFusionSplitPartGiveDuckDbsPiece) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
    // The macro has a name of its own so that split_part in its body still means DuckDB's
    // function. The index is tested before the call, so an index that Trino would refuse ends in
    // an error here, and SQL that passes a count below 1 straight on cannot give the right answer
    // by DuckDB's more lenient rule.
    d.query(
        "CREATE MACRO trino_splitpart(s, d, i) AS CASE WHEN s IS NULL OR d IS NULL OR i IS NULL "
        "THEN NULL WHEN i <= 0 THEN error('Index must be greater than zero') "
        "WHEN i > len(string_split(s, d)) THEN NULL ELSE split_part(s, d, i) END");
    // DataFusion's function takes a negative index and counts from the last piece as DuckDB's
    // does, so the macro passes those on and stops at 0 alone. A NULL argument is handled first,
    // because NULL = 0 is not true and would fall through to the call.
    d.query(
        "CREATE MACRO df_splitpart(s, d, i) AS CASE WHEN s IS NULL OR d IS NULL OR i IS NULL "
        "THEN NULL WHEN i = 0 THEN error('field position must not be zero') "
        "ELSE split_part(s, d, i) END");
    return d;
  }();
  const auto value = [](const std::string& sql, const std::string& text,
                        const std::string& delimiter, const std::string& index) {
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" + text +
                                 " AS VARCHAR) AS c1, CAST(" + delimiter +
                                 " AS VARCHAR) AS c2, CAST(" + index + " AS BIGINT) AS c4)");
    const pycompat::Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  // The SQL of either engine is made runnable in DuckDB: first the integer division, then the
  // calls to split_part, which are sent to the macro named by the caller. Without the second step
  // DuckDB's own function would answer, and the engine's refusals would not be seen.
  const auto in_duckdb = [](std::string sql, const std::string& macro) {
    // The Trino SQL counts pieces with a division and passes the count on as an index, so the
    // result has to remain an integer. SQL without a division goes through unchanged.
    sql = trino_division_in_duckdb(std::move(sql));
    const std::string to = macro + "(";
    // Both spellings are replaced because the search is case-sensitive and the roads may write the
    // name either way. The macros are spelt splitpart, without the underscore, so the second pass
    // does not find the calls that the first has already renamed.
    for (const std::string name : {"SPLIT_PART(", "split_part("}) {
      for (std::size_t at = sql.find(name); at != std::string::npos;
           at = sql.find(name, at + to.size()))
        sql.replace(at, name.size(), to);
    }
    return sql;
  };
  const Query q = call("SPLIT_PART", {{"expr", "c1"}, {"delimiter", "c2"}, {"index", "c4"}});
  // The range reaches two steps before the first of three pieces and one step past the last. For
  // 'a,b,c' the Trino SQL counts (5 - 3) / 1 + 1 = 3 pieces, so -1 becomes 3 + 1 - 1 = 3, -3
  // becomes 1, and -4 becomes 0, which is below 1 and gives the empty text without a call to
  // split_part.
  const char* const indexes[] = {"-5", "-4", "-3", "-2", "-1", "0", "1", "3", "4", "NULL"};
  // 'aaa' split at 'aa' tests the division by the delimiter's length: one character is left after
  // the removal, so (3 - 1) / 2 + 1 = 2 pieces, the empty text and a. 'a,,b' has an empty piece in
  // the middle, which must not be taken for a missing one. At an empty delimiter the number of
  // pieces is the number of characters, 5 for the accented word.
  const std::pair<const char*, const char*> texts[] = {
      {"'a,b,c'", "','"}, {"'a,,b'", "','"}, {"'aaa'", "'aa'"}, {"'h\xC3\xA9llo'", "''"},
      {"''", "','"},      {"''", "''"},      {"NULL", "','"}};
  for (const auto& [text, delimiter] : texts) {
    for (const char* index : indexes) {
      const std::string expected = value(q.tree_sql("F", kDuck), text, delimiter, index);
      // Each language is paired with the macro that has its rules. A wrong pairing would test the
      // SQL against the other engine's refusals: a negative index fails in one macro and is
      // accepted in the other.
      for (const auto& [language, macro] :
           {std::pair{kTrino, "trino_splitpart"}, std::pair{kDf, "df_splitpart"}}) {
        for (const std::string& sql : {q.tree_sql("F", language), q.template_sql("F", language)}) {
          EXPECT_EQ(value(in_duckdb(sql, macro), text, delimiter, index), expected)
              << text << " " << delimiter << " " << index << ": " << sql;
        }
      }
    }
  }
}

// STRPOS's N-th occurrence on Trino gives DuckDB's position on both roads: the empty
// substring is found at every start, the occurrence 0 finds nothing and one below 0 counts
// from the last match; run in DuckDB with Trino's strpos written as a macro of its rules (1
// for the empty substring, a failure for an occurrence below 1, overlapping matches) and its
// array functions as DuckDB's.
TEST(StringValues, TrinoNthOccurrenceGivesDuckDbsPosition) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
    // One macro with two forms, chosen by the number of arguments, since the Trino SQL may call
    // strpos with or without an occurrence. range() leaves out its end, so the starts run from 1
    // to length + 1. A start too near the end gives a shorter substring, which does not match, so
    // no upper limit by the search text's length is needed.
    d.query(
        "CREATE MACRO trino_strpos(s, t) AS strpos(s, t), (s, t, n) AS CASE WHEN s IS NULL OR t "
        "IS NULL OR n IS NULL THEN NULL WHEN n <= 0 THEN error('instance must be positive') WHEN "
        "t = '' THEN 1 ELSE coalesce(list_extract(list_filter(range(1, length(s) + 2), i -> "
        "substring(s, i, length(t)) = t), n), 0) END");
    // A negative position counts from the end of the list and a position past it gives NULL, which
    // list_extract does already. The macro adds the failure at position 0, so SQL that lets an
    // occurrence of 0 reach element_at is caught.
    d.query(
        "CREATE MACRO trino_element_at(a, i) AS CASE WHEN i = 0 THEN error('SQL array indices "
        "start at 1') ELSE list_extract(a, i) END");
    return d;
  }();
  // The flag says whether the text is Trino's. The same function runs the reference SQL, which has
  // to reach DuckDB untouched.
  const auto value = [](std::string sql, const std::string& text, const std::string& search,
                        const std::string& occurrence, bool trino) {
    // The names are matched in upper case and as bare text, without a look at what stands before
    // them. That is why the reference SQL must not pass through: its LIST_FILTER( contains FILTER(
    // and would be broken by the replacement. GENERATE_SERIES stands in for SEQUENCE, as both
    // include their end.
    for (const auto& [name, to] : {std::pair<std::string, std::string>{"STRPOS(", "trino_strpos("},
                                   {"ELEMENT_AT(", "trino_element_at("},
                                   {"FILTER(", "list_filter("},
                                   {"SEQUENCE(", "generate_series("}}) {
      if (!trino) break;
      // The search goes on behind the inserted name, so the new text is not searched again for the
      // same name and the loop ends.
      for (std::size_t at = sql.find(name); at != std::string::npos;
           at = sql.find(name, at + to.size()))
        sql.replace(at, name.size(), to);
    }
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" + text +
                                 " AS VARCHAR) AS c1, CAST(" + search +
                                 " AS VARCHAR) AS c2, CAST(" + occurrence + " AS BIGINT) AS c4)");
    const pycompat::Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  // Text, substring and occurrence are all columns, so the builders cannot take the short form
  // that the golden table shows for a written substring and a written positive occurrence.
  const Query q = call("STRPOS", {{"expr", "c1"}, {"search", "c2"}, {"instance", "c4"}});
  for (const auto& [text, search] : std::vector<std::pair<std::string, std::string>>{
           {"'abc'", "''"}, {"'abab'", "'ab'"}, {"'aaa'", "'aa'"}, {"''", "''"}, {"NULL", "''"}}) {
    // For 'abab' and 'ab' the matches start at 1 and 3. Occurrence 2 and occurrence -1 both give
    // 3, occurrence 1 gives 1, and 0, 4, 5 and -5 find nothing and give 0. NULL gives NULL, which
    // the word returned by value() keeps apart from 0.
    for (const char* occurrence : {"-5", "-1", "0", "1", "2", "4", "5", "NULL"}) {
      // The last argument is false here and true below: the DuckDB text runs on the engine's own
      // functions, the Trino text on the macros.
      const std::string expected = value(q.tree_sql("F", kDuck), text, search, occurrence, false);
      for (const std::string& sql : {q.tree_sql("F", kTrino), q.template_sql("F", kTrino)}) {
        EXPECT_EQ(value(sql, text, search, occurrence, true), expected)
            << text << " " << search << " " << occurrence << ": " << sql;
      }
    }
  }
}

// SPLIT at an empty delimiter gives DuckDB's characters on Trino and DataFusion, on both
// roads, for a delimiter written or held in a column, and on Trino with a limit too: run in
// DuckDB with Trino's split (with and without a limit) written as a macro that fails on the
// empty delimiter, its slice as one that takes a length, and DataFusion's string_to_array as one
// that keeps the text whole there and splits it into characters at a NULL delimiter.
TEST(StringValues, SplitAtAnEmptyDelimiterGivesCharacters) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
    // The two forms match Trino's split with and without a limit. In the second the first l - 1
    // pieces are kept and the rest is joined with the delimiter before each piece, the first of
    // which substr then cuts off. The empty delimiter is refused before string_split can see it,
    // because DuckDB would split into characters there and hide a missing special case in the
    // generated SQL.
    d.query(
        "CREATE MACRO trino_split(s, d) AS CASE WHEN s IS NULL OR d IS NULL THEN NULL WHEN d = '' "
        "THEN error('The delimiter may not be the empty string') ELSE string_split(s, d) END, "
        "(s, d, l) AS CASE WHEN s IS NULL OR d IS NULL OR l IS NULL THEN NULL WHEN d = '' THEN "
        "error('The delimiter may not be the empty string') WHEN l < 1 THEN error('Limit must "
        "be positive') WHEN len(string_split(s, d)) <= l THEN string_split(s, d) ELSE "
        "string_split(s, d)[1:l - 1] || [substr(array_to_string(list_transform(string_split(s, "
        "d)[l:], x -> d || x), ''), length(d) + 1)] END");
    // Trino's slice takes a start and a length, DuckDB's list_slice a start and an end that is
    // included, hence s + n - 1. Characters 1 to limit - 1 are asked for as slice(a, 1, limit -
    // 1): at limit 2 that is start 1, length 1, end 1.
    d.query(
        "CREATE MACRO trino_slice(a, s, n) AS CASE WHEN n < 0 THEN error('The length must not be "
        "negative') ELSE list_slice(a, s, s + n - 1) END");
    // The order of the tests matters: a NULL text gives NULL before the delimiter is looked at,
    // and a NULL delimiter means characters, not NULL. An empty delimiter leaves the text whole as
    // the one piece of the list, so SQL that passes '' on would give [abc] where DuckDB gives [a,
    // b, c].
    d.query(
        "CREATE MACRO df_string_to_array(s, d) AS CASE WHEN s IS NULL THEN NULL WHEN d IS NULL "
        "THEN string_split(s, '') WHEN d = '' THEN [s] ELSE string_split(s, d) END");
    // One parameter is enough, since the DataFusion SQL run here wraps a single value, the empty
    // text that stands for an empty input.
    d.query("CREATE MACRO make_array(x) AS [x]");
    return d;
  }();
  // The limit defaults to NULL for the calls whose SQL has no limit and so does not read c4. The
  // column is bound all the same, so one query text serves both parts of the test.
  const auto value = [](std::string sql, const std::string& text, const std::string& delimiter,
                        bool engine, const std::string& limit = "NULL") {
    for (const auto& [name, to] : {std::pair<std::string, std::string>{"SPLIT(", "trino_split("},
                                   {"SLICE(", "trino_slice("},
                                   {"string_to_array(", "df_string_to_array("}}) {
      if (!engine) break;
      for (std::size_t at = sql.find(name); at != std::string::npos;
           at = sql.find(name, at + to.size())) {
        // A name is replaced only where it stands alone. SPLIT( also ends longer names such as
        // STR_SPLIT(, and the character before it, a letter, digit or underscore, shows that. The
        // test at > 0 guards the read of at - 1, and the cast to unsigned char is needed because
        // isalnum is undefined for negative values, which UTF-8 bytes can have as plain char.
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(sql[at - 1])) || sql[at - 1] == '_'))
          continue;
        sql.replace(at, name.size(), to);
      }
    }
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" + text +
                                 " AS VARCHAR) AS c1, CAST(" + delimiter +
                                 " AS VARCHAR) AS c2, CAST(" + limit + " AS BIGINT) AS c4)");
    const pycompat::Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  // The delimiter is given once as the column c2 and once as a written empty literal. In the
  // second form the builders know the value while they write the SQL, in the first the SQL has to
  // test it, so the two take different branches.
  for (const std::string given : {"c2", "''"}) {
    const Query q = call("SPLIT", {{"expr", "c1"}, {"delimiter", given}, {"limit", ""}});
    for (const char* text : {"'abc'", "''", "'a,b'", "'h\xC3\xA9'", "NULL"}) {
      for (const char* delimiter : {"''", "','", "NULL"}) {
        // A written delimiter makes the SQL independent of c2, so one round is enough and the
        // other column values are skipped.
        if (given == "''" && std::string(delimiter) != "''") continue;
        // The expected list comes from DuckDB, whose split gives the characters at an empty
        // delimiter: 'abc' gives [a, b, c]. The comma rounds check that the special case leaves
        // ordinary splits alone, and the NULL rounds that a NULL delimiter is not taken for an
        // empty one.
        const std::string expected = value(q.tree_sql("F", kDuck), text, delimiter, false);
        for (const LanguageEnum language : {kTrino, kDf}) {
          for (const std::string& sql : {q.tree_sql("F", language), q.template_sql("F", language)})
            EXPECT_EQ(value(sql, text, delimiter, true), expected)
                << text << " " << delimiter << ": " << sql;
        }
      }
    }
  }
  // With a limit held in a column, Trino's split, which fails on the empty delimiter too.
  for (const std::string given : {"c2", "''"}) {
    const Query q = call("SPLIT", {{"expr", "c1"}, {"delimiter", given}, {"limit", "c4"}});
    for (const char* text : {"'abc'", "''", "'a,b,c'", "'h\xC3\xA9!'", "NULL"}) {
      for (const char* delimiter : {"''", "','", "NULL"}) {
        if (given == "''" && std::string(delimiter) != "''") continue;
        // For 'abc' at an empty delimiter, limit 1 gives the whole text as one piece, limit 2
        // gives a and bc, and limit 5 is above the three characters and gives them all. 'a,b,c'
        // has exactly five characters, so 5 also meets the boundary of the comparison LENGTH <=
        // limit.
        for (const char* limit : {"1", "2", "5", "NULL"}) {
          const std::string expected = value(q.tree_sql("F", kDuck), text, delimiter, false, limit);
          for (const std::string& sql : {q.tree_sql("F", kTrino), q.template_sql("F", kTrino)})
            EXPECT_EQ(value(sql, text, delimiter, true, limit), expected)
                << text << " " << delimiter << " " << limit << ": " << sql;
        }
      }
    }
  }
}

// TITLE gives DuckDB's words on Trino and DataFusion, on both roads: a word runs to the next
// tab, line feed, form feed, carriage return or space (not to a hyphen or an apostrophe, as
// the dialects' INITCAP has it), runs of whitespace become one space, and a text of spaces is
// kept. Run in DuckDB, with Trino's transform as DuckDB's list_transform and its array_join
// as a macro; DataFusion's text runs there with its btrim as a macro.
TEST(StringValues, TitleGivesDuckDbsWords) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
    // Trino's array_join gives '' for an empty array, DuckDB's array_to_string NULL; the join
    // here is with the one space TITLE joins with (DuckDB's separator must be constant).
    d.query(
        "CREATE MACRO trino_array_join(a, s) AS CASE WHEN a IS NULL OR s IS NULL THEN NULL WHEN "
        "len(a) = 0 THEN '' ELSE array_to_string(a, ' ') END");
    // DuckDB's two-argument trim removes a set of characters from both ends, the part that btrim
    // plays in the DataFusion SQL.
    d.query("CREATE MACRO btrim(s, c) AS trim(s, c)");
    return d;
  }();
  // No flag is needed here, since the reference SQL is not changed by the replacements: the DuckDB
  // tree writes LIST_TRANSFORM in upper case and does not call array_join, so it can pass through
  // the same function as the others.
  const auto value = [](std::string sql, const std::string& text) {
    for (const auto& [name, to] :
         {std::pair<std::string, std::string>{"array_join(", "trino_array_join("},
          {"transform(", "list_transform("}}) {
      for (std::size_t at = sql.find(name); at != std::string::npos;
           at = sql.find(name, at + to.size())) {
        // transform( is also the end of list_transform(, the name that replaces it. The look at
        // the character before keeps such a longer name whole.
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(sql[at - 1])) || sql[at - 1] == '_'))
          continue;
        sql.replace(at, name.size(), to);
      }
    }
    const auto result =
        db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" + text + " AS VARCHAR) AS c1)");
    const pycompat::Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  const Query q = call("TITLE", {{"expr", "c1"}});
  // The hyphen and the apostrophe stay inside a word, so 'hello-world' becomes Hello-world. The
  // doubled quote is SQL's way to write one apostrophe. A lone tab is not a text of spaces, so it
  // goes on to the split, has no word and gives the empty text. The vertical tab, chr(11), and the
  // no-break space, chr(160), are not among the five separators, so the b after them stays
  // lower-case.
  for (const char* text :
       {"'hello-world'", "'o''NEIL  the' || chr(9) || 'GREAT '", "'  x'", "'   '", "chr(9)",
        "chr(9) || 'ab' || chr(10)", "''", "NULL", "'\xC3\xA9LAN vital'", "'a' || chr(11) || 'b'",
        "'a' || chr(160) || 'b'"}) {
    // The tree road's DuckDB result is the standard for each text; CountingAndCaseByCodePoint pins
    // that standard to fixed values on both of DuckDB's roads.
    const std::string expected = value(q.tree_sql("F", kDuck), text);
    for (const LanguageEnum language : {kTrino, kDf}) {
      for (const std::string& sql : {q.tree_sql("F", language), q.template_sql("F", language)})
        EXPECT_EQ(value(sql, text), expected) << text << ": " << sql;
    }
  }
}

// LPAD and RPAD on Trino and BigQuery give DuckDB's '' for a negative length and DuckDB's cut
// text for an empty pad where no padding is needed (and fail where DuckDB fails), on both
// roads and for a length and a pad written or held in a column: run in DuckDB with their pads
// written as macros that are NULL when an argument is and fail on a negative length or an
// empty pad, and their GREATEST as NULL when an argument is.
TEST(StringValues, PadsGiveDuckDbsTextForANegativeLengthOrAnEmptyPad) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    // The two macros differ in the name of the pad function alone, so one text makes both. The
    // name strict_ plus the function keeps DuckDB's lpad and rpad free for the macro's body, and
    // the cast is there because they take an INTEGER while the lengths here are BIGINT.
    for (const char* pad : {"lpad", "rpad"}) {
      d.query(
          std::string("CREATE MACRO strict_") + pad +
          "(s, n, p) AS CASE WHEN s IS NULL OR n IS NULL OR p IS NULL THEN NULL WHEN n < 0 THEN " +
          "error('negative length') WHEN p = '' THEN error('empty pad') ELSE " + pad +
          "(s, CAST(n AS INTEGER), p) END");
    }
    // DuckDB's greatest skips NULL arguments, so greatest(NULL, 0) would be 0. Trino and BigQuery
    // give NULL, and the generated SQL relies on that to keep a NULL length NULL; without this
    // macro such a length would be run as 0.
    d.query(
        "CREATE MACRO strict_greatest(a, b) AS CASE WHEN a IS NULL OR b IS NULL THEN NULL "
        "ELSE greatest(a, b) END");
    return d;
  }();
  // The value over c1 = 'ab', c2 = pad, c4 = length, "failed" where the query fails.
  const auto value = [](std::string sql, const std::string& length, const std::string& pad,
                        bool engine) {
    std::replace(sql.begin(), sql.end(), '`', '"');
    for (const auto& [name, to] : {std::pair<std::string, std::string>{"LPAD(", "strict_lpad("},
                                   {"RPAD(", "strict_rpad("},
                                   {"GREATEST(", "strict_greatest("}}) {
      // For the reference SQL the loop is left at once, so DuckDB's own LPAD and RPAD decide,
      // including when they fail.
      if (!engine) break;
      for (std::size_t at = sql.find(name); at != std::string::npos;
           at = sql.find(name, at + to.size()))
        sql.replace(at, name.size(), to);
    }
    // A failure is turned into a result so that it can be the expected one. 'ab' at length 4 with
    // an empty pad needs two characters that the pad cannot supply; DuckDB fails there, and the
    // other engines have to fail as well instead of giving a short text.
    try {
      const auto result =
          db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST('ab' AS VARCHAR) AS c1, CAST(" +
                   pad + " AS VARCHAR) AS c2, CAST(" + length + " AS BIGINT) AS c4)");
      const pycompat::Value& v = result.rows.at(0).at(0);
      return v.is_none() ? std::string("NULL") : std::string(v.as_str());
    } catch (const std::exception&) {
      return std::string("failed");
    }
  };
  for (const char* function : {"LPAD", "RPAD"}) {
    // Around the two characters of 'ab': -3 is raised to 0 by GREATEST and gives the empty text, 1
    // cuts to a, 2 fits exactly, and 4 needs padding. With an empty pad the first four are
    // answered by the SUBSTRING branch, without a call to the pad function.
    for (const char* length : {"-3", "0", "1", "2", "4", "NULL"}) {
      const bool is_number = std::string(length) != "NULL";
      // The length is read from c4 and, where it is a number, also written into the SQL: -3
      // becomes the parameter #-3. A NULL length cannot be written in that form, so both entries
      // are then c4 and the same case runs twice.
      for (const std::string& given :
           {std::string("c4"), is_number ? std::string("#") + length : std::string("c4")}) {
        // The first part is how the call gives the pad, the second what c2 holds in the row. In
        // the last pair the pad is a written empty text while c2 is NULL, which shows that the
        // result follows the literal and does not read the column.
        for (const auto& [pad_given, pad] : {std::pair<std::string, std::string>{"c2", "'*'"},
                                             {"c2", "''"},
                                             {"c2", "NULL"},
                                             {"''", "NULL"}}) {
          const Query q = call(function, {{"expr", "c1"}, {"length", given}, {"pad", pad_given}});
          const std::string expected = value(q.tree_sql("F", kDuck), length, pad, false);
          for (const LanguageEnum language : {kTrino, kBq}) {
            for (const std::string& sql :
                 {q.tree_sql("F", language), q.template_sql("F", language)})
              EXPECT_EQ(value(sql, length, pad, true), expected)
                  << function << " " << length << " " << pad_given << " = " << pad << ": " << sql;
          }
        }
      }
    }
  }
}

// DataFusion's pads give the text unpadded for an empty pad where DuckDB's fail: a pad held in
// a column or written empty, or a feature that holds no written text or an empty one, is
// refused on both roads; a text that is not empty, written or held in a named constant (also
// through an alias of it), is DataFusion's own pad.
TEST(StringTrees, DatafusionPadsTakeOnlyAKnownPad) {
  lumora::shared::RequestContext context;
  // The scope is declared after the context it takes, so it is destroyed first and does not
  // outlast it.
  lumora::shared::RequestContextScope scope(context);
  struct Case {
    // The pad argument in the form that param_expr reads: a column, a literal, or the name of one
    // of the features that the query below defines.
    const char* pad;
    const char* sql;  // none where refused
  };
  const dm::TypePtr varchar = dm::make_scalar("VARCHAR");
  // Makes a named feature that holds one expression. The lambda refers to varchar by reference, so
  // it has to stay within this test; the held expression is moved into the argument list.
  const auto value = [&](const char* name, dm::ExprPtr held) {
    return catalogue_test::Call{name, "VALUE", {{"value", std::move(held)}}, varchar};
  };
  for (const char* function : {"LPAD", "RPAD"}) {
    // Four pads are refused: the column c2, the written empty text, E, which holds an empty text,
    // and U, which computes its value with UPPER and so holds no written text. Three are accepted:
    // '*' as written, K, which holds -, and A, an alias that leads to K. For the last two the SQL
    // has the text itself, not the feature's name.
    for (const Case& c : std::vector<Case>{{"c2", nullptr},
                                           {"''", nullptr},
                                           {"E", nullptr},
                                           {"U", nullptr},
                                           {"'*'", "PAD(\"c1\", \"c4\", '*')"},
                                           {"K", "PAD(\"c1\", \"c4\", '-')"},
                                           {"A", "PAD(\"c1\", \"c4\", '-')"}}) {
      // A query is built for each pad with all the helper features in it, and F is the one
      // rendered. U applies UPPER to a literal, so its value could be worked out, but the rule
      // asks for a written text and not for one that can be computed.
      const Query q(
          {{"c1", varchar}, {"c2", varchar}, {"c4", dm::make_scalar("BIGINT")}},
          {value("K", dm::Expression::LiteralVarchar("-")),
           value("E", dm::Expression::LiteralVarchar("")),
           {"U", "UPPER", {{"expr", param_expr("'-'")}}, varchar},
           {"A", "ALIAS", {{"feature", dm::Expression::Identifier("K")}}, varchar},
           {"F",
            function,
            {{"expr", param_expr("c1")}, {"length", param_expr("c4")}, {"pad", param_expr(c.pad)}},
            varchar}});
      // Road 0 is the tree and road 1 the template. The try lies inside the loop, so a refusal on
      // the first road does not keep the second from being tested.
      for (int road = 0; road < 2; ++road) {
        try {
          const std::string sql = road == 0 ? q.tree_sql("F", kDf) : q.template_sql("F", kDf);
          // Reaching this line with no SQL expected means that the pad was accepted although it
          // should have been refused. It is an ASSERT because the next line joins c.sql to a
          // string, which a null pointer must not reach.
          ASSERT_NE(c.sql, nullptr) << function << " " << c.pad << " was not refused: " << sql;
          // The expected text lacks its first letter, which is taken from the function's name: L
          // or R before PAD(. One table thus serves both functions.
          EXPECT_EQ(sql, std::string(function).substr(0, 1) + c.sql);
        } catch (const lumora::shared::UserException& e) {
          // An exception is right only for the pads without expected SQL. For an accepted pad this
          // check fails and prints the refusal's message.
          EXPECT_EQ(c.sql, nullptr) << e.what();
          EXPECT_EQ(e.code(), "STRING-PAD-NOT-SUPPORTED-DIALECT");
        }
      }
    }
  }
}

// LEFT and RIGHT on BigQuery give DuckDB's characters for a negative count: both roads, run
// in DuckDB with BigQuery's LEFT and RIGHT written as macros that fail on a negative count.
TEST(StringValues, BigqueryLeftRightGiveDuckDbsCharacters) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
    // Left to itself, DuckDB would accept a negative count, so SQL that forgot to convert it would
    // still give the right characters. The macro fails there instead, as BigQuery does. A NULL
    // count is not below 0 and goes on to left, which gives NULL.
    d.query(
        "CREATE MACRO bq_left(s, n) AS CASE WHEN n < 0 THEN error('negative length') "
        "ELSE left(s, n) END");
    d.query(
        "CREATE MACRO bq_right(s, n) AS CASE WHEN n < 0 THEN error('negative length') "
        "ELSE right(s, n) END");
    return d;
  }();
  // The flag keeps the reference SQL on DuckDB's own LEFT and RIGHT, which the same upper-case
  // names would otherwise send to the macros.
  const auto value = [](std::string sql, const std::string& text, const std::string& count,
                        bool bigquery) {
    std::replace(sql.begin(), sql.end(), '`', '"');
    for (const auto& [name, to] :
         {std::pair<std::string, std::string>{"LEFT(", "bq_left("}, {"RIGHT(", "bq_right("}}) {
      if (!bigquery) break;
      for (std::size_t at = sql.find(name); at != std::string::npos;
           at = sql.find(name, at + to.size()))
        sql.replace(at, name.size(), to);
    }
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" + text +
                                 " AS VARCHAR) AS c1, CAST(" + count + " AS BIGINT) AS c4)");
    const pycompat::Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  for (const char* function : {"LEFT", "RIGHT"}) {
    const Query q = call(function, {{"expr", "c1"}, {"n", "c4"}});
    for (const char* text : {"'h\xC3\xA9llo'", "''", "NULL"}) {
      // For the five-letter word, LEFT at -2 becomes GREATEST(5 - 2, 0) = 3 characters. At -5 the
      // count is exactly 0, and at -7 it would be -2 and is raised to 0, so both give the empty
      // text. A count of 7 is more than the text has and gives all of it.
      for (const char* count : {"-7", "-5", "-2", "0", "2", "7", "NULL"}) {
        const std::string expected = value(q.tree_sql("F", kDuck), text, count, false);
        for (const std::string& sql : {q.tree_sql("F", kBq), q.template_sql("F", kBq)}) {
          EXPECT_EQ(value(sql, text, count, true), expected) << text << " " << count << ": " << sql;
        }
      }
    }
  }
}

// SUBSTR on Trino, BigQuery and DataFusion gives DuckDB's characters for every start and
// length, a start of 0, a start before the beginning and a negative length among them: both
// roads, run in DuckDB with each engine's SUBSTR written as a macro of its rules (Trino: '' for
// a start of 0, a start before the beginning or a length of 0 or less; BigQuery: such starts
// read as 1 and a negative length fails; DataFusion: the part of the window inside the string
// and a negative length fails) and Trino's and BigQuery's GREATEST as theirs (NULL when an
// argument is). The connection is the evaluation sandbox's: DuckDB's own answer
// for a start before the beginning of an ASCII text changes with statistics propagation, which
// the sandbox turns off.
TEST(StringValues, SubstrGivesDuckDbsCharactersOnEveryEngine) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
    // The Trino SQL computes a length with GREATEST. DuckDB's version passes over NULL, so a NULL
    // length would become 0 and give the empty text where the engine gives NULL.
    d.query(
        "CREATE MACRO strict_greatest(a, b) AS CASE WHEN a IS NULL OR b IS NULL THEN NULL "
        "ELSE greatest(a, b) END");
    // The middle test is length(s) + st < 0, so a start of exactly -length is still inside: -5 on
    // 'hello' gives 5 - 5 + 1 = 1, the first letter, while -6 gives the empty text. The NULL test
    // stands first, so that NULL arguments do not fall into the branches for 0.
    d.query(
        "CREATE MACRO trino_substr3(s, st, l) AS CASE WHEN s IS NULL OR st IS NULL OR l IS NULL "
        "THEN NULL WHEN st = 0 OR l <= 0 THEN '' "
        "WHEN st > 0 THEN substring(s, st, l) WHEN length(s) + st < 0 THEN '' "
        "ELSE substring(s, length(s) + st + 1, l) END");
    // The form without a length has a name of its own, because the caller chooses one macro name
    // for all SUBSTR calls in a text.
    d.query(
        "CREATE MACRO trino_substr2(s, st) AS CASE WHEN s IS NULL OR st IS NULL THEN NULL "
        "WHEN st = 0 THEN '' "
        "WHEN st > 0 THEN substring(s, st) WHEN length(s) + st < 0 THEN '' "
        "ELSE substring(s, length(s) + st + 1) END");
    // Turns a BigQuery start into a position from 1 up, for both macros that follow: on 'hello',
    // -2 becomes 5 - 2 + 1 = 4, while 0 and -7 become 1. DuckDB gives a shorter text for those
    // last starts, so the generated SQL has to shorten the length itself.
    d.query(
        "CREATE MACRO bq_start(s, st) AS CASE WHEN st = 0 OR st < -length(s) THEN 1 "
        "WHEN st < 0 THEN length(s) + st + 1 ELSE st END");
    d.query(
        "CREATE MACRO bq_substr3(s, st, l) AS CASE WHEN l < 0 THEN error('negative length') "
        "ELSE substring(s, bq_start(s, st), l) END");
    d.query("CREATE MACRO bq_substr2(s, st) AS substring(s, bq_start(s, st))");
    // The window runs from st up to st + l, the end not included, and is clipped to the text. On
    // 'hello' a start of -1 with length 3 covers -1, 0 and 1, so least(2, 6) - 1 = 1 character
    // remains, the h. A window wholly before the text comes out negative and is raised to 0.
    d.query(
        "CREATE MACRO df_substr3(s, st, l) AS CASE WHEN s IS NULL OR st IS NULL OR l IS NULL "
        "THEN NULL WHEN l < 0 THEN error('negative length') ELSE substring(s, greatest(st, 1), "
        "greatest(least(st + l, length(s) + 1) - greatest(st, 1), 0)) END");
    d.query(
        "CREATE MACRO df_substr2(s, st) AS CASE WHEN s IS NULL OR st IS NULL THEN NULL "
        "ELSE substring(s, greatest(st, 1)) END");
    return d;
  }();
  // Takes a start and a length where the other tests take a delimiter or a count, bound as c4 and
  // c5. For SQL without a length the callers pass NULL, and c5 is then not read.
  const auto value = [](const std::string& sql, const std::string& text, const std::string& start,
                        const std::string& length) {
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" + text +
                                 " AS VARCHAR) AS c1, CAST(" + start + " AS BIGINT) AS c4, CAST(" +
                                 length + " AS BIGINT) AS c5)");
    const pycompat::Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  // The engine's SUBSTR calls become the macro of its rules.
  const auto in_duckdb = [](std::string sql, const std::string& macro) {
    std::replace(sql.begin(), sql.end(), '`', '"');
    // Three spellings are listed because the roads and dialects write the function differently.
    // The bracket is part of each name, so SUBSTR( does not match inside SUBSTRING(, and the
    // macros are written in lower case as substr, so no later pass finds a call that was already
    // renamed.
    const std::pair<std::string, std::string> renames[] = {{"SUBSTRING(", macro + "("},
                                                           {"SUBSTR(", macro + "("},
                                                           {"substring(", macro + "("},
                                                           {"GREATEST(", "strict_greatest("}};
    for (const auto& [name, to] : renames) {
      for (std::size_t at = sql.find(name); at != std::string::npos;
           at = sql.find(name, at + to.size()))
        sql.replace(at, name.size(), to);
    }
    return sql;
  };
  const Query with_length = call("SUBSTR", {{"expr", "c1"}, {"start", "c4"}, {"length", "c5"}});
  const Query to_end = call("SUBSTR", {{"expr", "c1"}, {"start", "c4"}, {"length", ""}});
  // Chosen around a text of five characters: -8 to -6 lie before its beginning, -5 is its first
  // letter counted from the end, 5 the last letter and 6 one past it. For the empty text each of
  // these numbers lies outside.
  const char* const starts[] = {"-8", "-7", "-6", "-5", "-2", "-1",
                                "0",  "1",  "2",  "5",  "6",  "NULL"};
  // The negative lengths differ in size because a length is added to a start in the generated SQL,
  // and the sum can fall on either side of 0.
  const char* const lengths[] = {"-9", "-4", "-2", "-1", "0", "1", "2", "3", "7", "NULL"};
  for (const char* text : {"'hello'", "'h\xC3\xA9llo'", "''", "NULL"}) {
    for (const char* start : starts) {
      // Without a length, DuckDB's answer depends on the text and the start alone, so it is asked
      // once per start, before the loop over the lengths.
      const std::string expected = value(to_end.tree_sql("F", kDuck), text, start, "NULL");
      for (const auto& [language, macro] :
           {std::pair{kTrino, "trino_substr2"}, std::pair{kBq, "bq_substr2"},
            std::pair{kDf, "df_substr2"}}) {
        for (const std::string& sql :
             {to_end.tree_sql("F", language), to_end.template_sql("F", language)}) {
          EXPECT_EQ(value(in_duckdb(sql, macro), text, start, "NULL"), expected)
              << text << " " << start << ": " << sql;
        }
      }
      for (const char* length : lengths) {
        // A start before the beginning uses up part of the length. On 'hello', start 0 with length
        // 3 gives the Trino SQL GREATEST(-1 + 3, 0) = 2 characters, he, and start -7 with length 3
        // gives GREATEST(5 - 7 + 3, 0) = 1, the h.
        const std::string expected_length =
            value(with_length.tree_sql("F", kDuck), text, start, length);
        // The length held in a column and, where it is a number, written.
        const bool is_number = std::string(length) != "NULL";
        // A written length reaches the builders as a number and lets them write shorter or
        // different SQL than a column does, so both forms are held to the same result. For a NULL
        // length this query repeats the column form, and its SQL is not used below.
        const Query written =
            call("SUBSTR", {{"expr", "c1"},
                            {"start", "c4"},
                            {"length", is_number ? std::string("#") + length : "c5"}});
        for (const auto& [language, macro] :
             {std::pair{kTrino, "trino_substr3"}, std::pair{kBq, "bq_substr3"},
              std::pair{kDf, "df_substr3"}}) {
          std::vector<std::string> texts = {with_length.tree_sql("F", language),
                                            with_length.template_sql("F", language)};
          // The two texts from the column form are run in every round, the two from the written
          // form only for numbers, so a round checks two or four texts per engine.
          if (is_number) {
            texts.push_back(written.tree_sql("F", language));
            texts.push_back(written.template_sql("F", language));
          }
          for (const std::string& sql : texts) {
            EXPECT_EQ(value(in_duckdb(sql, macro), text, start, length), expected_length)
                << text << " " << start << " " << length << ": " << sql;
          }
        }
      }
    }
  }
}

// The builders' own dialect refusals, met where the availability check is off, and the
// availability refusals where it is on.
TEST(StringRefusals, DialectErrorsNameTheDialectAndTheFeature) {
  // One call that a builder refuses by itself, with the code and the full message. The message is
  // compared whole, so the name of the function, of the dialect and of the feature F are part of
  // what is pinned.
  struct Case {
    const char* function;
    std::vector<Param> params;
    LanguageEnum language;
    const char* code;
    const char* message;
  };
  // The three-argument call is used in both halves of the test, so the refusal by the builder and
  // the one by the availability check are seen for the same input.
  const std::vector<Param> translate = {{"expr", "c1"}, {"from", "c2"}, {"to", "c3"}};
  const std::vector<Case> cases = {
      {"SOUNDEX", kExpr, kDuck, "SOUNDEX-NOT-SUPPORTED-DIALECT",
       "SOUNDEX() is not available for SQL dialect DUCKDB when defining feature F."},
      {"WORD_STEM",
       {{"expr", "c1"}, {"lang", ""}},
       kBq,
       "WORD-STEM-NOT-SUPPORTED-DIALECT",
       "WORD_STEM() is not available for SQL dialect BIGQUERY when defining feature F."},
      {"TRANSLATE", translate, kDf, "TRANSLATE-NOT-SUPPORTED-DIALECT",
       "TRANSLATE() is not available on DataFusion; got DATAFUSION when defining feature F."},
      {"FORMAT_FN",
       {{"format_string", "c3"}, {"values", "[c1]"}},
       kDf,
       "FORMAT-NOT-SUPPORTED-DIALECT",
       "FORMAT()/PRINTF() C-style formatting is not available on DataFusion; got DATAFUSION "
       "when defining feature F."},
  };
  lumora::shared::RequestContext context;
  lumora::shared::RequestContextScope scope(context);
  for (const Case& c : cases) {
    const Query q = call(c.function, c.params);
    try {
      // The guard lives until the end of the try block, so the check is off for this one rendering
      // and on again for the loop further down. With the check on, the call would end in the
      // availability refusal, whose code is a different one.
      lumora::shared::SkipFunctionAvailability skip;
      q.tree_sql("F", c.language);
      // Reached only when the rendering threw nothing. The SQL itself is of no interest here, so
      // its value is dropped.
      ADD_FAILURE() << c.function << " was not refused";
    } catch (const lumora::shared::UserException& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // With the check on, the Trino-only entries and the denied dialects never reach SQL.
  struct Refused {
    // No code or message is listed per case, because the availability check answers each of them
    // with the same code, whichever entry or dialect it is.
    const char* function;
    std::vector<Param> params;
    LanguageEnum language;
  };
  for (const Refused& r :
       std::vector<Refused>{{"LUHN_CHECK", kExpr, kDuck},
                            {"SOUNDEX", kExpr, kDf},
                            {"WORD_STEM", {{"expr", "c1"}, {"lang", ""}}, kBq},
                            {"TRANSLATE", translate, kDf},
                            {"FORMAT_FN", {{"format_string", "c3"}, {"values", "[c1]"}}, kDf}}) {
    const Query q = call(r.function, r.params);
    // Both roads are tried with a try of their own, so the check has to stop the template as well
    // as the tree and a throw from the first does not skip the second.
    for (int road = 0; road < 2; ++road) {
      try {
        road == 0 ? q.tree_sql("F", r.language) : q.template_sql("F", r.language);
        ADD_FAILURE() << r.function << " was not refused";
      } catch (const lumora::shared::UserException& e) {
        EXPECT_EQ(e.code(), "FUNCTION-NOT-AVAILABLE_1") << r.function;
      }
    }
  }
  // A key without a template stops the template road (the generic template is not taken),
  // and the placeholder never becomes SQL: the user is told the dialect, as on the tree road.
  try {
    // The availability check has to be off again here, as it would otherwise stop SOUNDEX on
    // BigQuery before the template is looked up.
    lumora::shared::SkipFunctionAvailability skip;
    call("SOUNDEX", kExpr).template_sql("F", kBq);
    ADD_FAILURE() << "SOUNDEX was written without a template";
  } catch (const lumora::shared::UserException& e) {
    // The code is the same one that the tree road gives for SOUNDEX on DuckDB above; the message
    // differs in the dialect's name alone.
    EXPECT_EQ(e.code(), "SOUNDEX-NOT-SUPPORTED-DIALECT");
    EXPECT_EQ(e.message(),
              "SOUNDEX() is not available for SQL dialect BIGQUERY when defining feature F.");
  }
}

TEST(StringRecords, RegistrationAliasesAndExamples) {
  auto registry = dm::get_function_registry();
  // The order is part of what is tested: it is the order of registration, so CHR comes first and
  // WORD_STEM last, and a new function has to be put at its place in the list and not at the end
  // by habit.
  const std::vector<std::string> functions = {"CHR",         "CODEPOINT",
                                              "CONCAT_FN",   "CONCAT_WS_FN",
                                              "FORMAT_FN",   "HAMMING_DISTANCE",
                                              "LENGTH",      "LEVENSHTEIN_DISTANCE",
                                              "LOWER",       "UPPER",
                                              "TITLE",       "LPAD",
                                              "RPAD",        "TRIM",
                                              "LTRIM",       "RTRIM",
                                              "LUHN_CHECK",  "POSITION",
                                              "REPLACE",     "REVERSE",
                                              "SOUNDEX",     "SPLIT",
                                              "SPLIT_PART",  "STRPOS",
                                              "STARTS_WITH", "ENDS_WITH",
                                              "SUBSTR",      "LEFT",
                                              "RIGHT",       "TRANSLATE",
                                              "WORD_STEM"};
  // The operators are kept by the registry in a collection of their own, so they have a list of
  // their own, in their order of registration.
  const std::vector<std::string> operators = {"CONCAT_OP", "CONCAT_PIPE_OP", "CONCAT_WS_OP",
                                              "FORMAT_OP", "POSITION_OP"};
  // Registered in the chapter's order.
  std::vector<std::string> seen;
  // The registry holds other functions as well, so the loop goes over all of it and keeps the
  // names listed above. What remains is in the registry's order, and the comparison below thus
  // finds a missing name as well as one out of place.
  for (const auto& [name, fn] : *registry->functions())
    if (std::find(functions.begin(), functions.end(), name) != functions.end())
      seen.push_back(name);
  EXPECT_EQ(seen, functions);
  // The vector is used again for the operators, so the function names have to go first.
  seen.clear();
  for (const auto& [name, op] : *registry->operators())
    if (std::find(operators.begin(), operators.end(), name) != operators.end())
      seen.push_back(name);
  EXPECT_EQ(seen, operators);

  // An alias leads to the name under which the entry is registered, and several may lead to the
  // same one, as LEN and SIZE do to LENGTH. The list is a selection: an alias that is not in it is
  // not checked here.
  for (const auto& [alias, canonical] : std::vector<std::pair<const char*, const char*>>{
           {"LEN", "LENGTH"}, {"SIZE", "LENGTH"}, {"INITCAP", "TITLE"}, {"SUBSTRING", "SUBSTR"}})
    EXPECT_EQ(registry->get_canonical_function_name(alias), canonical);

  // 210 examples and 20 labels, none limited to a dialect.
  std::size_t example_count = 0;
  std::size_t label_count = 0;
  // Adds to the two totals through references, so the calls for functions and for operators sum up
  // together. An item of the list is either an example or, failing that, a label.
  const auto count = [&](const dm::ExampleList& list) {
    for (const auto& item : list) {
      if (const auto* e = std::get_if<dm::Example>(&item)) {
        ++example_count;
        // The call is printed, so an example that has gained a dialect limit can be found by its
        // own text.
        EXPECT_TRUE(e->onlyif.empty() && e->skipif.empty()) << e->call;
      } else {
        ++label_count;
      }
    }
  };
  for (const std::string& name : functions) count(registry->get_function(name)->examples);
  for (const std::string& name : operators) count((*registry->operators()->find(name))->examples);
  // The totals cover the functions and operators of both lists. Adding or removing an example
  // changes the number, which makes this line part of such an edit.
  EXPECT_EQ(example_count, 210u);
  EXPECT_EQ(label_count, 20u);

  // Trino-only entries and the denied dialects.
  for (const char* name : {"SOUNDEX", "WORD_STEM", "LUHN_CHECK"})
    EXPECT_EQ(registry->get_function(name)->allowlist, dm::DialectTokens{kTrino}) << name;
  // An allowlist names the dialects that have the entry, a denylist those that lack it. These
  // records are what the availability refusals in StringRefusals rest on: SOUNDEX is refused on
  // DataFusion because only Trino is allowed, TRANSLATE because DataFusion is denied.
  for (const char* name : {"FORMAT_FN", "TRANSLATE"})
    EXPECT_EQ(registry->get_function(name)->denylist, dm::DialectTokens{kDf}) << name;
}

TEST(StringRecords, SharedTreeHelpers) {
  namespace fns = lumora::translator::functions;
  // The same four characters, in the same order, as in the TRIM and LTRIM goldens of DuckDB. The
  // literal is printed into the SQL as it stands, so a change of order would change those texts
  // although the set stays the same.
  EXPECT_EQ(fns::default_trim_chars()->name(), " \t\n\r");
  // The tree road writes the type as INT where the templates write INTEGER, which is why the LPAD,
  // LEFT and CHR goldens differ between the roads. The name x has no quotes, as the column is made
  // directly and not through a query.
  EXPECT_EQ(fns::sqlg_duckdb_int(sqltree::column("x"))->sql("duckdb"), "CAST(x AS INT)");
  // A feature list without entries is enough, as the column x is handed in ready-made and no
  // feature has to be looked up.
  const dm::LocalFeatures none(std::vector<std::pair<dm::FeatureName, dm::Feature>>{});
  lumora::sqlg::ensure_sqlg_dialects();
  for (LanguageEnum l : {kDuck, kTrino, kBq, kDf}) {
    const lumora::sqlg::SqlgContext ctx(none, l, l);
    const lumora::sqlg::SqlgBuild b("F", ctx, 0);
    // The helper is given the builder, which carries the dialect, and its result is then printed
    // in that same dialect. Both have to agree, so l is used for the context as well as for the
    // printing.
    const std::string sql = fns::sqlg_singleton_varchar_array(b, sqltree::column("x"))
                                ->sql(lumora::sqlg::dialect_name(l));
    // An array of one item has three spellings: a make_array call on DataFusion, the word ARRAY
    // before the brackets on Trino, and bare brackets on DuckDB and BigQuery. The SPLIT goldens
    // use these forms for the last piece that holds the rest.
    EXPECT_EQ(sql, l == kDf ? "make_array(x)" : l == kTrino ? "ARRAY[x]" : "[x]") << dialect(l);
  }
}

}  // namespace
