#pragma once
// Tokens placed in blocks that their lexer owns, and a token stream that numbers tokens
// without the runtime's dynamic_cast per token.
//
// A DirectToken answers as a CommonToken does in every respect (it implements the runtime's
// token interface itself, so that making one calls nothing in the runtime) but its memory:
// deleting it runs its destructor and hands its slot back to the lexer's TokenSlots, whose next
// token takes it, and the lexer frees the blocks when it is destroyed. So the lexer must outlive
// its tokens, as it does wherever the token stream that owns them is made after it. A script parsed
// statement by statement deletes each statement's tokens before the next statement is lexed, so its
// tokens take the memory of one statement's, however long the script.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "antlr4-runtime.h"

namespace lumora::native_parser {

// The memory of a lexer's tokens: blocks of slots of `Size` bytes, the last one filling up
// (each new block twice the size of the one before), and the slots of deleted tokens, which
// are taken again first, the last given back first (the one most likely still in the cache).
template <std::size_t Size>
class TokenSlots {
 public:
  TokenSlots() = default;
  TokenSlots(const TokenSlots&) = delete;
  TokenSlots& operator=(const TokenSlots&) = delete;

  // A free slot; a new block of `first_block` slots when there are no blocks yet.
  void* take(std::size_t first_block) {
    if (free_ != nullptr) {
      Free* slot = free_;
      free_ = slot->next;
      return slot;
    }
    if (next_ == end_) return take_from_new_block(first_block);
    void* slot = next_;
    next_ += Size;
    return slot;
  }
  // Takes back the slot of a token whose destructor has run.
  void give(void* slot) noexcept { free_ = ::new (slot) Free{free_}; }
  // The slots that take() hands out next, one after another, while no slot is given back:
  // [first, last), the last block's slots not handed out yet; empty while slots given back
  // wait (they are taken first) and before the first block. A maker that takes slots from
  // the run itself tells where it stopped with ran_to before take() is called again.
  void run(std::byte*& first, std::byte*& last) const noexcept {
    if (free_ != nullptr) {
      first = last = nullptr;
      return;
    }
    first = next_;
    last = end_;
  }
  // A slot given back, taken (the one given last), or null when none waits.
  void* take_given() noexcept {
    Free* slot = free_;
    if (slot != nullptr) free_ = slot->next;
    return slot;
  }
  // Notes that the slots of a run before `next` were taken (null: no run was taken from).
  void ran_to(std::byte* next) noexcept {
    if (next != nullptr) next_ = next;
  }
  static constexpr std::size_t kSlotSize = Size;
  // Notes that a token in these slots was given a text of its own (DirectToken::setText).
  void note_text() noexcept { ++texts_; }
  // Whether no token in these slots was ever given a text of its own, so that none owns
  // anything: the slots' memory can go without any token's destructor.
  bool plain() const { return texts_ == 0; }

 private:
  static_assert(Size >= sizeof(void*));
  struct Free {
    Free* next;
  };
  struct Block {
    std::unique_ptr<std::byte[]> memory;
    std::size_t capacity = 0;  // slots
  };
  // Out of line, so that taking a slot of the current block stays a few instructions.
  [[gnu::noinline]] void* take_from_new_block(std::size_t first_block) {
    grow(first_block);
    void* slot = next_;
    next_ += Size;
    return slot;
  }
  void grow(std::size_t first_block) {
    const std::size_t capacity =
        blocks_.empty() ? std::max<std::size_t>(first_block, 1) : 2 * blocks_.back().capacity;
    blocks_.push_back({std::unique_ptr<std::byte[]>(new std::byte[capacity * Size]), capacity});
    next_ = blocks_.back().memory.get();
    end_ = next_ + capacity * Size;
  }

  std::vector<Block> blocks_;
  // The last block's slots not yet handed out.
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  Free* free_ = nullptr;
  std::size_t texts_ = 0;
};

// A character stream that keeps its text, and so can give the text of a stretch of its
// characters as a view of it (the parse road's stream does). A DirectToken over one makes its
// text from that view, without the stream's virtual size and interval calls.
class CharacterViews {
 public:
  // The text that the stream's getText(Interval(start, stop)) gives, where start <= stop
  // and stop is within the stream (true); false otherwise.
  virtual bool characters(std::size_t start, std::size_t stop, std::string_view& text) const = 0;
  // What characters() gives, read here without the virtual call where the stream's text is
  // ASCII (as most texts are).
  bool text_of(std::size_t start, std::size_t stop, std::string_view& text) const {
    if (ascii_ != nullptr) {
      if (start > stop || stop >= ascii_size_) return false;
      text = std::string_view(ascii_ + start, stop - start + 1);
      return true;
    }
    return characters(start, stop, text);
  }

