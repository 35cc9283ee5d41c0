// The strict-syntax collector of a request, its readable message and the NON-STRICT comment.
#include <string>
#include <vector>

#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/parser/strict_syntax.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

// After the generated parser, whose TEST() accessors the test macro would rewrite.
#include <gtest/gtest.h>

namespace lumora::parser {
namespace {

using pycompat::Value;

// Builds one location entry in the shape that an infringement carries.
Value position(std::int64_t line, std::int64_t column) {
  return Value::dict({{Value("line"), Value(line)}, {Value("column"), Value(column)}});
}

// Each test runs in a request state of its own.
class StrictSyntax : public ::testing::Test {
 protected:
  // Stays above the scope, which refers to it and must be destroyed first.
  shared::RequestContext context_;
  shared::RequestContextScope scope_{context_};
};

TEST_F(StrictSyntax, MessageAndDictionaries) {
  StrictSyntaxCollector collector;
  // With no findings the frame of the message is still written around an empty list, which is why
  // three line breaks follow each other.
  EXPECT_EQ(collector.format_error_message(),
            "Strict syntax: 0 issues found.\n\n\nTo disable strict mode, add /* NON-STRICT */ to "
            "your query.");
  EXPECT_FALSE(collector.has_infringements());
  EXPECT_EQ(collector.to_dict_list(), Value::list());

  collector.add({"USE-ROW", "Use ROW() instead of STRUCT()", {position(3, 7), position(3, 20)}});
  EXPECT_EQ(collector.format_error_message(),
            "Strict syntax: 1 issue found.\n\n  1. [USE-ROW] Use ROW() instead of STRUCT() (line "
            "3, col 7)\n\n"
            "To disable strict mode, add /* NON-STRICT */ to your query.");
  // Without a position the message ends after its text, and the dictionary has no location key at
  // all.
  collector.add({"USE-ARRAY", "Use ARRAY", {}});
  collector.add(
      {"X", "line only", {Value::dict({{Value("line"), Value(0)}, {Value("column"), Value()}})}});
  EXPECT_EQ(collector.format_error_message(),
            "Strict syntax: 3 issues found.\n\n"
            "  1. [USE-ROW] Use ROW() instead of STRUCT() (line 3, col 7)\n"
            "  2. [USE-ARRAY] Use ARRAY\n"
            "  3. [X] line only (line 0)\n\n"
            "To disable strict mode, add /* NON-STRICT */ to your query.");
  EXPECT_EQ(collector.to_dict_list().repr(),
            "[{'code': 'USE-ROW', 'message': 'Use ROW() instead of STRUCT()', 'location': "
            "[{'line': 3, 'column': 7}, "
            "{'line': 3, 'column': 20}]}, {'code': 'USE-ARRAY', 'message': 'Use ARRAY'}, {'code': "
            "'X', 'message': "
            "'line only', 'location': [{'line': 0, 'column': None}]}]");
}

TEST_F(StrictSyntax, CollectorOfTheRequest) {
  // With no collector in the request a finding is silently dropped, so the collector has to be set
  // up before a parse whose findings matter.
  add_strict_infringement({"A", "dropped", {}});
  EXPECT_EQ(get_strict_syntax_collector(), nullptr);
  auto first = init_strict_syntax_collector();
  add_strict_infringement({"A", "kept", {}});
  // A second call replaces the request's collector with an empty one. The first stays alive
  // through the pointer held here and keeps its single finding.
  auto second = init_strict_syntax_collector();
  EXPECT_EQ(first->infringements.size(), 1u);
  EXPECT_TRUE(second->infringements.empty());
  EXPECT_EQ(get_strict_syntax_collector(), second);
  // The reset clears the collector with the rest of the request's state, so the getter is back to
  // null.
  shared::reset_context_vars();
  EXPECT_EQ(get_strict_syntax_collector(), nullptr);
}

TEST_F(StrictSyntax, NonStrictComment) {
  struct Case {
    const char* query;
    bool non_strict;
  };
  // The comment counts only if its whole text, trimmed and in either case, is NON-STRICT; extra
  // words spoil it. It may stand between statements. The same characters inside a string literal
  // do not count, nor does a block comment that is never closed, nor the line comment that ends
  // the text with no line break after it.
  const std::vector<Case> cases = {
      {"SELECT 1 AS A; /* non-strict */ SELECT 2 AS B", true},
      {"-- NON-STRICT\nSELECT 1 AS A", true},
      {"  --non-strict  \nSELECT 1 AS A", true},
      {"SELECT 1 AS A -- NON-STRICT", false},
      {"SELECT '/* NON-STRICT */' AS A", false},
      {"SELECT 1 AS A /* NON-STRICT, please */", false},
      {"SELECT 1 AS A /* NON-STRICT", false},
      {"SELECT 1 AS A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // The check turns the flag on but does not turn it off, so without this reset a true row would
    // carry over into the rows after it.
    shared::set_non_strict_mode(false);
    enforce_strict_syntax(c.query);
    EXPECT_EQ(shared::get_non_strict_mode(), c.non_strict);
  }
  // A flag that is already on survives a query without the comment.
  shared::set_non_strict_mode(true);
  enforce_strict_syntax("SELECT 1 AS A");
  EXPECT_TRUE(shared::get_non_strict_mode());
}

// A STRUCT type written with parentheses breaks two rules, reported in this order, with or
// without a NON-STRICT comment (the comment changes the request's flag, not the findings).
TEST_F(StrictSyntax, StructTypeFindingsFromAParse) {
  const auto names = listener_handlers().names();
  // The expected findings depend on the handler for this rule. While it is not registered the test
  // is skipped, since a failure would say nothing about the findings.
  if (std::find(names.begin(), names.end(), "exitRowType") == names.end()) {
    GTEST_SKIP() << "the listener's type handlers are not registered yet";
  }
  for (const char* query : {"SELECT CAST(A AS STRUCT(X INT)) AS B",
                            "/* NON-STRICT */ SELECT CAST(A AS STRUCT(X INT)) AS B"}) {
    SCOPED_TRACE(query);
    // Each query needs an empty collector, or the second would also hold the two codes of the
    // first.
    auto collector = init_strict_syntax_collector();
    // Strict findings do not make the parse fail here. They are gathered beside a successful
    // result.
    ASSERT_TRUE(parse_actions(query, {}).is_success());
    std::vector<std::string> codes;
    for (const StrictSyntaxInfringement& infringement : collector->infringements)
      codes.push_back(infringement.code);
    // The vectors are compared whole, so a changed order or a repeated code fails as well.
    EXPECT_EQ(codes, (std::vector<std::string>{"USE-ROW", "USE-ANGLE-BRACKETS-ROW"}));
  }
}

}  // namespace
}  // namespace lumora::parser
