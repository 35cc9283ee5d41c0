// The FOR-clause binding validation: which inputs a selection requires, where each must be
// bound, the four mismatch errors with their expected FOR block, the reference
// exemptions and the check that every bind target exists.
#include "lumora/_engine/components/actions/for_clause_bindings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/dependencies_fixture.hpp"
#include "lumora/_engine/components/translator/feature_graph_fixture.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "support/growth.hpp"

namespace lumora::actions {
namespace {

using datamodel::Expression::LiteralBoolean;
using for_clause::Names;
using testing::array;
using testing::id;

// One feature of a fixture: its definition and the graph edges of its node.
struct Spec {
  std::string name;
  std::string function;
  std::vector<std::pair<std::string, datamodel::ExprPtr>> params = {};
  Names deps = {};
};

Spec input(std::string name) { return {std::move(name), "INPUT"}; }

datamodel::ExprPtr ids(const Names& names) {
  std::vector<datamodel::ExprPtr> items;
  for (const std::string& n : names) items.push_back(id(n));
  return array(std::move(items));
}

Spec binding(std::string name, std::string function, const Names& targets, bool nested = false,
             std::optional<bool> scalar = std::nullopt) {
  Spec s{std::move(name),
         std::move(function),
         {{"features", ids(targets)}, {"nested", LiteralBoolean(nested)}}};
  // Every BIND_VALUES carries its internal scalar flag, empty unless set.
  if (s.function == "BIND_VALUES")
    s.params.emplace_back("scalar", scalar ? LiteralBoolean(*scalar) : datamodel::EmptyExpr());
  return s;
}

struct Outcome {
  std::string code;  // empty: accepted
  std::string message;
  pycompat::Value extensions;
};

class ForClauseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_aggregation_ = translator::related_has_aggregation();
    translator::related_has_aggregation() = [this](const std::string& name,
                                                   const datamodel::LocalFeatures&) {
      return aggregating_related_.contains(name);
    };
  }
  void TearDown() override { translator::related_has_aggregation() = saved_aggregation_; }

  // The feature set and, as the request's base graph, nodes with the given edges.
  void load(const std::vector<Spec>& specs) {
    std::vector<datamodel::Feature> list;
    std::vector<translator::FeatureNode> nodes;
    for (const Spec& s : specs) {
      list.push_back(testing::feature(s.name, s.function, s.params));
      nodes.push_back(testing::node(s.name, s.function, s.deps));
    }
    local_features_ = testing::features(std::move(list));
    shared::set_feature_graph_base(
        std::make_shared<translator::FeatureGraph>(testing::graph_of(std::move(nodes))));
  }

  Outcome validate(const Names& seeds, bool for_cross = false,
                   const std::optional<std::string>& reference = std::nullopt) {
    try {
      validate_for_clause_bindings(local_features_, for_cross, seeds, reference);
    } catch (const shared::LumoraError& e) {
      return {e.code(), e.message(), e.extensions()};
    }
    return {};
  }

  shared::RequestContext context_;
  shared::RequestContextScope scope_{context_};
  datamodel::LocalFeatures local_features_;
  std::set<std::string, std::less<>> aggregating_related_;
  std::function<bool(const std::string&, const datamodel::LocalFeatures&)> saved_aggregation_;
};

const std::string kTop = " := BIND_VALUE(...) or BIND_VALUES(...) or BIND_COLUMNS(...),";
const std::string kNested = " := BIND_VALUES(...) or BIND_COLUMNS(...),";
const std::string kUnbound =
    "Every INPUT() feature required by the SELECT/WHERE dependency chain must be bound; still "
    "unbound: ";
const std::string kCross =
    "Separate non-nested BIND_VALUES/BIND_COLUMNS bindings produce a cross product; bind "
    "top-level INPUT() features together instead. Expected bindings:\nFOR\n";

// --- the rules through the driver -----------------------------------------------------------

// A customer key that RELATED joins through, and an order amount that only the RELATED
// subplan aggregates (through an inline table): the amount belongs under NESTED.
std::vector<Spec> fact_table_case(std::vector<Spec> bindings) {
  std::vector<Spec> specs = {
      input("CUST_ID"),
      input("AMOUNT"),
      {"ORDERS", "INLINE_COLUMNS", {}, {"AMOUNT"}},
      {"SUM_AMT", "SUM", {}, {"ORDERS"}},
      {"TOTAL",
       "RELATED",
       {{"base", id("CUST_ID")}, {"add", id("SUM_AMT")}},
       {"CUST_ID", "SUM_AMT"}},
  };
  for (Spec& b : bindings) specs.push_back(std::move(b));
  return specs;
}

