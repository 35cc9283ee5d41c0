#include "lumora/_engine/components/translator/stages/query.hpp"

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/value.hpp"

#include <algorithm>
#include <set>
#include "lumora/_engine/shared/jinja.hpp"

// The generic stage (one feature's expression as the whole CTE body), the source-array
// stage (the previous layer's source_transform sub-CTE as the layer's CTE) and the stage
// of a kind without a compiler, which is refused.

namespace lumora::translator {

std::string query_generic(const StageParams& jinja_params, const datamodel::LocalFeatures&,
                          const std::vector<std::string>& fields_or_features_to_report) {
  const StageParams& p = jinja_params;
  static const shared::TemplateCompiled compiled(
      "/* GENERIC */\n{{ tplexpr(nodes.get_inner_exprs()[0], layer, False) }}");
  const std::string body = render_stage_template(
      compiled, p, {{"fields_or_features_to_report", text_list(fields_or_features_to_report)}});
  std::vector<std::string> depends_on;
  if (p.layer > 0) depends_on.push_back(p.ph(p.layer - 1));
  p.stage_plan->register_cte(p.ph(p.layer), body, depends_on, shared::CteTypeEnum::GENERIC,
                             p.feature_name_for_stage, p.query_path);
  if (p.is_root_stage_plan) return "";
  return p.legacy_fragment(p.legacy_name(), body);
}

std::string query_source_array(const StageParams& jinja_params) {
  const StageParams& p = jinja_params;
  const std::string source_token = p.ph(p.layer - 1, "source_transform");
  const std::string body = "SELECT * FROM " + source_token;
  std::vector<std::string> depends_on{source_token};
  if (p.layer > 1) depends_on.push_back(p.ph(p.layer - 1));
  p.stage_plan->register_cte(p.ph(p.layer), body, depends_on, shared::CteTypeEnum::SOURCE_ARRAY,
                             p.feature_name_for_stage, p.query_path);
  if (p.is_root_stage_plan) return "";
  return p.legacy_fragment(p.legacy_name(), "SELECT * FROM " + p.cte_prefix +
                                                std::to_string(p.layer - 1) + "_source_transform");
}

void query_error(const StageParams& jinja_params) {
  // A stage kind without a compiler stops the compilation: writing a sentence where a
  // CTE body belongs would hand the caller SQL that cannot run.
  throw shared::ApplicationException(
      "CTE-TYPE-HAS-NO-TREATMENT",
      "cte_type=" + shared::enum_repr(jinja_params.cte_type) + " has no associated treatment.");
}

}  // namespace lumora::translator
