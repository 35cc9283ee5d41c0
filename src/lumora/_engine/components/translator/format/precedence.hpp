#pragma once
// Operator precedence of the query-text formatter: where an operator expression written in
// operator form needs parentheses so that the tree's shape survives the text.
//
// An operator of precedence P lays out its left operand in (P, LEFT), its right operand in
// (P, RIGHT) and a prefix operand in (P, OPERAND); whatever is delimited anyway (a call's
// argument, a whole formula) is laid out in CTX_ROOT. At equal precedence only a right
// operand is wrapped: every binary operator prints as associating to the left.

#include <string>
#include <string_view>

#include "lumora/_engine/shared/text_map.hpp"

namespace lumora::format {

// Where a subexpression stands under its parent.
enum class Side : int { ROOT = 0, LEFT = 1, RIGHT = 2, OPERAND = 3 };

// Precedence ladder; a higher value binds tighter.
enum class Prec : int {
  ROOT = 0,
  OR = 1,
  AND = 2,
  NOT = 3,
  PREDICATE = 4,
  CONCAT = 5,
  BITWISE_OR = 6,
  BITWISE_AND = 7,
  BITWISE_SHIFT = 8,
  ADD_SUB = 9,
  MUL_DIV = 10,
  POW = 11,
  UNARY = 12,
  ATOM = 13,
};

// The context a subexpression is written in.
struct ExprContext {
  Prec prec = Prec::ROOT;
  Side side = Side::ROOT;

  friend bool operator==(const ExprContext&, const ExprContext&) = default;
};

inline constexpr ExprContext CTX_ROOT{Prec::ROOT, Side::ROOT};

// Function name to precedence for the 52 operator-like functions.
const shared::TextMap<Prec>& function_precedence();
// The precedence of a function; ATOM for one that is not in the table.
Prec precedence_of(std::string_view function_name);

// Whether a subexpression of precedence `child_prec` must be parenthesised in `ctx`.
constexpr bool needs_parens(Prec child_prec, ExprContext ctx) noexcept {
  if (ctx.side == Side::ROOT) return false;
  if (static_cast<int>(child_prec) < static_cast<int>(ctx.prec)) return true;
  if (child_prec == ctx.prec) return ctx.side == Side::RIGHT;
  return false;
}

}  // namespace lumora::format
