// The action schema: it refuses what departs from it, and every kind it lists is produced
// by some statement of the golden corpus.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumora/_engine/components/parser/action_schema.hpp"
#include "pycompat/json.hpp"
#include "walk_support.hpp"

namespace lumora::parser::testing {
namespace {

using pycompat::Value;

// The out-of-order case depends on the parsed dict keeping the keys in the order they are written.
Value json(const std::string& text) { return pycompat::loads(text); }

TEST(ActionSchema, RefusesWhatDepartsFromIt) {
  struct Case {
    const char* action;
    const char* violation;  // the first one reported; "" for a valid action
  };
  // Each invalid action departs from the schema in one respect, so the expected text is tied to a
  // single rule. The nested cases show how a violation names its place: a bad key inside
  // properties reads "SELECT_FEATURES: properties: unknown key 'x'". Entries of features are
  // strings for SELECT_FEATURES but dicts for CREATE_FEATURES, hence the opposite complaints about
  // a dict entry.
  const std::vector<Case> cases = {
      {R"({"action_type": "START_TRANSACTION", "query_num": 0})", ""},
      {R"({"action_type": "FORMAT", "format_options": {}, "query_num": 1})", ""},
      {R"([1])", "the action is list, not a dict"},
      {R"({"query_num": 0})", "the action has no text 'action_type'"},
      {R"({"action_type": "RUN_INFERENCE", "query_num": 0})", "no action kind 'RUN_INFERENCE'"},
      {R"({"action_type": "NO_SUCH_KIND", "query_num": 0})", "no action kind 'NO_SUCH_KIND'"},
      {R"({"action_type": "START_TRANSACTION"})", "START_TRANSACTION: missing key 'query_num'"},
      {R"({"action_type": "START_TRANSACTION", "query_num": 0, "extra": 1})",
       "START_TRANSACTION: unknown key 'extra'"},
      {R"({"action_type": "START_TRANSACTION", "query_num": "0"})",
       "START_TRANSACTION: 'query_num' holds str, not int"},
      {R"({"query_num": 0, "action_type": "COMMIT_TRANSACTION"})",
       "COMMIT_TRANSACTION: key 'action_type' out of order"},
      {R"({"action_type": "EXPLAIN", "format": 3, "options": {}, "query_num": 0})",
       "EXPLAIN: 'format' holds int, not none|str"},
      {R"({"action_type": "SELECT_FEATURES", "features": ["ID_1"], "properties": {"x": 1},
           "sub_action_type": "RUN_ANALYTICS", "query_num": 0})",
       "SELECT_FEATURES: properties: unknown key 'x'"},
      {R"({"action_type": "SELECT_FEATURES", "features": [{"function": "F"}], "properties": {},
           "sub_action_type": "RUN_ANALYTICS", "query_num": 0})",
       "SELECT_FEATURES: a features entry holds dict, not str"},
      {R"({"action_type": "CREATE_FEATURES", "properties": {"mode_overwrite": "NORMAL"},
           "features": [], "query_num": 0})",
       "CREATE_FEATURES: properties: missing key 'mode_temporary'"},
      {R"({"action_type": "CREATE_FEATURES",
           "properties": {"mode_overwrite": "NORMAL", "mode_temporary": "PERSISTENT"},
           "features": [{"function": "ADD"}], "query_num": 0})",
       "CREATE_FEATURES: features entry: missing key 'feature_name'"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> found = action_schema_violations(json(c.action));
    if (std::string(c.violation).empty()) {
      EXPECT_TRUE(found.empty()) << c.action << ": " << (found.empty() ? "" : found.front());
    } else {
      // Guards the call to front() below, which is undefined on an empty vector.
      ASSERT_FALSE(found.empty()) << c.action;
      // Only the first violation is compared; any further ones are left unchecked.
      EXPECT_EQ(found.front(), c.violation) << c.action;
    }
  }
}

// A kind in the table that no statement produces would be a promise the parser does not
// keep; a produced kind missing from it fails every walk through walk_support.
TEST(ActionSchema, EveryKindIsProduced) {
  // One request of several statements that together have to yield every kind in action_schemas().
  // A kind added to that table needs a statement here that produces it, or the loop at the end
  // fails for it.
  const char* script =
      "START TRANSACTION; SELECT 1 AS A; CREATE FEATURE F AS 1; CREATE FEATURES AS SELECT 2 AS "
      "B; ALTER FEATURES IF EXISTS A SET POSITION HIDE; DROP FEATURES IF POSSIBLE WHERE NAME "
      "LIKE 'X%'; USE NS; SHOW FUNCTIONS; DESCRIBE A; SHOW CREATE FEATURES A; COMMIT; EXPLAIN "
      "SELECT 1 AS A; FORMAT SELECT 1 AS A";
  std::set<std::string> produced;
  {
    const std::string statement(script);
    const ParseOutcome outcome = parse(statement);
    // A refusal anywhere in the script ends the test with the parser's own message, instead of a
    // list of kinds that seem to be missing.
    ASSERT_FALSE(outcome.error) << outcome.error->code() << ": " << outcome.error->message();
    // The kind is copied into a string because the outcome is destroyed at the end of this block,
    // while the set is read after it.
    for (const Value& action : outcome.actions.as_list())
      produced.insert(std::string(action.as_dict().find("action_type")->as_str()));
  }
  // Repeated kinds collapse in the set, so the count is 1 for a produced kind and 0 for a missing
  // one. EXPECT lets the loop go on and name each missing kind.
  for (const ActionSchema& schema : action_schemas())
    EXPECT_EQ(produced.count(std::string(shared::enum_value(schema.action_type))), 1u)
        << shared::enum_value(schema.action_type);
}

}  // namespace
}  // namespace lumora::parser::testing
