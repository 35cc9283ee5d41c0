// Two-stage prediction, records made on demand and the parse stack, over the fixture grammar.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "antlr4-runtime.h"
#include "fixture.hpp"
#include "lumora/_engine/native_parser/parse_stack.hpp"
#include "lumora/_engine/native_parser/record_text.hpp"

namespace lumora::native_parser {
namespace {

using native_parser_test::describe;

std::vector<std::string> records(const ParseResult& result) {
  std::vector<std::string> out;
  for (const ASTNode& node : result.nodes) out.push_back(describe(node));
  return out;
}

TEST(Prediction, OnlyRulesThatEndAtEofParseInTwoStages) {
  ASTBuilder builder(fixture_parser_binding());
  EXPECT_TRUE(builder.startRuleEndsAtEof("multiStatement"));
  EXPECT_TRUE(builder.startRuleEndsAtEof("singleStatement"));
  EXPECT_FALSE(builder.startRuleEndsAtEof("expression"));
  EXPECT_FALSE(builder.startRuleEndsAtEof("statement"));
}

// The same records and errors; the warnings of full-context prediction are full LL's own,
// unless the first stage fails and the second, a full LL parse, reports them.
TEST(Prediction, TwoStagesGiveTheRecordsAndErrorsOfFullLL) {
  struct Case {
    const char* text;
    const char* rule;
    bool warnings_either_way;  // the first stage fails (or does not run)
  } cases[] = {
      {"TWICE x y", "singleStatement", false},
      {"SELECT a, f(x, 2 * y) FROM t LIMIT 3; TWICE p q -- c", "multiStatement", false},
      {"TWICE x y z", "singleStatement", true},  // a syntax error after the ambiguity
      {"SELECT a b; TWICE x y", "multiStatement", true},
      {"TWICE x y", "expression", true},  // not a rule that ends at EOF
      {"a + 1 b", "expression", true},
      {"", "multiStatement", true},
  };
  ASTBuilder builder(fixture_parser_binding());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParseResult full = builder.parse(c.text, c.rule, false, true, Prediction::FullLL);
    const ParseResult two = builder.parse(c.text, c.rule, false, true, Prediction::TwoStage);
    EXPECT_EQ(records(two), records(full));
    EXPECT_EQ(describe(two.errors), describe(full.errors));
    EXPECT_EQ(describe(two.hidden_tokens), describe(full.hidden_tokens));
    if (c.warnings_either_way) {
      EXPECT_EQ(describe(two.warnings), describe(full.warnings));
    } else {
      EXPECT_FALSE(full.warnings.empty());
      EXPECT_TRUE(two.warnings.empty());
    }
  }
}

// Without error recovery the first error still ends the parse, after the first stage gave way.
TEST(Prediction, TwoStagesKeepBailingOut) {
  ASTBuilder builder(fixture_parser_binding());
  const ParseResult full =
      builder.parse("SELECT a b", "singleStatement", false, false, Prediction::FullLL);
  const ParseResult two =
      builder.parse("SELECT a b", "singleStatement", false, false, Prediction::TwoStage);
  ASSERT_EQ(two.errors.size(), 1u);
  EXPECT_EQ(describe(two.errors), describe(full.errors));
  EXPECT_TRUE(two.nodes.empty());
}

// The trace of a two-stage parse is the trace of the stage that built the tree.
TEST(Prediction, TraceOfTheStageThatCounts) {
  ASTBuilder builder(fixture_parser_binding());
  auto events = [&](const char* text, Prediction prediction) {
    const std::string trace =
        builder.parse(text, "singleStatement", true, true, prediction).trace_output;
    return trace.substr(0, trace.find("Timing breakdown"));
  };
  EXPECT_EQ(events("SELECT a", Prediction::TwoStage), events("SELECT a", Prediction::FullLL));
  EXPECT_EQ(events("SELECT a b", Prediction::TwoStage), events("SELECT a b", Prediction::FullLL));
}

TEST(Records, MadeLaterAreTheSameRecords) {
  const std::string text =
      "-- lead\nSELECT a + 1, f(x) FROM t /* mid */ LIMIT 2; SELECT 'z' -- tail";
  ASTBuilder builder(fixture_parser_binding());
  const ParseResult plain = builder.parse(text, "multiStatement");
  ASTBuilder::ParsedTree kept =
      builder.parseKeepingTree(text, "multiStatement", false, true, Prediction::FullLL, false);
  EXPECT_TRUE(kept.result.nodes.empty());
  EXPECT_EQ(describe(kept.result.hidden_tokens), describe(plain.hidden_tokens));
  EXPECT_EQ(parse_tree_size(kept.root), plain.nodes.size());
  builder.exportRecords(kept);
  EXPECT_EQ(records(kept.result), records(plain));
  builder.exportRecords(kept);  // once only
  EXPECT_EQ(kept.result.nodes.size(), plain.nodes.size());

  ASTBuilder::ParsedTree failed = builder.parseKeepingTree("SELECT a b c", "singleStatement", false,
                                                           false, Prediction::FullLL, false);
  builder.exportRecords(failed);
  EXPECT_TRUE(failed.result.nodes.empty());
  EXPECT_EQ(parse_tree_size(nullptr), 0u);
}

// The parse stack: one per thread, reused; a nested call runs in place; errors come back.
TEST(ParseStack, RunsOnALargeStackOfTheThread) {
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  const char* first_low = nullptr;
  std::size_t nested_size = 0;
  ASSERT_TRUE(run_on_parse_stack(
      [&] {
        EXPECT_GE(current_parse_stack_bytes(), kBytes);
        first_low = current_stack_bounds().low;
        char here;
        EXPECT_GE(&here, first_low);
        EXPECT_LT(&here, first_low + current_stack_bounds().size);
        // The stack is in use: a nested call is refused, and the caller runs it in place.
        EXPECT_FALSE(run_on_parse_stack([] {}, kBytes));
        nested_size = current_parse_stack_bytes();
      },
      kBytes));
  EXPECT_GE(nested_size, kBytes);
  EXPECT_EQ(current_parse_stack_bytes(), 0u);
  ASSERT_TRUE(
      run_on_parse_stack([&] { EXPECT_EQ(current_stack_bounds().low, first_low); }, kBytes));
  EXPECT_THROW(run_on_parse_stack([] { throw std::runtime_error("inside"); }, kBytes),
               std::runtime_error);
  // Deep recursion that would overflow an ordinary thread's stack.
  std::size_t reached = 0;
  ASSERT_TRUE(run_on_parse_stack(
      [&] {
        std::function<void(std::size_t)> descend = [&](std::size_t depth) {
          volatile char frame[4096];
          frame[0] = static_cast<char>(depth);
          if (depth < 8192) descend(depth + 1);
          reached = std::max(reached, depth + static_cast<std::size_t>(frame[0] & 0));
        };
        descend(0);
      },
      kBytes));
  EXPECT_EQ(reached, 8192u);
}

}  // namespace
}  // namespace lumora::native_parser
