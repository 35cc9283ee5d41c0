// The grain checks' memoised upstream walks answer as the plain walks do, whatever order
// the features are asked in, and a set that loops falls back to the plain walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_constant_sources.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/implicit_grouping.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/dependencies_fixture.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::static_analyses {
namespace {

using testing::feature;
using testing::id;
using testing::num;

// `win` reads a window function two steps up and `both` reads it through `win`; `plain`
// reads none; `loop_a` and `loop_b` read each other (so the plain walk finds them safe).
// `reads_outsider` reads a name that is no feature of the set; `shared_f` reads `in0` itself
// and through `shared_g`.
datamodel::LocalFeatures fixture(bool with_outsider = false) {
  std::vector<datamodel::Feature> list = {
      feature("in0", "INPUT"),
      feature("lagged", "LAG_IT", {{"of", id("in0")}}),
      feature("base", "ADD", {{"a", id("lagged")}, {"b", num(1)}}),
      feature("win", "ADD", {{"a", id("base")}, {"b", num(2)}}),
      feature("plain", "ADD", {{"a", id("in0")}, {"b", num(2)}}),
      feature("both", "ADD", {{"a", id("plain")}, {"b", id("win")}}),
      feature("loop_a", "ADD", {{"a", id("loop_b")}, {"b", num(3)}}),
      feature("loop_b", "ADD", {{"a", id("loop_a")}, {"b", num(3)}}),
  };
  if (with_outsider) {
    list.push_back(feature("reads_outsider", "ADD", {{"a", id("outsider")}, {"b", num(1)}}));
    list.push_back(feature("shared_g", "ADD", {{"a", id("in0")}, {"b", num(1)}}));
    list.push_back(feature("shared_f", "ADD", {{"a", id("in0")}, {"b", id("shared_g")}}));
  }
  return testing::features(std::move(list));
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

// A SELECT name is found by its place in the list the memo read last: when another list is
// read, the same place names another feature, and the lookups follow it.
TEST(GrainLookupMemoAnswers, SelectNamesFollowTheListReadLast) {
  testing::install_fixture_catalogue();
  shared::RequestContext context;
  shared::RequestContextScope scope{context};
  datamodel::LocalFeatures lf = fixture();
  const GrainLookupMemo memo(lf);
  const datamodel::QueryAttributes lagged = datamodel::query_attributes_for_select({"lagged"});
  const datamodel::QueryAttributes input = datamodel::query_attributes_for_select({"in0"});
  struct Case {
    const datamodel::QueryAttributes* qa;
    std::string function;
    NameList dependencies;
  };
  const Case cases[] = {
      {&lagged, "LAG_IT", {"in0"}}, {&input, "INPUT", {}}, {&lagged, "LAG_IT", {"in0"}}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> names_scratch;
    const std::vector<std::string>& names =
        selected_names_in_place(*cases[i].qa, lf, names_scratch);
    ASSERT_EQ(names.size(), 1u);
    std::string function_scratch;
    EXPECT_EQ(function_in_place(names.front(), lf, function_scratch), cases[i].function)
        << "question " << i;
    NameList dependencies_scratch;
    EXPECT_EQ(direct_dependencies_in_place(names.front(), lf, dependencies_scratch),
              cases[i].dependencies)
        << "question " << i;
  }
}

// The memo's upstream walk gives what the model's walk over the set gives, names and order,
// and nothing where a dependency is no feature of the set; starts that share features or
// repeat are walked again from scratch each time. The walk without a memo tells the same
// holding or failing.
TEST(GrainLookupMemoWalks, UpstreamWalkGivesTheModelsWalk) {
  testing::install_fixture_catalogue();
  shared::RequestContext context;
  shared::RequestContextScope scope{context};
  const std::vector<NameList> starts = {{"both"},
                                        {"win", "plain"},
                                        {"plain", "both", "both"},
                                        {"in0"},
                                        {"reads_outsider"},
                                        {"base", "reads_outsider"},
                                        {"shared_f"},
                                        {"both"}};
  datamodel::LocalFeatures expected_set = fixture(true);
  datamodel::LocalFeatures lf = fixture(true);
  const GrainLookupMemo memo(lf);
  for (const NameList& start : starts) {
    const std::optional<NameList> expected =
        get_upstream_dependencies_without_loading(start, expected_set, nullptr, false);
    std::optional<NameList> upstream;
    ASSERT_TRUE(memoised_upstream_without_loading(start, lf, upstream));
    EXPECT_EQ(upstream, expected) << start.front();
    EXPECT_EQ(upstream_held_in_set(start, expected_set), expected.has_value()) << start.front();
    std::optional<NameList> held_only;
    ASSERT_TRUE(memoised_upstream_without_loading(start, lf, held_only, false));
    EXPECT_EQ(held_only.has_value(), expected.has_value()) << start.front() << ", unlisted";
    if (held_only) {
      EXPECT_TRUE(held_only->empty()) << start.front() << ", unlisted";
    }
  }
  std::optional<NameList> unused;
  EXPECT_FALSE(memoised_upstream_without_loading({"both"}, expected_set, unused)) << "no memo";
}

// Walks deeper than the frames compared one by one: a chain of 40 features over a window
// function, and a chain of 20 into a loop of 10, which the walk meets again 30 frames down.
TEST(GrainLookupMemoWalks, DeepWalksAnswerAsWithoutTheMemo) {
  testing::install_fixture_catalogue();
  shared::RequestContext context;
  shared::RequestContextScope scope{context};
  const auto named = [](std::string_view prefix, int i) {
    std::string name(prefix);
    name += std::to_string(i);
    return name;
  };
  const auto deep_set = [&named] {
    std::vector<datamodel::Feature> list = {feature("in0", "INPUT"),
                                            feature("c0", "LAG_IT", {{"of", id("in0")}})};
    for (int i = 1; i <= 40; ++i)
      list.push_back(feature(named("c", i), "ADD", {{"a", id(named("c", i - 1))}, {"b", num(i)}}));
    for (int i = 0; i < 20; ++i) {
      const std::string next = i == 19 ? "m0" : named("t", i + 1);
      list.push_back(feature(named("t", i), "ADD", {{"a", id(next)}, {"b", num(1)}}));
    }
    for (int i = 0; i < 10; ++i)
      list.push_back(
          feature(named("m", i), "ADD", {{"a", id(named("m", (i + 1) % 10))}, {"b", num(1)}}));
    return testing::features(std::move(list));
  };
  struct Case {
    std::string name;
    std::optional<bool> window;
  };
  const Case cases[] = {{"c40", true}, {"t0", std::nullopt}, {"c20", true}, {"m5", std::nullopt}};
  datamodel::LocalFeatures plain_set = deep_set();
  datamodel::LocalFeatures lf = deep_set();
  const GrainLookupMemo memo(lf);
  for (const Case& c : cases) {
    EXPECT_EQ(memoised_window_function_upstream(c.name, lf), c.window) << c.name;
    EXPECT_EQ(scalar_safe(c.name, lf), scalar_safe(c.name, plain_set)) << c.name;
  }
}

// The aggregate test answers for more functions than it lists, as it does without a memo.
TEST(GrainLookupMemoAnswers, AggregateTestBeyondTheListedFunctions) {
  testing::install_fixture_catalogue();
  shared::RequestContext context;
  shared::RequestContextScope scope{context};
  std::vector<std::string> functions;
  for (int i = 0; i < 20; ++i)
    functions.push_back("FN_" + std::string(1, static_cast<char>('A' + i)));
  functions.insert(functions.begin() + 3, "ADD");
  functions.insert(functions.begin() + 18, "SUM_IT");
  functions.push_back("LAG_IT");
  std::vector<bool> expected;
  for (const std::string& function : functions) expected.push_back(is_plain_aggregate(function));
  ASSERT_TRUE(std::count(expected.begin(), expected.end(), true) == 1);
  datamodel::LocalFeatures lf = fixture();
  const GrainLookupMemo memo(lf);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < functions.size(); ++i) {
      EXPECT_EQ(is_plain_aggregate(functions[i]), expected[i]) << functions[i] << " pass " << pass;
      EXPECT_EQ(is_plain_aggregate(functions[i]), expected[i]) << functions[i] << " again";
    }
  }
}

