#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/analysis/static_checks_step.hpp"
#include "lumora/_engine/components/translator/translation/antlr.hpp"
#include "lumora/_engine/components/translator/analysis/check_runner.hpp"
#include "lumora/_engine/components/translator/model/dag/name_map.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/translation/namespaces.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator {

using pycompat::Value;

namespace {

// The set of parsed names the static checks read last on this thread, handed back once they
// are done with it. A request whose names are the same, name for name, takes it whole instead
// of building the same tree again; it holds no more than those names, each compared before
// the set is taken, so it answers for no request whose names differ.
NameSet& recycled_parsed_names() {
  thread_local NameSet names;
  return names;
}

// The names of the features as the request defined them (before any rewrite).
NameSet parsed_feature_names(const BaseState& state) {
  // Sorted once, then each name inserted at the end of the set (constant time in ascending
  // order) instead of searched for in a growing tree. The names are sorted by their first
  // bytes as a number, read once per name, and only names that share them are compared as
  // texts: generated names share long prefixes of digits and letters. The order the last
  // request's names were sorted into on this thread is tried first.
  std::vector<std::string_view> sorted;
  sorted.reserve(state.local_features->size());
  for (const auto& entry : state.local_features->iter_all()) sorted.emplace_back(entry.first);
  thread_local std::vector<std::uint32_t> last_order;
  dag::sort_names_trying_order(sorted, last_order);
  NameSet& recycled = recycled_parsed_names();
  if (recycled.size() == sorted.size() &&
      std::equal(sorted.begin(), sorted.end(), recycled.begin())) {
    NameSet names = std::move(recycled);
    recycled.clear();
    return names;
  }
  NameSet names;
  for (const std::string_view name : sorted) names.emplace_hint(names.end(), name);
  return names;
}

NamespaceContext read_namespace_context(const BaseState& state) {
  const CollectedFeatures& antlr_features = state.antlr_features;
  if (!antlr_features.is_list()) return {};
  return namespace_context_from_antlr_features(antlr_features);
}

// The graph step and the static checks both read the context; the parser features it comes
// from are not changed after the translation step, so it is read once.
const NamespaceContext& request_namespace_context(BaseState& state) {
  if (!state.namespace_context)
    state.namespace_context =
        std::make_shared<const NamespaceContext>(read_namespace_context(state));
  return *state.namespace_context;
}

Value mappings_value(const NamespaceMappings& mappings) {
  Value list = Value::list();
  for (const auto& [name, alias] : mappings) {
    list.as_list().append(Value::tuple({Value(name), alias ? Value(*alias) : Value()}));
  }
  return list;
}

// The namespace context as the checks read it.
Value namespace_context_value(const NamespaceContext& context) {
  return Value::dict(
      {{"ns_use", mappings_value(context.ns_use)},
       {"ns_create_in", context.ns_create_in ? Value(*context.ns_create_in) : Value()},
       {"ns_from", mappings_value(context.ns_from)}});
}

// Parsed local features that no selected output reaches and no node depends on, in the
// order the request defines them. Generated features and ENTITY markers are exempt.
void warn_unused_features(const BaseState& state, const FeatureGraph& graph) {
  // The seeds and everything upstream of any of them, in one walk. The names some node
  // depends on are gathered only once a name the seeds do not reach needs them: a request
  // whose features all serve its outputs never walks every edge again.
  const ReachedNames reached = graph.reached_views(state.closure_seeds);
  std::optional<std::unordered_set<std::string_view>> used;
  // The base graph mostly holds the request's features in their order: the name at the same
  // place is tried first.
  std::size_t place = 0;
  for (const auto& entry : state.local_features->iter_all()) {
    const std::string& name = entry.first;
    if (reached.contains(name, place++)) continue;
    if (!used) {
      used.emplace();
      for (const auto& [node_name, node] : graph.nodes) {
        used->insert(node.direct_dependencies.begin(), node.direct_dependencies.end());
        for (std::size_t i = 0; i < node.all_edge_count(); ++i) used->insert(node.all_edge_name(i));
      }
    }
    if (used->contains(name)) continue;
    const FeatureNode* node = graph.find_node(name);
    if (node == nullptr || node->origin == FeatureOrigin::SYNTHETIC || node->function == "ENTITY") {
      continue;
    }
    shared::add_output_warning(Value::dict(
        {{"code", Value("UNUSED-FEATURE")},
         {"message",
          Value("Feature '" + name + "' is defined but not used by any selected output.")},
         {"feature", Value(name)}}));
  }
}

// Local names that, written as references, would name a persisted feature instead. The
// names are handed on in the optional the graph's lookup takes, not copied into a new one.
void warn_name_collisions(const FeatureGraph& graph, const std::optional<NameSet>& parsed_names,
                          const NamespaceContext& context) {
  // The context is read once for all the names.
  const RegistryReferences references(context);
  const RegistryNameResolver resolver = [&references](const std::string& name) {
    return references(name);
  };
  for (const auto& [local, persisted] : graph.shadowed_registry_features(parsed_names, resolver)) {
    shared::add_output_warning(
        Value::dict({{"code", Value("LOCAL-FEATURE-NAME-COLLISION")},
                     {"message", Value("Feature '" + local +
                                       "' is local to this query and does not shadow "
                                       "persisted feature '" +
                                       persisted +
                                       "'; persisted features that depend "
                                       "on '" +
                                       persisted +
                                       "' keep the persisted value. Assign to the fully "
                                       "qualified name '" +
                                       persisted + "' to override it everywhere.")},
                     {"feature", Value(local)},
                     {"registry_feature", Value(persisted)}}));
  }
}

}  // namespace

