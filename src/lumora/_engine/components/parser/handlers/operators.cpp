// The listener's handlers of logical, arithmetic and bitwise operators.

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/action_schema.hpp"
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

// A run of one prefix operator written k times in a row (`- - - x`, `NOT NOT NOT b`, `+ + x`):
// each level a feature of its own made a run of k operators k features, each about as dear to
// compile as any other, and an operand of the wrong type was refused only once all of them
// were built. Applying such an operator twice to a value it has produced gives that value
// back (a negation of a negation, NOT of NOT over the three truth values, a plus of a plus),
// and the first application is the only one that can fail (a text, the smallest BIGINT), so
// the run has the value and the errors of its first one or two levels, as its parity says.
// The run's top level stands for it: the levels between its top and its bottom register
// nothing, and the top reads the bottom level through one more level where k is even, two
// where k is odd (above 2). Only these nodes ever read the levels in between.
struct PrefixRun {
  antlr4::ParserRuleContext* bottom = nullptr;  // the innermost level of the run
  std::size_t length = 0;                       // k
};

// `operand_in_run(node)`: the operand of a level when it is the next level of the same run,
// else null.
template <class OperandInRun>
PrefixRun prefix_run_below(antlr4::ParserRuleContext* top, OperandInRun operand_in_run) {
  PrefixRun run{top, 1};
  while (antlr4::ParserRuleContext* next = operand_in_run(run.bottom)) {
    run.bottom = next;
    ++run.length;
  }
  return run;
}

// Registers the top level of a run over its bottom level, which is registered already.
void register_run_top(CustomOmrelListener& self, antlr4::ParserRuleContext* top,
                      const PrefixRun& run, antlr4::ParserRuleContext* second,
                      std::string_view function, StylisticFormEnum form) {
  antlr4::ParserRuleContext* read = run.bottom;
  if (run.length % 2 == 1) {
    // The second level stands between: the bottom applied twice.
    self.register_feature(second, function, list_of(ref_of(self, read)),
                          {.stylistic_form = form, .param_contexts = {read}});
    read = second;
  }
  self.register_feature(top, function, list_of(ref_of(self, read)),
                        {.stylistic_form = form, .param_contexts = {read}});
}

antlr4::ParserRuleContext* not_operand(antlr4::ParserRuleContext* node) {
  return static_cast<OmrelParser::LogicalNotContext*>(node)->booleanExpression();
}

antlr4::ParserRuleContext* not_in_run(antlr4::ParserRuleContext* node) {
  return dynamic_cast<OmrelParser::LogicalNotContext*>(not_operand(node));
}

// Whether a NOT is a level of a run below its top: its parent is a NOT over it.
bool not_below_run_top(antlr4::ParserRuleContext* node) {
  auto* parent = dynamic_cast<OmrelParser::LogicalNotContext*>(node->parent);
  return parent != nullptr && parent->booleanExpression() == node;
}

OMREL_EXIT(And) { register_logical(self, ctx); }
OMREL_EXIT(Or) { register_logical(self, ctx); }
OMREL_EXIT(LogicalNot) {
  const bool has_run_below = not_in_run(ctx) != nullptr;
  if (not_below_run_top(ctx)) {
    if (!has_run_below) register_logical(self, ctx);  // the bottom of a run
    return;
  }
  const PrefixRun run = prefix_run_below(ctx, not_in_run);
  if (run.length <= 2) {
    register_logical(self, ctx);
    return;
  }
  register_run_top(self, ctx, run, not_operand(ctx), "NOT", StylisticFormEnum::KEYWORD);
}

OMREL_EXIT(ArithmeticBinary) {
  const pycompat::Value& function = self.operator_function(ctx);
  // The operands are read left to right (an unknown one is logged), then moved into the list.
  pycompat::Value left = ref_of(self, ctx->left);
  pycompat::Value right = ref_of(self, ctx->right);
  self.register_function_feature(
      ctx, function, list_of(std::move(left), std::move(right)),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .param_contexts = {ctx->left, ctx->right}});
}

