// The stage and edge properties that the translator asks of a function's catalogue record
// instead of testing its name: each family of the built catalogue answers as the layering,
// the keys-and-inputs stage, the feature graph's roles and its literal edges need.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/common/model_access.hpp"

namespace lumora::translator {
namespace {

TEST(StageProperties, FamiliesOfTheCatalogue) {
  struct Case {
    std::string_view function;
    std::string_view stage_kind;
    bool own_stage;
    bool input;
    bool transform;
    bool keys_table;
    bool row_source;
    bool table_binder;
    std::string_view literal_edge;
  };
  // function, kind, own stage, input, transform, keys table, row source, table binder, edge
  const std::vector<Case> cases = {
      {"INPUT", "input", true, true, false, true, true, false, ""},
      {"INPUT_TRANSFORM_L", "input", true, true, false, true, true, false, ""},
      // A positional parameter is a source and its own stage, but no declared input.
      {"INPUT_PARAMETER", "parameter", true, false, false, true, true, false, ""},
      // The transforms that only the rewrites write have no record: their kind is known.
      {"TRANSFORM_L", "transform", true, false, true, false, false, false, ""},
      {"TRANSFORM_A", "transform", true, false, true, false, false, false, ""},
      {"TRANSFORM_C", "transform", true, false, true, false, false, false, ""},
      // A field read gives a value: no table of the keys-and-inputs stage and no source role
      // of the graph.
      {"EXTRACT", "extract", true, false, false, false, false, false, ""},
      {"EXTRACT_FROM_TABLE", "table_extract", true, false, false, true, true, false, ""},
      {"EXTERNAL_SQL_QUERY", "external", true, false, false, true, true, false, ""},
      {"EXTERNAL_WITH_BINDINGS", "external", true, false, false, true, true, false,
       "catalog_entry"},
      // A source of the stages is a row source, never read by the keys-and-inputs stage.
      {"SOURCE_HTTP", "source", true, false, false, false, true, false, ""},
      // Bindings are stages of their own through their binding flag; four bind tables.
      {"BIND_VALUES", "", true, false, false, true, false, true, ""},
      {"BIND_COLUMNS", "", true, false, false, true, false, true, ""},
      {"BIND_VALUE", "", true, false, false, true, false, false, ""},
      {"BIND_KEYSET", "", true, false, false, true, false, false, ""},
      {"EXTEND", "extend", true, false, false, false, false, false, "catalog_entry"},
      {"RELATED", "related", true, false, false, false, false, false, "related_add"},
      {"MACRO", "expansion", true, false, false, false, false, false, "macro_input"},
      {"PREPARED_STATEMENT", "", false, false, false, false, false, false, "macro_input"},
      {"VARIANT", "expansion", true, false, false, false, false, false, "variant_replacement"},
      {"AGGREGATE", "aggregate", true, false, false, false, false, false, ""},
      // Row-wise functions, an internal column source and an unknown name: columns of
      // their reader.
      {"ADD", "", false, false, false, false, false, false, ""},
      {"TRANSFORM", "", false, false, false, false, false, false, ""},
      {"INLINE_COLUMNS", "", false, false, false, false, false, false, ""},
      {"NO_SUCH_FUNCTION", "", false, false, false, false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function));
    EXPECT_EQ(model::stage_kind_of(c.function), c.stage_kind);
    EXPECT_EQ(model::makes_own_stage(c.function), c.own_stage);
    EXPECT_EQ(model::is_input_function(c.function), c.input);
    EXPECT_EQ(model::is_transform_function(c.function), c.transform);
    EXPECT_EQ(model::is_keys_table_source(c.function), c.keys_table);
    EXPECT_EQ(model::is_row_source_function(c.function), c.row_source);
    EXPECT_EQ(model::is_table_binder_function(c.function), c.table_binder);
    EXPECT_EQ(model::literal_edge_of(c.function), c.literal_edge);
  }
}

}  // namespace
}  // namespace lumora::translator
