// The FOR-clause binding validation: the inputs a selection needs, where each must be
// bound, the comparison with the bindings written, and the FOR CROSS rule.

#include "lumora/_engine/components/actions/for_clause_bindings.hpp"

#include <algorithm>

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"
#include "lumora/_engine/components/translator/analysis/extend_on_validation.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_related.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::actions {

namespace {

using namespace for_clause;

void erase_all(NameSet& from, const NameSet& names) {
  for (const std::string& name : names) from.erase(name);
}

Names sorted(const NameSet& names) { return Names(names.begin(), names.end()); }

// Raises with the rule's text followed by the names found, when there are any.
void raise_if_found(const NameSet& found, const char* code, const std::string& text,
                    const Names& top_level_required, const Names& nested_required,
                    const Names& single_value_required, const LocalFeatures& local_features) {
  if (found.empty()) return;
  std::string names;
  for (const std::string& label :
       translator::readable_feature_names(sorted(found), &local_features)) {
    if (!names.empty()) names += ", ";
    names += label;
  }
  // Placed where the request defines the inputs it names, in the order of their names.
  std::vector<datamodel::Location> places;
  for (const std::string& name : found) {
    for (datamodel::Location& place : datamodel::feature_name_to_location(name, &local_features))
      places.push_back(std::move(place));
  }
  raise_for_binding_mismatch(code, text + names + ".", top_level_required, nested_required,
                             local_features, kSeparateLayout, std::nullopt, single_value_required,
                             datamodel::locations_to_value(places));
}

// Refuses a lookup (RELATED or RELATED_EXTEND) whose added feature reads, through the inner
// source of an EXTEND ... ON, an input bound at the top level of FOR, which gives the
// request's rows: inside the lookup those rows would be the request's own rows at the
// lookup's key, not the table the EXTEND aggregates. Asked only when an input is left
// unbound, which is how such a lookup fails otherwise (its key input cannot be inferred).
void raise_if_lookup_reads_main_rows(const BindingScope& scope, const NameSet& unbound,
                                     const ForBindTargets& bindings) {
  const LocalFeatures& lf = scope.local_features();
  const FeatureGraph& graph = scope.graph();
  for (const std::string_view lookup : scope.dag_nodes_where([](const FeatureNode& node) {
         return node.function == "RELATED" || node.function == "RELATED_EXTEND";
       })) {
    const Feature* feature = lf.get(lookup);
    if (feature == nullptr) continue;
    const std::optional<std::string> add = identifier_param(*feature, "add");
    if (!add) continue;
    const std::vector<std::string> add_inputs = graph.input_features_of(*add, false);
    if (std::none_of(add_inputs.begin(), add_inputs.end(),
                     [&unbound](const std::string& input) { return unbound.contains(input); }))
      continue;
    // The EXTEND ... ON features the added feature rests on, and the inputs their inner
    // sources read beyond those of their bases.
    for (const std::string& name : graph.reachable_from({*add}, true)) {
      const FeatureNode* node = graph.find_node(name);
      if (node == nullptr || node->function != "EXTEND") continue;
      const Feature* extend = lf.get(name);
      if (extend == nullptr || !present_param(*extend, "on_condition")) continue;
      const std::optional<std::string> base = identifier_param(*extend, "base");
      if (!base) continue;
      const std::vector<std::string> base_inputs = graph.input_features_of(*base, false);
      for (const std::string& input : graph.input_features_of(name, false)) {
        if (!bindings.top_level.contains(input) ||
            std::find(base_inputs.begin(), base_inputs.end(), input) != base_inputs.end())
          continue;
        translator::raise_lookup_reads_main_rows(std::string(lookup), *add, name, input, lf);
      }
    }
  }
}

// Refuses a lookup pinned by BIND TO to a feature computed from inputs whose added feature
// reads such an input apart from it (the lookup's own refusal, located at it): the lookup
// binds the named feature alone, so the input is left unbound here for that reason. Asked
// only when an input is left unbound; the checks read a copy of the set, into which their
// walks may load.
void raise_if_lookup_binds_computed_key(const BindingScope& scope) {
  const LocalFeatures& lf = scope.local_features();
  std::optional<LocalFeatures> copy;
  for (const std::string_view lookup :
       scope.dag_nodes_where([](const FeatureNode& node) { return node.function == "RELATED"; })) {
    const Feature* feature = lf.get(lookup);
    if (feature == nullptr || !present_param(*feature, "binding_features") ||
        present_param(*feature, "on"))
      continue;
    if (!copy) copy.emplace(lf.clone());
    translator::rewrites::_validate_related_lookup_key_is_input(std::string(lookup), *copy);
  }
}

// Whether no rule below can raise, read from the bindings alone: with every required input
// bound at the top level, none is unbound; with no NESTED binding, none is bound as nested;
// with a selected input bound at the top level, none must move under NESTED; and the FOR
// CROSS rule raises only for two separate multi-row bindings without FOR CROSS. The
// exemptions and the nested requirements only take inputs out of these lists, so a plain
// selection that binds its inputs at the top level skips working them out.
bool all_bound_at_top_without_rule_to_trip(const ForBindTargets& bindings, const NameSet& required,
                                           const NameSet& selected, bool for_cross) {
  if (!bindings.nested.empty()) return false;
  if (!for_cross && bindings.non_nested_multi.size() >= 2) return false;
  const auto bound_at_top = [&bindings](const std::string& input) {
    return bindings.top_level.contains(input);
  };
  return std::all_of(required.begin(), required.end(), bound_at_top) &&
         std::any_of(selected.begin(), selected.end(), bound_at_top);
}

// Whether the rules below let the selection pass, told without the scope's walk from one pass
// over the graph's nodes, the set's features and the seeds. The scope's DAG holds graph nodes
// alone, so the inputs the selection requires are among the graph's INPUT-like nodes; with
// every one of those (but the unnamed ones, never required) bound at the top level, no NESTED
// binding, no two separate multi-row bindings without FOR CROSS, and a seed that is an INPUT
// bound at the top level, the rules return as all_bound_at_top_without_rule_to_trip does, or
// as the validation does when nothing is required (the cross rule raises only for two
// separate multi-row bindings). The walk and the rules before that return only read the graph
// and the set, but for the lookups of the seeds and of the definitions, calls, extensions and
// VARIANTs they meet, which may raise or load features into the set: the answer is given only
// where none of those is there and every seed is a feature the set holds under a valid name,
// whose lookup reads it in place.
bool passes_without_scope(const FeatureGraph& graph, const LocalFeatures& local_features,
                          const ForBindTargets& bindings, const Names& closure_seeds,
                          bool for_cross) {
  if (!bindings.nested.empty()) return false;
  if (!for_cross && bindings.non_nested_multi.size() >= 2) return false;
  for (const auto& [name, node] : graph.nodes) {
    const std::string_view function = node.function;
    if (in_table(kInputFunctions, function)) {
      if (!name.starts_with(datamodel::kUnnamedFeaturePrefix) && !bindings.top_level.contains(name))
        return false;
    } else if (in_table(kDefinitionFunctions, function) ||
               in_table(kExtensionFunctions, function) || function == "VARIANT") {
      return false;
    }
  }
  for (const auto& [name, feature] : local_features.iter_all()) {
    const std::string_view function = feature->function;
    if (function == kPotentialMacroCall || in_table(kDefinitionFunctions, function)) return false;
  }
  const datamodel::OrderedMap<datamodel::FeaturePtr>& held = local_features.features();
  // The seeds mostly name the features in their order: the feature after the last seed found
  // is compared before a lookup.
  std::size_t next = 0;
  bool input_bound_at_top = false;
  for (const std::string& seed : closure_seeds) {
    if (!shared::is_valid_name(seed)) return false;
    const std::size_t at = held.index_in_order(seed, next);
    if (at == datamodel::OrderedMap<datamodel::FeaturePtr>::npos || !held[at].second) return false;
    if (!input_bound_at_top && std::string_view(held[at].second->function) == "INPUT" &&
        bindings.top_level.contains(seed))
      input_bound_at_top = true;
  }
  return input_bound_at_top;
}

}  // namespace

