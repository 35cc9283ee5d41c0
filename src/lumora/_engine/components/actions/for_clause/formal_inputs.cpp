// INPUT features in reach of a selection that are not inputs of the query: the formal
// inputs of definitions, the inputs an extension binds itself, and the origin inputs a
// VARIANT replaced.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_related.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::actions::for_clause {

namespace {

void add_all(NameSet& into, const NameSet& from) { into.insert(from.begin(), from.end()); }

// The identifier items of the parameter that the registry lookup calls INPUT features.
void add_bound_inputs(NameSet& into, const Feature& feature, std::string_view param,
                      const LocalFeatures& local_features) {
  for (const std::string& name : identifier_items(feature, param, local_features)) {
    if (registry::get_feature_function(name, local_features) == "INPUT") into.insert(name);
  }
}

// Where feature_as_graph_reads looks for a feature.
enum class GraphRead {
  // The selection's set, else the request's base, else the registry.
  kSetBaseOrRegistry,
  // A selected VARIANT or macro call, which the set holds as written, as the base holds it:
  // as the lookup it expands to. A feature neither the set nor the base holds is not read.
  kExpansionsFromBase,
};

// A feature as the graph read it, with the set that holds it. The selection's set holds it,
// or else the request's base, which holds what the set does not: a copy a VARIANT's expansion
// or a rewrite made (a batch of lookups); else, with kSetBaseOrRegistry, the registry (a
// feature the request selects from it).
struct GraphFeature {
  datamodel::FeaturePtr owned;
  const Feature* feature = nullptr;
  const LocalFeatures* holder = nullptr;
};

GraphFeature feature_as_graph_reads(std::string_view name, const LocalFeatures& local_features,
                                    const LocalFeatures* base, GraphRead mode) {
  GraphFeature out{nullptr, local_features.get(name), &local_features};
  const bool expansions_from_base = mode == GraphRead::kExpansionsFromBase;
  const bool read_base = out.feature == nullptr ||
                         (expansions_from_base && (out.feature->function == "VARIANT" ||
                                                   out.feature->function == kPotentialMacroCall));
  if (read_base && base != nullptr && base->contains(name)) {
    out.owned = base->get_ptr(name);
    out.feature = out.owned.get();
    out.holder = base;
  } else if (out.feature == nullptr && !expansions_from_base) {
    out.owned = resolve_feature(name, local_features);
    out.feature = out.owned.get();
  }
  return out;
}

}  // namespace

NameSet macro_inputs_from_definition(const Feature& macro_feature,
                                     const LocalFeatures& local_features) {
  NameSet out;
  for (const std::string& name : identifier_items(macro_feature, "inputs", local_features)) {
    if (resolved_function(name, local_features) == "INPUT") out.insert(name);
  }
  return out;
}

namespace {

// Drops from `formals` each input that a seed reaches through plain features, outside MACRO,
// UDF and PREPARED_STATEMENT definitions: a formal that the selection also reads itself
// (SELECT k, or a feature the selection reads that reads k) must be bound as any input, where
// it reached the SQL unbound.
void keep_inputs_read_outside_definitions(const BindingScope& scope, NameSet& formals) {
  const datamodel::OrderedMap<FeatureNode>& nodes = scope.graph().nodes;
  constexpr std::size_t npos = datamodel::OrderedMap<FeatureNode>::npos;
  std::vector<char> seen(nodes.size(), 0);
  std::vector<std::size_t> stack;
  const auto reach = [&](std::string_view name) {
    if (const auto it = formals.find(name); it != formals.end()) formals.erase(it);
    const std::size_t position = nodes.index_of(name);
    if (position == npos || seen[position] != 0) return;
    seen[position] = 1;
    stack.push_back(position);
  };
  for (const std::string& seed : scope.closure_seeds()) reach(seed);
  while (!stack.empty() && !formals.empty()) {
    const auto& [name, node] = nodes[stack.back()];
    stack.pop_back();
    // The dependencies of a definition are its body's; those of a lookup or an EXTEND, a
    // cross-entity scope and the TRANSFORM family take in their inner texts, in which a
    // macro's body may stand as written: the walk stays out of them all.
    if (!in_table(kDefinitionFunctions, node.function) &&
        !in_table(kCrossEntityScopeFunctions, node.function) &&
        !node.function.starts_with("TRANSFORM"))
      FeatureGraph::for_each_dependency(node, reach);
    // What a TRANSFORM imports is read as the outer query defines it (V := X * 2 + Y read in the
    // body beside an imported call of a macro whose formal is Y): a formal that such an import
    // reads must be bound as any input, where it reached the SQL unbound.
    if (node.function.starts_with("TRANSFORM")) {
      if (const datamodel::FeaturePtr transform = resolve_feature(name, scope.local_features()))
        for (const std::string& import :
             translator::imported_feature_names(*transform, scope.local_features()))
          reach(import);
    }
  }
}

}  // namespace

