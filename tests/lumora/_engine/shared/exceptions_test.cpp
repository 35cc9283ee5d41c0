/*
 * Checks what an error carries: its code, its message and an extensions dictionary put together
 * from the request state, the caller's entries and, for a named feature, facts from a feature
 * graph. The fixture opens a request scope around each test, and a test that needs special state
 * sets it before building the exception that should show it. The helpers node and graph_with
 * supply a small graph whose answers can be worked out by hand.
 */
#include <gtest/gtest.h>

#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

using namespace lumora::shared;
using lumora::translator::FeatureGraph;
using lumora::translator::FeatureOrigin;
using lumora::translator::FeatureRole;
using pycompat::Value;

namespace {

// The context is declared before the scope that uses it, so it is built first and destroyed last.
// GoogleTest makes a new fixture for each test, so none starts with another's context.
class ErrorTest : public ::testing::Test {
 protected:
  RequestContext context_;
  RequestContextScope scope_{context_};
};

lumora::translator::FeatureNode node(std::string name, std::string function,
                                     lumora::datamodel::TypePtr type, FeatureOrigin origin,
                                     std::set<FeatureRole> roles, std::vector<std::string> deps) {
  lumora::translator::FeatureNode n;
  n.name = std::move(name);
  n.function = std::move(function);
  if (type) n.feature_type = std::move(type);
  n.origin = origin;
  n.roles = std::move(roles);
  n.direct_dependencies = std::move(deps);
  return n;
}

std::shared_ptr<FeatureGraph> graph_with(std::string stage, std::string function) {
  auto g = std::make_shared<FeatureGraph>();
  g->stage = std::move(stage);
  auto add = [&](lumora::translator::FeatureNode n) {
    // The key is copied before the node is moved, since the move may empty its name.
    std::string key = n.name;
    g->nodes.set(std::move(key), std::move(n));
  };
  const auto int_type = lumora::datamodel::make_scalar("INT");
  add(node("OUT", "ADD", int_type, FeatureOrigin::LOCAL, {FeatureRole::FINAL}, {"MID"}));
  add(node("MID", "MUL", int_type, FeatureOrigin::LOCAL, {}, {"F"}));
  // Besides the stage, only F's function differs between graphs, so it shows which graph answered.
  add(node("F", std::move(function), nullptr, FeatureOrigin::REGISTRY, {FeatureRole::SOURCE}, {}));
  g->final_nodes = {"OUT"};
  return g;
}

}  // namespace

TEST_F(ErrorTest, UserExceptionOutsideARequest) {
  UserException e("SOME-CODE", "Something failed", {}, Value::dict({{"x", 1}}));
  EXPECT_EQ(e.code(), "SOME-CODE");
  EXPECT_TRUE(e.location().is_none());
  EXPECT_EQ(e.extensions().repr(), "{'stack': [], 'segment_sizes': {}, 'x': 1}");
  EXPECT_EQ(e.type_name(), "UserException");
}

TEST_F(ErrorTest, ContextSentenceRules) {
  // A non-empty label replaces the feature name, an empty one counts as absent, and a context from
  // the caller is left alone. An empty feature name still gets a sentence.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value::dict({{"feature_name", "F"}}), "This error occurred while defining feature 'F'"},
      {Value::dict({{"feature_name", "F"}, {"feature_label", "the total"}}),
       "This error occurred while defining the total"},
      {Value::dict({{"feature_name", "F"}, {"feature_label", ""}}),
       "This error occurred while defining feature 'F'"},
      {Value::dict({{"feature_name", "F"}, {"context", "kept"}}), "kept"},
      {Value::dict({{"feature_name", ""}}), "This error occurred while defining feature ''"},
  };
  for (const auto& [extensions, expected] : cases) {
    UserException e("C", "m", {}, extensions);
    EXPECT_EQ(e.extensions().as_dict().find("context")->as_str(), expected) << extensions.repr();
  }
  // The caller's keys come after (and win over) the snapshot's; its dictionary is not kept.
  Value caller = Value::dict({{"stack", "mine"}});
  UserException e("C", "m", {}, caller);
  EXPECT_EQ(e.extensions().as_dict().find("stack")->as_str(), "mine");
  e.extensions().as_dict().set(Value("added"), Value(1));
  EXPECT_EQ(caller.as_dict().size(), 1u);
  // An application error has no sentence.
  ApplicationException a("C", "m", {}, Value::dict({{"feature_name", "F"}}));
  EXPECT_EQ(a.extensions().as_dict().find("context"), nullptr);
}

