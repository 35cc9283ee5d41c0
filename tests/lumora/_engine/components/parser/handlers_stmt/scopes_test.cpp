// Scopes that outlive one node: statement numbers and the per-statement store, the USE
// namespace across statements, and the quiet regions, named-query markers and FROM records
// that an inner scope must hand back to the outer one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "walk_support.hpp"

namespace lumora::parser::testing {
namespace {

using pycompat::Value;

const Value& action(const ParseOutcome& outcome, std::size_t index) {
  return outcome.actions.as_list()[index];
}

Value entry(const Value& dict, std::string_view key) { return dict.as_dict().get(Value(key)); }

// The "feature_used" texts of the features of an action, in order.
std::vector<std::string> names_used(const Value& an_action) {
  std::vector<std::string> names;
  for (const Value& feature : entry(an_action, "features").as_list()) {
    if (const Value* used = feature.is_dict() ? feature.as_dict().find("feature_used") : nullptr) {
      names.push_back(used->str());
    }
  }
  return names;
}

ParseOutcome accepted(std::string_view text) {
  ParseOutcome outcome = parse(text);
  EXPECT_FALSE(outcome.error) << outcome.error->code() << ": " << outcome.error->message();
  return outcome;
}

TEST(Handlers, OneHandlerPerLabelAcrossTheEngine) {
  EXPECT_EQ(handler_conflicts(), std::vector<std::string>{});
}

TEST(Statements, EachHasItsOwnNumberAndAnEmptyStore) {
  const ParseOutcome outcome = accepted("SELECT A := 1; SELECT B := X");
  ASSERT_EQ(outcome.actions.as_list().size(), 4U);
  std::vector<std::int64_t> numbers;
  for (const Value& a : outcome.actions.as_list())
    numbers.push_back(entry(a, "query_num").as_int());
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{0, 0, 1, 1}));
  EXPECT_EQ(names_used(action(outcome, 2)), (std::vector<std::string>{"X", "B"}));
  EXPECT_EQ(entry(action(outcome, 3), "features").repr(), "['B']");
}

TEST(Statements, TheUseNamespaceReachesTheStatementsAfterIt) {
  const ParseOutcome outcome =
      accepted("SELECT A; USE NS1; SELECT B; USE NS2 AS _N, NS3; CREATE FEATURE F AS 1");
  ASSERT_EQ(outcome.actions.as_list().size(), 7U);
  EXPECT_EQ(entry(entry(action(outcome, 1), "properties"), "namespace_used"),
            Value());  // before any USE
  EXPECT_EQ(entry(entry(action(outcome, 4), "properties"), "namespace_used"), Value("NS1"));
  EXPECT_EQ(
      entry(action(outcome, 5), "properties").repr(),
      "{'namespace_used_multiple': [{'namespace': 'NS2', 'alias': '_N', 'location': [{'line': "
      "1, 'column': 33}]}, {'namespace': 'NS3', 'alias': None, 'location': [{'line': 1, "
      "'column': 44}]}], 'namespace_used': 'NS2'}");
  EXPECT_EQ(entry(entry(action(outcome, 6), "properties"), "namespace_used"), Value("NS3"));
}

TEST(Statements, UseWithSomeAliasesPairsEachNamespaceWithTheAliasAfterIt) {
  const ParseOutcome outcome = accepted("USE A, B AS _Y, C");
  EXPECT_EQ(entry(entry(action(outcome, 0), "properties"), "namespace_used_multiple").repr(),
            "[{'namespace': 'A', 'alias': None, 'location': [{'line': 1, 'column': 4}]}, "
            "{'namespace': 'B', 'alias': '_Y', 'location': [{'line': 1, 'column': 7}]}, "
            "{'namespace': 'C', 'alias': None, 'location': [{'line': 1, 'column': 16}]}]");
}

// TRACE, written before or after DISTINCT, allows it and marks the selection; without TRACE
// the selection carries no mark.
TEST(Statements, TraceMarksTheSelectionAndAllowsDistinctOnEitherSide) {
  struct Case {
    std::string text;
    Value trace;
  };
  for (const Case& c : {Case{"SELECT TRACE DISTINCT A, B", Value(true)},
                        Case{"SELECT DISTINCT TRACE A, B", Value(true)},
                        Case{"SELECT TRACE A, B", Value(true)}, Case{"SELECT A, B", Value()}}) {
    const ParseOutcome outcome = accepted(c.text);
    ASSERT_FALSE(outcome.actions.as_list().empty()) << c.text;
    const Value& selection = outcome.actions.as_list().items().back();
    EXPECT_EQ(entry(entry(entry(selection, "properties"), "query_properties_qs"), "trace"), c.trace)
        << c.text;
  }
}

