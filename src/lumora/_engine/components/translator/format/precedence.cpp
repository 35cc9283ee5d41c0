/*
 * Ranks operator-like functions by how tightly they bind, which decides where the formatter puts
 * parentheses. The table is built on the first call of function_precedence and is read-only from
 * then on. precedence_of turns a function name into a Prec, and needs_parens then weighs that
 * against the context the expression stands in.
 */
#include "lumora/_engine/components/translator/format/precedence.hpp"

namespace lumora::format {

// Hashed: every function written looks its precedence up.
const shared::TextMap<Prec>& function_precedence() {
  // The language runs this initialiser once, even if several threads make the first call together,
  // so readers need no lock.
  static const shared::TextMap<Prec> table = [] {
    shared::TextMap<Prec> t;
    auto put = [&t](Prec prec, std::initializer_list<const char*> names) {
      for (const char* n : names) t.emplace(n, prec);
    };
    put(Prec::OR, {"OR"});
    put(Prec::AND, {"AND"});
    put(Prec::NOT, {"NOT"});
    put(Prec::PREDICATE, {"LESS_THAN",
                          "GREATER_THAN",
                          "LESS_THAN_OR_EQUALS",
                          "GREATER_THAN_OR_EQUALS",
                          "EQUALS",
                          "NOT_EQUALS",
                          "BETWEEN",
                          "NOT_BETWEEN",
                          "IN_LIST",
                          "NOT_IN_LIST",
                          "LIKE",
                          "NOT_LIKE",
                          "ILIKE",
                          "NOT_ILIKE",
                          "LIKE_ANY",
                          "LIKE_ALL",
                          "LIKE_NONE",
                          "NOT_LIKE_ANY",
                          "NOT_LIKE_ALL",
                          "NOT_LIKE_NONE",
                          "ILIKE_ANY",
                          "ILIKE_ALL",
                          "ILIKE_NONE",
                          "NOT_ILIKE_ANY",
                          "NOT_ILIKE_ALL",
                          "NOT_ILIKE_NONE",
                          "IS_NULL",
                          "IS_NOT_NULL",
                          "NOT_DISPLAYS_AS",
                          "DISPLAYS_AS",
                          "IS_DISTINCT_FROM",
                          "IS_NOT_DISTINCT_FROM",
                          "COMPARE_CHAIN"});
    put(Prec::CONCAT, {"CONCAT_FN"});
    // Functions on one level are told apart by side alone: both are 6 here, so a BITWISE_XOR is
    // wrapped as the right operand of a BITWISE_OR but stays bare as its left one.
    put(Prec::BITWISE_OR, {"BITWISE_OR", "BITWISE_XOR"});
    put(Prec::BITWISE_AND, {"BITWISE_AND"});
    put(Prec::BITWISE_SHIFT, {"BITWISE_SHIFT_LEFT", "BITWISE_SHIFT_RIGHT"});
    put(Prec::ADD_SUB, {"ADD", "SUBTRACT"});
    put(Prec::MUL_DIV, {"MULTIPLY", "DIVIDE", "DIVIDE_TYPE", "MODULO"});
    put(Prec::POW, {"POW"});
    put(Prec::UNARY, {"BITWISE_NOT", "UNARY_MINUS", "UNARY_PLUS"});
    return t;
  }();
  return table;
}

Prec precedence_of(std::string_view function_name) {
  const auto& t = function_precedence();
  auto it = t.find(function_name);
  // ATOM is the top of the ladder, so an ordinary call stays bare as an operand: under MUL_DIV, 13
  // is not below 10.
  return it == t.end() ? Prec::ATOM : it->second;
}

}  // namespace lumora::format
