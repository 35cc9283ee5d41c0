// The array chapter's tree builders where the dialects part ways: ZIP's element rules
// and names, UNWRAP on DataFusion, the positional and search refusals, and Trino's
// ARRAY_POSITION, which must find NULL and answer NULL when nothing is found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../fixtures.hpp"
#include "catalogue_fixture.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace {

namespace dm = lumora::datamodel;
using catalogue_test::user_error_of;
using lumora::shared::LanguageEnum;
namespace E = dm::Expression;

dm::TypePtr bigint() { return dm::make_scalar("BIGINT"); }
dm::TypePtr bigints() { return dm::make_array(bigint()); }
dm::TypePtr rows_of(std::vector<dm::RowField> fields) {
  return dm::make_array(dm::make_row(std::move(fields)));
}

// The SQL with each call of a function named (in any case) renamed, for a DuckDB macro that
// stands for another engine's function.
std::string with_calls_renamed(std::string sql,
                               const std::vector<std::pair<std::string, std::string>>& renames) {
  for (const auto& [name, to] : renames) {
    std::string lower = sql;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = lower.find(name); at != std::string::npos;
         at = lower.find(name, at + name.size())) {
      if (at > 0 &&
          (std::isalnum(static_cast<unsigned char>(lower[at - 1])) || lower[at - 1] == '_'))
        continue;
      out += sql.substr(from, at - from) + to;
      from = at + name.size();
    }
    sql = out + sql.substr(from);
  }
  return sql;
}

// ZIP_FN over the columns named, with their AS names ("" for none).
catalogue_test::Query zip_query(const std::vector<std::string>& columns,
                                const std::vector<std::string>& names, dm::TypePtr type) {
  std::vector<dm::ExprPtr> arrays;
  std::vector<dm::ExprPtr> fields;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    arrays.push_back(E::Identifier(columns[i]));
    fields.push_back(names[i].empty() ? E::Empty() : E::LiteralField(names[i]));
  }
  return catalogue_test::Query(
      {{"a", bigints()}, {"s", bigint()}, {"b", bigints()}},
      {{"Z",
        "ZIP_FN",
        {{"arrays", dm::ArrayExpr(arrays)}, {"fields", dm::ArrayExpr(fields)}},
        std::move(type)}});
}

TEST(ArrayZip, ElementsPerDialect) {
  const dm::TypePtr one = rows_of({{"a", bigint()}});
  const dm::TypePtr two = rows_of({{"a", bigint()}, {"s", bigint()}});
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::vector<std::string> names;
    dm::TypePtr type;
    LanguageEnum language;
    const char* tree;
  };
  const std::vector<Case> cases = {
      {"one array: its length bounds the series",
       {"a"},
       {""},
       one,
       LanguageEnum::DUCKDB,
       "CAST(LIST_TRANSFORM(GENERATE_SERIES(1, ARRAY_LENGTH(\"a\")), i -> row(list_element(\"a\", "
       "i))) AS STRUCT(\"a\" BIGINT)[])"},
      {"trino repeats a scalar on every row",
       {"a", "s"},
       {"", ""},
       two,
       LanguageEnum::TRINO,
       "CAST(TRANSFORM(ARRAY_REMOVE(SEQUENCE(0, GREATEST(COALESCE(CARDINALITY(\"a\"), 0), 0)), "
       "0), _lu_i -> row(element_at(\"a\", _lu_i), \"s\")) AS ARRAY(ROW(a BIGINT, s BIGINT)))"},
      {"duckdb repeats a scalar on every row",
       {"a", "s"},
       {"", ""},
       two,
       LanguageEnum::DUCKDB,
       "CAST(LIST_TRANSFORM(GENERATE_SERIES(1, GREATEST(ARRAY_LENGTH(\"a\"), 0)), i -> "
       "row(list_element(\"a\", i), \"s\")) AS STRUCT(\"a\" BIGINT, \"s\" BIGINT)[])"},
      {"datafusion names by AS or by position",
       {"a", "b"},
       {"First", ""},
       two,
       LanguageEnum::DATAFUSION,
       "zip_merge(array_to_structs(\"a\", 'first'), array_to_structs(\"b\", 'field_2'))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zip_query(c.columns, c.names, c.type).tree_sql("Z", c.language), c.tree);
  }
}

TEST(ArrayZip, NoArrayArgumentIsRefused) {
  const dm::TypePtr one = rows_of({{"s", bigint()}});
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY,
                                LanguageEnum::DATAFUSION}) {
    EXPECT_EQ(user_error_of([&] { zip_query({"s"}, {""}, one).tree("Z", language); }),
              "ZIP-FN-NO-ARRAYS: ZIP_FN() requires at least one array argument when defining "
              "feature Z.");
  }
  // DataFusion's zip takes arrays of values alone: a scalar beside an array is refused.
  const dm::TypePtr two = rows_of({{"a", bigint()}, {"s", bigint()}});
  EXPECT_EQ(user_error_of([&] {
              zip_query({"a", "s"}, {"", ""}, two).tree("Z", LanguageEnum::DATAFUSION);
            }),
            "ZIP-FN-ARGUMENT-NOT-SUPPORTED-DIALECT: ZIP() for SQL dialect DATAFUSION zips arrays "
            "of values only; got BIGINT when defining feature Z.");
}

catalogue_test::Query one_call(std::string function,
                               std::vector<std::pair<std::string, dm::ExprPtr>> params,
                               dm::TypePtr type) {
  return catalogue_test::Query(
      {{"a", bigints()}, {"r", rows_of({{"v", bigint()}})}, {"x", bigint()}},
      {{"F", std::move(function), std::move(params), std::move(type)}});
}

