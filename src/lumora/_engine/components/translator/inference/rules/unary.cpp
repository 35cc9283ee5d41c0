// The sign operators keep their operand's type.

#include "lumora/_engine/components/translator/inference/rules.hpp"

namespace lumora::translator::inference::rules {

RuleResult _infer_unary(InferenceContext& ctx) {
  if (ctx.function != "UNARY_MINUS" && ctx.function != "UNARY_PLUS") return std::nullopt;
  const TypePtr t = get_expr_type(ctx.param("expr"), *ctx.local_features);
  // An unspecified operand gets a newly made UNSPECIFIED scalar rather than its own type object;
  // any other type is handed back as it was inferred.
  if (t->is_unspecified()) return ctx.r(datamodel::make_scalar("UNSPECIFIED"));
  return ctx.r(t);
}

}  // namespace lumora::translator::inference::rules
