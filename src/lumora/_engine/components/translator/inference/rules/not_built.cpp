// The places of the handler list whose rules are not written yet: each answers nothing,
// so the driver goes on to the next rule and then to the registered signatures.

#include "lumora/_engine/components/translator/inference/rules.hpp"

namespace lumora::translator::inference::rules {

RuleResult _infer_last_day_of(InferenceContext& /*ctx*/) { return std::nullopt; }
RuleResult _infer_first_day_of(InferenceContext& /*ctx*/) { return std::nullopt; }
RuleResult _infer_days_in(InferenceContext& /*ctx*/) { return std::nullopt; }
RuleResult _infer_date_sequence(InferenceContext& /*ctx*/) { return std::nullopt; }
RuleResult _infer_format(InferenceContext& /*ctx*/) { return std::nullopt; }
RuleResult _infer_utc_to_local(InferenceContext& /*ctx*/) { return std::nullopt; }
RuleResult _infer_local_to_utc(InferenceContext& /*ctx*/) { return std::nullopt; }
RuleResult _infer_make_from_row_parts(InferenceContext& /*ctx*/) { return std::nullopt; }
RuleResult _infer_to_base(InferenceContext& /*ctx*/) { return std::nullopt; }

}  // namespace lumora::translator::inference::rules