TEST(ArrayTreeBuilders, ShapesAndRefusals) {
  struct Case {
    const char* name;
    catalogue_test::Query query;
    LanguageEnum language;
    const char* expected;  // the SQL, or the "CODE: message" of the refusal
  };
  const std::vector<Case> cases = {
      {"unwrap on datafusion", one_call("UNWRAP", {{"expr", E::Identifier("r")}}, bigints()),
       LanguageEnum::DATAFUSION, "unwrap(\"r\")"},
      {"unwrap_one reads the first element's field",
       one_call("UNWRAP_ONE", {{"expr", E::Identifier("r")}}, bigint()), LanguageEnum::TRINO,
       "ELEMENT_AT(\"r\", 1).v"},
      {"element_at_pos on bigquery shifts a written position",
       one_call("ELEMENT_AT_POS", {{"list", E::Identifier("a")}, {"position", E::LiteralBigint(2)}},
                bigint()),
       LanguageEnum::BIGQUERY, "`a`[SAFE_OFFSET(1)]"},
      {"element_at_pos on bigquery over an array written in place",
       one_call("ELEMENT_AT_POS",
                {{"list", dm::ArrayExpr({E::LiteralBigint(1), E::LiteralBigint(2)})},
                 {"position", E::Identifier("x")}},
                bigint()),
       LanguageEnum::BIGQUERY,
       "[1, 2][SAFE_OFFSET(CASE WHEN `x` < 0 THEN ARRAY_LENGTH([1, 2]) + `x` ELSE `x` - 1 END)]"},
      {"element_at_pos on bigquery counts a negative position from the end",
       one_call("ELEMENT_AT_POS", {{"list", E::Identifier("a")}, {"position", E::Identifier("x")}},
                bigint()),
       LanguageEnum::BIGQUERY,
       "`a`[SAFE_OFFSET(CASE WHEN `x` < 0 THEN ARRAY_LENGTH(`a`) + `x` ELSE `x` - 1 END)]"},
      {"elements_at_pos on datafusion keeps the order of the positions",
       one_call("ELEMENTS_AT_POS",
                {{"list", E::Identifier("a")},
                 {"positions", dm::ArrayExpr({E::LiteralBigint(4), E::LiteralBigint(1)})}},
                bigints()),
       LanguageEnum::DATAFUSION,
       "(SELECT ARRAY_AGG(array_element(\"a\", CAST(array_element(MAKE_ARRAY(4, 1), CAST(ord AS "
       "INT)) AS INT)) ORDER BY ord) FROM (SELECT UNNEST(GENERATE_SERIES(1, "
       "CAST(CARDINALITY(MAKE_ARRAY(4, 1)) AS INT))) AS ord) AS t)"},
      {"contains on bigquery",
       one_call("CONTAINS", {{"array", E::Identifier("a")}, {"element", E::Identifier("x")}},
                dm::make_scalar("BOOLEAN")),
       LanguageEnum::BIGQUERY,
       "CASE WHEN `a` IS NULL OR `x` IS NULL THEN NULL ELSE EXISTS(SELECT 1 FROM UNNEST(`a`) AS "
       "_lu_x WHERE _lu_x = `x`) END"},
      {"array_join on trino passes the replacement on",
       one_call("ARRAY_JOIN",
                {{"array", E::Identifier("a")},
                 {"delimiter", E::LiteralVarchar(",")},
                 {"null_replacement", E::LiteralVarchar("-")}},
                dm::make_scalar("VARCHAR")),
       LanguageEnum::TRINO, "COALESCE(ARRAY_JOIN(\"a\", ',', '-'), '')"},
      {"array_join on duckdb replaces each NULL before the join",
       one_call("ARRAY_JOIN",
                {{"array", E::Identifier("a")},
                 {"delimiter", E::LiteralVarchar(",")},
                 {"null_replacement", E::LiteralVarchar("-")}},
                dm::make_scalar("VARCHAR")),
       LanguageEnum::DUCKDB,
       "COALESCE(ARRAY_TO_STRING(LIST_TRANSFORM(\"a\", x -> COALESCE(x, '-')), ','), '')"},
      // BigQuery's join of a NULL array is NULL: the empty text, as on the other dialects.
      {"array_join on bigquery gives the empty text for a NULL array",
       one_call("ARRAY_JOIN",
                {{"array", E::Identifier("a")},
                 {"delimiter", E::LiteralVarchar(",")},
                 {"null_replacement", E::Empty()}},
                dm::make_scalar("VARCHAR")),
       LanguageEnum::BIGQUERY, "COALESCE(ARRAY_TO_STRING(`a`, ','), '')"},
      // A start before the first element is raised to the first; a start written as a
      // number is counted from the end as the SQL is written.
      {"slice on duckdb without a length runs to the end",
       one_call("SLICE",
                {{"array", E::Identifier("a")},
                 {"start", E::LiteralBigint(-2)},
                 {"length", E::Empty()},
                 {"step", E::Empty()}},
                bigints()),
       LanguageEnum::DUCKDB,
       "\"a\"[CASE WHEN LENGTH(\"a\") - 1 < 1 THEN 1 ELSE LENGTH(\"a\") - 1 END:]"},
      // BigQuery has no slice: the elements of the walk are read with their offsets.
      {"slice on bigquery",
       one_call("SLICE",
                {{"array", E::Identifier("a")},
                 {"start", E::LiteralBigint(1)},
                 {"length", E::Empty()},
                 {"step", E::Empty()}},
                bigints()),
       LanguageEnum::BIGQUERY,
       "CASE WHEN `a` IS NULL THEN NULL ELSE ARRAY(SELECT _lu_e FROM UNNEST(`a`) AS _lu_e WITH "
       "OFFSET AS _lu_o WHERE _lu_o + 1 BETWEEN 1 AND ARRAY_LENGTH(`a`) ORDER BY _lu_o) END"},
      {"array_position on trino",
       one_call("ARRAY_POSITION", {{"array", E::Identifier("a")}, {"element", E::Identifier("x")}},
                bigint()),
       LanguageEnum::TRINO,
       "CASE WHEN \"x\" IS NULL THEN CASE WHEN CARDINALITY(\"a\") = 0 THEN NULL ELSE "
       "ELEMENT_AT(FILTER(TRANSFORM(SEQUENCE(1, CARDINALITY(\"a\")), i -> IF(ELEMENT_AT(\"a\", "
       "i) IS NULL, i)), x -> NOT x IS NULL), 1) END ELSE NULLIF(ARRAY_POSITION(\"a\", \"x\"), "
       "0) END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sql;
    const std::string error = user_error_of([&] { sql = c.query.tree_sql("F", c.language); });
    EXPECT_EQ(error == "no error" ? sql : error, c.expected);
  }
}

TEST(ArraySetAndReorderTrees, ShapesAndRefusals) {
  const auto call2 = [](std::string function, const char* p1, const char* p2, dm::TypePtr type) {
    return one_call(
        std::move(function),
        {{p1, E::Identifier("a")}, {p2, E::Identifier(std::string(p2) == "element" ? "x" : "a")}},
        std::move(type));
  };
  struct Case {
    const char* name;
    catalogue_test::Query query;
    LanguageEnum language;
    const char* expected;  // the SQL, or the "CODE: message" of the refusal
  };
  const std::vector<Case> cases = {
      {"trino intersection is never NULL", call2("ARRAY_INTERSECT", "array1", "array2", bigints()),
       LanguageEnum::TRINO,
       "COALESCE(ARRAY_SORT(ARRAY_INTERSECT(\"a\", \"a\")), CAST(ARRAY[] AS ARRAY(BIGINT)))"},
      {"datafusion intersection reads a NULL input as empty",
       call2("ARRAY_INTERSECT", "array1", "array2", bigints()), LanguageEnum::DATAFUSION,
       "ARRAY_SORT(ARRAY_INTERSECT(COALESCE(\"a\", CAST(MAKE_ARRAY() AS ARRAY<BIGINT>)), "
       "COALESCE(\"a\", CAST(MAKE_ARRAY() AS ARRAY<BIGINT>))), 'ASC', 'NULLS LAST')"},
      {"union on bigquery", call2("ARRAY_UNION", "array1", "array2", bigints()),
       LanguageEnum::BIGQUERY,
       "ARRAY(SELECT DISTINCT x FROM UNNEST(ARRAY_CONCAT(`a`, `a`)) AS x ORDER BY x)"},
      {"intersection on bigquery keeps one copy of each element",
       call2("ARRAY_INTERSECT", "array1", "array2", bigints()), LanguageEnum::BIGQUERY,
       "ARRAY(SELECT DISTINCT _lu_x FROM UNNEST(`a`) AS _lu_x WHERE _lu_x IN UNNEST(`a`) ORDER BY "
       "_lu_x)"},
      // The difference is NULL when either array is NULL: BigQuery's ARRAY() of no rows and
      // DataFusion's array_except would read a NULL array as an empty one.
      {"except on bigquery", call2("ARRAY_EXCEPT", "array1", "array2", bigints()),
       LanguageEnum::BIGQUERY,
       "CASE WHEN `a` IS NULL OR `a` IS NULL THEN NULL ELSE ARRAY(SELECT DISTINCT _lu_x FROM "
       "UNNEST(`a`) AS _lu_x WHERE NOT _lu_x IS NULL AND NOT EXISTS(SELECT 1 FROM UNNEST(`a`) AS "
       "_lu_y WHERE _lu_y = _lu_x) ORDER BY _lu_x) END"},
      {"remove on bigquery tests the element for NULL when the query runs",
       call2("ARRAY_REMOVE", "array", "element", bigints()), LanguageEnum::BIGQUERY,
       "ARRAY(SELECT _lu_x FROM UNNEST(`a`) AS _lu_x WHERE CASE WHEN `x` IS NULL THEN NOT _lu_x "
       "IS NULL ELSE _lu_x <> `x` END ORDER BY _lu_x)"},
      {"sort on bigquery puts NULLs last",
       one_call("ARRAY_SORT", {{"array", E::Identifier("a")}}, bigints()), LanguageEnum::BIGQUERY,
       "ARRAY(SELECT x FROM UNNEST(`a`) AS x ORDER BY x NULLS LAST)"},
      {"union of arrays of rows on bigquery, which orders no rows",
       one_call("ARRAY_UNION", {{"array1", E::Identifier("r")}, {"array2", E::Identifier("r")}},
                rows_of({{"v", bigint()}})),
       LanguageEnum::BIGQUERY,
       "ARRAY-UNION-NOT-SUPPORTED-DIALECT: ARRAY_UNION() is not available for SQL dialect BIGQUERY "
       "when defining feature F."},
      {"except on datafusion is sorted", call2("ARRAY_EXCEPT", "array1", "array2", bigints()),
       LanguageEnum::DATAFUSION,
       "CASE WHEN \"a\" IS NULL OR \"a\" IS NULL THEN NULL ELSE ARRAY_SORT(ARRAY_EXCEPT(\"a\", "
       "\"a\"), 'ASC', 'NULLS LAST') END"},
      {"overlap on trino", call2("ARRAYS_OVERLAP", "array1", "array2", dm::make_scalar("BOOLEAN")),
       LanguageEnum::TRINO, "CARDINALITY(ARRAY_SORT(ARRAY_INTERSECT(\"a\", \"a\"))) > 0"},
      {"remove on trino tests the element for NULL when the query runs",
       call2("ARRAY_REMOVE", "array", "element", bigints()), LanguageEnum::TRINO,
       "ARRAY_SORT(CASE WHEN \"x\" IS NULL THEN FILTER(\"a\", x -> NOT x IS NULL) ELSE "
       "FILTER(\"a\", x -> x <> \"x\") END)"},
      {"remove on datafusion", call2("ARRAY_REMOVE", "array", "element", bigints()),
       LanguageEnum::DATAFUSION,
       "CASE WHEN \"x\" IS NULL THEN ARRAY_FILTER(\"a\", (x) -> NOT x IS NULL) ELSE "
       "array_remove_all(\"a\", \"x\") END"},
      {"remove of a row on trino is sorted",
       one_call("ARRAY_REMOVE", {{"array", E::Identifier("r")}, {"element", E::Identifier("x")}},
                rows_of({{"v", bigint()}})),
       LanguageEnum::TRINO, "ARRAY_SORT(FILTER(\"r\", x -> x IS DISTINCT FROM \"x\"))"},
      {"distinct on datafusion drops NULL entries",
       one_call("ARRAY_DISTINCT", {{"array", E::Identifier("a")}}, bigints()),
       LanguageEnum::DATAFUSION,
       "ARRAY_SORT(ARRAY_FILTER(ARRAY_DISTINCT(\"a\"), (x) -> NOT x IS NULL), 'ASC', 'NULLS "
       "LAST')"},
      {"distinct rows on duckdb keep one null entry without a subquery",
       one_call("ARRAY_DISTINCT", {{"array", E::Identifier("r")}}, rows_of({{"v", bigint()}})),
       LanguageEnum::DUCKDB,
       "ARRAY_SORT(LIST_DISTINCT(\"r\")) || LIST_FILTER(\"r\", _lu_x -> _lu_x IS NULL)[1:1]"},
      {"sort on datafusion", one_call("ARRAY_SORT", {{"array", E::Identifier("a")}}, bigints()),
       LanguageEnum::DATAFUSION, "ARRAY_SORT(\"a\", 'ASC', 'NULLS LAST')"},
      {"reverse on trino", one_call("ARRAY_REVERSE", {{"array", E::Identifier("a")}}, bigints()),
       LanguageEnum::TRINO, "REVERSE(\"a\")"},
      {"distinct on bigquery",
       one_call("ARRAY_DISTINCT", {{"array", E::Identifier("a")}}, bigints()),
       LanguageEnum::BIGQUERY,
       "ARRAY(SELECT DISTINCT x FROM UNNEST(`a`) AS x WHERE NOT x IS NULL ORDER BY x)"},
      {"distinct of an array of rows on bigquery, which orders no rows",
       one_call("ARRAY_DISTINCT", {{"array", E::Identifier("r")}}, rows_of({{"v", bigint()}})),
       LanguageEnum::BIGQUERY,
       "ARRAY-DISTINCT-NOT-SUPPORTED-DIALECT: ARRAY_DISTINCT() is not available for SQL dialect "
       "BIGQUERY when defining feature F."},
      {"repeat on trino casts the count",
       one_call("REPEAT", {{"element", E::Identifier("x")}, {"count", E::LiteralBigint(3)}},
                bigints()),
       LanguageEnum::TRINO, "REPEAT(\"x\", CAST(3 AS INTEGER))"},
      // Only a count written as an integer of 0 or more goes without the guard: a negative
      // one, or one written as a float even without a fraction, is taken through it.
      {"repeat on trino guards a negative count",
       one_call("REPEAT", {{"element", E::Identifier("x")}, {"count", E::LiteralBigint(-2)}},
                bigints()),
       LanguageEnum::TRINO, "REPEAT(\"x\", CAST(CASE WHEN -2 < 0 THEN 0 ELSE -2 END AS INTEGER))"},
      {"repeat on datafusion guards a count written as a float",
       one_call("REPEAT",
                {{"element", E::Identifier("x")},
                 {"count", E::Literal(pycompat::Value(3.0), lumora::shared::DataTypeEnum::DOUBLE)}},
                bigints()),
       LanguageEnum::DATAFUSION,
       "array_repeat(\"x\", CASE WHEN CAST('3.0' AS DOUBLE) < 0 THEN 0 ELSE CAST('3.0' AS DOUBLE) "
       "END)"},
      {"repeat on duckdb",
       one_call("REPEAT", {{"element", E::Identifier("x")}, {"count", E::LiteralBigint(3)}},
                bigints()),
       LanguageEnum::DUCKDB, "LIST_TRANSFORM(range(3), x -> \"x\")"},
      {"repeat on bigquery",
       one_call("REPEAT", {{"element", E::Identifier("x")}, {"count", E::LiteralBigint(3)}},
                bigints()),
       LanguageEnum::BIGQUERY,
       "IF(3 IS NULL, NULL, ARRAY(SELECT `x` FROM UNNEST(GENERATE_ARRAY(1, 3)) AS _lu_n ORDER BY "
       "_lu_n))"},
      // The elements of each run of the array are compared with the sequence's, not their
      // joined texts; an empty or NULL sequence, or a NULL array, answers NULL.
      {"contains_sequence on datafusion answers NULL for an empty sequence",
       call2("CONTAINS_SEQUENCE", "array", "sequence", dm::make_scalar("BOOLEAN")),
       LanguageEnum::DATAFUSION,
       "CASE WHEN CARDINALITY(\"a\") = 0 OR \"a\" IS NULL OR \"a\" IS NULL THEN NULL ELSE "
       "(SELECT COUNT(*) FROM (SELECT UNNEST(GENERATE_SERIES(1, CAST(CARDINALITY(\"a\") - "
       "CARDINALITY(\"a\") + 1 AS INT))) AS _lu_i) AS t WHERE ARRAY_SLICE(\"a\", _lu_i, _lu_i + "
       "CARDINALITY(\"a\") - 1) IS NOT DISTINCT FROM \"a\") > 0 END"},
      {"contains_sequence on trino",
       call2("CONTAINS_SEQUENCE", "array", "sequence", dm::make_scalar("BOOLEAN")),
       LanguageEnum::TRINO,
       "CASE WHEN CARDINALITY(\"a\") = 0 THEN NULL ELSE contains_sequence(\"a\", \"a\") END"},
      {"array_lookup on trino turns 0 into NULL",
       one_call("ARRAY_LOOKUP",
                {{"lookup_key", E::Identifier("x")},
                 {"keys", E::Identifier("a")},
                 {"values", E::Identifier("a")}},
                bigint()),
       LanguageEnum::TRINO, "ELEMENT_AT(\"a\", NULLIF(ARRAY_POSITION(\"a\", \"x\"), 0))"},
      {"array_lookup on bigquery",
       one_call("ARRAY_LOOKUP",
                {{"lookup_key", E::Identifier("x")},
                 {"keys", E::Identifier("a")},
                 {"values", E::Identifier("a")}},
                bigint()),
       LanguageEnum::BIGQUERY,
       "`a`[SAFE_OFFSET((SELECT MIN(_lu_pos) + 1 FROM UNNEST(`a`) AS _lu_e WITH OFFSET AS _lu_pos "
       "WHERE _lu_e IS NOT DISTINCT FROM `x`) - 1)]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sql;
    const std::string error = user_error_of([&] { sql = c.query.tree_sql("F", c.language); });
    EXPECT_EQ(error == "no error" ? sql : error, c.expected);
  }
}

// Trino never gets one SEQUENCE over the whole range: integers are built from blocks of
// about sqrt(n) indices, intervals are folded element by element. Each use fills its own
// copy of the parsed text.
// The tree road refuses these calls on BigQuery, so its templates alone must give the
// catalogue's values. No BigQuery engine runs here: the texts go to the BigQuery parser
// check, and the forms follow BigQuery's documented semantics: `x != NULL` is never true,
// so a NULL element is removed by IS NOT NULL; `x IN UNNEST(...)` keeps every occurrence
// of x, so the intersection takes DISTINCT; an ascending ORDER BY puts NULLs first, so the
// sort asks for NULLS LAST. The difference keeps one copy of each element of the first array
// that the second lacks, as its documentation says and as Trino's array_except gives (where
// the subquery kept every occurrence); as on DuckDB, a NULL element is dropped, a NULL in
// the second array matches nothing (where NOT IN gave NULL for every element once the
// second array held a NULL) and a NULL second array leaves no element (where UNNEST of it
// removed nothing). Where an argument is read inside the subquery (the element, the second
// array), the subquery's own names start with _lu_: BigQuery names are case-insensitive, so
// an element read from a column named X would otherwise be the loop's x itself.
TEST(ArrayBigQueryTemplates, GiveTheCatalogueValues) {
  struct Case {
    const char* name;
    catalogue_test::Query query;
    const char* sql;
  };
  const std::vector<Case> cases = {
      {"remove tests the element for NULL when the query runs",
       one_call("ARRAY_REMOVE", {{"array", E::Identifier("a")}, {"element", E::Identifier("x")}},
                bigints()),
       "ARRAY(SELECT _lu_x FROM UNNEST(`a`) AS _lu_x WHERE CASE WHEN `x` IS NULL THEN _lu_x IS "
       "NOT NULL ELSE _lu_x != `x` END ORDER BY _lu_x)"},
      {"intersection keeps one copy of each element",
       one_call("ARRAY_INTERSECT", {{"array1", E::Identifier("a")}, {"array2", E::Identifier("a")}},
                bigints()),
       "ARRAY(SELECT DISTINCT _lu_x FROM UNNEST(`a`) AS _lu_x WHERE _lu_x IN UNNEST(`a`) ORDER BY "
       "_lu_x)"},
      {"difference keeps one copy of each element the second array lacks",
       one_call("ARRAY_EXCEPT", {{"array1", E::Identifier("a")}, {"array2", E::Identifier("a")}},
                bigints()),
       "CASE WHEN `a` IS NULL OR `a` IS NULL THEN NULL ELSE ARRAY(SELECT DISTINCT _lu_x FROM "
       "UNNEST(`a`) AS _lu_x WHERE _lu_x IS NOT NULL AND NOT EXISTS(SELECT 1 FROM UNNEST(`a`) AS "
       "_lu_y WHERE _lu_y = _lu_x) ORDER BY _lu_x) END"},
      {"sort puts NULLs last", one_call("ARRAY_SORT", {{"array", E::Identifier("a")}}, bigints()),
       "ARRAY(SELECT x FROM UNNEST(`a`) x ORDER BY x NULLS LAST)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.query.template_sql("F", LanguageEnum::BIGQUERY), c.sql);
  }
}

TEST(ArraySequence, TreesPerDialect) {
  const dm::TypePtr dates = dm::make_array(dm::make_scalar("DATE"));
  const catalogue_test::Query q(
      {{"d", dm::make_scalar("DATE")}, {"i", dm::make_scalar("INTERVAL")}, {"n", bigint()}},
      {{"INTS",
        "SEQUENCE",
        {{"start", E::LiteralBigint(1)}, {"stop", E::Identifier("n")}, {"step", E::Empty()}},
        bigints()},
       {"DAYS",
        "SEQUENCE",
        {{"start", E::Identifier("d")}, {"stop", E::Identifier("d")}, {"step", E::Identifier("i")}},
        dates},
       {"BACK",
        "SEQUENCE",
        {{"start", E::Identifier("n")},
         {"stop", E::LiteralBigint(1)},
         {"step", E::LiteralBigint(-1)}},
        bigints()}});
  const std::string ints = q.tree_sql("INTS", LanguageEnum::TRINO);
  EXPECT_EQ(
      ints.rfind(
          "IF(1 = \"n\", ARRAY[1], FILTER(TRANSFORM(ARRAY_UNION(FLATTEN(TRANSFORM(SEQUENCE(0, ", 0),
      0u)
      << ints;
  EXPECT_NE(ints.find("CAST(CEIL((\"n\" - 1) * 1E0 / 1) AS BIGINT)"), std::string::npos) << ints;
  EXPECT_NE(ints.find("_lu_x -> 1 + _lu_x * 1"), std::string::npos) << ints;
  const std::string back = q.tree_sql("BACK", LanguageEnum::TRINO);
  EXPECT_NE(back.find("_lu_x -> \"n\" + _lu_x * -1"), std::string::npos) << back;
  EXPECT_EQ(back.find(":start"), std::string::npos) << back;
  const std::string days = q.tree_sql("DAYS", LanguageEnum::TRINO);
  EXPECT_NE(days.find("REDUCE(SEQUENCE(1, 10000), ARRAY[\"d\"]"), std::string::npos) << days;
  EXPECT_NE(days.find("ELEMENT_AT(_lu_acc, -1) + \"i\""), std::string::npos) << days;
  EXPECT_EQ(q.tree_sql("INTS", LanguageEnum::DUCKDB),
            "CAST(GENERATE_SERIES(1, \"n\") AS BIGINT[])");
  EXPECT_EQ(q.tree_sql("DAYS", LanguageEnum::DATAFUSION), "GENERATE_SERIES(\"d\", \"d\", \"i\")");
}

// Vectors, aggregates, statistics, enumeration, quantifiers and combinatorics: the forms
// of the dialects that the catalogue examples do not run, and the refusals.
TEST(ArrayStatisticsAndCombinatoricsTrees, ShapesAndRefusals) {
  const dm::TypePtr booleans = dm::make_array(dm::make_scalar("BOOLEAN"));
  const dm::TypePtr decimals = dm::make_array(dm::make_scalar("DECIMAL"));
  const dm::TypePtr pairs = dm::make_array(bigints());
  const auto q = [&](std::string function, std::vector<std::pair<std::string, dm::ExprPtr>> params,
                     dm::TypePtr type) {
    return catalogue_test::Query(
        {{"a", bigints()}, {"b", booleans}, {"d", decimals}, {"k", bigint()}},
        {{"F", std::move(function), std::move(params), std::move(type)}});
  };
  const auto on = [](const char* column) {
    return std::vector<std::pair<std::string, dm::ExprPtr>>{{"array", E::Identifier(column)}};
  };
  const auto two = [] {
    return std::vector<std::pair<std::string, dm::ExprPtr>>{{"array1", E::Identifier("a")},
                                                            {"array2", E::Identifier("a")}};
  };
  struct Case {
    const char* name;
    catalogue_test::Query query;
    LanguageEnum language;
    const char* expected;           // the SQL, or the "CODE: message" of the refusal
    bool availability_off = false;  // the forms of dialects that the deny lists keep away
  };
  const std::vector<Case> cases = {
      {"cosine similarity on trino is the plain call",
       q("COSINE_SIMILARITY", two(), dm::make_scalar("DOUBLE")), LanguageEnum::TRINO,
       "cosine_similarity(\"a\", \"a\")"},
      {"dot product on bigquery pairs the elements by offset",
       q("DOT_PRODUCT", two(), dm::make_scalar("DOUBLE")), LanguageEnum::BIGQUERY,
       "(SELECT SUM(_lu_a1 * _lu_a2) FROM UNNEST(`a`) AS _lu_a1 WITH OFFSET AS _lu_o1 JOIN "
       "UNNEST(`a`) AS _lu_a2 WITH OFFSET AS _lu_o2 ON _lu_o1 = _lu_o2)"},
      {"euclidean distance on bigquery", q("EUCLIDEAN_DISTANCE", two(), dm::make_scalar("DOUBLE")),
       LanguageEnum::BIGQUERY,
       "(SELECT SQRT(SUM(POWER(_lu_a1 - _lu_a2, 2))) FROM UNNEST(`a`) AS _lu_a1 WITH OFFSET AS "
       "_lu_o1 JOIN UNNEST(`a`) AS _lu_a2 WITH OFFSET AS _lu_o2 ON _lu_o1 = _lu_o2)"},
      {"array_sum on datafusion sums decimals as doubles",
       q("ARRAY_SUM", on("d"), dm::make_scalar("DECIMAL")), LanguageEnum::DATAFUSION,
       "CASE WHEN CARDINALITY(\"d\") = 0 THEN CAST(NULL AS DOUBLE) ELSE "
       "CAST(ARRAY_SUM(ARRAY_TRANSFORM(\"d\", (x) -> CAST(x AS DOUBLE))) AS DOUBLE) END"},
      {"array_avg on trino leaves NULL elements out",
       q("ARRAY_AVG", on("a"), dm::make_scalar("DOUBLE")), LanguageEnum::TRINO,
       "(SELECT AVG(CAST(x AS DOUBLE)) FROM UNNEST(\"a\") AS t(x) WHERE NOT x IS NULL)"},
      // BigQuery sums and averages the unnested elements and joins arrays with ARRAY_CONCAT,
      // as its template road does.
      {"array_sum on bigquery", q("ARRAY_SUM", on("a"), bigint()), LanguageEnum::BIGQUERY,
       "CAST((SELECT SUM(x) FROM UNNEST(`a`) AS x WHERE NOT x IS NULL) AS INT64)"},
      {"array_avg on bigquery", q("ARRAY_AVG", on("a"), dm::make_scalar("DOUBLE")),
       LanguageEnum::BIGQUERY,
       "(SELECT AVG(CAST(x AS FLOAT64)) FROM UNNEST(`a`) AS x WHERE NOT x IS NULL)"},
      {"array_concat on bigquery",
       q("ARRAY_CONCAT_FN",
         {{"list_of_exprs", dm::ArrayExpr({E::Identifier("a"), E::Identifier("a")})},
          {"deduplicated_on", E::Empty()}},
         bigints()),
       LanguageEnum::BIGQUERY,
       "ARRAY_CONCAT(COALESCE(`a`, CAST([] AS ARRAY<INT64>)), COALESCE(`a`, CAST([] AS "
       "ARRAY<INT64>)))"},
      {"array_sum on sqlite", q("ARRAY_SUM", on("a"), bigint()), LanguageEnum::SQLITE,
       "ARRAY-SUM-NOT-SUPPORTED-DIALECT: ARRAY_SUM() is not available for SQL dialect SQLITE "
       "when defining "
       "feature F."},
      {"stddev_samp on datafusion", q("ARRAY_STDDEV_SAMP", on("a"), dm::make_scalar("DOUBLE")),
       LanguageEnum::DATAFUSION,
       "CAST((SELECT STDDEV_SAMP(CAST(x AS DOUBLE)) FROM (SELECT UNNEST(\"a\") AS \"x\") AS t "
       "WHERE NOT x IS NULL) AS DOUBLE)",
       true},
      {"histogram on trino answers NULL for an empty array",
       q("ARRAY_HISTOGRAM", on("a"), rows_of({{"value", bigint()}, {"count", bigint()}})),
       LanguageEnum::TRINO,
       "IF(CARDINALITY(\"a\") = 0, NULL, ARRAY_SORT(CAST(map_entries(array_histogram(\"a\")) AS "
       "ARRAY(ROW(value BIGINT, count BIGINT)))))"},
      {"enumerate on trino",
       q("ARRAY_ENUMERATE", on("a"), rows_of({{"index", bigint()}, {"value", bigint()}})),
       LanguageEnum::TRINO,
       "CAST(IF(CARDINALITY(\"a\") = 0, ARRAY[], TRANSFORM(SEQUENCE(1, CARDINALITY(\"a\")), _lu_i "
       "-> "
       "row(CAST(_lu_i AS BIGINT), ELEMENT_AT(\"a\", _lu_i)))) AS ARRAY(ROW(index BIGINT, value "
       "BIGINT)))"},
      {"rotate on trino slices by length",
       q("ARRAY_ROTATE", {{"array", E::Identifier("a")}, {"amount", E::Identifier("k")}},
         bigints()),
       LanguageEnum::TRINO,
       "CAST(CASE WHEN CARDINALITY(\"a\") = 0 THEN \"a\" ELSE CONCAT(SLICE(\"a\", ((\"k\") % "
       "CARDINALITY(\"a\") + CARDINALITY(\"a\")) % CARDINALITY(\"a\") + 1, CARDINALITY(\"a\") - "
       "(((\"k\") % CARDINALITY(\"a\") + CARDINALITY(\"a\")) % CARDINALITY(\"a\") + 1) + 1), "
       "SLICE(\"a\", 1, ((\"k\") % CARDINALITY(\"a\") + CARDINALITY(\"a\")) % CARDINALITY(\"a\"))) "
       "END AS ARRAY(BIGINT))",
       true},
      {"any on trino", q("ANY_FN", on("b"), dm::make_scalar("BOOLEAN")), LanguageEnum::TRINO,
       "CASE WHEN CARDINALITY(\"b\") = 0 THEN NULL ELSE ANY_MATCH(\"b\", x -> x) END"},
      {"none on datafusion negates any", q("NONE_FN", on("b"), dm::make_scalar("BOOLEAN")),
       LanguageEnum::DATAFUSION,
       "CASE WHEN CARDINALITY(\"b\") = 0 THEN TRUE ELSE NOT array_any(\"b\") END"},
      {"all on bigquery", q("ALL_FN", on("b"), dm::make_scalar("BOOLEAN")), LanguageEnum::BIGQUERY,
       "BOOL-QUANTIFIER-NOT-SUPPORTED-DIALECT: Boolean array quantifier is not available for SQL "
       "dialect BIGQUERY "
       "when defining feature F."},
      {"array_not on datafusion", q("ARRAY_NOT", on("b"), booleans), LanguageEnum::DATAFUSION,
       "CASE WHEN CARDINALITY(\"b\") = 0 THEN CAST(MAKE_ARRAY() AS ARRAY<BOOLEAN>) ELSE (SELECT "
       "ARRAY_AGG(NOT x) FROM (SELECT UNNEST(\"b\") AS \"x\") AS t) END"},
      {"permutations on trino filter the diagonal out", q("PERMUTATIONS", on("a"), pairs),
       LanguageEnum::TRINO,
       "CAST(CASE WHEN CARDINALITY(\"a\") < 2 THEN ARRAY[] ELSE FLATTEN(TRANSFORM(SEQUENCE(1, "
       "CARDINALITY(\"a\")), i -> FILTER(TRANSFORM(SEQUENCE(1, CARDINALITY(\"a\")), j -> IF(j <> "
       "i, ARRAY[ELEMENT_AT(\"a\", i), ELEMENT_AT(\"a\", j)])), x -> NOT x IS NULL))) END AS "
       "ARRAY(ARRAY(BIGINT)))"},
      {"combinations on datafusion keep j greater than i", q("COMBINATIONS", on("a"), pairs),
       LanguageEnum::DATAFUSION,
       "CAST(CASE WHEN CARDINALITY(\"a\") < 2 THEN CAST(MAKE_ARRAY() AS ARRAY<ARRAY<BIGINT>>) ELSE "
       "(SELECT ARRAY_AGG(MAKE_ARRAY(array_element(\"a\", CAST(i AS INT)), array_element(\"a\", "
       "CAST(j AS INT))) ORDER BY i, j) FROM (SELECT UNNEST(GENERATE_SERIES(1, "
       "CAST(CARDINALITY(\"a\") AS INT))) AS i) AS t CROSS JOIN (SELECT UNNEST(GENERATE_SERIES(1, "
       "CAST(CARDINALITY(\"a\") AS INT))) AS j) AS u WHERE j > i) END AS ARRAY<ARRAY<BIGINT>>)",
       true},
      {"combinations on bigquery", q("COMBINATIONS", on("a"), pairs), LanguageEnum::BIGQUERY,
       "COMBINATIONS-NOT-SUPPORTED-DIALECT: COMBINATIONS() is not available for SQL dialect "
       "BIGQUERY when "
       "defining feature F.",
       true},
      {"ngrams on datafusion",
       q("NGRAMS", {{"array", E::Identifier("a")}, {"n", E::Identifier("k")}}, pairs),
       LanguageEnum::DATAFUSION,
       "CAST(CASE WHEN CARDINALITY(\"a\") = 0 THEN CAST(MAKE_ARRAY() AS ARRAY<ARRAY<BIGINT>>) ELSE "
       "(SELECT ARRAY_AGG(ARRAY_SLICE(\"a\", CAST(i AS INT), CAST(i + \"k\" - 1 AS INT)) ORDER BY "
       "i) FROM (SELECT UNNEST(GENERATE_SERIES(1, CAST(GREATEST(1, CARDINALITY(\"a\") - \"k\" + 1) "
       "AS INT))) AS i) AS t) END AS ARRAY<ARRAY<BIGINT>>)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sql;
    const std::string error = user_error_of([&] {
      std::optional<lumora::shared::SkipFunctionAvailability> off;
      if (c.availability_off) off.emplace();
      sql = c.query.tree_sql("F", c.language);
    });
    EXPECT_EQ(error == "no error" ? sql : error, c.expected);
  }
}

// ARRAY_DISTINCT gives its elements sorted and without NULL entries, as DuckDB's
// LIST_SORT(LIST_DISTINCT(...)) does, on both roads: the Trino and DataFusion texts, whose
// functions DuckDB has under the same names, run in DuckDB; BigQuery's selects no NULL.
TEST(ArrayDistinct, SortedWithoutNullsOnEveryRoad) {
  const catalogue_test::Query q(
      {{"c1", bigints()}}, {{"F", "ARRAY_DISTINCT", {{"array", E::Identifier("c1")}}, bigints()}});
  for (const char* array : {"[3, NULL, 1, 3]", "[]", "NULL", "[NULL]"}) {
    const std::vector<std::string> values = {std::string("CAST(") + array + " AS BIGINT[])"};
    const std::string expected =
        catalogue_test::run_duckdb(q.tree_sql("F", LanguageEnum::DUCKDB), values);
    for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION}) {
      for (const std::string& sql : {q.tree_sql("F", language), q.template_sql("F", language)}) {
        EXPECT_EQ(catalogue_test::run_duckdb(sql, values), expected) << array << ": " << sql;
      }
    }
  }
  for (const std::string& sql :
       {q.tree_sql("F", LanguageEnum::BIGQUERY), q.template_sql("F", LanguageEnum::BIGQUERY)}) {
    EXPECT_NE(translator_test::squeeze(sql).find("NULL ORDER BY x"), std::string::npos) << sql;
  }
}

// NULL elements take no part in ARRAY_MAX, ARRAY_MIN, ARRAY_SUM and ARRAY_AVG and an empty
// array gives NULL, as DuckDB's list functions give. Trino's array_max and array_min are NULL
// once any element is: both Trino texts run in DuckDB with those two written as macros of
// that meaning. The sums and means of the template road are the tree road's.
TEST(ArrayAggregates, NullElementsTakeNoPartOnBothRoads) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    for (const char* f : {"max", "min"}) {
      d.query(std::string("CREATE MACRO trino_array_") + f +
              "(a) AS CASE WHEN list_count(a) < len(a) THEN NULL ELSE list_" + f + "(a) END");
    }
    return d;
  }();
  const auto value = [](const std::string& sql, const char* array) {
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" +
                                 std::string(array) + " AS BIGINT[]) AS c1)");
    const pycompat::Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  const auto in_duckdb = [](std::string sql) {
    for (const char* f : {"ARRAY_MAX(", "ARRAY_MIN("}) {
      for (std::size_t at = sql.find(f); at != std::string::npos; at = sql.find(f, at + 8)) {
        sql.insert(at, "trino_");
      }
    }
    return sql;
  };
  const auto q = [](const char* function, dm::TypePtr type) {
    return catalogue_test::Query({{"c1", bigints()}},
                                 {{"F", function, {{"array", E::Identifier("c1")}}, type}});
  };
  for (const char* function : {"ARRAY_MAX", "ARRAY_MIN"}) {
    const catalogue_test::Query query = q(function, bigint());
    for (const char* array : {"[3, NULL, 1]", "[NULL]", "[]", "NULL"}) {
      const std::string expected = value(query.tree_sql("F", LanguageEnum::DUCKDB), array);
      for (const std::string& sql : {query.tree_sql("F", LanguageEnum::TRINO),
                                     query.template_sql("F", LanguageEnum::TRINO)}) {
        EXPECT_EQ(value(in_duckdb(sql), array), expected) << array << ": " << sql;
      }
    }
  }
  const struct {
    const char* function;
    LanguageEnum language;
    dm::TypePtr type;
  } folds[] = {
      {"ARRAY_SUM", LanguageEnum::TRINO, bigint()},
      {"ARRAY_SUM", LanguageEnum::DATAFUSION, bigint()},
      {"ARRAY_AVG", LanguageEnum::TRINO, dm::make_scalar("DOUBLE")},
  };
  for (const auto& f : folds) {
    const catalogue_test::Query query = q(f.function, f.type);
    // The template road renders the tree in the dialect, which writes NOT x IS NULL so.
    std::string tree = translator_test::squeeze(query.tree_sql("F", f.language));
    for (std::size_t at = tree.find("NOT x IS NULL"); at != std::string::npos;
         at = tree.find("NOT x IS NULL", at)) {
      tree.replace(at, 13, "(x IS NOT NULL)");
    }
    EXPECT_EQ(translator_test::squeeze(query.template_sql("F", f.language)), tree) << f.function;
  }
}

