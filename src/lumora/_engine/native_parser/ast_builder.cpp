#include "lumora/_engine/native_parser/ast_builder.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/native_parser/cancellation.hpp"
#include "lumora/_engine/native_parser/direct_token.hpp"
#include "lumora/_engine/native_parser/error_listener.hpp"
#include "lumora/_engine/native_parser/export_support.hpp"
#include "lumora/_engine/native_parser/input_text.hpp"
#include "lumora/_engine/native_parser/parse_stack.hpp"
#include "lumora/_engine/native_parser/tree_height.hpp"
#include "pycompat/utf8.hpp"

namespace lumora::native_parser {

namespace {

int32_t narrow(size_t value) { return static_cast<int32_t>(value); }

// The budget of full-context prediction: the tokens its reports may cover in all (with the
// charge of each attempt, see kFullContextAttemptTokens), per code point of input, plus a
// base that no query of ordinary size reaches.
constexpr size_t kFullContextTokensPerCodePoint = 1;
constexpr size_t kFullContextBaseTokens = size_t{1} << 20;

// The budget of the look-ahead of the same parse, as NumberingTokenStream charges it, per
// code point of input, plus a base that no query of ordinary size reaches.
constexpr size_t kLookaheadPerCodePoint = 8;
constexpr size_t kLookaheadBase = size_t{1} << 20;

// The full-context budget of the two-stage parse's second stage, which runs only for a text
// with a syntax error: one token per kSecondStageCodePointsPerToken code points, plus a base
// that no query of ordinary size reaches. Over nested input each attempt there starts from
// hundreds of open rules and costs milliseconds, so the budget is kept below that of a full
// LL parse; past it the third stage reports the errors.
constexpr size_t kSecondStageCodePointsPerToken = 4;
constexpr size_t kSecondStageBaseTokens = size_t{1} << 18;

// The tokens that the SLL stages may read in all, predictions and matches together
// (NumberingTokenStream::Charge::Token), per code point of input, plus a base that no query
// of ordinary size reaches. SLL prediction at each level of a nesting can read to the end of
// the nesting, so over a text nested hundreds of levels deep its reading grows with the
// square of the depth; past the budget the text is refused (SllReadAheadExceeded).
constexpr size_t kSllReadAheadPerCodePoint = 4;
constexpr size_t kSllReadAheadBase = size_t{1} << 21;

// ---------------------------------------------------------------------------------------
// Input

// A character stream over text decoded once, exactly: unlike the runtime's own loader it
// keeps a leading byte-order mark, so every index is a code-point offset into the text. It
// keeps the UTF-8 text too, so that the text of a range is a copy of its bytes rather than
// an encoding of its code points.
class TextStream : public antlr4::ANTLRInputStream, public CharacterViews {
 public:
  TextStream(std::string_view utf8, std::u32string data)
      : buffer_(std::make_shared<const std::string>(utf8)), utf8_(*buffer_) {
    _data = std::move(data);
    p = 0;
    if (utf8_.size() != _data.size()) {
      offsets_.reserve(_data.size() + 1);
      for (size_t i = 0; i < utf8_.size(); ++i) {
        if (!pycompat::utf8::is_continuation(static_cast<unsigned char>(utf8_[i])))
          offsets_.push_back(i);
      }
      offsets_.push_back(utf8_.size());
    } else {
      set_ascii(utf8_.data(), utf8_.size());
    }
  }

  // The text of the characters from `start` to `stop`, inclusive, as a stretch of the
  // stream's own text; empty when the range is empty or reaches outside the text.
  native_parser::SharedText slice(ssize_t start, ssize_t stop) const {
    if (start < 0 || stop < start || static_cast<size_t>(stop) >= _data.size()) return {};
    const std::string_view text =
        bytes(static_cast<size_t>(start), static_cast<size_t>(stop - start + 1));
    return native_parser::SharedText(buffer_, static_cast<size_t>(text.data() - utf8_.data()),
                                     text.size());
  }

  // The runtime's reading of an interval (a stop beyond the end is the end), in the same
  // text as its own, which encodes the code points one by one.
  std::string getText(const antlr4::misc::Interval& interval) override {
    if (interval.a < 0 || interval.b < 0) return {};
    const auto start = static_cast<size_t>(interval.a);
    auto stop = static_cast<size_t>(interval.b);
    if (stop >= _data.size()) stop = _data.size() - 1;
    if (start >= _data.size()) return {};
    const size_t count = std::min(stop - start + 1, _data.size() - start);
    return std::string(bytes(start, count));
  }

  // What getText gives for the characters from `start` to `stop` (both within the text,
  // start <= stop), as a view of the stream's own text.
  std::string_view view(size_t start, size_t stop) const { return bytes(start, stop - start + 1); }
  size_t codePoints() const { return _data.size(); }
  bool characters(size_t start, size_t stop, std::string_view& text) const override {
    if (start > stop || stop >= _data.size()) return false;
    text = view(start, stop);
    return true;
  }

 private:
  // The bytes of `count` code points from code point `start` (all within the text).
  std::string_view bytes(size_t start, size_t count) const {
    if (offsets_.empty()) return std::string_view(utf8_).substr(start, count);
    const size_t from = offsets_[start];
    return std::string_view(utf8_).substr(from, offsets_[start + count] - from);
  }

  std::shared_ptr<const std::string> buffer_;
  const std::string& utf8_;
  std::vector<size_t> offsets_;  // byte offset of each code point and of the end; none for ASCII
};

// ---------------------------------------------------------------------------------------
// Tokens

// Tokens numbered without a dynamic_cast each.
using TokenStream = NumberingTokenStream;

// The tokens of one statement of a script, handed to a parser's token stream as though they
// were the whole input, and then an end-of-input token: the script's own at its end, else
// one just after the separator that ends the statement. The tokens come from the script's
// lexer and refer to its character stream.
//
// The statement's tokens are numbered by their places in it, and those of the default
// channel listed with their types, as the script is split: a stream that holds no tokens yet
// takes them all at once (TokenBatchSource), the lists becoming the stream's own, rather than
// by a virtual call, a type test and a move per token.
class StatementSource : public antlr4::TokenSource, public TokenBatchSource {
 public:
  // `visible` lists those of `tokens` that are on the default channel, with their types;
  // `direct` tells whether all of `tokens` are DirectTokens, and `ends` whether the last is
  // the script's end of file.
  StatementSource(antlr4::Lexer& lexer, std::vector<std::unique_ptr<antlr4::Token>> tokens,
                  VisibleTokens visible, bool direct, bool ends)
      : lexer_(lexer),
        tokens_(std::move(tokens)),
        visible_(std::move(visible)),
        direct_(direct),
        ends_(ends) {}

  std::unique_ptr<antlr4::Token> nextToken() override {
    if (!given_ && next_ < tokens_.size()) return std::move(tokens_[next_++]);
    return makeEnd();
  }

  // All of the statement's tokens and its end at once, whatever `n`, into a stream that holds
  // none yet (the stream's first fetch asks for one).
  std::optional<Batch> addTokens(std::vector<std::unique_ptr<antlr4::Token>>& tokens,
                                 VisibleTokens& visible, std::size_t n) override {
    if (given_ || next_ != 0 || !tokens.empty() || !visible.tokens.empty() ||
        !visible.types.empty()) {
      return std::nullopt;
    }
    given_ = true;
    if (!ends_) {
      // The end of input, a DirectToken in this source's own slot.
      end_slots_.give(end_memory_);
      const size_t start = last_stop_ + 1;
      end_origin_ = {this, getInputStream(), nullptr, &end_slots_};
      DirectToken* end =
          DirectToken::make(end_slots_,
                            {&end_origin_, antlr4::Token::EOF, antlr4::Token::DEFAULT_CHANNEL,
                             start, start - 1, last_line_, last_column_, tokens_.size()},
                            1);
      tokens_.emplace_back(end);
      visible_.add(end, antlr4::Token::EOF);
    }
    tokens.swap(tokens_);
    visible.tokens.swap(visible_.tokens);
    visible.types.swap(visible_.types);
    Batch batch;
    batch.direct = direct_;
    batch.added = tokens.size();
    batch.end_of_file = true;
    return batch;
  }

