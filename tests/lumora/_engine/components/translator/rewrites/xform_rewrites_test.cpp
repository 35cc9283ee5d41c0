// The stage-preparation rewrites of the aggregate and array-transform stages: aggregates
// gathered per grouping, aggregates governed by a TRANSFORM query's clauses, and the
// aggregation keys of TRANSFORM_U and ARRAY_MERGE_JOIN features.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../fixtures.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_xform.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace rw = lumora::translator::rewrites;
using dm::ExprPtr;
using dm::LocalFeatures;
using translator_test::code_of;
using translator_test::feature;

ExprPtr id(std::string name) { return dm::Expression::Identifier(std::move(name)); }
ExprPtr ids(const std::vector<std::string>& names) { return dm::Expression::IdentifierList(names); }
ExprPtr empty() { return dm::Expression::Empty(); }

class XformRewrites : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lumora::translator::install_feature_model_hooks(); }
};

LocalFeatures features_of(std::vector<dm::Feature> features) {
  std::vector<std::pair<dm::FeatureName, dm::Feature>> named;
  for (dm::Feature& f : features) named.emplace_back(f.name, std::move(f));
  LocalFeatures lf(std::move(named));
  lf.refresh();
  return lf;
}

dm::Feature aggregate(std::string name, std::string function, std::string operand,
                      ExprPtr group_by) {
  // MIN and MAX also take the number of values they keep (none: one value).
  const bool keeps_values = function == "AGG_MIN" || function == "AGG_MAX";
  dm::Feature made = feature(
      std::move(name), std::move(function),
      {{"expr", id(std::move(operand))}, {"group_by", std::move(group_by)}, {"where", empty()}});
  if (keeps_values) made.params.set("num_values", empty());
  return made;
}

TEST_F(XformRewrites, AggregatesSharingAGroupingReadOneAggregateFeature) {
  LocalFeatures lf =
      features_of({feature("X", "INPUT", {}), feature("A", "INPUT", {}), feature("B", "INPUT", {}),
                   aggregate("S", "AGG_SUM", "X", ids({"A", "B"})),
                   aggregate("M", "AGG_MAX", "X", ids({"B", "A"})),
                   aggregate("ALONE", "AGG_MIN", "X", ids({"A"}))});
  rw::rewrite_features_agg_full_table(lf);
  const std::string ref = lumora::shared::alphanum_hash("A, B");
  const dm::Feature& agg = lf.at("AGGREGATE_" + ref);
  EXPECT_EQ(agg.function, "AGGREGATE");
  // The grouping of the member met last in the walk.
  EXPECT_EQ(agg.param("group_by")->get_inner_exprs()[0]->get_value_identifier(), "B");
  const std::vector<ExprPtr> members = agg.param("features")->get_inner_exprs();
  ASSERT_EQ(members.size(), 2U);
  EXPECT_EQ(members[0]->get_value_feature()->name, rw::feature_to_feature_ref("S"));
  EXPECT_EQ(members[0]->get_value_feature()->function, "AGG_SUM");
  EXPECT_EQ(lf.at(rw::feature_to_feature_ref("M")).function, "AGG_MAX");
  for (const char* name : {"S", "M"}) {
    const dm::Feature& extract = lf.at(name);
    EXPECT_EQ(extract.function, "EXTRACT");
    EXPECT_EQ(extract.param("base")->get_value_identifier(), "AGGREGATE_" + ref);
    EXPECT_EQ(extract.param("fields")->get_value_str(), rw::feature_to_feature_ref(name));
    EXPECT_EQ(extract.param("mode")->get_value_str(), "FUNCTION");
  }
  // An aggregate whose grouping no other shares is left alone.
  EXPECT_EQ(lf.at("ALONE").function, "AGG_MIN");
  EXPECT_EQ(rw::feature_to_feature_ref("S").size(), 25U);
}

TEST_F(XformRewrites, LoneAggregatesChangeNothing) {
  LocalFeatures lf = features_of({feature("X", "INPUT", {}), feature("A", "INPUT", {}),
                                  aggregate("S", "AGG_SUM", "X", empty()),
                                  aggregate("M", "AGG_MAX", "X", ids({"A"}))});
  const std::size_t before = lf.size();
  rw::rewrite_features_agg_full_table(lf);
  EXPECT_EQ(lf.size(), before);
  EXPECT_EQ(lf.at("S").function, "AGG_SUM");
}

