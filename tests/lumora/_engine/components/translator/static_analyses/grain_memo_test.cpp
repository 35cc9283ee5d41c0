// The grain checks' memoised upstream walks answer as the plain walks do, whatever order
// the features are asked in, and a set that loops falls back to the plain walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"
#include "lumora/_engine/components/translator/dependencies_fixture.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace lumora::translator::static_analyses {
namespace {

using testing::feature;
using testing::id;
using testing::num;

// `win` reads a window function two steps up and `both` reads it through `win`; `plain`
// reads none; `loop_a` and `loop_b` read each other (so the plain walk finds them safe).
datamodel::LocalFeatures fixture() {
  return testing::features({
      feature("in0", "INPUT"),
      feature("lagged", "LAG_IT", {{"of", id("in0")}}),
      feature("base", "ADD", {{"a", id("lagged")}, {"b", num(1)}}),
      feature("win", "ADD", {{"a", id("base")}, {"b", num(2)}}),
      feature("plain", "ADD", {{"a", id("in0")}, {"b", num(2)}}),
      feature("both", "ADD", {{"a", id("plain")}, {"b", id("win")}}),
      feature("loop_a", "ADD", {{"a", id("loop_b")}, {"b", num(3)}}),
      feature("loop_b", "ADD", {{"a", id("loop_a")}, {"b", num(3)}}),
  });
}

TEST(GrainLookupMemoWalks, AnswerAsWithoutTheMemoInAnyOrder) {
  testing::install_fixture_catalogue();
  shared::RequestContext context;
  shared::RequestContextScope scope{context};
  struct Expected {
    std::string name;
    bool window;
    bool safe;
  };
  const std::vector<Expected> expected = {
      {"in0", false, false},   {"lagged", true, false}, {"base", true, false},
      {"win", true, false},    {"plain", false, false}, {"both", true, false},
      {"loop_a", false, true}, {"loop_b", false, true},
  };
  datamodel::LocalFeatures plain_set = fixture();
  for (const Expected& e : expected) {
    ASSERT_EQ(scalar_safe(e.name, plain_set), e.safe) << e.name;
    EXPECT_FALSE(memoised_window_function_upstream(e.name, plain_set)) << "no memo";
  }
  // Upstream first, downstream first: answers kept by one walk serve the next.
  for (const bool reversed : {false, true}) {
    datamodel::LocalFeatures lf = fixture();
    const GrainLookupMemo memo(lf);
    std::vector<Expected> order = expected;
    if (reversed) std::reverse(order.begin(), order.end());
    for (const Expected& e : order) {
      const auto window = memoised_window_function_upstream(e.name, lf);
      if (e.name.starts_with("loop_")) {
        EXPECT_FALSE(window) << e.name << ": a loop walks without the memo";
      } else {
        ASSERT_TRUE(window) << e.name;
        EXPECT_EQ(*window, e.window) << e.name << (reversed ? " reversed" : "");
      }
      EXPECT_EQ(scalar_safe(e.name, lf), e.safe) << e.name << (reversed ? " reversed" : "");
    }
  }
}

// Under one memo, the SELECT names follow the list asked about and the aggregate test follows
// the function asked about, however the questions alternate.
TEST(GrainLookupMemoAnswers, FollowWhatIsAskedWhenQuestionsAlternate) {
  testing::install_fixture_catalogue();
  shared::RequestContext context;
  shared::RequestContextScope scope{context};
  datamodel::LocalFeatures lf = fixture();
  const GrainLookupMemo memo(lf);
  const std::vector<std::string> first = {"plain", "win"};
  const std::vector<std::string> second = {"both"};
  const datamodel::QueryAttributes qa_first = datamodel::query_attributes_for_select(first);
  const datamodel::QueryAttributes qa_second = datamodel::query_attributes_for_select(second);
  struct Case {
    const datamodel::QueryAttributes* qa;
    std::vector<std::string> names;
    std::string function;
    bool plain_aggregate;
  };
  const Case cases[] = {
      {&qa_first, first, "SUM_IT", true},   {&qa_first, first, "SUM_IT", true},
      {&qa_second, second, "ADD", false},   {&qa_first, first, "LAG_IT", false},
      {&qa_second, second, "SUM_IT", true}, {&qa_second, second, "ADD", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(selected_names(*c.qa, lf), c.names) << "question " << i;
    EXPECT_EQ(is_plain_aggregate(c.function), c.plain_aggregate) << "question " << i;
  }
}

}  // namespace
}  // namespace lumora::translator::static_analyses
