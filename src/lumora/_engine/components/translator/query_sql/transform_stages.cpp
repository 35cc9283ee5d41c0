// The registration of the UNNEST and TRANSFORM stage compilers on both roads.

#include <functional>
#include <mutex>

#include "lumora/_engine/components/translator/inference.hpp"
#include "lumora/_engine/components/translator/query_sql/array_transforms.hpp"
#include "lumora/_engine/components/translator/tplexpr.hpp"
#include "lumora/_engine/components/translator/sqlg/create.hpp"

namespace lumora::translator {

using shared::CteTypeEnum;

namespace {

// The tree-road builder of a stage kind whose template-road compiler hands its resolved
// stage to a tree tail: the compiler runs with the tree stage in its parameters and the
// tail records the main CTE's name.
using TreeRoadCompiler =
    std::function<void(const QueryPlanStage&, const StageParams&, const datamodel::LocalFeatures&)>;
// The returned builder owns the compiler, and each call of it makes its own resolver and
// TreeStage, so one stage leaves nothing behind for the next. The compiler returns nothing: the
// CTE name comes back only through the tree stage that the parameters were built from.
sqlg::TreeStageBuilder tree_builder_of(TreeRoadCompiler compile) {
  return [compile = std::move(compile)](const QueryPlanStage& stage, const sqlg::SqlgContext& ctx,
                                        sqlg::StagePlanSqlglot& plan,
                                        const std::optional<std::string>& prev_cte) {
    const sqlg::CteNameResolver ph(stage.layer, prev_cte);
    // The name starts empty and is read only after the compile below, which has to fill it through
    // the parameters.
    sqlg::TreeStage tree{.plan = plan, .ctx = ctx, .ph = ph, .main_name = {}};
    const StageParams params = sqlg::tree_stage_params(stage, ctx, tree);
    compile(stage, params, ctx.local_features);
    return tree.main_name;
  };
}

}  // namespace

// Calling this again is harmless. If the registration throws, the flag stays unset and the next
// call runs it anew; the try_emplace calls and the tests for an empty hook then pass over whatever
// was already in place. For the same reason an entry that someone else registered first is kept,
// not replaced.
void install_array_transform_stages() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& compilers = external_stage_compilers();
    compilers.try_emplace(
        CteTypeEnum::UNNEST,
        [](const QueryPlanStage& stage, const StageParams& params, datamodel::LocalFeatures& lf,
           const std::vector<std::string>& carried, const std::optional<std::string>&) {
          // Only the first feature to compute is read, so a stage of this kind must list at least
          // one; the same holds for the TRANSFORM compilers below.
          return query_unnest(stage.fields_or_features_to_compute.front(), params, lf, carried);
        });
    compilers.try_emplace(
        CteTypeEnum::TRANSFORM_U,
        [](const QueryPlanStage& stage, const StageParams& params, datamodel::LocalFeatures& lf,
           const std::vector<std::string>& carried, const std::optional<std::string>& reference) {
          // Of the three compilers, this is the one that passes the reference on; the other two
          // leave that parameter unnamed.
          return query_transform_u(stage.fields_or_features_to_compute.front(), carried, params,
                                   reference, lf);
        });
    compilers.try_emplace(
        CteTypeEnum::TRANSFORM_L,
        [](const QueryPlanStage& stage, const StageParams& params, datamodel::LocalFeatures& lf,
           const std::vector<std::string>& carried, const std::optional<std::string>&) {
          return query_transform_l(stage.fields_or_features_to_compute.front(), params, lf, carried,
                                   params.language);
        });
    // Type inference and the template helpers ask a TRANSFORM_L for its inner features.
    auto& hooks = inference::transform_l_hooks();
    if (!hooks.inner_fields) {
      // The set is taken by value, so whatever the computation does to its parameter stays off the
      // caller's variable; the hook below hands over the caller's own set instead.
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
      // Gives the same answer as the inner_fields hook, but from a const set and wrapped in a
      // shared pointer for the template helpers.
      local_fields = [](std::string_view name, const datamodel::LocalFeatures& lf) {
        return std::make_shared<datamodel::LocalFeatures>(
            compute_local_fields_with_inferred_attributes_transform_l(std::string(name), lf));
      };
    }
    // The tree road has its own table, and TRANSFORM_L gets no entry in it here.
    auto& builders = sqlg::tree_stage_builders();
    builders.try_emplace(CteTypeEnum::UNNEST,
                         tree_builder_of([](const QueryPlanStage& stage, const StageParams& params,
                                            const datamodel::LocalFeatures& lf) {
                           // A tree builder receives no carried list, so the features the stage
                           // reports stand in for it. The compiler's result is dropped, because
                           // the tree tail has already recorded the name.
                           query_unnest(stage.fields_or_features_to_compute.front(), params, lf,
                                        stage.fields_or_features_to_report);
                         }));
    // The TRANSFORM_U compiler walks and loads dependencies: it works on a copy of the set.
    builders.try_emplace(CteTypeEnum::TRANSFORM_U,
                         tree_builder_of([](const QueryPlanStage& stage, const StageParams& params,
                                            const datamodel::LocalFeatures& lf) {
                           datamodel::LocalFeatures copy = lf.clone();
                           // No reference reaches a tree builder, hence the nullopt where the
                           // template road passes one.
                           query_transform_u(stage.fields_or_features_to_compute.front(),
                                             stage.fields_or_features_to_report, params,
                                             std::nullopt, copy);
                         }));
  });
}

}  // namespace lumora::translator
