/*
 * Checks what a FeatureGraph reports about itself: its text and JSON explanations, the incremental
 * steps and the queries made from them, persistence issues, and the details it adds to user
 * errors. Graphs are built by hand: graph_of() stores the nodes and builds the reverse
 * dependencies, then a test fills in what it needs, such as layers, roles, stage and topological
 * order. The tests of incremental steps and queries mostly share one example graph, in which steps
 * are computed first and then serialized through a replaceable formatter. Many checks compare
 * whole rendered strings, so key order, spacing and list order are part of what is fixed here.
 */
#include <gtest/gtest.h>

#include "dependencies_fixture.hpp"
#include "feature_graph_fixture.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "pycompat/json.hpp"

using namespace lumora::translator;
using namespace lumora::testing;
using lumora::datamodel::make_scalar;
using lumora::shared::QueryClauseEnum;
using Names = std::vector<std::string>;

namespace {

// Takes and returns the node by value so that calls can be nested inside the list given to
// graph_of(). A null `type` leaves the feature untyped, which the text report prints as `?`.
FeatureNode with(FeatureNode n, std::set<FeatureRole> roles, std::int64_t layer,
                 const char* type = nullptr) {
  n.roles = std::move(roles);
  n.layer = layer;
  if (type != nullptr) n.feature_type = make_scalar(type);
  return n;
}

// Like with(), but for the incremental tests, where the clause and roles matter and the layer
// comes from `topological_order` instead.
FeatureNode clause(FeatureNode n, QueryClauseEnum c, std::set<FeatureRole> roles) {
  n.query_clause = c;
  n.roles = std::move(roles);
  return n;
}

// The graph of the worked example of the incremental steps.
FeatureGraph incremental_graph() {
  // The nodes have no dependencies at all. What a step accumulates therefore follows from the
  // layers set below and not from edges.
  FeatureGraph g = graph_of(
      {clause(node("ID", "EXTRACT_FROM_TABLE"), QueryClauseEnum::WITH, {FeatureRole::SOURCE}),
       clause(node("RATE", "ADD"), QueryClauseEnum::WITH, {FeatureRole::INTERMEDIARY}),
       clause(node("KEYS", "BIND_VALUES"), QueryClauseEnum::FOR, {FeatureRole::BINDING}),
       clause(node("TOTAL", "MULTIPLY"), QueryClauseEnum::SELECT, {FeatureRole::FINAL}),
       clause(node("LABEL", "RELATED"), QueryClauseEnum::SELECT, {FeatureRole::FINAL})},
      {"TOTAL", "LABEL"});
  // This flag is what makes the LABEL step report that it enters a nested query.
  g.nodes.find("LABEL")->has_nested_graph = true;
  // Set by hand, as graph_of() does not compute it. The index of a feature's layer here becomes
  // the layer of its step: 1 for TOTAL and 2 for LABEL.
  g.topological_order = {{"ID", "RATE", "KEYS"}, {"TOTAL"}, {"LABEL"}};
  return g;
}

// The separator goes in only once `out` is non-empty, so ID and RATE give `ID,RATE` and an empty
// list gives an empty string.
std::string joined(const Names& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

}  // namespace

// Two graphs cover the report between them: the first has a stage, types, roles and an unused
// feature; the second has none of these but carries metaprogramming data.
TEST(ExplainText, WorkedExample) {
  FeatureGraph g = graph_of(
      {with(node("CUSTOMER_ID", "INPUT"), {FeatureRole::SOURCE}, 0, "BIGINT"),
       with(node("NAME", "INPUT"), {FeatureRole::SOURCE, FeatureRole::INTERMEDIARY}, 0, "VARCHAR"),
       with(node("NAME_UPPER", "UPPER", {"NAME"}), {FeatureRole::FINAL}, 1)},
      {"NAME_UPPER"});
  g.stage = "base";
  g.topological_order = {{"CUSTOMER_ID", "NAME"}, {"NAME_UPPER"}};
  // CUSTOMER_ID is reported as unused because it is not an output and nothing reads it. NAME was
  // given its roles as source then intermediary yet prints them the other way round: they are held
  // in a set, so the order passed in is lost. NAME_UPPER has no type and shows `?` in both
  // sections.
  EXPECT_EQ(g.explain_text(),
            "=== FeatureGraph (base, evaluation) ===\n"
            "\n"
            "Features:\n"
            "  [0] CUSTOMER_ID: INPUT() -> BIGINT  [local] [source] deps=[(none)]\n"
            "  [0] NAME: INPUT() -> VARCHAR  [local] [intermediary, source] deps=[(none)]\n"
            "  [1] NAME_UPPER: UPPER() -> ?  [local] [final] deps=[NAME]\n"
            "\n"
            "Output schema:\n"
            "  NAME_UPPER: ?\n"
            "\n"
            "Warnings: unused features: ['CUSTOMER_ID']");

  // Metaprogramming section, a node without roles or layer, no unused features.
  FeatureGraph m = graph_of({node("X", "MACRO"), node("Y", "ADD", {"X"})}, {"Y"});
  // Only the layers are set, so the defaults become visible: layer -1, `-` for no roles and
  // `unknown` for the stage. Y is an output and reads X, which leaves nothing unused and removes
  // the warnings line.
  m.topological_order = {{"X", "Y"}};
  // The metaprogramming data is optional and has to be created before its fields are assigned.
  // Without it the section is left out, as in the first graph.
  m.metaprogramming.emplace();
  // One number, one string and one boolean, since the report prints them in Python notation: 3,
  // 'a' and True.
  m.metaprogramming->const_values = pycompat::Value::dict({{"N", 3}, {"S", "a"}, {"B", true}});
  m.metaprogramming->eval_const_features = {"E1", "E2"};
  m.metaprogramming->macros_used = {{"X", "M1"}, {"Y", "M2"}};
  EXPECT_EQ(m.explain_text(),
            "=== FeatureGraph (unknown, evaluation) ===\n"
            "\n"
            "Metaprogramming:\n"
            "  CONST: {'N': 3, 'S': 'a', 'B': True}\n"
            "  EVAL_CONST features: ['E1', 'E2']\n"
            "  MACRO: X -> M1\n"
            "  MACRO: Y -> M2\n"
            "\n"
            "Features:\n"
            "  [-1] X: MACRO() -> ?  [local] [-] deps=[(none)]\n"
            "  [-1] Y: ADD() -> ?  [local] [-] deps=[X]\n"
            "\n"
            "Output schema:\n"
            "  Y: ?");
}

TEST(ExplainJson, WorkedExample) {
  FeatureGraph g = graph_of(
      {with(node("PRICE", "INPUT"), {FeatureRole::SOURCE}, 0, "DOUBLE"),
       with(node("QTY", "INPUT"), {FeatureRole::SOURCE}, 0, "BIGINT"),
       with(node("TOTAL", "MULTIPLY", {"PRICE", "QTY"}), {FeatureRole::FINAL}, 1, "DOUBLE")},
      {"TOTAL"});
  g.stage = "base";
  g.topological_order = {{"PRICE", "QTY"}, {"TOTAL"}};
  pycompat::Value json = g.explain_json();
  const pycompat::Dict& d = json.as_dict();
  const pycompat::Value& entries = *d.find("features");
  // The entries are indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(entries.as_list().size(), 3u);
  // The entry is compared as one string, which also fixes the order of the keys. `edge_kind` is
  // null because node() records dependencies without a kind, and fields never set, such as the
  // formula, appear as null instead of being left out.
  EXPECT_EQ(
      pycompat::json_dumps(entries.as_list()[2]),
      "{\"name\": \"TOTAL\", \"function\": \"MULTIPLY\", \"type\": \"DOUBLE\", "
      "\"formula\": null, \"grain\": [], \"direct_grain\": [], \"origin\": \"local\", "
      "\"roles\": [\"final\"], \"literal_kind\": \"row_dependent\", \"layer\": 1, "
      "\"direct_dependencies\": [\"PRICE\", \"QTY\"], \"all_dependencies\": "
      "[{\"name\": \"PRICE\", \"edge_kind\": null}, {\"name\": \"QTY\", \"edge_kind\": null}], "
      "\"has_nested_graph\": false, \"catalog_features\": null}");
  // Copies everything but the already checked feature entries, so that the remaining keys can be
  // compared as one short string. Empty lists are written out as `[]`.
  pycompat::Value rest = pycompat::Value::dict();
  for (const auto& entry : d) {
    if (entry.key.as_str() != "features") rest.as_dict().set(entry.key, entry.value);
  }
  EXPECT_EQ(pycompat::json_dumps(rest),
            "{\"stage\": \"base\", \"pipeline_mode\": \"evaluation\", \"synthetic_features\": [], "
            "\"final_nodes\": [\"TOTAL\"], \"topological_layers\": [[\"PRICE\", \"QTY\"], "
            "[\"TOTAL\"]], \"output_schema\": [{\"name\": \"TOTAL\", \"type\": \"DOUBLE\"}], "
            "\"registry_dependencies\": [], \"unused_features\": [], \"literal_features\": [], "
            "\"computed_literal_features\": []}");
  EXPECT_EQ(entries.as_list()[0].as_dict().find("name")->as_str(), "PRICE");
  EXPECT_EQ(entries.as_list()[0].as_dict().find("roles")->repr(), "['source']");
}

TEST(ExplainJson, NestedFeaturesAndSyntheticEntries) {
  install_fixture_catalogue();
  // EXT extends rows at grain P and consumes C1, C2 (grain C) over literal edges.
  FeatureGraph g =
      graph_of({node("P", "ENTITY"), node("C", "ENTITY"), node("ROW", "ROW_CONSTRUCTOR", {"P"}),
                node("C1", "ADD", {"C"}), node("C2", "ADD", {"C1"}), node("LU.R", "ADD"),
                node("EXT", "EXTEND", {"ROW"})},
               {"EXT"});
  // Sets grain and layer together on a node that must already be stored, since the result of
  // find() is dereferenced unchecked.
  auto set_grain = [&](const char* name, Names grain, std::int64_t layer) {
    g.nodes.find(name)->grain = std::move(grain);
    g.nodes.find(name)->layer = layer;
  };
  set_grain("ROW", {"P"}, 1);
  set_grain("C1", {"C"}, 3);
  set_grain("C2", {"C"}, 4);
  FeatureNode& ext = *g.nodes.find("EXT");
  // The literal edge goes only into `all_dependencies`; the direct dependencies of EXT still hold
  // just ROW. C1 has no edge from EXT and is reached through C2.
  ext.all_dependencies.emplace_back("C2", LiteralEdgeKind::CATALOG_ENTRY);
  g.nodes.find("LU.R")->origin = FeatureOrigin::REGISTRY;
  // C2 is found over the literal edge and C1 through C2; both are at grain C, while the extended
  // rows are at grain P. C has no grain set and is not nested. ROW has no literal edge, so its
  // list is empty.
  EXPECT_EQ(g._nested_grain_features_for("EXT"), (Names{"C1", "C2"}));
  EXPECT_TRUE(g._nested_grain_features_for("ROW").empty());

  pycompat::Value json = g.explain_json();
  const pycompat::Dict& d = json.as_dict();
  Names top;
  for (const auto& e : d.find("features")->as_list())
    top.push_back(std::string(e.as_dict().find("name")->as_str()));
  // C1 and C2 are missing because they are listed inside the entry of EXT, and LU.R because its
  // registry origin moves it to `registry_dependencies`. The order is not that of storage, where C
  // comes before ROW.
  EXPECT_EQ(top, (Names{"P", "ROW", "C", "EXT"}));
  const pycompat::Value& ext_entry = d.find("features")->as_list()[3];
  const auto& nested = ext_entry.as_dict().find("nested_features")->as_list();
  ASSERT_EQ(nested.size(), 2u);
  // Layers inside a nested list start again from zero: C1 and C2 were at 3 and 4 and come out as 0
  // and 1.
  EXPECT_EQ(nested[0].as_dict().find("layer")->repr(), "0");
  EXPECT_EQ(nested[1].as_dict().find("layer")->repr(), "1");
  EXPECT_EQ(nested[1].as_dict().find("consumed_by_nested")->as_str(), "EXT");
  EXPECT_EQ(d.find("synthetic_features")->as_list().size(), 1u);
  EXPECT_EQ(d.find("registry_dependencies")->repr(), "['LU.R']");
  // A graph without metaprogramming data has no such key at all, which differs from a key holding
  // null.
  EXPECT_EQ(FeatureGraph().explain_json().as_dict().find("metaprogramming"), nullptr);
}

TEST(IncrementalSteps, WorkedExample) {
  FeatureGraph g = incremental_graph();
  std::vector<IncrementalStep> steps = g.compute_incremental_steps();
  ASSERT_EQ(steps.size(), 2u);
  // The first step takes in the whole of layer 0 and then TOTAL. ID and RATE go to WITH, while the
  // binding KEYS goes to FOR; neither group gets a step of its own, because only outputs do.
  EXPECT_EQ(steps[0], (IncrementalStep{"TOTAL",
                                       {"ID", "RATE", "KEYS", "TOTAL"},
                                       {"TOTAL"},
                                       {"ID", "RATE"},
                                       {"KEYS"},
                                       1,
                                       false,
                                       LiteralKind::ROW_DEPENDENT,
                                       "MULTIPLY"}));
  // Selections grow from step to step. TOTAL stays in the SELECT list when LABEL is added and does
  // not move to WITH.
  EXPECT_EQ(steps[1], (IncrementalStep{"LABEL",
                                       {"ID", "RATE", "KEYS", "TOTAL", "LABEL"},
                                       {"TOTAL", "LABEL"},
                                       {"ID", "RATE"},
                                       {"KEYS"},
                                       2,
                                       true,
                                       LiteralKind::ROW_DEPENDENT,
                                       "RELATED"}));
  // An empty selection counts as none; a selection replaces the final nodes.
  EXPECT_EQ(g.compute_incremental_steps(Names{}).size(), 2u);
  // KEYS is a binding and yields no step even when selected, so one step remains. RATE is now
  // selected, which takes it out of the WITH list and leaves ID alone there.
  std::vector<IncrementalStep> rate = g.compute_incremental_steps(Names{"RATE", "KEYS"});
  ASSERT_EQ(rate.size(), 1u);
  EXPECT_EQ(rate[0].select_names, Names{"RATE"});
  EXPECT_EQ(rate[0].with_names, Names{"ID"});
  EXPECT_TRUE(FeatureGraph().compute_incremental_steps().empty());
}

TEST(IncrementalSteps, SingleLayerFollowsDeclarationOrder) {
  FeatureGraph g =
      graph_of({node("A", "ADD"), node("B", "ADD"), node("C", "ADD"), node("UNNAMED_1", "ADD")},
               {"A", "B", "C"});
  // A and B are declared in the opposite order to their place in the layer, so the result shows
  // which of the two orders wins.
  g.nodes.find("A")->declaration_order = 2;
  g.nodes.find("B")->declaration_order = 1;
  g.topological_order = {{"A", "UNNAMED_1", "B", "C"}};
  Names added;
  for (const IncrementalStep& s : g.compute_incremental_steps()) added.push_back(s.feature_added);
  // C and UNNAMED_1 have no order (0) and keep their place; the synthetic-looking name is
  // never in a WITH list.
  EXPECT_EQ(added, (Names{"C", "B", "A"}));
  // Copied by value, because the vector it comes from is a temporary that is gone after this
  // statement. Sorting A=2, UNNAMED_1=0, B=1, C=0 by order while keeping ties in place gives
  // UNNAMED_1, C, B, A. UNNAMED_1 is accumulated even though it has no step.
  const IncrementalStep last = g.compute_incremental_steps().back();
  EXPECT_EQ(last.accumulated, (Names{"UNNAMED_1", "C", "B", "A"}));
  EXPECT_TRUE(last.with_names.empty());
}

TEST(IncrementalQueries, SerializationAndHints) {
  FeatureGraph g = incremental_graph();
  LocalFeatures lf;
  Names seen;
  // Takes the place of the query formatter, so the test sees exactly which name lists each step
  // passes on. It records them as WITH/SELECT/FOR.
  QueryFormatterStandIn scope([&](const lumora::datamodel::QueryAttributes& attributes,
                                  const LocalFeatures&, const Names& with_names,
                                  const Names& select, const Names& for_names) {
    // Fails the second step only, and before anything is recorded, which is why `seen` holds a
    // single entry.
    if (select.back() == "LABEL") throw std::runtime_error("layout failed");
    seen.push_back(joined(with_names) + "/" + joined(select) + "/" + joined(for_names));
    EXPECT_EQ(attributes.select->get_inner_exprs().size(), select.size());
    // The blank space around the text is deliberate: the expected query has it trimmed at both
    // ends while its inner line breaks are kept.
    return "\n  WITH ID, RATE\nSELECT TOTAL\nFOR KEYS\n;  \n";
  });
  // Has to exist before the queries are built, so that the failure logged on the way is captured.
  lumora::shared::LogCapture capture;
  std::vector<IncrementalQuery> queries = g.incremental_queries(&lf);
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(seen, Names{"ID,RATE/TOTAL/KEYS"});
  EXPECT_EQ(queries[0], (IncrementalQuery{"TOTAL",
                                          "WITH ID, RATE\nSELECT TOTAL\nFOR KEYS\n;",
                                          {"TOTAL"},
                                          1,
                                          false,
                                          "adds MULTIPLY()",
                                          LiteralKind::ROW_DEPENDENT}));
  // A formatter exception does not escape or drop the step. The query text becomes a comment
  // naming the feature, while the hint and expected columns are filled in as usual.
  EXPECT_EQ(queries[1].query, "-- (serialization failed for step adding LABEL)");
  EXPECT_EQ(queries[1].hint, "adds RELATED() \u2014 enters nested query");
  EXPECT_EQ(queries[1].expected_columns, (Names{"TOTAL", "LABEL"}));
  // Other events may be logged as well, so only the matching ones are counted; there must be
  // exactly one, and its first field names the feature.
  int failures = 0;
  for (const auto& record : capture.records()) {
    if (record.event == "feature_graph.serialize_incremental: format failed") {
      ++failures;
      EXPECT_EQ(record.fields.at(0).value, "LABEL");
    }
  }
  EXPECT_EQ(failures, 1);

  // Neither step has a function name. The hint then falls back to the feature name for F, and for
  // G, which is nested, it consists of the nested part alone.
  std::vector<IncrementalStep> bare = {IncrementalStep{"F", {}, {"F"}, {}, {}},
                                       IncrementalStep{"G", {}, {"G"}, {}, {}, 0, true}};
  std::vector<IncrementalQuery> hints = g.serialize_incremental_queries(bare, lf);
  EXPECT_EQ(hints[0].hint, "adds F");
  EXPECT_EQ(hints[1].hint, "enters nested query");
  // Without local features there is nothing to serialize from, so the result is empty even though
  // this graph has two steps.
  EXPECT_TRUE(g.incremental_queries(nullptr).empty());
  EXPECT_TRUE(FeatureGraph().incremental_queries(&lf).empty());
}

TEST(PersistenceValidation, BindingFeatures) {
  // No roles are set on these nodes, so the issues cannot depend on the BINDING role. SRC is the
  // one node without a binding function and the one without an issue.
  FeatureGraph g = graph_of({node("ORDERS_KEYS", "BIND_KEYSET"), node("SRC", "EXTERNAL_COLUMNS"),
                             node("V", "BIND_VALUE")});
  // A registry origin does not exempt a binding: V is still reported.
  g.nodes.find("V")->origin = FeatureOrigin::REGISTRY;
  std::vector<ValidationIssue> issues = g.persistence_validation();
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0], (ValidationIssue{"ORDERS_KEYS", "BIND-IN-PERSISTENCE",
                                        "Binding feature 'ORDERS_KEYS' (BIND_KEYSET) cannot be "
                                        "persisted.",
                                        "warning"}));
  EXPECT_EQ(issues[1].feature_name, "V");
  EXPECT_TRUE(FeatureGraph().persistence_validation().empty());
}

