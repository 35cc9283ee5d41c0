// The keyed index entries: INDEX_UNIQUE and INDEX_MULTI built over an array of rows and
// read back by ELEMENT_AT_KEY and ELEMENTS_AT_KEY, on both emitters (DuckDB output run in
// DuckDB), their trees in the other dialects and their refusals.
#include "lumora/_engine/components/translator/catalogue/omrel/index_keyed.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace {

namespace dm = lumora::datamodel;
using catalogue_test::Call;
using catalogue_test::Query;
using catalogue_test::run_duckdb;
using dm::ExprPtr;
using lumora::shared::LanguageEnum;

const dm::TypePtr kBigint = dm::make_scalar("BIGINT");
const dm::TypePtr kVarchar = dm::make_scalar("VARCHAR");
const dm::TypePtr kRows =
    dm::make_array(dm::make_row({dm::RowField{"k", kBigint}, dm::RowField{"v", kVarchar}}));

ExprPtr id(const char* name) { return dm::Expression::Identifier(name); }

// c1 the array of rows, c2 the key looked up; I the index over c1 by k and L the lookup.
Query lookup_query(const char* index_function, const char* lookup_function,
                   dm::TypePtr key_type = kBigint) {
  const bool unique = std::string(index_function) == "INDEX_UNIQUE";
  dm::TypePtr positions = unique ? kBigint : dm::make_array(kBigint);
  return Query({{"c1", kRows}, {"c2", std::move(key_type)}},
               {{"I",
                 index_function,
                 {{"base", id("c1")}, {"key", dm::Expression::LiteralField("k")}},
                 dm::make_index(kBigint, std::move(positions))},
                {"L",
                 lookup_function,
                 {{"index", id("I")}, {"key", id("c2")}, {"base", id("c1")}},
                 unique ? kRows->get_array_inner_type() : kRows}});
}

// Keys 1, 2, 1 and a NULL key.
const std::string kArray =
    "[{'k': 1, 'v': 'a'}, {'k': 2, 'v': 'b'}, {'k': 1, 'v': 'c'}, {'k': NULL, 'v': 'd'}]"
    "::STRUCT(k BIGINT, v VARCHAR)[]";

std::string both_emitters(const Query& q, const std::string& feature, const std::string& key) {
  const std::string tree = run_duckdb(q.tree_sql(feature, LanguageEnum::DUCKDB), {kArray, key});
  const std::string text = run_duckdb(q.template_sql(feature, LanguageEnum::DUCKDB), {kArray, key});
  return tree == text ? tree : "tree " + tree + " but template " + text;
}

TEST(KeyedIndex, UniqueKeepsTheLastPositionAndMultiEveryPosition) {
  // The tree aggregates keys in ascending order; the NULL key is left out.
  const Query unique = lookup_query("INDEX_UNIQUE", "ELEMENT_AT_KEY");
  EXPECT_EQ(run_duckdb(unique.tree_sql("I", LanguageEnum::DUCKDB), {kArray, "1"}), "{1=3, 2=2}");
  EXPECT_EQ(
      run_duckdb("(" + unique.template_sql("I", LanguageEnum::DUCKDB) + ")[1]", {kArray, "1"}),
      "3");
  const Query multi = lookup_query("INDEX_MULTI", "ELEMENTS_AT_KEY");
  EXPECT_EQ(run_duckdb(multi.tree_sql("I", LanguageEnum::DUCKDB), {kArray, "1"}),
            "{1=[1, 3], 2=[2]}");
  EXPECT_EQ(run_duckdb(multi.template_sql("I", LanguageEnum::DUCKDB), {kArray, "1"}),
            "{1=[1, 3], 2=[2]}");
}