  size_t getLine() const override { return lexer_.getLine(); }
  size_t getCharPositionInLine() override { return lexer_.getCharPositionInLine(); }
  antlr4::CharStream* getInputStream() override { return lexer_.getInputStream(); }
  std::string getSourceName() override { return lexer_.getSourceName(); }
  antlr4::TokenFactory<antlr4::CommonToken>* getTokenFactory() override {
    return lexer_.getTokenFactory();
  }

  // Where the end-of-input token goes: after the last token (the separator).
  void endAfter(const antlr4::Token& last) {
    with_token_class(last, [&](const auto& read) {
      last_stop_ = read.getStopIndex();
      last_line_ = read.getLine();
      last_column_ =
          read.getCharPositionInLine() + (read.getStopIndex() - read.getStartIndex() + 1);
    });
  }

 private:
  // The end-of-input token after the separator, for a stream that reads token by token.
  std::unique_ptr<antlr4::Token> makeEnd() {
    const size_t start = last_stop_ + 1;
    return lexer_.getTokenFactory()->create({this, getInputStream()}, antlr4::Token::EOF, "<EOF>",
                                            antlr4::Token::DEFAULT_CHANNEL, start, start - 1,
                                            last_line_, last_column_);
  }

  antlr4::Lexer& lexer_;
  std::vector<std::unique_ptr<antlr4::Token>> tokens_;
  VisibleTokens visible_;
  bool direct_;
  bool ends_;
  bool given_ = false;  // the tokens went to a stream at once
  size_t next_ = 0;
  size_t last_stop_ = static_cast<size_t>(-1);
  size_t last_line_ = 1;
  size_t last_column_ = 0;
  // The memory of the end-of-input token given at once: a slot of its own, which its
  // deletion gives back here (the source outlives the stream that owns the token).
  DirectToken::Slots end_slots_;
  DirectTokenOrigin end_origin_;
  alignas(DirectToken) std::byte end_memory_[sizeof(DirectToken)];
};

// ---------------------------------------------------------------------------------------
// Stack depth and trace

// Watches the parse as it enters and leaves rules. It ends a parse whose nesting would
// exhaust the stack it runs on (the generated parser recurses once per rule, and prediction
// needs stack of its own), and it writes the trace when one is asked for. The trace is
// collected here rather than from the process's standard output, so that parses on other
// threads neither lose their output nor mix it into this one.
class ParseObserver : public antlr4::tree::ParseTreeListener {
 public:
  ParseObserver(antlr4::Parser& parser, bool trace) : parser_(parser), trace_(trace) {
    const StackBounds bounds = current_stack_bounds();
    if (bounds.low != nullptr) {
      // Keep a quarter of the stack (at least 1 MiB, at most half) for prediction and for
      // whatever runs below the deepest rule.
      size_t reserve = std::max<size_t>(bounds.size / 4, size_t{1} << 20);
      reserve = std::min(reserve, bounds.size / 2);
      limit_ = bounds.low + reserve;
    }
  }

  std::string& trace() { return trace_text_; }
  // Forgets the trace so far (a first parsing stage that gave way to a second).
  void restart() { trace_text_.clear(); }

  void enterEveryRule(antlr4::ParserRuleContext* context) override {
    char marker;
    if (limit_ != nullptr && &marker < limit_) {
      antlr4::Token* next = parser_.getCurrentToken();
      std::string where;
      if (next != nullptr) {
        where = " at line " + std::to_string(next->getLine()) + ", column " +
                std::to_string(next->getCharPositionInLine());
      }
      throw CancelledAtToken(next, "The input is nested too deeply to be parsed" + where);
    }
    if (trace_) traceRule("enter   ", context);
  }

  void exitEveryRule(antlr4::ParserRuleContext* context) override {
    // Also runs while an exception unwinds the rules; it must not throw then.
    if (trace_ && std::uncaught_exceptions() == 0) traceRule("exit    ", context);
  }

  void visitTerminal(antlr4::tree::TerminalNode* node) override {
    if (!trace_) return;
    trace_text_ += std::string_view("consume ");
    append_token_string(trace_text_, *node->getSymbol());
    trace_text_ += std::string_view(" rule ");
    appendRuleName(parser_.getContext());
    trace_text_ += '\n';
  }

  void visitErrorNode(antlr4::tree::ErrorNode*) override {}

 private:
  void appendRuleName(antlr4::ParserRuleContext* context) {
    if (context == nullptr) {
      trace_text_ += std::string_view("<unknown>");
      return;
    }
    const std::vector<std::string>& names = parser_.getRuleNames();
    const size_t index = context->getRuleIndex();
    if (index < names.size()) {
      trace_text_ += names[index];
    } else {
      trace_text_ += "<rule:" + std::to_string(index) + ">";
    }
  }

  void traceRule(std::string_view what, antlr4::ParserRuleContext* context) {
    trace_text_ += what;
    appendRuleName(context);
    trace_text_ += std::string_view(", LT(1)=");
    antlr4::Token* next = parser_.getTokenStream()->LT(1);
    if (next != nullptr) {
      trace_text_ += next->getText();
    } else {
      trace_text_ += std::string_view("<none>");
    }
    trace_text_ += '\n';
  }

  antlr4::Parser& parser_;
  bool trace_;
  const char* limit_ = nullptr;
  std::string trace_text_;
};

int64_t wall_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ParseError parse_exception(const std::string& what) {
  ParseError error;
  error.code = "PARSE_EXCEPTION";
  error.message = "Exception during parsing: " + what;
  return error;
}

// The same, at the token where the parse stopped (none: no position).
ParseError parse_exception_at(const std::string& what, const antlr4::Token* token) {
  ParseError error = parse_exception(what);
  if (token != nullptr) {
    error.line = static_cast<int32_t>(token->getLine());
    error.column = static_cast<int32_t>(token->getCharPositionInLine());
    error.start_index = static_cast<int32_t>(token->getStartIndex());
    error.stop_index = static_cast<int32_t>(token->getStopIndex());
    if (token->getType() != antlr4::Token::EOF) error.offending_symbol = token->getText();
  }
  return error;
}

// The first token of the first node that lies deeper than `depth` levels, or null.
const antlr4::Token* first_token_below(antlr4::tree::ParseTree* tree, std::size_t depth) {
  std::vector<std::pair<antlr4::tree::ParseTree*, std::size_t>> pending{{tree, 1}};
  while (!pending.empty()) {
    auto [node, level] = pending.back();
    pending.pop_back();
    if (level > depth) {
      if (auto* rule = dynamic_cast<antlr4::ParserRuleContext*>(node)) return rule->getStart();
      if (auto* leaf = dynamic_cast<antlr4::tree::TerminalNode*>(node)) return leaf->getSymbol();
      continue;
    }
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
      pending.emplace_back(*it, level + 1);
  }
  return nullptr;
}

// The parser as one that measures its trees, or null: the cast through the class hierarchy
// is made once per thread and parser class, which then gives the place of that part of the
// parser in the whole object.
const MeasuresTrees* as_measuring(const antlr4::Parser& parser) {
  struct Known {
    const std::type_info* type = nullptr;
    std::ptrdiff_t offset = 0;  // of the MeasuresTrees part in the whole object
    bool measures = false;
  };
  thread_local Known known;
  const std::type_info& type = typeid(parser);
  const char* whole = static_cast<const char*>(dynamic_cast<const void*>(&parser));
  if (known.type != &type) {
    const auto* measured = dynamic_cast<const MeasuresTrees*>(&parser);
    known.type = &type;
    known.measures = measured != nullptr;
    known.offset = measured != nullptr ? reinterpret_cast<const char*>(measured) - whole : 0;
  }
  if (!known.measures) return nullptr;
  return reinterpret_cast<const MeasuresTrees*>(whole + known.offset);
}

// Whether the parser measured the tree it returned and found it at most `limit` levels tall;
// a tree that was not measured, or may be taller, is measured by walking it.
bool within_tree_height(const antlr4::Parser& parser, std::size_t limit) {
  const MeasuresTrees* measured = as_measuring(parser);
  if (measured == nullptr) return false;
  const std::size_t height = measured->built_tree_height();
  return height != 0 && height <= limit;
}

// The runtime's cancellation carries no text of its own; say where the parse stopped.
std::string cancellation_message(const antlr4::ParseCancellationException& e) {
  if (*e.what() != '\0') return e.what();
  std::string message = "parsing stopped at the first syntax error";
  try {
    std::rethrow_if_nested(e);
  } catch (const antlr4::RecognitionException& cause) {
    if (antlr4::Token* token = cause.getOffendingToken()) {
      message += " (line " + std::to_string(token->getLine()) + ", column " +
                 std::to_string(token->getCharPositionInLine()) + ", at '" + token->getText() +
                 "')";
    }
  } catch (...) {
  }
  return message;
}

// ---------------------------------------------------------------------------------------
// Hidden tokens and comments

// Fills the record of a hidden token. A token of the road's lexer (T = DirectToken, whose
// calls are direct) over `stream` reads its text there, without the string getText makes.
template <class T>
void fill_hidden_token_record(HiddenToken& record, const T& token, const TextStream* stream) {
  record.type = narrow(token.getType());
  const size_t start = token.getStartIndex();
  const size_t stop = token.getStopIndex();
  bool viewed = false;
  if constexpr (std::is_same_v<T, DirectToken>) {
    if (stream != nullptr && !token.hasOwnText() && token.getInputStream() == stream &&
        start <= stop && stop < stream->codePoints()) {
      const std::string_view view = stream->view(start, stop);
      record.text.assign(view.data(), view.size());
      viewed = true;
    }
  }
  if (!viewed) record.text = token.getText();
  record.channel = narrow(token.getChannel());
  SourceSpan& span = record.span;
  span.start_line = narrow(token.getLine());
  span.start_column = narrow(token.getCharPositionInLine());
  span.start_index = narrow(start);
  span.stop_index = narrow(stop);
  // The position just past the token, with columns in code points like the start.
  span.stop_line = span.start_line;
  span.stop_column = span.start_column;
  const std::string& text = record.text;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++span.stop_line;
      span.stop_column = 0;
    } else if (!pycompat::utf8::is_continuation(static_cast<unsigned char>(c))) {
      ++span.stop_column;
    }
  }
}

