// Element access by position and slices. The keyed-index functions (INDEX_UNIQUE,
// INDEX_MULTI, ELEMENT_AT_KEY, ELEMENTS_AT_KEY) need an index type, which the type model
// does not have yet: they answer nothing here and fall to their registered signatures.

#include "lumora/_engine/components/translator/inference/rules.hpp"

namespace lumora::translator::inference::rules {

RuleResult _infer_index_functions(InferenceContext& ctx) {
  const std::string& f = ctx.function;
  if (f == "ELEMENT_AT_POS" || f == "ELEMENTS_AT_POS") {
    const std::string label = ctx.defining_feature_label();
    const TypePtr t = ctx.param_type("list");
    if (!t->is_array()) {
      ctx.raise_user_exception(
          f == "ELEMENT_AT_POS" ? "ELEMENT-AT-POS-ARG-NOT-ARRAY" : "ELEMENTS-AT-POS-ARG-NOT-ARRAY",
          f + "() requires an array argument when defining " + label + "; got " + type_text(t) + ".",
          "list");
    }
    if (f == "ELEMENTS_AT_POS") return ctx.r(t);
    ctx.require_param_nonzero("position", "SUBSCRIPT-POSITION-ZERO");
    return ctx.r(t->get_array_inner_type());
  }
  if (f == "SLICE" || f == "SLICE_END") {
    ctx.require_param_nonzero("start", "SLICE-START-ZERO");
    if (f == "SLICE") {
      ctx.require_param_nonzero("length", "SLICE-LENGTH-ZERO", true);
    } else {
      ctx.require_param_nonzero("end", "SLICE-END-LENGTH-ZERO", true);
    }
    ctx.require_param_nonzero("step", "SLICE-STEP-ZERO");
    return ctx.r(ctx.param_type("array"));
  }
  return std::nullopt;
}

}  // namespace lumora::translator::inference::rules