TEST(Scopes, AQuietRegionInsideAnEmbeddedQueryKeepsTheRestQuiet) {
  // The filter item ends inside the TRANSFORM query; what follows it is still not recorded.
  const ParseOutcome outcome = accepted("SELECT ARR.TRANSFORM(SELECT *(FEATURES), K AS Z) AS T");
  const std::vector<std::string> names = names_used(action(outcome, 0));
  EXPECT_EQ(names, (std::vector<std::string>{"ARR", "T"}));
  EXPECT_EQ(entry(action(outcome, 1), "features").repr(), "['T']");
}

TEST(Scopes, AForClauseInsideAWithDefinitionGivesTheWithMarkerBack) {
  const ParseOutcome outcome =
      accepted("WITH X := (SELECT A FOR A := BIND_VALUE(1)) SELECT Y := 2");
  // X is a WITH definition: its name is in the "_" scope and it is not selected.
  bool found = false;
  for (const Value& feature : entry(action(outcome, 0), "features").as_list()) {
    if (entry(feature, "context") == Value("AS_NAME") &&
        entry(feature, "feature_used") == Value("X")) {
      EXPECT_EQ(entry(feature, "namespace"), Value("_"));
      found = true;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(entry(action(outcome, 1), "features").repr(), "['Y']");
}

TEST(Scopes, AnInnerQueryGivesTheOuterFromRecordBack) {
  const ParseOutcome outcome =
      accepted("SELECT (SELECT Q FROM T9 AS _IN) AS SUB, B, * FROM T1 AS _OUT");
  const Value qs = entry(entry(action(outcome, 1), "properties"), "query_properties_qs");
  EXPECT_EQ(entry(qs, "tables").repr(), "['T1']");
  EXPECT_EQ(entry(qs, "aliases").repr(), "['_OUT']");
  for (const Value& feature : entry(action(outcome, 0), "features").as_list()) {
    if (entry(feature, "feature_used") == Value("B")) {
      EXPECT_EQ(entry(feature, "from").repr(), "{'T1': '_OUT'}");
    }
  }
  const Value selected = entry(action(outcome, 1), "features");
  EXPECT_EQ(selected.as_list()[selected.as_list().size() - 1], Value("*(IN T1)"));
}

// A name written like a parse node's id is the user's text: it is refused as such, at the
// name, where it stopped the parse with an internal error.
TEST(Identifiers, AHashLookingNameIsRefusedAsTheUsersText) {
  const ParseOutcome outcome = parse("SELECT ID_ABC AS A");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code(), "FEATURE-USED-STILL-AS-ID");
  EXPECT_EQ(outcome.error->message(),
            "Feature names must not start with \"ID_\", which names the parser's own nodes; got "
            "'ID_ABC'. Rename the feature.");
}

TEST(Bindings, BindSqlIsRefusedWhenTheUserWroteIt) {
  const ParseOutcome outcome =
      parse("SELECT K FOR K := BIND_SQL(SELECT 1 AS K)", /*user_wrote_bind_sql=*/true);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code(), "USE-BIND-COLUMNS");
  EXPECT_EQ(outcome.error->message(),
            "BIND_SQL() is deprecated; use BIND_COLUMNS(<source columns> FROM SQL(<query>)) so "
            "source column names map "
            "to bound features without matching qualified feature names in SQL.");
}

// A scalar without an entity shares its type value with every scalar of its name on the
// thread: one of another name, or with an entity, before or after, keeps its own, in the same
// statement and in the next one.
TEST(ParseScopes, ScalarArgumentsFollowTheirEntity) {
  for (int round = 0; round < 2; ++round) {
    const std::string text = golden_text(
        parse("SELECT INPUT(BIGINT) AS A, INPUT(BIGINT#CUSTOMERS) AS B, INPUT(BIGINT) AS C, "
              "INPUT(BIGINT#ORDERS) AS D, INPUT(VARCHAR) AS G, INPUT(BIGINT) AS H"));
    std::vector<std::string> seen;
    for (std::size_t at = text.find("ScalarType("); at != std::string::npos;
         at = text.find("ScalarType(", at + 1))
      seen.push_back(text.substr(at, text.find(')', at) - at + 1));
    EXPECT_EQ(seen, (std::vector<std::string>{"ScalarType(name='BIGINT', entity=None)",
                                              "ScalarType(name='BIGINT', entity='CUSTOMERS')",
                                              "ScalarType(name='BIGINT', entity=None)",
                                              "ScalarType(name='BIGINT', entity='ORDERS')",
                                              "ScalarType(name='VARCHAR', entity=None)",
                                              "ScalarType(name='BIGINT', entity=None)"}))
        << "round " << round;
  }
}

}  // namespace
}  // namespace lumora::parser::testing
