// The engine's lexer gives the generated lexer's token stream, token by token, in linear
// time on the inputs that read ahead.
#include "grammar_fixture.hpp"

#include <chrono>
#include <random>

#include "lumora/_engine/native_parser/direct_lexer.hpp"
#include "lumora/_engine/native_parser/grammar_lexer.hpp"
#include "support/growth.hpp"

namespace {

using grammar_test::OmrelLexer;
using lumora::native_parser::GuardedOmrelLexer;

// Every field of every token, EOF included.
template <class Lexer>
std::vector<std::string> tokens_of(const std::string& text) {
  antlr4::ANTLRInputStream input(text);
  Lexer lexer(&input);
  lexer.removeErrorListeners();
  antlr4::CommonTokenStream tokens(&lexer);
  tokens.fill();
  std::vector<std::string> out;
  for (antlr4::Token* token : tokens.getTokens()) {
    out.push_back(grammar_test::token_fields(*token));
  }
  return out;
}

TEST(GuardedLexer, SameTokensAsTheGeneratedLexer) {
  const char* const inputs[] = {"",
                                "/",
                                "*",
                                "/*",
                                "*/",
                                "/**/",
                                "/*/",
                                "/**",
                                "/***/",
                                "/*/*/",
                                "//*",
                                "/*/ */",
                                "/* a */",
                                "/*X",
                                "/*X/*X",
                                "/*X*/ /*Y",
                                "a /* b */ c /* d",
                                "*/ /*",
                                "/* a */ /* b",
                                "/*\n*/\n/*\nX",
                                "SELECT 1 /* one */ + 2 /* two",
                                "SELECT '/*' || '*/' /* x",
                                "-- /* \n/* x\n*/ /*",
                                "\xc3\xa9/*x",
                                "/*\xc3\xa9*/\xc3\xa9/*\xc3\xa9",
                                "\xf0\x9f\x98\x80 /* \xe2\x82\xac */ /*",
                                "A/*B*/C/*D",
                                "/*+ hint */ SELECT /*+ other",
                                "JDBC/CATALOGS /* x",
                                "X */ /* Y */ /* Z"};
  for (const char* text : inputs) {
    SCOPED_TRACE(text);
    EXPECT_EQ(tokens_of<GuardedOmrelLexer>(text), tokens_of<OmrelLexer>(text));
  }
}

// Random texts over the characters that matter here, and some that do not; the characters
// that start no token ("#", "\x01") and the unclosed quotes take the lexer's error recovery.
TEST(GuardedLexer, SameTokensOnRandomTexts) {
  const std::string alphabet[] = {"/", "*",  "X",  " ", "\n", "'",  "-",    "\xc3\xa9",
                                  "1", "/*", "*/", "#", "`",  "\"", "\x01", "SELECT"};
  std::mt19937 random(20240607);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 14);
    for (int i = 0; i < length; ++i) text += alphabet[random() % std::size(alphabet)];
    SCOPED_TRACE(text);
    ASSERT_EQ(tokens_of<GuardedOmrelLexer>(text), tokens_of<OmrelLexer>(text));
  }
}

// A lexer that is reset, or given another input, looks for the last "*/" of that input.
TEST(GuardedLexer, ResetAndNewInputForgetTheOldInput) {
  antlr4::ANTLRInputStream first("/* a */");
  antlr4::ANTLRInputStream second("/* a");
  GuardedOmrelLexer lexer(&first);
  EXPECT_EQ(lexer.nextToken()->getType(), OmrelLexer::BRACKETED_COMMENT);
  lexer.setInputStream(&second);
  EXPECT_EQ(lexer.nextToken()->getType(), OmrelLexer::SLASH);
  first.seek(0);
  lexer.setInputStream(&first);
  EXPECT_EQ(lexer.nextToken()->getType(), OmrelLexer::BRACKETED_COMMENT);
}

// Each form that reads ahead lexes in time that grows linearly with its length
// (unterminated comments took quadratic time), in the guarded lexer and in the hand-written
// one.
template <class Lexer>
void expect_linear_time_on_inputs_that_read_ahead() {
  const char* const pieces[] = {"/*X",     "/*",   "/* */ /*", "'X",     "\"X",
                                "`X",      "U&'X", "X'X",      "-- X\n", "BIND  ",
                                "IF NOT ", "1E",   "1.",       "ABC_1@", "UP TO "};
  for (const char* piece : pieces) {
    SCOPED_TRACE(piece);
    auto lex = [&](std::size_t size) {
      std::string text;
      while (text.size() < size) text += piece;
      antlr4::ANTLRInputStream input(text);
      Lexer lexer(&input);
      lexer.removeErrorListeners();
      antlr4::CommonTokenStream tokens(&lexer);
      tokens.fill();
      EXPECT_GT(tokens.size(), 1u);
    };
    EXPECT_LT(lumora::testing_support::time_growth(lex, 50 * 1024),
              lumora::testing_support::kLinearGrowthBound);
  }
}

TEST(GuardedLexer, LinearTimeOnInputsThatReadAhead) {
  expect_linear_time_on_inputs_that_read_ahead<GuardedOmrelLexer>();
}

TEST(DirectLexer, LinearTimeOnInputsThatReadAhead) {
  expect_linear_time_on_inputs_that_read_ahead<lumora::native_parser::DirectOmrelLexer>();
}

// The generated lexer builds its automaton's tables on first use. Each case runs in a
// process of its own (the threadsafe death-test style runs the test binary again), so the
// reader it names is the first one there: it must find the tables built.
struct FirstReader {
  const char* name;
  bool (*reads)();
};

template <class Lexer>
bool lexes_select() {
  antlr4::ANTLRInputStream input("SELECT A");
  Lexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  tokens.fill();
  return tokens.size() == 4 && tokens.get(2)->getType() == OmrelLexer::IDENTIFIER;
}

class FirstTableReader : public testing::TestWithParam<FirstReader> {};

TEST_P(FirstTableReader, FindsTheTablesBuilt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(GetParam().reads() ? 0 : 1), testing::ExitedWithCode(0), "")
      << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Readers, FirstTableReader,
    testing::Values(FirstReader{"generated lexer", lexes_select<OmrelLexer>},
                    FirstReader{"guarded lexer", lexes_select<GuardedOmrelLexer>},
                    FirstReader{"token names",
                                [] {
                                  antlr4::ANTLRInputStream input;
                                  OmrelLexer lexer(&input);
                                  return lexer.getTokenNames().size() == 437 &&
                                         lexer.getATN().getNumberOfDecisions() > 0;
                                }}),
    [](const testing::TestParamInfo<FirstReader>& info) {
      std::string name = info.param.name;
      for (char& c : name) c = c == ' ' ? '_' : c;
      return name;
    });

}  // namespace