NameSet macro_formal_input_names(const BindingScope& scope) {
  const LocalFeatures& lf = scope.local_features();
  NameSet out;
  // Definitions in reach, the registry's included.
  for (const std::string_view name : scope.dag_nodes_where(
           [](const FeatureNode& node) { return in_table(kDefinitionFunctions, node.function); })) {
    if (scope.is_seed(name)) continue;
    if (const datamodel::FeaturePtr definition = resolve_feature(name, lf))
      add_all(out, macro_inputs_from_definition(*definition, lf));
  }
  // Every local definition, reached or not, and every macro a call names.
  for (const auto& [name, feature] : lf.iter_all()) {
    if (std::string_view(feature->function) == kPotentialMacroCall) {
      const ExprPtr called = present_param(*feature, "function");
      if (!called) continue;
      const datamodel::FeaturePtr macro = resolve_feature(called->get_value_str(), lf);
      if (macro && macro->function == "MACRO")
        add_all(out, macro_inputs_from_definition(*macro, lf));
      continue;
    }
    if (in_table(kDefinitionFunctions, feature->function) && !scope.is_seed(name))
      add_all(out, macro_inputs_from_definition(*feature, lf));
  }
  if (!out.empty()) keep_inputs_read_outside_definitions(scope, out);
  return out;
}

namespace {

// Whether a seed reaches `input` other than through the inner side of `lookups` (the lookups
// that bind it, each with the feature it reads at the outer scope, if any): a lookup binds
// the input, by its BIND TO or by inference to its VIA key, only inside itself.
bool seeds_reach_outside_lookups(
    const BindingScope& scope, std::string_view input,
    const std::vector<std::pair<std::string_view, std::optional<std::string>>>& lookups) {
  const datamodel::OrderedMap<FeatureNode>& nodes = scope.graph().nodes;
  constexpr std::size_t npos = datamodel::OrderedMap<FeatureNode>::npos;
  std::vector<char> seen(nodes.size(), 0);
  std::vector<std::size_t> stack;
  bool reached = false;
  const auto reach = [&](std::string_view name) {
    if (name == input) reached = true;
    const std::size_t position = nodes.index_of(name);
    if (position == npos || seen[position] != 0) return;
    seen[position] = 1;
    stack.push_back(position);
  };
  for (const std::string& seed : scope.closure_seeds()) reach(seed);
  while (!stack.empty() && !reached) {
    const auto& [name, node] = nodes[stack.back()];
    stack.pop_back();
    const auto lookup = std::find_if(lookups.begin(), lookups.end(),
                                     [&name](const auto& entry) { return entry.first == name; });
    if (lookup == lookups.end()) {
      FeatureGraph::for_each_dependency(node, reach);
    } else if (lookup->second) {
      reach(*lookup->second);
    }
  }
  return reached;
}

// The answer of `walk` over the set that holds a lookup, where every feature the walks from
// `starts` reach is a feature of it: they then load nothing into it and only read it (the
// walks take a set they may load into, hence the cast), which the set's revision checks.
// Else over a copy of it, into which they load what it lacks.
template <class Walk>
std::vector<std::string> walked_in_place_or_on_copy(const LocalFeatures& holder,
                                                    const Names& starts, const Walk& walk) {
  const bool held =
      std::all_of(starts.begin(), starts.end(),
                  [&holder](const std::string& name) { return holder.contains(name); }) &&
      translator::get_upstream_dependencies_without_loading(starts, holder, nullptr, false);
  if (held) {
    const std::uint64_t revision = holder.features_revision();
    std::vector<std::string> out = walk(const_cast<LocalFeatures&>(holder));
    if (holder.features_revision() != revision)
      throw shared::ApplicationException(
          "FOR-CHECK-WALK-CHANGED-FEATURES",
          "A walk of the FOR-clause checks changed the feature set it was to read only.");
    return out;
  }
  LocalFeatures copy = holder.clone();
  return walk(copy);
}

}  // namespace

