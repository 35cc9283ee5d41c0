// The pieces of the EXTEND stage compiler that its end-to-end cases do not single out: the
// generated-column suffix, ON-text unescaping, base-field refusals, the pass-through list,
// the inner feature slice and the output type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dependencies_fixture.hpp"
#include "fixtures.hpp"
#include "extend_fixture.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend.hpp"
#include "lumora/_engine/components/translator/stages/templates/inner_slice.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "support/compile_outcome.hpp"

namespace lumora::translator {
namespace {

namespace dm = datamodel;
using dm::Expression::IdentifierList;
using dm::Expression::LiteralFieldList;
using lumora::testing::empty;
using lumora::testing::feature;
using lumora::testing::id;
using Names = std::vector<std::string>;
using dm::LocalFeatures;
using extend_test::row;
using extend_test::scalar;
using extend_test::typed;

dm::TypePtr bigint() { return dm::make_scalar("BIGINT"); }
// Field order matters to the callers: they expect `a` at index 0 and a VARCHAR at index 1, and the
// output-type test spells the row out in this order.
dm::TypePtr row_ab() {
  return dm::make_row({dm::RowField("a", bigint()), dm::RowField("b", dm::make_scalar("VARCHAR"))});
}

// Gives each test a freshly reset context. The last two tests set a user context themselves, and
// it must not reach the next test, so the reset runs on both sides of the body.
class ExtendStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before each test, as several bodies go through the whole orchestrator and not just a
    // single translator function.
    orchestrator::install_translator_services();
    shared::reset_context_vars();
  }
  void TearDown() override { shared::reset_context_vars(); }
};

