// The scope of one FOR-clause validation and the reading of feature parameters.

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"
#include "lumora/_engine/components/registry/features.hpp"

namespace lumora::actions::for_clause {

ExprPtr present_param(const Feature& feature, std::string_view name) {
  ExprPtr expr = feature.param(name);
  if (!expr || expr->is_empty()) return nullptr;
  return expr;
}

std::optional<std::string> identifier_param(const Feature& feature, std::string_view name) {
  const ExprPtr expr = feature.param(name);
  if (!expr || !expr->is_identifier()) return std::nullopt;
  return expr->get_value_identifier();
}

Names identifier_items(const Feature& feature, std::string_view name,
                       const LocalFeatures& local_features) {
  Names out;
  const ExprPtr expr = present_param(feature, name);
  if (!expr) return out;
  for (const ExprPtr& item : expr->get_inner_exprs(&local_features)) {
    if (item->is_identifier()) out.push_back(item->get_value_identifier());
  }
  return out;
}

datamodel::FeaturePtr resolve_feature(std::string_view name, const LocalFeatures& local_features) {
  return registry::get_feature_or_none(name, local_features);
}

std::optional<std::string> resolved_function(std::string_view name,
                                             const LocalFeatures& local_features) {
  const datamodel::FeaturePtr feature = resolve_feature(name, local_features);
  if (!feature) return std::nullopt;
  return feature->function;
}

bool is_cross_entity_node(const FeatureNode* node) {
  return node != nullptr && in_table(kCrossEntityScopeFunctions, node->function);
}

BindingScope::BindingScope(const FeatureGraph& graph, const LocalFeatures& local_features,
                           const Names& closure_seeds)
    : graph_(graph), local_features_(local_features), closure_seeds_(closure_seeds) {
  seed_upstream_.reserve(closure_seeds.size());
  for (const std::string& seed : closure_seeds) {
    seed_set_.insert(seed);
    if (graph.find_node(seed) == nullptr) {
      seed_upstream_.emplace_back();
      continue;
    }
    NameSet upstream = graph.upstream_of(seed, true);
    dag_features_.insert(seed);
    dag_features_.insert(upstream.begin(), upstream.end());
    upstream_of_seeds_.insert(upstream.begin(), upstream.end());
    seed_upstream_.push_back(std::move(upstream));
  }
}

}  // namespace lumora::actions::for_clause
