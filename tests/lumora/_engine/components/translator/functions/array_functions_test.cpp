// The array chapter's tree builders where the dialects part ways: ZIP's element rules
// and names, UNWRAP on DataFusion, the positional and search refusals, and Trino's
// ARRAY_POSITION, which must find NULL and answer NULL when nothing is found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fixtures.hpp"
#include "catalogue_fixture.hpp"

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
      {{"Z", "ZIP_FN", {{"arrays", dm::ArrayExpr(arrays)}, {"fields", dm::ArrayExpr(fields)}},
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
      {"one array: its length bounds the series", {"a"}, {""}, one, LanguageEnum::DUCKDB,
       "CAST(LIST_TRANSFORM(GENERATE_SERIES(1, ARRAY_LENGTH(\"a\")), i -> row(list_element(\"a\", i))) AS STRUCT(\"a\" BIGINT)[])"},
      {"trino repeats a scalar on every row", {"a", "s"}, {"", ""}, two, LanguageEnum::TRINO,
       "CAST(TRANSFORM(SEQUENCE(1, GREATEST(CARDINALITY(\"a\"), 0)), i -> row(element_at(\"a\", i), \"s\")) AS ARRAY(ROW(a BIGINT, s BIGINT)))"},
      {"duckdb leaves a scalar out", {"a", "s"}, {"", ""}, one, LanguageEnum::DUCKDB,
       "CAST(LIST_TRANSFORM(GENERATE_SERIES(1, GREATEST(ARRAY_LENGTH(\"a\"), 0)), i -> row(list_element(\"a\", i))) AS STRUCT(\"a\" BIGINT)[])"},
      {"datafusion names by AS or by position among all arguments",
       {"s", "a", "b"}, {"", "First", ""}, two, LanguageEnum::DATAFUSION,
       "zip_merge(array_to_structs(\"a\", 'first'), array_to_structs(\"b\", 'field_3'))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zip_query(c.columns, c.names, c.type).tree_sql("Z", c.language), c.tree);
  }
}

TEST(ArrayZip, NoArrayArgumentIsRefused) {
  const dm::TypePtr one = rows_of({{"s", bigint()}});
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::DATAFUSION}) {
    EXPECT_EQ(user_error_of([&] { zip_query({"s"}, {""}, one).tree("Z", language); }),
              "ZIP-FN-NO-ARRAYS: ZIP_FN() requires at least one array argument when defining "
              "feature Z.");
  }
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
       LanguageEnum::DATAFUSION,
       "unwrap(\"r\")"},
      {"unwrap_one reads the first element's field",
       one_call("UNWRAP_ONE", {{"expr", E::Identifier("r")}}, bigint()), LanguageEnum::TRINO,
       "ELEMENT_AT(\"r\", 1).v"},
      {"element_at_pos on bigquery",
       one_call("ELEMENT_AT_POS", {{"list", E::Identifier("a")}, {"position", E::LiteralBigint(2)}},
                bigint()),
       LanguageEnum::BIGQUERY,
       "ARRAY-ELEMENT-AT-NOT-SUPPORTED-DIALECT: 1-based array element access is not available "
       "for SQL dialect BIGQUERY when defining feature F."},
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
       "CONTAINS-NOT-SUPPORTED-DIALECT: CONTAINS() is not available for SQL dialect BIGQUERY "
       "when defining feature F."},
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
      {"array_join on bigquery has no COALESCE",
       one_call("ARRAY_JOIN",
                {{"array", E::Identifier("a")},
                 {"delimiter", E::LiteralVarchar(",")},
                 {"null_replacement", E::Empty()}},
                dm::make_scalar("VARCHAR")),
       LanguageEnum::BIGQUERY, "ARRAY_TO_STRING(`a`, ',')"},
      {"slice on duckdb without a length runs to the end",
       one_call("SLICE",
                {{"array", E::Identifier("a")},
                 {"start", E::LiteralBigint(-2)},
                 {"length", E::Empty()},
                 {"step", E::Empty()}},
                bigints()),
       LanguageEnum::DUCKDB,
       "\"a\"[CASE WHEN -2 > 0 THEN -2 ELSE LENGTH(\"a\") + -2 + 1 END:]"},
      {"slice on bigquery",
       one_call("SLICE",
                {{"array", E::Identifier("a")},
                 {"start", E::LiteralBigint(1)},
                 {"length", E::Empty()},
                 {"step", E::Empty()}},
                bigints()),
       LanguageEnum::BIGQUERY,
       "SLICE-NOT-SUPPORTED-DIALECT: SLICE() is not available for SQL dialect BIGQUERY when "
       "defining feature F."},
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

// Elements agreeing on the key keep the last of them, at the place of the first; the
// DuckDB tree runs for real.
TEST(ArrayConcat, DeduplicateOnKeepsTheLastAtTheFirstPlace) {
  const dm::TypePtr rows = rows_of({{"k", bigint()}, {"v", dm::make_scalar("VARCHAR")}});
  const catalogue_test::Query q(
      {{"c1", rows}, {"c2", rows}},
      {{"F", "ARRAY_CONCAT_FN",
        {{"list_of_exprs", dm::ArrayExpr({E::Identifier("c1"), E::Identifier("c2")})},
         {"deduplicated_on", dm::ArrayExpr({E::LiteralField("k")})}},
        rows}});
  const std::string sql = q.tree_sql("F", LanguageEnum::DUCKDB);
  EXPECT_EQ(catalogue_test::run_duckdb(
                sql, {"[{'k': 1, 'v': 'a'}, {'k': 2, 'v': 'b'}]", "[{'k': 1, 'v': 'c'}, {'k': 3, 'v': 'd'}]"}),
            "[{'k': 1, 'v': c}, {'k': 2, 'v': b}, {'k': 3, 'v': d}]");
  EXPECT_EQ(user_error_of([&] { q.tree("F", LanguageEnum::TRINO); }),
            "ARRAY-CONCAT-DEDUPLICATE-NOT-SUPPORTED-DIALECT: ARRAY_CONCAT() DEDUPLICATE ON is only "
            "supported on DuckDB; not available for TRINO when defining feature F.");
}

}  // namespace
