#pragma once
// The generated Omrel lexer with linear time on every input.
//
// The generated lexer tries the longest token at each position. At a "/*" it reads ahead for
// the "*/" that would end a bracketed comment; where none follows, the comment fails at the
// end of the input and the position lexes as SLASH after all. So every unterminated "/*"
// costs a scan to the end of the input, and a text of many of them takes quadratic time
// (60 KB of "/*X" took 15 s). GuardedOmrelLexer knows where the last "*/" of its input
// starts, and emits SLASH at once for a "/*" that no "*/" follows. The token stream is the
// generated lexer's, token by token.
//
// The other forms that read ahead (quoted forms without their closing quote, multi-word
// keywords, numbers) cannot repeat a failed read-ahead over the same text: a quote that
// fails to close has no quote of its kind after it, and the others read ahead a bounded
// stretch of the text.
//
// It also lexes without the runtime's per-token overheads: the runtime's Lexer::nextToken
// finds its simulator with a dynamic_cast three times per token and registers a
// std::function to release its mark; the token's line and column are read through the
// same cast again. Here the simulator is found once, and the token loop is the runtime's
// own, step for step.
//
// The generated lexer builds its automaton's tables on first use (in getATN()), not in its
// constructor, so a lexer that never runs the automaton never pays for them; the token loop
// here builds them before its first match.

#include <cstddef>
#include <memory>

#include "OmrelLexer.h"
#include "antlr4-runtime.h"

namespace lumora::native_parser {

class GuardedOmrelLexer : public omrel::OmrelLexer {
 public:
  explicit GuardedOmrelLexer(antlr4::CharStream* input);

  std::unique_ptr<antlr4::Token> nextToken() override;
  std::size_t getLine() const override;
  std::size_t getCharPositionInLine() override;
  void reset() override;
  void setInputStream(antlr4::IntStream* input) override;

 protected:
  // The generated lexer's simulator, found once.
  antlr4::atn::LexerATNSimulator* simulator_;

 private:
  // Whether a bracketed comment that starts at `index` can end: some "*/" starts at
  // index + 2 or later.
  bool commentCanEnd(std::size_t index);
  // Emits the token of `type` over the next character, as the generated lexer would emit
  // a one-character token there.
  std::unique_ptr<antlr4::Token> emitOneCharacter(std::size_t type);
  // The runtime's token loop (Lexer::nextToken) over the simulator found once.
  std::unique_ptr<antlr4::Token> lexToken();

  // Where the last "*/" of the input starts, found at the first "/*".
  bool last_close_known_ = false;
  bool has_close_ = false;
  std::size_t last_close_ = 0;
};

}  // namespace lumora::native_parser
