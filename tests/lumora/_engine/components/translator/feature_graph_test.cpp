/*
 * Exercises the building and querying of a feature graph. Tests on the GraphBuild fixture mostly
 * turn a LocalFeatures set into a graph with from_local_features, which works out edges, origins,
 * roles, layers and grain. Others put nodes together by hand with graph_of and then call a
 * traversal or one compute step, so that edge lists can be set exactly. Edges come in two sorts
 * throughout: structural ones, with no kind, and literal ones, tagged with a LiteralEdgeKind. Many
 * expectations turn on which sort a query follows. Lists of names are compared in full, so order
 * and repeats are part of what is checked.
 */
#include <gtest/gtest.h>

#include "dependencies_fixture.hpp"
#include "lumora/_engine/components/registry/registry_test_support.hpp"
#include "feature_graph_fixture.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "pycompat/json.hpp"

using namespace lumora::translator;
using namespace lumora::testing;
using lumora::datamodel::make_scalar;
using lumora::datamodel::ScalarTypeOptions;
using Names = std::vector<std::string>;

namespace {

// scope_ takes context_ by reference in its initializer, so context_ has to be declared first:
// members are built in declaration order and destroyed in reverse, which keeps the context alive
// for as long as the scope. Both exist before SetUp installs the catalogue.
class GraphBuild : public ::testing::Test {
 protected:
  void SetUp() override { install_fixture_catalogue(); }
  lumora::shared::RequestContext context_;
  lumora::shared::RequestContextScope scope_{context_};
};

// No sort happens here: the names come out in the iteration order of the set, and the expected
// lists are written in that order.
Names sorted(const NameSet& s) { return Names(s.begin(), s.end()); }

// Keeps the order and the repeats of the events, so a test can check that a warning came exactly
// once. The prefix test drops warnings logged by other components during the same build.
Names warnings_of(const lumora::shared::LogCapture& capture) {
  Names events;
  for (const auto& record : capture.records()) {
    if (record.level == lumora::shared::LogLevel::Warning &&
        record.event.starts_with("feature_graph."))
      events.push_back(record.event);
  }
  return events;
}

// Works on its own copy of the feature and returns it, so calls can be nested inside
// features({...}). Without an entity the option stays unset and the type carries no grain.
Feature typed(Feature f, const std::string& type, std::optional<std::string> entity = {}) {
  ScalarTypeOptions options;
  options.entity = std::move(entity);
  f.feature_type = make_scalar(type, options);
  return f;
}

}  // namespace

// Pins the values a record has before any build step runs. Layer -1 means "not layered", and the
// tests below rely on it to tell that layering was skipped or fell back.
TEST(GraphRecords, Defaults) {
  FeatureNode n;
  EXPECT_TRUE(n.feature_type->is_unknown());
  EXPECT_EQ(n.origin, FeatureOrigin::LOCAL);
  EXPECT_EQ(n.layer, -1);
  EXPECT_EQ(n.literal_kind, LiteralKind::ROW_DEPENDENT);
  EXPECT_FALSE(n.catalog_features.has_value());
  // An edge with no kind is structural. A is listed twice under different kinds, and the list of
  // names keeps both entries.
  n.all_dependencies = {{"A", std::nullopt},
                        {"B", LiteralEdgeKind::MACRO_INPUT},
                        {"A", LiteralEdgeKind::CATALOG_ENTRY}};
  EXPECT_EQ(n.all_dependency_names(), (Names{"A", "B", "A"}));
  // The synthetic test reads the origin and not the name: UNNAMED_1 with a LOCAL origin is not
  // synthetic until the origin is changed.
  n.name = "UNNAMED_1";
  EXPECT_FALSE(n.is_synthetic());
  n.origin = FeatureOrigin::SYNTHETIC;
  EXPECT_TRUE(n.is_synthetic());

  FeatureGraph g;
  EXPECT_EQ(g.stage, "unknown");
  EXPECT_EQ(g.pipeline_mode, PipelineMode::EVALUATION);
  EXPECT_FALSE(g._reverse_deps().has_value());
  EXPECT_EQ(DiagnosticReport{}.confidence, "ambiguous");
  EXPECT_EQ((ValidationIssue{"F", "C", "m"}).severity, "warning");
  // A step starts at layer 0, unlike a node, which starts at -1.
  IncrementalStep step{"F", {}, {}, {}, {}};
  EXPECT_EQ(step.layer, 0);
  EXPECT_EQ(lumora::shared::enum_value(LiteralKind::LITERAL_COMPUTED), "computed");
  EXPECT_EQ(lumora::shared::enum_value(LiteralEdgeKind::VALUE_REFERENCE), "value_ref");
}

TEST(GraphRecords, SyntheticNamesAndLiteralKinds) {
  // The match is on a case-sensitive prefix at the start of the name, and the bare prefix is
  // enough. SOURCE_IMPORTX matches while SOURCE_IMPOR, one letter short, does not; XUNNAMED_ has
  // the prefix in the wrong place.
  const std::vector<std::pair<std::string, bool>> names = {
      {"UNNAMED_3", true},  {"__CTX_a", true},      {"FIELD_x", true},    {"SOURCE_IMPORTX", true},
      {"ANONYMOUS_", true}, {"__INTERNAL_", true},  {"unnamed_3", false}, {"XUNNAMED_", false},
      {"", false},          {"SOURCE_IMPOR", false}};
  for (const auto& [name, expected] : names)
    EXPECT_EQ(FeatureGraph::_looks_synthetic(name), expected) << name;

  // The class depends on the function and, for constructors, on the dependencies:
  // ARRAY_CONSTRUCTOR with none is LITERAL, while ROW_CONSTRUCTOR over A is LITERAL_COMPUTED.
  // BIND_VALUE is not taken for VALUE, and functions outside the literal ones give ROW_DEPENDENT.
  const std::vector<std::tuple<std::string, Names, LiteralKind>> kinds = {
      {"VALUE", {}, LiteralKind::LITERAL},
      {"ROW_CONSTRUCTOR", {"A"}, LiteralKind::LITERAL_COMPUTED},
      {"ARRAY_CONSTRUCTOR", {}, LiteralKind::LITERAL},
      {"INPUT", {}, LiteralKind::ROW_DEPENDENT},
      {"BIND_VALUE", {}, LiteralKind::ROW_DEPENDENT}};
  for (const auto& [function, deps, expected] : kinds)
    EXPECT_EQ(FeatureGraph::_infer_literal_kind_from_function(node("X", function, deps)), expected)
        << function;
}