// ARRAY_POSITION finds a NULL element and is NULL when nothing is found, as DuckDB's, on
// both roads: Trino's texts run in DuckDB with Trino's array_position (0 when nothing is
// found, NULL for a NULL element), its IF of two arguments and its other functions written
// as DuckDB's, and DataFusion's with each way its array_position may treat a NULL element.
// BigQuery's template road writes the tree road's form, which finds NULL as NOT DISTINCT.
TEST(ArrayPosition, FindsNullAndIsNullWhenNothingIsFoundOnBothRoads) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    d.query(
        "CREATE MACRO trino_array_position(a, x) AS CASE WHEN a IS NULL OR x IS NULL THEN NULL "
        "ELSE coalesce(list_position(a, x), 0) END");
    d.query("CREATE MACRO trino_if(c, x) AS CASE WHEN c THEN x END");
    return d;
  }();
  const auto value = [](std::string sql, const char* array, const char* element, bool trino) {
    const std::pair<std::string, std::string> renames[] = {
        {"ARRAY_POSITION(", "trino_array_position("},
        {"CARDINALITY(", "len("},
        {"ELEMENT_AT(", "list_extract("},
        {"TRANSFORM(", "list_transform("},
        {"FILTER(", "list_filter("},
        {"SEQUENCE(", "generate_series("},
        {"-> IF(", "-> trino_if("}};
    for (const auto& [name, to] : renames) {
      if (!trino) break;
      for (std::size_t at = sql.find(name); at != std::string::npos;
           at = sql.find(name, at + to.size()))
        sql.replace(at, name.size(), to);
    }
    const auto result =
        db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" + std::string(array) +
                 " AS BIGINT[]) AS c1, CAST(" + element + " AS BIGINT) AS c2)");
    const pycompat::Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  const catalogue_test::Query q(
      {{"c1", bigints()}, {"c2", bigint()}},
      {{"F",
        "ARRAY_POSITION",
        {{"array", E::Identifier("c1")}, {"element", E::Identifier("c2")}},
        bigint()}});
  const struct {
    const char* array;
    const char* element;
  } cases[] = {{"[1, NULL, 3]", "NULL"}, {"[1, 2]", "3"}, {"[1, 2, 2]", "2"},
               {"[]", "NULL"},           {"NULL", "1"},   {"[NULL]", "NULL"},
               {"[1]", "NULL"}};
  for (const auto& c : cases) {
    const std::string expected =
        value(q.tree_sql("F", LanguageEnum::DUCKDB), c.array, c.element, false);
    for (const std::string& sql :
         {q.tree_sql("F", LanguageEnum::TRINO), q.template_sql("F", LanguageEnum::TRINO)}) {
      EXPECT_EQ(value(sql, c.array, c.element, true), expected)
          << c.array << ", " << c.element << ": " << sql;
    }
  }
  EXPECT_EQ(translator_test::squeeze(q.template_sql("F", LanguageEnum::BIGQUERY)),
            translator_test::squeeze(q.tree_sql("F", LanguageEnum::BIGQUERY)));
  EXPECT_NE(q.tree_sql("F", LanguageEnum::BIGQUERY).find("IS NOT DISTINCT FROM `c2`"),
            std::string::npos);
  // DataFusion's texts run with its array_position finding a NULL element, giving NULL for
  // it, or not finding it: each gives DuckDB's position.
  for (const char* position :
       {"list_position(a, x)", "CASE WHEN x IS NULL THEN NULL ELSE list_position(a, x) END",
        "CASE WHEN x IS NULL THEN 0 ELSE list_position(a, x) END"}) {
    db.query(std::string("CREATE OR REPLACE MACRO df_array_position(a, x) AS ") + position);
    for (const auto& c : cases) {
      const std::string expected =
          value(q.tree_sql("F", LanguageEnum::DUCKDB), c.array, c.element, false);
      for (const std::string& sql : {q.tree_sql("F", LanguageEnum::DATAFUSION),
                                     q.template_sql("F", LanguageEnum::DATAFUSION)}) {
        const std::string in_duckdb =
            with_calls_renamed(sql, {{"array_position(", "df_array_position("},
                                     {"array_element(", "list_element("},
                                     {"cardinality(", "len("}});
        EXPECT_EQ(value(in_duckdb, c.array, c.element, false), expected)
            << position << "; " << c.array << ", " << c.element << ": " << sql;
      }
    }
  }
}

