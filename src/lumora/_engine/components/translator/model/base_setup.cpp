#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

#include "lumora/_engine/components/translator/model/base_steps.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/tracing.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator {

using pycompat::Value;
using shared::DebugStage;
using Names = std::vector<std::string>;

namespace {

std::string names_text(const Names& names) { return names_list(names).repr(); }

// How the closure of the base was set up, for the debug log.
struct ClosureSetup {
  Names select_outputs;
  Names closure_seed_feature_names;
  Names all_local_feature_names;
  Names reachable_from_closure_seeds;  // sorted
  Names nodes_off_closure;
  Names kept_local_feature_names;
  Names final_nodes;
};

// The names of `names` that `other` lacks, in the order of `names`.
Names missing_from(const Names& names, const Names& other) {
  const std::set<std::string> present(other.begin(), other.end());
  Names out;
  for (const std::string& name : names) {
    if (!present.contains(name)) out.push_back(name);
  }
  return out;
}

Value closure_setup_snapshot(const ClosureSetup& setup) {
  return Value::dict(
      {{"select_outputs", names_list(setup.select_outputs)},
       {"closure_seed_feature_names", names_list(setup.closure_seed_feature_names)},
       {"all_local_feature_names", names_list(setup.all_local_feature_names)},
       {"reachable_from_closure_seeds", names_list(setup.reachable_from_closure_seeds)},
       {"nodes_off_closure", names_list(setup.nodes_off_closure)},
       {"kept_local_feature_names", names_list(setup.kept_local_feature_names)},
       {"final_nodes", names_list(setup.final_nodes)},
       {"closure_seeds_not_in_local_features",
        names_list(missing_from(setup.closure_seed_feature_names, setup.all_local_feature_names))},
       {"closure_seeds_added_to_final_nodes",
        names_list(missing_from(setup.closure_seed_feature_names, setup.kept_local_feature_names))},
       {"local_features_not_in_select_outputs",
        names_list(missing_from(setup.all_local_feature_names, setup.select_outputs))}});
}

// The record of the closure set-up: a debug log line, and the artefact that the closure
// set-up report of the debug directory reads.
void log_closure_setup(const ClosureSetup& setup) {
  const shared::Logger& logger = shared::get_logger();
  if (logger.enabled(shared::LogLevel::Debug)) {
    logger.debug("closure_setup_report", {{"snapshot", closure_setup_snapshot(setup).repr()}});
  }
  record_artefact(
      "closure_setup_report", [&setup] { return closure_setup_snapshot(setup); },
      DebugStage::REQUEST_OVERFLOW);
}

}  // namespace

void build_feature_graph_parsed(BaseState& state) {
  if (!state.local_features) return;
  shared::Span step("feature_graph_parsed");
  FeatureGraphOptions graph_options;
  graph_options.stage = "parsed";
  graph_options.lightweight = true;
  graph_options.include_formulas =
      state.explain_only || state.explain_parsing_only || state.debug_mode;
  auto graph = std::make_shared<FeatureGraph>(
      FeatureGraph::from_local_features(*state.local_features, graph_options));
  // The graph's explanation is built only when a debug record will keep it.
  if (shared::should_collect(state.debug_mode, false)) {
    shared::add_output_data("feature_graph_parsed", graph->explain_json(),
                            shared::DebugStage::FEATURE_GRAPH, shared::DebugLevel::DEBUG);
  }
  shared::set_feature_graph_parsed(graph);
  state.feature_graph_parsed = std::move(graph);
}

void setup_local_features_base(BaseState& state) {
  if (!state.local_features) return;
  auto base = std::make_shared<datamodel::LocalFeatures>(state.local_features->clone());
  state.local_features_base = base;
  base->set_compilation_target(state.language, state.emitter);
  if (state.const_values.is_dict() && !state.const_values.as_dict().empty()) {
    base->set_const_values(state.const_values);
  }
  ClosureSetup setup;
  setup.closure_seed_feature_names = state.closure_seeds;
  // The keys of the set are distinct: they are the names of a map.
  setup.all_local_feature_names = base->keys();
  setup.select_outputs = state.select_feature_names.empty() ? setup.all_local_feature_names
                                                            : selection_output_names(state);
  // The membership sets below are only asked, never iterated: hash sets over the names,
  // which the lists above and the walk's result own for the whole step.
  const std::unordered_set<std::string_view> outputs(setup.select_outputs.begin(),
                                                     setup.select_outputs.end());
  // The names are distinct (deduplicated above); the warning lists them in ascending order.
  Names not_in_outputs;
  for (const std::string& name : setup.all_local_feature_names) {
    if (!outputs.contains(name)) not_in_outputs.push_back(name);
  }
  if (!not_in_outputs.empty()) {
    std::sort(not_in_outputs.begin(), not_in_outputs.end());
    shared::get_logger().warning("local_features_not_in_select_outputs",
                                 {{"feature_names", names_text(not_in_outputs)}});
  }

  // Closure over the parsed graph: what the seeds reach, literal edges included (an
  // ordered set: the set-up lists it in ascending order).
  NameSet reachable;
  state.nodes_off_closure.clear();
  const FeatureGraph* parsed = state.feature_graph_parsed.get();
  if (!state.select_feature_names.empty() && parsed != nullptr) {
    // One walk from all seeds: a walk per seed costs the seeds times the graph.
    reachable = parsed->reachable_from(state.closure_seeds, true);
    const std::unordered_set<std::string_view> reached(reachable.begin(), reachable.end());
    for (const std::string& name : setup.all_local_feature_names) {
      if (reached.contains(name)) continue;
      const FeatureNode* node = parsed->find_node(name);
      if (node == nullptr || node->origin == FeatureOrigin::SYNTHETIC ||
          node->function == "ENTITY") {
        continue;
      }
      state.nodes_off_closure.push_back(name);
    }
  }
  setup.reachable_from_closure_seeds.assign(reachable.begin(), reachable.end());
  setup.nodes_off_closure = state.nodes_off_closure;
  const std::unordered_set<std::string_view> off(state.nodes_off_closure.begin(),
                                                 state.nodes_off_closure.end());
  const std::unordered_set<std::string_view> seeds(state.closure_seeds.begin(),
                                                   state.closure_seeds.end());
  // The seeds without repeats, then the kept names that are no seeds: those are distinct
  // names of the set and none of them is a seed, so the list has no repeats.
  setup.final_nodes = shared::deduplicate_preserve_order(state.closure_seeds);
  for (const std::string& name : setup.all_local_feature_names) {
    if (off.contains(name)) continue;
    setup.kept_local_feature_names.push_back(name);
    if (!seeds.contains(name)) setup.final_nodes.push_back(name);
  }
  log_closure_setup(setup);

  base->set_final_nodes(setup.final_nodes);
  base->set_nodes_off_closure(state.nodes_off_closure);
  base->refresh();
}

}  // namespace lumora::translator
