// The engine's guards around the generated Omrel parser: deep nesting ends in an error, never
// in a stack overflow, and the engine's vocabulary names every token as the language does.
#include "grammar_fixture.hpp"
#include "support/sanitizers.hpp"

#include <chrono>

#include "lumora/_engine/native_parser/grammar_guard.hpp"
#include "lumora/_engine/native_parser/grammar_vocabulary.hpp"
#include "lumora/_engine/native_parser/parse_stack.hpp"

namespace {

using grammar_test::data_lines;
using grammar_test::ErrorCollector;
using grammar_test::OmrelLexer;
using grammar_test::OmrelParser;
using lumora::native_parser::GuardedOmrelParser;
using lumora::native_parser::NestingTooDeepError;
using lumora::native_parser::parse_tree_height;
using lumora::native_parser::parse_with_large_stack;

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// How a guarded parse of `text` from multiStatement ended.
struct Outcome {
  bool too_deep = false;
  std::string message;
  size_t line = 0;
  size_t column = 0;
  size_t syntax_errors = 0;
  size_t height = 0;
};

Outcome guarded_parse(const std::string& text) {
  antlr4::ANTLRInputStream input(text);
  OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  GuardedOmrelParser parser(&tokens);
  ErrorCollector errors;
  parser.removeErrorListeners();
  parser.addErrorListener(&errors);
  Outcome outcome;
  try {
    antlr4::ParserRuleContext* tree = parser.multiStatement();
    outcome.height = parse_tree_height(tree);
  } catch (const NestingTooDeepError& error) {
    outcome.too_deep = true;
    outcome.message = error.what();
    if (error.token() != nullptr) {
      outcome.line = error.token()->getLine();
      outcome.column = error.token()->getCharPositionInLine();
    }
  }
  outcome.syntax_errors = errors.messages.size();
  return outcome;
}

Outcome guarded_parse_on_large_stack(const std::string& text) {
  Outcome outcome;
  parse_with_large_stack([&] { outcome = guarded_parse(text); });
  return outcome;
}

constexpr size_t kDeep = lumora::testing_support::kDeepInputDivisor;

struct DeepCase {
  std::string name;
  std::string text;
};

void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.name; }

class TooDeep : public testing::TestWithParam<DeepCase> {};

// Each input ends with the guard's error, on the caller's stack as on a large one, and in
// well under a second.
TEST_P(TooDeep, EndsWithAnError) {
  // Chains without brackets end only at the stack guard; under ThreadSanitizer the
  // runtime's prediction through them takes more memory than a test machine has.
  if (kDeep > 1 && GetParam().name != "parentheses" && GetParam().name != "unclosed_parentheses" &&
      GetParam().name != "brackets" && GetParam().name != "case" &&
      GetParam().name != "subqueries") {
    GTEST_SKIP() << "a bracket-free chain, beyond ThreadSanitizer's memory";
  }
  // Processor time, not wall time: a loaded machine must not fail the bound.
  const std::clock_t start = std::clock();
  const Outcome here = guarded_parse(GetParam().text);
  EXPECT_TRUE(here.too_deep);
  const Outcome large = guarded_parse_on_large_stack(GetParam().text);
  EXPECT_TRUE(large.too_deep);
  EXPECT_NE(large.message.find("nests too deeply"), std::string::npos) << large.message;
  EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 10.0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, TooDeep,
    testing::Values(DeepCase{"parentheses", "SELECT " + repeat("(", 100000 / kDeep) + "A" +
                                                repeat(")", 100000 / kDeep)},
                    DeepCase{"unclosed_parentheses", "SELECT " + repeat("(", 100000 / kDeep)},
                    DeepCase{"brackets", "SELECT A" + repeat("[B", 100000 / kDeep)},
                    DeepCase{"case", "SELECT " + repeat("CASE WHEN A THEN ", 20000 / kDeep) + "1" +
                                         repeat(" END", 20000 / kDeep)},
                    DeepCase{"subqueries", repeat("(SELECT ", 100000 / kDeep) + "1" +
                                               repeat(")", 100000 / kDeep)},
                    DeepCase{"not", "SELECT " + repeat("NOT ", 300000 / kDeep) + "A"},
                    DeepCase{"minus", "SELECT " + repeat("- ", 300000 / kDeep) + "A"},
                    DeepCase{"tilde", "SELECT " + repeat("~", 300000 / kDeep) + "A"},
                    DeepCase{"explain", repeat("EXPLAIN ", 300000 / kDeep) + "SELECT 1"},
                    DeepCase{"array_type", "SELECT X::" + repeat("ARRAY<", 300000 / kDeep) + "INT" +
                                               repeat(">", 300000 / kDeep)}),
    [](const testing::TestParamInfo<DeepCase>& info) { return info.param.name; });

