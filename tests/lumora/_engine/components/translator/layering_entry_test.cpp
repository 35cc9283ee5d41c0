#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dependencies_fixture.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/model/evaluation_kind.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/model/intermediate_features.hpp"
#include "lumora/_engine/datamodel/test_support.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"

using namespace lumora::translator;
using namespace lumora::testing;
using Names = std::vector<std::string>;
using lumora::datamodel::SortedNames;

namespace {

class LayeringEntry : public ::testing::Test {
 protected:
  void SetUp() override { install_fixture_catalogue(); }
  lumora::shared::RequestContext context_;
  lumora::shared::RequestContextScope scope_{context_};
};

// The inputs I and J, a and b over them, and out and out2 over a and b.
LocalFeatures two_inputs_four_sums() {
  return features({
      feature("I", "INPUT"),
      feature("J", "INPUT"),
      feature("a", "ADD", {{"a", id("I")}, {"b", id("J")}}),
      feature("b", "ADD", {{"a", id("J")}, {"b", id("a")}}),
      feature("out", "ADD", {{"a", id("b")}, {"b", id("a")}}),
      feature("out2", "ADD", {{"a", id("I")}, {"b", id("b")}}),
  });
}

// Known direct dependencies that give the lists of `lists` (held by the caller) for a set of
// `set_size` features.
KnownDirectDependencies known_from(const std::map<std::string, Names>& lists,
                                   std::size_t set_size) {
  KnownDirectDependencies known;
  known.set_size = set_size;
  known.of = [&lists](const std::string& name, std::size_t) -> const Names* {
    const auto it = lists.find(name);
    return it == lists.end() ? nullptr : &it->second;
  };
  return known;
}

// OUT over MID over the inputs I and J, with IDLE over K outside the closure of OUT, its
// closure computed.
LocalFeatures out_over_mid_with_idle() {
  LocalFeatures lf = features({feature("I", "INPUT"), feature("J", "INPUT"), feature("K", "INPUT"),
                               feature("mid", "ADD", {{"a", id("I")}, {"b", id("J")}}),
                               feature("out", "ADD", {{"a", id("mid")}}),
                               feature("idle", "ADD", {{"a", id("K")}})});
  lf.set_final_nodes({"out"});
  lf.recompute_closure();
  return lf;
}

}  // namespace

TEST_F(LayeringEntry, ExplicitNodesMapsAndLayers) {
  LocalFeatures lf = features({
      feature("I", "INPUT"),
      feature("J", "INPUT"),
      feature("mid", "ADD", {{"a", id("I")}, {"b", id("J")}}),
      feature("agg", "SUM_IT",
              {{"expr", id("mid")},
               {"other", empty()},
               {"group_by", array({id("J")})},
               {"where", empty()},
               {"order_by", empty()}}),
      feature("out", "ADD", {{"a", id("agg")}, {"b", id("I")}}),
      feature("binder", "BIND_VALUES", {{"features", array({id("J")})}, {"array", id("arr")}}),
      feature("arr", "VALUE", {{"value", num(1)}}),
      feature("idle_binder", "BIND_SQL", {{"features", array({id("nobody")})}}),
  });
  context_.debug_mode = true;
  const ComputeFeaturesPerLayerOutput r =
      compute_features_per_layer({"out", "I"}, lf, {"agg"}, {"agg"}, nullptr, false);
  const std::string artefacts = lumora::shared::get_output_data().repr();
  EXPECT_NE(artefacts.find("'inference_rounds': [{'phase': 'layering', 'follow_feature_literals': "
                           "False, 'final_nodes': ['out', 'I'], 'isolated_nodes': ['agg'], "
                           "'layer_count': 3, 'features_per_layer_max': {'0': ['J', 'binder'], "
                           "'1': ['agg'], '2': ['I', 'out']}, 'is_valid': True, 'errors': [], "
                           "'artificial_deps': {}}]"),
            std::string::npos)
      << artefacts;
  EXPECT_EQ(r.explicit_nodes, (Names{"out", "I", "J", "agg", "binder"}));
  EXPECT_EQ(r.feature_names, (Names{"out", "I", "J", "agg", "binder", "mid"}));
  EXPECT_EQ(*r.dependencies_direct_explicit_nodes.find("agg"), (Names{"I", "J"}));
  EXPECT_EQ(*r.dependencies_direct_explicit_nodes.find("binder"), Names{});
  EXPECT_EQ(*r.dependencies_direct_all_nodes.find("mid"), (Names{"I", "J"}));
  EXPECT_EQ(r.features_per_layer_min,
            (LayerGroups{{0, {"I", "J", "binder"}}, {1, {"agg"}}, {2, {"out"}}}));
  EXPECT_EQ(r.features_per_layer_max,
            (LayerGroups{{0, {"J", "binder"}}, {1, {"agg"}}, {2, {"I", "out"}}}));
  EXPECT_EQ(r.features_per_layer_with_report,
            (LayerGroups{{0, {"I", "J", "binder"}}, {1, {"agg", "I"}}, {2, {"out", "I"}}}));
  EXPECT_EQ(*r.layer_for_feature_min.find("out"), 2);

  EXPECT_ERROR_CODE(compute_features_per_layer({}, lf), "ApplicationException",
                    "FOLLOW-FEATURE-LITERALS-NOT-SET");
  EXPECT_ERROR(compute_features_per_layer({}, lf, {}, {}, nullptr, false), "ApplicationException",
               "NO-FEATURES-TO-DISPLAY", "No features to display.");
}