struct RuleCase {
  const char* label;
  std::vector<Spec> specs;
  Names seeds;
  bool for_cross;
  std::string code;
  std::string message;  // checked when not empty
};

TEST_F(ForClauseTest, PlacementAndCrossRules) {
  aggregating_related_ = {"TOTAL", "REL"};
  const std::vector<RuleCase> cases = {
      {"selected input bound",
       {input("A"), binding("B1", "BIND_VALUE", {"A"})},
       {"A"},
       false,
       "",
       ""},
      {"selected input unbound",
       {input("A"), input("B"), {"S", "ADD", {}, {"B"}}},
       {"A", "S"},
       false,
       "NOT-VALID-FOR-EVALUATION",
       kUnbound + "A, B. Expected bindings:\nFOR\n    A" + kTop + "\n    B" + kTop + "\n;"},
      {"unnamed inputs are never required",
       {{"UNNAMED_1", "INPUT"}, {"S", "ADD", {}, {"UNNAMED_1"}}},
       {"S"},
       false,
       "",
       ""},
      {"seed without a node", {input("A")}, {"NOT_A_NODE"}, false, "", ""},
      {"fact input under NESTED",
       fact_table_case({binding("B1", "BIND_VALUES", {"CUST_ID"}),
                        binding("B2", "BIND_VALUES", {"AMOUNT"}, true)}),
       {"TOTAL"},
       false,
       "",
       ""},
      {"fact input at the top level",
       fact_table_case(
           {binding("B1", "BIND_VALUES", {"CUST_ID"}), binding("B2", "BIND_VALUES", {"AMOUNT"})}),
       {"TOTAL"},
       true,
       "INPUT-SHOULD-BE-NESTED",
       "The following INPUT() features are only consumed inside RELATED/EXTEND aggregation "
       "subplans and must use NESTED bindings: AMOUNT. Expected bindings:\nFOR\n    CUST_ID" +
           kTop + "\n    NESTED AMOUNT" + kNested + "\n;"},
      {"fact input bound at both levels",
       fact_table_case({binding("B1", "BIND_VALUES", {"CUST_ID"}),
                        binding("B2", "BIND_VALUES", {"AMOUNT"}),
                        binding("B3", "BIND_VALUES", {"AMOUNT"}, true)}),
       {"TOTAL"},
       true,
       "",
       ""},
      {"main-grain key under NESTED",
       fact_table_case({binding("B1", "BIND_VALUES", {"CUST_ID"}, true),
                        binding("B2", "BIND_VALUES", {"AMOUNT"}, true)}),
       {"TOTAL"},
       false,
       "INPUT-BOUND-AS-NESTED",
       "INPUT() features used by SELECT or WHERE define the main query row grain and must be "
       "bound at the top level of FOR (not under NESTED); NESTED is for fact-table INPUTs "
       "consumed only inside RELATED/EXTEND subplans. Bound with NESTED instead: CUST_ID. "
       "Expected bindings:\nFOR\n    CUST_ID" +
           kTop + "\n    NESTED AMOUNT" + kNested + "\n;"},
      {"unbound wins over misplaced",
       fact_table_case({binding("B2", "BIND_VALUES", {"AMOUNT"})}),
       {"TOTAL"},
       false,
       "NOT-VALID-FOR-EVALUATION",
       kUnbound + "CUST_ID. Expected bindings:\nFOR\n    CUST_ID" + kTop + "\n    NESTED AMOUNT" +
           kNested + "\n;"},
      // A second input read at the main scope through a table no selected input binds.
      {"secondary entity table goes under NESTED",
       {input("A"), input("C"), {"T", "EXTERNAL_COLUMNS", {}, {"C"}}, {"X", "ADD", {}, {"C", "T"}}},
       {"A", "X"},
       false,
       "NOT-VALID-FOR-EVALUATION",
       kUnbound + "A, C. Expected bindings:\nFOR\n    A" + kTop + "\n    NESTED C" + kNested +
           "\n;"},
      {"secondary entity at the top level beside a bound selected input",
       {input("A"),
        input("C"),
        {"T", "EXTERNAL_COLUMNS", {}, {"C"}},
        {"X", "ADD", {}, {"C", "T"}},
        binding("B1", "BIND_VALUES", {"A", "C"})},
       {"A", "X"},
       false,
       "",
       ""},
      {"two separate multi-row bindings",
       {input("A"), input("B"), binding("B1", "BIND_VALUES", {"A"}),
        binding("B2", "BIND_COLUMNS", {"B"})},
       {"A", "B"},
       false,
       "FOR-CROSS-REQUIRED",
       kCross + "    (A, B) := BIND_VALUES(ARRAY[ROW(...), ...]) or BIND_COLUMNS(...),\n;"},
      {"FOR CROSS allows them",
       {input("A"), input("B"), binding("B1", "BIND_VALUES", {"A"}),
        binding("B2", "BIND_COLUMNS", {"B"})},
       {"A", "B"},
       true,
       "",
       ""},
      {"one tuple binding",
       {input("A"), input("B"), binding("B1", "BIND_VALUES", {"A", "B"})},
       {"A", "B"},
       false,
       "",
       ""},
      {"scalar and nested bindings never cross",
       {input("A"), input("B"), input("C"), binding("B1", "BIND_VALUES", {"A"}),
        binding("B2", "BIND_VALUES", {"B"}, false, true), binding("B3", "BIND_VALUE", {"C"}),
        binding("B4", "BIND_COLUMNS", {"D"}, true)},
       {"A", "B", "C"},
       false,
       "",
       ""},
      // Formal inputs of a local macro that the selection reads only through a call of it
      // are not the query's: nothing is required, and the cross rule shows the bindings' own
      // targets.
      {"cross rule without required inputs",
       {input("P"),
        input("Q"),
        {"M", "MACRO", {{"inputs", ids({"P", "Q"})}}},
        {"CALL", "POTENTIAL-MACRO-OR-UDF", {{"function", id("M")}}},
        binding("B1", "BIND_VALUES", {"Q"}),
        binding("B2", "BIND_COLUMNS", {"P"})},
       {"CALL"},
       false,
       "FOR-CROSS-REQUIRED",
       kCross + "    (P, Q) := BIND_VALUES(ARRAY[ROW(...), ...]) or BIND_COLUMNS(...),\n;"},
      {"macro called by name",
       {input("P"),
        {"M", "MACRO", {{"inputs", ids({"P"})}}},
        {"CALL", "POTENTIAL-MACRO-OR-UDF", {{"function", id("M")}}}},
       {"CALL", "M"},
       false,
       "",
       ""},
      // A formal input that the selection also reads itself is required as any input.
      {"macro formal input selected",
       {input("P"),
        {"M", "MACRO", {{"inputs", ids({"P"})}}},
        {"CALL", "POTENTIAL-MACRO-OR-UDF", {{"function", id("M")}}}},
       {"P", "CALL"},
       false,
       "NOT-VALID-FOR-EVALUATION",
       ""},
      {"EXTEND binds its own binding features",
       {input("K"), {"E", "EXTEND", {{"binding_features", ids({"K"})}}, {"K"}}},
       {"E"},
       false,
       "",
       ""},
      // The VIA key of a lookup is read at the outer scope: an INPUT there stays required.
      {"RELATED without aggregation leaves its base input required",
       {input("K"), {"R", "RELATED", {{"base", id("K")}}, {"K"}}},
       {"R"},
       false,
       "NOT-VALID-FOR-EVALUATION",
       ""},
      {"VARIANT origin read only by the variant",
       {input("X"), {"V", "VARIANT", {{"origin", ids({"X"})}}, {"X"}}},
       {"V"},
       false,
       "",
       ""},
      {"VARIANT origin still read elsewhere",
       {input("X"), {"V", "VARIANT", {{"origin", ids({"X"})}}, {"X"}}, {"S", "ADD", {}, {"X"}}},
       {"V", "S"},
       false,
       "NOT-VALID-FOR-EVALUATION",
       ""},
      // K is the base of a RELATED that a zip-fed EXTEND names: a zip entity key.
      {"zip entity key needs no binding",
       {input("K"),
        {"REL", "RELATED", {{"base", id("K")}}, {"K"}},
        {"ARR", "ARRAY_CONSTRUCTOR"},
        {"Z", "ZIP", {}, {"ARR"}},
        {"EXT", "EXTEND", {{"features", ids({"REL"})}}, {"Z", "REL"}},
        {"OUT", "ADD", {}, {"EXT"}}},
       {"OUT"},
       false,
       "",
       ""},
      {"without the zip the key is main grain",
       {input("K"),
        {"REL", "RELATED", {{"base", id("K")}}, {"K"}},
        {"ARR", "ARRAY_CONSTRUCTOR"},
        {"EXT", "EXTEND", {{"features", ids({"REL"})}}, {"ARR", "REL"}},
        {"OUT", "ADD", {}, {"EXT"}}},
       {"OUT"},
       false,
       "NOT-VALID-FOR-EVALUATION",
       ""},
      // Every input bound at the top level lets a selection pass without the rules' walk only
      // where no input is bound under NESTED and no lookup the rules make can refuse: each of
      // these requests binds every input at the top level and fails one of those terms.
      {"selected input bound at the top level and under NESTED",
       {input("A"), binding("B1", "BIND_VALUES", {"A"}), binding("B2", "BIND_VALUES", {"A"}, true)},
       {"A"},
       false,
       "INPUT-BOUND-AS-NESTED",
       ""},
      {"required input unbound beside a bound selected one",
       {input("A"), input("B"), {"S", "ADD", {}, {"B"}}, binding("B1", "BIND_VALUE", {"A"})},
       {"A", "S"},
       false,
       "NOT-VALID-FOR-EVALUATION",
       kUnbound + "B. Expected bindings:\nFOR\n    A" + kTop + "\n    B" + kTop + "\n;"},
      {"seed of an invalid name the set holds",
       {input("A"), binding("B1", "BIND_VALUE", {"A"}), {"NOT VALID", "ADD", {}, {"A"}}},
       {"A", "NOT VALID"},
       false,
       "INVALID-FEATURE-NAME-NOT-VALID",
       ""},
      {"call of an invalid name",
       {input("A"),
        binding("B1", "BIND_VALUE", {"A"}),
        {"CALL", "POTENTIAL-MACRO-OR-UDF", {{"function", id("NOT VALID")}}}},
       {"A"},
       false,
       "INVALID-FEATURE-NAME-NOT-VALID",
       ""},
      {"EXTEND binding an invalid name",
       {input("A"),
        binding("B1", "BIND_VALUE", {"A"}),
        {"E", "EXTEND", {{"binding_features", ids({"NOT VALID"})}}, {"A"}}},
       {"A", "E"},
       false,
       "INVALID-FEATURE-NAME-NOT-VALID",
       ""},
      {"VARIANT of an invalid origin",
       {input("A"),
        binding("B1", "BIND_VALUE", {"A"}),
        {"V", "VARIANT", {{"origin", ids({"NOT VALID"})}}, {"A"}}},
       {"A", "V"},
       false,
       "INVALID-FEATURE-NAME-NOT-VALID",
       ""},
  };
  for (const RuleCase& c : cases) {
    load(c.specs);
    const Outcome got = validate(c.seeds, c.for_cross);
    EXPECT_EQ(got.code, c.code) << c.label << ": " << got.message;
    if (!c.message.empty()) {
      EXPECT_EQ(got.message, c.message) << c.label;
    }
  }
}

