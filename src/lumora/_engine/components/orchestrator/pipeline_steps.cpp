#include "lumora/_engine/components/orchestrator/pipeline_steps.hpp"

#include <memory>
#include <utility>

#include "lumora/_engine/components/actions/explain_answer.hpp"
#include "lumora/_engine/shared/thread_stand_in_definition.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "lumora/_engine/shared/warning_acknowledgements.hpp"

#include "lumora/_engine/components/actions/describe.hpp"
#include "lumora/_engine/components/actions/format_features.hpp"
#include "lumora/_engine/components/actions/feature_ddl.hpp"
#include "lumora/_engine/components/actions/nested_queries.hpp"
#include "lumora/_engine/components/actions/show_create_features.hpp"
#include "lumora/_engine/components/registry/local_loading.hpp"
#include "lumora/_engine/components/translator/model/base_steps.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/components/translator/translation/call_extraction.hpp"
#include "lumora/_engine/components/translator/translation/antlr.hpp"
#include "lumora/_engine/components/actions/prepare_prepared_statement.hpp"
#include "lumora/_engine/components/actions/translation.hpp"
#include "lumora/_engine/components/actions/query_tool_fields.hpp"
#include "lumora/_engine/components/actions/select_features.hpp"
#include "lumora/_engine/components/actions/show_entities.hpp"
#include "lumora/_engine/components/actions/use_global_properties.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/tracing.hpp"
#include "lumora/_engine/components/actions/for_clause_bindings.hpp"
#include "lumora/_engine/components/translator/translation/antlr.hpp"