TEST_F(LayeringEntry, CyclesAreReported) {
  LocalFeatures lf =
      features({feature("x", "ADD", {{"a", id("y")}}), feature("y", "ADD", {{"a", id("x")}}),
                feature("out", "ADD", {{"a", id("x")}})});
  EXPECT_ERROR(compute_features_per_layer({"out", "x", "y"}, lf, {}, {}, nullptr, false),
               "UserException", "CYCLE-DETECTED",
               "Some cycles have been detected in the dependency graph: ['x, y']");
}

// The direct dependencies a caller knows serve the upstream walk in the walk's own order, and
// only while they can stand for the rules' answers: lists of a set of another size, a name
// without a list or a list naming no feature of the set are left for the rules' walk.
TEST_F(LayeringEntry, KnownDirectDependenciesServeTheUpstreamWalk) {
  const LocalFeatures lf = two_inputs_four_sums();
  const Names finals{"out", "out2"};
  const Names walked{"out", "out2", "I", "J", "b", "a"};
  // The rules' lists, with out2's read the other way round: a walk that reads them meets a
  // before b and J before I.
  const std::map<std::string, Names> reordered = {{"I", {}},           {"J", {}},
                                                  {"a", {"I", "J"}},   {"b", {"J", "a"}},
                                                  {"out", {"b", "a"}}, {"out2", {"a", "b"}}};
  struct Case {
    const char* label;
    std::size_t size_change;
    std::function<void(std::map<std::string, Names>&)> change;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"lists read", 0, [](auto&) {}, {"out", "out2", "J", "I", "a", "b"}},
      {"a set of another size", 1, [](auto&) {}, walked},
      {"a name without a list", 0, [](auto& lists) { lists.erase("a"); }, walked},
      {"a name that is no feature", 0, [](auto& lists) { lists["b"].push_back("ghost"); }, walked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LocalFeatures copy = lf.clone();
    std::map<std::string, Names> lists = reordered;
    c.change(lists);
    const KnownDirectDependencies known = known_from(lists, copy.size() + c.size_change);
    const ComputeFeaturesPerLayerOutput r = compute_features_per_layer(
        finals, copy, {}, {}, nullptr, false, LayeringDetail::FULL, &known);
    EXPECT_EQ(r.feature_names, c.expected);
    EXPECT_EQ(r.features_per_layer_min, (LayerGroups{{0, {"I", "J"}}, {1, {"out", "out2"}}}));
  }
  LocalFeatures copy = lf.clone();
  EXPECT_EQ(compute_features_per_layer(finals, copy, {}, {}, nullptr, false).feature_names, walked);
}