// REPEAT gives DuckDB's empty array for a negative count and NULL for a NULL one on Trino and
// DataFusion, on both roads: run in DuckDB with their repeat written as a macro that fails on
// a negative count, as Trino's does.
TEST(ArrayRepeat, NegativeCountGivesAnEmptyArray) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    d.query(
        "CREATE MACRO strict_repeat(e, n) AS CASE WHEN n < 0 THEN error('negative count') ELSE "
        "list_transform(range(n), x -> e) END");
    return d;
  }();
  const auto value = [](std::string sql, const char* count, bool engine) {
    for (const char* name : {"REPEAT(", "ARRAY_REPEAT(", "array_repeat("}) {
      if (!engine) break;
      const std::string from(name);
      for (std::size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + 1)) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(sql[at - 1])) || sql[at - 1] == '_'))
          continue;
        sql.replace(at, from.size(), "strict_repeat(");
      }
    }
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" +
                                 std::string(count) + " AS BIGINT) AS c1, 7 AS c2)");
    const pycompat::Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  const catalogue_test::Query q(
      {{"c1", bigint()}, {"c2", bigint()}},
      {{"F",
        "REPEAT",
        {{"element", E::Identifier("c2")}, {"count", E::Identifier("c1")}},
        bigints()}});
  for (const char* count : {"-2", "0", "2", "NULL"}) {
    const std::string expected = value(q.tree_sql("F", LanguageEnum::DUCKDB), count, false);
    for (const LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION}) {
      for (const std::string& sql : {q.tree_sql("F", language), q.template_sql("F", language)})
        EXPECT_EQ(value(sql, count, true), expected) << count << ": " << sql;
    }
  }
}