// Takes one small set through the full build and checks each computed part against the others.
// UPPER_NAME is the one final node; it reads NAME by an identifier and CUSTOMER_ID by a feature
// reference, which gives it one edge of each sort.
TEST_F(GraphBuild, FullConstruction) {
  LocalFeatures lf = features({
      typed(feature("CUSTOMER_ID", "INPUT"), "BIGINT", "customer"),
      typed(feature("NAME", "INPUT"), "VARCHAR", "customer"),
      feature("UPPER_NAME", "ADD", {{"a", id("NAME")}, {"b", feature_ref("CUSTOMER_ID")}}),
      feature("LIT", "VALUE", {{"value", num(1)}}),
      feature("KEYS", "BIND_VALUES",
              {{"features", array({id("CUSTOMER_ID")})}, {"array", id("LIT")}}),
      feature("UNNAMED_9", "ADD", {{"a", id("LIT")}}),
  });
  lf.set_final_nodes({"UPPER_NAME"});
  FeatureGraphOptions options;
  options.stage = "base";
  // LIT and UNNAMED_9 are left out of the parsed names on purpose. LIT therefore gets the REGISTRY
  // origin, while UNNAMED_9, absent as well, is SYNTHETIC because its prefix is looked at first.
  options.parsed_feature_names = NameSet{"CUSTOMER_ID", "NAME", "UPPER_NAME", "KEYS"};
  FeatureGraph g = FeatureGraph::from_local_features(lf, options);

  // Nodes keep the order in which the set lists its features, not the dependency order.
  EXPECT_EQ(g.nodes.keys(),
            (Names{"CUSTOMER_ID", "NAME", "UPPER_NAME", "LIT", "KEYS", "UNNAMED_9"}));
  const FeatureNode& upper = *g.find_node("UPPER_NAME");
  // The feature reference to CUSTOMER_ID does not show up among the direct dependencies; it is the
  // second entry of the full edge list, tagged VALUE_REFERENCE.
  EXPECT_EQ(upper.direct_dependencies, Names{"NAME"});
  ASSERT_EQ(upper.all_dependencies.size(), 2u);
  EXPECT_EQ(upper.all_dependencies[1],
            (DependencyEdge{"CUSTOMER_ID", LiteralEdgeKind::VALUE_REFERENCE}));
  // The whole set is compared, so the final node must not pick up a further role such as
  // INTERMEDIARY.
  EXPECT_EQ(upper.roles, std::set<FeatureRole>{FeatureRole::FINAL});
  EXPECT_TRUE(g.find_node("KEYS")->has_role(FeatureRole::BINDING));
  EXPECT_EQ(g.find_node("NAME")->roles, std::set<FeatureRole>{FeatureRole::SOURCE});
  // The binding feature is isolated on the first layer; the registry literal LIT and the
  // synthetic UNNAMED_9 are not planned by the layering.
  EXPECT_TRUE(g.find_node("KEYS")->has_role(FeatureRole::ISOLATED));
  // KEYS names CUSTOMER_ID and still stands one layer before it, since isolated features take the
  // first layer. The sources follow, then UPPER_NAME, which reads them.
  EXPECT_EQ(g.topological_order,
            (std::vector<Names>{{"KEYS"}, {"CUSTOMER_ID", "NAME"}, {"UPPER_NAME"}}));
  // A node's layer is the index of its list in topological_order: UPPER_NAME is in the third list,
  // hence 2. Features left out of the plan keep -1.
  EXPECT_EQ(upper.layer, 2);
  EXPECT_EQ(g.find_node("NAME")->layer, 1);
  EXPECT_EQ(g.find_node("UNNAMED_9")->layer, -1);

  // Origins: synthetic names first, then names absent from the parsed stage.
  EXPECT_EQ(g.find_node("UNNAMED_9")->origin, FeatureOrigin::SYNTHETIC);
  EXPECT_EQ(g.find_node("LIT")->origin, FeatureOrigin::REGISTRY);
  EXPECT_EQ(g.find_node("NAME")->origin, FeatureOrigin::LOCAL);
  // Literal classes from the function when no status is recorded.
  EXPECT_EQ(g.find_node("LIT")->literal_kind, LiteralKind::LITERAL);
  // An ADD stays row dependent even though its one argument is the literal LIT: the function
  // decides, not the inputs.
  EXPECT_EQ(g.find_node("UNNAMED_9")->literal_kind, LiteralKind::ROW_DEPENDENT);
  // Grain over every edge; direct grain over structural edges only.
  EXPECT_EQ(upper.grain, Names{"customer"});
  // The structural edge to NAME is enough for customer. In the full grain both edges bring
  // customer, and it is listed once.
  EXPECT_EQ(upper.direct_grain, Names{"customer"});
  // A source has no edges to inherit from; its grain is the entity recorded in its type.
  EXPECT_EQ(g.find_node("CUSTOMER_ID")->direct_grain, Names{"customer"});
  EXPECT_TRUE(g.find_node("LIT")->grain.empty());
  EXPECT_FALSE(g.metaprogramming.has_value());
  EXPECT_EQ(sorted(g.downstream_of("NAME")), Names{"UPPER_NAME"});
  EXPECT_TRUE(g.downstream_of("CUSTOMER_ID").empty());  // literal edges are not followed
  // CUSTOMER_ID counts as used because the final node reaches it by a literal edge. LIT and
  // UNNAMED_9 are not reached either, but registry and synthetic features are not reported, which
  // leaves KEYS.
  EXPECT_EQ(g.unused_features(), Names{"KEYS"});
}

