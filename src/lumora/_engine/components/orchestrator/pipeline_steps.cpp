#include "lumora/_engine/components/orchestrator/orchestrator.hpp"

#include <utility>

#include "lumora/_engine/components/actions/closure_seeds_step.hpp"
#include "lumora/_engine/components/actions/explain_answer.hpp"
#include "lumora/_engine/components/translator/analysis/static_checks_step.hpp"
#include "lumora/_engine/components/translator/model/base_steps.hpp"
#include "lumora/_engine/components/translator/rewrites/base_rewrites.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "lumora/_engine/shared/warning_acknowledgements.hpp"

#include "lumora/_engine/components/actions/describe.hpp"
#include "lumora/_engine/components/actions/format_features.hpp"
#include "lumora/_engine/components/actions/feature_ddl.hpp"
#include "lumora/_engine/components/actions/nested_queries.hpp"
#include "lumora/_engine/components/actions/show_create_features.hpp"
#include "lumora/_engine/components/registry/local_loading.hpp"
#include "lumora/_engine/components/actions/prepare_prepared_statement.hpp"
#include "lumora/_engine/components/actions/translation.hpp"
#include "lumora/_engine/components/actions/query_tool_fields.hpp"
#include "lumora/_engine/components/actions/select_features.hpp"
#include "lumora/_engine/components/actions/show_entities.hpp"
#include "lumora/_engine/components/actions/use_global_properties.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/flush.hpp"
#include "lumora/_engine/shared/tracing.hpp"
#include "lumora/_engine/components/actions/for_clause_bindings.hpp"
#include "lumora/_engine/components/translator/translation/antlr.hpp"