// CONTAINS is FALSE for an element missing from an array that holds a NULL, and NULL only
// for a NULL array or element, as DuckDB's, on both roads of Trino and DataFusion: run in
// DuckDB with Trino's contains (NULL where the element is missing and a NULL is there), and
// each way DataFusion's may answer NULL, written as macros.
TEST(ArrayContains, MissingElementBesideANullIsFalseOnTrinoAndDataFusion) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    d.query(
        "CREATE MACRO trino_contains(a, x) AS CASE WHEN a IS NULL OR x IS NULL THEN NULL WHEN "
        "list_contains(a, x) THEN TRUE WHEN list_count(a) < len(a) THEN NULL ELSE FALSE END");
    return d;
  }();
  const auto value = [](std::string sql, const char* array, const char* element) {
    for (std::size_t at = sql.find("CONTAINS("); at != std::string::npos;
         at = sql.find("CONTAINS(", at + 16))
      sql.replace(at, 9, "trino_contains(");
    const auto result =
        db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT CAST(" + std::string(array) +
                 " AS BIGINT[]) AS c1, CAST(" + element + " AS BIGINT) AS c2)");
    const pycompat::Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  const catalogue_test::Query q(
      {{"c1", bigints()}, {"c2", bigint()}},
      {{"F",
        "CONTAINS",
        {{"array", E::Identifier("c1")}, {"element", E::Identifier("c2")}},
        dm::make_scalar("BOOLEAN")}});
  const struct {
    const char* array;
    const char* element;
    const char* expected;
  } cases[] = {{"[1, NULL]", "2", "false"},
               {"[1, NULL]", "1", "true"},
               {"[]", "1", "false"},
               {"NULL", "1", "NULL"},
               {"[1, NULL]", "NULL", "NULL"}};
  for (const auto& c : cases) {
    EXPECT_EQ(catalogue_test::run_duckdb(q.tree_sql("F", LanguageEnum::DUCKDB),
                                         {std::string("CAST(") + c.array + " AS BIGINT[])",
                                          std::string("CAST(") + c.element + " AS BIGINT)"}),
              c.expected);
    for (const std::string& sql :
         {q.tree_sql("F", LanguageEnum::TRINO), q.template_sql("F", LanguageEnum::TRINO)}) {
      EXPECT_EQ(value(sql, c.array, c.element), c.expected)
          << c.array << ", " << c.element << ": " << sql;
    }
  }
  // DataFusion's texts run with its array_contains answering a NULL element, or a missing one
  // beside a NULL, as NULL, FALSE or found: each gives DuckDB's answer.
  for (const char* contains :
       {"CASE WHEN x IS NULL THEN NULL ELSE trino_contains(a, x) END",
        "CASE WHEN x IS NULL THEN list_count(a) < len(a) ELSE list_contains(a, x) END",
        "CASE WHEN x IS NULL THEN FALSE ELSE list_contains(a, x) END"}) {
    db.query(std::string("CREATE OR REPLACE MACRO df_array_contains(a, x) AS ") + contains);
    for (const auto& c : cases) {
      for (const std::string& sql : {q.tree_sql("F", LanguageEnum::DATAFUSION),
                                     q.template_sql("F", LanguageEnum::DATAFUSION)}) {
        const std::string in_duckdb = with_calls_renamed(
            sql, {{"array_contains(", "df_array_contains("}, {"array_has(", "df_array_contains("}});
        const auto result = db.query("SELECT (" + in_duckdb + ")::VARCHAR FROM (SELECT CAST(" +
                                     std::string(c.array) + " AS BIGINT[]) AS c1, CAST(" +
                                     c.element + " AS BIGINT) AS c2)");
        const pycompat::Value& v = result.rows.at(0).at(0);
        EXPECT_EQ(v.is_none() ? std::string("NULL") : std::string(v.as_str()), c.expected)
            << contains << "; " << c.array << ", " << c.element << ": " << sql;
      }
    }
  }
}

// The Trino templates of the vector functions fold the paired elements from 0.0 and give
// DuckDB's values, NULL for the cosine of a vector whose norm is 0, where DuckDB's own
// list_cosine_similarity gives -1. The texts run in DuckDB with Trino's
// REDUCE, TRANSFORM and ZIP written as DuckDB's list_reduce, list_transform and list_zip (a pair's
// fields read from 1 in both).
TEST(ArrayVectors, TrinoTemplatesGiveDuckdbValues) {
  const dm::TypePtr doubles = dm::make_array(dm::make_scalar("DOUBLE"));
  const std::regex fold(R"(, DOUBLE '0\.0', (\(s, x\) -> s \+ x), s -> s\))");
  for (const char* function : {"EUCLIDEAN_DISTANCE", "DOT_PRODUCT", "COSINE_SIMILARITY"}) {
    const catalogue_test::Query q(
        {{"c1", doubles}, {"c2", doubles}},
        {{"F",
          function,
          {{"array1", E::Identifier("c1")}, {"array2", E::Identifier("c2")}},
          dm::make_scalar("DOUBLE")}});
    const std::string trino = with_calls_renamed(
        std::regex_replace(q.template_sql("F", LanguageEnum::TRINO), fold, ", $1, 0.0::DOUBLE)"),
        {{"reduce(", "list_reduce("}, {"transform(", "list_transform("}, {"zip(", "list_zip("}});
    const std::string duckdb = q.tree_sql("F", LanguageEnum::DUCKDB);
    for (const auto& [left, right] :
         std::vector<std::pair<const char*, const char*>>{{"[0.0, 3.0, 4.0]", "[0.0, 0.0, 1.0]"},
                                                          {"[1.0, 2.0, 3.0]", "[4.0, 5.0, 6.0]"},
                                                          {"[1.0, 0.0]", "[-1.0, 0.0]"},
                                                          {"[]", "[]"},
                                                          {"[0.0, 0.0]", "[1.0, 0.0]"},
                                                          {"[1.0, 2.0]", "[0.0, 0.0]"},
                                                          {"NULL", "[1.0]"}}) {
      const std::vector<std::string> values = {std::string("CAST(") + left + " AS DOUBLE[])",
                                               std::string("CAST(") + right + " AS DOUBLE[])"};
      EXPECT_EQ(catalogue_test::run_duckdb(trino, values),
                catalogue_test::run_duckdb(duckdb, values))
          << function << " " << left << ", " << right << ": " << trino;
    }
  }
}