// Shows which parts a lightweight build leaves at their defaults and which it still fills in, then
// builds two equal sets in full and compares the explanations.
TEST_F(GraphBuild, LightweightConstructionAndDeterminism) {
  // Each call makes a new set, so the two full builds below cannot agree merely by sharing one
  // set's state.
  auto make = [] {
    LocalFeatures lf = features({
        feature("I", "INPUT"),
        feature("B", "BIND_SQL", {{"features", array({id("I")})}}),
        feature("X", "ADD", {{"a", id("I")}}),
        feature("C", "EVAL_CONST", {{"value", num(2)}}),
    });
    lf.set_final_nodes({"X"});
    lf.set_const_values(pycompat::Value::dict({{"N", 3}}));
    return lf;
  };
  LocalFeatures lf = make();
  FeatureGraphOptions options;
  options.lightweight = true;
  options.stage = "parsed";
  FeatureGraph g = FeatureGraph::from_local_features(lf, options);
  // Layering is skipped altogether: there is no flat fallback list either, and each node keeps
  // layer -1.
  EXPECT_TRUE(g.topological_order.empty());
  for (const auto& [name, n] : g.nodes) {
    EXPECT_EQ(n.layer, -1);
    EXPECT_TRUE(n.grain.empty() && n.direct_grain.empty() && n.imports.empty());
    EXPECT_FALSE(n.has_role(FeatureRole::INTERMEDIARY) || n.has_role(FeatureRole::ISOLATED));
  }
  // FINAL and SOURCE are still given in a lightweight build. INTERMEDIARY and ISOLATED, ruled out
  // in the loop above, are not computed.
  EXPECT_EQ(g.find_node("X")->roles, std::set<FeatureRole>{FeatureRole::FINAL});
  EXPECT_EQ(g.find_node("I")->roles, std::set<FeatureRole>{FeatureRole::SOURCE});
  // EVAL_CONST decides the origin here, without any parsed names in the options. The same feature
  // is then listed in the metaprogramming record, next to the constant values copied from the set.
  EXPECT_EQ(g.find_node("C")->origin, FeatureOrigin::METAPROGRAMMING);
  ASSERT_TRUE(g.metaprogramming.has_value());
  EXPECT_EQ(g.metaprogramming->eval_const_features, Names{"C"});
  EXPECT_EQ(g.metaprogramming->const_values.repr(), "{'N': 3}");

  // The same request gives the same graph, byte for byte, in every build.
  LocalFeatures full_a = make();
  LocalFeatures full_b = make();
  // The JSON text is compared rather than the object, so a change in key order between builds
  // would show as a difference too.
  const std::string a =
      pycompat::json_dumps(FeatureGraph::from_local_features(full_a).explain_json());
  const std::string b =
      pycompat::json_dumps(FeatureGraph::from_local_features(full_b).explain_json());
  EXPECT_EQ(a, b);
  EXPECT_EQ(FeatureGraph::from_local_features(full_a).explain_text(),
            FeatureGraph::from_local_features(full_b).explain_text());
}

// A feature that names itself must not stop the build: the failed step leaves an empty result,
// logs one warning and the rest of the graph is still returned.
TEST_F(GraphBuild, FailuresFallBack) {
  LocalFeatures lf = features({feature("I", "INPUT"), feature("SELF", "ADD", {{"a", id("SELF")}}),
                               feature("X", "ADD", {{"a", id("I")}})});
  {
    // A self reference fails both dependency computations; an empty final list makes the
    // layering fall back to one flat layer.
    lumora::shared::LogCapture capture;
    FeatureGraphOptions options;
    // An empty list is a value, unlike an option left unset: the layering is told that there are
    // no final nodes, and that is what makes it fail here.
    options.final_nodes = Names{};
    options.stage = "base";
    FeatureGraph g = FeatureGraph::from_local_features(lf, options);
    EXPECT_TRUE(g.find_node("SELF")->direct_dependencies.empty());
    EXPECT_EQ(g.find_node("SELF")->all_edge_count(), 0u);
    // The flat fallback puts the features in one list in set order, so X no longer stands after I.
    // It does not write the nodes' own layer fields, which is why X keeps -1.
    EXPECT_EQ(g.topological_order, (std::vector<Names>{{"I", "SELF", "X"}}));
    EXPECT_EQ(g.find_node("X")->layer, -1);
    Names events = warnings_of(capture);
    // Counts exact events instead of checking that some warning exists: a step that retried or
    // logged the same failure twice would break the test.
    EXPECT_EQ(std::count(events.begin(), events.end(),
                         "feature_graph.compute_deps: structural deps failed"),
              1);
    EXPECT_EQ(
        std::count(events.begin(), events.end(), "feature_graph.compute_deps: full deps failed"),
        1);
    EXPECT_EQ(std::count(events.begin(), events.end(),
                         "feature_graph.compute_layering: layering failed, falling back to flat"),
              1);
  }
  {
    // At the parsed stage the same fallbacks are silent.
    lumora::shared::LogCapture capture;
    FeatureGraphOptions options;
    options.stage = "parsed";
    options.lightweight = true;
    // The returned graph is dropped; the log is what matters in this block.
    FeatureGraph::from_local_features(lf, options);
    EXPECT_TRUE(warnings_of(capture).empty());
  }
}