void fill_hidden_token_record(HiddenToken& record, const antlr4::Token& token,
                              const TextStream* stream) {
  // The template for the token's class (a call by the overload's name would come back here).
  with_token_class(token, [&](const auto& read) {
    fill_hidden_token_record<std::decay_t<decltype(read)>>(record, read, stream);
  });
}

HiddenToken hidden_token_record(const antlr4::Token& token, const TextStream* stream) {
  HiddenToken record;
  fill_hidden_token_record(record, token, stream);
  return record;
}

// Whether a text holds only blanks and line breaks (" \t\r\n\f\v"); true for none.
bool all_blank(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// The hidden tokens of a token stream over `text` (the parse's own stream, or null); without
// `blank`, those of white space alone are left out, told by a view of `text` without a copy.
std::vector<HiddenToken> hidden_tokens(TokenStream& tokens, const TextStream* text, bool blank) {
  tokens.fill();
  const size_t count = tokens.size();
  std::vector<HiddenToken> hidden;
  // Without white space, a stream whose every hidden token its source made as white space
  // has none to list (the common case: a text without comments).
  const VisibleTokens& visible = tokens.visible();
  if (!blank && count - visible.tokens.size() == visible.blank_hidden) return hidden;
  if (blank) {
    // Every hidden token is listed: the list is made to measure, from the count of the
    // default channel's tokens that the stream keeps.
    hidden.reserve(count - tokens.visible().tokens.size());
  }
  for (size_t i = 0; i < count; ++i) {
    with_token_class(*tokens.token(i), [&](const auto& token) {
      if (token.getChannel() == antlr4::Token::DEFAULT_CHANNEL) return;
      if (!blank) {
        const size_t start = token.getStartIndex();
        const size_t stop = token.getStopIndex();
        // The text of the token's stretch, as TextStream::slice gives it (empty when the
        // stretch is empty or reaches outside the text).
        std::string_view view;
        if (start <= stop && text->characters(start, stop, view) && all_blank(view)) {
          return;
        }
      }
      fill_hidden_token_record<std::decay_t<decltype(token)>>(hidden.emplace_back(), token, text);
    });
  }
  return hidden;
}

bool is_comment(const std::string& text) {
  return text.starts_with("--") || (text.starts_with("/*") && text.size() >= 4);
}

// Directive comments ("NON-STRICT", "SQL", "OMREL" after the opener, in any case) are
// switches that other parts of the compiler read from the text; they document nothing.
bool is_directive(std::string text) {
  text.erase(0, text.find_first_not_of('-') == std::string::npos ? text.size()
                                                                 : text.find_first_not_of('-'));
  if (text.size() > 1 && text.starts_with("/*")) text.erase(0, 2);
  if (text.size() > 1 && text.ends_with("*/")) text.erase(text.size() - 2);
  const size_t first = text.find_first_not_of(" \t");
  text.erase(0, first == std::string::npos ? text.size() : first);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text.starts_with("NON-STRICT") || text.starts_with("SQL") || text.starts_with("OMREL");
}

std::string comment_text(const std::string& token_text) {
  std::string text = token_text;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  if (text.size() >= 4) {
    const size_t first = text.find_first_not_of(" \t", 2);
    if (first != std::string::npos && text[first] == '*') text = "[SECTION]" + text;
  }
  return text;
}

// The label of a context class from its run-time type name, as the demangled name
// without scope and without one trailing "Context".
std::string label_from_type_name(const char* name) {
  if (*name == '*') ++name;
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  if (status != 0 || !demangled) return name;
  std::string label = demangled.get();
  const size_t scope = label.rfind("::");
  if (scope != std::string::npos) label.erase(0, scope + 2);
  if (label.size() > 7 && label.ends_with("Context")) label.erase(label.size() - 7);
  return label;
}

// ---------------------------------------------------------------------------------------
// Two-stage prediction

// The first stage's end at its first syntax error. A parse cancellation, so that no rule
// function catches it, and a type of its own, so that the guards' cancellations and the
// runtime's bail-out of a parse without error recovery are not taken for it.
class FirstStageFailed : public antlr4::ParseCancellationException {};

// The first stage's error strategy: like the runtime's bail-out, but silent (a syntax error
// reaches no error listener: the second stage reports it) and ending in FirstStageFailed.
class FirstStageStrategy : public antlr4::DefaultErrorStrategy {
 public:
  void reportError(antlr4::Parser*, const antlr4::RecognitionException&) override {}
  void recover(antlr4::Parser*, std::exception_ptr) override { throw FirstStageFailed(); }
  antlr4::Token* recoverInline(antlr4::Parser*) override { throw FirstStageFailed(); }
  void sync(antlr4::Parser*) override {}
};

// Whether every path through rule `rule` of `atn`, from its start state to its stop state,
// matches EOF on the way. Calls of other rules are stepped over, as if they could end
// without EOF; a set or a wildcard that also holds EOF does not count as a match of EOF.
bool rule_ends_at_eof(const antlr4::atn::ATN& atn, std::size_t rule) {
  if (rule >= atn.ruleToStartState.size() || rule >= atn.ruleToStopState.size()) return false;
  const antlr4::atn::ATNState* stop = atn.ruleToStopState[rule];
  std::vector<const antlr4::atn::ATNState*> pending{atn.ruleToStartState[rule]};
  std::set<const antlr4::atn::ATNState*> seen;
  while (!pending.empty()) {
    const antlr4::atn::ATNState* state = pending.back();
    pending.pop_back();
    if (state == nullptr) continue;
    if (state == stop) return false;
    if (!seen.insert(state).second) continue;
    for (const antlr4::atn::Transition* transition : state->transitions) {
      if (transition->getSerializationType() == antlr4::atn::Transition::RULE) {
        pending.push_back(static_cast<const antlr4::atn::RuleTransition*>(transition)->followState);
        continue;
      }
      if (!transition->isEpsilon()) {
        const antlr4::misc::IntervalSet label = transition->label();
        if (label.size() == 1 && label.contains(antlr4::Token::EOF)) continue;
      }
      pending.push_back(transition->target);
    }
  }
  return true;
}

// rule_ends_at_eof for a start rule, worked out once per rule and process.
bool start_ends_at_eof(const StartRule& start, antlr4::Parser& parser) {
  // The rule asked last on this thread, without the lock (a script asks once per statement).
  thread_local const StartRule* last_rule = nullptr;
  thread_local bool last_ends = false;
  if (last_rule == &start) return last_ends;
  static std::mutex mutex;
  static std::map<const StartRule*, bool> known;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = known.find(&start);
  if (it == known.end()) {
    const std::size_t index = parser.getRuleIndex(std::string(start.name));
    it = known.emplace(&start, index != INVALID_INDEX && rule_ends_at_eof(parser.getATN(), index))
             .first;
  }
  last_rule = &start;
  last_ends = it->second;
  return it->second;
}

// Runs the start rule with full-context prediction limited to `budget` tokens (see
// CustomOmrelErrorListener). Past the budget it returns nothing: the attempt's syntax errors
// are dropped, its reports stay with a "FULL_CONTEXT_BUDGET" note after them, and the parser
// is rewound for another parse.
std::optional<antlr4::ParserRuleContext*> run_within_budget(
    const StartRule& start, antlr4::Parser& parser, ParseObserver& observer,
    CustomOmrelErrorListener& listener, size_t budget, size_t lookahead_budget) {
  const std::size_t errors_before = listener.errors.size();
  listener.full_context_budget = budget;
  listener.full_context_spent = 0;
  auto* const stream = dynamic_cast<NumberingTokenStream*>(parser.getTokenStream());
  if (stream != nullptr) stream->set_lookahead_budget(lookahead_budget);
  struct Unset {
    CustomOmrelErrorListener& listener;
    NumberingTokenStream* stream;
    ~Unset() {
      listener.full_context_budget = 0;
      if (stream != nullptr) stream->set_lookahead_budget(0);
    }
  };
  try {
    Unset unset{listener, stream};
    return start.run(parser);
  } catch (const FullContextBudgetExceeded&) {
  } catch (const LookaheadBudgetExceeded&) {
  }
  listener.errors.resize(errors_before);
  ParseError note;
  note.code = "FULL_CONTEXT_BUDGET";
  note.message = "Prediction reports end here: full-context prediction looked at more than " +
                 std::to_string(kFullContextTokensPerCodePoint) +
                 " tokens per input character; the rest of the text was parsed without "
                 "full-context prediction";
  listener.warnings.push_back(std::move(note));
  observer.restart();
  parser.reset();
  return std::nullopt;
}

// An SLL stage read more tokens than its budget allows: the text is refused at the token
// where the parse stood.
class SllReadAheadExceeded : public CancelledAtToken {
 public:
  using CancelledAtToken::CancelledAtToken;
};

// Runs one SLL stage of the start rule with the read-ahead budget for a text of
// `code_points` code points.
antlr4::ParserRuleContext* run_sll_stage(const StartRule& start, antlr4::Parser& parser,
                                         size_t code_points) {
  auto* const stream = dynamic_cast<NumberingTokenStream*>(parser.getTokenStream());
  if (stream == nullptr) return start.run(parser);
  const size_t budget = kSllReadAheadPerCodePoint * code_points + kSllReadAheadBase;
  stream->set_lookahead_budget(budget, NumberingTokenStream::Charge::Token);
  struct Unset {
    NumberingTokenStream* stream;
    ~Unset() { stream->set_lookahead_budget(0); }
  } unset{stream};
  try {
    return start.run(parser);
  } catch (const LookaheadBudgetExceeded&) {
    // The prediction that passed the budget has seeked back to where it began.
    antlr4::Token* token = parser.getCurrentToken();
    std::string message =
        "the query nests too deeply to parse: predicting its rules reads more than " +
        std::to_string(budget) + " tokens (" + std::to_string(kSllReadAheadPerCodePoint) +
        " per character of the text, plus " + std::to_string(kSllReadAheadBase) + ")";
    if (token != nullptr) {
      message += " at line " + std::to_string(token->getLine()) + ", column " +
                 std::to_string(token->getCharPositionInLine());
    }
    throw SllReadAheadExceeded(token, message);
  }
}

// Runs the start rule with SLL prediction and FirstStageStrategy, and when that meets a
// syntax error, rewinds and runs it again with the parser's own prediction mode and error
// strategy. Where the first stage completes, its tree is the one the second would build.
//
// The second stage's full-context prediction may look at `budget` tokens in all (see
// CustomOmrelErrorListener): over nested input that the first stage refuses (CASE ... END
// with an END missing) each nesting level predicts with full context up to the end of the
// nesting, so its work grows with the cube of the depth. Past the budget the reports so far
// are kept with a note, and the text is parsed a third time with SLL prediction and the
// parser's own error strategy, which reports the syntax errors in linear time. The SLL
// stages read at most a budget linear in the text (`code_points` code points), see
// run_sll_stage.
antlr4::ParserRuleContext* run_two_stage(const StartRule& start, antlr4::Parser& parser,
                                         ParseObserver& observer,
                                         CustomOmrelErrorListener& listener, size_t budget,
                                         size_t lookahead_budget, size_t code_points) {
  auto* simulator = parser.getInterpreter<antlr4::atn::ParserATNSimulator>();
  const antlr4::atn::PredictionMode mode = simulator->getPredictionMode();
  const Ref<antlr4::ANTLRErrorStrategy> strategy = parser.getErrorHandler();
  struct Restore {
    antlr4::Parser& parser;
    antlr4::atn::ParserATNSimulator* simulator;
    antlr4::atn::PredictionMode mode;
    const Ref<antlr4::ANTLRErrorStrategy>& strategy;
    ~Restore() {
      simulator->setPredictionMode(mode);
      parser.setErrorHandler(strategy);
    }
  };
  {
    Restore restore{parser, simulator, mode, strategy};
    simulator->setPredictionMode(antlr4::atn::PredictionMode::SLL);
    parser.setErrorHandler(std::make_shared<FirstStageStrategy>());
    try {
      return run_sll_stage(start, parser, code_points);
    } catch (const FirstStageFailed&) {
    }
  }
  observer.restart();
  parser.reset();  // rewinds the token stream and frees the first stage's tree
  if (const auto root =
          run_within_budget(start, parser, observer, listener, budget, lookahead_budget)) {
    return *root;
  }
  Restore restore{parser, simulator, mode, strategy};
  simulator->setPredictionMode(antlr4::atn::PredictionMode::SLL);
  return run_sll_stage(start, parser, code_points);
}

}  // namespace

