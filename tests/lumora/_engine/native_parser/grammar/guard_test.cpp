// The engine's guards around the generated Omrel parser: deep nesting ends in an error, never
// in a stack overflow, and the engine's vocabulary names every token as the language does.
#include "grammar_fixture.hpp"
#include "support/sanitizers.hpp"

#include <chrono>
#include <cstring>
#include <ctime>

#include <sys/mman.h>
#include <unistd.h>

#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/native_parser/fast_parser.hpp"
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
  // Chains that the token check does not count end only at the stack guard; under
  // ThreadSanitizer the runtime's prediction through them takes more memory than a test
  // machine has.
  if (kDeep > 1 && (GetParam().name == "explain" || GetParam().name == "array_type")) {
    GTEST_SKIP() << "a chain that only the stack guard ends, beyond ThreadSanitizer's memory";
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

  // A run of prefix operators as long as the limit; runs that an operand ends do not add up.
  const Outcome prefixes = guarded_parse("SELECT " + repeat("NOT - ", depth / 2) + "A");
  EXPECT_FALSE(prefixes.too_deep);
  EXPECT_EQ(prefixes.syntax_errors, 0u);
  const Outcome runs = guarded_parse("SELECT " + repeat("NOT NOT A AND - - B = 1 AND ", depth));
  EXPECT_FALSE(runs.too_deep);
}