TEST_F(GraphBuild, CatalogFeaturesAndImports) {
  LocalFeatures lf = features({
      feature("I", "INPUT"),
      feature("J", "INPUT"),
      feature("REL", "RELATED",
              {{"add", array({id("J"), id("J"), id("OUTSIDE")})}, {"features", array({id("I")})}}),
      feature("EXT", "EXTEND",
              {{"features", array({id("I")})},
               {"binding_features", empty()},
               {"catalog", array({feature_ref("CAT"), id("I")})}}),
      feature("EMPTY_EXT", "EXTEND", {{"features", empty()}}),
  });
  const LocalFeatures& clf = lf;
  EXPECT_EQ(FeatureGraph::_extract_catalog_features("REL", clf.at("REL"), clf),
            (Names{"J", "OUTSIDE"}));
  // For EXTEND the arguments are read in turn: "features" gives I, the empty "binding_features"
  // gives nothing, and "catalog" adds CAT and repeats I, which is dropped.
  EXPECT_EQ(FeatureGraph::_extract_catalog_features("EXT", clf.at("EXT"), clf),
            (Names{"I", "CAT"}));
  // Nothing to list gives no value at all rather than an empty list, the same answer as for a
  // function such as INPUT that has no catalogue arguments.
  EXPECT_FALSE(FeatureGraph::_extract_catalog_features("EMPTY_EXT", clf.at("EMPTY_EXT"), clf));
  EXPECT_FALSE(FeatureGraph::_extract_catalog_features("I", clf.at("I"), clf));

  // The kind of a literal edge follows from the function of the feature that holds it, not from
  // the feature it points to. VALUE_REFERENCE is the fallback, both for other functions and for a
  // name the set does not hold.
  const std::vector<std::pair<std::string, LiteralEdgeKind>> kinds = {
      {"VARIANT", LiteralEdgeKind::VARIANT_REPLACEMENT},
      {"MACRO", LiteralEdgeKind::MACRO_INPUT},
      {"PREPARED_STATEMENT", LiteralEdgeKind::MACRO_INPUT},
      {"RELATED", LiteralEdgeKind::RELATED_ADD},
      {"EXTEND", LiteralEdgeKind::CATALOG_ENTRY},
      {"EXTERNAL_WITH_BINDINGS", LiteralEdgeKind::CATALOG_ENTRY},
      {"ADD", LiteralEdgeKind::VALUE_REFERENCE}};
  for (const auto& [function, expected] : kinds) {
    LocalFeatures one = features({feature("F", function)});
    EXPECT_EQ(FeatureGraph::_infer_literal_edge_kind("F", one), expected) << function;
  }
  EXPECT_EQ(FeatureGraph::_infer_literal_edge_kind("MISSING", lf),
            LiteralEdgeKind::VALUE_REFERENCE);

  // TRANSFORM imports become literal edges; EXPLAIN's imports leave out grain functions
  // and synthetic names.
  FeatureGraph g = graph_of({node("I", "INPUT"), node("V", "ADD"), node("UNNAMED_1", "ADD"),
                             node("W", "ADD"), node("T", "TRANSFORM_L", {"V"})});
  FeatureNode& t = *g.nodes.find("T");
  t.all_dependencies.emplace_back("I", LiteralEdgeKind::VALUE_REFERENCE);
  t.all_dependencies.emplace_back("UNNAMED_1", LiteralEdgeKind::VALUE_REFERENCE);
  t.all_dependencies.emplace_back("W", LiteralEdgeKind::MACRO_INPUT);
  g._compute_imports();
  EXPECT_EQ(g.find_node("T")->imports, Names{"W"});
}

// Covers the order of the depth-first walk, paths and closures, including names that no node
// carries.
TEST(GraphTraversal, OrderAndPaths) {
  // F depends on A, A on B; Z is reached by nothing.
  FeatureGraph dfs = graph_of(
      {node("F", "ADD", {"A"}), node("A", "ADD", {"B"}), node("B", "INPUT"), node("Z", "INPUT")},
      {"F"});
  // Dependencies come before the features that need them. The walk starts at the final node F and
  // gives B, A, F; Z, which F does not reach, is added afterwards.
  EXPECT_EQ(dfs._dfs_order(), (Names{"B", "A", "F", "Z"}));

  // A diamond: A reaches D through B and through C. The path goes through B, the dependency A
  // lists first.
  FeatureGraph g = graph_of({node("A", "ADD", {"B", "C"}), node("B", "ADD", {"D"}),
                             node("C", "ADD", {"D"}), node("D", "INPUT")},
                            {"A"});
  EXPECT_EQ(g.path_between("A", "D"), (Names{"A", "B", "D"}));
  // Paths run from a feature towards its dependencies, so the reverse direction has none. A path
  // from a name to itself is that one name, even though no node is called X.
  EXPECT_EQ(g.path_between("D", "A"), std::nullopt);
  EXPECT_EQ(g.path_between("X", "X"), Names{"X"});
  EXPECT_EQ(g.path_between("A", "X"), std::nullopt);
  // The closure leaves out the name it starts from and lists A once although two branches lead to
  // it.
  EXPECT_EQ(sorted(g.downstream_of("D")), (Names{"A", "B", "C"}));
  EXPECT_TRUE(FeatureGraph().downstream_of("D").empty());

  // A cycle does not put the start into its own closure; a missing node ends a branch and
  // stands before the name that reaches it.
  FeatureGraph cycle = graph_of({node("A", "ADD", {"B"}), node("B", "ADD", {"A", "GONE"})}, {"A"});
  EXPECT_EQ(sorted(cycle.upstream_of("A")), (Names{"B", "GONE"}));
  // The walk goes from A to B, finds A already visited and turns to GONE. GONE is written first,
  // then B once its dependencies are done, then A.
  EXPECT_EQ(cycle._dfs_order(), (Names{"GONE", "B", "A"}));
  EXPECT_TRUE(cycle.upstream_of("NOPE").empty());
}

