// The EXTEND compiler's resolved stage as the tree tails read it.

#include "lumora/_engine/components/translator/stages/templates/extend_internal.hpp"
#include "lumora/_engine/components/translator/stages/trees/extend.hpp"

namespace lumora::sqlg {

// Gathers the column roles the tails need under their own field names. The rename pairs, the array
// flag and the base are not among them: the emit functions below pass those on separately where a
// form needs them.
ExtendStageColumns extend_stage_columns(const translator::ExtendStage& stage) {
  return {.features_non_affected = stage.non_affected,
          .features_external_base_fields = stage.base_fields,
          .features_external_base_features = stage.base_features,
          .features_external_added = stage.added,
          .unique_id_col = stage.unique_id_col,
          .ordinality_col = stage.ordinality_col,
          .null_base_col = stage.null_base_col};
}

std::map<std::string, std::string> extend_outer_renames(const translator::ExtendStage& stage) {
  std::map<std::string, std::string> out;
  // emplace leaves an existing key alone, so of two pairs with the same name the first one stands:
  // (a, x) followed by (a, y) gives a -> x.
  for (const auto& [name, renamed] : stage.outer_renames) out.emplace(name, renamed);
  return out;
}

// The array flag alone picks the form; both forms get the same inputs, renames included.
std::string emit_extend_without_aggregation_for_stage(const translator::StageParams& jinja_params,
                                                      const FeatureName& feature_final,
                                                      const translator::ExtendStage& stage,
                                                      const sqltree::NodePtr& inner_tree) {
  const ExtendStageColumns columns = extend_stage_columns(stage);
  const std::map<std::string, std::string> renames = extend_outer_renames(stage);
  if (stage.array)
    return emit_extend_array_of_rows_without_aggregation_sqlglot(jinja_params, inner_tree,
                                                                 feature_final, columns, renames);
  return emit_extend_row_without_aggregation_sqlglot(jinja_params, inner_tree, feature_final,
                                                     columns, renames);
}

// The two forms take different inputs here. The array form gets the renames, the elements SQL and
// the bound feature names, while the row form gets the stage's base and the full binding pairs.
std::string emit_extend_with_aggregation_for_stage(
    const translator::StageParams& jinja_params, const FeatureName& feature_final,
    const translator::ExtendStage& stage, const sqltree::NodePtr& inner_tree,
    const std::vector<std::pair<std::string, std::string>>& binding_field_to_feature,
    const std::string& elements_sql) {
  const ExtendStageColumns columns = extend_stage_columns(stage);
  if (stage.array) {
    std::vector<std::string> bound_features;
    // Only the feature half of each pair is kept, in the given order and with repeats: (x, f1),
    // (y, f2) gives f1, f2.
    for (const auto& pair : binding_field_to_feature) bound_features.push_back(pair.second);
    return emit_extend_array_of_rows_joined_aggregation_sqlglot(
        jinja_params, inner_tree, feature_final, columns, extend_outer_renames(stage), elements_sql,
        bound_features);
  }
  // Neither elements_sql nor the renames reach this form, so a change to either shows only when
  // stage.array is set.
  return emit_extend_row_with_aggregation_sqlglot(jinja_params, inner_tree, feature_final, columns,
                                                  stage.base, binding_field_to_feature);
}

}  // namespace lumora::sqlg
