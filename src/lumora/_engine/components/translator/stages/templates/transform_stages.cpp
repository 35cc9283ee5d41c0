// The tree-road builders of UNNEST and TRANSFORM_U, and the TRANSFORM_L services that type
// inference and the template helpers reach.

#include <functional>
#include <mutex>

#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/stages/templates/array_transforms.hpp"
#include "lumora/_engine/components/translator/stages/tplexpr.hpp"
#include "lumora/_engine/components/translator/stages/trees/create.hpp"

namespace lumora::translator {

using shared::CteTypeEnum;

namespace {

// A tree-road stage whose template-road compiler hands its resolved stage to a tree tail:
// the compiler runs with the tree stage in its parameters and the tail records the main
// CTE's name.
template <class Compile>
std::string build_through_compiler(const QueryPlanStage& stage, const sqlg::SqlgContext& ctx,
                                   sqlg::StagePlanSqlglot& plan,
                                   const std::optional<std::string>& prev_cte,
                                   const Compile& compile) {
  const sqlg::CteNameResolver ph(stage.layer, prev_cte);
  sqlg::TreeStage tree{.plan = plan, .ctx = ctx, .ph = ph, .main_name = {}};
  const StageParams params = sqlg::tree_stage_params(stage, ctx, tree);
  compile(params);
  return tree.main_name;
}

}  // namespace

std::string build_unnest_tree_stage(const QueryPlanStage& stage, const sqlg::SqlgContext& ctx,
                                    sqlg::StagePlanSqlglot& plan,
                                    const std::optional<std::string>& prev_cte) {
  return build_through_compiler(stage, ctx, plan, prev_cte, [&](const StageParams& params) {
    query_unnest(stage.fields_or_features_to_compute.front(), params, ctx.local_features,
                 stage.fields_or_features_to_report);
  });
}

std::string build_transform_u_tree_stage(const QueryPlanStage& stage, const sqlg::SqlgContext& ctx,
                                         sqlg::StagePlanSqlglot& plan,
                                         const std::optional<std::string>& prev_cte) {
  return build_through_compiler(stage, ctx, plan, prev_cte, [&](const StageParams& params) {
    // The TRANSFORM_U compiler walks and loads dependencies: it works on a copy of the set.
    datamodel::LocalFeatures copy = ctx.local_features.clone();
    query_transform_u(stage.fields_or_features_to_compute.front(),
                      stage.fields_or_features_to_report, params, std::nullopt, copy);
  });
}

void install_array_transform_stages() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Type inference and the template helpers ask a TRANSFORM_L for its inner features.
    auto& hooks = inference::transform_l_hooks();
    if (!hooks.inner_fields) {
      hooks.inner_fields = [](std::string_view name, datamodel::LocalFeatures copy) {
        return compute_local_fields_with_inferred_attributes_transform_l(std::string(name), copy);
      };
    }
    if (!hooks.explicit_fields) {
      hooks.explicit_fields = [](std::string_view name, datamodel::LocalFeatures& lf) {
        return compute_explicit_fields_transform_l(std::string(name), lf);
      };
    }
    auto& local_fields = tplexpr_services().transform_l_local_fields;
    if (!local_fields) {
      local_fields = [](std::string_view name, const datamodel::LocalFeatures& lf) {
        return std::make_shared<datamodel::LocalFeatures>(
            compute_local_fields_with_inferred_attributes_transform_l(std::string(name), lf));
      };
    }
  });
}

}  // namespace lumora::translator