// A selection says which edges are followed besides the structural ones: false adds none, true
// adds all, and a set of kinds adds those kinds.
TEST(GraphTraversal, EdgeSelections) {
  FeatureGraph g =
      graph_of({node("A", "ADD", {"B"}), node("B", "INPUT"), node("M", "INPUT")}, {"A"});
  FeatureNode& a = *g.nodes.find("A");
  a.all_dependencies.emplace_back("M", LiteralEdgeKind::MACRO_INPUT);
  // B is already a structural dependency and C is repeated, so a query that follows catalogue
  // entries has to drop one B and one C. Neither C has a node.
  a.catalog_features = Names{"C", "B", "C"};
  // B is in each expected result because structural edges are followed under every selection. An
  // empty set of kinds therefore behaves like false.
  const std::vector<std::pair<EdgeSelection, Names>> cases = {
      {false, {"B"}},
      {true, {"B", "C", "M"}},
      {EdgeSelection{LiteralEdgeKind::MACRO_INPUT}, {"B", "M"}},
      {EdgeSelection{LiteralEdgeKind::VALUE_REFERENCE}, {"B"}},
      {EdgeSelection{LiteralEdgeKind::CATALOG_ENTRY}, {"B", "C"}},
      {EdgeSelection(std::set<LiteralEdgeKind>{}), {"B"}},
  };
  for (const auto& [selection, expected] : cases)
    EXPECT_EQ(sorted(g.upstream_of("A", selection)), expected);
  // The order is structural, then literal, then catalogue names, with repeats dropped: B, M, C.
  // The next check names the catalogue kind first and gets the same order.
  EXPECT_EQ(g.iter_deps(a, true), (Names{"B", "M", "C"}));
  EXPECT_EQ(
      g.iter_deps(a, EdgeSelection{LiteralEdgeKind::CATALOG_ENTRY, LiteralEdgeKind::MACRO_INPUT}),
      (Names{"B", "M", "C"}));
  EXPECT_EQ(g.iter_deps(a, false), Names{"B"});
  EXPECT_EQ(g.input_features_of("A"), Names{"B"});
  EXPECT_EQ(g.input_features_of("A", true), (Names{"B", "M"}));
  // The start itself is tested against the wanted functions: A is an ADD, so it is its own answer,
  // while its dependency B is an INPUT and drops out.
  EXPECT_EQ(g.input_features_of("A", false, std::set<std::string, std::less<>>{"ADD"}), Names{"A"});
}

// The walk lists every name it reaches once, nodes and names of no node alike, as the literal
// closure does, and finds each of them; a node it does not reach is not found.
TEST(GraphTraversal, ReachedViewsListEachReachedNameOnce) {
  FeatureGraph g = graph_of({node("A", "ADD", {"B", "D"}), node("B", "ADD", {"D"}),
                             node("D", "INPUT"), node("Z", "INPUT")},
                            {"A"});
  // C has no node and is listed twice; D is also a structural dependency of A and B. Both must
  // appear once in the walk.
  g.nodes.find("B")->catalog_features = Names{"C", "D", "C"};
  // One seed is repeated and one has no node. GONE is still a reached name, since seeds count as
  // reached themselves.
  const Names seeds{"A", "GONE", "A"};
  const ReachedNames reached = g.reached_views(seeds);
  Names listed(reached.begin(), reached.end());
  // Sorted here because the test fixes which names are listed and how often, not the order of the
  // walk.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (Names{"A", "B", "C", "D", "GONE"}));
  EXPECT_EQ(listed, sorted(g.reachable_from({"A", "GONE"}, true)));
  for (const std::string& name : listed) EXPECT_TRUE(reached.contains(name)) << name;
  EXPECT_FALSE(reached.contains("Z"));
  EXPECT_FALSE(reached.contains("NOPE"));
  EXPECT_FALSE(ReachedNames().contains("A"));
  // A position given as a hint, right, wrong or past the nodes, answers as the lookup does.
  for (const std::string& name : Names{"A", "B", "C", "D", "Z", "GONE", "NOPE"}) {
    // With four nodes the valid positions are 0 to 3, so the loop also tries 4 and 5. For the
    // names without a node every hint is wrong, and the answer must still match the plain lookup.
    for (std::size_t hint = 0; hint <= g.nodes.size() + 1; ++hint)
      EXPECT_EQ(reached.contains(name, hint), reached.contains(name)) << name << " at " << hint;
  }
  EXPECT_FALSE(ReachedNames().contains("A", 0));
}