TEST_F(ForClauseTest, CrossRuleCarriesTheHint) {
  load({input("A"), input("B"), binding("B1", "BIND_VALUES", {"A"}),
        binding("B2", "BIND_VALUES", {"B"})});
  const Outcome got = validate({"A", "B"});
  ASSERT_EQ(got.code, "FOR-CROSS-REQUIRED");
  const pycompat::Value* hint = got.extensions.as_dict().find("hint");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(*hint,
            pycompat::Value("If you intentionally want a Cartesian product, use FOR CROSS."));
}

TEST_F(ForClauseTest, ExemptReferenceSkipsEveryRule) {
  load({input("A"), input("B"), binding("B1", "BIND_VALUES", {"A"}),
        binding("B2", "BIND_VALUES", {"B"})});
  EXPECT_EQ(validate({"A", "B", "C"}, false, "default.transform").code, "");
  EXPECT_EQ(validate({"A", "B"}, false, "default").code, "FOR-CROSS-REQUIRED");
}

TEST_F(ForClauseTest, EmptyNestedFlagIsAnApplicationError) {
  load({input("A"),
        {"B1", "BIND_VALUES", {{"features", ids({"A"})}, {"nested", datamodel::EmptyExpr()}}}});
  const Outcome got = validate({"A"});
  EXPECT_EQ(got.code, "BIND-NESTED-EMPTY");
  EXPECT_EQ(got.message,
            "BIND feature 'B1' has an empty 'nested' parameter. Every BIND feature must have "
            "nested set to True or False.");
}