// A function's facts, read from one lookup of its record and kept by the memo, are the
// registry's three answers: for names of near spellings, a long name and a name that is no
// function, asked twice under each of two memos one after the other.
TEST(GrainLookupMemoAnswers, FunctionFactsAreTheRegistrysUnderMemos) {
  testing::install_fixture_catalogue();
  shared::RequestContext context;
  shared::RequestContextScope scope{context};
  const std::vector<std::string> functions = {
      "SUM_IT",          "SAB_IT",     "LAG_IT", "LUB_IT",
      "BIND_VALUE",      "BOUNDVALUE", "ADD",    "A_FUNCTION_NAME_OF_MORE_THAN_THIRTY_BYTES",
      "NO_SUCH_FUNCTION"};
  const auto registry_facts = [](const std::string& function) {
    return (registry::is_aggregate_function(function) ? kAggregateFunction : 0) |
           (registry::is_window_function(function) ? kWindowFunction : 0) |
           (model::is_binding_function(function) ? kBindingFunction : 0);
  };
  ASSERT_EQ(registry_facts("SUM_IT"), kAggregateFunction);
  for (int memo_number = 0; memo_number < 2; ++memo_number) {
    datamodel::LocalFeatures lf = fixture();
    const GrainLookupMemo memo(lf);
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::string& function : functions) {
        EXPECT_EQ(function_facts(function), registry_facts(function))
            << function << " memo " << memo_number << " pass " << pass;
      }
    }
  }
}