 protected:
  ~CharacterViews() = default;
  // For a stream whose text is ASCII: the text, `size` bytes and as many code points, which
  // must outlive the stream's readers and be what characters() gives views of.
  void set_ascii(const char* text, std::size_t size) {
    ascii_ = text;
    ascii_size_ = size;
  }

 private:
  const char* ascii_ = nullptr;
  std::size_t ascii_size_ = 0;
};

// The memory of DirectTokens: slots of a DirectToken's size (checked where it is defined).
using DirectTokenSlots = TokenSlots<sizeof(antlr4::WritableToken) + 9 * sizeof(void*)>;

// What the tokens of one source over one stream share, which each token refers to rather
// than holds (so that making a token stores one pointer for all four): the token source and
// its stream, as a CommonToken's source pair has them, the stream's views when it gives
// them, and the slots that the tokens take. It must outlive its tokens.
struct DirectTokenOrigin {
  antlr4::TokenSource* source = nullptr;
  antlr4::CharStream* input = nullptr;
  const CharacterViews* views = nullptr;
  DirectTokenSlots* slots = nullptr;
};

// The fields of a DirectToken, as a CommonToken has them, but its source pair, which its
// origin holds.
struct DirectTokenFields {
  const DirectTokenOrigin* origin;
  std::size_t type;
  std::size_t channel;
  std::size_t start;
  std::size_t stop;
  std::size_t line;
  std::size_t column;
  std::size_t index = INVALID_INDEX;  // the runtime's "not numbered"
};

// A token that answers as a CommonToken does (text, string and every field), made without
// calls into the runtime and without a text string of its own unless one is set.
class DirectToken final : public antlr4::WritableToken {
 public:
  using Slots = DirectTokenSlots;

  // A token made in a slot of `slots`, its origin's slots (given by the maker, which holds
  // them nearer than the origin does).
  static DirectToken* make(Slots& slots, const DirectTokenFields& fields, std::size_t first_block) {
    return new (slots.take(first_block)) DirectToken(fields);
  }
  // A token made in `slot`, a slot its maker took from its origin's slots.
  static DirectToken* make_in(void* slot, const DirectTokenFields& fields) {
    return new (slot) DirectToken(fields);
  }

  // Numbers the token (its index in its token stream) without a virtual call.
  void number(std::size_t index) { fields_.index = index; }

  // Declared without noexcept, so that the new-expression does not test the slot for null
  // (an allocation function that may throw never gives null), which it never is.
  static void* operator new(std::size_t, void* where) { return where; }
  static void operator delete(void*, void*) noexcept {}
  // Deleting a token gives its slot back (the deleting destructor of the token's own class
  // calls this, also where it is deleted as an antlr4::Token).
  static void operator delete(DirectToken* token, std::destroying_delete_t) noexcept {
    Slots* slots = token->fields_.origin->slots;
    token->~DirectToken();
    slots->give(token);
  }

  // Ends a token: one without a text of its own has nothing to release, so its slot goes
  // back without its (virtual) destructor; one with a text is deleted.
  static void recycle(DirectToken* token) noexcept {
    if (token->text_ != nullptr) {
      delete token;
      return;
    }
    token->fields_.origin->slots->give(token);
  }

