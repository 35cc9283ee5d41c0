// The syntax error listener: error and warning records.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "lumora/_engine/native_parser/error_listener.hpp"

namespace lumora::native_parser {
namespace {

using testing_support::parseFixture;

// Runs short fixture inputs through the parser, or calls the listener directly, and checks the
// records left in its errors and warnings. Syntax errors arrive with a position, the expected
// tokens and the stack of open rules, while the runtime's prediction reports arrive as warnings
// and leave the errors alone. The last test passes null arguments, which shows the value a field
// falls back to when its source is absent.
TEST(ErrorListener, SyntaxErrorsCarryPositionsExpectationsAndTheRuleStack) {
  auto result = parseFixture("SELECT a +");
  ASSERT_EQ(result.errors.size(), 1u);
  const ParseError& e = result.errors[0];
  EXPECT_EQ(e.code, "SYNTAX_ERROR");
  EXPECT_EQ(e.message,
            "mismatched input '<EOF>' expecting {'(', '-', STRING, INTEGER_VALUE, IDENTIFIER}");
  EXPECT_EQ(e.line, 1);
  // The input has ten characters, indexes 0 to 9. The end-of-input token therefore starts at 10
  // and stops at 9, one before its start.
  EXPECT_EQ(e.column, 10);
  EXPECT_EQ(e.start_index, 10);
  EXPECT_EQ(e.stop_index, 9);
  EXPECT_EQ(e.offending_symbol, "<EOF>");
  EXPECT_EQ(e.expected_tokens, "'(', '-', STRING, INTEGER_VALUE, IDENTIFIER");
  EXPECT_EQ(e.rule_stack,
            "singleStatement > statement > selectItem > expression > valueExpression > "
            "valueExpression");
  EXPECT_TRUE(result.warnings.empty());

  // An error in the start rule itself: one name; the end of input listed first.
  auto top = parseFixture("SELECT 1 )");
  ASSERT_FALSE(top.errors.empty());
  EXPECT_EQ(top.errors[0].rule_stack, "singleStatement");
  EXPECT_EQ(top.errors[0].offending_symbol, ")");
  auto multi = parseFixture("SELECT 1 )", "multiStatement");
  EXPECT_EQ(multi.errors.at(0).expected_tokens.rfind("EOF, ';'", 0), 0u)
      << multi.errors[0].expected_tokens;
}

TEST(ErrorListener, PredictionReportsAreWarnings) {
  auto result = parseFixture("TWICE x  y");
  EXPECT_TRUE(result.errors.empty());
  ASSERT_EQ(result.warnings.size(), 2u);
  EXPECT_EQ(result.warnings[0].code, "FULL_CONTEXT");
  // The message has four spaces where the input has two, as joining the texts of x, the whitespace
  // token and y with single spaces gives: 1 + 2 + 1.
  EXPECT_EQ(result.warnings[0].message,
            "Full context attempt for rule 'twice' with input 'x    y'");
  EXPECT_EQ(result.warnings[1].code, "AMBIGUITY");
  EXPECT_EQ(result.warnings[1].message,
            "Grammar ambiguity detected for rule 'twice' with input 'x    y'");
  for (const ParseError& w : result.warnings) {
    EXPECT_EQ(w.rule_stack, "twice");
    EXPECT_EQ(w.line, 0);
    EXPECT_EQ(w.column, 0);
    // Token positions, the hidden whitespace between them counted.
    EXPECT_EQ(w.start_index, 2);
    EXPECT_EQ(w.stop_index, 4);
  }
}

TEST(ErrorListener, FallsBackWithoutRecognizerTokenOrRange) {
  CustomOmrelErrorListener listener;
  listener.syntaxError(nullptr, nullptr, 3, 4, "bad", nullptr);
  ASSERT_EQ(listener.errors.size(), 1u);
  const ParseError& e = listener.errors[0];
  EXPECT_EQ(e.line, 3);
  EXPECT_EQ(e.column, 4);
  EXPECT_EQ(e.message, "bad");
  EXPECT_EQ(e.start_index, -1);
  EXPECT_EQ(e.stop_index, -1);
  EXPECT_EQ(e.offending_symbol, "");
  EXPECT_EQ(e.expected_tokens, "");
  EXPECT_EQ(e.rule_stack, "");

  // The report needs a real DFA, so a parser is built over empty input. The stream, lexer, tokens
  // and parser each refer to the one before, so they must be declared in this order.
  antlr4::ANTLRInputStream input("");
  auto lexer = fixture_parser_binding().makeLexer(input);
  antlr4::CommonTokenStream tokens(lexer.get());
  auto parser = fixture_parser_binding().makeParser(tokens);
  const antlr4::dfa::DFA& dfa =
      parser->getInterpreter<antlr4::atn::ParserATNSimulator>()->decisionToDFA.at(0);
  // The range runs from 1 to 0 and there is no recognizer, so neither a rule name nor input text
  // can be found.
  listener.reportContextSensitivity(nullptr, dfa, 1, 0, 2, nullptr);
  ASSERT_EQ(listener.warnings.size(), 1u);
  EXPECT_EQ(listener.warnings[0].message,
            "Context sensitivity detected in rule '<unknown>' with input '<unknown>', "
            "prediction: 2");
  EXPECT_EQ(listener.warnings[0].rule_stack, "<unknown>");
  EXPECT_TRUE(listener.errors.size() == 1u);
}

}  // namespace
}  // namespace lumora::native_parser