NameSet extend_binding_feature_input_names(const BindingScope& scope, LookupBinders* binders_out) {
  const LocalFeatures& lf = scope.local_features();
  NameSet out;
  // The inputs bound by BIND TO, each with the lookups that bind it.
  LookupBinders binders;
  const std::shared_ptr<LocalFeatures> base_features = shared::get_local_features_base();
  const auto add_binder = [&](std::string_view lookup, const Feature& feature,
                              const LocalFeatures& holder) {
    NameSet bound;
    add_bound_inputs(bound, feature, "binding_features", holder);
    for (const std::string& input : bound)
      binders[input].emplace_back(lookup, identifier_param(feature, "base"));
    return !bound.empty();
  };
  for (const std::string_view view : scope.dag_nodes_where(
           [](const FeatureNode& node) { return in_table(kExtensionFunctions, node.function); })) {
    const GraphFeature read =
        feature_as_graph_reads(view, lf, base_features.get(), GraphRead::kSetBaseOrRegistry);
    if (read.feature == nullptr) continue;
    const std::string& function = scope.node(view)->function;
    // A lookup or an EXTEND pinned to a value computed from inputs binds that value in place
    // of its definition: the inputs it rests on that the added features read only through it
    // are read by nothing inside (the walk is made only for such a lookup or EXTEND).
    const auto add_read_through = [&](const std::vector<std::string>& inputs) {
      for (const std::string& input : inputs)
        binders[input].emplace_back(view, identifier_param(*read.feature, "base"));
    };
    if (function == "EXTEND") {
      const Names keys = identifier_items(*read.feature, "binding_features", *read.holder);
      add_binder(view, *read.feature, *read.holder);
      if (std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
            return resolved_function(key, *read.holder) != "INPUT";
          })) {
        const Names added = identifier_items(*read.feature, "features", *read.holder);
        Names starts = added;
        starts.insert(starts.end(), keys.begin(), keys.end());
        add_read_through(
            walked_in_place_or_on_copy(*read.holder, starts, [&](LocalFeatures& features) {
              return translator::rewrites::extend_inputs_through_keys(added, keys, features);
            }));
      }
    } else if (function == "RELATED_EXTEND" || function == "RELATED") {
      if (present_param(*read.feature, "binding_features")) {
        const bool pins_input = add_binder(view, *read.feature, *read.holder);
        if (function == "RELATED" && !pins_input && !present_param(*read.feature, "on")) {
          Names starts{std::string(view)};
          if (const std::optional<std::string> add = identifier_param(*read.feature, "add"))
            starts.push_back(*add);
          for (std::string& key : identifier_items(*read.feature, "binding_features", *read.holder))
            starts.push_back(std::move(key));
          add_read_through(
              walked_in_place_or_on_copy(*read.holder, starts, [&](LocalFeatures& features) {
                return translator::rewrites::_related_inputs_bound_through_target(std::string(view),
                                                                                  features);
              }));
        }
      }
      // A RELATED without binding features binds nothing: its VIA key is read at the outer
      // scope, so an INPUT named there must be bound by the request as any other.
    }
  }
  // An input that the selection or its filter also reads outside the lookups stays required.
  for (const auto& [input, lookups] : binders) {
    if (!seeds_reach_outside_lookups(scope, input, lookups)) out.insert(input);
  }
  if (binders_out != nullptr) *binders_out = std::move(binders);
  return out;
}