void build_feature_graph_base(BaseState& state) {
  state.base_graph_parsed_names.reset();
  if (!state.local_features_for_graph || !state.local_features) return;
  FeatureGraphOptions options;
  options.stage = "base";
  // The options hold the one set of parsed names; the warnings below and the static
  // checks read it from there, so it is not copied.
  options.parsed_feature_names.emplace(parsed_feature_names(state));
  options.include_formulas = state.explain_only || state.explain_parsing_only || state.debug_mode;
  options.grain_local_features = state.local_features_base.get();
  auto graph = std::make_shared<FeatureGraph>(
      FeatureGraph::from_local_features(*state.local_features_for_graph, options));
  if (state.feature_graph_parsed) {
    graph->backfill_from_parsed(*state.feature_graph_parsed);
    if (state.feature_graph_parsed->closure) graph->closure = state.feature_graph_parsed->closure;
  }
  record_artefact(
      "feature_graph_base", [&graph] { return graph->explain_json(); },
      shared::DebugStage::FEATURE_GRAPH_BASE);
  state.feature_graph_base = graph;
  shared::set_feature_graph_base(graph);

  // Warnings, in this order: unused features (in definition order), then local names
  // beside persisted ones (ascending local name), then the static checks' findings.
  // A selection has outputs when it names any feature (its outputs are the names without
  // repeats), so the list of them is not made to be tested.
  // A text the system writes for itself (a listing's query) leaves out columns of its own,
  // which are no unused features of the request.
  if (!state.select_feature_names.empty() && !shared::compiling_system_text())
    warn_unused_features(state, *graph);
  warn_name_collisions(*graph, options.parsed_feature_names, request_namespace_context(state));
  state.base_graph_parsed_names.emplace(std::move(*options.parsed_feature_names));
}

void run_static_checks(BaseState& state) {
  // The names the base graph's step left are taken once: a later call reads them afresh.
  std::optional<NameSet> parsed_names = std::exchange(state.base_graph_parsed_names, {});
  if (!state.feature_graph_base) return;
  if (!parsed_names) parsed_names.emplace(parsed_feature_names(state));
  // The checks walk upstream of the request's features, and a walk that meets a persisted
  // feature the base does not hold loads its definition into the set it walks. The base is
  // frozen by now and must stay as the request left it, so with a registry open the checks
  // walk a copy that shares its features and takes such loads instead.
  std::optional<datamodel::LocalFeatures> loadable;
  if (state.local_features_base && state.local_features_base->is_frozen() &&
      shared::get_registry_store())
    loadable.emplace(state.local_features_base->clone_sharing_features());
  CheckContext context{
      .local_features = loadable ? &*loadable : state.local_features_base.get(),
      .parsed_feature_names = std::move(*parsed_names),
      .namespace_context = namespace_context_value(request_namespace_context(state))};
  const std::vector<ValidationIssue> findings =
      run_checks(base_checks(), *state.feature_graph_base, &context);
  recycled_parsed_names() = std::move(context.parsed_feature_names);
  report_check_findings(findings);
}

void report_check_findings(const std::vector<ValidationIssue>& findings) {
  for (const ValidationIssue& issue : findings) {
    if (issue.severity == "error") throw shared::UserException(issue.code, issue.message);
    shared::add_output_warning(Value::dict({{"code", Value(issue.code)},
                                            {"message", Value(issue.message)},
                                            {"feature", Value(issue.feature_name)}}));
  }
}

}  // namespace lumora::translator