namespace lumora::orchestrator {

namespace {

// The translation of the request as the statement handlers read it.
actions::Translation feature_details_of(const PipelineState& state) {
  if (state.translation) return *state.translation;
  return actions::Translation::from_value(state.feature_details, state.local_features);
}

std::vector<std::string> texts_of(const pycompat::Value& list) {
  std::vector<std::string> out;
  if (!list.is_list()) return out;
  for (const pycompat::Value& v : list.as_list())
    out.push_back(v.is_str() ? std::string(v.as_str()) : v.str());
  return out;
}

// Finalises the warnings and answers with the EXPLAIN document as one row of one column
// OUTPUT.
void answer_explain(PipelineState& state) {
  using pycompat::Value;
  shared::finalize_output_warnings(
      state.original_query && !state.original_query->empty() ? *state.original_query : state.query);
  Value payload = actions::build_explain_payload(state);
  payload = actions::project_explain_payload(state.antlr_actions, payload);
  const PipelineHooks& hooks = pipeline_hooks();
  require_hook("static_data_sql", hooks.static_data_sql);
  const Value outputs = Value::list({Value::tuple({Value("OUTPUT"), Value("VARCHAR")})});
  const Value rows = Value::list({Value::dict({{"OUTPUT", Value(shared::json_dumps(payload))}})});
  const std::string sql = hooks.static_data_sql(rows, outputs, state.language);
  const shared::OutputOptions overwrite{.for_client_response = true,
                                        .mode = shared::AddOutputMode::OVERWRITE};
  shared::add_output_data("query_sql", Value(sql), shared::DebugStage::OUTPUT,
                          shared::DebugLevel::INFO, overwrite);
  shared::add_output_data("query_outputs", outputs, shared::DebugStage::OUTPUT,
                          shared::DebugLevel::INFO, overwrite);
}

}  // namespace

PipelineHooks::PipelineHooks() {
  const auto assign = [](auto& slot, auto step) { slot = std::move(step); };
  // Translation of the parser's actions into local features.
  assign(get_feature_details_from_antlr, [](PipelineState& state) {
    // The translation replaces the request's unrecognised comments in its parsed actions,
    // which the request entry owns and hands to every step.
    auto& actions = const_cast<parser::AntlrActions&>(state.antlr_actions);
    translator::FeatureDetails details = translator::get_feature_details_from_antlr_actions(
        actions, state.used_global_properties, state.format_only);
    // The dictionary form serves EXPLAIN answers and debug artefacts only.
    if (state.explain_only || state.debug_mode) state.feature_details = details.to_value();
    // What the statement handlers read of the translation, in every mode.
    state.translation = std::make_shared<const actions::Translation>(actions::Translation{
        details.ids_to_feature_names, details.ids_to_exprs, details.local_features});
    state.local_features = std::move(details.local_features);
    // What the base steps read of the translation.
    state.ids_to_feature_names = std::move(details.ids_to_feature_names);
    state.antlr_features = std::move(details.antlr_features);
  });

  // Base set-up, canonical completion, base feature graph and static checks.
  assign(format_before_execution, &orchestrator::format_before_execution);
  assign(closure_seeds, &actions::collect_closure_seeds);
  assign(setup_local_features_base, &translator::setup_local_features_base);
  assign(user_level_rewrites, &translator::rewrites::apply_user_level_rewrites);
  assign(compute_local_features_base, &translator::rewrites::compute_canonical_base);
  assign(bind_dependencies_and_partition, &translator::bind_dependencies_and_partition);
  assign(save_local_features_base, &translator::save_local_features_base);
  assign(internal_rewrites_for_graph, &translator::rewrites::internal_rewrites_for_graph);
  assign(feature_graph_base, &translator::build_feature_graph_base);
  assign(static_checks, &translator::run_static_checks);

  // Statement handlers: SELECT, DESCRIBE, PREPARE, USE.
  assign(use_global_properties, [](PipelineState& state) {
    state.used_global_properties = actions::use_global_properties(state.antlr_actions);
  });
  assign(handle_prepared_statement, [](PipelineState& state) {
    actions::prepare_prepared_statement(state.antlr_actions, state.used_global_properties,
                                        state.explain_only, state.language,
                                        feature_details_of(state));
  });
  // The caller's hook on the selection's query attributes, under the SELECT handler's name.
  const auto select_transform_funcs = [](const PipelineState& state) {
    actions::SelectTransformFuncs funcs;
    if (state.query_attributes_hook) funcs.emplace("query_attributes", state.query_attributes_hook);
    return funcs;
  };
  assign(handle_select, [select_transform_funcs](PipelineState& state) {
    // Without the translation and the saved canonical base there are no features to
    // select from: nothing to do until those steps are installed.
    if (!state.local_features || !shared::find_local_features_base()) return;
    shared::Span span("select_features_action");
    actions::select_features(state.antlr_actions, state.language, feature_details_of(state),
                             {.options = state.options,
                              .debug_mode = state.debug_mode,
                              .reference = state.reference,
                              .features_non_affected = texts_of(state.features_non_affected),
                              .transform_funcs = select_transform_funcs(state)});
  });
  assign(handle_describe, [](PipelineState& state) {
    actions::describe(state.antlr_actions, state.used_global_properties, state.explain_only,
                      state.language, feature_details_of(state));
  });
  assign(static_data_sql, [](const pycompat::Value& rows, const pycompat::Value& outputs,
                             shared::LanguageEnum language) {
    return actions::generate_query_sql_to_return_static_data(rows, outputs, language);
  });

  // Statement handlers: feature definitions, SHOW, SHOW CREATE, EXPLAIN answer.
  assign(handle_feature_definitions, [](PipelineState& state) {
    actions::feature_ddl(state.antlr_actions, state.used_global_properties, state.explain_only,
                         state.language, feature_details_of(state));
  });
  assign(handle_show_entities, [](PipelineState& state) {
    actions::show_entities(state.antlr_actions, state.explain_only, state.language);
  });
  assign(handle_show_create, [](PipelineState& state) {
    actions::show_create_features(state.antlr_actions, state.used_global_properties,
                                  state.explain_only, state.language, feature_details_of(state));
  });
  assign(explain_answer, &answer_explain);

  // FORMAT and the query-text formatter: the FORMAT statement, the formatter that
  // formatting before execution asks, and the formatter's services to the lower layers.
  assign(format_features, [](PipelineState& state) {
    // The "not supported" answer quotes the request as it was received.
    actions::format_features(state.antlr_actions, state.language, feature_details_of(state),
                             state.original_query.value_or(state.query), state.options);
  });
  assign(get_formatted_query, [](const PipelineState& translated, const FormatRequest& request) {
    return actions::get_formatted_query(translated.antlr_actions, feature_details_of(translated),
                                        {.width = request.width,
                                         .escaped = request.escaped,
                                         .options = request.options,
                                         .fix_strict = request.fix_strict});
  });
  assign(write_debug_artifacts_if_dev, shared::write_debug_artifacts_if_dev);
}

}  // namespace lumora::orchestrator