// The path shown is the shortest one from the first output (in the graph's order) that
// reaches the feature: an output that does not reach it, or that is the feature, is passed.
TEST(Presentation, EnrichmentPathStartsAtTheFirstOutputThatReachesTheFeature) {
  // F is itself the first output and ASIDE reaches only G, so for F both are passed over. From
  // LONG there are two routes, A then F, or A, B, F. A lists B first, so following dependencies
  // depth-first would find the longer route.
  FeatureGraph g = graph_of({node("F", "INPUT"), node("ASIDE", "ADD", {"G"}), node("G", "INPUT"),
                             node("LONG", "ADD", {"A"}), node("A", "ADD", {"B", "F"}),
                             node("B", "ADD", {"F"}), node("SHORT", "ADD", {"F"})},
                            {"F", "ASIDE", "LONG", "SHORT"});
  pycompat::Value ext = pycompat::Value::dict({{"feature_name", "F"}});
  g.enrich_user_exception(ext);
  // SHORT reads F directly and would give a shorter path, but it comes after LONG in the outputs.
  // Output order decides first, and length counts only within the chosen output.
  EXPECT_EQ(ext.as_dict().find("dependency_path_from_output")->repr(), "['LONG', 'A', 'F']");
  pycompat::Value aside = pycompat::Value::dict({{"feature_name", "G"}});
  g.enrich_user_exception(aside);
  EXPECT_EQ(aside.as_dict().find("dependency_path_from_output")->repr(), "['ASIDE', 'G']");
}

