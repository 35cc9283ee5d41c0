// Select lists, star forms and closure seeds of a selection, read from parser actions.
#include "lumora/_engine/components/actions/select_lists.hpp"

#include <gtest/gtest.h>

#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/json.hpp"

namespace lumora::actions {
namespace {

using pycompat::Value;
using Names = std::vector<std::string>;

// Lets the tests write actions as JSON text in the dictionary form that the action list is built
// from.
parser::AntlrActions actions_of(std::string_view json) {
  return parser::AntlrActions::from_dict_list(pycompat::loads(json));
}

class SelectListsTest : public ::testing::Test {
 protected:
  // The hook outlives a test, and one test installs a lambda that refers to its own local vector;
  // clearing it keeps later tests from calling into a dead variable.
  void TearDown() override { show_entities_query_hook() = nullptr; }
};

TEST_F(SelectListsTest, ActionsAreFilteredByTheCriteriaPresent) {
  const parser::AntlrActions actions = actions_of(R"([
    {"action_type": "SELECT_FEATURES", "query_num": 0},
    {"action_type": "CREATE_FEATURES", "query_num": 1},
    {"action_type": "SELECT_FEATURES", "query_num": 1},
    {"action_type": "SELECT_FEATURES"}])");
  // The expected numbers are positions in the action list above. Empty criteria select nothing
  // rather than everything, and several criteria must all hold: statement 1 has two actions, but
  // only position 2 is also a selection.
  struct Case {
    const char* criteria;
    std::vector<std::size_t> expected;
  } cases[] = {
      {R"({})", {}},
      {R"({"action_type": "SELECT_FEATURES"})", {0, 2, 3}},
      {R"({"query_num": 1})", {1, 2}},
      {R"({"query_num": 1, "action_type": "SELECT_FEATURES"})", {2}},
      // A missing statement number equals a criterion of none.
      {R"({"query_num": null})", {3}},
  };
  for (const Case& c : cases) {
    std::vector<parser::AntlrAction> selected =
        select_antlr_actions(actions.list(), pycompat::loads(c.criteria));
    std::vector<parser::AntlrAction> expected;
    // Whole actions are compared, so both the choice and the original order count.
    for (std::size_t i : c.expected) expected.push_back(actions.list()[i]);
    EXPECT_EQ(selected, expected) << c.criteria;
  }
}

TEST_F(SelectListsTest, StarValuesAreTextsBeginningWithAStarThatNoLiteralMade) {
  // The second entry needs the j delimiter because its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early. It also shows that a function
  // name alone does not rule out a star; the two literal functions do.
  struct Case {
    const char* item;
    bool star;
  } cases[] = {
      {R"({"value": "*"})", true},
      {R"j({"value": "*(CUSTOMER_)", "function": "FEATURE_IDENTIFIER"})j", true},
      {R"({"value": "*", "function": "FIELD_LITERAL"})", false},
      {R"({"value": "*x", "function": "TYPE_LITERAL"})", false},
      {R"({"value": "a*"})", false},
      {R"({"value": 3})", false},
      {R"({})", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_select_star_antlr_value(pycompat::loads(c.item)), c.star) << c.item;
}

TEST_F(SelectListsTest, SelectedNamesAndClauseDependenciesBecomeTheSeeds) {
  const parser::AntlrActions actions = actions_of(R"([
    {"action_type": "CREATE_FEATURES", "features": ["ignored"]},
    {"action_type": "SELECT_FEATURES", "features": ["ID_B", "A", 7, "B"],
     "properties": {"query_properties_qs": {"where": "ID_C", "having": "H", "group_by": ["G", "A"]},
                    "query_properties_qnw": {"order_by": ["A", "O"]}}},
    {"action_type": "SELECT_FEATURES", "features": ["Z"], "properties": {}}])");
  // ID_B and B are two spellings of one feature, while A, H, G, O and Z have no entry and pass
  // through as written.
  const IdsToFeatureNames ids({{"ID_B", "B"}, {"ID_C", "C"}});
  // The identifier and the name of B count once, at the first position; 7 is no name.
  EXPECT_EQ(select_list_feature_names(actions, ids), (Names{"B", "A", "Z"}));
  // WHERE gives C, HAVING gives H and GROUP BY gives G and A; ORDER BY then repeats A, which is
  // dropped, and adds O.
  EXPECT_EQ(select_clause_dependency_feature_names(actions, ids), (Names{"C", "H", "G", "A", "O"}));
  // The selected names lead, and A from the clauses is not added again because it is already among
  // them.
  EXPECT_EQ(select_closure_seed_feature_names({"B", "A"}, actions, ids),
            (Names{"B", "A", "C", "H", "G", "O"}));
  // Names known to be distinct are searched for repeats still when clause names follow them;
  // without any they are the seeds as given.
  EXPECT_EQ(select_closure_seed_feature_names({"B", "A"}, actions, ids, true),
            (Names{"B", "A", "C", "H", "G", "O"}));
  const parser::AntlrActions no_clauses =
      actions_of(R"([{"action_type": "SELECT_FEATURES", "features": ["A"], "properties": {}}])");
  EXPECT_EQ(select_closure_seed_feature_names({"B", "A"}, no_clauses, ids, true),
            (Names{"B", "A"}));
  // An identifier missing from the table stands for itself.
  EXPECT_EQ(select_clause_dependency_feature_names(actions, IdsToFeatureNames()),
            (Names{"ID_C", "H", "G", "A", "O"}));
}

TEST_F(SelectListsTest, ExpressionsResolveToNamesOrAreRefused) {
  // Records the statements sent to the hook, so the test can check what was asked as well as what
  // came back.
  std::vector<std::string> asked;
  show_entities_query_hook() = [&](const std::string& query) {
    asked.push_back(query);
    return pycompat::loads(R"([{"NAME": "CUSTOMER_ID"}, {"NAME": "CUSTOMER_AGE"}])");
  };
  // The first expression contains punctuation yet passes through without a query. The two prefix
  // forms are each expanded in place, and the names they share are kept twice.
  EXPECT_EQ(feature_expressions_to_feature_names({"ns/a.b:c@d#e", "*(CUSTOMER_)", "*(CUSTOMER_"}),
            (Names{"ns/a.b:c@d#e", "CUSTOMER_ID", "CUSTOMER_AGE", "CUSTOMER_ID", "CUSTOMER_AGE"}));
  // The last character is dropped whatever it is.
  EXPECT_EQ(asked, (Names{"SHOW CUSTOMER_", "SHOW CUSTOMER"}));

  // The message quotes names in Python's manner: single quotes normally, double quotes when the
  // name itself holds an apostrophe.
  struct Case {
    std::string expression;
    std::string code;
    std::string message;
  } cases[] = {
      {"*", "SELECT-STAR-NOT-SUPPORTED",
       "SELECT * is not supported; list feature names explicitly or use SHOW *(prefix) to expand "
       "a prefix."},
      {"*a", "INVALID-FEATURE-NAME-TO-SELECT",
       "The name '*a' is not a valid feature identifier for SELECT."},
      {"it's x", "INVALID-FEATURE-NAME-TO-SELECT",
       "The name \"it's x\" is not a valid feature identifier for SELECT."},
  };
  for (const Case& c : cases) {
    try {
      // A valid name comes first, so one bad expression refuses the entire list.
      feature_expressions_to_feature_names({"ok", c.expression});
      ADD_FAILURE() << c.expression;
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST_F(SelectListsTest, AShowAnswerWithoutEntitiesIsRefused) {
  // A none answer counts as "nothing found" and is the user's error; an empty list, below, is
  // accepted and gives no names.
  show_entities_query_hook() = [](const std::string&) { return Value(); };
  try {
    feature_names_from_query("SHOW X_");
    ADD_FAILURE();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "NO-FEATURES-FOUND");
    EXPECT_EQ(e.message(),
              "No features were returned for SHOW query: 'SHOW X_'. Check the prefix or pattern.");
  }
  show_entities_query_hook() = [](const std::string&) { return Value::list(); };
  EXPECT_TRUE(feature_names_from_query("SHOW X_").empty());
  show_entities_query_hook() = nullptr;
  // With no hook installed the failure is an application error, not a user error.
  EXPECT_THROW(feature_names_from_query("SHOW X_"), shared::ApplicationException);
}

}  // namespace
}  // namespace lumora::actions