// Without a base graph the validation builds its own from the feature set.
TEST_F(ForClauseTest, FallbackGraphOfTheFeatureSet) {
  testing::install_fixture_catalogue();
  local_features_ =
      testing::features({testing::feature("A", "INPUT"),
                         testing::feature("S", "ADD", {{"a", id("A")}, {"b", testing::num(1)}})});
  shared::set_feature_graph_base(nullptr);
  EXPECT_EQ(validate({"S"}).code, "NOT-VALID-FOR-EVALUATION");
  EXPECT_EQ(local_features_.size(), 2U);
}

// One input reached only through RELATED by the selection but directly by the WHERE
// feature is consumed at the main scope; so is the VIA key of a selected RELATED (K), which
// is read in the rows of the selection, not in the lookup's subplan.
TEST_F(ForClauseTest, NestedOnlyNeedsEverySeedToCrossAnEntity) {
  using namespace for_clause;
  load({input("K"),
        input("F"),
        {"T", "INLINE_COLUMNS", {}, {"F"}},
        {"R", "RELATED", {{"base", id("K")}}, {"K", "T"}},
        {"LOOP_A", "ADD", {}, {"LOOP_B", "T"}},
        {"LOOP_B", "ADD", {}, {"LOOP_A"}}});
  const auto graph = shared::get_feature_graph_base();
  const NameSet inputs{"K", "F"};
  const ConsumerMap none;
  {
    const Names seeds{"R"};
    const BindingScope scope(*graph, local_features_, seeds);
    EXPECT_EQ(nested_only_inputs(scope, inputs, none, {}), (NameSet{"F"}));
  }
  {
    // The cycle is walked once; F is reached below no cross-entity feature.
    const Names seeds{"R", "LOOP_B"};
    const BindingScope scope(*graph, local_features_, seeds);
    EXPECT_EQ(nested_only_inputs(scope, inputs, none, {}), (NameSet{}));
  }
}

