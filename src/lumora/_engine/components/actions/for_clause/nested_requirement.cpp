// Whether an input must be bound under NESTED, and the inputs that need no binding.

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"

namespace lumora::actions::for_clause {

bool requires_nested_for_binding(const BindingScope& scope, std::string_view input,
                                 const InputRoles& roles) {
  return input_materializes_table_for_aggregates(scope, input) ||
         input_binds_secondary_entity_table_at_main_scope(scope, input, roles);
}

namespace {

// The inputs that a lookup pinned by BIND TO reads on its added side beside its target, which
// no lookup or extension of the selection binds: the lookup binds its target alone, so the
// rows it is computed over must carry them, and the request binds them as any other input.
NameSet inputs_left_unbound_by_pinned_lookups(const BindingScope& scope) {
  const LocalFeatures& lf = scope.local_features();
  NameSet read_beside_target;
  NameSet bound;
  for (const std::string_view view : scope.dag_nodes_where([](const FeatureNode& node) {
         return in_table(kCrossEntityScopeFunctions, node.function);
       })) {
    const datamodel::FeaturePtr feature = resolve_feature(view, lf);
    if (!feature) continue;
    const Names targets = present_param(*feature, "binding_features")
                              ? identifier_items(*feature, "binding_features", lf)
                              : Names();
    bound.insert(targets.begin(), targets.end());
    if (feature->function != "RELATED" || present_param(*feature, "on")) continue;
    const std::optional<std::string> add = identifier_param(*feature, "add");
    if (!add) continue;
    const std::vector<std::string> inputs = scope.graph().input_features_of(*add, false);
    if (targets.empty()) {
      // Without BIND TO, the lookup binds the one input its added feature rests on.
      if (inputs.size() == 1) bound.insert(inputs.front());
      continue;
    }
    for (const std::string& input : inputs) {
      if (std::find(targets.begin(), targets.end(), input) == targets.end())
        read_beside_target.insert(input);
    }
  }
  for (const std::string& name : bound) read_beside_target.erase(name);
  return read_beside_target;
}

}  // namespace

NameSet lookup_binding_exempt_inputs(const BindingScope& scope, const NameSet& nested_only,
                                     const InputRoles& roles) {
  NameSet out;
  std::optional<NameSet> unbound_by_lookups;
  for (const std::string& input : nested_only) {
    if (scope.is_seed(input) || requires_nested_for_binding(scope, input, roles)) continue;
    if (!unbound_by_lookups) unbound_by_lookups = inputs_left_unbound_by_pinned_lookups(scope);
    if (!unbound_by_lookups->contains(input)) out.insert(input);
  }
  return out;
}

NameSet obt_zip_binding_exempt_inputs(const BindingScope& scope, const NameSet& required_inputs,
                                      const InputRoles& roles) {
  NameSet out;
  for (const std::string& input : required_inputs) {
    if (scope.is_seed(input) || roles.main_grain_inputs.contains(input)) continue;
    if (!scope.zip_entity_keys().contains(input)) continue;
    if (!requires_nested_for_binding(scope, input, roles)) out.insert(input);
  }
  return out;
}

}  // namespace lumora::actions::for_clause
