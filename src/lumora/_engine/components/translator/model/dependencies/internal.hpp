#pragma once
// Operations shared by the files of the dependency module and its tests.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/components/translator/model/closure.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"

namespace lumora::datamodel {
struct FunctionConfig;
}  // namespace lumora::datamodel

namespace lumora::translator {

// ApplicationException "FOLLOW-FEATURE-LITERALS-NOT-SET" for an absent flag.
void require_follow_flag(const std::optional<bool>& follow_feature_literals);

// The caller's additional-dependency map when it is given and not empty, else `own`.
inline FeatureDependencyList& map_in_use(FeatureDependencyList* caller,
                                         FeatureDependencyList& own) {
  return (caller != nullptr && !caller->empty()) ? *caller : own;
}

using shared::text::undouble_single_quotes;

// The distinct `step[field]` references of a recursion body, trimmed and upper-cased, in
// order of first occurrence.
NameList recurse_step_refs_from_raw_query(std::string_view raw_query);
// The name itself when it names a feature, else the first local name equal to it
// regardless of case; nothing otherwise.
std::optional<FeatureName> resolve_recurse_body_feature_name(std::string_view name,
                                                             const LocalFeatures& local_features);

// The features defined by INPUT (not INPUT_TRANSFORM_L) that the RECURSE feature's seed ROW
// (`from`) is, or reaches in the graph over every edge.
NameSet recurse_seed_row_inputs(std::string_view recurse_feature, const FeatureGraph& graph,
                                const LocalFeatures& local_features);

// Appends the dependencies `extract_dependencies_from_expr` finds in `expr` to `out`.
void append_dependencies_from_expr(NameList& out, const ExprPtr& expr,
                                   const LocalFeatures& local_features,
                                   bool follow_feature_literals);

// `type_annotation_dependencies` and `entity_marker_dependencies_for_load` for the feature the
// name gives (the caller has looked it up already).
NameList type_annotation_dependencies_of(const datamodel::Feature& feature,
                                         const LocalFeatures& local_features);
NameList entity_marker_dependencies_for_load_of(const datamodel::Feature& feature,
                                                const LocalFeatures& local_features);
// The same where the caller knows the type-declaring parameter of the feature's function
// (declare_type_param), which is then not looked up again.
NameList type_annotation_dependencies_of(const datamodel::Feature& feature,
                                         std::string_view type_param,
                                         const LocalFeatures& local_features);
NameList entity_marker_dependencies_for_load_of(const datamodel::Feature& feature,
                                                std::string_view type_param,
                                                const LocalFeatures& local_features);

// `aggregate_sql_operand_dependencies` for a feature whose defining function the caller
// has read already. `held`, when given, is the feature the name gives in the set (the
// caller found it already): its parameters are read from it, not looked up by the name.
NameList aggregate_sql_operand_dependencies_of(std::string_view feature_name,
                                               std::string_view function,
                                               const LocalFeatures& local_features,
                                               const datamodel::Feature* held = nullptr);
// The same where the caller has the function's record, an aggregate function's.
NameList aggregate_sql_operand_dependencies_of_record(std::string_view feature_name,
                                                      const datamodel::FunctionConfig& config,
                                                      const LocalFeatures& local_features,
                                                      const datamodel::Feature* held = nullptr);

// While alive on a thread, the direct dependency rules remember for each defining
// function which rule serves it and whether the global registry knows it, instead of
// asking the registry for every feature. For a walk during which no function is
// registered; scopes nest, the innermost one serving. A request without functions of its
// own is served by the facts the thread keeps from the catalogue instead, which give the
// same answers.
class DirectRuleFactsScope {
 public:
  DirectRuleFactsScope();
  ~DirectRuleFactsScope();
  DirectRuleFactsScope(const DirectRuleFactsScope&) = delete;
  DirectRuleFactsScope& operator=(const DirectRuleFactsScope&) = delete;

  struct Facts;

 private:
  std::unique_ptr<Facts> facts_;
  Facts* previous_;
};

}  // namespace lumora::translator
