#pragma once
// The base-stage check of source mappings (EXTERNAL_COLUMNS, INLINE_COLUMNS) that bind a
// key on an entity and declare another column on that same entity: the referenced role
// must be an entity of its own, or a plain key resolved in array space. The column readers
// serve the BIND TO entities check too.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/analysis/check_runner.hpp"
#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"

namespace lumora::translator::static_analyses {

// Declared column name -> declared type (null when none), in declaration order.
using ColumnMap = datamodel::OrderedMap<datamodel::TypePtr>;

class SourceEntitySelfReferenceCheck final : public QueryCheck {
 public:
  const std::string& id() const override;
  const std::string& stage() const override;
  std::vector<ValidationIssue> run(const FeatureGraph& graph,
                                   const CheckContext* context) const override;

  // The columns a source mapping declares in its parameters (aliases rename them).
  static ColumnMap _columns_from_source_params(const std::string& source_name,
                                               datamodel::LocalFeatures& local_features);
  // The declared columns, else the fields of the mapping's row type.
  static ColumnMap _source_columns(const std::string& source_name, const FeatureNode& node,
                                   datamodel::LocalFeatures& local_features);
  // The fields of a row type; empty for any other type.
  static ColumnMap _columns_from_row_type(const datamodel::TypePtr& feature_type);
  // The type of a column: exact name first, else the first case-insensitive match.
  static datamodel::TypePtr _column_type(const ColumnMap& columns, const std::string& column_name);
  static std::optional<std::string> _scalar_entity(const datamodel::TypePtr& type);
  // The entities a (possibly ROW-typed) key covers, in field order, each once.
  static std::vector<std::string> _key_entities_from_type(const datamodel::TypePtr& type);
  // The first bound column whose type carries entities, with those entities.
  static std::pair<std::vector<std::string>, std::optional<std::string>> _bind_key_entities(
      const std::string& source_name, const ColumnMap& columns,
      datamodel::LocalFeatures& local_features);
};

}  // namespace lumora::translator::static_analyses
