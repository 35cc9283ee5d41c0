#pragma once
// The base-stage check of BIND TO targets: a source mapping binds its key columns to values
// known before execution (inputs and other binders, literals, CONST and EVAL_CONST
// features, unnamed trees that fold to a constant). A named plain value target is refused
// per column; computed targets once per source mapping.

#include <string>
#include <vector>

#include "lumora/_engine/components/translator/analysis/check_runner.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::static_analyses {

class BindToComputedDependencyCheck final : public QueryCheck {
 public:
  const std::string& id() const override;
  const std::string& stage() const override;
  std::vector<ValidationIssue> run(const FeatureGraph& graph,
                                   const CheckContext* context) const override;
};

bool _is_allowed_bind_target(const datamodel::ExprPtr& bind_target_expr,
                             datamodel::LocalFeatures& local_features);
// "INLINE_COLUMNS" for content written in the query (CSV, TSV, JSON), else "EXTERNAL_COLUMNS".
std::string _source_function_label(const std::string& source_name,
                                   datamodel::LocalFeatures& local_features);
// The target's formatted text; its plain text when formatting fails.
std::string _bind_target_label(const datamodel::ExprPtr& bind_target_expr,
                               const datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator::static_analyses