namespace for_clause {

void validate_for_cross_usage(bool for_cross, const Names& non_nested_multi,
                              const LocalFeatures& local_features, const Names& top_level_required,
                              const Names& nested_required, const Names& single_value_required) {
  if (for_cross || non_nested_multi.size() < 2) return;
  const Names top = !top_level_required.empty()
                        ? top_level_required
                        : bind_targets_for_bind_features(local_features, non_nested_multi);
  raise_for_binding_mismatch(
      "FOR-CROSS-REQUIRED",
      "Separate non-nested BIND_VALUES/BIND_COLUMNS bindings produce a cross product; bind "
      "top-level INPUT() features together instead.",
      top, nested_required, local_features, kTupleLayout,
      "If you intentionally want a Cartesian product, use FOR CROSS.", single_value_required);
}

}  // namespace for_clause

void validate_for_clause_bindings(const datamodel::LocalFeatures& local_features, bool for_cross,
                                  const std::vector<std::string>& closure_seeds,
                                  const std::optional<std::string>& reference) {
  if (reference_skips_for_binding_validation(reference)) return;
  const ForBindTargets bindings = collect_for_bind_targets(local_features);

  // The request's base graph; without one, a lightweight graph of a copy of the set (the
  // dependency walks of the construction may load into the set they are given).
  const std::shared_ptr<const FeatureGraph> base = shared::get_feature_graph_base();
  if (base && passes_without_scope(*base, local_features, bindings, closure_seeds, for_cross))
    return;
  std::optional<FeatureGraph> fallback;
  if (!base) {
    LocalFeatures copy = local_features.clone();
    translator::FeatureGraphOptions options;
    options.stage = "for_validate_fallback";
    options.lightweight = true;
    fallback.emplace(FeatureGraph::from_local_features(copy, options));
  }
  const BindingScope scope(base ? *base : *fallback, local_features, closure_seeds);

  NameSet required = required_input_features(scope);
  erase_all(required, macro_formal_input_names(scope));
  LookupBinders bound_by_lookups_keys;
  erase_all(required, extend_binding_feature_input_names(scope, &bound_by_lookups_keys));
  erase_all(required, variant_origin_inputs_replaced_in_select(scope));
  // A VARIANT that expands to a copy of an input is that input under its own name, which the
  // FOR clause binds apart; the input it copies is read only where something else reads it.
  if (const NameSet copies = inputs_of_their_own(scope); !copies.empty()) {
    erase_all(required, inputs_read_only_through(scope, required, copies));
    required.insert(copies.begin(), copies.end());
  }
  if (required.empty()) {
    validate_for_cross_usage(for_cross, bindings.non_nested_multi, local_features, {}, {});
    return;
  }

  const NameSet selected = selected_input_names(closure_seeds, local_features);
  if (all_bound_at_top_without_rule_to_trip(bindings, required, selected, for_cross)) return;
  const NameSet main_grain = main_grain_input_names(scope, selected);
  const NameSet snapshot = required;
  // The consumers are asked about only for a required input outside the main grain (every
  // rule that reads them passes over the main-grain inputs first): when there is none, as
  // when the selection names each input it needs, they are not classified.
  const bool outside_main_grain =
      std::any_of(required.begin(), required.end(),
                  [&main_grain](const std::string& input) { return !main_grain.contains(input); });
  const ConsumerMap consumers =
      outside_main_grain ? classify_input_consumers(scope, snapshot, main_grain).non_subquery
                         : ConsumerMap();
  const InputRoles roles{selected, main_grain, consumers};

  NameSet nested_required = nested_only_inputs(scope, required, consumers, main_grain);
  bool selected_bound_at_top = false;
  for (const std::string& input : selected)
    selected_bound_at_top = selected_bound_at_top || bindings.top_level.contains(input);
  for (const std::string& input : required) {
    if (!main_grain.contains(input) && requires_nested_for_binding(scope, input, roles))
      nested_required.insert(input);
  }

  // An input a pinned lookup reads in the rows it is computed over is bound at the top level:
  // a NESTED binding of it would be a second binding source beside the rows.
  NameSet read_in_rows;
  NameSet exempt = lookup_binding_exempt_inputs(scope, nested_required, roles, read_in_rows);
  erase_all(nested_required, read_in_rows);
  // The zip rule is asked only about the inputs the lookup rule left: an input exempt
  // already stays exempt, and the zip rule's entity keys (a walk of the whole scope) are
  // not worked out when no input is left to ask about.
  NameSet not_yet_exempt;
  for (const std::string& input : required) {
    if (!exempt.contains(input)) not_yet_exempt.emplace_hint(not_yet_exempt.end(), input);
  }
  const NameSet zip_exempt = obt_zip_binding_exempt_inputs(scope, not_yet_exempt, roles);
  exempt.insert(zip_exempt.begin(), zip_exempt.end());
  erase_all(required, exempt);
  erase_all(nested_required, exempt);
  // A lookup without BIND TO binds the one input its added feature rests on, as BIND TO would.
  // Only an input that is still required and that the FOR clause leaves unbound is asked
  // about, so a selection whose FOR clause binds what it needs makes no walk for it.
  NameSet unbound_so_far;
  for (const std::string& input : required) {
    if (!bindings.top_level.contains(input) && !bindings.nested.contains(input))
      unbound_so_far.insert(input);
  }
  if (!unbound_so_far.empty()) {
    const NameSet bound_by_lookups =
        related_inferred_binding_inputs(scope, unbound_so_far, &bound_by_lookups_keys);
    erase_all(required, bound_by_lookups);
    erase_all(nested_required, bound_by_lookups);
  }

  NameSet top_level;
  NameSet nested;
  NameSet single_value;
  for (const std::string& input : required)
    (nested_required.contains(input) ? nested
     : read_in_rows.contains(input)  ? single_value
                                     : top_level)
        .insert(input);
  const Names top_level_required = sorted(top_level);
  const Names nested_list = sorted(nested);
  const Names single_value_list = sorted(single_value);

  NameSet unbound;
  for (const std::string& input : required) {
    if (!bindings.top_level.contains(input) && !bindings.nested.contains(input))
      unbound.insert(input);
  }
  if (!unbound.empty()) {
    raise_if_lookup_reads_main_rows(scope, unbound, bindings);
    raise_if_lookup_binds_computed_key(scope);
  }
  raise_if_found(unbound, "NOT-VALID-FOR-EVALUATION",
                 "Every INPUT() feature required by the SELECT/WHERE dependency chain must be "
                 "bound; still unbound: ",
                 top_level_required, nested_list, single_value_list, local_features);

  NameSet should_be_nested;
  if (!selected_bound_at_top) {
    for (const std::string& input : nested_required) {
      if (bindings.top_level.contains(input) && !bindings.nested.contains(input))
        should_be_nested.insert(input);
    }
  }
  raise_if_found(should_be_nested, "INPUT-SHOULD-BE-NESTED",
                 "The following INPUT() features are only consumed inside RELATED/EXTEND "
                 "aggregation subplans and must use NESTED bindings: ",
                 top_level_required, nested_list, single_value_list, local_features);

  NameSet bound_as_nested;
  for (const std::string& input : bindings.nested) {
    if (snapshot.contains(input) && main_grain.contains(input)) bound_as_nested.insert(input);
  }
  raise_if_found(bound_as_nested, "INPUT-BOUND-AS-NESTED",
                 "INPUT() features used by SELECT or WHERE define the main query row grain and "
                 "must be bound at the top level of FOR (not under NESTED); NESTED is for "
                 "fact-table INPUTs consumed only inside RELATED/EXTEND subplans. Bound with "
                 "NESTED instead: ",
                 top_level_required, nested_list, single_value_list, local_features);

  validate_for_cross_usage(for_cross, bindings.non_nested_multi, local_features, top_level_required,
                           nested_list, single_value_list);
}

void install_for_clause_binding_services() {
  std::function<bool(std::string_view)>& skips =
      translator::reference_skips_for_binding_validation();
  skips = [](std::string_view reference) {
    return reference_skips_for_binding_validation(reference);
  };
  auto& operation = datamodel::local_features_hooks().operations["validate_bind_target_features"];
  if (!operation) {
    operation = [](datamodel::LocalFeatures& local_features, bool /*strict_mode*/) {
      validate_bind_target_features(local_features);
    };
  }
}

}  // namespace lumora::actions