  // The text set, else the input's text of the token; "<EOF>" for an end of input (the
  // text that the runtime's end-of-input tokens give, past the input's end or set so).
  std::string getText() const override {
    if (text_ != nullptr && !text_->empty()) return *text_;
    if (fields_.type == antlr4::Token::EOF) return "<EOF>";
    const CharacterViews* views = fields_.origin->views;
    if (std::string_view text;
        views != nullptr && views->text_of(fields_.start, fields_.stop, text)) {
      return std::string(text);
    }
    antlr4::CharStream* input = fields_.origin->input;
    if (input == nullptr) return "";
    const std::size_t n = input->size();
    if (fields_.start < n && fields_.stop < n) {
      return input->getText(antlr4::misc::Interval(fields_.start, fields_.stop));
    }
    return "<EOF>";
  }
  // The text that getText gives, as a view of the token's own text or of its stream's, so
  // that a reader need not copy it; nullopt where getText makes the text some other way. The
  // view lives as long as the token and its stream, until the token's text is set again.
  std::optional<std::string_view> textView() const {
    if (text_ != nullptr && !text_->empty()) return std::string_view(*text_);
    if (fields_.type == antlr4::Token::EOF) return std::string_view("<EOF>");
    const CharacterViews* views = fields_.origin->views;
    if (std::string_view text;
        views != nullptr && views->text_of(fields_.start, fields_.stop, text)) {
      return text;
    }
    return std::nullopt;
  }
  // Whether a text was set, which getText gives rather than the input's.
  bool hasOwnText() const { return text_ != nullptr && !text_->empty(); }
  void setText(const std::string& text) override {
    if (text_ == nullptr) {
      fields_.origin->slots->note_text();
      text_ = std::make_unique<std::string>(text);
    } else {
      *text_ = text;
    }
  }
  std::size_t getType() const override { return fields_.type; }
  void setType(std::size_t type) override { fields_.type = type; }
  std::size_t getLine() const override { return fields_.line; }
  void setLine(std::size_t line) override { fields_.line = line; }
  std::size_t getCharPositionInLine() const override { return fields_.column; }
  void setCharPositionInLine(std::size_t column) override { fields_.column = column; }
  std::size_t getChannel() const override { return fields_.channel; }
  void setChannel(std::size_t channel) override { fields_.channel = channel; }
  std::size_t getTokenIndex() const override { return fields_.index; }
  void setTokenIndex(std::size_t index) override { fields_.index = index; }
  std::size_t getStartIndex() const override { return fields_.start; }
  std::size_t getStopIndex() const override { return fields_.stop; }
  antlr4::TokenSource* getTokenSource() const override { return fields_.origin->source; }
  antlr4::CharStream* getInputStream() const override { return fields_.origin->input; }
  std::string toString() const override;

 private:
  explicit DirectToken(const DirectTokenFields& fields) : fields_(fields) {}

