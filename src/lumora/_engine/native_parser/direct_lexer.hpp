#pragma once
// The Omrel lexer written out by hand: the generated lexer's token stream, token for token
// (types, channels, start and stop indices, lines, columns and the end-of-file token), in a
// single pass over the text's code points.
//
// The generated lexer simulates the grammar's automaton one character at a time: each step
// looks up a DFA edge under the runtime's lock, and each token costs a few dynamic_casts and
// allocations besides. The grammar needs none of that: every token is a fixed spelling, a
// run of one character class or a quoted form, and every code point starts some token (the
// last rule takes any character), so the lexer never fails. DirectOmrelLexer decides each
// token by the longest match with the grammar's rule order breaking ties, as the generated
// lexer does:
// - keywords are the grammar's identifier-shaped literals, read from the generated lexer's
//   vocabulary, and beat IDENTIFIER on equal text; a longer identifier beats the keyword;
// - the multi-word keywords (UP TO LEVEL, BIND TO, OR REPLACE, IF EMPTY, IF NOT EXISTS,
//   WITH ORDINALITY), JDBC/..., BETWEEN.5, U&'...' and X'...' are longer than the word they
//   start with, so they win wherever they match in full;
// - of the number forms (INTEGER_VALUE, DECIMAL_VALUE, DOUBLE_VALUE, DIGIT_IDENTIFIER) the
//   longest wins, the earlier rule on equal length (12 and 1E5 are numbers, 1E5X a name);
// - a quoted form ends at its last closing quote that leaves only doubled quotes inside; one
//   that never closes is its first character alone;
// - in the body of a CSV or TSV call, which is data, an apostrophe that no other closes on
//   its line is that character alone (SINGLE_QUOTE), so that it opens no string running on
//   past the body, where the generated lexer reads a string up to the next apostrophe;
// - a bracketed comment ends at the first "*/"; a "/*" that none follows is SLASH. Where the
//   text has no "*/" after a point, no later "/*" looks again, so the time stays linear.
//
// It is the generated lexer (through GuardedOmrelLexer) in every other respect: vocabulary,
// rule names, error listeners. It lexes by hand only a stream whose code points it can read
// directly (an ANTLRInputStream, such as the parse road's stream), in the default mode with
// the default token factory; it decides this before its first token, and otherwise every
// token comes from the generated lexer.
//
// Its tokens are DirectTokens (direct_token.hpp): tokens that answer as CommonTokens do,
// without a text of their own (their text is read from the input stream, as for the generated
// lexer's), in blocks that the lexer owns, so the lexer must outlive its tokens.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/native_parser/direct_token.hpp"
#include "lumora/_engine/native_parser/grammar_lexer.hpp"

namespace lumora::native_parser {

class KeywordTable;

class DirectOmrelLexer : public GuardedOmrelLexer, public TokenBatchSource {
 public:
  explicit DirectOmrelLexer(antlr4::CharStream* input);

  std::unique_ptr<antlr4::Token> nextToken() override;
  // Lexed by hand, the tokens go straight into the stream's list (see TokenBatchSource).
  std::optional<Batch> addTokens(std::vector<std::unique_ptr<antlr4::Token>>& tokens,
                                 VisibleTokens& visible, std::size_t n) override;
  std::optional<Batch> takeTokens(std::vector<std::unique_ptr<antlr4::Token>>& tokens,
                                  std::size_t n) override;
  // WS: [ \t\r\n]+ on the hidden channel.
  std::size_t blankType() const override;
  // Its tokens are in its own slots, which it frees when it ends.
  bool addsPlainTokens() const override { return slots_.plain(); }

  void reset() override;
  void setInputStream(antlr4::IntStream* input) override;

  // Whether the tokens so far came from the hand-written lexer (for the tests).
  bool lexesByHand() const { return road_ == Road::Hand; }

 private:
  enum class Road { Undecided, Hand, Generated };

  struct Match {
    std::size_t type;
    std::size_t end;  // one past the token's last code point
    bool hidden = false;
    // Whether the token may hold line breaks that are not counted in `lines`.
    bool may_span_lines = false;
    // The line breaks in the token and where the line after the last one starts, when the
    // token's match counted them.
    std::uint32_t lines = 0;
    std::size_t line_start = 0;
  };

