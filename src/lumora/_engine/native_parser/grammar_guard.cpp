#include "lumora/_engine/native_parser/grammar_guard.hpp"

#include "OmrelParserListener.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <vector>

#include "lumora/_engine/native_parser/grammar_vocabulary.hpp"
#include "lumora/_engine/native_parser/parse_stack.hpp"

namespace lumora::native_parser {

namespace {

// The lowest stack address that rule functions may reach on the stack the parse runs on:
// half of the stack is left to the runtime's own recursion below the rules. Zero when the
// stack's extent is unknown, which disables the guard.
std::uintptr_t rule_stack_floor() {
  const StackBounds bounds = current_stack_bounds();
  if (bounds.low == nullptr || bounds.size == 0) return 0;
  // A main thread without a stack limit reports a huge extent; count on 1 GiB of it.
  const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(bounds.low) + bounds.size;
  const std::size_t usable = std::min<std::size_t>(bounds.size, std::size_t{1} << 30);
  return top - usable / 2;
}

// The runtime's prediction with one change: the cache of context merges starts empty at every
// prediction. The runtime empties it at the end of each prediction with the table's clear,
// which writes over every bucket the table ever had; one prediction that reads far through
// nested brackets grows the table to millions of buckets, and every later prediction, however
// short, then pays for all of them. Replacing the table frees its buckets instead, so each
// prediction pays only for the merges it makes.
class FreshMergeCacheSimulator : public antlr4::atn::ParserATNSimulator {
 public:
  using antlr4::atn::ParserATNSimulator::ParserATNSimulator;

