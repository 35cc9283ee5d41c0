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
#include "lumora/_engine/components/parser/strict_syntax.hpp"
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
      // A script with comments is parsed statement by statement, and its comment plan is
      // the plan of the whole text's tree: the node hashes count the nodes of the statements
      // before, and the comments after the last separator and the end of input belong to
      // the script.
      "-- before the first\nSELECT 1 AS A;\nSELECT 2 AS B",
      "SELECT 1 AS A; -- after the first\nSELECT 2 AS B -- after the last\n",
      "SELECT 1 AS A;\n-- leading the second\nSELECT\n  X AS B, -- item\n  Y AS C;\n-- after it "
      "all",
      "SELECT 1 AS A; SELECT 2 AS B; /* after the last separator */",
      "SELECT A, /* inside */ B FROM T WHERE A > 1 -- filter\n; SELECT C AS D",
      // The fast parser leaves this statement to the generated parser.
      "SELECT 1 AS A; -- refused\nSELECT A OR B AND C OR NOT D AND E, NOT NOT F -- tail\n;",
      "SELECT '--' AS A; SELECT '/*' AS B",
      "-- SQL\nSELECT 1 AS A; SELECT 2 AS B",
      "SELECT 1 AS A; -- open\nSELECT (2",
      "SELECT 1 AS A;; -- two separators\nSELECT 2 AS B",
      // Select items name their anchors from their aliases and bindings.
      "SELECT A AS X, -- named\n  B := C + 1 -- bound\nFOR T AS U -- binding\n; SELECT K AS M",
      "SELECT P + Q AS S -- sum\nFOR (P, Q) := BIND_VALUES(U) -- pair\n; SELECT 1 AS Z -- z",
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

// Nested input costs time and trace in proportion to its size, in plain and debug mode:
// full-context prediction, node texts and trace records once grew with size times depth.
std::string nested_case(std::size_t depth) {
  std::string text = "SELECT ";
  for (std::size_t i = 0; i < depth; ++i) text += "CASE WHEN B > " + std::to_string(i) + " THEN ";
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += " ELSE 0 END";
  return text + " AS X";
}
std::string and_chain(std::size_t terms) {
  std::string text = "SELECT ";
  for (std::size_t i = 0; i < terms; ++i)
    text += (i > 0 ? " AND B > " : "B > ") + std::to_string(i);
  return text + " AS X";
}

TEST(FastRoad, NestedInputIsLinearInBothModes) {
  struct Shape {
    const char* name;
    std::string (*text)(std::size_t);
    std::size_t n;
  };
  for (const Shape& shape :
       {Shape{"nested CASE", nested_case, 12}, Shape{"AND chain", and_chain, 100}}) {
    for (const bool debug : {false, true}) {
      SCOPED_TRACE(std::string(shape.name) + (debug ? " debug" : " plain"));
      ParserOpts opts;
      opts.debug = debug;
      std::size_t logs = 0;
      auto parse = [&](std::size_t size) {
        const ParseActionsResult result = parse_actions(shape.text(size), opts);
        ASSERT_TRUE(result.is_success());
        logs = result.unwrap().debug_logs ? result.unwrap().debug_logs->size() : 0;
      };
      EXPECT_LT(testing_support::time_growth(parse, shape.n), testing_support::kLinearGrowthBound);
      if (debug) {
        parse(shape.n);
        const std::size_t small = logs;
        parse(4 * shape.n);
        EXPECT_LT(static_cast<double>(logs), 5.0 * static_cast<double>(small));
      }
    }
  }
}

