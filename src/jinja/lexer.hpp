#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jinja::detail {

enum class Tok : std::uint8_t {
  Data,
  VariableBegin,
  VariableEnd,
  BlockBegin,
  BlockEnd,
  Name,
  String,
  Integer,
  Float,
  // operators
  Add,
  Sub,
  Div,
  FloorDiv,
  Mul,
  Mod,
  Pow,
  Tilde,
  LBracket,
  RBracket,
  LParen,
  RParen,
  LBrace,
  RBrace,
  Eq,
  Ne,
  Gt,
  GtEq,
  Lt,
  LtEq,
  Assign,
  Dot,
  Colon,
  Pipe,
  Comma,
  Semicolon,
  Eof,
  // A lexing error at this point of the source (text is the message). The parser
  // raises it when it reaches the token, so that, as in the reference engine, whichever
  // of a parse error and a lexing error comes first in the source is the one reported.
  Error,
};

struct Token {
  Tok type = Tok::Eof;
  int line = 1;
  // Data text, a name, or a decoded string literal; the literal text of a number.
  std::string text;
  std::int64_t integer = 0;
  double real = 0.0;
  // An integer literal outside 64 bits: `text` holds its digits in `base`.
  bool big = false;
  int base = 10;

  bool is_name(std::string_view name) const { return type == Tok::Name && text == name; }
};

// The description of a token in error messages: a name is its own text, an operator
// its symbol, anything else a phrase ("end of print statement").
std::string describe(const Token& token);
std::string describe(Tok type);

// Splits a template source into tokens, ending with one Eof token, or with one Error
// token where the source cannot be lexed. Line breaks of every kind become "\n" and one
// final line break is dropped before lexing.
std::vector<Token> tokenize(std::string_view source);

// Python's whitespace (str.isspace).
bool is_py_space(char32_t cp);
// Python's str.strip / lstrip / rstrip without arguments.
std::string_view py_rstrip(std::string_view s);
std::string_view py_lstrip(std::string_view s);

}  // namespace jinja::detail