// Trino's NORMALIZE gives DuckDB's values on both roads: its sum skips a NULL element, where
// Trino's fold from 0 added it and made every share NULL. The texts run in DuckDB with
// Trino's REDUCE and TRANSFORM written as DuckDB's list_reduce and list_transform.
TEST(ArrayNormalize, TrinoSkipsNullElementsAsDuckdb) {
  const dm::TypePtr doubles = dm::make_array(dm::make_scalar("DOUBLE"));
  const catalogue_test::Query q({{"c1", doubles}},
                                {{"F", "NORMALIZE", {{"array", E::Identifier("c1")}}, doubles}});
  const auto in_duckdb = [](const std::string& sql) {
    const std::regex reduce(R"(reduce\(("c1"), (0(?:E0)?), (\((\w+), \w+\) -> .*?), \4 -> \4\))",
                            std::regex::icase);
    return with_calls_renamed(std::regex_replace(sql, reduce, "list_reduce($1, $3, $2)"),
                              {{"transform(", "list_transform("}});
  };
  const std::string duckdb = q.tree_sql("F", LanguageEnum::DUCKDB);
  for (const std::string& sql : {in_duckdb(q.tree_sql("F", LanguageEnum::TRINO)),
                                 in_duckdb(q.template_sql("F", LanguageEnum::TRINO))}) {
    for (const char* array : {"[1.0, NULL, 3.0]", "[NULL]", "[2.0, 6.0]", "[]", "NULL"}) {
      const std::vector<std::string> values = {std::string("CAST(") + array + " AS DOUBLE[])"};
      EXPECT_EQ(catalogue_test::run_duckdb(sql, values), catalogue_test::run_duckdb(duckdb, values))
          << array << ": " << sql;
    }
  }
  EXPECT_EQ(catalogue_test::run_duckdb(duckdb, {"CAST([1.0, NULL, 3.0] AS DOUBLE[])"}),
            "[0.25, NULL, 0.75]");
}

// BigQuery's forms of REPEAT, CONTAINS_SEQUENCE, ARRAY_HISTOGRAM and NORMALIZE are built on
// the tree road as the template road writes them (both texts go to the parser check), with
// DuckDB's answers at the edges: a NULL count or array gives NULL, a histogram leaves NULL
// elements out and an empty array gives NULL, a zero sum divides to NaN. ARRAY_DISTINCT of
// rows, which BigQuery can neither sort nor tell apart, is refused on both roads.
TEST(ArrayBigqueryForms, TreeRoadWritesWhatTheTemplateRoadWrites) {
  const dm::TypePtr doubles = dm::make_array(dm::make_scalar("DOUBLE"));
  const dm::TypePtr counted = dm::make_array(rows_of({{"value", bigint()}, {"count", bigint()}}));
  const auto q = [&](const char* function, std::vector<std::pair<std::string, dm::ExprPtr>> params,
                     dm::TypePtr type) {
    return catalogue_test::Query(
        {{"a", bigints()}, {"s", bigints()}, {"n", bigint()}, {"d", doubles}},
        {{"F", function, std::move(params), std::move(type)}});
  };
  struct Case {
    catalogue_test::Query query;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {q("REPEAT", {{"element", E::Identifier("n")}, {"count", E::Identifier("n")}}, bigints()),
       "IF(`n` IS NULL, NULL, ARRAY(SELECT `n` FROM UNNEST(GENERATE_ARRAY(1, `n`)) AS _lu_n "
       "ORDER BY _lu_n))"},
      {q("CONTAINS_SEQUENCE", {{"array", E::Identifier("a")}, {"sequence", E::Identifier("s")}},
         dm::make_scalar("BOOLEAN")),
       "(CASE WHEN ARRAY_LENGTH(`s`) = 0 OR `a` IS NULL OR `s` IS NULL THEN NULL ELSE "
       "EXISTS(SELECT 1 FROM UNNEST(GENERATE_ARRAY(0, ARRAY_LENGTH(`a`) - ARRAY_LENGTH(`s`))) AS "
       "_lu_i WHERE NOT EXISTS(SELECT 1 FROM UNNEST(`s`) AS _lu_x WITH OFFSET AS _lu_j WHERE "
       "`a`[SAFE_OFFSET(_lu_i + _lu_j)] IS DISTINCT FROM _lu_x)) END)"},
      {q("ARRAY_HISTOGRAM", {{"array", E::Identifier("a")}}, counted),
       "IF(COALESCE(ARRAY_LENGTH(`a`), 0) = 0, NULL, ARRAY(SELECT STRUCT(_lu_e AS value, "
       "COUNT(*) AS count) FROM UNNEST(`a`) AS _lu_e WHERE NOT _lu_e IS NULL GROUP BY _lu_e "
       "ORDER BY _lu_e))"},
      {q("NORMALIZE", {{"array", E::Identifier("d")}}, doubles),
       "IF(`d` IS NULL, NULL, ARRAY(SELECT IEEE_DIVIDE(_lu_element, (SELECT SUM(_lu_e) FROM "
       "UNNEST(`d`) AS _lu_e)) FROM UNNEST(`d`) AS _lu_element WITH OFFSET AS _lu_offset ORDER BY "
       "_lu_offset))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(translator_test::squeeze(c.query.tree_sql("F", LanguageEnum::BIGQUERY)), c.expected);
    EXPECT_EQ(translator_test::squeeze(c.query.template_sql("F", LanguageEnum::BIGQUERY)),
              c.expected);
  }
  const dm::TypePtr rows = rows_of({{"k", bigint()}});
  const catalogue_test::Query distinct(
      {{"r", dm::make_array(rows)}},
      {{"F", "ARRAY_DISTINCT", {{"array", E::Identifier("r")}}, dm::make_array(rows)}});
  for (bool tree : {true, false}) {
    const std::string error = user_error_of([&] {
      tree ? distinct.tree_sql("F", LanguageEnum::BIGQUERY)
           : distinct.template_sql("F", LanguageEnum::BIGQUERY);
    });
    EXPECT_EQ(error.substr(0, error.find(':')), "ARRAY-DISTINCT-NOT-SUPPORTED-DIALECT") << error;
  }
}

// A NULL array joins as an empty one, as DuckDB's FLATTEN reads it, also on BigQuery and
// Trino, whose ARRAY_CONCAT and concat are NULL once any argument is: both BigQuery texts
// run in DuckDB with ARRAY_CONCAT written as a macro of that meaning.
TEST(ArrayConcat, NullArrayJoinsAsEmptyOnEveryTarget) {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    d.query(
        "CREATE MACRO bq_array_concat(a, b, c) AS CASE WHEN a IS NULL OR b IS NULL OR c IS NULL "
        "THEN NULL ELSE list_concat(list_concat(a, b), c) END");
    return d;
  }();
  const auto replace_all = [](std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  const auto run = [&](std::string sql, const char* c1, const char* c2) {
    std::replace(sql.begin(), sql.end(), '`', '"');
    sql = replace_all(replace_all(sql, "ARRAY<INT64>", "BIGINT[]"), "ARRAY_CONCAT(",
                      "bq_array_concat(");
    const auto result = db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT " + c1 +
                                 "::BIGINT[] AS c1, " + c2 + "::BIGINT[] AS c2)");
    const pycompat::Value& v = result.rows.at(0).at(0);
    return v.is_none() ? std::string("NULL") : std::string(v.as_str());
  };
  const catalogue_test::Query q(
      {{"c1", bigints()}, {"c2", bigints()}},
      {{"F",
        "ARRAY_CONCAT_FN",
        {{"list_of_exprs",
          dm::ArrayExpr({E::Identifier("c1"), E::Identifier("c2"), E::Identifier("c1")})},
         {"deduplicated_on", E::Empty()}},
        bigints()}});
  // Trino's concat is NULL once any argument is: both roads write FLATTEN, as DuckDB's, and
  // DataFusion's flatten of an array of the arrays on both roads.
  for (const LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION}) {
    EXPECT_EQ(translator_test::squeeze(q.template_sql("F", language)), q.tree_sql("F", language));
  }
  const std::string duckdb = q.tree_sql("F", LanguageEnum::DUCKDB);
  for (const std::string& sql :
       {q.tree_sql("F", LanguageEnum::BIGQUERY), q.template_sql("F", LanguageEnum::BIGQUERY)}) {
    for (const auto& [c1, c2] : std::vector<std::pair<const char*, const char*>>{
             {"[1, 2]", "NULL"}, {"NULL", "[3]"}, {"NULL", "NULL"}, {"[1]", "[]"}}) {
      EXPECT_EQ(run(sql, c1, c2), run(duckdb, c1, c2)) << sql << " with " << c1 << ", " << c2;
    }
  }
}

// Elements agreeing on the key keep the last of them, at the place of the first; both
// DuckDB roads run for real, also with the debug suffix on the row fields' keys (where the
// template road read the key fields under their bare names).
TEST(ArrayConcat, DeduplicateOnKeepsTheLastAtTheFirstPlace) {
  const dm::TypePtr rows = rows_of({{"k", bigint()}, {"v", dm::make_scalar("VARCHAR")}});
  const catalogue_test::Query q(
      {{"c1", rows}, {"c2", rows}},
      {{"F",
        "ARRAY_CONCAT_FN",
        {{"list_of_exprs", dm::ArrayExpr({E::Identifier("c1"), E::Identifier("c2")})},
         {"deduplicated_on", dm::ArrayExpr({E::LiteralField("k")})}},
        rows}});
  for (const bool suffix : {false, true}) {
    lumora::shared::debug_identifier_suffix_enabled() = suffix;
    const std::string tree = q.tree_sql("F", LanguageEnum::DUCKDB);
    const std::string text = q.template_sql("F", LanguageEnum::DUCKDB);
    lumora::shared::debug_identifier_suffix_enabled() = false;
    // The input keys as the row types of the compiled request spell them.
    const auto keyed = [suffix](std::string value) {
      for (const char* key : {"'k'", "'v'"}) {
        const std::string to = std::string(key).insert(2, suffix ? "__x" : "");
        for (std::size_t at = value.find(key); at != std::string::npos;
             at = value.find(key, at + to.size()))
          value.replace(at, 3, to);
      }
      return value;
    };
    for (const std::string& sql : {tree, text}) {
      EXPECT_EQ(
          catalogue_test::run_duckdb(sql, {keyed("[{'k': 1, 'v': 'a'}, {'k': 2, 'v': 'b'}]"),
                                           keyed("[{'k': 1, 'v': 'c'}, {'k': 3, 'v': 'd'}]")}),
          keyed("[{'k': 1, 'v': c}, {'k': 2, 'v': b}, {'k': 3, 'v': d}]"))
          << sql;
    }
  }
  // Every other target refuses the clause on both roads.
  for (const LanguageEnum language :
       {LanguageEnum::TRINO, LanguageEnum::DATAFUSION, LanguageEnum::BIGQUERY}) {
    const std::string refusal =
        "ARRAY-CONCAT-DEDUPLICATE-NOT-SUPPORTED-DIALECT: ARRAY_CONCAT() DEDUPLICATE ON is only "
        "supported on DuckDB; not available for " +
        std::string(lumora::shared::enum_name(language)) + " when defining feature F.";
    EXPECT_EQ(user_error_of([&] { q.tree("F", language); }), refusal);
    EXPECT_EQ(user_error_of([&] { q.template_sql("F", language); }), refusal);
  }
}

