/*
 * Fills the function registry with the records that the dependency tests read, once per process.
 * install_fixture_catalogue hands load_chapter to the registry as the single chapter of a test
 * module, and load_chapter passes each record to register_function. Functions such as SUM_IT are
 * described by a category and positional parameter names, while those in the ruled table get a
 * rule, kinds and binding flags joined from separate tables by function name. The registry is
 * shared by the tests, so a changed record here can alter expected lists in several of them.
 */
#include "dependencies_fixture.hpp"

#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

namespace lumora::testing {

namespace {

// Sets no dependency_rule, stage_kind or literal_edge, so those fields keep the defaults of
// FunctionConfig.
datamodel::FunctionConfig make(std::string name, shared::FunctionCategoryEnum category,
                               std::vector<std::string> positions) {
  datamodel::FunctionConfig c;
  c.name = std::move(name);
  c.category = category;
  c.positions = std::move(positions);
  return c;
}

void load_chapter() {
  // SUM_IT and ADD both go without a rule string; only the category and the positions in this
  // record tell the aggregate apart from a plain function.
  datamodel::register_function(make("SUM_IT", shared::FunctionCategoryEnum::GROUP_BY,
                                    {"expr", "other", "group_by", "where", "order_by"}));
  datamodel::register_function(make("LAG_IT", shared::FunctionCategoryEnum::WINDOW_FUNCTION_OFFSET,
                                    {"expressions", "partition_by", "order_by"}));
  datamodel::register_function(
      make("CAST", shared::FunctionCategoryEnum::MATH_ROUNDING, {"expr", "as_type"}));
  datamodel::register_function(
      make("ADD", shared::FunctionCategoryEnum::MATH_ROUNDING, {"a", "b"}));
  // The functions whose features find their dependencies by a rule of their own, each
  // with the rule the catalogue's record names.
  const std::pair<const char*, const char*> ruled[] = {
      {"INPUT", "no_edge"},
      {"INPUT_TRANSFORM_L", "no_edge"},
      {"VALUE", "value"},
      {"BIND_VALUE", "value"},
      {"IS_UPSTREAM_OF", "graph_test"},
      {"IS_DOWNSTREAM_OF", "graph_test"},
      {"DEPTH_RELATIVE_TO", "graph_test"},
      {"TRANSFORM_C", "transform"},
      {"TRANSFORM_U", "transform"},
      {"RECURSE", "recurse"},
      {"EXTEND", "extend"},
      {"RELATED", "related"},
      {"ARRAY_MERGE_JOIN_FN", "array_merge_join"},
      {"VARIANT", "variant"},
      {"MACRO", "macro"},
      {"PREPARED_STATEMENT", "macro"},
      {"EXTRACT", "extract"},
      {"EXTRACT_FROM_TABLE", "extract_from_table"},
      {"BIND_SQL", "no_edge"},
      {"BIND_SQL_OR", "no_edge"},
      {"BIND_KEYSET", "bind_keyset"},
      {"BIND_COLUMNS", "no_edge"},
      {"BIND_VALUES", "bind_values"},
      {"EXTERNAL_WITH_BINDINGS", "no_edge"},
      {"EXTERNAL_SQL_QUERY", "external_query"},
      {"EXTERNAL_VIEW_QUERY", "external_query"},
      {"EXTERNAL_REDIS", "redis"},
      {"AGGREGATE", "aggregate_features"},
      {"EXTERNAL_COLUMNS", "column_source"},
  };
  // The functions whose records mark their features as bindings.
  const std::set<std::string_view> bindings = {"BIND_VALUE",  "BIND_SQL",     "BIND_SQL_OR",
                                               "BIND_KEYSET", "BIND_COLUMNS", "BIND_VALUES"};
  // The table binders among them.
  const std::set<std::string_view> table_bindings = {"BIND_SQL", "BIND_SQL_OR", "BIND_COLUMNS",
                                                     "BIND_VALUES"};
  // The stage kinds and literal-edge kinds that the catalogue's records name.
  const std::map<std::string_view, std::string_view> stage_kinds = {
      {"INPUT", "input"},
      {"INPUT_TRANSFORM_L", "input"},
      {"TRANSFORM_C", "transform"},
      {"TRANSFORM_U", "transform"},
      {"RECURSE", "recurse"},
      {"EXTEND", "extend"},
      {"RELATED", "related"},
      {"ARRAY_MERGE_JOIN_FN", "merge_join"},
      {"VARIANT", "expansion"},
      {"MACRO", "expansion"},
      {"EXTRACT", "extract"},
      {"EXTRACT_FROM_TABLE", "table_extract"},
      {"EXTERNAL_WITH_BINDINGS", "external"},
      {"EXTERNAL_SQL_QUERY", "external"},
      {"EXTERNAL_VIEW_QUERY", "external"},
      {"EXTERNAL_REDIS", "external"},
      {"EXTERNAL_COLUMNS", "external"},
      {"AGGREGATE", "aggregate"},
  };
  // Kept apart from stage_kinds because the keys differ: PREPARED_STATEMENT has a literal edge but
  // no stage kind, and EXTRACT has a stage kind but no literal edge.
  const std::map<std::string_view, std::string_view> literal_edges = {
      {"VARIANT", "variant_replacement"},    {"MACRO", "macro_input"},
      {"PREPARED_STATEMENT", "macro_input"}, {"RELATED", "related_add"},
      {"EXTEND", "catalog_entry"},           {"EXTERNAL_WITH_BINDINGS", "catalog_entry"},
  };
  for (const auto& [name, rule] : ruled) {
    // A fresh record for each row, so that a kind set for one function cannot carry over to the
    // next.
    datamodel::FunctionConfig c;
    c.name = name;
    c.dependency_rule = rule;
    // The flag is independent of the rule: VALUE and BIND_VALUE share the rule "value", yet only
    // BIND_VALUE is a binding.
    c.binding = bindings.contains(name);
    // A function that the table lacks keeps the default kind. BIND_VALUES, for example, ends with
    // its rule and both binding flags set but neither kind.
    if (const auto kind = stage_kinds.find(name); kind != stage_kinds.end())
      c.stage_kind = std::string(kind->second);
    if (const auto edge = literal_edges.find(name); edge != literal_edges.end())
      c.literal_edge = std::string(edge->second);
    // BIND_VALUE and BIND_KEYSET are bindings without being table bindings, hence a second flag.
    c.table_binding = table_bindings.contains(name);
    datamodel::register_function(std::move(c));
  }
  // A source of the stages, with the stage kind of its record and the default rule.
  datamodel::FunctionConfig source;
  source.name = "SOURCE_HTTP";
  source.stage_kind = "source";
  datamodel::register_function(std::move(source));
}

}  // namespace

void install_fixture_catalogue() {
  // The test fixture calls this before each test. The flag lets the first call install the
  // catalogue and turns later ones into a cheap check; had the first call thrown, the flag would
  // stay unset and the next call would try again.
  static std::once_flag once;
  std::call_once(once, [] {
    datamodel::use_catalogue_modules_for_testing({{"tests.dependency_chapter", {&load_chapter}}});
  });
}

}  // namespace lumora::testing
