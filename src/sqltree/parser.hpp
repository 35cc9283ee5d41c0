#pragma once

// Reading SQL text into trees: scalar expressions, SELECT / WITH / VALUES queries with
// joins and UNNEST, type texts and snippets with `:name` placeholders, in the syntax of
// a dialect (DuckDB, Trino, BigQuery, Postgres; the generic dialect accepts the common
// forms). Text that cannot be read raises ParseError with its position; nothing else
// escapes, whatever the input.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sqltree/node.hpp"

namespace sqltree {

enum class TokenType : std::uint8_t {
  Word,         // keyword or unquoted identifier
  QuotedId,     // "name" or `name`
  String,       // 'text'
  Number,       // 12, 1.5, 1e3
  Placeholder,  // :name, ?, $1
  Op,           // punctuation and operators
  End,
};

struct Token {
  TokenType type;
  std::string text;       // the value (unquoted, unescaped) or the operator
  std::size_t offset;     // byte offset in the input
  bool prefixed = false;  // a string with a prefix (E'..', X'..', B'..')
  char prefix = 0;
  std::uint16_t keyword = 0;  // for words: the parser's id of the keyword, 0 for other words
};

// Splits a text into tokens (comments dropped). Raises ParseError on unterminated
// strings, identifiers and comments and on characters no dialect uses.
std::vector<Token> tokenize(std::string_view sql, std::string_view dialect = "");

// One statement or expression (a trailing semicolon is allowed).
NodePtr parse_one(std::string_view sql, std::string_view dialect = "");
// The tree of one statement `sql` read in `dialect`, as parse_one reads it, for texts that
// come back request after request (sources, BIND_SQL and keyset queries): copying a parsed
// tree costs a fraction of parsing its text, so each thread keeps the trees of short texts,
// keyed by text and dialect (all that the reading depends on), and hands out copies the
// caller may change; the kept tree itself never leaves. A text that fails to parse is not
// kept, so the next call throws the same error. The table is emptied when full.
NodePtr parse_one_kept(std::string_view sql, std::string_view dialect = "");
// Every statement of a text, split at semicolons.
NodeList parse(std::string_view sql, std::string_view dialect = "");
// Like parse_one; the name of the library this stands in for.
inline NodePtr maybe_parse(std::string_view sql, std::string_view dialect = "") {
  return parse_one(sql, dialect);
}
// A data type text (see DataType::build).
NodePtr parse_type(std::string_view sql, std::string_view dialect = "");

}  // namespace sqltree
