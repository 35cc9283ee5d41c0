#pragma once
// Guards that let any input text go through the generated Omrel parser without exhausting
// the stack.
//
// The generated rule functions recurse once per nested rule, and adaptive prediction reads
// ahead through nested brackets with stacks of rule contexts as deep as the nesting, which
// the runtime walks recursively. Three guards bound that:
//
// - Before the first rule runs, GuardedOmrelParser checks the token stream: more than
//   `max_nesting` levels open at once end the parse at once, before any prediction. A level
//   is an open parenthesis, bracket or CASE keyword without its closing token, or one prefix
//   operator (NOT, -, +, ~) of a run of them: a run nests one rule per operator, and
//   prediction that reads through a run (a parenthesised feature body is told from a
//   parenthesised expression only at its end) builds a new state per operator.
// - Every rule entry checks the stack that the parse's rules have used and ends the parse
//   beyond kRuleStackBudget, or beyond half of the thread's stack when that is smaller
//   (other forms still nest rules without brackets, such as EXPLAIN EXPLAIN ...). The rest
//   of the stack stays free for the runtime's own recursion and for walking the tree.
// - parse_with_large_stack runs a whole parse, and whatever walks its tree, on a large
//   stack, so that the limit does not depend on the caller's thread.
//
// A guard that trips throws NestingTooDeepError, a parse cancellation: no rule function
// catches it, so it leaves the entry rule like the runtime's bail-out error, and the tree
// built so far must not be used. Trees that a parse returns can still be deep where an
// operator chain is long (A + B + ... builds one level per operator); the parser measures
// each tree's height as it builds it (built_tree_height), and parse_tree_height measures a
// finished tree without recursion for callers that walk trees recursively.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "OmrelParser.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/native_parser/cancellation.hpp"
#include "lumora/_engine/native_parser/node_arena.hpp"
#include "lumora/_engine/native_parser/tree_height.hpp"

namespace lumora::native_parser {

// Nesting levels that may be open at once: open parentheses, brackets and CASE keywords,
// and the prefix operators of the run that ends at a token.
inline constexpr std::size_t kMaxGrammarNesting = 500;

// Stack that the rule functions of one parse may use (far more than the nesting limit needs).
inline constexpr std::size_t kRuleStackBudget = std::size_t{16} << 20;

// Stack of the thread that parse_with_large_stack starts. Under ThreadSanitizer, which keeps
// shadow memory for every stack page and heap object a deep parse touches, a smaller stack
// ends too deep input sooner and keeps such a parse within a few hundred megabytes.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kGrammarStackBytes = std::size_t{32} << 20;
#else
inline constexpr std::size_t kGrammarStackBytes = std::size_t{256} << 20;
#endif

// The input nests deeper than a parse may follow.
class NestingTooDeepError : public CancelledAtToken {
 public:
  using CancelledAtToken::CancelledAtToken;
};

// +1 for a token type that opens a nesting level (LEFT_PAREN, LEFT_BRACKET, CASE), -1 for
// one that closes a level (RIGHT_PAREN, RIGHT_BRACKET, END), else 0.
int nesting_step(std::size_t token_type);

// Whether a token of this type may be a prefix operator: NOT, MINUS, PLUS or TILDE (MINUS
// and PLUS are binary operators too).
bool is_prefix_operator(std::size_t token_type);

// Whether a MINUS or PLUS after a token of this type can only be a prefix operator: the
// token is a symbol that no operand ends with (an opening bracket, a comma, an operator).
// After a word, which may be a name, and after a closing symbol it may be binary.
bool no_operand_ends_with(std::size_t token_type);

// Counts the nesting of the default-channel tokens of a text, one at a time: the open
// parentheses, brackets and CASE keywords (see nesting_step), and within them the run of
// prefix operators that ends at the token. A run ends at any other token; its operators
// count as levels while it lasts. A MINUS or PLUS starts a run only where it cannot be a
// binary operator (see no_operand_ends_with), so a binary one is never counted.
class NestingCounter {
 public:
  explicit NestingCounter(std::size_t max_nesting = kMaxGrammarNesting) : most_(max_nesting) {}

