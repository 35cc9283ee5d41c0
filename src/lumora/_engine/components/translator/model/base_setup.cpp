#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/model/base_steps.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/tracing.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator {

using pycompat::Value;
using shared::DebugStage;
using Names = std::vector<std::string>;

namespace {

// The names as the printed list of their texts ("['A', 'B']"), written straight from the
// names where they are kept: what the list value of them prints.
std::string names_text(const std::vector<const std::string*>& names) {
  std::size_t room = 2;
  for (const std::string* name : names) room += name->size() + 4;
  std::string out;
  out.reserve(room);
  out += '[';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    pycompat::repr_str_to(out, *names[i]);
  }
  out += ']';
  return out;
}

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
// set-up report of the debug directory reads. The name lists of the record are made by
// `make_setup`, and only when the log writes the line or the artefact is kept: the step
// itself needs none of them.
template <class MakeSetup>
void log_closure_setup(const MakeSetup& make_setup) {
  std::optional<ClosureSetup> setup;
  const auto made = [&]() -> const ClosureSetup& {
    if (!setup) setup.emplace(make_setup());
    return *setup;
  };
  const shared::Logger& logger = shared::get_logger();
  if (logger.enabled(shared::LogLevel::Debug)) {
    logger.debug("closure_setup_report", {{"snapshot", closure_setup_snapshot(made()).repr()}});
  }
  record_artefact(
      "closure_setup_report", [&made] { return closure_setup_snapshot(made()); },
      DebugStage::REQUEST_OVERFLOW);
}

}  // namespace

void refuse_invalid_defined_name(const datamodel::LocalFeatures& local_features) {
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (name.starts_with('_') || shared::is_valid_name(name)) continue;
    throw shared::UserException(
        "INVALID-FEATURE-NAME-TO-SELECT",
        "The name " + pycompat::Value::str(name).repr() +
            " is not a valid feature identifier for SELECT.",
        datamodel::locations_to_value(datamodel::feature_name_to_location(name, &local_features)));
  }
}

void refuse_invalid_imported_name(const datamodel::LocalFeatures& local_features) {
  for (const auto& [name, feature] : local_features.iter_all()) {
    // Only a TRANSFORM or a RECURSE imports features.
    if (!feature ||
        (!feature->function.starts_with("TRANSFORM") && feature->function != "RECURSE") ||
        feature->params.find("imports") == nullptr)
      continue;
    for (const std::string& imported : imported_feature_names(*feature, local_features)) {
      if (shared::is_valid_name(imported)) continue;
      throw shared::UserException("INVALID-FEATURE-NAME-TO-SELECT",
                                  "The name " + pycompat::Value::str(imported).repr() +
                                      " is not a valid feature identifier for SELECT.",
                                  datamodel::locations_to_value(
                                      datamodel::feature_name_to_location(name, &local_features)));
    }
  }
}

