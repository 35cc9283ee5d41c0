// Registration of the RELATED stage: its compilers on both roads and the stage-kind rule.

#include <mutex>

#include "lumora/_engine/components/translator/query_sql/related.hpp"
#include "lumora/_engine/components/translator/rewrites/internal_rewrites.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_related.hpp"
#include "lumora/_engine/components/translator/sqlg/related.hpp"

namespace lumora::translator {

namespace {

std::string compile_related_stage(const QueryPlanStage& stage, const StageParams& jinja_params,
                                  datamodel::LocalFeatures& local_features,
                                  const std::vector<std::string>& features_non_affected,
                                  const std::optional<std::string>&) {
  const datamodel::LocalFeatures united = related_stage_features(local_features);
  return query_related(stage.fields_or_features_to_compute.front(), united, jinja_params,
                       features_non_affected, jinja_params.language);
}

}  // namespace

void install_related_stage() {
  static std::once_flag once;
  std::call_once(once, [] {
    external_stage_compilers()[shared::CteTypeEnum::RELATED_LOOKUP] = compile_related_stage;
    external_stage_compilers()[shared::CteTypeEnum::RELATED_AGGREGATION] = compile_related_stage;
    related_has_aggregation() = [](const std::string& feature,
                                   const datamodel::LocalFeatures& local_features) {
      return has_aggregation_in_add(feature, related_stage_features(local_features));
    };
    rewrites::stage_preparation_rewrites()[static_cast<std::size_t>(
        rewrites::StagePreparation::RELATED)] = [](datamodel::LocalFeatures& local_features,
                                                   shared::LanguageEnum) {
      rewrites::rewrite_features_related(local_features);
    };
    sqlg::tree_stage_builders()[shared::CteTypeEnum::RELATED_LOOKUP] = sqlg::build_related_lookup;
    sqlg::tree_stage_builders()[shared::CteTypeEnum::RELATED_AGGREGATION] =
        sqlg::build_related_aggregation;
  });
}

}  // namespace lumora::translator