TEST_F(ErrorTest, GraphEnrichmentPrefersTheBaseGraph) {
  set_feature_graph_parsed(graph_with("parsed", "PARSED_FN"));
  UserException from_parsed("C", "m", {}, Value::dict({{"feature_name", "F"}}));
  EXPECT_EQ(from_parsed.extensions().as_dict().find("graph_function")->as_str(), "PARSED_FN");
  EXPECT_EQ(from_parsed.extensions()
                .as_dict()
                .find("feature_graph_context")
                ->as_dict()
                .find("stage")
                ->as_str(),
            "parsed");

  // The parsed graph is not cleared here, so finding BASE_FN shows that the base graph wins when
  // both were set.
  set_feature_graph_base(graph_with("base", "BASE_FN"));
  UserException e("C", "m", {}, Value::dict({{"feature_name", "F"}}));
  const pycompat::Dict& ext = e.extensions().as_dict();
  EXPECT_EQ(ext.find("graph_function")->as_str(), "BASE_FN");
  EXPECT_EQ(ext.find("graph_origin")->as_str(), "registry");
  EXPECT_EQ(ext.find("graph_roles")->repr(), "['source']");
  // A missing type keeps its key with None, while an empty list of dependencies leaves its key
  // out.
  EXPECT_TRUE(ext.find("graph_type")->is_none());
  EXPECT_EQ(ext.find("direct_dependencies"), nullptr);  // F has none
  // The path starts at the final node and follows direct dependencies down: OUT needs MID, and MID
  // needs F.
  EXPECT_EQ(ext.find("dependency_path_from_output")->repr(), "['OUT', 'MID', 'F']");

  UserException mid("C", "m", {}, Value::dict({{"feature_name", "MID"}}));
  EXPECT_EQ(mid.extensions().as_dict().find("direct_dependencies")->repr(), "['F']");
  EXPECT_EQ(mid.extensions().as_dict().find("graph_type")->as_str(), "INT");

  // A name the graph does not hold adds no graph entries, and the error is still built.
  for (const char* name : {"", "UNKNOWN"}) {
    UserException none("C", "m", {}, Value::dict({{"feature_name", name}}));
    EXPECT_EQ(none.extensions().as_dict().find("graph_function"), nullptr) << name;
  }
}

TEST_F(ErrorTest, BrokenRequestStateNeverBreaksAnError) {
  set_output_data_stack("r");
  context_.output_data = Value::dict({{"r", Value::list()}});  // a namespace that is no dict
  UserException e("C", "m", {}, Value::dict({{"k", "v"}}));
  // The snapshot's stack and segment_sizes are left out, but the caller's entries survive.
  EXPECT_EQ(e.extensions().repr(), "{'k': 'v'}");
}

TEST_F(ErrorTest, FactoriesAndOuterLayerErrors) {
  // Noun and verb follow different counts: 1 expected gives argument, 2 provided gives were. Zero
  // takes the plural.
  EXPECT_EQ(invalid_argument_count("ABS", 1, 2).message(),
            "Function ABS() expects 1 argument but 2 were provided");
  EXPECT_EQ(invalid_argument_count("F", 0, 1).message(),
            "Function F() expects 0 arguments but 1 was provided");
  // An empty feature name adds no feature_name entry, and so no context sentence either.
  UserException counted = invalid_argument_count("F", 2, 3, {}, "");
  EXPECT_EQ(counted.code(), "INVALID-ARGUMENT-COUNT");
  EXPECT_EQ(counted.extensions().repr(), "{'stack': [], 'segment_sizes': {}}");
  EXPECT_EQ(invalid_argument_count("F", 2, 3, {}, "feat")
                .extensions()
                .as_dict()
                .find("feature_name")
                ->as_str(),
            "feat");

  OperationException op("OP", "bad request");
  EXPECT_EQ(op.http_code(), 400);
  // Unlike a UserException, this one carries no stack or segment_sizes of its own.
  EXPECT_TRUE(op.extensions().as_dict().empty());
  UnauthorizedError auth("no access");
  EXPECT_EQ(auth.code(), "UNAUTHORIZED");
  EXPECT_EQ(auth.message(), "no access");
}
