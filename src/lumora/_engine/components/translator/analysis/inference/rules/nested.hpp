#pragma once
// The rules whose output type comes from compiling an inner query as a nested request.

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"

namespace lumora::translator::inference::rules {

// The type the nested compilation gives; "NESTED-COMPILATION-NOT-AVAILABLE" until the
// request orchestrator fills the hook.
TypePtr nested_output_type(InferenceContext& ctx, const std::string& purpose);

// Whether an EXTEND feature joins an inner source with ON: an ON condition is given, or
// the ON field list is not empty.
bool extend_on_is_active(std::string_view feature_name, const LocalFeatures& local_features);

}  // namespace lumora::translator::inference::rules
