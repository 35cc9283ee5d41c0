#pragma once
// The base-stage check of cross-entity aggregates (native RELATED aggregates and the EXTEND
// features a RELATED_EXTEND becomes, named RELATED_EXND_...) whose body reaches a sibling
// cross-entity aggregate that lands on the same parent grain: compiled as written, the pair
// scans the related entity twice (a second CROSS JOIN), so the request is refused.

#include <map>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/analysis/check_runner.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::static_analyses {

class ParentGrainBackrefCheck final : public QueryCheck {
 public:
  const std::string& id() const override;
  const std::string& stage() const override;
  std::vector<ValidationIssue> run(const FeatureGraph& graph,
                                   const CheckContext* context) const override;

  // A feature the RELATED rewrites generate (batched RELATED, the ROW of a RELATED_EXTEND).
  static bool _is_compiler_related_artifact(const std::string& name);
  // A RELATED whose body names a feature with a grouped aggregate upstream.
  static bool _is_related_aggregate(const std::string& feature_name,
                                    datamodel::LocalFeatures& local_features);
  // The outer RELATED's body is nothing but a reference to `upstream_name`, itself a RELATED.
  static bool _is_reverse_related_lookup(const std::string& outer_user_name,
                                         const std::string& upstream_name,
                                         datamodel::LocalFeatures& local_features);
  // The names the body of a RELATED reaches (its roots and their whole upstream).
  static NameSet _related_body_upstream(const std::string& outer_user_name,
                                        const FeatureGraph& graph,
                                        datamodel::LocalFeatures& local_features);
  // The grain of the parent entity a cross-entity feature aggregates to.
  static NameSet _parent_anchor_grain(const FeatureGraph& graph,
                                      const std::string& cross_entity_name);
  // The feature names at the leaves of an expression.
  static NameSet _collect_feature_roots_from_expr(const datamodel::ExprPtr& expr,
                                                  datamodel::LocalFeatures& local_features);
  // Every cross-entity feature to the user feature a message names for it.
  static std::map<std::string, std::string> _map_cross_entity_to_user(
      const FeatureGraph& graph, const NameSet& parsed_names,
      datamodel::LocalFeatures& local_features);
};

}  // namespace lumora::translator::static_analyses