void refuse_invalid_called_name(const datamodel::LocalFeatures& local_features,
                                const NamespaceContext* context) {
  const auto refuse = [&](const std::string& holder, const datamodel::Feature& call) {
    const datamodel::ExprPtr function = call.param("function");
    if (!function || !function->is_identifier()) return;
    const std::string called = function->get_value_str();
    if (shared::is_valid_name(called)) return;
    const Value* position =
        call.meta.is_dict() ? call.meta.as_dict().find("position_info") : nullptr;
    std::vector<datamodel::Location> places;
    if (position != nullptr) places = datamodel::position_info_to_locations(*position);
    if (places.empty()) places = datamodel::feature_name_to_location(holder, &local_features);
    const Value location = datamodel::locations_to_value(places);
    refuse_unresolved_underscore_name(called, context, location);
    throw shared::UserException("MACRO-NOT-FOUND",
                                "MACRO " + quoted_name(called) + " is not defined when defining " +
                                    feature_label(holder, &local_features) + ".",
                                location);
  };
  constexpr std::string_view kCall = "POTENTIAL-MACRO-OR-UDF";
  // The calls a feature holds, at any depth, are refused as the feature's own.
  const auto visit = [&](const auto& self, const std::string& holder,
                         const datamodel::Feature& feature) -> void {
    if (feature.function == kCall) refuse(holder, feature);
    for (const auto& [unnamed, held] : feature.unnamed_dependencies) {
      if (held) self(self, holder, *held);
    }
  };
  for (const auto& [name, feature] : local_features.iter_all()) visit(visit, name, *feature);
}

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
  // A request run inside another (the check of a definition a CREATE persists) reads no base
  // of the request around it while it computes its own: the checks that read the request's
  // features as written would read the other request's, without its own bindings.
  if (shared::find_local_features_base())
    shared::set_local_features_base(std::make_shared<datamodel::LocalFeatures>());
  auto base = std::make_shared<datamodel::LocalFeatures>(state.local_features->clone());
  state.local_features_base = base;
  base->set_compilation_target(state.language, state.emitter);
  if (state.const_values.is_dict() && !state.const_values.as_dict().empty()) {
    base->set_const_values(state.const_values);
  }
  // What the step asks of each held feature, by its position in the set: one lookup of
  // each listed name in the set's own index, no set or list of names made for the
  // questions. The keys of the set are distinct: they are the names of a map.
  enum : std::uint8_t { OUTPUT = 1, REACHED = 2, SEED = 4, SEED_LISTED = 8, OFF = 16 };
  const datamodel::OrderedMap<datamodel::FeaturePtr>& held = base->features();
  const std::vector<datamodel::LocalFeatures::Entry>& entries = held.entries();
  constexpr std::size_t kAbsent = datamodel::OrderedMap<datamodel::FeaturePtr>::npos;
  std::vector<std::uint8_t> flags(entries.size(), 0);
  // The seeds' places, read again for the final nodes.
  std::vector<std::size_t> seed_at;
  seed_at.reserve(state.closure_seeds.size());
  // The seeds mostly name the features in their order: the feature after the last seed found
  // is tried before a lookup.
  std::size_t next = 0;
  Names unheld;
  for (const std::string& name : state.closure_seeds) {
    const std::size_t at = held.index_in_order(name, next);
    seed_at.push_back(at);
    if (at == kAbsent) {
      unheld.push_back(name);
      continue;
    }
    flags[at] |= SEED;
  }
  // A seed that the request does not define is a persisted feature selected by its own
  // name: it joins the base here, as it does when a feature of the request reads it, so
  // that the rewrites of the base (the FOR bindings of its INPUTs among them) reach it and
  // what it reads from the registry. Only the names the registry holds are loaded: a name
  // it lacks is refused later, after the one load that the refusal's diagnostic reads.
  std::erase_if(unheld,
                [](const std::string& name) { return !registry::get_feature_from_registry(name); });
  // The features the request defines, which the closure record lists as its own.
  const std::size_t defined = entries.size();
  if (!unheld.empty()) {
    base->load_features(unheld);
    if (entries.size() != defined) {
      flags.assign(entries.size(), 0);
      for (std::size_t i = 0; i < state.closure_seeds.size(); ++i) {
        if (seed_at[i] == kAbsent) seed_at[i] = held.index_of(state.closure_seeds[i]);
        if (seed_at[i] != kAbsent) flags[seed_at[i]] |= SEED;
      }
    }
  }
  // Every feature is an output when nothing is selected; else the selected names are (a
  // repeated name marks its feature twice). The seeds start with the selected names as a
  // rule: a selected name that is the seed at its own position has the seed's place.
  if (state.select_feature_names.empty()) {
    for (std::uint8_t& f : flags) f |= OUTPUT;
  } else {
    const Names& selected = state.select_feature_names;
    for (std::size_t i = 0; i < selected.size(); ++i) {
      const std::size_t at = i < seed_at.size() && selected[i] == state.closure_seeds[i]
                                 ? seed_at[i]
                                 : held.index_of(selected[i]);
      if (at != kAbsent) flags[at] |= OUTPUT;
    }
  }
  // The names are distinct (the keys of a map); the warning lists them in ascending order,
  // read where the set keeps them. They are listed only where the log takes the warning.
  if (const shared::Logger& logger = shared::get_logger();
      logger.enabled(shared::LogLevel::Warning)) {
    std::vector<const std::string*> not_in_outputs;
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if ((flags[i] & OUTPUT) == 0) not_in_outputs.push_back(&entries[i].first);
    }
    if (!not_in_outputs.empty()) {
      std::sort(not_in_outputs.begin(), not_in_outputs.end(),
                [](const std::string* a, const std::string* b) { return *a < *b; });
      logger.warning("local_features_not_in_select_outputs",
                     {{"feature_names", names_text(not_in_outputs)}});
    }
  }

  // Closure over the parsed graph: what the seeds reach, literal edges included, as views
  // of the names for the flags (the record lists them in ascending order).
  ReachedNames reachable;
  state.nodes_off_closure.clear();
  const FeatureGraph* parsed = state.feature_graph_parsed.get();
  if (!state.select_feature_names.empty() && parsed != nullptr) {
    // One walk from all seeds: a walk per seed costs the seeds times the graph.
    reachable = parsed->reached_views(state.closure_seeds);
    // The held features the walk reached, asked feature by feature: the parsed graph's nodes
    // are made from the features this set was copied from, in their order, so the node at a
    // feature's place is compared before a lookup.
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if (reachable.contains(entries[i].first, i)) flags[i] |= REACHED;
    }
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if ((flags[i] & REACHED) != 0) continue;
      const std::string& name = entries[i].first;
      const FeatureNode* node = parsed->find_node(name);
      if (node == nullptr || node->origin == FeatureOrigin::SYNTHETIC ||
          node->function == "ENTITY") {
        continue;
      }
      state.nodes_off_closure.push_back(name);
      flags[i] |= OFF;
    }
  }
  // The seeds without repeats (a held seed is told by its flag, the few others by name),
  // then the kept names that are no seeds: those are distinct names of the set and none of
  // them is a seed, so the list has no repeats.
  Names final_nodes;
  final_nodes.reserve(state.closure_seeds.size() + entries.size());
  std::unordered_set<std::string_view> unheld_seeds;
  for (std::size_t i = 0; i < state.closure_seeds.size(); ++i) {
    const std::string& name = state.closure_seeds[i];
    const std::size_t at = seed_at[i];
    if (at != kAbsent) {
      if ((flags[at] & SEED_LISTED) != 0) continue;
      flags[at] |= SEED_LISTED;
    } else if (!unheld_seeds.insert(name).second) {
      continue;
    }
    final_nodes.push_back(name);
  }
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if ((flags[i] & (OFF | SEED)) == 0) final_nodes.push_back(entries[i].first);
  }
  log_closure_setup([&] {
    ClosureSetup setup;
    setup.closure_seed_feature_names = state.closure_seeds;
    for (std::size_t i = 0; i < defined; ++i)
      setup.all_local_feature_names.push_back(entries[i].first);
    setup.select_outputs = state.select_feature_names.empty() ? setup.all_local_feature_names
                                                              : selection_output_names(state);
    setup.reachable_from_closure_seeds.assign(reachable.begin(), reachable.end());
    std::sort(setup.reachable_from_closure_seeds.begin(), setup.reachable_from_closure_seeds.end());
    setup.nodes_off_closure = state.nodes_off_closure;
    for (std::size_t i = 0; i < defined; ++i) {
      if ((flags[i] & OFF) == 0) setup.kept_local_feature_names.push_back(entries[i].first);
    }
    setup.final_nodes = final_nodes;
    return setup;
  });

  base->set_final_nodes(std::move(final_nodes));
  base->set_nodes_off_closure(state.nodes_off_closure);
  base->refresh();
}

}  // namespace lumora::translator