// Checks the two ways of finding unused features: from the final nodes, and from a recorded
// closure once the graph has one.
TEST(GraphSelection, UnusedAndByFunction) {
  FeatureGraph g =
      graph_of({node("Y", "INPUT_TRANSFORM_L"), node("X", "INPUT"), node("OUT", "ADD", {"X"}),
                node("LOST", "ADD"), node("REG", "ADD"), node("CAT", "ADD")},
               {"OUT"});
  g.nodes.find("REG")->origin = FeatureOrigin::REGISTRY;
  g.nodes.find("OUT")->catalog_features = Names{"CAT"};
  // The answer comes in node order, Y before X, and not in the order in which the functions are
  // asked for.
  EXPECT_EQ(g.features_by_function({"INPUT", "INPUT_TRANSFORM_L"}), (Names{"Y", "X"}));
  EXPECT_TRUE(g.features_by_function(std::vector<std::string>{}).empty());
  // X is reached structurally from OUT and CAT through its catalogue names. REG is not reached but
  // belongs to the registry, so Y and LOST remain.
  EXPECT_EQ(g.unused_features(), (Names{"Y", "LOST"}));
  // Without final nodes there is nothing to measure use against, and the answer is empty rather
  // than every feature.
  g.final_nodes.clear();
  EXPECT_TRUE(g.unused_features().empty());
  // Once a closure is recorded, its last list is what gets filtered: REG is dropped for its origin
  // and ELSEWHERE for having no node. Y, unused by the earlier measure, is not in that list and is
  // no longer reported.
  g.closure.emplace(TierNames{"OUT"}, TierNames{}, TierNames{},
                    TierNames{"LOST", "REG", "ELSEWHERE"});
  EXPECT_EQ(g.unused_features(), Names{"LOST"});
}

// A parsed name shadows a registry feature when the resolver gives a persisted name and either the
// graph or the current registry store holds it.
TEST_F(GraphBuild, ShadowedRegistryFeatures) {
  FeatureGraph g = graph_of({node("A", "ADD"), node("B", "ADD"), node("W", "ADD"),
                             node("LU.ns.A", "ADD"), node("Q", "ADD")});
  g.nodes.find("LU.ns.A")->origin = FeatureOrigin::REGISTRY;
  g.nodes.find("W")->query_clause = lumora::shared::QueryClauseEnum::WITH;
  RegistryNameResolver resolver = [](const FeatureName& name) -> std::optional<FeatureName> {
    if (name == "Q") return std::nullopt;
    return "LU.ns." + name;
  };
  // B resolves to a persisted name that nothing holds (no registry store is set).
  EXPECT_EQ(g.shadowed_registry_features(NameSet{"W", "B", "A", "Q"}, resolver),
            (std::vector<std::pair<FeatureName, FeatureName>>{{"A", "LU.ns.A"}}));
  // Once the registry file holds LU.ns.B, B shadows it too.
  registry_test::TempDir dir;
  auto store = std::make_shared<lumora::registry::SQLiteRegistryStore>(dir.file("r.db"));
  store->persist_feature_rows({registry_test::item("LU.ns.B")});
  store->commit();
  // The store is seen by the check for as long as this scope lives, which is why the same call now
  // also finds LU.ns.B.
  lumora::shared::RegistryStoreScope with_store(store);
  EXPECT_EQ(g.shadowed_registry_features(NameSet{"W", "B", "A", "Q"}, resolver),
            (std::vector<std::pair<FeatureName, FeatureName>>{{"A", "LU.ns.A"}, {"B", "LU.ns.B"}}));
  // No parsed names, or an empty resolver, gives an empty answer instead of an error; the resolver
  // must not be called when it is empty.
  EXPECT_TRUE(g.shadowed_registry_features(NameSet{}, resolver).empty());
  EXPECT_TRUE(g.shadowed_registry_features(NameSet{"A"}, {}).empty());
}

// The shadowing check, asked with other parsed names than the build's, reads each name's own
// node and not the one at the build's position for the same rank.
TEST_F(GraphBuild, ShadowedRegistryFeaturesAfterOtherParsedNames) {
  LocalFeatures lf =
      features({feature("A", "INPUT"), feature("B", "INPUT"), feature("LU.ns.B", "INPUT")});
  lf.set_final_nodes({"A", "B"});
  FeatureGraphOptions options;
  options.parsed_feature_names = NameSet{"A", "B"};
  FeatureGraph g = FeatureGraph::from_local_features(lf, options);
  // LU.ns.B is a registry feature because the parsed names omit it. Without that origin B would
  // shadow nothing and the checks below would mean little, hence the ASSERT.
  ASSERT_EQ(g.find_node("LU.ns.B")->origin, FeatureOrigin::REGISTRY);
  g.nodes.find("A")->query_clause = lumora::shared::QueryClauseEnum::WITH;
  RegistryNameResolver resolver = [](const FeatureName& name) -> std::optional<FeatureName> {
    return "LU.ns." + name;
  };
  const std::vector<std::pair<FeatureName, FeatureName>> b_shadows{{"B", "LU.ns.B"}};
  EXPECT_EQ(g.shadowed_registry_features(NameSet{"A", "B"}, resolver), b_shadows);
  // B had rank 1 among the names of the build and has rank 0 here, where the build had A. Reading
  // A's node by mistake would find a WITH feature and lose the result.
  EXPECT_EQ(g.shadowed_registry_features(NameSet{"B"}, resolver), b_shadows);
  EXPECT_EQ(g.shadowed_registry_features(NameSet{"B", "Z"}, resolver), b_shadows);
  // Erasing A changes the node count and can move B, so a position kept from the build no longer
  // has to fit.
  g.nodes.erase("A");
  EXPECT_EQ(g.shadowed_registry_features(NameSet{"A", "B"}, resolver), b_shadows);
}