  void decide();
  // The steps of each token are inlined into the loop that makes them (addTokens).
  [[gnu::always_inline]] inline Match match(std::size_t at);
  [[gnu::always_inline]] inline Match matchWord(std::size_t at);
  // A word at `at` that ends before `end`, of keyword type `type` (or IDENTIFIER), that may
  // begin a longer form.
  [[gnu::noinline]] Match matchLongerWord(std::size_t at, std::size_t end, std::size_t type);
  Match matchNumber(std::size_t at);
  // The end of a quoted form whose opening quote is at `quote` and whose quote is doubled
  // to escape it, or 0 when it never closes.
  std::size_t quotedEnd(std::size_t quote) const;
  // One past the end of the body of the call of the CSV or TSV word that ends at
  // `word_end`, or 0 when no parenthesis opens one that closes.
  std::size_t inlineDataEnd(std::size_t word_end) const;
  // Whether `at` may lie in the body of such a call: one was met whose body is not yet
  // found, or the last body found holds it (inData tells).
  bool mayBeInData(std::size_t at) const {
    return next_data_call_ < data_calls_.size() || at < data_end_;
  }
  [[gnu::noinline]] bool inData(std::size_t at);
  // One past the apostrophe that closes the one at `quote` on its line, or 0 when none does.
  std::size_t lineQuoteEnd(std::size_t quote) const;
  // An apostrophe inside such a body: a value in single quotes closed on its line, or the
  // apostrophe alone.
  [[gnu::noinline]] Match dataQuote(std::size_t at) const;
  // Whether a bracketed comment that starts at `at` ends, and where ("*/" included).
  std::size_t commentEnd(std::size_t at);
  // The end of [ \t\r\n]+ from `at`, or `at` when none.
  std::size_t whiteSpaceEnd(std::size_t at) const;
  // Whether the text from `at` spells `word` (ASCII).
  bool spells(std::size_t at, const char* word) const;
  // Where the lexer is: the next code point, and its line and column; and the run of token
  // slots that the next tokens take (see DirectTokenSlots::run), held with the position so
  // that a batch keeps it in registers.
  struct Position {
    std::size_t at;
    std::size_t line;
    std::size_t column;
    std::byte* slot = nullptr;
    std::byte* slots_end = nullptr;
  };
  Position position() const {
    Position at{at_, line_, column_};
    slots_.run(at.slot, at.slots_end);
    return at;
  }
  void keep(const Position& at) {
    at_ = at.at;
    line_ = at.line;
    column_ = at.column;
    slots_.ran_to(at.slot);
  }
  // A slot for the next token where the position's run has none left: taken from the slots,
  // whose run the position then holds.
  [[gnu::noinline]] void* takeSlot(Position& at);
  // The next token lexed by hand from `at` (the end of file at the end), moving `at` past it.
  [[gnu::always_inline]] inline DirectToken* nextByHand(Position& at);
  // Lexes up to `n` tokens by hand, handing each to `take`, and stops after the end of file or
  // after a token that `take` answers false (it has no room for more).
  template <class Take>
  Batch lexBatch(std::size_t n, Take take);
  DirectToken* endOfFile(Position& at);
  [[gnu::always_inline]] inline DirectToken* makeToken(std::size_t type, std::size_t channel,
                                                       std::size_t start, std::size_t stop,
                                                       std::size_t line, std::size_t column,
                                                       Position& at);

  // The tokens' memory, and the number of tokens of its first block.
  DirectToken::Slots slots_;
  // What the tokens share, one for each stream lexed by hand (kept while the lexer lives, as
  // its tokens may), and the current stream's.
  std::deque<DirectTokenOrigin> origins_;
  const DirectTokenOrigin* origin_ = nullptr;
  std::size_t first_block_ = 16;

  Road road_ = Road::Undecided;
  antlr4::ANTLRInputStream* stream_ = nullptr;
  const KeywordTable* keywords_ = nullptr;  // the grammar's keywords, by text
  const char32_t* text_ = nullptr;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  // Where the next "*/" starts at or after the last search, or size_ when none follows.
  std::size_t next_close_ = 0;
  bool close_known_ = false;
  // Where the CSV and TSV words met end, in text order, and the first of them whose body
  // inData has not looked for; the last body found, [data_from_, data_end_).
  std::vector<std::size_t> data_calls_;
  std::size_t next_data_call_ = 0;
  std::size_t data_from_ = 0;
  std::size_t data_end_ = 0;
};

}  // namespace lumora::native_parser