// The members of a grouping one stage computes together: a member that reads another member,
// through a feature between them, stays apart, and so does a member that reads an aggregate
// (it ranges over that aggregate's groups, where the others range over the rows).
TEST_F(XformRewrites, GroupingMembersReadingMembersOrAggregatesStayApart) {
  // Totals over all the rows, whose grouping is empty: a count of the rows reads no feature.
  const auto total = [](std::string name, std::string function, ExprPtr operand) {
    return feature(std::move(name), std::move(function),
                   {{"expr", std::move(operand)}, {"group_by", empty()}, {"where", empty()}});
  };
  struct Case {
    const char* what;
    std::vector<dm::Feature> features;
    std::string grouping;
    std::vector<std::string> together;
  };
  const std::vector<Case> cases = {
      {"no member reads another",
       {aggregate("S", "AGG_SUM", "X", ids({"A"})), aggregate("M", "AGG_MAX", "X", ids({"A"}))},
       "A",
       {"S", "M"}},
      {"a member reads another through a formula",
       {aggregate("S", "AGG_SUM", "X", ids({"A"})),
        feature("D", "ADD", {{"expr1", id("S")}, {"expr2", id("X")}}),
        aggregate("M", "AGG_MAX", "D", ids({"A"})), aggregate("N", "AGG_MIN", "X", ids({"A"}))},
       "A",
       {"S", "N"}},
      {"a member reads an aggregate beside a count of the rows",
       {aggregate("T", "AGG_SUM", "X", ids({"B"})), total("M", "AGG_AVG", id("T")),
        total("C", "AGG_COUNT", empty()), total("S", "AGG_SUM", id("X"))},
       "",
       {"C", "S"}},
      {"a member reads an aggregate without a count of the rows",
       {aggregate("T", "AGG_SUM", "X", ids({"B"})), total("M", "AGG_AVG", id("T")),
        total("S", "AGG_SUM", id("X")), total("N", "AGG_AVG", id("X"))},
       "",
       {"S", "N"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<dm::Feature> features = {feature("X", "INPUT", {}), feature("A", "INPUT", {}),
                                         feature("B", "INPUT", {})};
    features.insert(features.end(), c.features.begin(), c.features.end());
    LocalFeatures lf = features_of(features);
    rw::rewrite_features_agg_full_table(lf);
    const ExprPtr gathered =
        lf.at("AGGREGATE_" + lumora::shared::alphanum_hash(c.grouping)).param("features");
    std::vector<std::string> together;
    for (const ExprPtr& member : gathered->get_inner_exprs())
      together.push_back(member->get_value_feature()->name);
    std::vector<std::string> expected;
    for (const std::string& name : c.together) expected.push_back(rw::feature_to_feature_ref(name));
    EXPECT_EQ(together, expected);
  }
}

// Which functions aggregate is answered for the thread while the catalogue alone defines
// functions: a request that defines an aggregate of its own under a name the catalogue lacks
// has its features gathered, though the thread found the name to be no aggregate before.
TEST_F(XformRewrites, AggregatesOfARequestsOwnFunctionAreGathered) {
  dm::global_catalogue().registry();  // loaded: a request without functions reads it alone
  const auto two_of_my_agg = [] {
    return features_of({feature("X", "INPUT", {}), feature("A", "INPUT", {}),
                        aggregate("S", "MY_OWN_AGG", "X", ids({"A"})),
                        aggregate("M", "MY_OWN_AGG", "X", ids({"A"}))});
  };
  LocalFeatures unknown = two_of_my_agg();
  rw::rewrite_features_agg_full_table(unknown);
  EXPECT_EQ(unknown.at("S").function, "MY_OWN_AGG");
  dm::LocalFunctionRegistryScope request;
  auto config = std::make_shared<dm::FunctionConfig>();
  config->name = "MY_OWN_AGG";
  config->category = lumora::shared::FunctionCategoryEnum::GROUP_BY;
  request.registry()->add_function("MY_OWN_AGG", config);
  LocalFeatures own = two_of_my_agg();
  rw::rewrite_features_agg_full_table(own);
  const std::string aggregate_name = "AGGREGATE_" + lumora::shared::alphanum_hash("A");
  EXPECT_EQ(own.at(aggregate_name).function, "AGGREGATE");
  EXPECT_EQ(own.at("S").function, "EXTRACT");
  EXPECT_EQ(own.at("M").function, "EXTRACT");
}

TEST_F(XformRewrites, TransformQueryClausesGovernItsAggregates) {
  dm::QueryAttributes qa;
  qa.select = ids({"K", "S", "K"});
  qa.group_by = ids({"K"});
  qa.where = id("W");
  qa.order_by = ids({"S", "O"});
  dm::Feature sum = aggregate("S", "AGG_SUM", "X", empty());
  sum.params.set("where", id("OWN_FILTER"));
  LocalFeatures lf =
      features_of({feature("X", "INPUT", {}), feature("K", "INPUT", {}), feature("W", "INPUT", {}),
                   feature("O", "INPUT", {}), feature("OWN_FILTER", "INPUT", {}), std::move(sum)});
  EXPECT_EQ(rw::rewrite_features_agg_transform(lf, qa),
            (std::vector<std::string>{"K", "S", "W", "O"}));
  EXPECT_EQ(lf.at("S").param("group_by"), qa.group_by);
  EXPECT_EQ(lf.at("S").param("where"), qa.where);
  EXPECT_FALSE(lf.contains("FAKE_AGGREGATION_METRIC"));

  // Without an aggregate the placeholder keeps the grouping; its filter stays empty.
  LocalFeatures plain = features_of({feature("K", "INPUT", {}), feature("W", "INPUT", {})});
  qa.select = ids({"K"});
  qa.order_by = empty();
  EXPECT_EQ(rw::rewrite_features_agg_transform(plain, qa), (std::vector<std::string>{"K", "W"}));
  const dm::Feature& fake = plain.at("FAKE_AGGREGATION_METRIC");
  EXPECT_EQ(fake.function, "AGG_SUM");
  EXPECT_EQ(fake.param("group_by"), qa.group_by);
  EXPECT_TRUE(fake.param("where")->is_empty());
}

dm::Feature transform_u(std::string name, std::string from, ExprPtr by) {
  return feature(std::move(name), "TRANSFORM_U",
                 {{"from", id(std::move(from))},
                  {"raw_query", dm::Expression::LiteralVarchar("SELECT 1")},
                  {"by", std::move(by)},
                  {"imports", empty()}});
}

std::vector<std::string> keys_of(const LocalFeatures& lf, const std::string& name) {
  std::vector<std::string> out;
  for (const ExprPtr& e : lf.at(name).param("feature_keys")->get_inner_exprs())
    out.push_back(e->get_value_identifier());
  return out;
}

TEST_F(XformRewrites, TransformKeysComeFromKeyOrUpstreamInputs) {
  LocalFeatures lf = features_of(
      {feature("U", "INPUT", {}), feature("K", "INPUT", {}),
       feature("ARR", "ARRAY_CONSTRUCTOR", {{"expressions", dm::ArrayExpr({id("U")})}}),
       feature("KARR", "ARRAY_CONSTRUCTOR", {{"expressions", dm::ArrayExpr({id("K")})}}),
       transform_u("KEYED", "KARR", id("K")), transform_u("DERIVED", "ARR", empty()),
       transform_u("AGAIN", "ARR", empty())});
  rw::rewrite_features_transform_u(lf);
  EXPECT_EQ(keys_of(lf, "KEYED"), (std::vector<std::string>{"K"}));
  EXPECT_EQ(keys_of(lf, "DERIVED"), (std::vector<std::string>{"U"}));
  // Shared keys are listed once per feature.
  EXPECT_EQ(lf.intermediary_nodes(), (std::vector<std::string>{"K", "U", "U"}));
}

// A KEY written as a value names no feature to gather the rows by: the request is refused,
// at the TRANSFORM, as the user wrote it.
TEST_F(XformRewrites, TransformKeyedByAValueIsRefused) {
  LocalFeatures lf =
      features_of({feature("U", "INPUT", {}),
                   feature("ARR", "ARRAY_CONSTRUCTOR", {{"expressions", dm::ArrayExpr({id("U")})}}),
                   transform_u("T", "ARR",
                               dm::Expression::Literal(pycompat::Value(5),
                                                       lumora::shared::DataTypeEnum::BIGINT))});
  try {
    rw::rewrite_features_transform_u(lf);
    ADD_FAILURE() << "rewritten";
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "TRANSFORM-KEY-NOT-A-FEATURE");
    EXPECT_EQ(std::string(e.message()),
              "The KEY of feature T does not name a feature; write KEY = a feature, or a formula "
              "of features, whose values tell the rows apart.");
  }
}

TEST_F(XformRewrites, TransformWithoutKeyOverManyRowsIsRefused) {
  const dm::Feature arr = feature("ARR", "ARRAY_CONSTRUCTOR", {{"expressions", dm::ArrayExpr({})}});
  LocalFeatures lone = features_of({arr, transform_u("T", "ARR", empty())});
  rw::rewrite_features_transform_u(lone);
  EXPECT_TRUE(keys_of(lone, "T").empty());
  EXPECT_TRUE(lone.intermediary_nodes().empty());

  LocalFeatures rows = features_of(
      {arr, transform_u("T", "ARR", empty()), feature("V", "INPUT", {}),
       feature("BV", "BIND_VALUES", {{"features", ids({"V"})}, {"values", dm::ArrayExpr({})}})});
  EXPECT_EQ(code_of([&] { rw::rewrite_features_transform_u(rows); }),
            "TRANSFORM-MISSING-AGGREGATION-KEY");

  // An array merge without inputs upstream gets no key and no error.
  LocalFeatures merge = features_of(
      {arr, feature("M", "ARRAY_MERGE_JOIN_FN", {{"expressions", dm::ArrayExpr({id("ARR")})}})});
  rw::rewrite_features_array_merge_join(merge);
  EXPECT_TRUE(keys_of(merge, "M").empty());
}

}  // namespace