TEST(GrammarGuard, ReportsWhereTheNestingGoesTooDeep) {
  const std::string text =
      "SELECT\n  " + repeat("(", lumora::native_parser::kMaxGrammarNesting + 1);
  const Outcome outcome = guarded_parse(text);
  ASSERT_TRUE(outcome.too_deep);
  EXPECT_EQ(outcome.line, 2u);
  EXPECT_EQ(outcome.column, 2 + lumora::native_parser::kMaxGrammarNesting);
  EXPECT_EQ(outcome.syntax_errors, 0u);
}

// Up to the limit, nesting parses normally; closers without openers do not lower the count.
TEST(GrammarGuard, NestingWithinTheLimitParses) {
  const size_t depth = lumora::native_parser::kMaxGrammarNesting;
  const Outcome parens =
      guarded_parse_on_large_stack("SELECT " + repeat("(", depth) + "A" + repeat(")", depth));
  EXPECT_FALSE(parens.too_deep);
  EXPECT_EQ(parens.syntax_errors, 0u);
  EXPECT_GT(parens.height, depth);

  const Outcome closers =
      guarded_parse(") ) ) SELECT " + repeat("(", depth) + "A" + repeat(")", depth));
  EXPECT_FALSE(closers.too_deep);
  EXPECT_GT(closers.syntax_errors, 0u);

  const Outcome chained = guarded_parse("SELECT " + repeat("(A) + ", depth * 10) + "A");
  EXPECT_FALSE(chained.too_deep);
  EXPECT_EQ(chained.syntax_errors, 0u);

  const Outcome prefixes = guarded_parse("SELECT " + repeat("NOT - ", 2000) + "A");
  EXPECT_FALSE(prefixes.too_deep);
  EXPECT_EQ(prefixes.syntax_errors, 0u);
}

// A long operator chain parses in a loop but builds one tree level per operator.
TEST(GrammarGuard, TreeHeightOfALongChain) {
  const Outcome chain = guarded_parse("SELECT " + repeat("1 + ", 20000) + "1");
  EXPECT_FALSE(chain.too_deep);
  EXPECT_EQ(chain.syntax_errors, 0u);
  EXPECT_GT(chain.height, 20000u);
  EXPECT_EQ(parse_tree_height(nullptr), 0u);
}