  DirectTokenFields fields_;
  std::unique_ptr<std::string> text_;  // set by setText only
};
static_assert(sizeof(DirectToken) <= sizeof(antlr4::WritableToken) + 9 * sizeof(void*));

// Calls `f` with the token as a DirectToken when it is one (its class is final, so the
// compiler resolves its calls: no virtual call per field), else as a Token.
template <class F>
[[gnu::always_inline]] inline decltype(auto) with_token_class(const antlr4::Token& token, F&& f) {
  if (typeid(token) == typeid(DirectToken)) return f(static_cast<const DirectToken&>(token));
  return f(token);
}

// The token as a WritableToken: told by its exact class for the lexers' own token classes,
// by a dynamic_cast otherwise; null for null.
inline antlr4::WritableToken* writable_token(antlr4::Token* token) {
  if (token == nullptr) return nullptr;
  const std::type_info& type = typeid(*token);
  if (type == typeid(DirectToken)) return static_cast<DirectToken*>(token);
  if (type == typeid(antlr4::CommonToken)) return static_cast<antlr4::CommonToken*>(token);
  return dynamic_cast<antlr4::WritableToken*>(token);
}

// Appends what the runtime's CommonToken::toString() gives for `token`
// ("[@index,start:stop='text',<type>,channel=n,line:column]", the channel only when not the
// default, line breaks and tabs in the text escaped), without the string stream it uses. A
// token of any other class appends its own toString().
inline void append_token_string(std::string& out, const antlr4::Token& token) {
  const std::type_info& type = typeid(token);
  if (type != typeid(DirectToken) && type != typeid(antlr4::CommonToken)) {
    out += token.toString();
    return;
  }
  auto number = [&out](size_t value) {
    out += std::to_string(static_cast<std::make_signed_t<size_t>>(value));
  };
  out += "[@";
  number(token.getTokenIndex());
  out += ',';
  number(token.getStartIndex());
  out += ':';
  number(token.getStopIndex());
  out += "='";
  const std::string text = token.getText();
  if (text.empty()) out += "<no text>";
  for (const char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += "',<";
  number(token.getType());
  out += '>';
  if (const size_t channel = token.getChannel(); channel > 0) {
    out += ",channel=";
    out += std::to_string(channel);
  }
  out += ',';
  out += std::to_string(token.getLine());
  out += ':';
  out += std::to_string(token.getCharPositionInLine());
  out += ']';
}

// The tokens of the default channel of a token stream's list, in order, with their types:
// what a parser reads, kept as the tokens are made.
struct VisibleTokens {
  std::vector<antlr4::Token*> tokens;
  std::vector<std::size_t> types;
  // How many of the list's other tokens (those of the hidden channels) the source that made
  // them knows to be white space alone, by their type; a source that does not tell counts
  // none. When these are all of them, a reader that leaves white space out has no hidden
  // token to read.
  std::size_t blank_hidden = 0;

  void add(antlr4::Token* token, std::size_t type) {
    tokens.push_back(token);
    types.push_back(type);
  }
  void clear() {
    tokens.clear();
    types.clear();
    blank_hidden = 0;
  }
};

// Makes tokens straight into a token stream's list: up to `n` of them, each numbered by its
// place in `tokens`, stopping after the end-of-file token, and those of the default channel
// into `visible` too. A token source that can do this (DirectOmrelLexer) saves the stream a
// virtual call, a type test and a move per token.
class TokenBatchSource {
 public:
  // How many tokens were added and whether the last was the end of file; nullopt when the
  // source cannot add them directly this time (the stream then asks nextToken()).
  struct Batch {
    std::size_t added = 0;
    bool end_of_file = false;
    // Whether every token added is a DirectToken.
    bool direct = true;
  };
  virtual std::optional<Batch> addTokens(std::vector<std::unique_ptr<antlr4::Token>>& tokens,
                                         VisibleTokens& visible, std::size_t n) = 0;
  // Appends up to `n` new tokens to `tokens`, not numbered, stopping after the end-of-file
  // token; nullopt when the source cannot make them so (a caller then asks nextToken()). A
  // reader that splits the tokens itself (ASTBuilder::Statements) takes them so, in place.
  virtual std::optional<Batch> takeTokens(std::vector<std::unique_ptr<antlr4::Token>>& tokens,
                                          std::size_t n) {
    return std::nullopt;
  }
  // A token type of the hidden channel whose tokens this source makes of white space alone
  // (so that a reader of the hidden tokens need not read their texts), or INVALID_TYPE.
  virtual std::size_t blankType() const { return antlr4::Token::INVALID_TYPE; }
  // Whether every token that this source adds is a DirectToken in slots that the source
  // owns and frees with itself, none with a text of its own, so that a stream that ends
  // with the source can let go of them without ending them one by one.
  virtual bool addsPlainTokens() const { return false; }

 protected:
  ~TokenBatchSource() = default;
};

inline std::string DirectToken::toString() const {
  std::string out;
  append_token_string(out, *this);
  return out;
}

// The runtime's token stream, numbering each new token without the runtime's dynamic_cast
// per token (writable_token), taking tokens in batches from a source that makes them so, and
// keeping the list of the default channel's tokens (visible()).
// A parse read ahead further, summed over its predictions, than the budget set with
// NumberingTokenStream::set_lookahead_budget allows.
struct LookaheadBudgetExceeded : std::exception {
  const char* what() const noexcept override { return "look-ahead budget exceeded"; }
};

class NumberingTokenStream : public antlr4::CommonTokenStream {
 public:
  using antlr4::CommonTokenStream::CommonTokenStream;
  // A stream over `source` that takes its tokens in batches from `batches` (the same object
  // as a TokenBatchSource), without the type test that finds it.
  NumberingTokenStream(antlr4::TokenSource* source, TokenBatchSource* batches)
      : antlr4::CommonTokenStream(source), batches_known_(true), batches_(batches) {}
  NumberingTokenStream(const NumberingTokenStream&) = delete;
  NumberingTokenStream& operator=(const NumberingTokenStream&) = delete;
  // The road's tokens end by DirectToken::recycle, without a virtual call each.
  ~NumberingTokenStream() override {
    if (direct_only_) {
      // Every token is a DirectToken, as the batches said: no type test.
      for (std::unique_ptr<antlr4::Token>& token : _tokens) {
        if (token != nullptr) DirectToken::recycle(static_cast<DirectToken*>(token.release()));
      }
      return;
    }
    for (std::unique_ptr<antlr4::Token>& token : _tokens) {
      if (token != nullptr && typeid(*token) == typeid(DirectToken)) {
        DirectToken::recycle(static_cast<DirectToken*>(token.release()));
      }
    }
  }

  // Lets go of the tokens, where `source` is the stream's token source and about to end and
  // every token came from its batches as one that the source frees with itself (see
  // TokenBatchSource::addsPlainTokens): none is then ended one by one. Else does nothing, and
  // the destructor ends them.
  void release_tokens_of(const antlr4::TokenSource* source) {
    if (!direct_only_ || source == nullptr || source != _tokenSource || !batches_known_ ||
        batches_ == nullptr || !batches_->addsPlainTokens()) {
      return;
    }
    // Nothing in the list needs ending, yet the vector's own teardown would visit each place:
    // its memory is freed as it is, and the list left empty. A vector is its three words
    // (where its elements start, end and where its room ends; all null when empty), as the
    // node arena's children lists rely on too.
    using Place = std::unique_ptr<antlr4::Token>;
    static_assert(sizeof(_tokens) == 3 * sizeof(Place*), "a vector is its three words");
    Place* words[3];
    std::memcpy(static_cast<void*>(words), static_cast<const void*>(&_tokens), sizeof(words));
    Place* const empty[3] = {nullptr, nullptr, nullptr};
    std::memcpy(static_cast<void*>(&_tokens), empty, sizeof(empty));
    if (words[0] != nullptr) {
      std::allocator<Place>().deallocate(words[0], static_cast<std::size_t>(words[2] - words[0]));
    }
  }

  // The token at `index` of those fetched (index < size()).
  antlr4::Token* token(std::size_t index) const { return _tokens[index].get(); }
  // The tokens fetched so far that are on the default channel, with their types.
  const VisibleTokens& visible() const { return visible_; }

  // Prediction reads ahead by consuming tokens and seeks back to where it began when it
  // ends, and the parser seeks at every prediction, so the tokens consumed since the last
  // seek are the look-ahead so far of the prediction running (or a few tokens the parser
  // matched). Given a budget, each token consumed is charged that run's length, so that a
  // prediction that reads k tokens ahead is charged about k * k / 2, as its work grows
  // where it reads through nested brackets; past the budget the consume throws
  // LookaheadBudgetExceeded. The charge depends on the text alone, not on the runtime's
  // caches (a prediction from its cache reads as far as one without). 0: no budget.
  // With Charge::Token each token consumed is charged one: the tokens read in all, which is
  // what SLL prediction costs, as it steps from state to state of its cache.
  enum class Charge { Run, Token };
  void set_lookahead_budget(std::size_t budget, Charge charge = Charge::Run) {
    lookahead_budget_ = budget;
    lookahead_spent_ = 0;
    run_ = 0;
    charge_ = charge;
  }
  void consume() override {
    if (lookahead_budget_ != 0) [[unlikely]] {
      lookahead_spent_ += charge_ == Charge::Run ? ++run_ : 1;
      if (lookahead_spent_ > lookahead_budget_) throw LookaheadBudgetExceeded();
    }
    antlr4::CommonTokenStream::consume();
  }
  void seek(std::size_t index) override {
    run_ = 0;
    antlr4::CommonTokenStream::seek(index);
  }

  void setTokenSource(antlr4::TokenSource* source) override {
    antlr4::CommonTokenStream::setTokenSource(source);
    batches_known_ = false;
    visible_.clear();
  }

 protected:
  std::size_t fetch(std::size_t n) override {
    if (_fetchedEOF) return 0;
    if (!batches_known_) {
      batches_known_ = true;
      batches_ = dynamic_cast<TokenBatchSource*>(_tokenSource);
    }
    if (batches_ != nullptr) {
      if (const std::optional<TokenBatchSource::Batch> batch =
              batches_->addTokens(_tokens, visible_, n)) {
        _fetchedEOF = batch->end_of_file;
        if (!batch->direct) direct_only_ = false;
        return batch->added;
      }
    }
    std::size_t fetched = 0;
    if (n != 0) direct_only_ = false;
    while (fetched < n) {
      std::unique_ptr<antlr4::Token> token = _tokenSource->nextToken();
      if (antlr4::WritableToken* writable = writable_token(token.get())) {
        writable->setTokenIndex(_tokens.size());
      }
      const auto [channel, type] = with_token_class(*token, [](const auto& read) {
        return std::pair<std::size_t, std::size_t>(read.getChannel(), read.getType());
      });
      if (channel == antlr4::Token::DEFAULT_CHANNEL) visible_.add(token.get(), type);
      _tokens.push_back(std::move(token));
      ++fetched;
      if (type == antlr4::Token::EOF) {
        _fetchedEOF = true;
        break;
      }
    }
    return fetched;
  }

 private:
  std::size_t lookahead_budget_ = 0;
  std::size_t lookahead_spent_ = 0;
  std::size_t run_ = 0;
  Charge charge_ = Charge::Run;
  bool batches_known_ = false;
  TokenBatchSource* batches_ = nullptr;
  // Whether every token in the list is a DirectToken, known from the batches (a token from
  // nextToken() is not told apart).
  bool direct_only_ = true;
  VisibleTokens visible_;
};

}  // namespace lumora::native_parser
