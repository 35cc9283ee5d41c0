// Short fixed forms: NULL and NULL(type), EMPTY, POSITION(s IN e) and the comparison
// chain a < b <= c, whose operators may carry a precision (x >.2 y).

#include <algorithm>
#include <array>
#include <utility>

#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"

namespace lumora::format {

std::string_view compare_chain_symbol(std::string_view operator_name) noexcept {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSymbols = {{
      {"LESS_THAN", "<"},
      {"LESS_THAN_OR_EQUALS", "<="},
      {"GREATER_THAN", ">"},
      {"GREATER_THAN_OR_EQUALS", ">="},
      {"EQUALS", "="},
      {"NOT_EQUALS", "!="},
  }};
  for (const auto& [name, symbol] : kSymbols) {
    if (name == operator_name) return symbol;
  }
  // The result is then a view of the caller's own text, valid only as long as that text lives; the
  // listed symbols are static.
  return operator_name;
}

Doc format_null(const HookCall& call) {
  if (const ExprPtr type = call.present("type")) {
    return group(concat(text("NULL("), render_bare_type(type, &call.recurse), text(")")));
  }
  return text("NULL");
}

Doc format_empty(const HookCall&) { return text("EMPTY"); }

Doc format_position(const HookCall& call) {
  return bracketed("POSITION(",
                   concat(call.print_param("search"), text(" IN "), call.print_param("expr")));
}

Doc format_compare_chain(const HookCall& call) {
  // Every operand, the first and the later ones alike, is printed in this operator context, which
  // lets the formatter parenthesise an operand whose precedence asks for it.
  const ExprContext operand_ctx{Prec::PREDICATE, Side::LEFT};
  std::vector<Doc> parts{call.print_param("left", operand_ctx)};
  const std::vector<ExprPtr> operators = call.elements(call.param("operators"));
  const std::vector<ExprPtr> rights = call.elements(call.param("rights"));
  const std::vector<ExprPtr> digits = call.elements(call.param("digits"));
  for (std::size_t i = 0; i < std::min(operators.size(), rights.size()); ++i) {
    // Copying into a string within this statement keeps the symbol valid even if the operator name
    // is a temporary.
    const std::string symbol(compare_chain_symbol(operators[i]->get_value_str()));
    // The break stands before the operator, so a chain that does not fit starts its new lines with
    // the operator.
    parts.push_back(line());
    // Digits are matched to operators by index, and an empty or missing entry means no precision.
    // For > with digits 2, the pieces ">.", "2" and " " give >.2 before the right operand.
    if (i < digits.size() && call.ne(digits[i])) {
      parts.push_back(text(symbol + "."));
      parts.push_back(call.print(digits[i]));
      parts.push_back(text(" "));
    } else {
      parts.push_back(text(symbol + " "));
    }
    parts.push_back(call.print(rights[i], operand_ctx));
  }
  return group(concat(parts));
}

}  // namespace lumora::format
