// How far an INPUT feature reaches: the tables bound to it, whether those feed an
// aggregation, and which cross-entity features use it.

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"
#include "lumora/_engine/components/registry/features.hpp"

namespace lumora::actions::for_clause {

// The first call inverts the DAG's direct dependencies into a map from name to reading tables, and
// later calls only look up. A table that reads the input through another feature is not listed
// under that input.
const NameSet& BindingScope::tables_bound_to(std::string_view input_name) const {
  if (!tables_by_input_) {
    // Each table goes into the set of each input it reads, in whatever order they come.
    tables_by_input_.emplace();
    for (const auto& [name, n] : dag_nodes()) {
      if (n == nullptr || !starts_with_any(kTableFunctionPrefixes, n->function)) continue;
      for (const std::string& dep : n->direct_dependencies) (*tables_by_input_)[dep].emplace(name);
    }
  }
  // A miss returns this shared empty set, so the lookup adds no key and the returned reference
  // stays valid.
  static const NameSet kNone;
  auto found = tables_by_input_->find(input_name);
  return found == tables_by_input_->end() ? kNone : found->second;
}

const NameSet& BindingScope::aggregation_reach() const {
  if (!aggregation_reach_) {
    // One breadth-first walk from every aggregate node of the DAG over every edge: the
    // union of their aggregation closures, which no order of the starts changes.
    aggregation_reach_.emplace();
    std::vector<std::string> queue;
    for (const auto& [name, n] : dag_nodes()) {
      // The emplace doubles as the visited test: a seed that the DAG lists twice is queued once.
      // The aggregates themselves belong to the reach.
      if (n != nullptr && in_table(kAggregateFunctions, n->function) &&
          aggregation_reach_->emplace(name).second)
        queue.emplace_back(name);
    }
    // The walk goes by index because push_back may reallocate the queue, which would invalidate
    // iterators.
    for (std::size_t at = 0; at < queue.size(); ++at) {
      const FeatureNode* n = node(queue[at]);
      // A name without a node stays in the reach but leads no further.
      if (n == nullptr) continue;
      for (std::string& dep : graph_.iter_deps(*n, true)) {
        if (aggregation_reach_->insert(dep).second) queue.push_back(std::move(dep));
      }
    }
  }
  return *aggregation_reach_;
}

namespace {

bool shares_a_name(const NameSet& a, const NameSet& b) {
  const NameSet& small = a.size() <= b.size() ? a : b;
  const NameSet& large = a.size() <= b.size() ? b : a;
  for (const std::string& name : small) {
    if (large.contains(name)) return true;
  }
  return false;
}

}  // namespace

// With table T reading input i and aggregate A reading T, the tables are {T} and the reach holds A
// and T, so the answer is true. An input without tables is answered before the reach is worked
// out.
bool input_materializes_table_for_aggregates(const BindingScope& scope, std::string_view input) {
  const NameSet& tables = scope.tables_bound_to(input);
  return !tables.empty() && shares_a_name(tables, scope.aggregation_reach());
}

// The base comes first, then the binding features; repeats are kept, and the names are not checked
// to be inputs.
Names inputs_used_by_cross_entity_feature(std::string_view feature_name,
                                          const LocalFeatures& local_features) {
  Names out;
  const datamodel::FeaturePtr feature = resolve_feature(feature_name, local_features);
  if (!feature || !in_table(kCrossEntityScopeFunctions, feature->function)) return out;
  if (std::optional<std::string> base = identifier_param(*feature, "base"))
    out.push_back(std::move(*base));
  for (std::string& ref : identifier_items(*feature, "binding_features", local_features))
    out.push_back(std::move(ref));
  return out;
}

bool input_binds_secondary_entity_table_at_main_scope(const BindingScope& scope,
                                                      std::string_view input,
                                                      const InputRoles& roles) {
  if (roles.selected_inputs.empty()) return false;
  if (roles.selected_inputs.contains(input) || roles.main_grain_inputs.contains(input))
    return false;
  if (!roles.non_subquery_direct_consumers.contains(input)) return false;
  const NameSet& tables = scope.tables_bound_to(input);
  if (tables.empty()) return false;
  // The main tables are gathered once and kept in roles, so one InputRoles must be used with one
  // scope only.
  if (!roles.main_tables) {
    roles.main_tables.emplace();
    for (const NameSet* group : {&roles.selected_inputs, &roles.main_grain_inputs}) {
      for (const std::string& main_input : *group) {
        const NameSet& bound = scope.tables_bound_to(main_input);
        roles.main_tables->insert(bound.begin(), bound.end());
      }
    }
  }
  // If the main inputs feed T1, an input feeding only T2 gives true, while one feeding both T1 and
  // T2 gives false.
  return !shares_a_name(tables, *roles.main_tables);
}

}  // namespace lumora::actions::for_clause
