#pragma once
// The base-stage check that warns about a source mapping with two or more entity-annotated
// BIND TO columns bound to non-constant, entity-annotated features: a composite key is one
// ROW-typed column whose fields carry the entities, bound to a ROW input.

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/analysis/check_runner.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/source_entity_self_reference.hpp"

namespace lumora::translator::static_analyses {

class SourceBindToEntitiesCheck final : public QueryCheck {
 public:
  const std::string& id() const override;
  const std::string& stage() const override;
  std::vector<ValidationIssue> run(const FeatureGraph& graph,
                                   const CheckContext* context) const override;

  // The BIND TO columns that count, as the clause writes them, in clause order.
  static std::vector<std::string> _entity_annotated_bind_columns(
      const std::string& source_name, const ColumnMap& columns,
      datamodel::LocalFeatures& local_features);
};

// A scalar's entity, or one inside a row's fields (searched recursively); arrays have none.
bool _column_type_has_entity_annotation(const datamodel::TypePtr& type);

}  // namespace lumora::translator::static_analyses
