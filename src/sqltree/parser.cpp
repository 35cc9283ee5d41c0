// The entries of the SQL parser: statements, one statement, a type text.

#include "sqltree/parser.hpp"

#include "sqltree/parser_internal.hpp"

namespace sqltree {

namespace detail {

[[noreturn]] void fail_at(std::string_view sql, std::size_t offset, const std::string& message) {
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i < offset && i < sql.size(); ++i) {
    if (sql[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  throw ParseError(message, offset, line, col);
}

NodeList Parser::statements() {
  NodeList out;
  while (true) {
    while (match_op(";")) {
    }
    if (at_end()) break;
    out.push_back(statement());
    if (!at_end() && !check_op(";")) error("Unexpected '" + peek().text + "'");
  }
  return out;
}

NodePtr Parser::single() {
  while (match_op(";")) {
  }
  if (at_end()) error("Empty SQL text");
  NodePtr n = statement();
  while (match_op(";")) {
  }
  if (!at_end()) error("Unexpected '" + peek().text + "' after the end of the statement");
  return n;
}

NodePtr Parser::type_only() {
  NodePtr t = data_type(false);
  if (!at_end()) error("Unexpected '" + peek().text + "' after the data type");
  return t;
}

}  // namespace detail

NodePtr parse_one(std::string_view sql, std::string_view dialect) {
  detail::Parser p(sql, get_dialect(dialect));
  return p.single();
}

NodeList parse(std::string_view sql, std::string_view dialect) {
  detail::Parser p(sql, get_dialect(dialect));
  return p.statements();
}

NodePtr parse_type(std::string_view sql, std::string_view dialect) {
  detail::Parser p(sql, get_dialect(dialect));
  return p.type_only();
}

}  // namespace sqltree
