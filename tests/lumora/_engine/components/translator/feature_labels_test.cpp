/*
 * Checks the texts that messages use in place of generated names: labels for features, lists of
 * readable names and labels for nested queries. The fixture installs a renderer with fixed
 * formulas, and the label functions ask it for the formula of an unnamed feature, clean the text
 * and fall back to a general phrase when there is none. The renderer stays installed until it is
 * replaced, so tests that depend on it set or clear it themselves.
 */
#include "lumora/_engine/components/translator/common/feature_labels.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace {

using lumora::translator::feature_label;
using lumora::translator::nested_query_reference_label;
using lumora::translator::readable_feature_names;

// A stand-in for the query-text formatter: the formulas a feature set would print,
// with the comments and line breaks the formatter leaves in them.
class FormulaLabels : public ::testing::Test {
 protected:
  void SetUp() override {
    lumora::translator::set_formula_renderer(
        [](std::string_view name, const lumora::datamodel::LocalFeatures&) -> std::string {
          // Built once and kept between calls; std::less<> lets find take the string_view without
          // making a string.
          static const std::map<std::string, std::string, std::less<>> formulas = {
              {"UNNAMED_FEATURE_241BRD", "AGG1[CITY]"},
              {"UNNAMED_FEATURE_C", "  SUM(\n    /* total\n spans lines */ AMOUNT\t)\n"},
              {"UNNAMED_FEATURE_N", "/* a /* b */ c */ X"},
              {"UNNAMED_FEATURE_E", ""},
          };
          // Plays a formatter that fails on one feature; the label code has to catch this.
          if (name == "UNNAMED_FEATURE_BAD") throw std::runtime_error("cannot format");
          const auto it = formulas.find(name);
          // An unknown name is returned as its own formula, so a missing entry is not the same as
          // a failure.
          return it == formulas.end() ? std::string(name) : it->second;
        });
  }
  // Without this the fixture's formulas would stay in place for the tests that follow.
  void TearDown() override { lumora::translator::set_formula_renderer(nullptr); }
  const lumora::datamodel::LocalFeatures* features() const { return &features_; }

 private:
  lumora::datamodel::LocalFeatures features_;
};

TEST(FeatureLabels, GeneratedNames) {
  using lumora::translator::is_unnamed_feature_name;
  // The prefix must stand at the start, in capitals and with its underscore: UNNAMED alone fails,
  // UNNAMED_ passes.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"UNNAMED_", true},           {"UNNAMED_FEATURE_X", true}, {"UNNAMED_CTE_1", true},
      {"ANONYMOUS_1", true},        {"UNNAMED", false},          {"unnamed_feature_x", false},
      {"XUNNAMED_FEATURE_", false}, {"MY_REVENUE", false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(is_unnamed_feature_name(name), expected) << name;
}

TEST_F(FormulaLabels, LabelsAndEntries) {
  EXPECT_EQ(feature_label("MY_REVENUE", nullptr), "feature MY_REVENUE");
  EXPECT_EQ(feature_label("MY_REVENUE", features()), "feature MY_REVENUE");
  // With no feature set there is nothing to render from, so the general phrase is used although
  // the renderer knows this name.
  EXPECT_EQ(feature_label("UNNAMED_FEATURE_241BRD", nullptr), "an unnamed intermediary feature");
  EXPECT_EQ(feature_label("UNNAMED_FEATURE_241BRD", features()),
            "unnamed feature defined with AGG1[CITY]");
  EXPECT_EQ(feature_label("UNNAMED_FEATURE_C", features()),
            "unnamed feature defined with SUM( AMOUNT )");
  // Comments do not nest: the text after an inner closer stays.
  EXPECT_EQ(feature_label("UNNAMED_FEATURE_N", features()), "unnamed feature defined with c */ X");
  // An empty formula still counts as a formula, so the phrase ends in a space; the throwing one
  // below gives the general phrase.
  EXPECT_EQ(feature_label("UNNAMED_FEATURE_E", features()), "unnamed feature defined with ");
  EXPECT_EQ(feature_label("UNNAMED_FEATURE_BAD", features()), "an unnamed intermediary feature");
  EXPECT_EQ(feature_label("UNNAMED_FEATURE_MISSING", features()),
            "unnamed feature defined with UNNAMED_FEATURE_MISSING");
  // Order and repeats are kept. Given names stay bare, and formulas come without the words used in
  // a single label.
  EXPECT_EQ(readable_feature_names(
                {"MY_REVENUE", "UNNAMED_FEATURE_241BRD", "UNNAMED_FEATURE_BAD", "MY_REVENUE"},
                features()),
            (std::vector<std::string>{"MY_REVENUE", "AGG1[CITY]", "an unnamed intermediary feature",
                                      "MY_REVENUE"}));
  EXPECT_EQ(readable_feature_names({"UNNAMED_FEATURE_241BRD"}, nullptr),
            (std::vector<std::string>{"an unnamed intermediary feature"}));
  EXPECT_TRUE(readable_feature_names({}, features()).empty());
}

TEST(FeatureLabels, WithoutFormatterEveryFormulaIsAbsent) {
  lumora::translator::set_formula_renderer(nullptr);
  EXPECT_EQ(lumora::translator::formula_for("UNNAMED_FEATURE_X", nullptr), std::nullopt);
  EXPECT_EQ(lumora::translator::strip_block_comments_for_error_display(" a /*x*/\u00a0 /**/*/ b "),
            "a */ b");
  EXPECT_EQ(lumora::translator::strip_block_comments_for_error_display("/*/ x */ y"), "y");
}

TEST(FeatureLabels, NestedQueryReferences) {
  // No reference and an empty one read the same. The recursion marks are found with or without a
  // dotted prefix, and an unnamed feature is hidden even behind inference_for_. Anything
  // unrecognized is quoted without its "default." prefix, which leaves empty quotes when nothing
  // follows it.
  const std::vector<std::pair<std::optional<std::string_view>, std::string>> cases = {
      {std::nullopt, "a nested query"},
      {"", "a nested query"},
      {"default.inference_for_", "type inference for feature "},
      {"default.inference_for_MY_F", "type inference for feature MY_F"},
      {"default.inference_for_UNNAMED_FEATURE_1", "type inference for an unnamed expression"},
      {"a.recurse_sql_F", "a recursive query step"},
      {"recurse_step_sql_F", "a recursive query step"},
      {"x.internal_omrel_q", "an internal nested Omrel query"},
      {"default.UNNAMED_FEATURE_9", "evaluation of an unnamed expression"},
      {"default.transform_c", "'transform_c'"},
      {"default.", "''"},
  };
  for (const auto& [reference, expected] : cases) {
    EXPECT_EQ(nested_query_reference_label(reference), expected);
  }
}

}  // namespace