NameSet related_inferred_binding_inputs(const BindingScope& scope, const NameSet& candidates,
                                        const LookupBinders* bound_too) {
  const LocalFeatures& lf = scope.local_features();
  const FeatureGraph& graph = scope.graph();
  const std::shared_ptr<LocalFeatures> base_features = shared::get_local_features_base();
  // Each candidate with the lookups that bind it by inference: a RELATED or RELATED_EXTEND
  // without BIND TO and without ON whose added feature aggregates nothing and rests on that
  // one input, which the lookup then binds to its VIA key; each with the feature it names
  // after VIA.
  LookupBinders binders;
  for (const std::string_view view : scope.dag_nodes_where([](const FeatureNode& node) {
         return node.function == "RELATED" || node.function == "RELATED_EXTEND" ||
                node.function == "VARIANT" || node.function == kPotentialMacroCall;
       })) {
    const std::string name(view);
    const GraphFeature read =
        feature_as_graph_reads(view, lf, base_features.get(), GraphRead::kExpansionsFromBase);
    const Feature* feature = read.feature;
    const LocalFeatures* holder = read.holder;
    if (feature == nullptr ||
        (feature->function != "RELATED" && feature->function != "RELATED_EXTEND") ||
        present_param(*feature, "binding_features") || present_param(*feature, "on"))
      continue;
    // A VIA key written as a value (a VARIANT's copy of the lookup whose key it replaced by
    // one) names no feature: the lookup binds its input to that value and reads nothing at the
    // outer scope.
    std::optional<std::string> base = identifier_param(*feature, "base");
    const std::optional<std::string> add = identifier_param(*feature, "add");
    if (!add) continue;
    const std::vector<std::string> inputs = graph.input_features_of(*add, false);
    if (inputs.size() != 1 || !candidates.contains(inputs.front())) continue;
    if (translator::related_has_aggregation()(name, *holder)) continue;
    binders[inputs.front()].emplace_back(view, std::move(base));
  }
  // The input stays required when a seed reaches it other than through the added side of
  // these lookups and of those that bind it by BIND TO: their VIA keys are read at the outer
  // scope.
  NameSet out;
  for (auto& [input, lookups] : binders) {
    if (bound_too != nullptr) {
      if (const auto also = bound_too->find(input); also != bound_too->end())
        lookups.insert(lookups.end(), also->second.begin(), also->second.end());
    }
    if (!seeds_reach_outside_lookups(scope, input, lookups)) out.insert(input);
  }
  return out;
}

NameSet inputs_of_their_own(const BindingScope& scope) {
  const LocalFeatures& lf = scope.local_features();
  const std::shared_ptr<LocalFeatures> base = shared::get_local_features_base();
  NameSet out;
  for (const std::string_view name : scope.dag_nodes_where([](const FeatureNode& node) {
         return node.function == "VARIANT" || node.function == kPotentialMacroCall;
       })) {
    const GraphFeature read =
        feature_as_graph_reads(name, lf, base.get(), GraphRead::kExpansionsFromBase);
    if (read.feature != nullptr && read.feature->function == "INPUT") out.emplace(name);
  }
  return out;
}

NameSet inputs_read_only_through(const BindingScope& scope, const NameSet& required,
                                 const NameSet& copies) {
  std::vector<std::pair<std::string_view, std::optional<std::string>>> through;
  for (const std::string& copy : copies) through.emplace_back(copy, std::nullopt);
  NameSet out;
  for (const std::string& input : required) {
    if (!copies.contains(input) && !seeds_reach_outside_lookups(scope, input, through))
      out.insert(input);
  }
  return out;
}

NameSet variant_origin_inputs_replaced_in_select(const BindingScope& scope) {
  const LocalFeatures& lf = scope.local_features();
  NameSet origins;
  // The graph may hold features the selection's set lacks: the catalogue of an inner query
  // (a stored call the outer query expanded beside it is a VARIANT there, while the registry
  // holds the call).
  const std::shared_ptr<LocalFeatures> base = shared::get_local_features_base();
  for (const std::string_view name : scope.dag_nodes_where(
           [](const FeatureNode& node) { return std::string_view(node.function) == "VARIANT"; })) {
    const GraphFeature variant =
        feature_as_graph_reads(name, lf, base.get(), GraphRead::kSetBaseOrRegistry);
    if (variant.feature == nullptr) continue;
    for (const std::string& origin : identifier_items(*variant.feature, "origin", lf)) {
      const GraphFeature input =
          feature_as_graph_reads(origin, lf, base.get(), GraphRead::kSetBaseOrRegistry);
      if (input.feature != nullptr && input.feature->function == "INPUT") origins.insert(origin);
    }
  }
  if (origins.empty()) return origins;
  NameSet still_read;
  for (const std::string& seed : scope.closure_seeds()) {
    const FeatureNode* node = scope.node(seed);
    if (node == nullptr || node->function == "VARIANT") continue;
    for (const std::string& input : scope.graph().input_features_of(seed, false)) {
      if (origins.contains(input)) still_read.insert(input);
    }
  }
  NameSet out;
  for (const std::string& origin : origins) {
    if (!still_read.contains(origin)) out.insert(origin);
  }
  return out;
}

}  // namespace lumora::actions::for_clause