TEST(KeyedIndex, LookupsReadTheRowsAtTheKeysPositions) {
  struct Case {
    const char* index;
    const char* lookup;
    const char* key;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"INDEX_UNIQUE", "ELEMENT_AT_KEY", "1", "{'k': 1, 'v': c}"},
      {"INDEX_UNIQUE", "ELEMENT_AT_KEY", "2", "{'k': 2, 'v': b}"},
      {"INDEX_UNIQUE", "ELEMENT_AT_KEY", "5", "NULL"},
      {"INDEX_MULTI", "ELEMENTS_AT_KEY", "1", "[{'k': 1, 'v': a}, {'k': 1, 'v': c}]"},
      {"INDEX_MULTI", "ELEMENTS_AT_KEY", "2", "[{'k': 2, 'v': b}]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(both_emitters(lookup_query(c.index, c.lookup), "L", c.key), c.expected)
        << c.lookup << " " << c.key;
  }
}

TEST(KeyedIndex, OtherDialectTrees) {
  const Query unique = lookup_query("INDEX_UNIQUE", "ELEMENT_AT_KEY");
  const Query multi = lookup_query("INDEX_MULTI", "ELEMENTS_AT_KEY");
  // DataFusion calls the target's own functions, the key field's name in lower case and
  // the key looked up as text.
  EXPECT_EQ(unique.tree_sql("L", LanguageEnum::DATAFUSION),
            "element_at_key(index_unique(\"c1\", 'k'), arrow_cast(CAST(\"c2\" AS VARCHAR), "
            "'Utf8'), \"c1\")");
  EXPECT_EQ(multi.tree_sql("I", LanguageEnum::DATAFUSION), "index_multi(\"c1\", 'k')");
  // A fractional key type passes through BIGINT so that 2.0 looks up "2".
  const Query double_key =
      lookup_query("INDEX_UNIQUE", "ELEMENT_AT_KEY", dm::make_scalar("DOUBLE"));
  EXPECT_EQ(double_key.tree_sql("L", LanguageEnum::DATAFUSION),
            "element_at_key(index_unique(\"c1\", 'k'), arrow_cast(CAST(CAST(\"c2\" AS BIGINT) AS "
            "VARCHAR), 'Utf8'), \"c1\")");
}

// Trino's index is written with array functions only (Trino may refuse a subquery inside a
// lambda) and gives DuckDB's maps: the texts of both roads run in DuckDB with Trino's array
// functions renamed to DuckDB's.
TEST(KeyedIndex, TrinoIndexIsListFunctionsWithDuckdbValues) {
  static const std::vector<std::pair<std::regex, std::string>> kRenames = {
      {std::regex(R"(\btransform\()", std::regex::icase), "list_transform("},
      {std::regex(R"(\bfilter\()", std::regex::icase), "list_filter("},
      {std::regex(R"(\barray_sort\()", std::regex::icase), "list_sort("},
      {std::regex(R"(\barray_distinct\()", std::regex::icase), "list_distinct("},
      {std::regex(R"(\barray_max\()", std::regex::icase), "list_max("},
      {std::regex(R"(\breverse\()", std::regex::icase), "list_reverse("},
      {std::regex(R"(\barray_position\()", std::regex::icase), "list_position("},
      {std::regex(R"(\bcardinality\()", std::regex::icase), "len("},
      {std::regex(R"(\bsequence\()", std::regex::icase), "generate_series("},
      {std::regex(R"(\belement_at\()", std::regex::icase), "list_element("}};
  const auto in_duckdb = [](std::string sql) {
    for (const auto& [call, to] : kRenames) sql = std::regex_replace(sql, call, to);
    return sql;
  };
  const std::vector<std::string> arrays = {
      kArray, "[{'k': NULL, 'v': 'a'}]::STRUCT(k BIGINT, v VARCHAR)[]",
      "[]::STRUCT(k BIGINT, v VARCHAR)[]", "NULL::STRUCT(k BIGINT, v VARCHAR)[]",
      "[{'k': 3, 'v': 'a'}, {'k': 3, 'v': 'b'}, {'k': -1, 'v': 'c'}]::STRUCT(k BIGINT, v "
      "VARCHAR)[]"};
  for (const char* function : {"INDEX_UNIQUE", "INDEX_MULTI"}) {
    const Query q = lookup_query(
        function, std::string(function) == "INDEX_UNIQUE" ? "ELEMENT_AT_KEY" : "ELEMENTS_AT_KEY");
    for (const std::string& trino :
         {q.tree_sql("I", LanguageEnum::TRINO), q.template_sql("I", LanguageEnum::TRINO)}) {
      EXPECT_EQ(trino.find("SELECT"), std::string::npos) << trino;
      for (const std::string& array : arrays) {
        EXPECT_EQ(run_duckdb(in_duckdb(trino), {array, "1"}),
                  run_duckdb(q.tree_sql("I", LanguageEnum::DUCKDB), {array, "1"}))
            << function << " " << array << ": " << trino;
      }
    }
  }
}