// Where the final nodes are every feature of the set, each once, the known lists are not walked
// but checked feature by feature: they serve while each feature has one naming features of the
// set, and a set with a feature that is no final node (or listed twice in its place) is walked.
TEST_F(LayeringEntry, KnownListsOfASetWhoseEveryFeatureIsFinal) {
  const LocalFeatures lf = two_inputs_four_sums();
  const Names every{"out", "out2", "I", "J", "b", "a"};
  // out2's list read the other way round tells the known lists from the rules' answers.
  const std::map<std::string, Names> reordered = {{"I", {}},           {"J", {}},
                                                  {"a", {"I", "J"}},   {"b", {"J", "a"}},
                                                  {"out", {"b", "a"}}, {"out2", {"b", "I"}}};
  const Names known_list{"b", "I"};
  const Names rules_list{"I", "b"};
  struct Case {
    const char* label;
    Names finals;
    std::function<void(std::map<std::string, Names>&)> change;
    Names expected_names;
    Names expected_out2;
  };
  const std::vector<Case> cases = {
      {"every feature final", every, [](auto&) {}, every, known_list},
      {"a feature not final", {"out", "out2", "I", "J", "b"}, [](auto&) {}, every, known_list},
      {"a final listed twice",
       {"out", "out", "out2", "I", "J", "b"},
       [](auto&) {},
       every,
       known_list},
      {"a name without a list", every, [](auto& lists) { lists.erase("a"); }, every, rules_list},
      {"a name that is no feature", every, [](auto& lists) { lists["b"].push_back("ghost"); },
       every, rules_list},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LocalFeatures copy = lf.clone();
    std::map<std::string, Names> lists = reordered;
    c.change(lists);
    const KnownDirectDependencies known = known_from(lists, copy.size());
    const ComputeFeaturesPerLayerOutput r = compute_features_per_layer(
        c.finals, copy, {}, {}, nullptr, false, LayeringDetail::FULL, &known);
    EXPECT_EQ(r.feature_names, c.expected_names);
    ASSERT_NE(r.dependencies_direct_all_nodes.find("out2"), nullptr);
    EXPECT_EQ(*r.dependencies_direct_all_nodes.find("out2"), c.expected_out2);
    LocalFeatures asked = lf.clone();
    EXPECT_EQ(
        r.features_per_layer_min,
        compute_features_per_layer(c.finals, asked, {}, {}, nullptr, false).features_per_layer_min);
  }
}

// The layerings that keep no lists walk a set of many features by their places in it: they give
// the layers the full layering gives, over explicit nodes that read one another through hidden
// features, with the walk's lists handed in or not.
TEST_F(LayeringEntry, LayeringsWithoutListsAgreeWithTheFullOne) {
  std::vector<lumora::datamodel::Feature> made;
  made.push_back(feature("I", "INPUT"));
  made.push_back(feature("J", "INPUT"));
  Names finals;
  for (int i = 0; i < 12; ++i) {
    const std::string hidden = "h" + std::to_string(i);
    made.push_back(feature(
        hidden, "ADD", {{"a", id(i == 0 ? "I" : "h" + std::to_string(i - 1))}, {"b", id("J")}}));
    if (i % 3 == 2) {
      const std::string out = "o" + std::to_string(i);
      made.push_back(feature(out, "ADD", {{"a", id(hidden)}, {"b", id(i > 2 ? "o2" : "I")}}));
      finals.push_back(out);
    }
  }
  finals.push_back("J");
  const LocalFeatures lf = features(std::move(made));
  ASSERT_GE(lf.size(), 16u);
  const Names isolated{"o5"};
  LocalFeatures full_set = lf.clone();
  const ComputeFeaturesPerLayerOutput full =
      compute_features_per_layer(finals, full_set, {}, isolated, nullptr, false);
  for (const bool walked : {false, true}) {
    SCOPED_TRACE(walked ? "walk handed in" : "own walk");
    LocalFeatures copy = lf.clone();
    StructuralUpstreamWalk walk = walk_upstream_structural(finals, copy, nullptr);
    const ComputeFeaturesPerLayerOutput plan =
        compute_features_per_layer(finals, copy, {}, isolated, nullptr, false, LayeringDetail::PLAN,
                                   nullptr, walked ? &walk : nullptr);
    EXPECT_EQ(plan.explicit_nodes, full.explicit_nodes);
    EXPECT_EQ(plan.features_per_layer_min, full.features_per_layer_min);
    EXPECT_EQ(plan.features_per_layer_with_report, full.features_per_layer_with_report);
    EXPECT_EQ(plan.layer_for_feature_min, full.layer_for_feature_min);
    EXPECT_EQ(plan.dependencies_direct_explicit_nodes.keys(),
              full.dependencies_direct_explicit_nodes.keys());
    LocalFeatures min_set = lf.clone();
    const ComputeFeaturesPerLayerOutput min = compute_features_per_layer(
        finals, min_set, {}, isolated, nullptr, false, LayeringDetail::MIN_LAYERS);
    EXPECT_EQ(min.features_per_layer_min, full.features_per_layer_min);
    EXPECT_EQ(min.dependencies_direct_explicit_nodes.keys(),
              full.dependencies_direct_explicit_nodes.keys());
  }
}

