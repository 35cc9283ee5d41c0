// The whole front end, text to AntlrActions, over a corpus of queries and over mutations of
// them: no input crashes it, every outcome is an action list or an error of the engine, and
// the same text gives the same actions and comment plan in every run.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/components/parser/action_schema.hpp"
#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/parser/strict_syntax.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"

namespace lumora::parser {
namespace {

using pycompat::Value;

// The list is built on the first call and handed out by reference, so the loops can call this
// repeatedly at no cost. Order matters: the mutation test draws from the first 20 entries, which
// end at the t.transform query, while the incomplete, blank, unterminated and very large texts
// come after them. An entry inserted near the top pushes another out of that range.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> queries = {
      "select 1 as one",
      "SELECT a, b AS c FROM t",
      "select price * quantity as revenue, -- the money\n  discount\nfrom orders where status = "
      "'open'",
      "/* NON-STRICT */ select cast(a as struct(x int)) as b",
      "-- OMREL\nselect x",
      "select case when a > 1 then 'big' when a < 0 then 'neg' else 'small' end as size",
      "select array[1, 2, 3] as arr, row(1 as x, 2 as y) as r",
      "select coalesce(a, b, 0) as c, concat('x', y) as z",
      "select count(a) filter (where b > 0) as n",
      "select a in (1, 2, 3) as in_list, b between 1 and 2 as rng, c is null as missing",
      "select date '2024-01-15' as d, timestamp '2024-01-15 10:00:00' as ts, interval '3 days' as "
      "i",
      "select tinyint '128' as t",
      "select json '{\"a\": [1, 2]}' as j, binary 'ABC' as b",
      "select a from t; select b from u",
      "with x := 1 select x + 1 as y",
      "select `Mixed Case` as m, \"quoted\" as q",
      "select x -- trailing\n, y /* block */ , z",
      "select csv(a,b\n1,2) as c",
      "select f((a)) as g, ((b + c)) * d as h",
      "select t.transform(select x) as r",
      "select 1 +",
      "select (",
      "",
      "   ",
      ";;",
      "select 'unterminated",
      "select /* unterminated",
      "select a as __preserved__0__ -- c",
      "SELECT " + std::string(400, '(') + "1" + std::string(400, ')') + " AS deep",
      "SELECT " + std::string(3000, '(') + "1" + std::string(3000, ')') + " AS too_deep",
      "SELECT 1" +
          [] {
            // A flat chain of 2000 additions: the text becomes SELECT 1 + 0 + 1 and so on up to +
            // 1999 AS long_chain. It stresses length without brackets, where the two entries
            // before it stress nesting.
            std::string chain;
            for (int i = 0; i < 2000; ++i) chain += " + " + std::to_string(i);
            return chain;
          }() +
          " AS long_chain",
  };
  return queries;
}

// What one text gives: its actions and plan, or the error's type and code.
std::string outcome(const std::string& query) {
  // A request state for this call alone, so no flag or finding of an earlier query can leak into
  // the text that is compared. The context is declared before the scope that refers to it and so
  // outlives it.
  shared::RequestContext context;
  shared::RequestContextScope scope(context);
  // A fresh request has no collector, and its getter then returns null. The success path
  // dereferences that getter, so this must come first.
  init_strict_syntax_collector();
  try {
    const ParseActionsResult result = parse_actions(
        query, {.debug = false, .user_wrote_bind_sql = query_contains_user_bind_sql(query)});
    // Refusals of the user's text come back inside the result instead of being thrown. The prefix
    // keeps them apart from the thrown errors caught below.
    if (!result.is_success()) return "user error " + result.failure().code();
    const AntlrActions& parsed = result.unwrap();
    // The actions go out to dictionaries and back, so the construction from dictionaries is run on
    // each accepted query too, with its logs and comment plan carried along.
    AntlrActions actions = AntlrActions::from_dict_list(parsed.to_dict_list(), parsed.debug_logs,
                                                        parsed.comment_attachments);
    (void)actions.is_multistatement();
    // A schema violation marks the running test as failed but does not stop it, so each violation
    // of each action is reported.
    for (const AntlrAction& action : actions) {
      for (const std::string& violation : action_schema_violations(action.data))
        ADD_FAILURE() << violation << " in " << action.data.repr();
    }
    // The text begins with the bracket of the action list, which the first test uses to recognise
    // success. The comment plan and the strict-syntax findings are part of it, so a difference in
    // either between two runs shows up.
    return actions.to_dict_list().repr() + " " + actions.comment_attachments.repr() + " " +
           get_strict_syntax_collector()->to_dict_list().repr();
  } catch (const shared::LumoraError& e) {
    // Only the two error families of the engine are turned into text. Another exception type would
    // leave this function and fail the test, which is how a foreign error is noticed.
    return std::string(e.type_name()) + " " + e.code();
  } catch (const pycompat::Error& e) {
    return e.type_name();
  }
}

// Each query runs twice in the same process, each time in a new request state, and the two texts
// must be equal.
TEST(FrontEndCorpus, DeterministicAndNoCrash) {
  std::size_t accepted = 0;
  for (const std::string& query : corpus()) {
    // The nested entries run to thousands of characters, so the failure trace is cut to 80.
    SCOPED_TRACE(query.substr(0, 80));
    const std::string first = outcome(query);
    EXPECT_EQ(outcome(query), first);
    // Error outcomes start with an error type or with the words user error, so a leading bracket
    // means an action list.
    if (first.starts_with("[")) ++accepted;
  }
  // The well-formed queries of the corpus parse.
  EXPECT_GE(accepted, 15u);
  // An expression cut off after its operator must be refused through the result, not by an
  // exception, hence the expected prefix.
  EXPECT_TRUE(outcome("select 1 +").starts_with("user error SYNTAX-ERROR"));
}

// Mutations of the corpus (characters dropped, doubled, swapped or replaced by syntax
// characters) only ever give actions or engine errors.
TEST(FrontEndCorpus, MutationsNeverCrash) {
  // The seed is fixed and the standard defines the generator's sequence, so a failing round comes
  // back in the next run. Plain remainders are used because the library distributions may differ
  // between implementations.
  std::mt19937 random(20240515);
  const std::string alphabet = "()[]{},;:=.'\"`-/*+<>!|@# \n\tSELECTFROMWHEREASx1";
  for (int round = 0; round < 400; ++round) {
    // A copy is edited, so the shared corpus stays intact for later rounds.
    std::string query = corpus()[random() % 20];
    const int edits = 1 + static_cast<int>(random() % 4);
    // Erasing can leave the text empty, and the remainder by its size below would then divide by
    // zero.
    for (int e = 0; e < edits && !query.empty(); ++e) {
      const std::size_t at = random() % query.size();
      switch (random() % 4) {
        case 0:
          query.erase(at, 1);
          break;
        case 1:
          query.insert(at, 1, query[at]);
          break;
        case 2:
          query[at] = alphabet[random() % alphabet.size()];
          break;
        default:
          // Both positions may be the same, in which case this edit changes nothing.
          std::swap(query[at], query[random() % query.size()]);
          break;
      }
    }
    // The mutated text is found nowhere else, so it is traced in full.
    SCOPED_TRACE(query);
    const std::string result = outcome(query);
    // The outcome has text on each path, so the real checks are that the call returns at all and
    // that the schema check inside it stays quiet.
    EXPECT_FALSE(result.empty());
  }
}

}  // namespace
}  // namespace lumora::parser
