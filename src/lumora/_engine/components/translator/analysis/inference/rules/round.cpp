// ROUND keeps integer and floating types and gives a DECIMAL its new scale.

#include <algorithm>

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"

namespace lumora::translator::inference::rules {

RuleResult _infer_round(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  const DefiningLabel label(ctx);
  const TypePtr t = ctx.param_type("expr");
  const ExprPtr& digits = ctx.param("digits");
  const bool no_digits = is_empty_expr_universal(digits, lf);
  if (!t->is_numeric()) {
    ctx.raise_user_exception("ROUND-EXPR-NOT-NUMERIC",
                             "ROUND() expression must be numeric when defining " + label +
                                 "; got " + type_text(t) + ".");
  }
  if (!no_digits) {
    const TypePtr dt = get_expr_type(digits, lf);
    if (!dt->is_xxxint()) {
      ctx.raise_user_exception("ROUND-DIGITS-NOT-INTEGER",
                               "ROUND() decimal_places must be an integer type or empty when "
                               "defining " +
                                   label + "; got " + type_text(dt) + ".");
    }
  }
  if (!t->is_decimal()) return ctx.r(t);
  const datamodel::ScalarType* s = datamodel::as_scalar(*t);
  if (s == nullptr || !s->width() || !s->scale()) {
    ctx.raise_user_exception("ROUND-DECIMAL-PARAMS",
                             "ROUND() requires a DECIMAL type with known width and scale when "
                             "defining " +
                                 label + "; got " + type_text(t) + ".");
  }
  std::int64_t scale = 0;
  if (!no_digits) {
    const TypePtr dt = digits->get_type(&lf);
    if (digits->is_literal() && dt != nullptr && dt->is_xxxint()) {
      scale = std::max<std::int64_t>(digits->get_value_int(), 0);
    } else {
      scale = *s->scale();
    }
  }
  // Rounding to more places than the value has changes no digit: the type keeps every
  // digit before the point, so that the places added widen it (up to the 38 digits a
  // DECIMAL holds), and the value fits: ROUND(1.5, 2) is DECIMAL(3, 2), not DECIMAL(2, 2),
  // which no 1.5 fits in.
  std::int64_t width = *s->width();
  if (scale > *s->scale()) {
    width = std::min<std::int64_t>(width + (scale - *s->scale()), 38);
    scale = std::max<std::int64_t>(*s->scale(), width - (*s->width() - *s->scale()));
  }
  datamodel::ScalarTypeOptions o;
  o.width = width;
  o.scale = scale;
  o.entity = s->entity();
  return ctx.r(datamodel::make_scalar("DECIMAL", o));
}

}  // namespace lumora::translator::inference::rules