  size_t adaptivePredict(antlr4::TokenStream* input, size_t decision,
                         antlr4::ParserRuleContext* outer_context) override {
    struct Renew {
      antlr4::atn::PredictionContextMergeCache& cache;
      ~Renew() { cache = antlr4::atn::PredictionContextMergeCache(); }
    } renew{mergeCache};
    return antlr4::atn::ParserATNSimulator::adaptivePredict(input, decision, outer_context);
  }
};

std::string nesting_message(antlr4::Token* token, const std::string& what) {
  std::string message = "the query nests too deeply (" + what + ")";
  if (token != nullptr) {
    message += " at line " + std::to_string(token->getLine()) + ", column " +
               std::to_string(token->getCharPositionInLine());
  }
  return message;
}

struct ThreadTask {
  const std::function<void()>* parse;
  std::size_t stack_bytes;
  std::exception_ptr error;
};

// The stack size of the parse thread this code runs on, or 0 on any other thread; a
// nested call with no larger a demand then runs in place instead of starting a thread.
thread_local std::size_t large_stack_bytes = 0;

void* run_task(void* arg) {
  auto* task = static_cast<ThreadTask*>(arg);
  large_stack_bytes = task->stack_bytes;
  try {
    (*task->parse)();
  } catch (...) {
    task->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

namespace {

constexpr int step_of(std::size_t token_type) {
  switch (token_type) {
    case omrel::OmrelParser::LEFT_PAREN:
    case omrel::OmrelParser::LEFT_BRACKET:
    case omrel::OmrelParser::CASE:
      return 1;
    case omrel::OmrelParser::RIGHT_PAREN:
    case omrel::OmrelParser::RIGHT_BRACKET:
    case omrel::OmrelParser::END:
      return -1;
    default:
      return 0;
  }
}

constexpr bool prefix_operator(std::size_t token_type) {
  switch (token_type) {
    case omrel::OmrelParser::NOT:
    case omrel::OmrelParser::MINUS:
    case omrel::OmrelParser::PLUS:
    case omrel::OmrelParser::TILDE:
      return true;
    default:
      return false;
  }
}

constexpr bool no_operand_ends(std::size_t token_type) {
  using P = omrel::OmrelParser;
  switch (token_type) {
    case P::LEFT_PAREN:
    case P::LEFT_BRACKET:
    case P::COMMA:
    case P::SEMICOLON:
    case P::COLON:
    case P::TRIPLE_EQ:
    case P::DOUBLE_EQ:
    case P::NEQ_STRICT:
    case P::FAT_ARROW:
    case P::EQ_LT:
    case P::EQ:
    case P::NEQ:
    case P::LT:
    case P::LTE:
    case P::GTE:
    case P::PLUS:
    case P::MINUS:
    case P::ASTERISK:
    case P::DOUBLE_ASTERISK:
    case P::SLASH:
    case P::DOUBLE_SLASH:
    case P::PERCENT:
    case P::CARET:
    case P::DOUBLE_PIPE:
    case P::AMPERSAND:
    case P::PIPE:
    case P::TILDE:
    case P::DOUBLE_LT:
    case P::ASSIGNMENT:
    case P::REVERSE_ASSIGNMENT:
    case P::NOT:
      return true;
    default:
      return false;
  }
}

}  // namespace

int nesting_step(std::size_t token_type) { return step_of(token_type); }
bool is_prefix_operator(std::size_t token_type) { return prefix_operator(token_type); }
bool no_operand_ends_with(std::size_t token_type) { return no_operand_ends(token_type); }

namespace {

constexpr std::array<std::uint8_t, NestingCounter::kTraitTypes> nesting_traits_table() {
  std::array<std::uint8_t, NestingCounter::kTraitTypes> traits{};
  for (std::size_t type = 0; type < traits.size(); ++type) {
    std::uint8_t t = 0;
    if (step_of(type) > 0) t |= NestingCounter::kOpens;
    if (step_of(type) < 0) t |= NestingCounter::kCloses;
    if (prefix_operator(type)) t |= NestingCounter::kPrefix;
    if (type == omrel::OmrelParser::MINUS || type == omrel::OmrelParser::PLUS) {
      t |= NestingCounter::kBinaryToo;
    }
    if (no_operand_ends(type)) t |= NestingCounter::kNoOperandEnds;
    traits[type] = t;
  }
  return traits;
}

}  // namespace

// Filled at compile time.
const std::array<std::uint8_t, NestingCounter::kTraitTypes> NestingCounter::kTraits =
    nesting_traits_table();

antlr4::Token* find_excess_nesting(antlr4::BufferedTokenStream& tokens, std::size_t max_nesting) {
  tokens.fill();
  NestingCounter counter(max_nesting);
  for (antlr4::Token* token : tokens.getTokens()) {
    if (token->getChannel() != antlr4::Token::DEFAULT_CHANNEL) continue;
    if (counter.crosses(token->getType())) return token;
  }
  return nullptr;
}

GuardedOmrelParser::GuardedOmrelParser(antlr4::TokenStream* input, std::size_t max_nesting)
    : omrel::OmrelParser(input), max_nesting_(max_nesting) {
  // The generated constructor made the runtime's simulator over the grammar's shared DFA and
  // context cache; the replacement shares both.
  auto* generated = getInterpreter<antlr4::atn::ParserATNSimulator>();
  auto* simulator = new FreshMergeCacheSimulator(this, getATN(), generated->decisionToDFA,
                                                 generated->getSharedContextCache());
  delete _interpreter;
  _interpreter = simulator;
}

antlr4::dfa::Vocabulary& GuardedOmrelParser::getVocabulary() const {
  // The runtime's interface hands out the vocabulary as mutable, but nothing changes it.
  return const_cast<antlr4::dfa::Vocabulary&>(omrel_vocabulary());
}

void GuardedOmrelParser::reset() {
  omrel::OmrelParser::reset();
  nesting_checked_ = false;
  first_rule_frame_ = 0;
  meter_.clear();
  noted_height_ = 0;
  fast_nodes_.clear();
}

void GuardedOmrelParser::enterRule(antlr4::ParserRuleContext* context, std::size_t state,
                                   std::size_t rule_index) {
  check_before_rule();
  start_measure_if_outermost();
  omrel::OmrelParser::enterRule(context, state, rule_index);
}

void GuardedOmrelParser::enterRecursionRule(antlr4::ParserRuleContext* context, std::size_t state,
                                            std::size_t rule_index, int precedence) {
  check_before_rule();
  start_measure_if_outermost();
  omrel::OmrelParser::enterRecursionRule(context, state, rule_index, precedence);
}

void GuardedOmrelParser::start_measure_if_outermost() {
  if (_ctx != nullptr) return;
  meter_.clear();
  noted_height_ = 0;
}

// The new context takes the one before as its first child: a step of left recursion (the
// rule events close the one before and open the new one).
void GuardedOmrelParser::pushNewRecursionContext(antlr4::ParserRuleContext* context,
                                                 std::size_t state, std::size_t rule_index) {
  omrel::OmrelParser::pushNewRecursionContext(context, state, rule_index);
  meter_.step();
}

std::size_t GuardedOmrelParser::built_tree_height() const {
  return noted_height_ != 0 ? noted_height_ : meter_.height();
}

void GuardedOmrelParser::note_built_tree_height(std::size_t height) {
  meter_.clear();
  noted_height_ = height;
}

void GuardedOmrelParser::addContextToParseTree() {
  if (_ctx->parent == nullptr) return;
  static_cast<antlr4::ParserRuleContext*>(_ctx->parent)->addChild(_ctx);
}

void GuardedOmrelParser::enterOuterAlt(antlr4::ParserRuleContext* context,
                                       std::size_t alternative) {
  context->setAltNumber(alternative);
  // A new context takes the place of the current one as the parent's last child.
  if (_buildParseTrees && _ctx != context && _ctx->parent != nullptr) {
    auto* parent = static_cast<antlr4::ParserRuleContext*>(_ctx->parent);
    parent->removeLastChild();
    parent->addChild(context);
  }
  _ctx = context;
}

void GuardedOmrelParser::unrollRecursionContexts(antlr4::ParserRuleContext* parent) {
  _precedenceStack.pop_back();
  _ctx->stop = _input->LT(-1);
  antlr4::ParserRuleContext* result = _ctx;
  if (!_parseListeners.empty()) {
    while (_ctx != parent) {
      triggerExitRuleEvent();
      _ctx = static_cast<antlr4::ParserRuleContext*>(_ctx->parent);
    }
  } else {
    _ctx = parent;
  }
  result->parent = parent;
  if (_buildParseTrees && parent != nullptr) parent->addChild(result);
}

const std::vector<bool>& GuardedOmrelParser::rule_listeners() {
  if (rule_listeners_.size() != _parseListeners.size()) {
    rule_listeners_.clear();
    for (antlr4::tree::ParseTreeListener* listener : _parseListeners) {
      rule_listeners_.push_back(dynamic_cast<omrel::OmrelParserListener*>(listener) != nullptr);
    }
  }
  return rule_listeners_;
}

void GuardedOmrelParser::addParseListener(antlr4::tree::ParseTreeListener* listener) {
  omrel::OmrelParser::addParseListener(listener);
  rule_listeners_.clear();
}

void GuardedOmrelParser::removeParseListener(antlr4::tree::ParseTreeListener* listener) {
  omrel::OmrelParser::removeParseListener(listener);
  rule_listeners_.clear();
}

void GuardedOmrelParser::removeParseListeners() {
  omrel::OmrelParser::removeParseListeners();
  rule_listeners_.clear();
}

void GuardedOmrelParser::triggerEnterRuleEvent() {
  meter_.open();
  const std::vector<bool>& rule_listener = rule_listeners();
  for (std::size_t i = 0; i < _parseListeners.size(); ++i) {
    _parseListeners[i]->enterEveryRule(_ctx);
    if (rule_listener[i]) _ctx->enterRule(_parseListeners[i]);
  }
}

void GuardedOmrelParser::triggerExitRuleEvent() {
  meter_.close();
  const std::vector<bool>& rule_listener = rule_listeners();
  for (std::size_t i = _parseListeners.size(); i-- > 0;) {
    if (rule_listener[i]) _ctx->exitRule(_parseListeners[i]);
    _parseListeners[i]->exitEveryRule(_ctx);
  }
}

// Runs before the rule is entered, so a guard that trips leaves the parser's context as it
// was.
void GuardedOmrelParser::check_before_rule() {
  if (!nesting_checked_) {
    nesting_checked_ = true;
    if (auto* buffered = dynamic_cast<antlr4::BufferedTokenStream*>(getTokenStream())) {
      if (antlr4::Token* token = find_excess_nesting(*buffered, max_nesting_)) {
        const std::string limit = "more than " + std::to_string(max_nesting_);
        throw NestingTooDeepError(
            token, nesting_message(token, nesting_step(token->getType()) <= 0
                                              ? limit + " prefix operators in a row, with the "
                                                        "open parentheses, brackets or CASE "
                                                        "expressions around them"
                                              : limit + " open parentheses, brackets or CASE "
                                                        "expressions"));
      }
    }
  }
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (first_rule_frame_ == 0 || frame > first_rule_frame_) first_rule_frame_ = frame;
  if (first_rule_frame_ - frame > kRuleStackBudget || frame < rule_stack_floor()) {
    antlr4::Token* token = getCurrentToken();
    throw NestingTooDeepError(token, nesting_message(token, "too many nested operators or rules"));
  }
}

void parse_with_large_stack(const std::function<void()>& parse, std::size_t stack_bytes) {
  if (large_stack_bytes >= stack_bytes || current_parse_stack_bytes() >= stack_bytes) {
    parse();
    return;
  }
  // The thread's own parse stack; a thread of its own only when that is taken by an outer
  // call that needs less, or cannot be had.
  if (run_on_parse_stack(parse, stack_bytes)) return;
  ThreadTask task{&parse, stack_bytes, nullptr};
  pthread_attr_t attr;
  bool started = false;
  pthread_t thread;
  if (pthread_attr_init(&attr) == 0) {
    started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
              pthread_create(&thread, &attr, &run_task, &task) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    parse();
    return;
  }
  pthread_join(thread, nullptr);
  if (task.error) std::rethrow_exception(task.error);
}

}  // namespace lumora::native_parser