// SLICE_END's walk as the catalogue describes it, over an array of n elements whose element
// at position i is i: positions are 1-based and a negative one counts from the end (-1 is
// the last element, and a computed 0 lies just past it); the walk goes from the start
// through the end by the step, backwards when the step is negative, over the positions of
// the array alone: forwards it begins at the first element at the earliest and ends at the
// last at the latest, backwards it begins at the last at the latest and ends at the first.
std::string slice_end_reference(std::int64_t n, std::int64_t start, std::int64_t end,
                                std::int64_t step) {
  const auto position = [n](std::int64_t p) { return p > 0 ? p : n + p + 1; };
  std::int64_t from = position(start);
  std::int64_t to = position(end);
  if (step > 0) {
    from = std::max<std::int64_t>(from, 1);
    to = std::min(to, n);
  } else {
    from = std::min(from, n);
    to = std::max<std::int64_t>(to, 1);
  }
  std::string out;
  for (std::int64_t i = from; step > 0 ? i <= to : i >= to; i += step) {
    out += (out.empty() ? "" : ", ") + std::to_string(i);
  }
  return "[" + out + "]";
}

// The arrays the slices are taken of: six elements and none.
constexpr std::pair<int, const char*> kSlicedArrays[] = {{6, "[1, 2, 3, 4, 5, 6]"}, {0, "[]"}};

// DataFusion's array_slice as a DuckDB macro that fails on a NULL, on a position outside the
// array and on a step of 0 (the engine reads such positions in ways of its own), and its
// other functions by their DuckDB names, so that its texts run here.
lumora::db::DuckDB& slice_db() {
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    const auto strict = [](const std::string& k) {
      return "CASE WHEN x IS NULL OR f IS NULL OR t IS NULL OR " + k +
             " IS NULL THEN error('array_slice read a NULL') WHEN f < 1 OR f > len(x) OR t < 1 "
             "OR t > len(x) OR " +
             k + " = 0 THEN error('array_slice read a position outside the array') ELSE " +
             "list_slice(x, f, t, " + k + ") END";
    };
    d.query("CREATE MACRO df_slice(x, f, t) AS " + strict("1") + ", (x, f, t, k) AS " +
            strict("k"));
    // Trino's slice(x, start, length) and element_at, which read a negative position from
    // the end and fail at 0, and its sequence, which fails on a step of 0 or one that walks
    // away from the stop.
    d.query(
        "CREATE MACRO trino_slice(x, s, l) AS CASE WHEN s = 0 THEN error('SQL array indices "
        "start at 1') WHEN l < 0 THEN error('length must be greater than or equal to 0') WHEN "
        "s < 0 AND -s > len(x) THEN [] ELSE list_slice(x, CASE WHEN s > 0 THEN s ELSE len(x) + "
        "s + 1 END, (CASE WHEN s > 0 THEN s ELSE len(x) + s + 1 END) + l - 1) END");
    d.query(
        "CREATE MACRO trino_element_at(x, i) AS CASE WHEN i = 0 THEN error('SQL array indices "
        "start at 1') WHEN i < 0 THEN x[len(x) + i + 1] ELSE x[i] END");
    d.query(
        "CREATE MACRO trino_sequence(f, t, k) AS CASE WHEN k = 0 OR (k > 0 AND f > t) OR (k < 0 "
        "AND f < t) THEN error('sequence walks away from its stop') ELSE generate_series(f, t, "
        "k) END");
    return d;
  }();
  return db;
}
std::string datafusion_in_duckdb(const std::string& sql) {
  static const std::regex empty(R"(cast\(make_array\(\) as array<bigint>\))", std::regex::icase);
  return std::regex_replace(
      with_calls_renamed(sql, {{"array_slice(", "df_slice("}, {"cardinality(", "len("}}), empty,
      "CAST([] AS BIGINT[])");
}

// Trino's text with its functions spelt as DuckDB's, or as the macros above.
std::string trino_in_duckdb(const std::string& sql) {
  static const std::regex type(R"(ARRAY\(BIGINT\))");
  static const std::regex empty(R"(ARRAY\[\])");
  std::string out = with_calls_renamed(sql, {{"cardinality(", "len("},
                                             {"element_at(", "trino_element_at("},
                                             {"slice(", "trino_slice("},
                                             {"reverse(", "list_reverse("},
                                             {"sequence(", "trino_sequence("},
                                             {"transform(", "list_transform("}});
  return std::regex_replace(std::regex_replace(out, type, "BIGINT[]"), empty, "[]");
}

// BigQuery's text with its names quoted as DuckDB's, its ARRAY_LENGTH as len and the
// offsets of an unnested array as DuckDB's ordinals less one.
std::string bigquery_in_duckdb(const std::string& sql) {
  static const std::regex offsets(R"(UNNEST\(([^()]*)\) AS (\w+) WITH OFFSET AS (\w+))");
  std::string out = with_calls_renamed(sql, {{"array_length(", "len("}});
  std::replace(out.begin(), out.end(), '`', '"');
  return std::regex_replace(out, offsets,
                            "(SELECT $2, _lu_n - 1 AS $3 FROM UNNEST($1) WITH ORDINALITY AS "
                            "_lu_t($2, _lu_n))");
}

// The texts of F that run here: DuckDB's tree and template, DataFusion's, Trino's and
// BigQuery's trees.
std::vector<std::string> slice_texts(const catalogue_test::Query& q) {
  return {q.tree_sql("F", LanguageEnum::DUCKDB), q.template_sql("F", LanguageEnum::DUCKDB),
          datafusion_in_duckdb(q.tree_sql("F", LanguageEnum::DATAFUSION)),
          trino_in_duckdb(q.tree_sql("F", LanguageEnum::TRINO)),
          bigquery_in_duckdb(q.tree_sql("F", LanguageEnum::BIGQUERY))};
}

// The values of each of `sqls` over the rows of `values` (a VALUES list whose first column
// orders the rows), as DuckDB's text: a list per row of the texts' values, or the error of a
// text that fails in every row.
std::vector<std::vector<std::string>> slice_rows(const std::vector<std::string>& sqls,
                                                 const std::string& values,
                                                 const std::string& columns, std::size_t count) {
  std::vector<std::vector<std::string>> rows(count, std::vector<std::string>(sqls.size()));
  for (std::size_t i = 0; i < sqls.size(); ++i) {
    std::vector<std::string> texts;
    try {
      const auto result =
          slice_db().query("SELECT (" + sqls[i] + ")::VARCHAR FROM (VALUES " + values + ") AS t(" +
                           columns + ") ORDER BY t." + columns.substr(0, columns.find(',')));
      for (const auto& row : result.rows)
        texts.push_back(row.at(0).is_none() ? "NULL" : std::string(row.at(0).as_str()));
    } catch (const std::exception& e) {
      texts.assign(count, std::string("error: ") + e.what());
    }
    for (std::size_t r = 0; r < count && r < texts.size(); ++r) rows[r][i] = texts[r];
  }
  return rows;
}

// A row of computed slice bounds: the length of the array (none: a NULL array), a start,
// a length or end, and a step (none: NULL).
using Bound = std::optional<std::int64_t>;
struct SliceRow {
  Bound n;
  Bound s, x, k;
};

// The rows as a VALUES list of (id, array, start, length or end, step), the id numbering them.
std::string slice_values(const std::vector<SliceRow>& cases) {
  const auto text = [](const Bound& v) { return v ? std::to_string(*v) : std::string("NULL"); };
  std::string values;
  for (std::size_t r = 0; r < cases.size(); ++r) {
    const SliceRow& c = cases[r];
    const char* array = !c.n ? "NULL" : *c.n == 6 ? kSlicedArrays[0].second : "[]";
    values += std::string(r ? ", " : "") + "(" + std::to_string(r) + ", CAST(" + array +
              " AS BIGINT[]), " + text(c.s) + ", " + text(c.x) + ", " + text(c.k) + ")";
  }
  return values;
}

catalogue_test::Query slice_end_query(dm::ExprPtr start, dm::ExprPtr end, dm::ExprPtr step) {
  return catalogue_test::Query(
      {{"a", bigints()}, {"s", bigint()}, {"e", bigint()}, {"k", bigint()}},
      {{"F",
        "SLICE_END",
        {{"array", E::Identifier("a")},
         {"start", std::move(start)},
         {"end", std::move(end)},
         {"step", std::move(step)}},
        bigints()}});
}

// A[start:end:step] over every start and end from -8 to 8 and every step of -2, -1, 1, 2 or
// none, written in the call: on DuckDB both roads give the reference's elements, and so does
// DataFusion's text, which hands array_slice no position outside the array, and so do
// Trino's and BigQuery's. A start or end before the array is not read again from its end:
// A[-8:-1] is all six, A[1:-8] none and A[-8:1:-1] none.
TEST(ArraySliceEnd, WrittenBoundsWalkAsTheReference) {
  std::string values;
  for (const auto& [n, array] : kSlicedArrays)
    values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(n) + ", CAST(" +
              array + " AS BIGINT[]))";
  for (std::int64_t start = -8; start <= 8; ++start) {
    for (std::int64_t end = -8; end <= 8; ++end) {
      for (const std::optional<std::int64_t> step :
           {std::optional<std::int64_t>(-2), std::optional<std::int64_t>(-1),
            std::optional<std::int64_t>(1), std::optional<std::int64_t>(2),
            std::optional<std::int64_t>()}) {
        const catalogue_test::Query q =
            slice_end_query(E::LiteralBigint(start), E::LiteralBigint(end),
                            step ? E::LiteralBigint(*step) : E::Empty());
        const std::vector<std::string> sqls = slice_texts(q);
        const auto rows = slice_rows(sqls, values, "n, a", 2);
        // The rows come in the order of the lengths: none, then six.
        for (std::size_t r = 0; r < rows.size(); ++r) {
          const std::int64_t n = r == 0 ? 0 : 6;
          const std::string expected = slice_end_reference(n, start, end, step.value_or(1));
          for (std::size_t i = 0; i < sqls.size(); ++i) {
            EXPECT_EQ(rows[r][i], expected)
                << "A[" << start << ":" << end << (step ? ":" + std::to_string(*step) : "")
                << "] of " << n << " elements: " << sqls[i];
          }
        }
      }
    }
  }
}

// The same walks with the positions and the step held in columns, so that a position may
// be computed as 0 (just past the end), with the step and without: a NULL array, start, end
// or step gives NULL on DuckDB's two roads and in DataFusion's text, which reads no NULL
// into array_slice, and in BigQuery's, whose ARRAY of a query is never NULL by itself.
TEST(ArraySliceEnd, ComputedBoundsWalkAsTheReference) {
  std::vector<SliceRow> cases;
  for (const auto& [n, array] : kSlicedArrays)
    for (std::int64_t s = -8; s <= 8; ++s)
      for (std::int64_t e = -8; e <= 8; ++e)
        for (std::int64_t k : {-2, -1, 1, 2}) cases.push_back({n, s, e, k});
  cases.push_back({Bound(), 1, 3, 1});
  cases.push_back({Bound(), -2, -1, -1});
  cases.push_back({6, Bound(), 3, 1});
  cases.push_back({6, 1, Bound(), 1});
  cases.push_back({6, -9, Bound(), -1});
  cases.push_back({6, 1, 3, Bound()});
  const std::string values = slice_values(cases);
  for (const bool stepped : {true, false}) {
    const catalogue_test::Query q = slice_end_query(E::Identifier("s"), E::Identifier("e"),
                                                    stepped ? E::Identifier("k") : E::Empty());
    const std::vector<std::string> sqls = slice_texts(q);
    EXPECT_EQ(q.template_sql("F", LanguageEnum::DATAFUSION),
              q.tree_sql("F", LanguageEnum::DATAFUSION));
    const auto rows = slice_rows(sqls, values, "id, a, s, e, k", cases.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const SliceRow& c = cases[r];
      // Without a step the walk is the one of a step of 1, whatever the column holds.
      const Bound k = stepped ? c.k : Bound(1);
      const std::string expected =
          c.n && c.s && c.x && k ? slice_end_reference(*c.n, *c.s, *c.x, *k) : std::string("NULL");
      for (std::size_t i = 0; i < sqls.size(); ++i) {
        EXPECT_EQ(rows[r][i], expected)
            << "row " << r << (stepped ? "" : " without a step") << ": " << sqls[i];
      }
    }
  }
}

}  // namespace