// The VIA key of a lookup that names no node of the graph is reached under its own name,
// which the scope keeps for as long as it answers.
TEST_F(ForClauseTest, ViaKeyOfNoNodeIsReachedByName) {
  using namespace for_clause;
  const std::string key = "A_KEY_THAT_NAMES_NO_NODE_OF_THE_GRAPH";
  load({input("F"),
        {"T", "INLINE_COLUMNS", {}, {"F"}},
        {"R", "RELATED", {{"base", id(key)}}, {"T"}}});
  const auto graph = shared::get_feature_graph_base();
  const Names seeds{"R"};
  const BindingScope scope(*graph, local_features_, seeds);
  EXPECT_FALSE(scope.reached_without_cross_entity("F"));
  // Names of the same length, made after the walk, take the place of any copy it dropped.
  const std::vector<std::string> others(64, std::string(key.size(), 'x'));
  EXPECT_TRUE(scope.reached_without_cross_entity(key));
  EXPECT_FALSE(scope.reached_without_cross_entity(others.front()));
}

// A nested-only input that a lookup pinned to another input (K2) reads on its added side stays
// required unless some lookup or extension binds it: by BIND TO, or as the one input the added
// feature of a lookup without BIND TO and without ON rests on.
TEST_F(ForClauseTest, PinnedLookupLeavesItsOtherInputsToTheRequest) {
  using namespace for_clause;
  const auto related = [](std::string name, std::vector<std::pair<std::string, ExprPtr>> params,
                          Names deps) {
    params.emplace_back("base", id("K"));
    params.emplace_back("add", id("QTY"));
    deps.insert(deps.end(), {"K", "QTY"});
    return Spec{std::move(name), "RELATED", std::move(params), std::move(deps)};
  };
  load({input("K"),
        input("C"),
        input("K2"),
        {"T", "INLINE_COLUMNS", {}, {"C"}},
        {"QTY", "GET", {}, {"T"}},
        {"AQ", "ADD", {}, {"QTY", "K2"}},
        related("PINNED", {{"binding_features", ids({"K2"})}}, {"K2"}),
        related("PINNED_ON", {{"binding_features", ids({"K2"})}, {"on", id("K")}}, {"K2"}),
        related("PINNED_TO_C", {{"binding_features", ids({"C"})}}, {"C"}),
        related("INFERRED", {}, {}),
        related("INFERRED_ON", {{"on", id("K")}}, {}),
        {"BINDS_C", "EXTEND", {{"binding_features", ids({"C"})}}, {"C"}},
        {"TWO_INPUTS", "RELATED", {{"base", id("K")}, {"add", id("AQ")}}, {"K", "AQ"}}});
  const auto graph = shared::get_feature_graph_base();
  const NameSet none;
  const ConsumerMap no_consumers;
  const InputRoles roles{none, none, no_consumers};
  struct Case {
    const char* label;
    Names seeds;
    NameSet exempt;
  };
  const Case cases[] = {
      {"no pinned lookup", {"INFERRED"}, {"C"}},
      {"pinned, C unbound", {"PINNED"}, {}},
      {"pinned with ON reads nothing beside", {"PINNED_ON"}, {"C"}},
      {"pinned, C bound by another BIND TO", {"PINNED", "PINNED_TO_C"}, {"C"}},
      {"pinned, C bound by an extension", {"PINNED", "BINDS_C"}, {"C"}},
      {"pinned, C bound by inference", {"PINNED", "INFERRED"}, {"C"}},
      {"pinned, no inference under ON", {"PINNED", "INFERRED_ON"}, {}},
      {"pinned, no inference over two inputs", {"PINNED", "TWO_INPUTS"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const BindingScope scope(*graph, local_features_, c.seeds);
    NameSet read_in_rows;
    EXPECT_EQ(lookup_binding_exempt_inputs(scope, {"C"}, roles, read_in_rows), c.exempt);
    // An input that is not exempt is one the pinned lookup leaves to the request's rows.
    EXPECT_EQ(read_in_rows, c.exempt.empty() ? NameSet{"C"} : NameSet{});
  }
}

// The scope's sets come from one walk over all seeds: a seed is upstream of the seeds only
// when another seed reaches it, or it is reached from itself through another seed's walk.
TEST_F(ForClauseTest, ScopeSetsOfSeveralSeeds) {
  using namespace for_clause;
  load({input("C"),
        {"B", "ADD", {}, {"C"}},
        {"A", "ADD", {}, {"B"}},
        {"L1", "ADD", {}, {"L2"}},
        {"L2", "ADD", {}, {"L1"}}});
  const auto graph = shared::get_feature_graph_base();
  struct Case {
    const char* label;
    Names seeds;
    NameSet dag;
    NameSet upstream;
  };
  const Case cases[] = {
      {"a seed below another", {"A", "B"}, {"A", "B", "C"}, {"B", "C"}},
      {"seeds side by side", {"B", "L1"}, {"B", "C", "L1", "L2"}, {"C", "L2"}},
      {"a cycle seen from one seed", {"L1"}, {"L1", "L2"}, {"L2"}},
      {"a cycle seen from both", {"L1", "L2"}, {"L1", "L2"}, {"L1", "L2"}},
      {"a seed without a node", {"GHOST", "B"}, {"B", "C"}, {"C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const BindingScope scope(*graph, local_features_, c.seeds);
    EXPECT_EQ(scope.dag_features(), c.dag);
    EXPECT_EQ(scope.upstream_of_seeds(), c.upstream);
    for (std::size_t i = 0; i < c.seeds.size(); ++i) {
      const NameSet expected =
          scope.node(c.seeds[i]) == nullptr ? NameSet() : graph->upstream_of(c.seeds[i], true);
      EXPECT_EQ(scope.seed_upstream(i), expected) << c.seeds[i];
    }
  }
}

TEST_F(ForClauseTest, ConsumerScopes) {
  using namespace for_clause;
  load({input("K"),
        input("F"),
        input("G"),
        {"T", "SOURCE_HTTP", {}, {"F"}},
        {"R", "RELATED", {{"base", id("K")}, {"binding_features", ids({"G"})}}, {"K", "G"}},
        {"E", "EXTEND", {{"binding_features", ids({"K"})}}, {"K"}},
        {"RELATED_EXND_1", "EXTEND", {{"binding_features", ids({"K"})}}, {"K"}},
        input("H"),
        input("J"),
        {"SEED_ROW", "ROW", {}, {"H"}},
        {"RC", "RECURSE", {{"from", id("SEED_ROW")}}, {"SEED_ROW", "H", "J"}},
        {"S", "ADD", {}, {"R", "T", "E", "RELATED_EXND_1", "RC"}}});
  const auto graph = shared::get_feature_graph_base();
  const Names seeds{"S"};
  const BindingScope scope(*graph, local_features_, seeds);
  const InputConsumers got = classify_input_consumers(scope, {"K", "F", "G", "H", "J"}, {"K"});
  // R's base is inside its subplan; G is both a direct dependency at the main scope and a
  // binding reference outside the main grain; an EXTEND binding a main-grain key consumes
  // it at the main scope unless its name marks it as a RELATED rewrite; a RECURSE feature
  // reads its seed row's input at the main scope and its step input inside.
  EXPECT_EQ(
      got.subquery,
      (ConsumerMap{{"F", {"T"}}, {"G", {"R"}}, {"J", {"RC"}}, {"K", {"R", "RELATED_EXND_1"}}}));
  EXPECT_EQ(got.non_subquery,
            (ConsumerMap{{"G", {"R"}}, {"H", {"RC", "SEED_ROW"}}, {"K", {"E", "RELATED_EXND_1"}}}));
}

// The cost grows linearly with the number of fact inputs that RELATED subplans aggregate.
TEST_F(ForClauseTest, LinearInTheNumberOfFeatures) {
  aggregating_related_.clear();
  auto build = [this](std::size_t n) {
    std::vector<Spec> specs = {input("K")};
    Names related;
    Names fact_bindings;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string k = std::to_string(i);
      specs.push_back(input("F" + k));
      specs.push_back({"T" + k, "INLINE_COLUMNS", {}, {"F" + k}});
      specs.push_back({"S" + k, "SUM", {}, {"T" + k}});
      specs.push_back(
          {"R" + k, "RELATED", {{"base", id("K")}, {"add", id("S" + k)}}, {"K", "S" + k}});
      aggregating_related_.insert("R" + k);
      related.push_back("R" + k);
      fact_bindings.push_back("F" + k);
    }
    specs.push_back({"OUT", "ADD", {}, related});
    specs.push_back(binding("B1", "BIND_VALUES", {"K"}));
    specs.push_back(binding("B2", "BIND_VALUES", fact_bindings, true));
    load(specs);
  };
  const double growth = testing_support::time_growth(
      [&](std::size_t n) {
        build(n);
        EXPECT_EQ(validate({"OUT"}).code, "");
      },
      400);
  EXPECT_LT(growth, testing_support::kLinearGrowthBound);
}

// --- pieces with behaviour of their own ---------------------------------------------------------

TEST(ReferenceSkips, Table) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false},
      {"", false},
      {"default", false},
      {"show_create", true},
      {"default.show_create", true},
      {"persistence_prepared_statement.select", true},
      {"x.persistence_prepared_statement.select", false},
      {"default.persistence_prepared_statement.persistence_prepared_statement", true},
      {"a.b.transform", true},
      {"related_lookup", true},
      {"a.transform_u", false},
      {"a.recurse_step_sql_42", true},
      {"inference_for_X", true},
      {"a.inference", false},
      {"a.TRANSFORM", false},
  };
  for (const auto& [reference, skips] : cases)
    EXPECT_EQ(reference_skips_for_binding_validation(reference), skips)
        << reference.value_or("<none>");
}

