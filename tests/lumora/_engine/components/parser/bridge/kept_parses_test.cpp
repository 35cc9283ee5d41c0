// The request entry's parse of a text met again on the thread: a copy of the actions kept for
// it, for the same text and BIND_SQL flag only, that the steps after the parse cannot change.
#include "lumora/_engine/components/parser/kept_parses.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumora/_engine/components/parser/strict_syntax.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace lumora::parser {
namespace {

using pycompat::Value;

// A request state of its own, outside debug mode and keeping no debug record, as the request
// entry sets it up for a request without debugging.
class Request {
 public:
  Request() : scope_(context_) { context_.debug_records_dropped = true; }

 private:
  shared::RequestContext context_;
  shared::RequestContextScope scope_;
};

std::vector<Value> dicts_of(const ParseActionsResult& result) {
  std::vector<Value> out;
  for (const AntlrAction& action : result.unwrap()) out.push_back(action.data);
  return out;
}

std::vector<Value> parsed_afresh(const std::string& text, const ParserOpts& opts = {}) {
  return dicts_of(parse_actions(text, opts));
}

// The text parsed twice: the second parse is kept, and the next one is a copy of it.
void keep(const std::string& text, const ParserOpts& opts = {}) {
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(parse_request_actions(text, opts).is_success());
}

// The writes the steps after a parse make into its actions: an entry set on an action (a
// listing's filter), and a call's parameter list filled up to the function's parameters.
void set_an_action_entry(const AntlrActions& actions, int request) {
  for (const AntlrAction& action : actions)
    const_cast<AntlrAction&>(action).set("written_after_the_parse", Value(request));
}
void fill_up_call_params(const AntlrActions& actions, int /*request*/) {
  for (const AntlrAction& action : actions) {
    const Value features = action.get("features");
    if (!features.is_list()) continue;
    for (const Value& feature : features.as_list()) {
      if (!feature.is_dict()) continue;  // a selection lists the names it selects
      if (const Value* params = feature.as_dict().find("params"); params != nullptr)
        params->as_list().append(Value());
    }
  }
}

TEST(KeptParses, AKeptParseIsCopiedForEachRequestThatWritesIntoItsActions) {
  const std::string text = "WITH X := INPUT(BIGINT) SELECT X + 1 AS Y FOR X := BIND_VALUE(2)";
  for (const auto& write : {set_an_action_entry, fill_up_call_params}) {
    Request request;
    const std::vector<Value> fresh = parsed_afresh(text);
    // Neither the parse that is kept nor a request's actions taken from it passes such a
    // write on to the next request.
    for (int i = 0; i < 4; ++i) {
      ParseActionsResult result = parse_request_actions(text, {});
      ASSERT_TRUE(result.is_success());
      EXPECT_EQ(dicts_of(result), fresh) << "request " << i;
      write(result.unwrap(), i);
    }
  }
}

TEST(KeptParses, AKeptParseHoldsAllThatTheParseRecorded) {
  // Besides the actions: the comment attachment plan, and where each statement ends (which
  // tells the formatter the statement a comment of no definite place belongs to).
  const std::string text =
      "SELECT 1 AS A /* a */; /* mid */ SELECT TRANSFORM(ZIP(ARRAY(1, 2) AS V) USING "
      "(SELECT SUM(V) AS S) WITH (METHOD /* c */ = 'CORRELATED')) AS T";
  Request request;
  const ParseActionsResult fresh = parse_actions(text, {});
  ASSERT_TRUE(fresh.is_success());
  ASSERT_EQ(fresh.unwrap().statement_stops.size(), 2u);
  for (int i = 0; i < 3; ++i) {
    const ParseActionsResult result = parse_request_actions(text, {});
    ASSERT_TRUE(result.is_success());
    EXPECT_TRUE(result.unwrap() == fresh.unwrap()) << "request " << i;
    EXPECT_EQ(result.unwrap().statement_stops, fresh.unwrap().statement_stops) << "request " << i;
  }
}

TEST(KeptParses, ARequestDifferingInWhatTheParseReadsIsParsedItself) {
  Request request;
  const std::string text = "SELECT K + 1 AS A FOR K := BIND_SQL(SELECT 1 AS K)";
  keep(text);
  // One literal of another value, at the same places.
  const std::string other = "SELECT K + 2 AS A FOR K := BIND_SQL(SELECT 1 AS K)";
  const ParseActionsResult changed = parse_request_actions(other, {});
  ASSERT_TRUE(changed.is_success());
  EXPECT_EQ(dicts_of(changed), parsed_afresh(other));
  EXPECT_NE(dicts_of(changed), parsed_afresh(text));
  // The same text where the user's BIND_SQL is refused.
  const ParseActionsResult refused = parse_request_actions(text, {.user_wrote_bind_sql = true});
  ASSERT_FALSE(refused.is_success());
  EXPECT_EQ(refused.failure().code(), "USE-BIND-COLUMNS");
}

TEST(KeptParses, AParseThatRecordsAStrictSyntaxInfringementRecordsItEachTime) {
  Request request;
  const std::string text = "SELECT INPUT(ARRAY(BIGINT)) AS A";
  for (int i = 0; i < 3; ++i) {
    const auto collector = init_strict_syntax_collector();
    ASSERT_TRUE(parse_request_actions(text, {}).is_success());
    ASSERT_EQ(collector->infringements.size(), 1u) << "request " << i;
    EXPECT_EQ(collector->infringements[0].code, "USE-ANGLE-BRACKETS-ARRAY");
  }
}

}  // namespace
}  // namespace lumora::parser