// Comment attachment costs time in proportion to the script: each comment looks at the few
// lines around it, never at every node of the script.
TEST(FastRoad, CommentAttachmentIsLinear) {
  auto script = [](std::size_t statements) {
    std::string text;
    for (std::size_t i = 0; i < statements; ++i) {
      const std::string n = std::to_string(i);
      text += "-- statement " + n + "\nSELECT ROUND(P_" + n + " * 1.25, 2) AS G_" + n +
              ", -- gross\n  CASE WHEN Q > 10 THEN 'B' ELSE 'O' END AS S_" + n +
              ",\n  COALESCE(D, 0) + T_" + n + " AS E_" + n + ";\n";
    }
    return text;
  };
  auto parse = [&](std::size_t statements) {
    const ParseActionsResult result = parse_actions(script(statements), {});
    ASSERT_TRUE(result.is_success());
    ASSERT_EQ(
        result.unwrap().comment_attachments.as_dict().find("attached_comments")->as_list().size(),
        2 * statements);
  };
  EXPECT_LT(testing_support::time_growth(parse, 12), testing_support::kLinearGrowthBound);
}

// A script without comments is parsed and walked one statement at a time. Its actions,
// positions, statement numbers and errors are those of the whole text parsed at once (the
// full road); a syntax error in any statement comes before a listener error in an earlier
// one, and the script's strict-syntax findings are the full road's.
TEST(StatementRoad, SameOutcomeAsTheFullRoad) {
  // Levels left open in one statement's raw SQL count for the next one's nesting limit.
  auto raw_then_nested = [](std::size_t open, std::size_t nested) {
    std::string text = "SELECT K FOR K := BIND_SQL( SELECT ";
    for (std::size_t i = 0; i < open; ++i) text += "CASE ";
    return text + "AS K ); " + nested_case(nested);
  };
  const std::string texts[] = {
      raw_then_nested(300, 150),
      raw_then_nested(300, 250),
      "SELECT 1 AS A;",
      "SELECT 1 AS A; SELECT 2 AS B;  \n ",
      "SELECT 1 AS A;\nCREATE FEATURE F AS 3.14;\nUSE NS; SELECT F AS G;\r\nEXPLAIN",
      "EXPLAIN; FORMAT;",
      "SELECT 'a;b' AS A;\n  SELECT \"c;d\" AS B",
      "SELECT STRUCT[4, 5] AS S; SELECT LIST[3] AS L",
      // errors: syntax, listener, and a syntax error after a listener error
      "SELECT 1 AS A; SELECT (2 AS B; SELECT 3 AS C",
      "SELECT COUNT(DISTINCT *) AS C; SELECT 2 AS B",
      "SELECT COUNT(DISTINCT *) AS C; SELECT 2 AS; SELECT 3 AS D",
      "SELECT STRUCT[4, 5] AS S; SELECT 1 AS",
      // empty statements
      ";",
      "; SELECT 1 AS A",
      "SELECT 1 AS A;;",
      "SELECT 1 AS A; ; SELECT 2 AS B",
      " ; ",
  };
  auto with_findings = [](const std::string& text, bool full) {
    shared::RequestContext context;
    context.debug_mode = full;
    shared::RequestContextScope scope(context);
    const std::shared_ptr<StrictSyntaxCollector> strict = init_strict_syntax_collector();
    const std::string out = outcome(text);
    return out + " strict " + strict->to_dict_list().repr();
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 120));
    EXPECT_EQ(with_findings(text, false), with_findings(text, true));
  }
}

// The statement numbers and positions of a long script are those of its place in the whole
// text, and its time grows linearly with its length.
TEST(StatementRoad, LongScriptsAreLinear) {
  auto script = [](std::size_t statements) {
    std::string text;
    for (std::size_t i = 0; i < statements; ++i)
      text += "SELECT UNNEST(a" + std::to_string(i) + ") AS \"v\";\n";
    return text;
  };
  {
    const ParseActionsResult result = parse_actions(script(300), {});
    ASSERT_TRUE(result.is_success());
    std::string last;  // the actions of the last statement
    for (const AntlrAction& action : *result.unwrap().actions) {
      if (action.get("query_num").repr() == "299") last += action.data.repr();
    }
    EXPECT_NE(last.find("'start_line': 300, 'start_column': 14"), std::string::npos) << last;
  }
  auto parse = [&](std::size_t statements) {
    ASSERT_TRUE(parse_actions(script(statements), {}).is_success());
  };
  EXPECT_LT(testing_support::time_growth(parse, 200), testing_support::kLinearGrowthBound);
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
