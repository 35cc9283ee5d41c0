#include "lumora/_engine/native_parser/grammar_lexer.hpp"

#include <string>

namespace lumora::native_parser {

GuardedOmrelLexer::GuardedOmrelLexer(antlr4::CharStream* input)
    : omrel::OmrelLexer(input), simulator_(getInterpreter<antlr4::atn::LexerATNSimulator>()) {}

std::size_t GuardedOmrelLexer::getLine() const { return simulator_->getLine(); }

std::size_t GuardedOmrelLexer::getCharPositionInLine() {
  return simulator_->getCharPositionInLine();
}

void GuardedOmrelLexer::reset() {
  omrel::OmrelLexer::reset();
  last_close_known_ = false;
}

void GuardedOmrelLexer::setInputStream(antlr4::IntStream* input) {
  omrel::OmrelLexer::setInputStream(input);
  last_close_known_ = false;
}

std::unique_ptr<antlr4::Token> GuardedOmrelLexer::nextToken() {
  if (_input != nullptr && _input->LA(1) == '/' && _input->LA(2) == '*' &&
      !commentCanEnd(_input->index())) {
    return emitOneCharacter(SLASH);
  }
  return lexToken();
}

std::unique_ptr<antlr4::Token> GuardedOmrelLexer::lexToken() {
  // The generated lexer builds its automaton on first use; the simulator runs it below.
  OmrelLexer::getATN();
  // The mark keeps the token's text in an unbuffered stream; it is released however the
  // token ends.
  struct Release {
    antlr4::CharStream* input;
    ssize_t marker;
    ~Release() { input->release(marker); }
  } release{_input, _input->mark()};
  while (true) {
    if (hitEOF) {
      emitEOF();
      return std::move(token);
    }
    token.reset();
    channel = antlr4::Token::DEFAULT_CHANNEL;
    tokenStartCharIndex = _input->index();
    tokenStartCharPositionInLine = simulator_->getCharPositionInLine();
    tokenStartLine = simulator_->getLine();
    _text = "";
    bool skipped = false;
    do {
      type = antlr4::Token::INVALID_TYPE;
      std::size_t matched;
      try {
        matched = simulator_->match(_input, mode);
      } catch (antlr4::LexerNoViableAltException& e) {
        notifyListeners(e);
        recover(e);
        matched = SKIP;
      }
      if (_input->LA(1) == antlr4::Token::EOF) hitEOF = true;
      if (type == antlr4::Token::INVALID_TYPE) type = matched;
      if (type == SKIP) {
        skipped = true;
        break;
      }
    } while (type == MORE);
    if (skipped) continue;
    if (token == nullptr) emit();
    return std::move(token);
  }
}

bool GuardedOmrelLexer::commentCanEnd(std::size_t index) {
  if (!last_close_known_) {
    last_close_known_ = true;
    has_close_ = false;
    const std::size_t size = _input->size();
    if (size >= 2) {
      // The text's own bytes: "*" and "/" are single bytes in UTF-8, and the code points
      // before a byte offset are its bytes that do not continue a sequence.
      const std::string text = _input->getText(antlr4::misc::Interval(std::size_t{0}, size - 1));
      const std::size_t at = text.rfind("*/");
      if (at != std::string::npos) {
        has_close_ = true;
        last_close_ = 0;
        for (std::size_t i = 0; i < at; ++i) {
          last_close_ += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        }
      }
    }
  }
  return has_close_ && last_close_ >= index + 2;
}

// What the generated lexer's nextToken does for a one-character token: it marks the start,
// the simulator consumes the character (moving the line and column on), and the token is
// emitted over the stretch consumed, on the default channel with the input's text.
std::unique_ptr<antlr4::Token> GuardedOmrelLexer::emitOneCharacter(std::size_t token_type) {
  const ssize_t marker = _input->mark();
  antlr4::atn::LexerATNSimulator* simulator = simulator_;
  token.reset();
  channel = antlr4::Token::DEFAULT_CHANNEL;
  tokenStartCharIndex = _input->index();
  tokenStartCharPositionInLine = simulator->getCharPositionInLine();
  tokenStartLine = simulator->getLine();
  setText("");
  type = token_type;
  simulator->consume(_input);
  if (_input->LA(1) == antlr4::Token::EOF) hitEOF = true;
  emit();
  _input->release(marker);
  return std::move(token);
}

}  // namespace lumora::native_parser
