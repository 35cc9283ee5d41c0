// The listener's handlers of logical, arithmetic and bitwise operators.

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/antlr/CustomOmrelListener.hpp"
#include "lumora/_engine/components/parser/handlers/call_support.hpp"
#include "lumora/_engine/components/parser/handlers/handler_support.hpp"
#include "lumora/_engine/components/parser/handlers/statement_support.hpp"
#include "pycompat/text.hpp"

namespace lumora::parser {
namespace {

using omrel::OmrelParser;
using pycompat::Value;
using shared::ChainingOperatorEnum;
using shared::StylisticFormEnum;

void register_logical(CustomOmrelListener& self, antlr4::ParserRuleContext* ctx) {
  const std::string_view class_name = CustomOmrelListener::get_class_name(ctx);
  std::optional<std::string> function;
  if (class_name == "And") function = "AND";
  if (class_name == "Or") function = "OR";
  if (class_name == "LogicalNot") function = "NOT";
  const std::string name =
      require_value(std::move(function), ctx, "PARSER-UNKNOWN-LOGICAL-OPERATOR",
                    "Internal parser error: unrecognized logical operator node.");
  Value params = Value::list();
  for (antlr4::tree::ParseTree* child : ctx->children) {
    const std::string_view child_class = CustomOmrelListener::get_class_name(child);
    if (child_class == "Predicated" || child_class == "And" || child_class == "Or" ||
        child_class == "LogicalNot") {
      params.as_list().append(ref_of(self, child));
    }
  }
  self.register_feature(ctx, name, std::move(params),
                        {.stylistic_form = StylisticFormEnum::KEYWORD});
}

OMREL_EXIT(And) { register_logical(self, ctx); }
OMREL_EXIT(Or) { register_logical(self, ctx); }
OMREL_EXIT(LogicalNot) { register_logical(self, ctx); }

OMREL_EXIT(ArithmeticBinary) {
  const std::string function = self.get_corresponding_function_new(ctx).first;
  self.register_feature(
      ctx, function, list_of({ref_of(self, ctx->left), ref_of(self, ctx->right)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .param_contexts = {ctx->left, ctx->right}});
}

OMREL_EXIT(ArithmeticUnary) {
  auto* operand = require_tree_node(
      ctx->valueExpression(), ctx, "ARITHMETIC-UNARY-MISSING-OPERAND",
      "Unary + and unary - require an expression immediately after the operator.");
  const char* function = ctx->MINUS() != nullptr ? "UNARY_MINUS" : "UNARY_PLUS";
  self.register_feature(
      ctx, function, list_of({ref_of(self, operand)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .param_contexts = {operand}});
}

OMREL_EXIT(BitwiseBinary) {
  std::optional<std::string> function;
  if (ctx->AMPERSAND() != nullptr) {
    function = "BITWISE_AND";
  } else if (ctx->PIPE() != nullptr) {
    function = "BITWISE_OR";
  } else if (ctx->DOUBLE_LT() != nullptr) {
    function = "BITWISE_SHIFT_LEFT";
  }
  const std::string name = require_value(std::move(function), ctx, "UNKNOWN-BITWISE-OPERATOR",
                                         "Omrel only supports bitwise AND (&), OR (|), and left "
                                         "shift (\u00ab) in this binary bitwise position; got " +
                                             pycompat::repr_str(ctx->getText()) + ".");
  self.register_feature(
      ctx, name, list_of({ref_of(self, ctx->left), ref_of(self, ctx->right)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .param_contexts = {ctx->left, ctx->right}});
}

OMREL_EXIT(BitwiseShiftRight) {
  self.register_feature(
      ctx, "BITWISE_SHIFT_RIGHT", list_of({ref_of(self, ctx->left), ref_of(self, ctx->right)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .param_contexts = {ctx->left, ctx->right}});
}

OMREL_EXIT(BitwiseNot) {
  auto* operand = ctx->valueExpression();
  self.register_feature(
      ctx, "BITWISE_NOT", list_of({ref_of(self, operand)}),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .param_contexts = {operand}});
}

OMREL_EXIT(ParenthesizedExpression) {
  auto* inner = ctx->expression();
  self.register_feature(ctx, "PARENTHESIZED", list_of({ref_of(self, inner)}),
                        {.stylistic_form = StylisticFormEnum::SPECIAL, .param_contexts = {inner}});
}

}  // namespace
}  // namespace lumora::parser