// -----------------------------------------------------------------------------------------
// The builder

std::size_t parse_tree_size(antlr4::tree::ParseTree* tree) {
  if (tree == nullptr) return 0;
  std::size_t size = 0;
  std::vector<antlr4::tree::ParseTree*> pending{tree};
  while (!pending.empty()) {
    antlr4::tree::ParseTree* node = pending.back();
    pending.pop_back();
    ++size;
    for (antlr4::tree::ParseTree* child : node->children) {
      if (child != nullptr) pending.push_back(child);
    }
  }
  return size;
}

std::size_t parse_tree_height(antlr4::tree::ParseTree* tree) {
  if (tree == nullptr) return 0;
  std::size_t height = 0;
  std::vector<std::pair<antlr4::tree::ParseTree*, std::size_t>> pending{{tree, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    height = std::max(height, depth);
    for (antlr4::tree::ParseTree* child : node->children) pending.emplace_back(child, depth + 1);
  }
  return height;
}

ASTBuilder::ASTBuilder(const ParserBinding& binding) : binding_(&binding) {}

void ASTBuilder::reset() {
  nodes_.clear();
  path_stack_.clear();
  warnings_.clear();
  errors_.clear();
  trace_output_.clear();
  numbers_.clear();
  next_number_ = 1;
}

ASTBuilder::ParseResult ASTBuilder::parse(std::string_view input, std::string_view rule, bool trace,
                                          bool error_recovery, Prediction prediction) {
  ParseResult result;
  const Options options{trace, error_recovery, prediction, true};
  binding_->run([&] { result = parseHere(input, rule, options); });
  return result;
}

ASTBuilder::ParsedTree ASTBuilder::parseKeepingTree(std::string_view input, std::string_view rule,
                                                    bool trace, bool error_recovery,
                                                    Prediction prediction, bool records,
                                                    bool blank_hidden_tokens) {
  ParsedTree kept;
  Options options{trace, error_recovery, prediction, records};
  options.blank_hidden_tokens = blank_hidden_tokens;
  binding_->run([&] { kept.result = parseHere(input, rule, options, &kept); });
  return kept;
}

void ASTBuilder::exportRecords(ParsedTree& parsed) {
  if (parsed.root == nullptr || !parsed.result.nodes.empty()) return;
  reset();
  exportNode(parsed.root);
  const std::vector<HiddenToken>& hidden = parsed.result.hidden_tokens;
  if (!hidden.empty() && !nodes_.empty()) attachComments(hidden);
  parsed.result.nodes = std::move(nodes_);
  reset();
}

bool ASTBuilder::startRuleEndsAtEof(std::string_view rule) const {
  const StartRule* start = binding_->startRule(rule);
  if (start == nullptr) return false;
  antlr4::ANTLRInputStream input;
  std::unique_ptr<antlr4::Lexer> lexer = binding_->makeLexer(input);
  antlr4::CommonTokenStream tokens(lexer.get());
  std::unique_ptr<antlr4::Parser> parser = binding_->makeParser(tokens);
  return start_ends_at_eof(*start, *parser);
}

namespace {

// The objects of one parse that its tree refers to, kept alive with the tree.
struct ParseOwners {
  // A statement's tokens (Statements), which outlive the token stream and parser that refer
  // to them.
  std::unique_ptr<antlr4::TokenSource> statement;
  std::unique_ptr<TextStream> stream;
  std::unique_ptr<antlr4::Lexer> lexer;
  std::unique_ptr<TokenStream> tokens;
  std::unique_ptr<antlr4::Parser> parser;

  ParseOwners() = default;
  ParseOwners(const ParseOwners&) = delete;
  ParseOwners& operator=(const ParseOwners&) = delete;
  // The parser ends first, as its members' order has it; the lexer's tokens then go with
  // the lexer where it frees them itself, rather than one by one with the stream.
  ~ParseOwners() {
    parser.reset();
    if (tokens != nullptr) tokens->release_tokens_of(lexer.get());
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Scripts statement by statement

struct ASTBuilder::Statements::Input {
  std::unique_ptr<TextStream> stream;
  std::unique_ptr<antlr4::Lexer> lexer;
  // The stream's whole text when it is ASCII (its code-point offsets are byte offsets),
  // else empty: the text of a hidden token is then a view of it, not a shared slice each.
  native_parser::SharedText whole;
  std::string_view ascii;
  // The lexer as a source of tokens in batches, when it makes them so (else null: token by
  // token), and the tokens it made past the end of the statement before, for the next.
  TokenBatchSource* batches = nullptr;
  std::vector<std::unique_ptr<antlr4::Token>> ahead;
  // Whether the tokens ahead all came in batches of DirectTokens.
  bool ahead_direct = false;
  // The batches' token type of white space alone (TokenBatchSource::blankType).
  std::size_t blank_type = antlr4::Token::INVALID_TYPE;
  // The numbers of tokens, and of those on the default channel, of the statement before,
  // which the next one is given room for.
  std::size_t last_tokens = 0;
  std::size_t last_visible = 0;
  // The nesting step of each token type asked so far (kUnknownStep: not yet).
  static constexpr int8_t kUnknownStep = 2;
  static constexpr std::size_t kMostStepTypes = 4096;
  std::vector<int8_t> steps;
  // The objects of the statement given last (ParseOwners), whose parser parses the next
  // statement once nothing else holds that statement's tree.
  std::shared_ptr<void> last;

  // The step of `type` as `step` gives it, asked once per type.
  int stepOf(int (*step)(std::size_t), std::size_t type) {
    if (type < steps.size() && steps[type] != kUnknownStep) return steps[type];
    const int known = step(type);
    if (type < kMostStepTypes && known >= -1 && known <= 1) {
      if (type >= steps.size()) steps.resize(type + 1, kUnknownStep);
      steps[type] = static_cast<int8_t>(known);
    }
    return known;
  }

  // The text of the characters from `start` to `stop`, inclusive; empty when the range is
  // empty or reaches outside the text (as TextStream::slice gives it).
  std::string_view text(ssize_t start, ssize_t stop) const {
    if (ascii.empty()) return stream->slice(start, stop).view();
    if (start < 0 || stop < start || static_cast<size_t>(stop) >= ascii.size()) return {};
    return ascii.substr(static_cast<size_t>(start), static_cast<size_t>(stop - start + 1));
  }
};

ASTBuilder::Statements::Statements(ASTBuilder& builder, std::string_view rule,
                                   std::size_t separator, Prediction prediction,
                                   NestingLimit nesting, bool keep_comments)
    : builder_(&builder),
      rule_(rule),
      separator_(separator),
      prediction_(prediction),
      nesting_(nesting),
      keep_comments_(keep_comments) {}
ASTBuilder::Statements::Statements(Statements&&) noexcept = default;
ASTBuilder::Statements& ASTBuilder::Statements::operator=(Statements&&) noexcept = default;
ASTBuilder::Statements::~Statements() = default;

ASTBuilder::Statements ASTBuilder::parseStatements(std::string_view input, std::string_view rule,
                                                   std::size_t separator, Prediction prediction,
                                                   NestingLimit nesting, bool keep_comments) {
  Statements statements(*this, rule, separator, prediction, nesting, keep_comments);
  std::u32string decoded;
  if (decode_input(input, decoded)) {
    statements.failed_ = true;
    statements.done_ = true;
    return statements;
  }
  statements.input_ = std::make_unique<Statements::Input>();
  const bool ascii = decoded.size() == input.size();
  statements.input_->stream = std::make_unique<TextStream>(input, std::move(decoded));
  if (ascii && !input.empty()) {
    Statements::Input& kept = *statements.input_;
    kept.whole = kept.stream->slice(0, static_cast<ssize_t>(input.size()) - 1);
    kept.ascii = kept.whole.view();
  }
  Statements::Input& kept = *statements.input_;
  kept.lexer = binding_->makeLexer(*kept.stream);
  // A lexer that makes its tokens in batches decides so before its first token.
  if (auto* batches = dynamic_cast<TokenBatchSource*>(kept.lexer.get())) {
    if (batches->takeTokens(kept.ahead, 0)) {
      kept.batches = batches;
      kept.blank_type = batches->blankType();
    }
  }
  return statements;
}

std::optional<ASTBuilder::ParsedTree> ASTBuilder::Statements::next() {
  if (done_) return std::nullopt;
  Input& in = *input_;
  antlr4::Lexer& lexer = *in.lexer;
  // The parser of the statement before, when the caller has let that statement go: reset
  // while the tokens of its tree still live, it parses this statement, and the statement's
  // tokens go back to the lexer before this one's are made.
  std::unique_ptr<antlr4::Parser> parser;
  if (in.last != nullptr && in.last.use_count() == 1) {
    parser = std::move(static_cast<ParseOwners*>(in.last.get())->parser);
    if (parser != nullptr) parser->reset();
  }
  in.last.reset();
  // Room for a statement like the one before and its end of input; the tokens lexed past the
  // end of the statement before come first.
  std::vector<std::unique_ptr<antlr4::Token>> tokens;
  tokens.reserve(std::max(in.last_tokens, in.ahead.size()) + 2);
  for (std::unique_ptr<antlr4::Token>& token : in.ahead) tokens.push_back(std::move(token));
  in.ahead.clear();
  // The first `known` tokens came in batches of DirectTokens, and are read as such without
  // a test of their class.
  size_t known = in.ahead_direct ? tokens.size() : 0;
  VisibleTokens visible;
  visible.tokens.reserve(in.last_visible + 2);
  visible.types.reserve(in.last_visible + 2);
  // Appends the next tokens to `tokens`: as many as the statement before had left to come,
  // where the lexer makes them in batches, else one; false when the lexer fails.
  auto more = [&]() -> bool {
    if (in.batches != nullptr) {
      constexpr size_t kFirstBatch = 64;
      constexpr size_t kLeastBatch = 8;
      const size_t have = tokens.size();
      const size_t want = in.last_tokens == 0                   ? kFirstBatch
                          : in.last_tokens > have + kLeastBatch ? in.last_tokens - have
                                                                : kLeastBatch;
      if (const std::optional<TokenBatchSource::Batch> batch =
              in.batches->takeTokens(tokens, want)) {
        if (batch->direct && known == have) known = tokens.size();
        return batch->added != 0;
      }
      in.batches = nullptr;
    }
    std::unique_ptr<antlr4::Token> token;
    try {
      token = lexer.nextToken();
    } catch (...) {
      return false;  // the parse of the whole text reports it
    }
    if (token == nullptr) return false;
    tokens.push_back(std::move(token));
    return true;
  };
  bool direct = true;  // every token a DirectToken
  bool any = false;    // a token of the statement itself
  bool at_end = false;
  size_t i = 0;  // the token's place in the statement
  for (;; ++i) {
    if (i == tokens.size() && !more()) {
      failed_ = done_ = true;
      return std::nullopt;
    }
    antlr4::Token* const token = tokens[i].get();
    // The road's lexer's tokens are read by direct calls, and numbered by their place in
    // the statement, as its token stream numbers them.
    struct Read {
      size_t type, channel, start, stop;
    };
    bool is_direct = false;
    Read read;
    if (i < known) [[likely]] {
      const DirectToken& of = *static_cast<const DirectToken*>(token);
      is_direct = true;
      read = Read{of.getType(), of.getChannel(), of.getStartIndex(), of.getStopIndex()};
    } else {
      read = with_token_class(*token, [&](const auto& of) {
        is_direct = std::is_same_v<std::decay_t<decltype(of)>, DirectToken>;
        return Read{of.getType(), of.getChannel(), of.getStartIndex(), of.getStopIndex()};
      });
    }
    auto number = [&]() __attribute__((always_inline)) {
      if (is_direct) [[likely]] {
        static_cast<DirectToken*>(token)->number(i);
        return;
      }
      direct = false;
      if (antlr4::WritableToken* writable = writable_token(token)) writable->setTokenIndex(i);
    };
    const size_t type = read.type;
    const size_t channel = read.channel;
    if (type == antlr4::Token::EOF) {
      at_end = true;
      // The script's end as the lexer made it, before the statement's stream numbers it.
      end_ = std::make_unique<antlr4::CommonToken>(token);
      number();
      if (channel == antlr4::Token::DEFAULT_CHANNEL) visible.add(token, type);
      break;
    }
    if (channel != antlr4::Token::DEFAULT_CHANNEL) {
      // White space by its type, where the batches tell it, else by its text.
      if (!(i < known && type == in.blank_type) &&
          !all_blank(in.text(static_cast<ssize_t>(read.start), static_cast<ssize_t>(read.stop)))) {
        if (!keep_comments_) {
          failed_ = done_ = true;
          return std::nullopt;
        }
        comments_.push_back(hidden_token_record(*token, in.stream.get()));
      }
      number();
      continue;
    }
    if (nesting_.step != nullptr) {
      const int step = in.stepOf(nesting_.step, type);
      if (step > 0 && ++depth_ > nesting_.most) {
        failed_ = done_ = true;
        return std::nullopt;
      }
      if (step < 0 && depth_ > 0) --depth_;
    }
    number();
    visible.add(token, type);
    if (type == separator_) break;
    any = true;
  }
  // The tokens lexed past the statement's end wait for the next statement.
  if (i + 1 < tokens.size()) {
    in.ahead.assign(std::make_move_iterator(tokens.begin() + static_cast<std::ptrdiff_t>(i + 1)),
                    std::make_move_iterator(tokens.end()));
    in.ahead_direct = known == tokens.size();
    tokens.resize(i + 1);
  }
  if (at_end) done_ = true;
  if (!any) {
    // Only the end may follow the last separator; a script holds at least one statement.
    failed_ = !at_end || statements_ == 0;
    done_ = true;
    if (failed_) end_.reset();
    return std::nullopt;
  }
  ++statements_;
  in.last_tokens = tokens.size();
  in.last_visible = visible.tokens.size();
  const antlr4::Token& last = *tokens.back();
  auto source = std::make_unique<StatementSource>(lexer, std::move(tokens), std::move(visible),
                                                  direct, at_end);
  source->endAfter(last);
  ParsedTree kept;
  Options options;
  options.prediction = prediction_;
  options.records = false;
  options.hidden_tokens = false;
  options.tokens = source.get();
  options.batches = source.get();
  options.parser = &parser;
  builder_->binding_->run([&] { kept.result = builder_->parseHere({}, rule_, options, &kept); });
  // The statement's tokens outlive the parser and token stream that refer to them.
  if (kept.owners != nullptr) {
    static_cast<ParseOwners*>(kept.owners.get())->statement = std::move(source);
    in.last = kept.owners;
  } else {
    kept.owners =
        std::make_shared<std::pair<std::unique_ptr<StatementSource>, std::shared_ptr<void>>>(
            std::move(source), std::move(kept.owners));
  }
  return kept;
}

ASTBuilder::ParseResult ASTBuilder::parseHere(std::string_view input, std::string_view rule,
                                              const Options& options, ParsedTree* keep) {
  const bool trace = options.trace;
  reset();
  // The clock is read for the trace's timing block alone.
  int64_t mark[16] = {};
  auto stamp = [&](int from, int to) {
    if (!trace) return;
    for (int i = from; i <= to; ++i) mark[i] = wall_nanoseconds();
  };
  stamp(0, 3);

  auto owners = std::make_shared<ParseOwners>();
  antlr4::TokenSource* source = options.tokens;
  size_t code_points = 0;  // of the whole text
  if (source == nullptr) {
    std::u32string decoded;
    if (const std::optional<size_t> bad = decode_input(input, decoded)) {
      errors_.push_back(
          parse_exception("The input is not valid UTF-8 (byte " + std::to_string(*bad) + ")"));
      ParseResult result;
      result.errors = errors_;
      return result;
    }
    owners->stream = std::make_unique<TextStream>(input, std::move(decoded));
    owners->lexer = binding_->makeLexer(*owners->stream);
    source = owners->lexer.get();
    code_points = owners->stream->size();
  } else if (antlr4::CharStream* chars = source->getInputStream()) {
    code_points = chars->size();
  }
  owners->tokens = options.batches != nullptr
                       ? std::make_unique<TokenStream>(source, options.batches)
                       : std::make_unique<TokenStream>(source);
  antlr4::CommonTokenStream& tokens = *owners->tokens;
  stamp(4, 5);

  if (options.parser != nullptr && *options.parser != nullptr) {
    owners->parser = std::move(*options.parser);
    owners->parser->setTokenStream(&tokens);
  } else {
    owners->parser = binding_->makeParser(tokens);
  }
  std::unique_ptr<antlr4::Parser>& parser = owners->parser;
  parser->setTrace(false);
  CustomOmrelErrorListener listener;
  parser->removeErrorListeners();
  if (!options.error_recovery) {
    parser->setErrorHandler(std::make_shared<antlr4::BailErrorStrategy>());
  }
  ParseObserver observer(*parser, trace);
  // The listener and the observer follow the generated parser's rules; the fast road reports
  // to neither, so they are added only before the generated parser runs.
  bool listening = false;
  auto listen = [&] {
    if (listening) return;
    listening = true;
    parser->addErrorListener(&listener);
    parser->addParseListener(&observer);
  };
  stamp(6, 7);

  antlr4::ParserRuleContext* root = nullptr;
  try {
    const StartRule* start = binding_->startRule(rule);
    if (start == nullptr) throw std::invalid_argument("Unknown parsing rule: " + std::string(rule));
    const bool ends_at_eof = start_ends_at_eof(*start, *parser);
    const size_t full_context_budget =
        kFullContextTokensPerCodePoint * code_points + kFullContextBaseTokens;
    const size_t lookahead_budget = kLookaheadPerCodePoint * code_points + kLookaheadBase;
    if (options.prediction == Prediction::TwoStage && ends_at_eof) {
      // The grammar's fast road builds the same tree as a completed first stage, which
      // makes no reports either; without it, or where it gives up, the stages run. A trace
      // follows the generated parser's rules, so it always takes the stages.
      const ParserBinding::FastParse fast = binding_->fastParse();
      if (fast != nullptr && !trace) root = fast(start->name, *parser, tokens);
      if (root == nullptr) {
        listen();
        const size_t second_stage_budget =
            code_points / kSecondStageCodePointsPerToken + kSecondStageBaseTokens;
        root = run_two_stage(*start, *parser, observer, listener, second_stage_budget,
                             lookahead_budget, code_points);
      }
    } else if (ends_at_eof && options.error_recovery) {
      listen();
      // Full LL prediction with its reports, as long as its work stays within a budget
      // linear in the input; past it, the reports so far are kept and the text is parsed
      // again the two-stage way, which gives the same tree without the reports.
      if (const auto full = run_within_budget(*start, *parser, observer, listener,
                                              full_context_budget, lookahead_budget)) {
        root = *full;
      } else {
        // The second parse makes reports of its own only where the first stage meets an
        // error; the ones of the first parse stand for the text.
        auto reports = std::move(listener.warnings);
        listener.warnings.clear();
        root = run_two_stage(*start, *parser, observer, listener, full_context_budget,
                             lookahead_budget, code_points);
        listener.warnings = std::move(reports);
      }
    } else {
      listen();
      root = start->run(*parser);
    }
  } catch (const TooManySyntaxErrors&) {
    root = nullptr;  // the listener's errors say why
  } catch (const CancelledAtToken& e) {
    errors_.push_back(parse_exception_at(e.what(), e.token()));
    root = nullptr;
  } catch (const antlr4::ParseCancellationException& e) {
    errors_.push_back(parse_exception(cancellation_message(e)));
    root = nullptr;
  } catch (const std::exception& e) {
    errors_.push_back(parse_exception(e.what()));
    root = nullptr;
  } catch (...) {
    errors_.push_back(parse_exception("unknown error"));
    root = nullptr;
  }
  if (listening) parser->removeParseListener(&observer);
  if (root != nullptr && !within_tree_height(*parser, kMaxTreeHeight)) {
    const std::size_t height = parse_tree_height(root);
    if (height > kMaxTreeHeight) {
      errors_.push_back(parse_exception_at("the expression nests " + std::to_string(height) +
                                               " levels deep; at most " +
                                               std::to_string(kMaxTreeHeight) + " are supported",
                                           first_token_below(root, kMaxTreeHeight)));
      root = nullptr;
    }
  }
  if (trace) trace_output_ = std::move(observer.trace());
  stamp(8, 9);

  if (root != nullptr && options.records) exportNode(root);
  stamp(10, 11);

  std::vector<HiddenToken> hidden;
  if (options.hidden_tokens) {
    // The stream made above is the road's; a token's text is read from it (a view, no copy).
    const TextStream* const text = owners->stream.get();
    hidden = hidden_tokens(static_cast<TokenStream&>(tokens), text,
                           options.blank_hidden_tokens || text == nullptr);
  } else {
    tokens.fill();
  }
  stamp(12, 13);

  if (!hidden.empty() && !nodes_.empty()) attachComments(hidden);
  stamp(14, 15);

  warnings_.insert(warnings_.end(), listener.warnings.begin(), listener.warnings.end());
  errors_.insert(errors_.end(), listener.errors.begin(), listener.errors.end());

  if (trace) {
    auto micros = [&](int from, int to) { return std::to_string((mark[to] - mark[from]) / 1000); };
    trace_output_ += "Timing breakdown (microseconds):\n";
    trace_output_ += "Initialization: " + micros(1, 2) + "\n";
    trace_output_ += "Lexer setup and tokenization: " + micros(3, 4) + "\n";
    trace_output_ += "Parser setup: " + micros(5, 6) + "\n";
    trace_output_ += "Parsing: " + micros(7, 8) + "\n";
    trace_output_ += "AST Processing: " + micros(9, 10) + "\n";
    trace_output_ += "Hidden tokens extraction: " + micros(11, 12) + "\n";
    trace_output_ += "Comment attachment: " + micros(13, 14) + "\n";
    trace_output_ += "Total time: " + micros(0, 15) + "\n";
  }

  if (keep != nullptr) {
    // The error listener is a local of this call: the kept parser must not report to it.
    if (listening) parser->removeErrorListeners();
    keep->root = root;
    keep->tokens = owners->tokens.get();
    keep->parser = owners->parser.get();
    keep->owners = owners;
  }

  // The builder's lists move into the result: the next parse starts them afresh.
  ParseResult result;
  result.nodes = std::move(nodes_);
  result.warnings = std::move(warnings_);
  result.errors = std::move(errors_);
  result.hidden_tokens = std::move(hidden);
  result.trace_output = std::move(trace_output_);
  reset();
  return result;
}

namespace {

// The kinds of tree node that records tell apart.
enum class Kind : uint8_t { Context, Terminal, Error, Other };

// A tree node's kind, and the node as the type of that kind.
struct Classified {
  Kind kind = Kind::Other;
  antlr4::ParserRuleContext* context = nullptr;
  antlr4::tree::TerminalNode* terminal = nullptr;  // terminals and error nodes
  const ContextClass* known = nullptr;             // a context's class in the binding
};

}  // namespace

uint32_t ASTBuilder::numberOf(const void* node) {
  auto [number, inserted] = numbers_.emplace(node, next_number_);
  if (inserted) ++next_number_;
  return *number;
}

std::string ASTBuilder::getNodeHash(const void* node) {
  std::string hash;
  appendNodeHash(hash, node);
  return hash;
}

void ASTBuilder::appendNodeHash(std::string& out, const void* node) {
  if (node == nullptr) {
    out += '0';
    return;
  }
  append_number_hash(out, numberOf(node));
}

const ContextClass* ASTBuilder::classOfType(const std::type_info& type) const {
  if (const ContextClass** known = classes_.find(&type)) return *known;
  return *classes_.emplace(&type, binding_->classOf(type)).first;
}

std::string ASTBuilder::getClassName(antlr4::tree::ParseTree* node) const {
  if (node == nullptr) return "Terminal";
  if (dynamic_cast<antlr4::tree::ErrorNode*>(node) != nullptr) return "Error";
  if (auto* context = dynamic_cast<antlr4::ParserRuleContext*>(node)) {
    if (const ContextClass* known = classOfType(typeid(*context))) {
      return std::string(known->label);
    }
    return label_from_type_name(typeid(*context).name());
  }
  return "Terminal";
}

void ASTBuilder::exportNode(antlr4::tree::ParseTree* root) {
  if (root == nullptr) return;

  // The kind of a node from its exact type where that is one of the runtime's node classes
  // or a class of the binding, else as the casts find it.
  auto classify = [this](antlr4::tree::ParseTree* node) {
    Classified out;
    const std::type_info& type = typeid(*node);
    if (type == typeid(antlr4::tree::TerminalNodeImpl)) {
      out.kind = Kind::Terminal;
      out.terminal = static_cast<antlr4::tree::TerminalNode*>(node);
    } else if (type == typeid(antlr4::tree::ErrorNodeImpl)) {
      out.kind = Kind::Error;
      out.terminal = static_cast<antlr4::tree::TerminalNode*>(node);
    } else if (const ContextClass* known = classOfType(type)) {
      out.kind = Kind::Context;
      out.context = static_cast<antlr4::ParserRuleContext*>(node);
      out.known = known;
    } else if (auto* error = dynamic_cast<antlr4::tree::ErrorNode*>(node)) {
      out.kind = Kind::Error;
      out.terminal = error;
    } else if (auto* context = dynamic_cast<antlr4::ParserRuleContext*>(node)) {
      out.kind = Kind::Context;
      out.context = context;
    } else if (auto* terminal = dynamic_cast<antlr4::tree::TerminalNode*>(node)) {
      out.kind = Kind::Terminal;
      out.terminal = terminal;
    }
    return out;
  };

  // One pass numbers the nodes in pre-order (a node numbered before keeps its number) and
  // collects them with their depth and the stretch of the concatenated token texts that each
  // covers: a node's value is that stretch (the same text as the runtime's getText, which
  // would cost a pass per node).
  struct Visit {
    antlr4::tree::ParseTree* node;
    Classified is;
    uint32_t depth;
    uint32_t number;
    size_t parent;  // the visit of the node whose child this is; kNoParent for the root
    size_t text_begin;
    size_t text_end;
  };
  constexpr size_t kNoParent = static_cast<size_t>(-1);
  std::vector<Visit> order;
  auto texts_buffer = std::make_shared<std::string>();
  std::string& texts = *texts_buffer;
  {
    struct Frame {
      size_t visit;
      size_t next_child;
    };
    std::vector<Frame> stack;
    auto visit = [&](antlr4::tree::ParseTree* node, uint32_t depth, size_t parent) {
      order.push_back({node, classify(node), depth, numberOf(node), parent, texts.size(), 0});
      stack.push_back({order.size() - 1, 0});
    };
    visit(root, 0, kNoParent);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      Visit& current = order[frame.visit];
      if (current.is.terminal != nullptr) {
        texts += current.node->getText();
        current.text_end = texts.size();
        stack.pop_back();
        continue;
      }
      antlr4::tree::ParseTree* node = current.node;
      if (frame.next_child < node->children.size()) {
        antlr4::tree::ParseTree* child = node->children[frame.next_child++];
        if (child != nullptr) visit(child, current.depth + 1, frame.visit);  // may move `order`
        continue;
      }
      current.text_end = texts.size();
      stack.pop_back();
    }
  }

  const NodePath outer_path(path_stack_);
  const size_t first_record = nodes_.size();
  nodes_.reserve(nodes_.size() + order.size());
  antlr4::CharStream* last_chars = nullptr;  // the character stream last seen, and as ours
  TextStream* last_text = nullptr;
  for (const Visit& visit : order) {
    const Classified& is = visit.is;
    ASTNode& record = nodes_.emplace_back();
    append_number_hash(record.hash, visit.number);
    switch (is.kind) {
      case Kind::Context:
        if (is.known != nullptr) {
          record.class_name = is.known->label;
        } else {
          record.class_name = label_from_type_name(typeid(*is.context).name());
        }
        break;
      case Kind::Error:
        record.class_name = "Error";
        break;
      case Kind::Terminal:
      case Kind::Other:
        record.class_name = "Terminal";
        break;
    }
    // A child's path extends its parent's, sharing it; the root's extends the outer path.
    record.path = visit.parent != kNoParent
                      ? NodePath(nodes_[first_record + visit.parent].path, record.hash)
                      : NodePath(outer_path, record.hash);
    // A context lists its children in child order, which is the order of their visits.
    if (visit.parent != kNoParent && order[visit.parent].is.kind == Kind::Context) {
      nodes_[first_record + visit.parent].children_order.push_back(record.hash);
    }
    record.value = SharedText(texts_buffer, visit.text_begin, visit.text_end - visit.text_begin);
    const std::string_view text = record.value;

    if (is.terminal != nullptr) {
      // A leaf's value is its token's text, which is the text collected above.
      if (antlr4::Token* token = is.terminal->getSymbol()) {
        record.span = terminal_span(*token, text);
        record.rule_index = narrow(token->getType());
      }
      continue;
    }
    if (is.kind != Kind::Context) continue;

    antlr4::ParserRuleContext* context = is.context;
    record.span = context_span(*context);
    record.rule_index = narrow(context->getRuleIndex());
    record.child_count = narrow(context->children.size());
    if (context->start != nullptr && context->stop != nullptr) {
      antlr4::TokenSource* source = context->start->getTokenSource();
      antlr4::CharStream* chars = source != nullptr ? source->getInputStream() : nullptr;
      if (chars != last_chars) {
        last_chars = chars;
        last_text = dynamic_cast<TextStream*>(chars);
      }
      const auto start = static_cast<ssize_t>(context->start->getStartIndex());
      const auto stop = static_cast<ssize_t>(context->stop->getStopIndex());
      if (last_text != nullptr) {
        record.input_stream = last_text->slice(start, stop);
      } else if (chars != nullptr && start >= 0 && stop >= start) {
        record.input_stream = chars->getText(antlr4::misc::Interval(start, stop));
      }
    }
    if (context->parent != nullptr) {
      if (visit.parent != kNoParent && context->parent == order[visit.parent].node) {
        append_number_hash(record.parent, order[visit.parent].number);
      } else {
        appendNodeHash(record.parent, context->parent);
      }
    }
    record.children_order.reserve(context->children.size());
    if (const ContextClass* known = is.known) {
      for (size_t i = 0; i < known->attribute_names.size(); ++i) {
        known->read_attribute(*this, *context, i, record);
      }
      for (size_t i = 0; i < known->method_names.size(); ++i) {
        known->call_method(*this, *context, i, record);
      }
    }
  }
}

void ASTBuilder::dispatchAttribute(antlr4::ParserRuleContext* context, std::string_view name,
                                   ASTNode& node) {
  if (context == nullptr) return;
  const ContextClass* known = classOfType(typeid(*context));
  if (known == nullptr) return;
  for (size_t i = 0; i < known->attribute_names.size(); ++i) {
    if (known->attribute_names[i] == name) return known->read_attribute(*this, *context, i, node);
  }
}

void ASTBuilder::dispatchMethod(antlr4::ParserRuleContext* context, std::string_view name,
                                ASTNode& node) {
  if (context == nullptr) return;
  const ContextClass* known = classOfType(typeid(*context));
  if (known == nullptr) return;
  for (size_t i = 0; i < known->method_names.size(); ++i) {
    if (known->method_names[i] == name) return known->call_method(*this, *context, i, node);
  }
}

void ASTBuilder::attachComments(const std::vector<HiddenToken>& hidden) {
  if (hidden.empty() || nodes_.empty()) return;
  std::vector<const HiddenToken*> comments;
  for (const HiddenToken& token : hidden) {
    if (is_comment(token.text) && !is_directive(token.text)) comments.push_back(&token);
  }
  if (comments.empty()) return;

  // The start order: nodes with a place in the input, by start index; among equal starts
  // the walk's pre-order (outermost first), which a stable sort keeps.
  std::vector<size_t> by_start;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].span.start_index >= 0) by_start.push_back(i);
  }
  std::stable_sort(by_start.begin(), by_start.end(), [&](size_t a, size_t b) {
    return nodes_[a].span.start_index < nodes_[b].span.start_index;
  });
  // The same nodes by stop index, ties in start order, for the trailing rule.
  struct Stop {
    int32_t stop_index;
    size_t rank;  // position in the start order
  };
  std::vector<Stop> by_stop;
  for (size_t rank = 0; rank < by_start.size(); ++rank) {
    const int32_t stop = nodes_[by_start[rank]].span.stop_index;
    if (stop >= 0) by_stop.push_back({stop, rank});
  }
  std::sort(by_stop.begin(), by_stop.end(), [](const Stop& a, const Stop& b) {
    return a.stop_index != b.stop_index ? a.stop_index < b.stop_index : a.rank < b.rank;
  });
  // For each line that holds the start of a comment, the last line of the run of such
  // lines that it begins or belongs to.
  std::set<int32_t> comment_lines;
  for (const HiddenToken* comment : comments) comment_lines.insert(comment->span.start_line);
  std::map<int32_t, int32_t> run_end;
  for (auto it = comment_lines.rbegin(); it != comment_lines.rend(); ++it) {
    auto after = run_end.find(*it + 1);
    run_end[*it] = after != run_end.end() ? after->second : *it;
  }

  for (const HiddenToken* comment : comments) {
    std::string text = comment_text(comment->text);
    const SourceSpan& at = comment->span;

    // Trailing: of the nodes that end before the comment, the one that ends last (the
    // earliest-starting among equals), when it ends on the comment's line. A node that
    // ends later also starts its last token later, so no other can be on that line.
    auto last = std::lower_bound(by_stop.begin(), by_stop.end(), at.start_index,
                                 [](const Stop& s, int32_t index) { return s.stop_index < index; });
    if (last != by_stop.begin()) {
      const int32_t stop = std::prev(last)->stop_index;
      auto first = std::lower_bound(by_stop.begin(), last, stop, [](const Stop& s, int32_t index) {
        return s.stop_index < index;
      });
      ASTNode& node = nodes_[by_start[first->rank]];
      if (node.span.stop_line == at.start_line) {
        node.trailing_comments.push_back(std::move(text));
        continue;
      }
    }

    // Leading: the first node that starts after the comment, when it starts on the
    // comment's line or the next, or only comment lines stand between.
    auto after = std::upper_bound(
        by_start.begin(), by_start.end(), at.stop_index,
        [&](int32_t index, size_t i) { return index < nodes_[i].span.start_index; });
    while (after != by_start.end() && nodes_[*after].span.start_line <= 0) ++after;
    if (after != by_start.end()) {
      ASTNode& node = nodes_[*after];
      const int32_t line = node.span.start_line;
      bool adjacent = line - at.start_line <= 1;
      if (!adjacent) {
        auto run = run_end.find(at.start_line + 1);
        adjacent = run != run_end.end() && run->second >= line - 1;
      }
      if (adjacent) {
        node.leading_comments.push_back(std::move(text));
        continue;
      }
    }
    nodes_.back().trailing_comments.push_back("[UNRECOGNIZED]" + text);
  }
}

}  // namespace lumora::native_parser