TEST(ExpectedBlock, Layouts) {
  using for_clause::format_expected_for_block;
  const datamodel::LocalFeatures lf;
  EXPECT_EQ(format_expected_for_block({}, {}, lf), "");
  EXPECT_EQ(format_expected_for_block({}, {"N"}, lf),
            "Expected bindings:\nFOR\n    NESTED N" + kNested + "\n;");
  EXPECT_EQ(format_expected_for_block({"A"}, {}, lf, for_clause::kTupleLayout),
            "Expected bindings:\nFOR\n    A" + kTop + "\n;");
  EXPECT_EQ(format_expected_for_block({"A", "B"}, {}, lf, "other"),
            "Expected bindings:\nFOR\n    A" + kTop + "\n    B" + kTop + "\n;");
  EXPECT_EQ(format_expected_for_block({"A", "B"}, {"N"}, lf, for_clause::kTupleLayout),
            "Expected bindings:\nFOR\n    (A, B) := BIND_VALUES(ARRAY[ROW(...), ...]) or "
            "BIND_COLUMNS(...),\n    NESTED N" +
                kNested + "\n;");
}

TEST(ExpectedBlock, RuleAloneWhenNothingIsExpected) {
  const datamodel::LocalFeatures lf;
  try {
    for_clause::raise_for_binding_mismatch("CODE", "Rule text.  ", {}, {}, lf,
                                           for_clause::kSeparateLayout, "");
    FAIL();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.message(), "Rule text.");
    EXPECT_EQ(e.extensions().as_dict().find("hint"), nullptr);
  }
}