// A run of prefix operators counts one level per operator, on top of the brackets open
// around it; the error names the operator that crosses the limit.
TEST(GrammarGuard, PrefixRunsCountAsNesting) {
  const size_t limit = lumora::native_parser::kMaxGrammarNesting;
  struct Case {
    std::string name;
    std::string text;
    size_t column;  // of the operator that crosses the limit; 0: within the limit
  };
  const Case cases[] = {
      {"not", "SELECT " + repeat("NOT ", limit + 1) + "A", 7 + 4 * limit},
      {"minus", "SELECT (" + repeat("- ", limit) + "A)", 8 + 2 * (limit - 1)},
      {"binary plus first", "SELECT A " + repeat("+ ", limit + 2) + "B", 9 + 2 * (limit + 1)},
      {"minus after a word", "SELECT " + repeat("- ", limit + 1) + "A", 0},
      {"binary plus before a bracket", "SELECT " + repeat("(1 + ", limit) + "1", 0},
      {"tilde", "SELECT " + repeat("~", limit + 1) + "A", 7 + limit},
      {"mixed", "SELECT " + repeat("NOT ", limit - 2) + "- ~ +A", 7 + 4 * (limit - 2) + 4},
      {"within brackets", "SELECT (((" + repeat("NOT ", limit - 2) + "A)))", 10 + 4 * (limit - 3)},
      {"run at the limit in a bracket", "SELECT (" + repeat("NOT ", limit - 1) + "A)", 0},
      {"comments between", "SELECT " + repeat("NOT /* c */ ", limit) + "A", 0},
      {"runs broken by operands", "SELECT " + repeat("NOT A = - ", limit) + "B", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = guarded_parse(c.text);
    EXPECT_EQ(outcome.too_deep, c.column != 0) << outcome.message;
    if (c.column == 0) continue;
    EXPECT_EQ(outcome.line, 1u);
    EXPECT_EQ(outcome.column, c.column);
    EXPECT_NE(outcome.message.find("prefix operators"), std::string::npos) << outcome.message;
    EXPECT_EQ(outcome.syntax_errors, 0u);
  }
}

// The whole parse road, fast parser and stages, refuses a run past the limit before any
// prediction, with its place; below the limit it parses. Prediction through a run in a
// parenthesised feature body used to take seconds for a few thousand operators.
TEST(GrammarGuard, PrefixRunsPastTheLimitEndTheParseRoad) {
  using lumora::native_parser::Prediction;
  const size_t limit = lumora::native_parser::kMaxGrammarNesting;
  lumora::native_parser::ASTBuilder builder;
  for (const bool trace : {false, true}) {
    for (const char* op : {"NOT ", "~ "}) {
      SCOPED_TRACE(std::string(op) + (trace ? "traced" : "plain"));
      const std::string body = "CREATE FEATURES IN NS AS (SELECT ";
      const auto deep = builder.parse(body + repeat(op, limit) + "G AS X)", "multiStatement", trace,
                                      true, Prediction::TwoStage);
      ASSERT_EQ(deep.errors.size(), 1u);
      EXPECT_NE(deep.errors[0].message.find("nests too deeply"), std::string::npos);
      EXPECT_EQ(deep.errors[0].column,
                static_cast<int32_t>(body.size() + std::strlen(op) * (limit - 1)));
      const auto within = builder.parse(body + repeat(op, limit - 1) + "G AS X)", "multiStatement",
                                        trace, true, Prediction::TwoStage);
      EXPECT_TRUE(within.errors.empty());
    }
  }
}

// Processor seconds of one parse of `text` on the road of parse_actions.
double road_seconds(lumora::native_parser::ASTBuilder& builder, const std::string& text) {
  const std::clock_t start = std::clock();
  builder.parse(text, "multiStatement", false, true, lumora::native_parser::Prediction::TwoStage);
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// The work grows linearly with a NOT run in a parenthesised feature body, below the limit
// and past it (where the token check ends the parse). Each size is parsed once, smaller
// first: the runtime's prediction caches hold what a parse of a run has worked out, which a
// longer run reuses in part. The texts past the limit repeat for the timer's resolution.
TEST(GrammarGuard, PrefixRunCostGrowsLinearly) {
  lumora::native_parser::ASTBuilder builder;
  // A form that no other test here parses with a NOT run: a parse of a longer run would
  // leave this one's prediction worked out already.
  const auto text = [](size_t n) {
    return "CREATE FEATURE F AS (SELECT " + repeat("NOT ", n) + "G := 1 ORDER BY G LIMIT 3)";
  };
  const double short_run = road_seconds(builder, text(110));
  const double long_run = road_seconds(builder, text(440));
  EXPECT_LT(long_run, 12 * short_run + 0.05) << short_run << " s, then " << long_run << " s";
  double past[2] = {0, 0};
  for (int i = 0; i < 20; ++i) {
    past[0] += road_seconds(builder, text(1000));
    past[1] += road_seconds(builder, text(4000));
  }
  EXPECT_LT(past[1], 12 * past[0] + 0.05) << past[0] << " s, then " << past[1] << " s";
}

// A long operator chain parses in a loop but builds one tree level per operator.
TEST(GrammarGuard, TreeHeightOfALongChain) {
  const Outcome chain = guarded_parse("SELECT " + repeat("1 + ", 20000) + "1");
  EXPECT_FALSE(chain.too_deep);
  EXPECT_EQ(chain.syntax_errors, 0u);
  EXPECT_GT(chain.height, 20000u);
  EXPECT_EQ(parse_tree_height(nullptr), 0u);
}

// A parse listener that does nothing: the parser measures its trees while one follows it.
struct Follower : antlr4::tree::ParseTreeListener {
  void visitTerminal(antlr4::tree::TerminalNode*) override {}
  void visitErrorNode(antlr4::tree::ErrorNode*) override {}
  void enterEveryRule(antlr4::ParserRuleContext*) override {}
  void exitEveryRule(antlr4::ParserRuleContext*) override {}
};

// One guarded parser over a text, with the objects its tree refers to.
struct Measured {
  explicit Measured(const std::string& text)
      : input(text), lexer(&input), tokens(&lexer), parser(&tokens) {
    parser.removeErrorListeners();
  }
  antlr4::ANTLRInputStream input;
  OmrelLexer lexer;
  antlr4::CommonTokenStream tokens;
  GuardedOmrelParser parser;
};

// The height that the parser measures while building a tree is never below the tree's, on
// the generated parser's roads (rule events, left recursion, recovered trees with error
// nodes) and on the fast parser's; for a tree of ordinary shape it stays within the
// exporter's limit, so that the tree need not be walked.
TEST(TreeHeight, MeasuredAsTheTreeIsBuilt) {
  using lumora::native_parser::kMaxTreeHeight;
  struct Case {
    std::string text;
    bool fast;      // the fast parser builds this tree
    bool ordinary;  // the measure stays within the limit
  };
  const Case cases[] = {
      {"SELECT 1", true, true},
      {"SELECT A + B * C - D AS X FROM T WHERE A AND B OR NOT C", true, true},
      {"SELECT " + repeat("1 + ", 3000) + "1", true, false},
      {"SELECT A" + repeat(" AND B", 300) + repeat(" OR C", 300), true, true},
      {"SELECT " + repeat("A * 2 + 1 AS X, ", 200) + "B", true, true},
      {"SELECT X" + repeat("[1]", 200) + repeat(".F", 200), false, true},
      {"SELECT F(" + repeat("G(1, ", 60) + "2" + repeat(")", 61), false, true},
      {"SELECT " + repeat("NOT ", 500) + "A", false, true},
      {"SELECT " + repeat("- ~", 250) + "A", false, true},
      {"SELECT " + repeat("(", 300) + "A" + repeat(")", 300), false, true},
      {"SELECT " + repeat("CASE WHEN A THEN ", 50) + "1" + repeat(" END", 50), false, true},
      {"SELECT CAST(X AS " + repeat("ARRAY<", 50) + "INT" + repeat(">", 50) + ")", false, true},
      {"SELECT X::INT" + repeat("[]", 80), false, true},
      {repeat("EXPLAIN ", 40) + "SELECT 1", false, true},
      {"SELECT A; SELECT B + C; SELECT D", true, true},
      {"", false, true},
      {"SELECT (1 + 2", false, true},
      {"SELECT 1 ) + ", false, true},
      {"SELECT A FROM WHERE", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const auto check = [&](const GuardedOmrelParser& parser, antlr4::ParserRuleContext* tree) {
      const size_t height = parse_tree_height(tree);
      EXPECT_GE(parser.built_tree_height(), height);
      if (c.ordinary) {
        EXPECT_LE(parser.built_tree_height(), kMaxTreeHeight);
      }
    };
    for (bool two_stage : {false, true}) {
      SCOPED_TRACE(two_stage ? "two stages" : "LL");
      Measured m(c.text);
      Follower follower;
      m.parser.addParseListener(&follower);
      antlr4::ParserRuleContext* tree = nullptr;
      parse_with_large_stack([&] {
        tree = two_stage
                   ? lumora::native_parser::parse_two_stage(m.parser, &OmrelParser::multiStatement)
                   : m.parser.multiStatement();
      });
      check(m.parser, tree);
    }
    SCOPED_TRACE("fast");
    Measured m(c.text);
    antlr4::ParserRuleContext* tree =
        lumora::native_parser::fast_parse("multiStatement", m.parser, m.tokens);
    if (c.fast) {
      EXPECT_NE(tree, nullptr);
    }
    if (tree != nullptr) check(m.parser, tree);
  }
}

// Without a parse listener the parser does not see its rules end and measures nothing;
// a new parse forgets the last one's height.
TEST(TreeHeight, UnmeasuredParsesSayZero) {
  Measured m("SELECT 1 + 2");
  ASSERT_NE(m.parser.multiStatement(), nullptr);
  EXPECT_EQ(m.parser.built_tree_height(), 0u);

  Measured followed("SELECT 1 + 2");
  Follower follower;
  followed.parser.addParseListener(&follower);
  followed.parser.multiStatement();
  EXPECT_GT(followed.parser.built_tree_height(), 0u);
  followed.parser.removeParseListeners();
  followed.parser.reset();
  followed.parser.multiStatement();
  EXPECT_EQ(followed.parser.built_tree_height(), 0u);
}

// A tree taller than the exporter takes is refused with the same error, message and
// position on every road: the fast parser's (two-stage prediction; operator chains), the
// generated parser's two stages (prefix chains and nested calls, which the fast parser
// leaves to it) and full LL. One level less than the limit parses.
TEST(TreeHeight, TooTallTreesAreRefusedWhereTheLimitIsCrossed) {
  using lumora::native_parser::ASTBuilder;
  using lumora::native_parser::kMaxTreeHeight;
  using lumora::native_parser::Prediction;
  ASTBuilder builder;
  // The height of a tree, and the levels that one more operator adds.
  const auto height_of = [&](const std::string& text) {
    ASTBuilder::ParsedTree parsed =
        builder.parseKeepingTree(text, "multiStatement", false, true, Prediction::FullLL, false);
    size_t height = 0;
    builder.binding().run([&] { height = parse_tree_height(parsed.root); });
    return height;
  };
  struct Case {
    const char* name;
    std::string (*text)(size_t levels);
  };
  const Case cases[] = {
      {"chain", [](size_t n) { return "SELECT 1" + repeat(" + 1", n) + " AS A"; }},
      {"prefix",
       [](size_t n) {
         return "SELECT\n  " + repeat(repeat("NOT ", 100) + "(", n) + "A" + repeat(")", n) +
                " AS B";
       }},
      {"calls", [](size_t n) { return "SELECT " + repeat("F(1, ", n) + "2" + repeat(")", n); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t base = height_of(c.text(0));
    const size_t step = height_of(c.text(1)) - base;
    ASSERT_GT(step, 0u);
    ASSERT_EQ(height_of(c.text(2)), base + 2 * step);
    // The most levels within the limit, and one more.
    const size_t fits = (kMaxTreeHeight - base) / step;
    const std::string within = c.text(fits);
    const std::string beyond = c.text(fits + 1);
    const size_t tall = base + (fits + 1) * step;
    // Where the limit is crossed: the first token of the first node, in pre-order, that
    // lies deeper than the limit.
    size_t line = 0;
    size_t column = 0;
    {
      Measured m(beyond);
      parse_with_large_stack([&] {
        std::vector<std::pair<antlr4::tree::ParseTree*, size_t>> pending{
            {m.parser.multiStatement(), 1}};
        while (!pending.empty() && line == 0) {
          auto [node, level] = pending.back();
          pending.pop_back();
          if (level > kMaxTreeHeight) {
            const antlr4::misc::Interval span = node->getSourceInterval();
            const antlr4::Token* first = m.tokens.get(span.a);
            line = first->getLine();
            column = first->getCharPositionInLine();
          }
          for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            pending.emplace_back(*it, level + 1);
        }
      });
    }
    ASSERT_NE(line, 0u);
    for (Prediction prediction : {Prediction::TwoStage, Prediction::FullLL}) {
      const auto parse = [&](const std::string& text) {
        return builder.parse(text, "multiStatement", false, true, prediction);
      };
      EXPECT_TRUE(parse(within).errors.empty());
      const auto refused = parse(beyond);
      ASSERT_EQ(refused.errors.size(), 1u);
      EXPECT_TRUE(refused.nodes.empty());
      EXPECT_EQ(refused.errors[0].message, "Exception during parsing: the expression nests " +
                                               std::to_string(tall) + " levels deep; at most " +
                                               std::to_string(kMaxTreeHeight) + " are supported");
      EXPECT_EQ(refused.errors[0].line, static_cast<int32_t>(line));
      EXPECT_EQ(refused.errors[0].column, static_cast<int32_t>(column));
    }
  }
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

// Recurses until `bytes` of stack are used; returns an address in the deepest frame.
[[gnu::noinline]] std::uintptr_t descend(std::size_t bytes) {
  volatile char frame[512];
  frame[0] = 1;
  if (bytes <= sizeof frame) return reinterpret_cast<std::uintptr_t>(&frame[0]);
  const std::uintptr_t deepest = descend(bytes - sizeof frame);
  frame[1] = 2;  // not a tail call: every frame stays on the stack
  return deepest;
}

bool page_resident(std::uintptr_t address) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  unsigned char resident = 0;
  void* start = reinterpret_cast<void*>(address & ~(page - 1));
  return mincore(start, page, &resident) == 0 && (resident & 1) != 0;
}

// Pages that a deep call touched far below the parse stack's top are handed back when it
// returns, a normal or a thrown return alike; shallow calls keep using the stack after it.
TEST(GrammarGuard, ParseStackHandsBackTheDeepPages) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "thrown" : "returned");
    std::uintptr_t deepest = 0;
    auto deep = [&] {
      deepest = descend(std::size_t{6} << 20);
      EXPECT_TRUE(page_resident(deepest));
      if (throws) throw std::runtime_error("deep");
    };
    if (throws) {
      EXPECT_THROW(parse_with_large_stack(deep), std::runtime_error);
    } else {
      parse_with_large_stack(deep);
    }
    ASSERT_NE(deepest, 0u);
    EXPECT_FALSE(page_resident(deepest));
    bool ran = false;
    parse_with_large_stack([&] { ran = descend(std::size_t{64} << 10) != 0; });
    EXPECT_TRUE(ran);
  }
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
