// The sign operators keep their operand's type; the negation of an integer constant must
// fit it.

#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"

namespace lumora::translator::inference::rules {

namespace {

// The negation of the least integer constant of its type has no value of the type: the
// database would fail on it.
void check_constant_negation(InferenceContext& ctx, const TypePtr& t) {
  if (ctx.function != "UNARY_MINUS") return;
  const ExprPtr& e = ctx.param("expr");
  const Feature* named = ctx.arg_feature(e);
  const std::optional<std::int64_t> x = named == nullptr || named->function == "VALUE"
                                            ? literal_int_from_expr(e, *ctx.local_features)
                                            : folded_int_call(*named, t, *ctx.local_features);
  const datamodel::ScalarType* s = datamodel::as_scalar(*t);
  const parser::IntegerBounds* bounds =
      s != nullptr ? parser::find_integer_bounds(s->name()) : nullptr;
  if (!x || bounds == nullptr || *x != bounds->minimum) return;
  ctx.raise_user_exception("CONSTANT-ARITHMETIC-OVERFLOW", "Constant expression -(" +
                                                               std::to_string(*x) + ") overflows " +
                                                               type_text(t) + " when defining " +
                                                               ctx.defining_feature_label() + ".");
}

}  // namespace

RuleResult _infer_unary(InferenceContext& ctx) {
  const TypePtr& t = ctx.arg_type(ctx.param("expr"));
  if (t->is_unspecified()) return ctx.r(datamodel::make_scalar("UNSPECIFIED"));
  if (!t->is_numeric() && !t->is_interval() && !t->is_unknown()) {
    ctx.raise_user_exception(
        "UNARY-EXPR-NOT-NUMERIC",
        "The sign operator needs a numeric or INTERVAL operand when defining " +
            ctx.defining_feature_label() + "; got " + type_text(t) + ".",
        "expr");
  }
  if (t->is_xxxint()) check_constant_negation(ctx, t);
  return ctx.r(t);
}

}  // namespace lumora::translator::inference::rules
