#include "lumora/_engine/components/orchestrator/pipeline_steps.hpp"

#include "lumora/_engine/components/orchestrator/base_steps.hpp"

#include <utility>

#include "lumora/_engine/components/actions/for_clause_bindings.hpp"
#include "lumora/_engine/components/translator/antlr.hpp"

namespace lumora::orchestrator {

namespace {

template <class Hook, class Step>
void fill(Hook& hook, Step&& step) {
  if (!hook) hook = std::forward<Step>(step);
}

}  // namespace

void install_pipeline_steps(PipelineHooks& hooks) {
  // Translation of the parser's actions into local features.
  fill(hooks.get_feature_details_from_antlr, [](PipelineState& state) {
    // The translation replaces the request's unrecognised comments in its parsed actions,
    // which the request entry owns and hands to every step.
    auto& actions = const_cast<parser::AntlrActions&>(state.antlr_actions);
    translator::FeatureDetails details = translator::get_feature_details_from_antlr_actions(
        actions, state.used_global_properties, state.format_only);
    // The dictionary form serves EXPLAIN answers and debug artefacts only.
    if (state.explain_only || state.debug_mode) state.feature_details = details.to_value();
    state.local_features = std::move(details.local_features);
    // What the base steps read of the translation.
    state.ids_to_feature_names = std::move(details.ids_to_feature_names);
    state.antlr_features = std::move(details.antlr_features);
  });

  // Base set-up, canonical completion, base feature graph and static checks.
  fill(hooks.format_before_execution, format_before_execution);
  fill(hooks.closure_seeds, collect_closure_seeds);
  fill(hooks.setup_local_features_base, setup_local_features_base);
  fill(hooks.user_level_rewrites, apply_user_level_rewrites);
  fill(hooks.compute_local_features_base, compute_canonical_base);
  fill(hooks.bind_dependencies_and_partition, bind_dependencies_and_partition);
  fill(hooks.save_local_features_base, save_local_features_base);
  fill(hooks.internal_rewrites_for_graph, internal_rewrites_for_graph);
  fill(hooks.feature_graph_base, build_feature_graph_base);
  fill(hooks.static_checks, run_static_checks);

  // Statement handlers: SELECT, DESCRIBE, PREPARE, USE.

  // Statement handlers: feature definitions, SHOW, SHOW CREATE, EXPLAIN answer.
  fill(hooks.explain_answer, answer_explain);

  // FOR-clause binding services: reference exemptions and the bind-target check.
  actions::install_for_clause_binding_services();
}

}  // namespace lumora::orchestrator