namespace lumora::orchestrator {

namespace {

// The translation of the request as the statement handlers read it: the translation
// step's own, shared rather than copied (its identifier maps hold an entry per parser
// identifier), else one read from the dictionary form.
std::shared_ptr<const actions::Translation> feature_details_of(const PipelineState& state) {
  if (state.translation) return state.translation;
  return std::make_shared<const actions::Translation>(
      actions::Translation::from_value(state.feature_details, state.local_features));
}

std::vector<std::string> texts_of(const pycompat::Value& list) {
  std::vector<std::string> out;
  if (!list.is_list()) return out;
  for (const pycompat::Value& v : list.as_list())
    out.push_back(v.is_str() ? std::string(v.as_str()) : v.str());
  return out;
}

}  // namespace

std::string static_data_sql(const pycompat::Value& rows, const pycompat::Value& outputs,
                            shared::LanguageEnum language) {
  return actions::generate_query_sql_to_return_static_data(rows, outputs, language);
}

void explain_answer_step(PipelineState& state) {
  using pycompat::Value;
  shared::finalize_output_warnings(
      state.original_query && !state.original_query->empty() ? *state.original_query : state.query);
  // A FIELDS name the answer does not have is refused before the payload is built.
  actions::project_explain_payload(state.antlr_actions, Value::dict());
  Value payload = actions::build_explain_payload(
      state, actions::explain_fields_feature_entries(state.antlr_actions));
  payload = actions::project_explain_payload(state.antlr_actions, payload);
  const Value outputs = Value::list({Value::tuple({Value("OUTPUT"), Value("VARCHAR")})});
  const Value rows = Value::list({Value::dict({{"OUTPUT", Value(shared::json_dumps(payload))}})});
  const std::string sql = static_data_sql(rows, outputs, state.language);
  const shared::OutputOptions overwrite{.for_client_response = true,
                                        .mode = shared::AddOutputMode::OVERWRITE};
  shared::add_output_data("query_sql", Value(sql), shared::DebugStage::OUTPUT,
                          shared::DebugLevel::INFO, overwrite);
  shared::add_output_data("query_outputs", outputs, shared::DebugStage::OUTPUT,
                          shared::DebugLevel::INFO, overwrite);
}

void translation_step(PipelineState& state) {
  translator::RequestTranslation translation =
      translator::translate_request(state, state.used_global_properties, state.format_only,
                                    state.explain_only || state.debug_mode);
  const bool dotted_calls = translator::take_dotted_unregistered_call();
  state.dotted_unregistered_calls = dotted_calls;
  if (!state.format_only && state.local_features) {
    // The resolution leaves the context unread when it keeps a trace.
    if (!state.namespace_context && state.antlr_features.is_list())
      state.namespace_context = std::make_shared<const translator::NamespaceContext>(
          translator::namespace_context_from_antlr_features(state.antlr_features));
    if (dotted_calls)
      translator::rewrites::qualify_dotted_macro_calls(*state.local_features,
                                                       state.namespace_context.get());
    if (state.namespace_context) {
      translator::rewrites::qualify_extend_on_texts(*state.local_features,
                                                    *state.namespace_context);
      translator::rewrites::qualify_macro_calls(*state.local_features, *state.namespace_context);
    }
    translator::refuse_invalid_imported_name(*state.local_features);
  }
  // The namespaces of a USE are checked by the translation of the features of the statements
  // under it: a request that defines none (USE alone, USE then SHOW FEATURES) has them checked
  // here, else a USE of a namespace no registry can hold was taken and read by nothing.
  if (!state.format_only && state.antlr_features.entries().empty() &&
      state.antlr_actions.any_of_type(shared::OmrelActionType::USE_GLOBAL_PROPERTIES))
    actions::validate_used_namespaces(state.used_global_properties);
  state.feature_details = std::move(translation.record);
  state.translation = std::make_shared<const actions::Translation>(actions::Translation{
      state.ids_to_feature_names, std::move(translation.ids_to_exprs), state.local_features});
}

void use_global_properties_step(PipelineState& state) {
  state.used_global_properties = actions::use_global_properties(state.antlr_actions);
}

void prepared_statement_step(PipelineState& state) {
  actions::prepare_prepared_statement(state.antlr_actions, state.used_global_properties,
                                      state.explain_only, state.language,
                                      *feature_details_of(state));
}

void select_step(PipelineState& state) {
  // Without the translation's features and the saved canonical base there are no
  // features to select from.
  if (!state.local_features || !shared::find_local_features_base()) return;
  shared::Span span("select_features_action");
  // The caller's hook on the selection's query attributes, under the SELECT handler's name.
  actions::SelectTransformFuncs funcs;
  if (state.query_attributes_hook) funcs.emplace("query_attributes", state.query_attributes_hook);
  actions::select_features(state.antlr_actions, state.language, *feature_details_of(state),
                           {.options = state.options,
                            .debug_mode = state.debug_mode,
                            .reference = state.reference,
                            .features_non_affected = texts_of(state.features_non_affected),
                            .transform_funcs = std::move(funcs)});
}

void describe_step(PipelineState& state) {
  actions::describe(state.antlr_actions, state.used_global_properties, state.explain_only,
                    state.language, *feature_details_of(state));
}

void feature_definitions_step(PipelineState& state) {
  actions::feature_ddl(state.antlr_actions, state.used_global_properties, state.explain_only,
                       state.language, *feature_details_of(state), state.const_values);
}

void show_entities_step(PipelineState& state) {
  actions::show_entities(state.antlr_actions, state.explain_only, state.language,
                         state.used_global_properties,
                         state.reference == actions::kStatementListingReference);
}

void show_create_step(PipelineState& state) {
  actions::show_create_features(state.antlr_actions, state.used_global_properties,
                                state.explain_only, state.language, *feature_details_of(state));
}

void format_features_step(PipelineState& state) {
  // The "not supported" answer quotes the request as it was received.
  actions::format_features(state.antlr_actions, state.language, *feature_details_of(state),
                           state.original_query.value_or(state.query), state.options);
}

std::optional<std::string> formatted_query(const PipelineState& translated,
                                           const FormatRequest& request) {
  // A text the formatter cannot write back alike is run as written.
  try {
    return actions::get_formatted_query(translated.antlr_actions, *feature_details_of(translated),
                                        {.width = request.width,
                                         .escaped = request.escaped,
                                         .options = request.options,
                                         .fix_strict = request.fix_strict});
  } catch (const actions::NestedTextNotFormattable&) {
    return std::nullopt;
  }
}

// --- the driver's seam for tests ------------------------------------------------------------

StepStandIns& StepStandIns::set(std::string_view name, PipelineStep stand_in) {
  steps_.insert_or_assign(std::string(name), std::move(stand_in));
  return *this;
}

const PipelineStep* StepStandIns::find(std::string_view name) const {
  auto it = steps_.find(name);
  return it == steps_.end() ? nullptr : &it->second;
}

}  // namespace lumora::orchestrator

// The stand-ins' per-thread variable lives here, in the engine.
template class lumora::shared::ThreadStandIn<lumora::orchestrator::StepStandIns>;
