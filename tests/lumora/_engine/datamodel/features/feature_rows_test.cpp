// Features and their registry rows: a feature written to its two rows reads back equal.

#include <gtest/gtest.h>

#include "lumora/_engine/datamodel/features/converters.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"

namespace lumora::datamodel {
namespace {

using pycompat::Value;

// The nested feature that total() holds under the key UNNAMED_FEATURE_1. Its id and params are
// fixed, so two calls give separate objects with the same content, and a test can compare one that
// was read back with a freshly built one.
Feature unnamed_multiplier() {
  FeatureArgs args;
  args.name = "UNNAMED_FEATURE_1";
  args.function = "MUL";
  args.id = "0b0c4a3e-9a55-4f43-9b42-3f1d3f6a8e01";
  args.params.set("left", Expression::Identifier("a.b.price"));
  args.params.set("right", LiteralExpr(make_scalar("DOUBLE"), Value(1.5)));
  return create_feature_or_raise(std::move(args));
}

// The feature all the tests here start from. Its params mix an identifier, literals, an array, a
// type and an empty expression, so one round trip passes through each of these forms. It is
// returned by value, so a test may clear a field without touching another test's feature.
Feature total() {
  FeatureArgs args;
  args.name = "a.b.total";
  args.function = "ADD";
  args.id = "6f1f4c5e-2b7a-4a8e-8d62-0c9b1b7e3d10";
  // The entity becomes part of the type's text: BIGINT with entity USERS is expected as
  // "BIGINT#USERS" in the computed row.
  args.feature_type = make_scalar("BIGINT", {.entity = std::string("USERS")});
  args.status = shared::FeatureStatusEnum::ACTIVE;
  args.description = "O'Brien's total";
  args.params.set("x", Expression::Identifier("a.b.price"));
  args.params.set("n", LiteralExpr(make_scalar("BIGINT"), Value(3)));
  args.params.set("tags", ArrayExpr({LiteralExpr(make_scalar("VARCHAR"), Value("p")),
                                     LiteralExpr(make_scalar("VARCHAR"), Value(""))}));
  args.params.set("as", TypeLiteralExpr(make_array(make_scalar("DOUBLE"))));
  args.params.set("none", Expression::Empty());
  args.unnamed_dependencies.set("UNNAMED_FEATURE_1",
                                std::make_shared<Feature>(unnamed_multiplier()));
  Feature feature = create_feature_or_raise(std::move(args));
  // Set after creation because the computed row cannot be made without dependencies; Refusals
  // clears them to show that.
  feature.dependencies =
      DependencyDepths{{"a.b.price", 1}, {"UNNAMED_FEATURE_1", 1}, {"a.b.raw", 2}};
  feature.computed_properties = Value::dict({{"is_aggregate", false}});
  return feature;
}

TEST(FeatureRows, RoundTripGivesAnEqualFeature) {
  Feature feature = total();
  LocalFeatures local;
  Feature price;
  price.name = "a.b.price";
  price.function = "INPUT";
  // Only a.b.price is known locally, as an INPUT. Of the three dependencies it is the one expected
  // in the computed inputs; UNNAMED_FEATURE_1 and a.b.raw are left out.
  local.set("a.b.price", price);
  SQLMFeature row = Feature_to_SQLMFeature(feature);
  SQLMFeatureComputed computed = Feature_to_SQLMFeatureComputed(feature, local);
  EXPECT_EQ(row.status, "ACTIVE");
  EXPECT_EQ(computed.datatype, Value("BIGINT#USERS"));
  EXPECT_EQ(computed.inputs, Value::list({"a.b.price"}));
  Feature back = SQLMFeature_to_Feature(row, computed);
  EXPECT_TRUE(back == feature) << feature_repr(back);
  // Must be an ASSERT, since the next line indexes entry 0. That line dereferences the pointer to
  // compare contents, as the feature read back is a new object.
  ASSERT_EQ(back.unnamed_dependencies.size(), 1u);
  EXPECT_TRUE(*back.unnamed_dependencies[0].second == unnamed_multiplier());
}

TEST(FeatureRows, ProjectComesFromTheIdentity) {
  Feature feature = total();
  EXPECT_EQ(Feature_to_SQLMFeature(feature).project_id, "");
  // The identity is shared state outside the test. The first check needs it unset, and it is reset
  // at the end so that later tests do not see project-7.
  shared::set_user_context(shared::IdentityCtx{"u1", "project-7", Value()});
  EXPECT_EQ(Feature_to_SQLMFeature(feature).project_id, "project-7");
  EXPECT_EQ(Feature_to_SQLMFeatureComputed(feature, LocalFeatures()).project_id, "project-7");
  shared::set_user_context(std::nullopt);
}

TEST(FeatureRows, Refusals) {
  // Gives "CODE: message" for an application error and "none" when nothing is thrown, so a missing
  // refusal shows up as a text mismatch. Exceptions of other types pass through and fail the test.
  auto code_of = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const shared::ApplicationException& error) {
      return error.code() + ": " + error.message();
    }
    return "none";
  };
  Feature no_id = total();
  no_id.id.reset();
  EXPECT_EQ(code_of([&] { Feature_to_SQLMFeature(no_id); }),
            "FEATURE-ID-REQUIRED: Feature ID is required");
  EXPECT_EQ(code_of([&] { Feature_to_SQLMFeatureComputed(no_id, LocalFeatures()); }),
            "FEATURE-ID-REQUIRED: Feature ID is required");
  Feature no_deps = total();
  no_deps.dependencies.reset();
  EXPECT_EQ(code_of([&] { Feature_to_SQLMFeatureComputed(no_deps, LocalFeatures()); }),
            "FEATURE-DEPENDENCIES-REQUIRED: Feature dependencies is required");
  SQLMFeature row = Feature_to_SQLMFeature(total());
  SQLMFeatureComputed computed = Feature_to_SQLMFeatureComputed(total(), LocalFeatures());
  computed.datatype = Value();
  EXPECT_EQ(code_of([&] { SQLMFeature_to_Feature(row, computed); }),
            "SQLM-FEATURE-COMPUTED-DATATYPE-IS-NONE: sqlm_feature_computed.datatype is None for "
            "sqlm_feature.name='a.b.total'");
  // The datatype is filled in again first; otherwise its refusal would hide the one about the
  // unnamed dependencies. The list is empty, so it is refused for its type and not for its
  // content.
  computed.datatype = Value("BIGINT");
  row.unnamed_dependencies = Value::list();
  EXPECT_EQ(code_of([&] { SQLMFeature_to_Feature(row, computed); }),
            "UNNAMED-DEPENDENCIES-MUST-BE-A-DICTIONARY: Unnamed dependencies must be a dictionary, "
            "got <class 'list'>");
}

}  // namespace
}  // namespace lumora::datamodel