// The checks' reads of a feature's function and parameters give what the registry's lookups
// give: the set's own feature in place, and the registry's answer or error for a name it
// spells otherwise (quoted), lacks, or refuses.
TEST(GrainLookupMemoAnswers, FeatureReadsAgreeWithTheRegistryLookups) {
  testing::install_fixture_catalogue();
  shared::RequestContext context;
  shared::RequestContextScope scope{context};
  datamodel::LocalFeatures lf = fixture();
  const auto outcome = [](auto read) -> std::string {
    try {
      return read();
    } catch (const shared::LumoraError& e) {
      return "error " + e.code();
    }
  };
  const auto address = [](const datamodel::ExprPtr& e) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(&e));
  };
  struct Case {
    std::string name;
    std::string param;
  };
  const Case cases[] = {{"base", "a"},   {"base", "missing"}, {"`base`", "b"},
                        {"absent", "a"}, {"", "a"},           {"bad name", "a"}};
  const GrainLookupMemo memo(lf);
  for (const Case& c : cases) {
    EXPECT_EQ(outcome([&] { return address(param_of(c.name, c.param, lf)); }),
              outcome([&] { return address(registry::get_feature_param(c.name, c.param, lf)); }))
        << c.name << "." << c.param;
    EXPECT_EQ(outcome([&] { return function_of(c.name, lf); }),
              outcome([&] { return registry::get_feature_function(c.name, lf); }))
        << c.name;
  }
}