  // Counts the token; true when it opens level `max_nesting` + 1.
  bool crosses(std::size_t token_type) {
    const std::uint8_t traits = nesting_traits(token_type);
    if (traits == 0) {
      // A word or a number, the commonest tokens: it ends a run and opens nothing.
      run_ = 0;
      after_operator_ = false;
      return false;
    }
    const bool prefix =
        (traits & kPrefix) != 0 && (run_ > 0 || after_operator_ || (traits & kBinaryToo) == 0);
    run_ = prefix ? run_ + 1 : 0;
    after_operator_ = (traits & kNoOperandEnds) != 0;
    if ((traits & kOpens) != 0) return ++depth_ > most_;
    if ((traits & kCloses) != 0 && depth_ > 0) --depth_;
    return run_ > 0 && depth_ + run_ > most_;
  }

  // What the count reads of a token type, a bit each: nesting_step (kOpens, kCloses),
  // is_prefix_operator (kPrefix; kBinaryToo for MINUS and PLUS, binary operators too) and
  // no_operand_ends_with (kNoOperandEnds). One look-up per token.
  enum Trait : std::uint8_t {
    kOpens = 1,
    kCloses = 2,
    kPrefix = 4,
    kBinaryToo = 8,
    kNoOperandEnds = 16,
  };
  static constexpr std::size_t kTraitTypes = 1024;  // the grammar's token types are fewer
  static std::uint8_t nesting_traits(std::size_t token_type) {
    return token_type < kTraitTypes ? kTraits[token_type] : 0;
  }

 private:
  static const std::array<std::uint8_t, kTraitTypes> kTraits;

  std::size_t most_;
  std::size_t depth_ = 0;
  std::size_t run_ = 0;
  bool after_operator_ = true;  // at the start of the text
};

// Reads the whole token stream and returns the first default-channel token that opens
// nesting level `max_nesting` + 1 as NestingCounter counts, or null when the input stays
// within the limit.
antlr4::Token* find_excess_nesting(antlr4::BufferedTokenStream& tokens,
                                   std::size_t max_nesting = kMaxGrammarNesting);

// The generated parser with the nesting guards. Use it in place of omrel::OmrelParser and
// call the entry rules as usual; a guard that trips throws NestingTooDeepError out of the
// entry rule. The nesting check needs a buffered token stream (CommonTokenStream); over any
// other token stream only the stack guard applies.
//
// While a parse listener follows the parse (the rule events are what the parser measures
// by), the parser measures the height of the tree each entry rule builds; a tree built for
// it by another road (the fast parser) is noted with note_built_tree_height.
class GuardedOmrelParser : public omrel::OmrelParser, public MeasuresTrees {
 public:
  explicit GuardedOmrelParser(antlr4::TokenStream* input,
                              std::size_t max_nesting = kMaxGrammarNesting);

  // The vocabulary of omrel_vocabulary(), so that error messages name tokens as the language
  // does.
  antlr4::dfa::Vocabulary& getVocabulary() const override;

  void reset() override;
  void enterRule(antlr4::ParserRuleContext* context, std::size_t state,
                 std::size_t rule_index) override;
  void enterRecursionRule(antlr4::ParserRuleContext* context, std::size_t state,
                          std::size_t rule_index, int precedence) override;

  // The runtime's tree building, without its dynamic_cast of the parent context at every
  // rule (a parent is always a ParserRuleContext, or null for the outermost rule).
  void enterOuterAlt(antlr4::ParserRuleContext* context, std::size_t alternative) override;
  void pushNewRecursionContext(antlr4::ParserRuleContext* context, std::size_t state,
                               std::size_t rule_index) override;
  void unrollRecursionContexts(antlr4::ParserRuleContext* parent) override;

  std::size_t built_tree_height() const override;
  // The tree that the last parse returned was built for this parser by another road and is
  // `height` tall (as TreeHeightMeter gives it; 0: not measured).
  void note_built_tree_height(std::size_t height);

  // Where the fast parser places the nodes it makes for this parser: they live as long as
  // those of the parser's tree tracker, until reset() or the parser's end.
  NodeArena& fast_nodes() { return fast_nodes_; }