// Keys of a DOUBLE field: NaN at 1 and 4, 2.5 at 2 and 5, 1.5 at 3 and a NULL key at 6.
const dm::TypePtr kDoubleRows = dm::make_array(
    dm::make_row({dm::RowField{"k", dm::make_scalar("DOUBLE")}, dm::RowField{"v", kVarchar}}));
const std::string kNanArray =
    "[{'k': 'NaN'::DOUBLE, 'v': 'a'}, {'k': 2.5, 'v': 'b'}, {'k': 1.5, 'v': 'c'}, "
    "{'k': 'NaN'::DOUBLE, 'v': 'd'}, "
    "{'k': 2.5, 'v': 'e'}, {'k': NULL, 'v': 'f'}]::STRUCT(k DOUBLE, v VARCHAR)[]";

Query double_key_query(const char* index_function) {
  const bool unique = std::string(index_function) == "INDEX_UNIQUE";
  dm::TypePtr key = dm::make_scalar("DOUBLE");
  return Query({{"c1", kDoubleRows}, {"c2", key}},
               {{"I",
                 index_function,
                 {{"base", id("c1")}, {"key", dm::Expression::LiteralField("k")}},
                 dm::make_index(key, unique ? kBigint : dm::make_array(kBigint))},
                {"L",
                 unique ? "ELEMENT_AT_KEY" : "ELEMENTS_AT_KEY",
                 {{"index", id("I")}, {"key", id("c2")}, {"base", id("c1")}},
                 unique ? kDoubleRows->get_array_inner_type() : kDoubleRows}});
}

// Every NaN key is one key, as GROUP BY takes it: DuckDB's list_distinct kept the two NaNs
// apart and map refused the repeated key.
TEST(KeyedIndex, NanKeysAreOneKey) {
  struct Case {
    const char* index;
    const char* feature;
    const char* key;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"INDEX_UNIQUE", "I", "1", "{1.5=3, 2.5=5, nan=4}"},
      {"INDEX_MULTI", "I", "1", "{1.5=[3], 2.5=[2, 5], nan=[1, 4]}"},
      {"INDEX_UNIQUE", "L", "'NaN'::DOUBLE", "{'k': nan, 'v': d}"},
      {"INDEX_MULTI", "L", "'NaN'::DOUBLE", "[{'k': nan, 'v': a}, {'k': nan, 'v': d}]"},
  };
  for (const Case& c : cases) {
    const Query q = double_key_query(c.index);
    for (const std::string& sql : {q.tree_sql(c.feature, LanguageEnum::DUCKDB),
                                   q.template_sql(c.feature, LanguageEnum::DUCKDB)})
      EXPECT_EQ(run_duckdb(sql, {kNanArray, c.key}), c.expected) << c.index << " " << c.feature;
  }
}