TEST_F(LayeringEntry, HookOfTheFeatureModel) {
  install_layering_hook();
  LocalFeatures lf = chain_features(3);
  lf.set_final_nodes({"n2"});
  const auto layered = lf.prepare_query();
  EXPECT_EQ(layered.explicit_nodes, (Names{"n2", "n0"}));
  EXPECT_EQ(layered.features_per_layer_min.at(1), Names{"n2"});
}

TEST_F(LayeringEntry, ClosureHookOfTheFeatureModel) {
  install_feature_model_hooks();
  LocalFeatures lf = features({feature("I", "INPUT"), feature("lit", "INPUT"),
                               feature("out", "ADD", {{"a", id("I")}, {"b", feature_ref("lit")}}),
                               feature("idle", "ADD", {{"a", id("I")}})});
  lf.set_final_nodes({"out"});
  lf.recompute_closure();
  ASSERT_NE(lf.get_closure(), nullptr);
  EXPECT_EQ(lf.get_closure()->seeds, (SortedNames{"out"}));
  EXPECT_EQ(lf.get_closure()->direct_deps, (SortedNames{"I"}));
  EXPECT_EQ(lf.get_closure()->indirect_deps, (SortedNames{"lit"}));
  EXPECT_EQ(lf.get_closure()->unused, (SortedNames{"idle"}));
}

