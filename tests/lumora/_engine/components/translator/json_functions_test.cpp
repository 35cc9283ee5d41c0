// The JSON chapter: DataFusion's accessors over literal JSON paths, the dialects each entry
// refuses, and JSON values read back in DuckDB through both roads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_call_fixture.hpp"

namespace {

namespace dm = lumora::datamodel;
using lumora::shared::LanguageEnum;

catalogue_test::CatalogueCall extract_call(const char* function, dm::ExprPtr path) {
  catalogue_test::CatalogueCall call{function, {dm::make_scalar("JSON")}, {}, nullptr};
  call.result = dm::make_scalar(std::string(function) == "JSON_EXTRACT" ? "JSON" : "VARCHAR");
  call.params = {{"expr", catalogue_test::column(call, 1)}, {"json_path", std::move(path)}};
  return call;
}

TEST(Json, DataFusionAccessorsSplitALiteralPath) {
  struct Case {
    const char* path;
    const char* tree;
  };
  for (const Case& c : std::vector<Case>{
           {"$.items[0]['first name']", "json_get_json(\"c1\", 'items', 0, 'first name')"},
           {"$[\"k\"][12]", "json_get_json(\"c1\", 'k', 12)"},
           // The root is the document itself.
           {"$", "\"c1\""},
           // What does not split completely goes to the accessor as one path.
           {"$.a.*", "json_get_json(\"c1\", '$.a.*')"},
           {"$[-1]", "json_get_json(\"c1\", '$[-1]')"},
           {"a.b", "json_get_json(\"c1\", 'a.b')"},
       }) {
    const catalogue_test::CatalogueCall call =
        extract_call("JSON_EXTRACT", dm::Expression::LiteralVarchar(c.path));
    EXPECT_EQ(catalogue_test::tree_sql(call, LanguageEnum::DATAFUSION), c.tree) << c.path;
    // The template road splits the path as the tree road does.
    EXPECT_EQ(catalogue_test::template_sql(call, LanguageEnum::DATAFUSION), c.tree) << c.path;
  }
  // Other dialects keep the path whole.
  EXPECT_EQ(catalogue_test::tree_sql(
                extract_call("JSON_EXTRACT_SCALAR", dm::Expression::LiteralVarchar("$.a")),
                LanguageEnum::TRINO),
            "JSON_EXTRACT_SCALAR(\"c1\", '$.a')");
}

// DataFusion's json_as_text gives an object or an array as its JSON text, and the root was
// the document itself: the scalar extraction is NULL where the JSON text at the path opens
// with a brace or a bracket, the same on both roads.
TEST(Json, DataFusionScalarExtractionIsNullForAnObjectOrAnArray) {
  struct Case {
    const char* path;
    const char* raw;    // the JSON text whose first character is tested
    const char* value;  // the text otherwise
  };
  for (const Case& c : std::vector<Case>{
           {"$", "\"c1\"", "json_as_text(\"c1\")"},
           {"$.a[0]", "json_get_json(\"c1\", 'a', 0)", "json_as_text(\"c1\", 'a', 0)"},
           {"$.a.*", "json_get_json(\"c1\", '$.a.*')", "json_as_text(\"c1\", '$.a.*')"},
       }) {
    const catalogue_test::CatalogueCall call =
        extract_call("JSON_EXTRACT_SCALAR", dm::Expression::LiteralVarchar(c.path));
    const std::string test = std::string("regexp_match(") + c.raw + ", '^\\s*[\\[{]')";
    const std::string value = std::string("THEN NULL ELSE ") + c.value + " END";
    for (const std::string& text : {catalogue_test::tree_sql(call, LanguageEnum::DATAFUSION),
                                    catalogue_test::template_sql(call, LanguageEnum::DATAFUSION)}) {
      EXPECT_NE(text.find(test), std::string::npos) << c.path << ": " << text;
      EXPECT_NE(text.find(value), std::string::npos) << c.path << ": " << text;
    }
  }
}

TEST(Json, EntriesRefuseTheDialectsTheyCannotServe) {
  const auto json = dm::make_scalar("JSON");
  struct Case {
    const char* function;
    LanguageEnum language;
    const char* code;  // "" when the dialect is served
  };
  for (const Case& c : std::vector<Case>{
           {"JSON_TYPE", LanguageEnum::DATAFUSION, "FUNCTION-NOT-AVAILABLE_1"},
           {"JSON_ARRAY_COUNT", LanguageEnum::DATAFUSION, "FUNCTION-NOT-AVAILABLE_1"},
           {"JSON_KEYS", LanguageEnum::DATAFUSION, ""},
           {"JSON_TYPE", LanguageEnum::BIGQUERY, ""},
       }) {
    catalogue_test::CatalogueCall call{c.function, {json}, {}, dm::make_scalar("VARCHAR")};
    call.params = {{"expr", catalogue_test::column(call, 1)}};
    EXPECT_EQ(translator_test::code_of([&] { catalogue_test::tree_sql(call, c.language); }), c.code)
        << c.function;
  }
}

// BigQuery's JSON_KEYS lists nested keys ('a.b') and gives [] for a value that is no object;
// the entry gives the top-level keys of an object and NULL otherwise, as on DuckDB.
TEST(Json, BigqueryKeysAreTheTopLevelKeysOfAnObject) {
  catalogue_test::CatalogueCall call{
      "JSON_KEYS", {dm::make_scalar("JSON")}, {}, dm::make_array(dm::make_scalar("VARCHAR"))};
  call.params = {{"expr", catalogue_test::column(call, 1)}};
  EXPECT_EQ(catalogue_test::tree_sql(call, LanguageEnum::BIGQUERY),
            "CASE WHEN JSON_TYPE(`c1`) = 'object' THEN JSON_KEYS(`c1`, 1) ELSE NULL END");
  EXPECT_EQ(catalogue_test::template_sql(call, LanguageEnum::BIGQUERY),
            "CASE WHEN JSON_TYPE(`c1`) = 'object' THEN ARRAY(SELECT key FROM "
            "UNNEST(JSON_KEYS(`c1`, 1)) AS key WITH OFFSET AS _lu_pos ORDER BY _lu_pos) ELSE NULL "
            "END");
}

TEST(Json, BothRoadsReadJsonInDuckDb) {
  const auto json = dm::make_scalar("JSON");
  const auto bigint = dm::make_scalar("BIGINT");
  struct Case {
    const char* function;
    dm::TypePtr result;
    const char* value;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {"JSON_ARRAY_COUNT", bigint, "'[1, 2, 3]'::JSON", "3"},
           {"JSON_ARRAY_COUNT", bigint, "'{\"a\": 1}'::JSON", "NULL"},
           {"JSON_TYPE", dm::make_scalar("VARCHAR"), "'[1]'::JSON", "ARRAY"},
       }) {
    catalogue_test::CatalogueCall call{c.function, {json}, {}, c.result};
    call.params = {{"expr", catalogue_test::column(call, 1)}};
    catalogue_test::expect_both_roads_in_duckdb(call, {c.value}, c.expected);
  }
}

// The scalar extraction gives NULL for an object or an array, as Trino's and BigQuery's do,
// where DuckDB's json_extract_string gives its JSON text; a scalar, a JSON null and a missing
// path keep DuckDB's answer.
TEST(Json, ScalarExtractionIsNullForAnObjectOrAnArray) {
  for (const auto& [value, expected] : std::vector<std::pair<const char*, const char*>>{
           {"'{\"a\": {\"b\": 1}}'::JSON", "NULL"},
           {"'{\"a\": [1, 2]}'::JSON", "NULL"},
           {"'{\"a\": \"x\"}'::JSON", "x"},
           {"'{\"a\": 30}'::JSON", "30"},
           {"'{\"a\": null}'::JSON", "NULL"},
           {"'{\"b\": 1}'::JSON", "NULL"},
       }) {
    catalogue_test::CatalogueCall call =
        extract_call("JSON_EXTRACT_SCALAR", dm::Expression::LiteralVarchar("$.a"));
    catalogue_test::expect_both_roads_in_duckdb(call, {value}, expected);
  }
}

}  // namespace
