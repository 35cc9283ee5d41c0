#pragma once
// Formatting hooks for the formatter's tests: infix operators of a given precedence, laid out
// the way operator hooks are (left operand at (P, LEFT), right operand at (P, RIGHT)).

#include <string>

#include "lumora/_engine/components/translator/format/hook_contract.hpp"

namespace format_test {

inline void register_infix(const std::string& function, const std::string& op,
                           lumora::format::Prec prec) {
  using namespace lumora::format;
  register_formatting_hook(
      function, [function, op, prec](const Recurse& recurse, const ParamFn& p, const NonEmptyFn&,
                                     const lumora::datamodel::LocalFeatures*, auto, auto,
                                     const pycompat::Value&) {
        const std::vector<std::string> positions = get_positions(function);
        return group(concat(recurse(p(positions.at(0)), {prec, Side::LEFT}), text(" " + op), line(),
                            recurse(p(positions.at(1)), {prec, Side::RIGHT})));
      });
}

// ADD, SUBTRACT, MULTIPLY, DIVIDE and EQUALS; parentheses the user wrote.
inline void register_test_hooks() {
  using namespace lumora::format;
  register_formatting_hook(
      "PARENTHESIZED",
      [](const Recurse& recurse, const ParamFn& p, const NonEmptyFn&,
         const lumora::datamodel::LocalFeatures*, auto, auto, const pycompat::Value&) {
        return group(concat(text("("), recurse(p("expr")), text(")")));
      });
  register_infix("ADD", "+", Prec::ADD_SUB);
  register_infix("SUBTRACT", "-", Prec::ADD_SUB);
  register_infix("MULTIPLY", "*", Prec::MUL_DIV);
  register_infix("DIVIDE", "/", Prec::MUL_DIV);
  register_infix("EQUALS", "=", Prec::PREDICATE);
}

}  // namespace format_test