// The lists the base graph's build kept stand for the rules' answers (no additional
// dependencies, literals not followed) while the set is as the graph saw it: every list read
// is the rules' own, and none is read from the graph for a set changed since, or for a
// feature the build's additional dependencies name.
TEST(GrainLookupMemoRuleLists, KeptListsAreTheRulesAnswers) {
  testing::install_fixture_catalogue();
  struct Case {
    std::string label;
    std::function<void(datamodel::LocalFeatures&)> before_build;
    std::function<void(datamodel::LocalFeatures&)> after_build;
    // The features whose lists the graph's build serves.
    std::vector<std::string> served;
  };
  const std::vector<std::string> all = {"in0",   "lagged", "base",   "win",
                                        "plain", "both",   "loop_a", "loop_b"};
  const auto none = [](datamodel::LocalFeatures&) {};
  const Case cases[] = {
      {"unchanged", none, none, all},
      {"changed after the build",
       none,
       [](datamodel::LocalFeatures& lf) {
         lf.set("extra_f", testing::feature("extra_f", "ADD", {{"a", id("in0")}, {"b", num(1)}}));
       },
       {}},
      {"additional dependencies under a name",
       [](datamodel::LocalFeatures& lf) {
         datamodel::FeatureDependencyList extra;
         extra.set("plain", {"base"});
         lf.set_additional_dependencies(std::move(extra));
       },
       none,
       {"in0", "lagged", "base", "win", "both", "loop_a", "loop_b"}},
  };
  for (const Case& c : cases) {
    shared::RequestContext context;
    shared::RequestContextScope scope{context};
    datamodel::LocalFeatures lf = fixture();
    c.before_build(lf);
    FeatureGraphOptions options;
    options.stage = "base";
    options.final_nodes = std::vector<std::string>{"both", "loop_a"};
    auto graph = std::make_shared<FeatureGraph>(FeatureGraph::from_local_features(lf, options));
    shared::set_feature_graph_base(graph);
    c.after_build(lf);
    const GrainLookupMemo memo(lf);
    for (const std::string& name : all) {
      std::size_t count = 0;
      const bool served = kept_rule_places(name, datamodel::OrderedMap<datamodel::FeaturePtr>::npos,
                                           lf, count) != nullptr;
      EXPECT_EQ(served, std::find(c.served.begin(), c.served.end(), name) != c.served.end())
          << c.label << ": " << name;
      EXPECT_EQ(rule_dependencies(name, datamodel::OrderedMap<datamodel::FeaturePtr>::npos, lf),
                compute_direct_dependencies(name, lf, nullptr, false))
          << c.label << ": " << name;
    }
  }
}

// A place hinted for a name is read only while the set's feature there has that name: a
// hint of another feature's place, or of none, finds the named feature itself.
TEST(LiteralBindSource, HintedPlaceServesOnlyForItsOwnName) {
  testing::install_fixture_catalogue();
  datamodel::LocalFeatures lf = testing::features({
      feature("csv_src", "INLINE_COLUMNS", {{"source_type", testing::text("CSV")}}),
      feature("plain", "ADD", {{"a", num(1)}, {"b", num(2)}}),
      feature("sql_src", "INLINE_COLUMNS", {{"source_type", testing::text("SQL")}}),
  });
  constexpr std::size_t npos = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
  struct Case {
    std::string name;
    std::size_t hint;
    bool literal;
  };
  const Case cases[] = {
      {"csv_src", 0, true},  {"csv_src", 1, true},  {"csv_src", npos, true},
      {"csv_src", 7, true},  {"plain", 0, false},   {"plain", 1, false},
      {"sql_src", 0, false}, {"sql_src", 2, false}, {"sql_src", npos, false},
  };
  for (const Case& c : cases) {
    std::size_t hint = c.hint;
    EXPECT_EQ(is_literal_bind_source(c.name, lf, hint), c.literal)
        << c.name << " hinted at " << c.hint;
    // A place that holds another name is handed back as none.
    const bool holds = c.hint < lf.size() && lf.iter_all()[c.hint].first == c.name;
    EXPECT_EQ(hint, holds ? c.hint : npos) << c.name << " hinted at " << c.hint;
    EXPECT_EQ(is_literal_bind_source(c.name, lf), c.literal) << c.name;
  }
}

}  // namespace
}  // namespace lumora::translator::static_analyses
