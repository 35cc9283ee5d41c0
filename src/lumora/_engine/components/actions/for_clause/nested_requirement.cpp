// Whether an input must be bound under NESTED, and the inputs that need no binding.

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"

namespace lumora::actions::for_clause {

bool requires_nested_for_binding(const BindingScope& scope, std::string_view input,
                                 const InputRoles& roles) {
  return input_materializes_table_for_aggregates(scope, input) ||
         input_binds_secondary_entity_table_at_main_scope(scope, input, roles);
}

namespace {

// Clears the flag of each candidate that a lookup pinned by BIND TO reads on its added side
// beside its target and that no lookup or extension of the selection binds: the lookup binds
// its target alone, so the rows it is computed over must carry the input, and the request binds
// it as any other input. `candidates` is sorted; the flags start set. The inputs of an added
// feature are asked for only while a candidate may still turn on them: none when no lookup is
// pinned, and none for a lookup without BIND TO once no candidate is left unbound.
void clear_inputs_left_unbound_by_pinned_lookups(const BindingScope& scope,
                                                 const std::vector<std::string_view>& candidates,
                                                 std::vector<char>& exempt) {
  const LocalFeatures& lf = scope.local_features();
  // Every input a BIND TO names, the added features of the lookups pinned by one (without
  // ON), and the lookups without one, read again only when a pinned lookup leaves a candidate
  // unbound.
  Names bound;
  Names pinned;
  std::vector<datamodel::FeaturePtr> unpinned;
  // The lookups and extensions of the DAG, each once: the rule's answer is a set that no order
  // of them changes, so they are taken in the order of the scope's record.
  for (const auto& [node, resolved] : scope.resolved_lookups()) {
    if (!resolved) continue;
    const Names targets = present_param(*resolved, "binding_features")
                              ? identifier_items(*resolved, "binding_features", lf)
                              : Names();
    bound.insert(bound.end(), targets.begin(), targets.end());
    if (resolved->function != "RELATED") continue;
    if (targets.empty()) {
      unpinned.push_back(resolved);
    } else if (!present_param(*resolved, "on")) {
      if (std::optional<std::string> add = identifier_param(*resolved, "add"))
        pinned.push_back(std::move(*add));
    }
  }
  if (pinned.empty()) return;
  std::sort(bound.begin(), bound.end());
  // Each added feature's inputs are asked for once.
  sort_unique(pinned);
  const auto candidate_at = [&candidates](std::string_view input) -> std::optional<std::size_t> {
    const auto found = std::lower_bound(candidates.begin(), candidates.end(), input);
    if (found == candidates.end() || *found != input) return std::nullopt;
    return static_cast<std::size_t>(found - candidates.begin());
  };
  std::size_t left_unbound = 0;
  for (const std::string& add : pinned) {
    for (const std::string& input : scope.graph().input_features_of(add, false)) {
      const std::optional<std::size_t> at = candidate_at(input);
      if (!at || exempt[*at] == 0 || std::binary_search(bound.begin(), bound.end(), input))
        continue;
      exempt[*at] = 0;
      ++left_unbound;
    }
  }
  if (left_unbound == 0) return;
  // Without BIND TO (and without ON), a lookup binds the one input its added feature rests on.
  Names unpinned_adds;
  for (const datamodel::FeaturePtr& feature : unpinned) {
    if (present_param(*feature, "on")) continue;
    if (std::optional<std::string> add = identifier_param(*feature, "add"))
      unpinned_adds.push_back(std::move(*add));
  }
  sort_unique(unpinned_adds);
  for (std::size_t i = 0; i < unpinned_adds.size() && left_unbound > 0; ++i) {
    const std::vector<std::string> inputs =
        scope.graph().input_features_of(unpinned_adds[i], false);
    if (inputs.size() != 1) continue;
    const std::optional<std::size_t> at = candidate_at(inputs.front());
    if (!at || exempt[*at] != 0) continue;
    exempt[*at] = 1;
    --left_unbound;
  }
}

}  // namespace

NameSet lookup_binding_exempt_inputs(const BindingScope& scope, const NameSet& nested_only,
                                     const InputRoles& roles, NameSet& read_in_rows) {
  std::vector<std::string_view> candidates;
  for (const std::string& input : nested_only) {
    if (!scope.is_seed(input) && !requires_nested_for_binding(scope, input, roles))
      candidates.push_back(input);
  }
  NameSet out;
  if (candidates.empty()) return out;
  std::vector<char> exempt(candidates.size(), 1);
  clear_inputs_left_unbound_by_pinned_lookups(scope, candidates, exempt);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (exempt[i] != 0) {
      out.emplace_hint(out.end(), candidates[i]);
    } else {
      read_in_rows.emplace(candidates[i]);
    }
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