antlr4::ParserRuleContext* unary_operand(antlr4::ParserRuleContext* node) {
  return static_cast<OmrelParser::ArithmeticUnaryContext*>(node)->valueExpression();
}

// The operand of a unary sign when it is a sign of the same kind.
antlr4::ParserRuleContext* unary_in_run(antlr4::ParserRuleContext* node) {
  auto* operand = dynamic_cast<OmrelParser::ArithmeticUnaryContext*>(unary_operand(node));
  if (operand == nullptr) return nullptr;
  const bool minus = static_cast<OmrelParser::ArithmeticUnaryContext*>(node)->MINUS() != nullptr;
  return (operand->MINUS() != nullptr) == minus ? operand : nullptr;
}

bool unary_below_run_top(antlr4::ParserRuleContext* node) {
  auto* parent = dynamic_cast<OmrelParser::ArithmeticUnaryContext*>(node->parent);
  return parent != nullptr && parent->valueExpression() == node && unary_in_run(parent) == node;
}

OMREL_EXIT(ArithmeticUnary) {
  auto* operand = require_tree_node(
      ctx->valueExpression(), ctx, "ARITHMETIC-UNARY-MISSING-OPERAND",
      "Unary + and unary - require an expression immediately after the operator.");
  const char* function = ctx->MINUS() != nullptr ? "UNARY_MINUS" : "UNARY_PLUS";
  const bool has_run_below = unary_in_run(ctx) != nullptr;
  if (unary_below_run_top(ctx) && has_run_below) return;
  if (!unary_below_run_top(ctx) && has_run_below) {
    const PrefixRun run = prefix_run_below(ctx, unary_in_run);
    if (run.length > 2) {
      register_run_top(self, ctx, run, operand, function, StylisticFormEnum::OPERATOR);
      return;
    }
  }
  self.register_feature(
      ctx, function, list_of(ref_of(self, operand)),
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
  // The message (which reads the node's whole text) is written only for an unknown operator.
  if (!function) {
    raise_user_exception(ctx, "UNKNOWN-BITWISE-OPERATOR",
                         "Omrel only supports bitwise AND (&), OR (|), and left "
                         "shift (\u00ab) in this binary bitwise position; got " +
                             pycompat::repr_str(ctx->getText()) + ".");
  }
  self.register_feature(
      ctx, *function, list_of({ref_of(self, ctx->left), ref_of(self, ctx->right)}),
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
      ctx, "BITWISE_NOT", list_of(ref_of(self, operand)),
      {.stylistic_form = StylisticFormEnum::OPERATOR, .param_contexts = {operand}});
}

// AT TIME ZONE is read by the grammar but is no expression of the language: it is refused where
// it is written, pointing to the functions that convert between zones.
OMREL_EXIT(AtTimeZone) {
  raise_user_exception(ctx, "AT-TIME-ZONE-NOT-SUPPORTED",
                       "AT TIME ZONE is not supported; use UTC_TO_LOCAL() or LOCAL_TO_UTC() to "
                       "move a TIMESTAMP between UTC and a named time zone.");
}

// A selection in parentheses written as an expression is a feature of its own, which the
// translator refuses where it is written; the walk reads the selection inside it as any other,
// so that its scopes open and close as they do in a query.
OMREL_EXIT(SubqueryExpression) {
  self.register_feature(ctx, std::string(kSubqueryExpressionFunction), Value::list(),
                        {.stylistic_form = StylisticFormEnum::SPECIAL});
}

OMREL_EXIT(ParenthesizedExpression) {
  auto* inner = ctx->expression();
  self.register_feature(ctx, "PARENTHESIZED", list_of(ref_of(self, inner)),
                        {.stylistic_form = StylisticFormEnum::SPECIAL, .param_contexts = {inner}});
}

}  // namespace
}  // namespace lumora::parser
