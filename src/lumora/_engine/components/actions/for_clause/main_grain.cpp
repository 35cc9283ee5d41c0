// The inputs that define the rows of the main query, and the zip entity keys: inputs of
// the cross-entity features that an EXTEND or RELATED fed by a zip draws on.

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"
#include "lumora/_engine/components/registry/features.hpp"

namespace lumora::actions::for_clause {

const NameSet& BindingScope::zip_entity_keys() const {
  if (zip_entity_keys_) return *zip_entity_keys_;
  zip_entity_keys_.emplace();
  NameSet& keys = *zip_entity_keys_;
  NameSet zips;
  for (const auto& entry : dag_entries()) {
    const std::optional<std::string> function = resolved_function(entry.first, local_features_);
    if (function && in_table(kZipFunctions, *function)) zips.emplace(entry.first);
  }
  if (zips.empty() || closure_seeds_.empty()) return keys;

  // The DAG names with a zip strictly upstream: a walk from the zips against the edges.
  std::map<std::string, Names, std::less<>> dependants;
  for (const auto& [name, n] : dag_entries()) {
    if (n == nullptr) continue;
    for (std::string& dep : graph_.iter_deps(*n, true))
      dependants[std::move(dep)].emplace_back(name);
  }
  NameSet fed_by_zip;
  Names queue(zips.begin(), zips.end());
  for (std::size_t at = 0; at < queue.size(); ++at) {
    auto found = dependants.find(queue[at]);
    if (found == dependants.end()) continue;
    for (const std::string& dependant : found->second) {
      if (fed_by_zip.insert(dependant).second) queue.push_back(dependant);
    }
  }

  // EXTEND names its features; RELATED its added feature.
  for (const auto& entry : dag_entries()) {
    const std::string_view name = entry.first;
    if (!is_upstream_of_seeds(name) || !fed_by_zip.contains(name)) continue;
    const datamodel::FeaturePtr extension = resolve_feature(name, local_features_);
    if (!extension) continue;
    Names named;
    if (extension->function == "EXTEND") {
      named = identifier_items(*extension, "features", local_features_);
    } else if (extension->function == "RELATED") {
      if (std::optional<std::string> add = identifier_param(*extension, "add"))
        named.push_back(std::move(*add));
    }
    for (const std::string& feature : named) {
      for (std::string& input : inputs_used_by_cross_entity_feature(feature, local_features_))
        keys.insert(std::move(input));
    }
  }
  return keys;
}

namespace {

// The names that some seed reaches without passing below an aggregate (an aggregate that is
// reached is, what it aggregates is not). A lookup among them reads its key in the query's own
// rows; a lookup that only an aggregate reads is computed in the rows that aggregate groups,
// whose input the FOR clause may bind under NESTED.
NameSet reached_outside_aggregates(const BindingScope& scope) {
  const FeatureGraph& graph = scope.graph();
  NameSet reached;
  std::vector<const FeatureNode*> stack;
  const auto reach = [&](std::string_view name) {
    if (!reached.emplace(name).second) return;
    if (const FeatureNode* n = graph.find_node(name)) stack.push_back(n);
  };
  for (const std::string& seed : scope.closure_seeds()) reach(seed);
  while (!stack.empty()) {
    const FeatureNode& n = *stack.back();
    stack.pop_back();
    // The graph names the catalogue's aggregates AGG_SUM, AGG_COUNT, ...
    const bool aggregate =
        in_table(kAggregateFunctions, n.function) || n.function.starts_with("AGG_");
    if (!aggregate) FeatureGraph::for_each_dependency(n, reach);
  }
  return reached;
}

}  // namespace

NameSet main_grain_input_names(const BindingScope& scope, const NameSet& selected_inputs) {
  if (!selected_inputs.empty()) return selected_inputs;
  const LocalFeatures& lf = scope.local_features();
  NameSet out;
  std::optional<NameSet> outside_aggregates;
  for (const auto& entry : scope.dag_entries()) {
    const datamodel::FeaturePtr feature = resolve_feature(entry.first, lf);
    if (!feature || !in_table(kCrossEntityScopeFunctions, feature->function)) continue;
    if (!outside_aggregates) outside_aggregates = reached_outside_aggregates(scope);
    if (!outside_aggregates->contains(entry.first)) continue;
    const std::optional<std::string> base = identifier_param(*feature, "base");
    if (!base || resolved_function(*base, lf) != "INPUT") continue;
    if (scope.zip_entity_keys().contains(*base)) continue;
    out.insert(*base);
  }
  return out;
}

}  // namespace lumora::actions::for_clause