  // The parse listeners' events as the runtime sends them, but the rule's own enter and exit
  // methods (a dynamic_cast of the listener per rule) reach only the listeners of the
  // grammar's listener class, the only ones they do anything for.
  void triggerEnterRuleEvent() override;
  void triggerExitRuleEvent() override;
  void addParseListener(antlr4::tree::ParseTreeListener* listener) override;
  void removeParseListener(antlr4::tree::ParseTreeListener* listener) override;
  void removeParseListeners() override;

 protected:
  void addContextToParseTree() override;

 private:
  void check_before_rule();
  // An entry rule begins: the measure starts afresh.
  void start_measure_if_outermost();

  // Whether each parse listener, in the order of the parser's list, is a grammar listener.
  const std::vector<bool>& rule_listeners();

  std::size_t max_nesting_;
  std::vector<bool> rule_listeners_;
  bool nesting_checked_ = false;
  std::uintptr_t first_rule_frame_ = 0;  // where the parse's outermost rule runs
  TreeHeightMeter meter_;
  std::size_t noted_height_ = 0;
  NodeArena fast_nodes_;
};

// The runtime's bail-out strategy without its report: the first syntax error ends the parse
// with a ParseCancellationException and reaches no error listener.
class QuietBailErrorStrategy : public antlr4::BailErrorStrategy {
 public:
  void reportError(antlr4::Parser*, const antlr4::RecognitionException&) override {}
};

// Calls the entry rule `entry` on `parser` in two stages: first with SLL prediction and
// QuietBailErrorStrategy, which predicts from the caches far more often; when that stage
// meets a syntax error, the token stream is rewound and the rule runs again with full LL
// prediction and the parser's own error strategy, which reports the errors to the parser's
// listeners as a single LL parse would. A parse that the first stage completes is the parse
// the second would give (a conflict that SLL settles wrongly ends in a syntax error), so the
// tree is the same either way; only the runtime's reports of full-context prediction and of
// ambiguities, which are not syntax errors, do not reach the listeners then.
// NestingTooDeepError leaves either stage at once.
//
// Only for the entry rules that end with EOF: the rule expression may stop before the end of
// the input, and where SLL and LL read different lengths of it they give different trees.
template <class Context>
Context* parse_two_stage(omrel::OmrelParser& parser, Context* (omrel::OmrelParser::*entry)()) {
  static_assert(std::is_same_v<Context, omrel::OmrelParser::MultiStatementContext> ||
                    std::is_same_v<Context, omrel::OmrelParser::SingleStatementContext>,
                "two-stage parsing needs an entry rule that ends with EOF");
  auto* simulator = parser.getInterpreter<antlr4::atn::ParserATNSimulator>();
  const antlr4::atn::PredictionMode mode = simulator->getPredictionMode();
  const Ref<antlr4::ANTLRErrorStrategy> strategy = parser.getErrorHandler();
  auto restore = [&] {
    simulator->setPredictionMode(mode);
    parser.setErrorHandler(strategy);
  };
  simulator->setPredictionMode(antlr4::atn::PredictionMode::SLL);
  parser.setErrorHandler(std::make_shared<QuietBailErrorStrategy>());
  try {
    Context* tree = (parser.*entry)();
    restore();
    return tree;
  } catch (const NestingTooDeepError&) {
    restore();
    throw;
  } catch (const antlr4::ParseCancellationException&) {
    restore();
  }
  simulator->setPredictionMode(antlr4::atn::PredictionMode::LL);
  parser.reset();  // rewinds the token stream and frees the first stage's tree
  return (parser.*entry)();
}

// Runs `parse` on a stack that is `stack_bytes` long and returns when it has; what `parse`
// throws is thrown again on the calling thread. The stack is the calling thread's parse
// stack (see parse_stack.hpp), kept from one call to the next; a call made while `parse`
// runs, with no larger a demand, runs in place. Only when that stack cannot be had does
// `parse` run on a new thread with such a stack, and when no such thread can be started,
// on the calling thread (the guards still hold, with the caller's stack).
void parse_with_large_stack(const std::function<void()>& parse,
                            std::size_t stack_bytes = kGrammarStackBytes);

}  // namespace lumora::native_parser
