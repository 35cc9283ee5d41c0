#pragma once
// RELATED lookups whose VIA key resolves back onto the base entity grain. The rule is
// switched off: the grain EXTEND carries and FOR-bound entities do not track a hop's
// evaluation context well enough, and the rule refused valid lookups (dimension lookups by
// a user key, foreign keys across tables and within one wide table). The source rule of
// SourceEntitySelfReferenceCheck stands in, with role entities (#EMPLOYEES.MANAGERS) and
// dedicated inputs for cross-table self-references. It reports nothing.

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/analysis/check_runner.hpp"

namespace lumora::translator::static_analyses {

class RelatedSelfReferenceCheck final : public QueryCheck {
 public:
  const std::string& id() const override;
  const std::string& stage() const override;
  std::vector<ValidationIssue> run(const FeatureGraph&, const CheckContext*) const override {
    return {};
  }
};

}  // namespace lumora::translator::static_analyses