TEST_F(ExtendStageTest, SuffixUnescapingAndPassThrough) {
  // The suffix has to be usable inside a generated column name and be repeatable: eight upper-case
  // hex digits, the same for the same name. It is case-sensitive, so `W` and `w` get different
  // suffixes.
  const std::string suffix = _extend_col_suffix("W");
  EXPECT_EQ(suffix.size(), 8u);
  EXPECT_EQ(suffix.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(_extend_col_suffix("W"), suffix);
  EXPECT_NE(_extend_col_suffix("w"), suffix);
  // Each pair of quotes collapses to one, scanning from the left and once only. In the first case
  // the four quotes inside the word become two, not one. In the second, three quotes make one pair
  // plus a leftover, which is kept, giving two. Text without quotes comes back unchanged.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"x = ''it''''s''", "x = 'it''s'"}, {"'''", "''"}, {"a > 1", "a > 1"}};
  for (const Case& c : cases) EXPECT_EQ(_extend_on_unescape_opaque_text(c.in), c.out) << c.in;
  // Only names in the second list are dropped. Order and duplicates survive, so `a` appears twice
  // in the result.
  EXPECT_EQ(pass_through_features_excluding_added_overlap({"a", "b", "a"}, {"b"}),
            (Names{"a", "a"}));
  EXPECT_EQ(pass_through_features_excluding_added_overlap({"a", "b"}, {}), (Names{"a", "b"}));
}

TEST_F(ExtendStageTest, BaseFieldsAndTheirRefusals) {
  // Two usable bases, a row and an array of rows, followed by two that must be refused, a scalar
  // and an array of scalars.
  LocalFeatures lf = lumora::testing::features({
      typed(feature("R", "INPUT"), row_ab()),
      typed(feature("L", "INPUT"), dm::make_array(row_ab())),
      typed(feature("S", "INPUT"), bigint()),
      typed(feature("A", "INPUT"), dm::make_array(bigint())),
  });
  // An array of rows yields the fields of its element row, so both bases must give the same two
  // fields.
  for (const char* base : {"R", "L"}) {
    const std::vector<dm::RowField> fields = extract_base_fields_from_base_row_feature(base, lf);
    // Stops the test on a wrong size, because the lines below index into the vector.
    ASSERT_EQ(fields.size(), 2u) << base;
    EXPECT_EQ(fields[0].name, "a");
    EXPECT_TRUE(fields[1].field_type->is_varchar());
  }
  // An array of scalars gets a code of its own and a hint about ZIP(), while a plain scalar gets
  // the general refusal. Both messages name the feature and the type that was found.
  struct Case {
    const char* base;
    const char* code;
    const char* message;
  } cases[] = {
      {"S", "EXTEND-BASE-TYPE-ERROR",
       "EXTEND() base must be ROW or ARRAY(ROW(...)) when defining feature S; got BIGINT."},
      {"A", "EXTEND-BASE-TYPE-ERROR-ARRAY",
       "EXTEND() base must be ROW or ARRAY(ROW(...)) when defining feature A; got ARRAY<BIGINT>. "
       "Use ZIP() to build an array of rows from parallel arrays."},
  };
  for (const Case& c : cases) {
    try {
      // The result is dropped on purpose: only the exception counts, and reaching the next line
      // means that none was thrown.
      extract_base_fields_from_base_row_feature(c.base, lf);
      ADD_FAILURE() << c.base;
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// The slice holds what the anchor needs, in the set's order: its upstream, the features an
// EXTEND upstream of it adds, and the binders of those features unless they bind a column
// the stage supplies itself.
TEST_F(ExtendStageTest, InnerSliceOfAnAddedFeature) {
  // ANCHOR reads E, E has R as its base and adds X, and X reads K and V. K and V each have a
  // binder with its own array, so leaving out one binder can be told apart from leaving out both.
  LocalFeatures lf = lumora::testing::features({
      feature("UNRELATED", "INPUT"),
      feature("K", "INPUT"),
      feature("V", "INPUT"),
      feature("ARR_K", "ARRAY_CONSTRUCTOR",
              {{"expressions", lumora::testing::array({lumora::testing::num(1)})}}),
      feature("ARR_V", "ARRAY_CONSTRUCTOR",
              {{"expressions", lumora::testing::array({lumora::testing::num(2)})}}),
      feature("B_K", "BIND_VALUES", {{"array", id("ARR_K")}, {"features", IdentifierList({"K"})}}),
      feature("B_V", "BIND_VALUES", {{"array", id("ARR_V")}, {"features", IdentifierList({"V"})}}),
      feature("X", "ADD", {{"a", id("K")}, {"b", id("V")}}),
      typed(feature("R", "INPUT"), row_ab()),
      feature("E", "EXTEND",
              {{"base", id("R")},
               {"features", IdentifierList({"X"})},
               {"binding_features", empty()},
               {"on_fields", empty()},
               {"on_condition", empty()}}),
      feature("ANCHOR", "ADD", {{"a", id("E")}, {"b", lumora::testing::num(1)}}),
  });
  // With K supplied by the stage, B_K and its array ARR_K drop out, but K itself stays because X
  // reads it. V is not supplied, so B_V and ARR_V remain. X is there only through the `features`
  // list of E.
  EXPECT_EQ(get_local_features_dependencies_extend("ANCHOR", lf, {"K"}).keys(),
            (Names{"K", "V", "ARR_V", "B_V", "X", "R", "E", "ANCHOR"}));
  // With nothing supplied by the stage, both binders come along with their arrays. R, E and ANCHOR
  // are absent because X does not depend on them.
  EXPECT_EQ(get_local_features_dependencies_extend("X", lf).keys(),
            (Names{"K", "V", "ARR_K", "ARR_V", "B_K", "B_V", "X"}));
}

// A chain of lookups compiles hop by hop from its slice alone: the add= of every RELATED on
// the way comes with its upstream, at any depth; a binder comes with every column it binds,
// the ones the anchor does not read among them.
TEST_F(ExtendStageTest, InnerSliceFollowsLookupChainsAndWholeBinders) {
  // Builds one lookup hop with no binder and no ON of its own, so whatever the slice picks up
  // comes through `base` and `add`.
  auto related = [](std::string name, std::string base, std::string add) {
    return feature(std::move(name), "RELATED",
                   {{"base", id(std::move(base))},
                    {"add", id(std::move(add))},
                    {"binding_features", empty()},
                    {"on", empty()}});
  };
  // The chain runs ANCHOR, C_NAME, B_NAME, A_NAME, A_IN, and each hop also brings its own base.
  // ANCHOR reads Y but not Z; Z can enter the slice only through B_YZ, which binds both.
  LocalFeatures lf = lumora::testing::features({
      feature("UNRELATED", "INPUT"),
      feature("A_IN", "INPUT"),
      feature("A_NAME", "ADD", {{"a", id("A_IN")}, {"b", lumora::testing::num(1)}}),
      feature("B_IN", "INPUT"),
      related("B_NAME", "B_IN", "A_NAME"),
      feature("C_IN", "INPUT"),
      related("C_NAME", "C_IN", "B_NAME"),
      feature("Y", "INPUT"),
      feature("Z", "INPUT"),
      feature("ARR", "ARRAY_CONSTRUCTOR",
              {{"expressions", lumora::testing::array({lumora::testing::num(1)})}}),
      feature("B_YZ", "BIND_VALUES",
              {{"array", id("ARR")}, {"features", IdentifierList({"Y", "Z"})}}),
      related("ANCHOR", "Y", "C_NAME"),
  });
  EXPECT_EQ(inner_feature_slice({"ANCHOR"}, lf).keys(),
            (Names{"A_IN", "A_NAME", "B_IN", "B_NAME", "C_IN", "C_NAME", "Y", "Z", "ARR", "B_YZ",
                   "ANCHOR"}));
  // A binder of a column the stage binds itself stays out, and so do the others it binds.
  EXPECT_EQ(inner_feature_slice({"ANCHOR"}, lf, {"Y"}).keys(),
            (Names{"A_IN", "A_NAME", "B_IN", "B_NAME", "C_IN", "C_NAME", "Y", "ANCHOR"}));
}

TEST_F(ExtendStageTest, OutputTypeWidensTheBaseRow) {
  // `as_fields` is matched to `features` by position. F1 is renamed to `x`; the empty alias of F2
  // makes the output fall back to the lower-cased feature name, `f2`.
  auto extend = [](std::string name, std::string base) {
    return feature(std::move(name), "EXTEND",
                   {{"base", id(std::move(base))},
                    {"features", IdentifierList({"F1", "F2"})},
                    {"as_fields", LiteralFieldList({"x", ""})},
                    {"on_fields", empty()},
                    {"on_condition", empty()}});
  };
  LocalFeatures lf = lumora::testing::features({
      typed(feature("R", "INPUT"), row_ab()),
      typed(feature("L", "INPUT"), dm::make_array(row_ab())),
      typed(feature("F1", "INPUT"), dm::make_scalar("DOUBLE")),
      typed(feature("F2", "INPUT"), dm::make_scalar("BOOLEAN")),
      extend("ER", "R"),
      extend("EL", "L"),
      typed(feature("NOT_EXTEND", "INPUT"), bigint()),
  });
  lf.set_compilation_target(shared::LanguageEnum::DUCKDB);
  // The base fields come first, then the added ones in `features` order. For an array base the
  // same widened row is wrapped in ARRAY again.
  EXPECT_EQ(compute_extend_output_type("ER", lf)->serialize(shared::LanguageEnum::OMREL),
            "ROW<a BIGINT, b VARCHAR, x DOUBLE, f2 BOOLEAN>");
  EXPECT_EQ(compute_extend_output_type("EL", lf)->serialize(shared::LanguageEnum::OMREL),
            "ARRAY<ROW<a BIGINT, b VARCHAR, x DOUBLE, f2 BOOLEAN>>");
  try {
    // A feature defined by any other function is refused, and the message gives the function
    // actually found, here INPUT.
    compute_extend_output_type("NOT_EXTEND", lf);
    ADD_FAILURE();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "EXTEND-FUNCTION-ERROR");
    EXPECT_EQ(e.message(), "Expected EXTEND() when defining feature NOT_EXTEND; got INPUT.");
  }
}

// The inner query is post-processed on its own (DataFusion folds it to lower case), so the
// previous layer it reads must be named by its final name before it is embedded.
TEST_F(ExtendStageTest, InnerQueryNamesThePreviousLayerByItsFinalName) {
  // The two queries differ only in O, an array of rows in the first and a single row in the
  // second, so both shapes of base must give the layer its final name.
  for (const char* query :
       {"WITH C := INPUT(BIGINT), D := C * 10, O := ARRAY[ROW(1 AS id, 8 AS k)], "
        "W := EXTEND(O WITH D AS tenfold VIA k BIND TO C) SELECT W",
        "WITH C := INPUT(BIGINT), D := C * 10, O := ROW(1 AS id, 8 AS k), "
        "W := EXTEND(O WITH D AS tenfold VIA k BIND TO C) SELECT W"}) {
    // SetUp runs once per test and not once per query, so the second pass needs its own reset. The
    // user context is set after it, since the reset would otherwise discard it.
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"test", "local", pycompat::Value()});
    orchestrator::QueryArgs args{.query = query,
                                 .language = shared::LanguageEnum::DATAFUSION,
                                 .emitter = shared::SqlEmitter::JINJA,
                                 .reference = "default"};
    const pycompat::Value response = orchestrator::query_lu_helper(args);
    const std::string sql = testing_support::default_sql(response);
    // The name to find is lower case, in line with the folding described above. The whole SQL is
    // printed on failure, because a missing substring alone would say little.
    EXPECT_EQ(sql.find("cteph"), std::string::npos) << sql;
    EXPECT_NE(sql.find("step_o"), std::string::npos) << sql;
  }
}

// The rewrite stores the EXTEND under a generated name; its refusals still name the user's
// feature, which reads it.
TEST_F(ExtendStageTest, OnRefusalsNameTheUsersFeature) {
  shared::reset_context_vars();
  shared::set_user_context(shared::IdentityCtx{"test", "local", pycompat::Value()});
  // The ON text already uses BASE[id]; it is the bare `price` inside MAX() that is refused. The
  // message must say PRICE and W, the names the user wrote in upper-cased form, and not the
  // generated name.
  orchestrator::QueryArgs args{
      .query =
          "WITH PAY_ID := INPUT(BIGINT), O := ROW(1 AS id, 2.5 AS price), "
          "W := EXTEND(O WITH MAX(price) AS m ON PAY_ID = BASE[id]) SELECT W "
          "FOR PAY_ID := BIND_VALUES(ARRAY(1))",
      .language = shared::LanguageEnum::DUCKDB,
      .emitter = shared::SqlEmitter::JINJA,
      .reference = "default"};
  try {
    orchestrator::query_lu_helper(args);
    ADD_FAILURE();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "EXTEND-ON-BARE-BASE-FIELD");
    EXPECT_EQ(e.message(),
              "Base row field PRICE must use BASE[PRICE] inside EXTEND() WITH or ON when defining "
              "feature W.");
  }
}

}  // namespace
}  // namespace lumora::translator
