// The scope of one FOR-clause validation and the reading of feature parameters.

#include <deque>
#include <unordered_map>
#include <utility>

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
  seed_upstream_.resize(closure_seeds.size());
  // One walk from every seed at once. Each name reached over at least one edge keeps the
  // seed it was first reached from, or none once a second seed reaches it too; a name is
  // walked at most twice (once per state).
  std::deque<std::pair<std::string, const std::string*>> queue;
  // Hashed: the names reached go into sorted sets below, so the walk needs no order of its own.
  std::unordered_map<std::string, const std::string*> origin;
  for (const std::string& seed : closure_seeds) {
    seed_set_.insert(seed);
    const FeatureNode* node = graph.find_node(seed);
    if (node == nullptr) continue;
    dag_features_.insert(seed);
    for (std::string& dep : graph.iter_deps(*node, true)) queue.emplace_back(std::move(dep), &seed);
  }
  while (!queue.empty()) {
    auto [name, from] = std::move(queue.front());
    queue.pop_front();
    auto [at, fresh] = origin.try_emplace(name, from);
    if (!fresh) {
      const std::string* known = at->second;
      if (known == nullptr || (from != nullptr && *known == *from)) continue;
      at->second = nullptr;
      from = nullptr;
    }
    const FeatureNode* node = graph.find_node(name);
    if (node == nullptr) continue;
    for (std::string& dep : graph.iter_deps(*node, true)) queue.emplace_back(std::move(dep), from);
  }
  for (const auto& [name, from] : origin) {
    dag_features_.insert(name);
    // A seed that only a walk from itself reaches (over a cycle) is upstream of no seed.
    if (from == nullptr || *from != name) upstream_of_seeds_.insert(name);
  }
}

const NameSet& BindingScope::seed_upstream(std::size_t seed_index) const {
  std::optional<NameSet>& upstream = seed_upstream_[seed_index];
  if (!upstream) {
    const std::string& seed = closure_seeds_[seed_index];
    upstream = graph_.find_node(seed) == nullptr ? NameSet() : graph_.upstream_of(seed, true);
  }
  return *upstream;
}

}  // namespace lumora::actions::for_clause