TEST(Presentation, BackfillAndEnrichment) {
  FeatureGraph base =
      graph_of({with(node("OUT", "ADD", {"MID"}), {FeatureRole::FINAL}, 2, "BIGINT"),
                node("MID", "REWRITTEN", {"F"}), node("F", "INPUT"), node("UNNAMED_2", "ADD")},
               {"OUT"});
  base.nodes.find("MID")->formula = DisplayFormula("rewritten");
  FeatureGraph parsed = graph_of({node("MID", "MUL"), node("OUT", "")});
  parsed.nodes.find("MID")->formula = DisplayFormula("a * b");
  // Nodes are matched by name. Function and formula are taken from the parsed graph, but the
  // dependencies are not: the parsed MID has none, yet the one in `base` keeps F.
  base.backfill_from_parsed(parsed);
  EXPECT_EQ(base.find_node("MID")->function, "MUL");
  EXPECT_EQ(*base.find_node("MID")->formula, "a * b");
  EXPECT_EQ(base.find_node("OUT")->function, "ADD");  // an empty parsed function is not copied
  EXPECT_EQ(base.find_node("MID")->direct_dependencies, Names{"F"});

  // `direct_dependencies` is already present with a recognisable value, to show that enrichment
  // adds missing keys and does not overwrite existing ones.
  pycompat::Value ext =
      pycompat::Value::dict({{"feature_name", "F"}, {"direct_dependencies", "kept"}});
  base.enrich_user_exception(ext);
  EXPECT_EQ(ext.repr(),
            "{'feature_name': 'F', 'direct_dependencies': 'kept', 'graph_origin': 'local', "
            "'graph_roles': [], 'graph_function': 'INPUT', 'graph_type': None, "
            "'dependency_path_from_output': ['OUT', 'MID', 'F']}");
  // OUT is itself an output with nothing above it, so the path key is omitted instead of holding a
  // list of one.
  pycompat::Value out = pycompat::Value::dict({{"feature_name", "OUT"}});
  base.enrich_user_exception(out);
  EXPECT_EQ(out.as_dict().find("graph_type")->as_str(), "BIGINT");
  EXPECT_EQ(out.as_dict().find("dependency_path_from_output"), nullptr);
  // Three inputs that cannot be tied to a node: no feature name, a name the graph does not hold,
  // and a value that is not a dict. Each must pass through without an exception and without a
  // change.
  for (pycompat::Value untouched :
       {pycompat::Value::dict(), pycompat::Value::dict({{"feature_name", "NOPE"}}),
        pycompat::Value()}) {
    std::string before = untouched.repr();
    base.enrich_user_exception(untouched);
    EXPECT_EQ(untouched.repr(), before);
  }
}
