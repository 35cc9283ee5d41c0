// Source functions: a fixed output type per function.

#include "lumora/_engine/components/translator/inference/rules.hpp"

namespace lumora::translator::inference::rules {

RuleResult _infer_source_functions(InferenceContext& ctx) {
  const SourceFunction* s = find_source_function(ctx.function);
  if (s == nullptr) return std::nullopt;
  return ctx.r(s->output_type);
}

}  // namespace lumora::translator::inference::rules
