// Slowly-changing data read at a point in time.

#include "lumora/_engine/components/translator/inference/rules.hpp"

namespace lumora::translator::inference::rules {

RuleResult _infer_scd(InferenceContext& ctx) {
  if (ctx.function == "SCD_AT_TIME") {
    const TypePtr history = ctx.param_type("scd");
    const TypePtr element = history->get_array_inner_type();
    // A history whose type has no array inner type is refused here, with the feature being defined
    // and the type found in the message; for an array, the inner type is the answer.
    if (element == nullptr) {
      ctx.raise_user_exception("SCD-TYPE-EXPECTED", "Expected an SCD type for " +
                                                        ctx.defining_feature_label() + ", got " +
                                                        type_text(history) + ".");
    }
    return ctx.r(element);
  }
  // The accumulation's type is passed on whole, with no inner type taken.
  if (ctx.function == "ACCUMULATION_AT_TIME") return ctx.r(ctx.param_type("accumulation"));
  return std::nullopt;
}

}  // namespace lumora::translator::inference::rules