TEST(CollectBindTargets, MultiRowBindingsAndTargets) {
  shared::RequestContext context;
  shared::RequestContextScope scope(context);
  datamodel::LocalFeatures lf = testing::features({
      testing::feature("V", "BIND_VALUES",
                       {{"features", ids({"A", "UNNAMED_2"})},
                        {"nested", LiteralBoolean(false)},
                        {"scalar", datamodel::EmptyExpr()}}),
      testing::feature("S", "BIND_VALUES",
                       {{"features", ids({"B"})},
                        {"nested", LiteralBoolean(false)},
                        {"scalar", LiteralBoolean(true)}}),
      testing::feature("C", "BIND_COLUMNS", {{"nested", LiteralBoolean(false)}}),
      testing::feature("N", "BIND_COLUMNS",
                       {{"features", ids({"A"})}, {"nested", LiteralBoolean(true)}}),
      testing::feature("Q", "BIND_SQL",
                       {{"features", ids({"D"})}, {"nested", LiteralBoolean(false)}}),
      testing::feature("O", "BIND_VALUE", {{"features", ids({"A"})}, {"nested", testing::num(1)}}),
  });
  const for_clause::ForBindTargets got = for_clause::collect_for_bind_targets(lf);
  EXPECT_EQ(got.non_nested_multi, (Names{"V", "C"}));
  EXPECT_EQ(got.top_level, (for_clause::NameSet{"A", "B", "D", "UNNAMED_2"}));
  EXPECT_EQ(got.nested, (for_clause::NameSet{"A"}));
}

