#pragma once
// The base-stage check of RELATED aggregates grouped by exactly the BIND TO key of the
// entity they relate to, on a literal source that holds at most one row per key value:
// every group holds one row, so the aggregation and its join compute nothing beyond the
// column itself. Sources read at run time are never reported (their keys may repeat).

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/analysis/check_runner.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::static_analyses {

class RelatedGroupingNoopCheck final : public QueryCheck {
 public:
  const std::string& id() const override;
  const std::string& stage() const override;
  std::vector<ValidationIssue> run(const FeatureGraph& graph,
                                   const CheckContext* context) const override;

  using OptPair = std::pair<std::optional<std::string>, std::optional<std::string>>;
  // A row-collecting aggregate (ANY_VALUE, ARRAY_AGG, MIN_BY, MAX_BY, STRING_AGG families).
  static bool _is_row_collection_aggregate(const std::string& function);
  static bool _collects_rows_aggregate(const std::string& feature_name,
                                       datamodel::LocalFeatures& local_features);
  static bool _related_add_collects_rows(const std::string& related_feature_name,
                                         const datamodel::ExprPtr& add_expr,
                                         datamodel::LocalFeatures& local_features);
  // (source, column) of a key written source[col].
  static OptPair _source_and_field(const std::string& feature_name,
                                   datamodel::LocalFeatures& local_features);
  static bool _is_input_to_another_related(const std::string& feature_name,
                                           const std::set<std::string>& related_names,
                                           datamodel::LocalFeatures& local_features);
  // The first usable BIND TO pair (column, bound feature) of a source mapping.
  static OptPair _source_bind_key(const std::string& source_name,
                                  datamodel::LocalFeatures& local_features);
  // The entity of a key feature's scalar type (its declared type before inference), else
  // the name itself.
  static std::string _entity_of(const std::string& feature_name, const FeatureGraph& graph,
                                datamodel::LocalFeatures& local_features);
};

}  // namespace lumora::translator::static_analyses