// Trino's texts run in DuckDB with Trino's rules as macros: its = and array_position follow
// IEEE equality, which finds no NaN, while its array_distinct and IS NOT DISTINCT FROM take
// every NaN for one value. A NaN key found no position and read no row.
TEST(KeyedIndex, TrinoNanKeysMapToTheirPositions) {
  static lumora::db::DuckDB db = lumora::db::DuckDB::open();
  db.query(
      "CREATE OR REPLACE MACRO trino_array_distinct(x) AS list_filter(x, (e, i) -> "
      "list_position(x, e) = i); CREATE OR REPLACE MACRO trino_array_position(x, e) AS CASE "
      "WHEN isnan(e) THEN 0 ELSE coalesce(list_position(x, e), 0) END");
  static const std::vector<std::pair<std::regex, std::string>> kRenames = {
      {std::regex(R"(\btransform\()", std::regex::icase), "list_transform("},
      {std::regex(R"(\bfilter\()", std::regex::icase), "list_filter("},
      {std::regex(R"(\barray_sort\()", std::regex::icase), "list_sort("},
      {std::regex(R"(\barray_distinct\()", std::regex::icase), "trino_array_distinct("},
      {std::regex(R"(\barray_max\()", std::regex::icase), "list_max("},
      {std::regex(R"(\breverse\()", std::regex::icase), "list_reverse("},
      {std::regex(R"(\barray_position\()", std::regex::icase), "trino_array_position("},
      {std::regex(R"(\bcardinality\()", std::regex::icase), "len("},
      {std::regex(R"(\bsequence\()", std::regex::icase), "generate_series("},
      {std::regex(R"(\belement_at\()", std::regex::icase), "list_element("}};
  const auto run = [](std::string sql) {
    for (const auto& [call, to] : kRenames) sql = std::regex_replace(sql, call, to);
    const auto result =
        db.query("SELECT (" + sql + ")::VARCHAR FROM (SELECT " + kNanArray + " AS c1)");
    return std::string(result.rows.at(0).at(0).as_str());
  };
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"INDEX_UNIQUE", "{1.5=3, 2.5=5, nan=4}"},
      {"INDEX_MULTI", "{1.5=[3], 2.5=[2, 5], nan=[1, 4]}"}};
  for (const auto& [function, expected] : cases) {
    const Query q = double_key_query(function);
    for (const std::string& trino :
         {q.tree_sql("I", LanguageEnum::TRINO), q.template_sql("I", LanguageEnum::TRINO)})
      EXPECT_EQ(run(trino), expected) << function << ": " << trino;
  }
}

TEST(KeyedIndex, DialectRefusals) {
  struct Case {
    const Query query;
    const char* feature;
    LanguageEnum language;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {lookup_query("INDEX_UNIQUE", "ELEMENT_AT_KEY"), "I", LanguageEnum::BIGQUERY,
       "INDEX-UNIQUE-NOT-SUPPORTED-DIALECT: INDEX_UNIQUE() is not available for SQL dialect "
       "BIGQUERY when defining feature I."},
      {lookup_query("INDEX_MULTI", "ELEMENTS_AT_KEY"), "I", LanguageEnum::POSTGRES,
       "INDEX-MULTI-NOT-SUPPORTED-DIALECT: INDEX_MULTI() is not available for SQL dialect "
       "POSTGRES when defining feature I."},
  };
  for (const Case& c : cases) {
    try {
      c.query.tree(c.feature, c.language);
      ADD_FAILURE() << "no error for " << c.expected;
    } catch (const lumora::shared::UserException& e) {
      EXPECT_EQ(e.code() + ": " + e.message(), c.expected);
    }
  }
  // On the template road INDEX_UNIQUE has a BigQuery key without a template, which is
  // refused as on the tree road rather than written; the deny lists refuse the others
  // before any template is read.
  try {
    lookup_query("INDEX_UNIQUE", "ELEMENT_AT_KEY").template_sql("I", LanguageEnum::BIGQUERY);
    ADD_FAILURE() << "INDEX_UNIQUE was written without a template";
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code() + ": " + e.message(), cases[0].expected);
  }
  const std::vector<std::pair<const char*, LanguageEnum>> denied = {
      {"INDEX_MULTI", LanguageEnum::BIGQUERY},
      {"ELEMENT_AT_KEY", LanguageEnum::BIGQUERY},
      {"ELEMENTS_AT_KEY", LanguageEnum::DATAFUSION},
  };
  for (const auto& [function, language] : denied) {
    try {
      lumora::registry::get_function_template(function, language);
      ADD_FAILURE() << function << " offered";
    } catch (const lumora::shared::UserException& e) {
      EXPECT_EQ(e.code().rfind("FUNCTION-NOT-AVAILABLE", 0), 0u) << function << " " << e.code();
    }
  }
}

}  // namespace
