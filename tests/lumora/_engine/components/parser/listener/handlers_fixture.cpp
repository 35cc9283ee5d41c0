// A few handlers registered the way the handler files of the engine register theirs, to
// show the framework at work: literals, an operator, a comparison with precision, a
// statement action, a refused literal and a strict-syntax finding.
#include "handlers_fixture.hpp"

namespace lumora::parser::testing_support {

ListenerHandlers& fixture_handlers() {
  static ListenerHandlers handlers;
  return handlers;
}

}  // namespace lumora::parser::testing_support

// The fixture's handlers go into a table of their own, so that the engine's handlers of
// the same labels do not meet them.
#define FIXTURE_EXIT(Label) \
  OMREL_LISTENER_HANDLER_IN_(::lumora::parser::testing_support::fixture_handlers(), exit, Label)

namespace {

using lumora::parser::CustomOmrelListener;
using pycompat::Value;

FIXTURE_EXIT(IntegerLiteral) { self.register_literal(ctx); }

FIXTURE_EXIT(ArithmeticBinary) {
  auto [function, precision] = self.get_corresponding_function_new(ctx);
  self.register_feature(ctx, function,
                        Value::list({Value(self.param_reference(ctx->left)),
                                     Value(self.param_reference(ctx->right))}),
                        {.stylistic_form = lumora::shared::StylisticFormEnum::OPERATOR,
                         .param_contexts = {ctx->left, ctx->right}});
}

FIXTURE_EXIT(ComparisonChained) {
  auto* predicated = static_cast<omrel::OmrelParser::PredicatedContext*>(ctx->parent);
  auto [function, precision] = self.get_corresponding_function_new(ctx->operators.front());
  Value details = Value::dict();
  if (precision) details.as_dict().set(Value("precision"), Value(*precision));
  self.register_feature(predicated, function,
                        Value::list({Value(self.param_reference(predicated->leftExpr)),
                                     Value(self.param_reference(ctx->rights.front()))}),
                        {.stylistic_form = lumora::shared::StylisticFormEnum::OPERATOR,
                         .stylistic_details = details});
}

FIXTURE_EXIT(StringLiteral) {
  const std::string text = self.get_text(ctx).value_or("");
  if (text == "BAD")
    lumora::parser::raise_user_exception(ctx, "BAD-LITERAL", "This literal is refused.");
  if (text == "LAX")
    lumora::parser::raise_syntax_infringement(ctx, "LAX-LITERAL", "This literal is lax.");
  self.register_literal(ctx);
}

FIXTURE_EXIT(Select) {
  self.append_action(Value::dict(
      {{Value("action_type"), Value("SELECT_FEATURES")}, {Value("query_num"), Value(99)}}));
}

}  // namespace