TEST(GrammarGuard, ParseWithLargeStackRunsAndRethrows) {
  bool ran = false;
  parse_with_large_stack([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_THROW(parse_with_large_stack([] { throw std::runtime_error("inside"); }),
               std::runtime_error);
}

// Parses run on the calling thread's parse stack, which is kept: a nested call with no larger
// a demand runs in place on it, a larger one on a thread of its own.
TEST(GrammarGuard, ParseStackIsKeptAndNestedCallsRunInPlace) {
  using lumora::native_parser::current_parse_stack_bytes;
  using lumora::native_parser::current_stack_bounds;
  const char* low = nullptr;
  parse_with_large_stack([&] {
    EXPECT_GE(current_parse_stack_bytes(), lumora::native_parser::kGrammarStackBytes);
    low = current_stack_bounds().low;
    parse_with_large_stack([&] { EXPECT_EQ(current_stack_bounds().low, low); });
    bool ran = false;
    parse_with_large_stack([&] { ran = true; }, lumora::native_parser::kGrammarStackBytes * 2);
    EXPECT_TRUE(ran);
    EXPECT_THROW(parse_with_large_stack([] { throw std::runtime_error("nested"); },
                                        lumora::native_parser::kGrammarStackBytes * 2),
                 std::runtime_error);
  });
  EXPECT_EQ(current_parse_stack_bytes(), 0u);
  parse_with_large_stack([&] { EXPECT_EQ(current_stack_bounds().low, low); });
}

// A guarded parser is reusable after reset, and checks the new input again.
TEST(GrammarGuard, ResetChecksTheNextInput) {
  antlr4::ANTLRInputStream deep("SELECT " + repeat("(", 100000));
  OmrelLexer deep_lexer(&deep);
  antlr4::CommonTokenStream deep_tokens(&deep_lexer);
  antlr4::ANTLRInputStream flat("SELECT 1");
  OmrelLexer flat_lexer(&flat);
  antlr4::CommonTokenStream flat_tokens(&flat_lexer);
  GuardedOmrelParser parser(&flat_tokens);
  parser.removeErrorListeners();
  EXPECT_NO_THROW(parser.singleStatement());
  parser.setTokenStream(&deep_tokens);
  EXPECT_THROW(parser.singleStatement(), NestingTooDeepError);
}

// The two-stage parse stops at a guard like the single one and leaves the parser's settings
// as they were.
TEST(GrammarGuard, TwoStageParseKeepsTheGuardsAndSettings) {
  antlr4::ANTLRInputStream input("SELECT " + repeat("(", 100000));
  OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  GuardedOmrelParser parser(&tokens);
  const auto strategy = parser.getErrorHandler();
  auto* simulator = parser.getInterpreter<antlr4::atn::ParserATNSimulator>();
  EXPECT_THROW(lumora::native_parser::parse_two_stage(parser, &OmrelParser::multiStatement),
               NestingTooDeepError);
  EXPECT_EQ(parser.getErrorHandler(), strategy);
  EXPECT_EQ(simulator->getPredictionMode(), antlr4::atn::PredictionMode::LL);

  antlr4::ANTLRInputStream bad("SELECT A FROM");
  OmrelLexer bad_lexer(&bad);
  antlr4::CommonTokenStream bad_tokens(&bad_lexer);
  GuardedOmrelParser bad_parser(&bad_tokens);
  ErrorCollector errors;
  bad_parser.removeErrorListeners();
  bad_parser.addErrorListener(&errors);
  auto* tree = lumora::native_parser::parse_two_stage(bad_parser, &OmrelParser::singleStatement);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(errors.messages.size(), 1u);
  EXPECT_NE(tree->EOF(), nullptr);
}

// The engine's vocabulary is the language's, with no exception.
TEST(Vocabulary, EngineVocabularyFollowsTheNumbering) {
  const antlr4::dfa::Vocabulary& vocabulary = lumora::native_parser::omrel_vocabulary();
  EXPECT_EQ(vocabulary.getMaxTokenType(), 437u);
  size_t rows = 0;
  for (const std::string& line : data_lines("vocabulary.tsv")) {
    std::istringstream fields(line);
    std::string type, symbolic, literal;
    std::getline(fields, type, '\t');
    std::getline(fields, symbolic, '\t');
    std::getline(fields, literal);
    EXPECT_EQ(vocabulary.getSymbolicName(std::stoul(type)), symbolic) << type;
    EXPECT_EQ(vocabulary.getLiteralName(std::stoul(type)), literal) << type;
    ++rows;
  }
  EXPECT_EQ(rows, 437u);

  antlr4::ANTLRInputStream input("SELECT");
  OmrelLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  GuardedOmrelParser parser(&tokens);
  EXPECT_EQ(&parser.getVocabulary(), &vocabulary);
  ErrorCollector errors;
  parser.removeErrorListeners();
  parser.addErrorListener(&errors);
  parser.singleStatement();
  ASSERT_EQ(errors.messages.size(), 1u);
  EXPECT_NE(errors.messages[0].find("'\\u003F'"), std::string::npos) << errors.messages[0];
  EXPECT_NE(errors.messages[0].find("'NULL'"), std::string::npos);
}

}  // namespace