// A recomputation keeps the closure only while its inputs are the same: changes made in
// place on a stored feature, a feature stored anew under its name and an adopted closure
// each give the closure of the changed set.
TEST_F(LayeringEntry, ClosureFollowsChangesMadeInPlace) {
  install_feature_model_hooks();
  struct Case {
    const char* change;
    std::function<void(LocalFeatures&)> apply;
    SortedNames direct, unused;
  };
  const std::vector<Case> cases = {
      {"a parameter added in place",
       [](LocalFeatures& lf) { lf.at("out").params.set("c", id("idle")); },
       {"I", "idle"},
       {}},
      {"the function changed in place",
       [](LocalFeatures& lf) { lf.at("out").function = "INPUT"; },
       {},
       {"I", "idle", "lit"}},
      {"a feature stored anew",
       [](LocalFeatures& lf) {
         lf.set("out", feature("out", "ADD", {{"a", id("idle")}}));
       },
       {"I", "idle"},
       {"lit"}},
      {"an adopted closure",
       [](LocalFeatures& lf) {
         lf.set_closure({{"out"}, {}, {}, {"I", "idle", "lit"}});
       },
       {"I"},
       {"idle"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    LocalFeatures lf = features({feature("I", "INPUT"), feature("lit", "INPUT"),
                                 feature("out", "ADD", {{"a", id("I")}, {"b", feature_ref("lit")}}),
                                 feature("idle", "ADD", {{"a", id("I")}})});
    lf.set_final_nodes({"out"});
    lf.recompute_closure();
    c.apply(lf);
    lf.recompute_closure();
    ASSERT_NE(lf.get_closure(), nullptr);
    EXPECT_EQ(lf.get_closure()->direct_deps, c.direct);
    EXPECT_EQ(lf.get_closure()->unused, c.unused);
  }
}

// The upstream walk of a set reads the lists its closure's walks asked while the set holds what
// the closure was computed from, and asks the rules again after a change made in place: it
// gives the walk of the rules over the set as it is now.
TEST_F(LayeringEntry, UpstreamWalkAfterTheClosureFollowsChangesMadeInPlace) {
  install_feature_model_hooks();
  struct Case {
    const char* change;
    std::function<void(LocalFeatures&)> apply;
    Names upstream;
  };
  const std::vector<Case> cases = {
      {"no change", [](LocalFeatures&) {}, {"mid", "I", "J"}},
      {"a parameter added in place",
       [](LocalFeatures& lf) { lf.at("mid").params.set("c", id("idle")); },
       {"mid", "I", "J", "idle", "K"}},
      {"a parameter replaced in place",
       [](LocalFeatures& lf) { lf.at("mid").params.set("b", id("K")); },
       {"mid", "I", "K"}},
      {"the function changed in place",
       [](LocalFeatures& lf) { lf.at("mid").function = "INPUT"; },
       {"mid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    LocalFeatures lf = out_over_mid_with_idle();
    c.apply(lf);
    const StructuralUpstreamWalk walk =
        walk_upstream_structural({"out"}, lf, &lf.additional_dependencies());
    EXPECT_EQ(walk.upstream, c.upstream);
    LocalFeatures fresh = lf.clone();
    EXPECT_EQ(walk.upstream, get_upstream_dependencies({"out"}, fresh, nullptr, false));
  }
}

// The walk over known lists alone answers as the walk of the rules does, from the closure's
// lists or the rules' after a change in place, and gives nothing, leaving the set as it was,
// where the walk of the rules would load a feature the set lacks.
TEST_F(LayeringEntry, UpstreamWalkOverListsAloneAnswersOrGivesNothing) {
  install_feature_model_hooks();
  struct Case {
    const char* change;
    std::function<void(LocalFeatures&)> apply;
    bool answers;
  };
  const std::vector<Case> cases = {
      {"no change", [](LocalFeatures&) {}, true},
      {"a parameter added in place",
       [](LocalFeatures& lf) { lf.at("mid").params.set("c", id("idle")); }, true},
      {"a parameter naming a feature the set lacks",
       [](LocalFeatures& lf) { lf.at("mid").params.set("c", id("missing")); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    LocalFeatures lf = out_over_mid_with_idle();
    c.apply(lf);
    const std::size_t size = lf.size();
    const std::optional<StructuralUpstreamWalk> walk =
        walk_upstream_structural_over_lists({"out"}, lf);
    ASSERT_EQ(walk.has_value(), c.answers);
    EXPECT_EQ(lf.size(), size);
    if (!walk) continue;
    LocalFeatures fresh = lf.clone();
    EXPECT_EQ(walk->upstream, get_upstream_dependencies({"out"}, fresh, nullptr, false));
    const std::size_t mid = lf.features().index_of("mid");
    EXPECT_TRUE(walk->walked_at[mid]);
    EXPECT_EQ(walk->list_at[mid], compute_direct_dependencies("mid", fresh, nullptr, false));
  }
}

// The places reached over the closure's lists are the start names and the walk of the rules
// from them, marked by place; a set changed in place after the closure gets nothing (the walk
// of the rules then answers), as does a start name the set lacks.
TEST_F(LayeringEntry, UpstreamPlacesOverKeptListsAreTheWalkOfTheRulesOrNothing) {
  install_feature_model_hooks();
  struct Case {
    const char* change;
    std::function<void(LocalFeatures&)> apply;
    Names from;
    bool answers;
  };
  const std::vector<Case> cases = {
      {"no change", [](LocalFeatures&) {}, {"out"}, true},
      {"no change, from a middle feature", [](LocalFeatures&) {}, {"mid"}, true},
      {"a parameter added in place",
       [](LocalFeatures& lf) { lf.at("mid").params.set("c", id("idle")); },
       {"out"},
       false},
      {"a start name the set lacks", [](LocalFeatures&) {}, {"out", "missing"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    LocalFeatures lf = out_over_mid_with_idle();
    c.apply(lf);
    const std::optional<std::vector<char>> reached = upstream_places_over_kept_lists(c.from, lf);
    ASSERT_EQ(reached.has_value(), c.answers);
    if (!reached) continue;
    LocalFeatures fresh = lf.clone();
    Names expected = c.from;
    for (std::string& name : get_upstream_dependencies(c.from, fresh, nullptr, false))
      expected.push_back(std::move(name));
    Names marked;
    for (std::size_t at = 0; at < reached->size(); ++at) {
      if ((*reached)[at]) marked.push_back(lf.iter_all()[at].first);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(marked, expected);
  }
}

// The lists a refresh hands on are the set's answer as it stands after the refresh: a
// refresh that compared nothing (suppressed) leaves a set changed in place without them, and
// the walk given them is the walk of the rules over the set as it is.
TEST_F(LayeringEntry, StructuralListsHandedOnByARefreshHoldForTheSet) {
  install_feature_model_hooks();
  struct Case {
    const char* change;
    bool suppressed;
    std::function<void(LocalFeatures&)> apply;
    bool lists;
    Names upstream;
  };
  const auto add_param = [](LocalFeatures& lf) { lf.at("mid").params.set("c", id("idle")); };
  const std::vector<Case> cases = {
      {"no change", false, [](LocalFeatures&) {}, true, {"mid", "I", "J"}},
      {"no change, refresh suppressed", true, [](LocalFeatures&) {}, true, {"mid", "I", "J"}},
      {"a parameter added in place", false, add_param, true, {"mid", "I", "J", "idle", "K"}},
      {"a parameter added in place, refresh suppressed",
       true,
       add_param,
       false,
       {"mid", "I", "J", "idle", "K"}},
      {"an adopted closure, refresh suppressed",
       true,
       [](LocalFeatures& lf) {
         lf.set_closure({{"out"}, {"mid", "I", "J"}, {}, {"K", "idle"}});
       },
       false,
       {"mid", "I", "J"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    LocalFeatures lf = out_over_mid_with_idle();
    c.apply(lf);
    const lumora::datamodel::ClosureTiers::StructuralLists* kept = nullptr;
    if (c.suppressed) {
      const LocalFeatures::RefreshSuppression suppressed(lf);
      kept = lf.refresh_and_structural_lists();
    } else {
      kept = lf.refresh_and_structural_lists();
    }
    EXPECT_EQ(kept != nullptr, c.lists);
    EXPECT_EQ(kept, lf.closure_structural_lists());
    const StructuralUpstreamWalk walk =
        walk_upstream_structural({"out"}, lf, &lf.additional_dependencies(), kept);
    EXPECT_EQ(walk.upstream, c.upstream);
    LocalFeatures fresh = lf.clone();
    EXPECT_EQ(walk.upstream, get_upstream_dependencies({"out"}, fresh, nullptr, false));
  }
}

// The feature graph of a set reads the two lists of each feature its closure's walks asked
// while the set holds what the closure was computed from and the graph asks under the set's map
// of additional dependencies: a set changed in place after the walks, or another map, gets the
// rules' answers for the set as it is.
TEST_F(LayeringEntry, GraphEdgesAfterTheClosureFollowChangesMadeInPlace) {
  install_feature_model_hooks();
  struct Case {
    const char* change;
    std::function<void(LocalFeatures&)> apply;
    std::optional<FeatureDependencyList> map;
    Names mid;
    Names out_all;
  };
  const std::vector<Case> cases = {
      {"no change", [](LocalFeatures&) {}, {}, {"I", "J"}, {"mid", "lit"}},
      {"a parameter added in place",
       [](LocalFeatures& lf) { lf.at("mid").params.set("c", id("idle")); },
       {},
       {"I", "J", "idle"},
       {"mid", "lit"}},
      {"a literal replaced in place",
       [](LocalFeatures& lf) { lf.at("out").params.set("b", feature_ref("K")); },
       {},
       {"I", "J"},
       {"mid", "K"}},
      {"the function changed in place",
       [](LocalFeatures& lf) { lf.at("mid").function = "INPUT"; },
       {},
       {},
       {"mid", "lit"}},
      {"a feature stored anew",
       [](LocalFeatures& lf) {
         lf.set("mid", feature("mid", "ADD", {{"a", id("K")}}));
       },
       {},
       {"K"},
       {"mid", "lit"}},
      {"another map of additional dependencies",
       [](LocalFeatures&) {},
       FeatureDependencyList{{"mid", {"K"}}},
       {"I", "J", "K"},
       {"mid", "lit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // The features of the closure come first: no feature the walks did not ask is met before.
    LocalFeatures lf =
        features({feature("mid", "ADD", {{"a", id("I")}, {"b", id("J")}}),
                  feature("out", "ADD", {{"a", id("mid")}, {"b", feature_ref("lit")}}),
                  feature("I", "INPUT"), feature("J", "INPUT"), feature("lit", "INPUT"),
                  feature("K", "INPUT"), feature("idle", "ADD", {{"a", id("K")}})});
    lf.set_final_nodes({"out"});
    lf.recompute_closure();
    c.apply(lf);
    FeatureGraphOptions options;
    options.stage = "base";
    options.lightweight = true;
    options.additional_dependencies = c.map;
    const FeatureGraph g = FeatureGraph::from_local_features(lf, options);
    EXPECT_EQ(g.find_node("mid")->direct_dependencies, c.mid);
    EXPECT_EQ(g.find_node("out")->all_dependency_names(), c.out_all);
    // Every node's edges are the rules' lists over the set as it is.
    for (const auto& [name, node] : g.nodes) {
      FeatureDependencyList map = c.map.value_or(lf.additional_dependencies());
      EXPECT_EQ(node.direct_dependencies, compute_direct_dependencies(name, lf, &map, false))
          << name;
      EXPECT_EQ(node.all_dependency_names(), compute_direct_dependencies(name, lf, &map, true))
          << name;
    }
  }
}

// A recomputation after a change of types alone (as type inference makes) keeps the closure,
// unless a rule of the set may read types: a UDF feature's function is registered by the
// inference, which may change the rule its callers take.
TEST_F(LayeringEntry, ClosureKeptWhenOnlyTypesChange) {
  install_feature_model_hooks();
  struct Case {
    const char* set;
    const char* other_function;
    bool kept;
  };
  const std::vector<Case> cases = {{"no rule reads types", "ADD", true},
                                   {"a UDF feature", "UDF", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    LocalFeatures lf = features({feature("I", "INPUT"), feature("out", "ADD", {{"a", id("I")}}),
                                 feature("other", c.other_function)});
    lf.set_final_nodes({"out"});
    lf.recompute_closure();
    const lumora::datamodel::ClosureTiers* before = lf.get_closure();
    lf.at("I").feature_type = lumora::datamodel::make_scalar("BIGINT", {});
    lf.recompute_closure();
    ASSERT_NE(lf.get_closure(), nullptr);
    EXPECT_EQ(lf.get_closure() == before, c.kept);
    EXPECT_EQ(lf.get_closure()->direct_deps, (SortedNames{"I"}));
  }
}

// The layering tells what it left of the set as the record of the closure's inputs compares
// it: a query refreshes the closure after the layering only where it changed something.
TEST_F(LayeringEntry, LayeringTellsWhatItKeptOfTheSet) {
  install_feature_model_hooks();
  auto& infer = lumora::datamodel::local_features_hooks().infer_attributes;
  const auto kept_inference = infer;
  struct Case {
    const char* set;
    const char* other_function;
    bool inference_types_out;
    bool features;
    bool types;
  };
  const std::vector<Case> cases = {
      {"no type changed", "ADD", false, true, true},
      {"a type set by the inference", "ADD", true, true, false},
      {"a feature whose inference edits more than its type", "UDF", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    infer = [&c](LocalFeatures& lf, const std::vector<std::string>&, bool) {
      if (c.inference_types_out)
        lf.at("out").feature_type = lumora::datamodel::make_scalar("BIGINT", {});
    };
    LocalFeatures lf = features({feature("I", "INPUT"), feature("out", "ADD", {{"a", id("I")}}),
                                 feature("other", c.other_function)});
    lf.set_final_nodes({"out"});
    LayeringKept kept;
    kept.features = !c.features;
    kept.types = !c.types;
    (void)layer_query(lf, nullptr, &kept);
    EXPECT_EQ(kept.features, c.features);
    EXPECT_EQ(kept.types, c.types);
  }
  infer = kept_inference;
}

TEST(LayerConverters, GroupsAndReports) {
  EXPECT_EQ(node_positions_to_layers({{"b", 2}, {"a", 0}, {"c", 2}}),
            (LayerGroups{{0, {"a"}}, {2, {"b", "c"}}}));
  EXPECT_EQ(plan_to_layers_with_report({{0, {{"a"}, {}}}, {1, {{"c"}, {"a"}}}}),
            (LayerGroups{{0, {"a"}}, {1, {"c", "a"}}}));
}

TEST(EvaluationKind, LabelsAndPredicates) {
  using E = lumora::shared::EvaluationKindEnum;
  EXPECT_EQ(evaluation_kind_doc_label(E::COMPILE_TIME), "compile-time");
  EXPECT_EQ(evaluation_kind_doc_label(E::LITERAL), "compile-time");
  EXPECT_EQ(evaluation_kind_doc_label(E::DYNAMIC_ARRAY), "dynamic array");
  EXPECT_EQ(evaluation_kind_doc_label(E::DYNAMIC_DIRECT_INPUT), "direct input");
  EXPECT_EQ(evaluation_kind_doc_label(E::DYNAMIC_FULL), std::nullopt);

  LocalFeatures lf = features({
      feature("I", "INPUT"),
      feature("T", "INPUT_TRANSFORM_L"),
      feature("UNNAMED_FEATURE_1", "VALUE", {{"value", num(1)}}),
      feature("named_value", "VALUE", {{"value", num(1)}}),
      feature("sum", "ADD", {{"a", id("UNNAMED_FEATURE_1")}, {"b", id("UNNAMED_FEATURE_1")}}),
      feature("over_named", "ADD", {{"a", id("named_value")}}),
      feature("seq", "SEQUENCE", {{"a", num(1)}, {"b", num(3)}}),
      feature("seq_input", "SEQUENCE", {{"a", id("I")}}),
      feature("UNNAMED_ROW_1", "ROW_CONSTRUCTOR", {{"fields", array({id("I")})}, {"v", num(1)}}),
      feature("named_row", "ROW_CONSTRUCTOR", {{"v", num(1)}}),
      feature("fields_walked", "ADD", {{"fields", id("I")}}),
      feature("bound", "BIND_VALUE", {{"value", num(1)}}),
      feature("src", "SOURCE_HTTP"),
      feature("c1", "ADD", {{"a", id("c2")}}),
      feature("c2", "ADD", {{"a", id("c1")}}),
  });
  struct Case {
    const char* name;
    bool foldable;
  };
  const std::vector<Case> cases{{"missing", false},
                                {"I", false},
                                {"UNNAMED_FEATURE_1", true},
                                {"named_value", false},
                                {"sum", true},
                                {"over_named", false},
                                {"seq", true},
                                {"seq_input", false},
                                {"UNNAMED_ROW_1", true},
                                {"named_row", false},
                                {"fields_walked", false},
                                {"bound", false},
                                {"src", false},
                                {"c1", false}};
  for (const Case& c : cases)
    EXPECT_EQ(feature_is_foldable_closed(c.name, lf), c.foldable) << c.name;
  // One test object answers the same in either order: what a refused walk left behind does
  // not change a later answer.
  FoldableClosedTest in_order(lf);
  for (const Case& c : cases) EXPECT_EQ(in_order.feature(c.name), c.foldable) << c.name;
  FoldableClosedTest reversed(lf);
  for (auto it = cases.rbegin(); it != cases.rend(); ++it) {
    EXPECT_EQ(reversed.feature(it->name), it->foldable) << it->name;
  }
  EXPECT_FALSE(reversed.expr(array({id("sum"), id("I")})));
  EXPECT_TRUE(reversed.expr(array({num(1), id("sum")})));
  EXPECT_TRUE(expr_is_foldable_closed(empty(), lf));
  EXPECT_TRUE(expr_is_foldable_closed(num(3), lf));
  EXPECT_TRUE(expr_is_foldable_closed(array({num(1), id("sum")}), lf));
  EXPECT_FALSE(expr_is_foldable_closed(array({num(1), id("I")}), lf));
  EXPECT_TRUE(expr_is_direct_input(empty(), lf));
  EXPECT_FALSE(expr_is_direct_input(num(1), lf));
  EXPECT_TRUE(expr_is_direct_input(id("I"), lf));
  EXPECT_FALSE(expr_is_direct_input(id("T"), lf));
  EXPECT_FALSE(expr_is_direct_input(array({id("I")}), lf));
  EXPECT_FALSE(feature_is_direct_input("missing", lf));
}

TEST_F(LayeringEntry, IntermediaryAndIsolatedFeatures) {
  LocalFeatures lf = features({
      feature("I", "INPUT"),
      feature("K", "INPUT"),
      feature("tc", "TRANSFORM_C", {{"from", id("I")}}),
      feature("tu", "TRANSFORM_U", {{"from", id("I")}, {"feature_keys", array({id("K"), num(1)})}}),
      feature("agg", "SUM_IT",
              {{"expr", id("I")},
               {"other", empty()},
               {"group_by", array({id("K")})},
               {"where", empty()},
               {"order_by", empty()}}),
      feature(
          "win", "LAG_IT",
          {{"expressions", id("I")}, {"partition_by", array({id("K")})}, {"order_by", empty()}}),
      feature("bind", "BIND_VALUES", {{"features", array({id("K"), id("ghost")})}}),
      feature("plain", "ADD", {{"a", id("I")}}),
  });
  IntermediaryAndIsolated r = compute_intermediary_and_isolated_features(lf);
  EXPECT_EQ(r.intermediary_nodes, (Names{"tc", "I", "tu", "K", "agg", "win", "bind"}));
  EXPECT_EQ(r.isolated_features, (Names{"tu", "agg", "bind"}));
  r = compute_intermediary_and_isolated_features(lf, {"transform_a"});
  EXPECT_EQ(r.intermediary_nodes, (Names{"I", "K", "tc", "tu", "agg", "win", "bind", "plain"}));
  EXPECT_EQ(r.isolated_features, (Names{"tu", "agg", "bind"}));

  LocalFeatures broken = features({feature("rec", "RECURSE", {{"x", num(1)}})});
  EXPECT_ERROR_CODE(compute_intermediary_and_isolated_features(broken), "ApplicationException",
                    "PARAM-NOT-FOUND");
}