// Not on the GraphBuild fixture, so it installs the catalogue itself before building any feature.
TEST(GraphGrain, EntitiesAndBindTargets) {
  install_fixture_catalogue();
  LocalFeatures lf = features({
      feature("E", "ENTITY"),
      typed(feature("K", "INPUT", {{"entity", id("E")}}), "BIGINT", "E"),
      typed(feature("O", "INPUT"), "BIGINT", "order"),
      feature("SRC", "INLINE_COLUMNS", {{"bound_features", array({id("O"), id("NOT_A_NODE")})}}),
      feature("ROWF", "EXTRACT", {{"base", id("SRC")}}),
      feature("X", "ADD", {{"a", id("K")}, {"b", id("ROWF")}}),
  });
  lf.set_final_nodes({"X"});
  FeatureGraph g = FeatureGraph::from_local_features(lf);
  // An ENTITY is its own grain: its name is the entry, with no type needed.
  EXPECT_EQ(g.find_node("E")->grain, Names{"E"});
  EXPECT_EQ(g.find_node("E")->direct_grain, Names{"E"});
  EXPECT_EQ(g.find_node("K")->direct_grain, Names{"E"});
  EXPECT_EQ(g.find_node("O")->grain, Names{"order"});
  // ROWF follows the BIND TO targets of the source its row comes from.
  EXPECT_EQ(g.find_node("ROWF")->direct_grain, Names{"order"});
  // X joins the grain of its two inputs: E from K, and order from ROWF, which got it through SRC
  // from O.
  EXPECT_EQ(g.find_node("X")->direct_grain, (Names{"E", "order"}));
}

TEST_F(GraphBuild, DisplayFormulasOnlyWhenAsked) {
  LocalFeatures lf = features({feature("I", "INPUT"), feature("X", "ADD", {{"a", id("I")}})});
  lf.at("X").formula = "I + 1";
  FeatureGraphOptions options;
  options.lightweight = true;
  // The formula is left empty unless the options ask for it, even when the feature has a text of
  // its own, as X does here.
  EXPECT_FALSE(FeatureGraph::from_local_features(lf, options).find_node("X")->formula.get());
  options.include_formulas = true;
  FeatureGraph g = FeatureGraph::from_local_features(lf, options);
  EXPECT_EQ(g.find_node("X")->formula.get(), "I + 1");
  EXPECT_TRUE(g._include_formulas());
  // Without a formula of its own, a feature shows what the feature labels render.
  EXPECT_EQ(g.find_node("I")->formula.get(), formula_for("I", &lf));
}

// A formula is rendered when it is first read, once, and from the set as it was when the
// graph was built: rendering every link of a long chain at build time cost the square of
// the chain, and the set may be rewritten before an explanation reads the graph.
TEST_F(GraphBuild, FormulasAreRenderedOnFirstReadFromTheSetAsBuilt) {
  // Counts calls of the renderer, so the test can tell when rendering happens and not just what it
  // gives.
  int renderings = 0;
  set_formula_renderer([&renderings](std::string_view name, const LocalFeatures& set) {
    ++renderings;
    return std::string(name) + " = " + set.at(name).function;
  });
  LocalFeatures lf = features({feature("I", "INPUT"), feature("X", "ADD", {{"a", id("I")}})});
  FeatureGraphOptions options;
  options.lightweight = true;
  options.include_formulas = true;
  const FeatureGraph g = FeatureGraph::from_local_features(lf, options);
  const int at_build = renderings;
  // Changes the set after the build. The graph must still show ADD, the function at build time.
  lf.at("X").function = "SUBTRACT";
  // Copied before any formula is read: the copy has to share the pending rendering, not just a
  // finished text.
  const FeatureGraph copy = g;
  EXPECT_EQ(copy.find_node("X")->formula.get(), "X = ADD");
  EXPECT_EQ(g.find_node("X")->formula.get(), "X = ADD");
  // The renderer holds a reference to the local counter, so it is removed before the test ends; a
  // later call would otherwise touch a dead variable.
  set_formula_renderer({});
  // Nothing was rendered during the build. The total of 1 also shows that I, whose formula is not
  // read, was not rendered along the way.
  EXPECT_EQ(at_build, 0);
  EXPECT_EQ(renderings, 1);  // the copy and the graph share one rendering
}