class BindTargetsExist : public ::testing::Test {
 protected:
  std::string check(const datamodel::LocalFeatures& lf) {
    try {
      validate_bind_target_features(lf);
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code(), "BIND-TARGET-FEATURE-NOT-FOUND");
      return e.message();
    }
    return "";
  }
  shared::RequestContext context_;
  shared::RequestContextScope scope_{context_};
};

TEST_F(BindTargetsExist, MissingTargetsAndWhatIsSkipped) {
  datamodel::LocalFeatures ok = testing::features({
      testing::feature("A", "ADD"),
      testing::feature("B1", "BIND_VALUES",
                       {{"features", array({id("A"), id("UNNAMED_9"), testing::num(3)})}}),
      testing::feature("B2", "BIND_SQL", {{"features", datamodel::EmptyExpr()}}),
      testing::feature("B3", "BIND_COLUMNS"),
  });
  EXPECT_EQ(check(ok), "");
  datamodel::LocalFeatures missing = testing::features({
      testing::feature("ZETA", "INPUT"),
      testing::feature("ALPHA", "INPUT"),
      testing::feature("B1", "BIND_VALUE", {{"features", ids({"ZETA", "GONE", "LOST"})}}),
  });
  EXPECT_EQ(check(missing),
            "BIND family bindings apply to INPUT() features; you're binding GONE to values, but "
            "this feature is not found in available features ['ALPHA', 'B1', 'ZETA'] or in the "
            "registry.");
}

TEST_F(BindTargetsExist, LongListsShowTheClosestNamesFirst) {
  std::vector<datamodel::Feature> list;
  for (int i = 0; i < 30; ++i)
    list.push_back(testing::feature("FILLER_" + std::to_string(100 + i), "INPUT"));
  list.push_back(testing::feature("CUSTOMER_KEY", "INPUT"));
  list.push_back(testing::feature("B", "BIND_VALUES", {{"features", ids({"CUSTOMER_KEYS"})}}));
  const std::string message = check(testing::features(std::move(list)));
  EXPECT_NE(message.find("available features ['CUSTOMER_KEY', 'FILLER_100', "), std::string::npos)
      << message;
  EXPECT_NE(message.find("] and 12 more or in the registry."), std::string::npos) << message;
}

// The request entry's set-up installs the exemptions into the query plan and the check as
// the feature set's operation.
TEST_F(BindTargetsExist, InstalledWithTheTranslatorServices) {
  orchestrator::install_translator_services();
  EXPECT_TRUE(translator::reference_skips_for_binding_validation()("default.related_lookup"));
  EXPECT_FALSE(translator::reference_skips_for_binding_validation()("default"));
  datamodel::LocalFeatures lf =
      testing::features({testing::feature("B", "BIND_VALUE", {{"features", ids({"GONE"})}})});
  try {
    lf.validate_bind_target_features();
    ADD_FAILURE() << "a missing target passed";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "BIND-TARGET-FEATURE-NOT-FOUND");
  }
}

}  // namespace
}  // namespace lumora::actions
