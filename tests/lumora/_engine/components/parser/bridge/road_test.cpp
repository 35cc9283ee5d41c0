// The fast road of the parse entry: outside debug mode it parses in two stages and makes
// node records only for a text with comments; what it returns is what the full road (a
// request that keeps debug artefacts) returns.
#include <gtest/gtest.h>

#include "support/growth.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace lumora::parser {
namespace {

// The actions and the comment plan, or the user error, as text.
std::string outcome(const std::string& text) {
  const ParseActionsResult result = parse_actions(text, {});
  std::string out;
  if (!result.is_success()) {
    for (const std::string& part :
         {std::string("error"), result.failure().code(), result.failure().message(),
          result.failure().location().repr()}) {
      out += part;
      out += ' ';
    }
    return out;
  }
  out = "actions";
  for (const AntlrAction& action : *result.unwrap().actions) {
    out += ' ';
    out += action.data.repr();
  }
  out += " comments ";
  out += result.unwrap().comment_attachments.repr();
  return out;
}

std::string full_road_outcome(const std::string& text) {
  shared::RequestContext context;
  context.debug_mode = true;
  shared::RequestContextScope scope(context);
  return outcome(text);
}

TEST(FastRoad, SameOutcomeAsTheFullRoad) {
  const char* const texts[] = {
      "SELECT 1 AS A",
      "SELECT 1 AS A;\n\tSELECT 2 AS B\r\n",
      "-- the first\nSELECT 1 AS A -- trailing\n",
      "SELECT /* inside */ 1 AS A; /* between */ SELECT 2 AS B",
      "/* NON-STRICT */ SELECT 1 AS A",
      "-- SQL\nSELECT 1 AS A",
      "SELECT 4 /* 2 AS A",
      "SELECT CASE WHEN A > 1 THEN 'x' /* why */ ELSE 'y' END AS C, CAST(B AS VARCHAR) AS D -- end",
      "SELECT 1 +",
      "SELECT (1 -- open\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    shared::RequestContext context;
    shared::RequestContextScope scope(context);
    EXPECT_EQ(outcome(text), full_road_outcome(text));
  }
}

// A text without comments has the empty plan of the comment attachment.
TEST(FastRoad, EmptyCommentPlanWithoutComments) {
  shared::RequestContext context;
  shared::RequestContextScope scope(context);
  const ParseActionsResult result = parse_actions("SELECT 1 AS A;\n SELECT 2 AS B", {});
  ASSERT_TRUE(result.is_success());
  EXPECT_EQ(result.unwrap().comment_attachments.repr(),
            "{'attached_comments': [], 'unrecognized_comments': []}");
}

// Unterminated comments no longer take quadratic time: they end in a syntax error, in time
// that grows linearly with their length.
TEST(FastRoad, UnterminatedCommentsFailFast) {
  auto text = [](std::size_t size) {
    std::string out = "SELECT 1 AS A ";
    while (out.size() < size) out += "/*X";
    return out;
  };
  auto parse = [&](std::size_t size) {
    const ParseActionsResult result = parse_actions(text(size), {});
    ASSERT_FALSE(result.is_success());
    EXPECT_EQ(result.failure().code(), "SYNTAX-ERROR");
  };
  parse(200 * 1024);
  EXPECT_LT(testing_support::time_growth(parse, 50 * 1024), testing_support::kLinearGrowthBound);
}

// Threads parse at once, each on its own parse stack, and agree.
TEST(FastRoad, ThreadsParseAtOnce) {
  const std::string text =
      "SELECT ROUND(A * 1.5, 2) AS X, CASE WHEN B > 3 THEN 'hi' ELSE 'lo' END AS Y -- c\n; SELECT "
      "C AS Z";
  const std::string expected = outcome(text);
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  for (std::string& result : seen) {
    threads.emplace_back([&text, &result] {
      shared::RequestContext context;
      shared::RequestContextScope scope(context);
      for (int i = 0; i < 20; ++i) result = outcome(text);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& result : seen) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace lumora::parser
