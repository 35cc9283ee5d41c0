// Whether an input must be bound under NESTED, and the inputs that need no binding.

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"

namespace lumora::actions::for_clause {

bool requires_nested_for_binding(const BindingScope& scope, std::string_view input,
                                 const InputRoles& roles) {
  return input_materializes_table_for_aggregates(scope, input) ||
         input_binds_secondary_entity_table_at_main_scope(scope, input, roles);
}

NameSet lookup_binding_exempt_inputs(const BindingScope& scope, const NameSet& nested_only,
                                     const InputRoles& roles) {
  NameSet out;
  for (const std::string& input : nested_only) {
    if (!scope.is_seed(input) && !requires_nested_for_binding(scope, input, roles))
      out.insert(input);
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
