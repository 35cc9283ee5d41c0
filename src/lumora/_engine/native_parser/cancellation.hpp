#pragma once
// A parse cancelled at a token: a guard that bounds the input (nesting, stack) stops the
// parse there, and the parse's error record takes the token's position.

#include <string>

#include "Exceptions.h"
#include "Token.h"

namespace lumora::native_parser {

class CancelledAtToken : public antlr4::ParseCancellationException {
 public:
  CancelledAtToken(antlr4::Token* token, const std::string& message)
      : antlr4::ParseCancellationException(message), token_(token) {}

  // The token at which the parse stopped (it belongs to the token stream), or null.
  antlr4::Token* token() const { return token_; }

 private:
  antlr4::Token* token_;
};

}  // namespace lumora::native_parser
