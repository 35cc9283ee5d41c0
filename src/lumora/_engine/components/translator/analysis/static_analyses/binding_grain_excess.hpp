#pragma once
// The base-stage check of features whose grain reaches beyond the query's output grain
// while touching it: they mix entities of the output grain with child entities that only
// an explicit aggregation (RELATED) brings to that grain. RELATED ON predicates relate two
// grains by construction and are left to RelatedJoinPredicateCheck.

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/analysis/check_runner.hpp"

namespace lumora::translator::static_analyses {

class BindingGrainExcessCheck final : public QueryCheck {
 public:
  const std::string& id() const override;
  const std::string& stage() const override;
  std::vector<ValidationIssue> run(const FeatureGraph& graph,
                                   const CheckContext* context) const override;
};

}  // namespace lumora::translator::static_analyses