// SLICE with its start, length and step in columns, with and without a length and a step,
// over six elements, none and a NULL array: DataFusion's, Trino's and BigQuery's texts give
// DuckDB's rows, and so a
// NULL array, start, length or step is NULL, where array_slice read the NULL end or start
// of the walk as the last or first element (SLICE(A, 1, NULL) gave the whole array).
TEST(ArraySlice, DataFusionAndTrinoGiveDuckdbRowsForComputedBounds) {
  std::vector<SliceRow> cases;
  for (const Bound n : {Bound(6), Bound(0), Bound()})
    for (const Bound s :
         {Bound(-8), Bound(-6), Bound(-2), Bound(1), Bound(3), Bound(6), Bound(8), Bound()})
      for (const Bound l : {Bound(-1), Bound(0), Bound(1), Bound(3), Bound(8), Bound()})
        for (const Bound k : {Bound(-2), Bound(-1), Bound(1), Bound(2), Bound()})
          cases.push_back({n, s, l, k});
  const std::string values = slice_values(cases);
  for (const bool stepped : {true, false}) {
    for (const bool counted : {true, false}) {
      const catalogue_test::Query q(
          {{"a", bigints()}, {"s", bigint()}, {"l", bigint()}, {"k", bigint()}},
          {{"F",
            "SLICE",
            {{"array", E::Identifier("a")},
             {"start", E::Identifier("s")},
             {"length", counted ? E::Identifier("l") : E::Empty()},
             {"step", stepped ? E::Identifier("k") : E::Empty()}},
            bigints()}});
      EXPECT_EQ(q.template_sql("F", LanguageEnum::DATAFUSION),
                q.tree_sql("F", LanguageEnum::DATAFUSION));
      const std::vector<std::string> sqls = slice_texts(q);
      const auto rows = slice_rows(sqls, values, "id, a, s, l, k", cases.size());
      for (std::size_t r = 0; r < rows.size(); ++r) {
        const SliceRow& c = cases[r];
        const std::string label = "row " + std::to_string(r) + (stepped ? "" : " without a step") +
                                  (counted ? "" : " without a length") + ": ";
        for (std::size_t i = 1; i < sqls.size(); ++i)
          EXPECT_EQ(rows[r][i], rows[r][0]) << label << sqls[i];
        if (!c.n || !c.s || (counted && !c.x) || (stepped && !c.k)) {
          EXPECT_EQ(rows[r][2], "NULL") << label << sqls[2];
        }
      }
    }
  }
}

// SLICE with a step and no length runs on DuckDB, on both roads, with the step written and
// in a column: the bracket slice a[s::k] read its two colons as a cast, so that a written
// step was refused as a syntax error and a column k cast to a type named k.
TEST(ArraySlice, StepWithoutALengthRunsOnDuckdb) {
  struct Case {
    std::int64_t start;
    std::optional<std::int64_t> step;  // none: NULL
    const char* expected;
  };
  const Case cases[] = {{2, 2, "[2, 4, 6]"},
                        {5, -2, "[5, 3, 1]"},
                        {-2, -1, "[5, 4, 3, 2, 1]"},
                        {8, -3, "[6, 3]"},
                        {1, std::nullopt, "NULL"}};
  for (const Case& c : cases) {
    for (const bool written : {true, false}) {
      if (written && !c.step) continue;
      const catalogue_test::Query q(
          {{"a", bigints()}, {"k", bigint()}},
          {{"F",
            "SLICE",
            {{"array", E::Identifier("a")},
             {"start", E::LiteralBigint(c.start)},
             {"length", E::Empty()},
             {"step", written ? E::LiteralBigint(*c.step) : E::Identifier("k")}},
            bigints()}});
      const std::string values = "(1, CAST([1, 2, 3, 4, 5, 6] AS BIGINT[]), " +
                                 (c.step ? std::to_string(*c.step) : std::string("NULL")) + ")";
      const std::vector<std::string> sqls = {q.tree_sql("F", LanguageEnum::DUCKDB),
                                             q.template_sql("F", LanguageEnum::DUCKDB)};
      const auto rows = slice_rows(sqls, values, "id, a, k", 1);
      for (std::size_t i = 0; i < sqls.size(); ++i) EXPECT_EQ(rows[0][i], c.expected) << sqls[i];
    }
  }
}

// A slice of an array that is no column (here the reversed column) with its bounds in columns,
// its step computed (k + 0): Trino's text writes that array and that step once each, as the
// parameters of lambdas, where each stood in every one of the tree's tests, lengths and
// slices (about twenty times), and gives DuckDB's rows.
TEST(ArraySlice, TrinoWritesAnArrayThatIsNoColumnOnce) {
  std::vector<SliceRow> cases;
  for (const Bound n : {Bound(6), Bound(0), Bound()})
    for (const Bound s : {Bound(-8), Bound(-2), Bound(1), Bound(3), Bound(8), Bound()})
      for (const Bound x : {Bound(-1), Bound(2), Bound(5), Bound()})
        for (const Bound k : {Bound(-2), Bound(-1), Bound(0), Bound(1), Bound(2), Bound()})
          cases.push_back({n, s, x, k});
  const std::string values = slice_values(cases);
  for (const char* function : {"SLICE", "SLICE_END"}) {
    const bool sliced_to_end = function == std::string("SLICE_END");
    const catalogue_test::Query q(
        {{"a", bigints()}, {"s", bigint()}, {"x", bigint()}, {"k", bigint()}},
        {{"R", "ARRAY_REVERSE", {{"array", E::Identifier("a")}}, bigints()},
         {"K2", "ADD", {{"expr1", E::Identifier("k")}, {"expr2", E::LiteralBigint(0)}}, bigint()},
         {"F",
          function,
          {{"array", E::Identifier("R")},
           {"start", E::Identifier("s")},
           {sliced_to_end ? "end" : "length", E::Identifier("x")},
           {"step", E::Identifier("K2")}},
          bigints()}});
    const std::string trino = q.tree_sql("F", LanguageEnum::TRINO);
    for (const char* operand : {"\"a\"", "\"k\""}) {
      std::size_t written = 0;
      for (std::size_t at = trino.find(operand); at != std::string::npos;
           at = trino.find(operand, at + 1))
        ++written;
      EXPECT_EQ(written, 1u) << operand << " in " << trino;
    }
    const std::vector<std::string> sqls = {q.tree_sql("F", LanguageEnum::DUCKDB),
                                           trino_in_duckdb(trino)};
    const auto rows = slice_rows(sqls, values, "id, a, s, x, k", cases.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
      EXPECT_EQ(rows[r][1], rows[r][0]) << function << " row " << r << ": " << sqls[1];
  }
}

// A step computed as 0 takes no element, on every dialect and both roads: DuckDB's bracket
// slice and DataFusion's array_slice failed on it, where Trino gave the empty array. A NULL
// array, start, length or end is NULL whatever the step, and so is a NULL step, as on
// Trino, whose tests of an empty array and of a step of 0 came before its NULL.
TEST(ArraySlice, StepComputedAsZeroTakesNothing) {
  std::vector<SliceRow> cases;
  for (const Bound n : {Bound(6), Bound(0), Bound()})
    for (const Bound s : {Bound(2), Bound(-2), Bound()})
      for (const Bound k : {Bound(0), Bound()}) cases.push_back({n, s, 3, k});
  cases.push_back({6, 2, Bound(), 0});
  const std::string values = slice_values(cases);
  struct Form {
    const char* function;
    const char* bound;  // the parameter after the start, left out when none
    bool start_written;
  };
  for (const Form& form : {Form{"SLICE", "length", false}, Form{"SLICE", nullptr, false},
                           Form{"SLICE", "length", true}, Form{"SLICE_END", "end", false},
                           Form{"SLICE_END", "end", true}}) {
    const bool sliced_to_end = form.function == std::string("SLICE_END");
    const catalogue_test::Query q(
        {{"a", bigints()}, {"s", bigint()}, {"x", bigint()}, {"k", bigint()}},
        {{"F",
          form.function,
          {{"array", E::Identifier("a")},
           {"start", form.start_written ? E::LiteralBigint(2) : E::Identifier("s")},
           {sliced_to_end ? "end" : "length", form.bound ? E::Identifier("x") : E::Empty()},
           {"step", E::Identifier("k")}},
          bigints()}});
    const std::vector<std::string> sqls = slice_texts(q);
    const auto rows = slice_rows(sqls, values, "id, a, s, x, k", cases.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const SliceRow& c = cases[r];
      const bool null = !c.n || (!form.start_written && !c.s) || (form.bound && !c.x) || !c.k;
      for (std::size_t i = 0; i < sqls.size(); ++i)
        EXPECT_EQ(rows[r][i], null ? "NULL" : "[]")
            << form.function << " row " << r << (form.bound ? "" : " without a length") << ": "
            << sqls[i];
    }
  }
}

// SLICE with its start, length and step written as numbers, which DataFusion's text counts
// when the SQL is written (a start of -4 is cardinality(a) - 3, a start of 2 with a length of
// 3 ends at 4): over six elements and none it gives DuckDB's rows, on both of DuckDB's roads,
// and so do Trino's and BigQuery's texts.
TEST(ArraySlice, DataFusionAndTrinoGiveDuckdbRowsForWrittenBounds) {
  std::string values;
  for (const auto& [n, array] : kSlicedArrays)
    values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(n) + ", CAST(" +
              array + " AS BIGINT[]))";
  for (const std::int64_t start : {-8, -4, -1, 1, 2, 6, 8}) {
    for (const Bound length : {Bound(-1), Bound(1), Bound(3), Bound(8), Bound()}) {
      for (const Bound step : {Bound(-2), Bound(-1), Bound(1), Bound(2), Bound()}) {
        const catalogue_test::Query q(
            {{"a", bigints()}}, {{"F",
                                  "SLICE",
                                  {{"array", E::Identifier("a")},
                                   {"start", E::LiteralBigint(start)},
                                   {"length", length ? E::LiteralBigint(*length) : E::Empty()},
                                   {"step", step ? E::LiteralBigint(*step) : E::Empty()}},
                                  bigints()}});
        const std::vector<std::string> sqls = slice_texts(q);
        const auto rows = slice_rows(sqls, values, "n, a", 2);
        for (std::size_t r = 0; r < rows.size(); ++r) {
          for (std::size_t i = 1; i < sqls.size(); ++i)
            EXPECT_EQ(rows[r][i], rows[r][0]) << "SLICE(A, " << start << ", " << length.value_or(0)
                                              << ", " << step.value_or(0) << "): " << sqls[i];
        }
      }
    }
  }
}
