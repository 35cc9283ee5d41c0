// The sign operators keep their operand's type.

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"

namespace lumora::translator::inference::rules {

RuleResult _infer_unary(InferenceContext& ctx) {
  const TypePtr t = get_expr_type(ctx.param("expr"), *ctx.local_features);
  if (t->is_unspecified()) return ctx.r(datamodel::make_scalar("UNSPECIFIED"));
  if (!t->is_numeric() && !t->is_interval() && !t->is_unknown()) {
    ctx.raise_user_exception(
        "UNARY-EXPR-NOT-NUMERIC",
        "The sign operator needs a numeric or INTERVAL operand when defining " +
            ctx.defining_feature_label() + "; got " + type_text(t) + ".",
        "expr");
  }
  return ctx.r(t);
}

}  // namespace lumora::translator::inference::rules
