// Source locations of features and parameters, and selection attributes.

#include <gtest/gtest.h>

#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"

namespace lumora::datamodel {
namespace {

using pycompat::Value;

// Checks how recorded position values turn into source locations, how a feature or one of its
// parameters is resolved to such a location, and how a bare select list fills the attributes of a
// query. Of a recorded position, just the first two numbers reach the result, as line and column.
// A lookup that fails gives an empty list or the coarser location of the definition, not an error.
TEST(Locations, FromRecordedPositions) {
  struct Case {
    Value position;
    std::string locations;
  };
  // Column 0 is a real column, so the tuple with 1, 0 and two nulls still gives a location. A null
  // line, a lone 3, a null value or text gives an empty list.
  const std::vector<Case> cases = {
      {Value::list({3, 5, 3, 9}), "[{'line': 3, 'column': 5}]"},
      {Value::tuple({1, 0, Value(), Value()}), "[{'line': 1, 'column': 0}]"},
      {Value::list({Value(), 5, 3, 9}), "[]"},
      {Value::list({3}), "[]"},
      {Value(), "[]"},
      {Value("3:5"), "[]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(locations_to_value(position_info_to_locations(c.position)).repr(), c.locations)
        << c.position.repr();
}

TEST(Locations, OfFeaturesAndParameters) {
  LocalFeatures lf;
  // param_positions runs parallel to params: entry 0 gives x the location 2, 8, and the null in
  // entry 1 leaves y without one.
  Feature f = create_feature_or_raise(
      {.name = "LOCAL.f",
       .function = "ADD",
       .params = {{"x", Expression::Identifier("a")}, {"y", Expression::LiteralBigint(1)}},
       .meta =
           Value::dict({{"position_info", Value::list({2, 4, 2, 12})},
                        {"param_positions", Value::list({Value::list({2, 8, 2, 9}), Value()})}})});
  lf.set("LOCAL.f", std::move(f));
  EXPECT_EQ(feature_name_to_location("LOCAL.f", &lf), (std::vector<Location>{{2, 4}}));
  // Backquotes around the name do not change the lookup.
  EXPECT_EQ(feature_name_to_location("`LOCAL.f`", &lf), (std::vector<Location>{{2, 4}}));
  EXPECT_TRUE(feature_name_to_location("absent", &lf).empty());
  EXPECT_TRUE(feature_name_to_location("LOCAL.f", nullptr).empty());
  EXPECT_EQ(param_name_to_location("LOCAL.f", "x", &lf), (std::vector<Location>{{2, 8}}));
  // A parameter without a position of its own falls back to the definition.
  EXPECT_EQ(param_name_to_location("LOCAL.f", "y", &lf), (std::vector<Location>{{2, 4}}));
  EXPECT_EQ(param_name_to_location("LOCAL.f", "zz", &lf), (std::vector<Location>{{2, 4}}));
}

TEST(QueryAttributes, SelectAloneLeavesTheRestEmpty) {
  QueryAttributes q = query_attributes_for_select({"a", "b"});
  EXPECT_EQ(expr_to_feature_names(q.select), (std::vector<FeatureName>{"a", "b"}));
  // An unset clause holds an empty expression and not a null pointer, so it can be dereferenced
  // unchecked.
  EXPECT_TRUE(q.where->is_empty() && q.group_by->is_empty() && q.having->is_empty() &&
              q.order_by->is_empty() && q.limit->is_empty() && q.offset->is_empty());
  EXPECT_EQ(q.to_dict().repr(),
            "{'select': {'kind': 'ARRAY', 'value': [{'kind': 'IDENTIFIER', 'value': 'a'}, "
            "{'kind': 'IDENTIFIER', 'value': 'b'}]}, 'select_hidden': {'kind': 'EMPTY'}, "
            "'where': {'kind': 'EMPTY'}, 'group_by': "
            "{'kind': 'EMPTY'}, 'having': {'kind': 'EMPTY'}, 'order_by': {'kind': 'EMPTY'}, "
            "'order_by_asc_desc': {'kind': 'EMPTY'}, 'order_by_nulls': {'kind': 'EMPTY'}, "
            "'limit': {'kind': 'EMPTY'}, 'offset': {'kind': 'EMPTY'}, 'closure_final_nodes': []}");
  EXPECT_TRUE(q.closure_final_nodes().empty());
  EXPECT_TRUE(q == query_attributes_for_select({"a", "b"}));
  EXPECT_FALSE(q == QueryAttributes{});
}

}  // namespace
}  // namespace lumora::datamodel
