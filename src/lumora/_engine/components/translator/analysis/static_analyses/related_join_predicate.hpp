#pragma once
// The base-stage check of RELATED ... ON predicates. Such a join has two sides: the
// predicate must span exactly two entity grains, one of them an entity of the query's
// non-nested bindings (the anchor) and the other the grain the aggregate ranges over, and
// its equality comparisons must compare keys of one entity family. One error per RELATED.

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/analysis/check_runner.hpp"

namespace lumora::translator::static_analyses {

class RelatedJoinPredicateCheck final : public QueryCheck {
 public:
  const std::string& id() const override;
  const std::string& stage() const override;
  std::vector<ValidationIssue> run(const FeatureGraph& graph,
                                   const CheckContext* context) const override;
};

}  // namespace lumora::translator::static_analyses