// With one call frame per link, a chain of 20000 nodes could exhaust the stack, so the order,
// grain, closure and path code must all walk it without recursion that deep.
TEST(GraphTraversal, LongChainsNeedNoCallDepth) {
  // n0 is an ENTITY; every other node depends on the one before.
  const int n = 20000;
  std::vector<FeatureNode> list;
  list.push_back(node("n0", "ENTITY"));
  for (int i = 1; i < n; ++i)
    list.push_back(node("n" + std::to_string(i), "ADD", {"n" + std::to_string(i - 1)}));
  FeatureGraph g = graph_of(std::move(list), {"n" + std::to_string(n - 1)});
  const Names order = g._dfs_order();
  // An ASSERT, because front() on an empty list would be undefined.
  ASSERT_EQ(order.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(order.front(), "n0");
  // The set is empty, so the grain has to come from the nodes alone: n0 is an ENTITY and its name
  // passes through every link to the last node.
  g._compute_grain(LocalFeatures{});
  EXPECT_EQ(g.find_node("n" + std::to_string(n - 1))->grain, Names{"n0"});
  // The closure leaves out its start and has n - 1 names, while the path counts both ends and has
  // n.
  EXPECT_EQ(g.upstream_of("n" + std::to_string(n - 1)).size(), static_cast<std::size_t>(n - 1));
  EXPECT_EQ(g.path_between("n" + std::to_string(n - 1), "n0")->size(), static_cast<std::size_t>(n));
}

TEST(GraphEdges, ImportEdgesFollowEdgesReadFromTheStructuralList) {
  // A built node whose edges are its structural ones reads them from its structural list:
  // import edges appended to it keep those edges first, structural, in their order.
  LocalFeatures lf = features({feature("T", "TRANSFORM_L", {{"imports", array({id("A")})}})});
  FeatureGraph g = graph_of({node("A", "INPUT"), node("V", "ADD"), node("W", "ADD"),
                             node("T", "TRANSFORM_L", {"V", "W"})});
  FeatureNode& t = *g.nodes.find("T");
  // Puts the node into the compact state: an empty edge list plus the flag, which tells readers to
  // take direct_dependencies as the edges.
  t.all_dependencies.clear();
  t.edges_are_structural = true;
  EXPECT_EQ(t.all_dependency_names(), (Names{"V", "W"}));
  g._extract_import_deps("T", t, lf);
  // The first literal edge ends the compact state. V and W have to be written into the full list
  // before A is added, or clearing the flag would lose them.
  EXPECT_FALSE(t.edges_are_structural);
  EXPECT_EQ(t.all_dependency_names(), (Names{"V", "W", "A"}));
  // Index 1 is W, carried over with no kind; index 2 is the import edge to A.
  EXPECT_EQ(t.all_edge_kind(1), std::nullopt);
  EXPECT_EQ(t.all_edge_kind(2), LiteralEdgeKind::VALUE_REFERENCE);
}

TEST(GraphEdges, ImportAndCarryEdges) {
  LocalFeatures lf = features({
      feature("T", "TRANSFORM_L",
              {{"imports", array({id("A"), id("GONE"), id("V"), id("A")})},
               {"carry", array({id("C"), text("not an identifier")})}}),
      feature("K", "CARRY", {{"imports", array({id("A")})}, {"carry", empty()}}),
      feature("X", "ADD", {{"imports", array({id("A")})}}),
  });
  FeatureGraph g =
      graph_of({node("A", "INPUT"), node("C", "ADD"), node("V", "ADD"),
                node("T", "TRANSFORM_L", {"V"}), node("K", "CARRY"), node("X", "ADD")});
  for (const char* name : {"T", "K", "X"}) g._extract_import_deps(name, *g.nodes.find(name), lf);
  // From the imports A is added once, GONE is skipped for having no node, and V is skipped because
  // it is already an edge. From the carry list C is added and the text is ignored.
  EXPECT_EQ(g.find_node("T")->all_dependency_names(), (Names{"V", "A", "C"}));
  EXPECT_EQ(g.find_node("T")->all_dependencies[1].second, LiteralEdgeKind::VALUE_REFERENCE);
  // Import and carry edges go to the full list alone; the structural dependencies stay as they
  // were.
  EXPECT_EQ(g.find_node("T")->direct_dependencies, Names{"V"});
  EXPECT_EQ(g.find_node("K")->all_dependency_names(), Names{"A"});
  EXPECT_EQ(g.find_node("X")->all_edge_count(), 0u);  // not an importing function
  g._compute_imports();
  EXPECT_EQ(g.find_node("T")->imports, Names{"C"});  // A is an INPUT, V structural
  EXPECT_TRUE(g.find_node("K")->imports.empty());    // CARRY lists no imports
}

// The build goes on when the scoping service fails: one warning is logged, and FINAL and SOURCE
// are still assigned.
TEST_F(GraphBuild, RolesWithoutTheScopingService) {
  // The scoping service refuses a TRANSFORM_L without its "from": the graph keeps the
  // roles it can give by itself.
  LocalFeatures lf = features(
      {feature("I", "INPUT"), feature("T", "TRANSFORM_L"), feature("X", "ADD", {{"a", id("I")}})});
  lf.set_final_nodes({"X"});
  lumora::shared::LogCapture capture;
  FeatureGraph g = FeatureGraph::from_local_features(lf);
  Names events = warnings_of(capture);
  EXPECT_EQ(std::count(events.begin(), events.end(),
                       "feature_graph.compute_roles: intermediary/isolated computation failed"),
            1);
  for (const auto& [name, n] : g.nodes)
    EXPECT_FALSE(n.has_role(FeatureRole::INTERMEDIARY) || n.has_role(FeatureRole::ISOLATED))
        << name;
  EXPECT_EQ(g.find_node("X")->roles, std::set<FeatureRole>{FeatureRole::FINAL});
  EXPECT_EQ(g.find_node("I")->roles, std::set<FeatureRole>{FeatureRole::SOURCE});
  // This flag does not depend on the failed role step, so the nested graph is still marked.
  EXPECT_TRUE(g.find_node("T")->has_nested_graph);
}

TEST_F(GraphBuild, RequestFunctionsShadowTheCatalogueFactsKeptForTheThread) {
  // The facts of a catalogue function are kept for the thread between builds; a request that
  // defines a function of the same name sees its own function's facts, and a later request the
  // catalogue's again.
  const auto is_source = [] {
    // Builds a new set and graph on each call, so facts can carry over between calls only outside
    // them.
    LocalFeatures lf = features({feature("S", "SOURCE_HTTP")});
    lf.set_final_nodes({"S"});
    return FeatureGraph::from_local_features(lf).find_node("S")->has_role(FeatureRole::SOURCE);
  };
  EXPECT_TRUE(is_source());
  // Asked twice on purpose: the second build can use the facts kept by the first and must answer
  // the same.
  EXPECT_TRUE(is_source());
  {
    // The function is registered for the life of this block. When the scope ends the catalogue's
    // SOURCE_HTTP applies again, which the last check confirms.
    lumora::datamodel::LocalFunctionRegistryScope request;
    lumora::datamodel::FunctionConfig column;  // no stage kind: a column of its reader
    column.name = "SOURCE_HTTP";
    request.registry()->add_function(std::move(column));
    EXPECT_FALSE(is_source());
  }
  EXPECT_TRUE(is_source());
}
