#pragma once
// RELATED on the tree road: the stage builders of RELATED_LOOKUP and RELATED_AGGREGATION
// run the RELATED stage compiler, which compiles the inner query as a tree and hands it to
// one of the tails here. Each tail registers the inner tree as the stage's base CTE and a
// main CTE over it, and records the main CTE's name for the stage loop.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/components/translator/stages/trees/create.hpp"

namespace lumora::sqlg {

// The stage builders of the two RELATED kinds.
std::string build_related_lookup(const translator::QueryPlanStage& stage, const SqlgContext& ctx,
                                 StagePlanSqlglot& plan,
                                 const std::optional<std::string>& prev_cte);
std::string build_related_aggregation(const translator::QueryPlanStage& stage,
                                      const SqlgContext& ctx, StagePlanSqlglot& plan,
                                      const std::optional<std::string>& prev_cte);

// What the tails read of the stage: its plan and name resolver, prefix, layer, kind and
// the feature the registrations are made under.
struct RelatedTail {
  TreeStage& tree;
  std::string cte_prefix;
  std::int64_t layer = 0;
  shared::CteTypeEnum cte_type;
  std::string feature_name;
};
// The tail of a stage's parameters (the kind defaults to `default_kind` when unset).
RelatedTail related_tail(const translator::StageParams& jinja_params,
                         const std::string& feature_final);

// The lookup's overwrite SELECT over the previous layer's CTE: the carried columns (those
// renamed under their inner names), the overlapping columns and the input column under
// their inner names, and the base column as the input feature.
sqltree::NodePtr build_related_lookup_overwrite_select(
    const RelatedTail& tail, const std::vector<std::string>& features_non_affected_for_overwrite,
    const std::vector<std::string>& overlap_feature_names,
    const std::map<std::string, std::string>& outer_renames, const std::string& base_feature_name,
    const std::string& input_feature);

// The overwrite SELECT of build_related_lookup_overwrite_select with its text as the dialect
// writes it (pretty). The text written last on the thread is given again for the same
// arguments, previous layer's CTE and dialect: the tree is made of those alone, and the
// writing reads the tree and the dialect alone.
struct RelatedOverwriteSelect {
  sqltree::NodePtr tree;
  std::string text;
};
RelatedOverwriteSelect build_related_lookup_overwrite(
    const RelatedTail& tail, const std::vector<std::string>& features_non_affected_for_overwrite,
    const std::vector<std::string>& overlap_feature_names,
    const std::map<std::string, std::string>& outer_renames, const std::string& base_feature_name,
    const std::string& input_feature, const std::string& dialect);

// The lookup: the inner tree as "<prefix><layer>_base_related" and the projection that
// gives every carried feature back its name and the looked-up value the RELATED's name.
std::string emit_related_lookup_sqlglot(const RelatedTail& tail,
                                        const translator::FetchSqlQueryResult& fetch_output,
                                        const std::vector<std::string>& features_non_affected,
                                        const std::string& add_feature_name,
                                        const std::string& feature_final,
                                        const std::map<std::string, std::string>& outer_renames);
// The aggregation: the inner tree as "<prefix><layer>_base_aggregation" and the previous
// layer LEFT JOIN it on the base column equal to the key ("RELATED-AGG-NO-INNER-TREE"
// without an inner tree).
std::string emit_related_aggregation_sqlglot(const RelatedTail& tail,
                                             const translator::FetchSqlQueryResult& fetch_output,
                                             const std::vector<std::string>& features_non_affected,
                                             const std::string& add_feature_name,
                                             const std::string& feature_final,
                                             const std::string& base_feature_name,
                                             const std::string& input_feature);
// The ON form: the same, joined on every outer key ("RELATED-ON-NO-INNER-TREE").
std::string emit_related_on_aggregation_sqlglot(
    const RelatedTail& tail, const translator::FetchSqlQueryResult& fetch_output,
    const std::vector<std::string>& features_non_affected, const std::string& add_feature_name,
    const std::string& feature_final, const std::vector<std::string>& outer_key_features);

}  // namespace lumora::sqlg
