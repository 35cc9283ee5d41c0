#pragma once
// Tokens placed in blocks that their lexer owns, and a token stream that numbers tokens
// without the runtime's dynamic_cast per token.
//
// A DirectToken is a CommonToken in every respect but its memory: deleting it runs its
// destructor and leaves the memory to the block, which the lexer frees when it is destroyed.
// So the lexer must outlive its tokens, as it does wherever the token stream that owns them
// is made after it.

#include <cstddef>
#include <memory>
#include <typeinfo>
#include <utility>

#include "antlr4-runtime.h"

namespace lumora::native_parser {

class DirectToken final : public antlr4::CommonToken {
 public:
  DirectToken(std::pair<antlr4::TokenSource*, antlr4::CharStream*> source, std::size_t type,
              std::size_t channel, std::size_t start, std::size_t stop, std::size_t line,
              std::size_t column)
      : antlr4::CommonToken(type) {
    _source = source;
    _channel = channel;
    _start = start;
    _stop = stop;
    _line = line;
    _charPositionInLine = column;
  }

  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
  // The block keeps the memory.
  static void operator delete(void*) noexcept {}
};

// The token as a WritableToken: told by its exact class for the lexers' own token classes,
// by a dynamic_cast otherwise; null for null.
inline antlr4::WritableToken* writable_token(antlr4::Token* token) {
  if (token == nullptr) return nullptr;
  const std::type_info& type = typeid(*token);
  if (type == typeid(DirectToken) || type == typeid(antlr4::CommonToken)) {
    return static_cast<antlr4::CommonToken*>(token);
  }
  return dynamic_cast<antlr4::WritableToken*>(token);
}

// The runtime's token stream, numbering each new token without the runtime's dynamic_cast
// per token (writable_token).
class NumberingTokenStream : public antlr4::CommonTokenStream {
 public:
  using antlr4::CommonTokenStream::CommonTokenStream;

 protected:
  std::size_t fetch(std::size_t n) override {
    if (_fetchedEOF) return 0;
    std::size_t fetched = 0;
    while (fetched < n) {
      std::unique_ptr<antlr4::Token> token = _tokenSource->nextToken();
      if (antlr4::WritableToken* writable = writable_token(token.get())) {
        writable->setTokenIndex(_tokens.size());
      }
      _tokens.push_back(std::move(token));
      ++fetched;
      if (_tokens.back()->getType() == antlr4::Token::EOF) {
        _fetchedEOF = true;
        break;
      }
    }
    return fetched;
  }
};

}  // namespace lumora::native_parser
