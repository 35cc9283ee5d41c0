#pragma once
// The base-stage check of literal sources (CSV, TSV or JSON written in the query): a BIND
// TO key whose value occurs on two rows would multiply the result's rows, so it is an error.

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/analysis/check_runner.hpp"

namespace lumora::translator::static_analyses {

class BindToRepeatedKeyCheck final : public QueryCheck {
 public:
  const std::string& id() const override;
  const std::string& stage() const override;
  std::vector<ValidationIssue> run(const FeatureGraph& graph,
                                   const CheckContext* context) const override;

  // The BIND TO keys: the columns bound to one target form one key, keys in the order
  // their targets first appear.
  static std::vector<std::vector<std::string>> _bind_column_groups(
      const std::string& source_name, datamodel::LocalFeatures& local_features);
};

}  // namespace lumora::translator::static_analyses
