#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/shared/config.hpp"
#include "lumora/_engine/components/actions/closure_seeds_step.hpp"
#include "lumora/_engine/components/actions/select_lists.hpp"
#include "lumora/_engine/components/actions/show_entities.hpp"
#include "lumora/_engine/components/orchestrator/pipeline_steps.hpp"
#include "lumora/_engine/components/translator/analysis/static_checks_step.hpp"
#include "lumora/_engine/components/translator/model/base_steps.hpp"
#include "lumora/_engine/components/translator/rewrites/base_rewrites.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_xform.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/actions/translation.hpp"
#include "lumora/_engine/components/translator/stages/templates/array_transforms.hpp"
#include "lumora/_engine/components/translator/translation/namespaces.hpp"
#include "lumora/_engine/components/translator/stages/templates/recurse.hpp"
#include "lumora/_engine/components/actions/for_clause_bindings.hpp"
#include "lumora/_engine/components/actions/nested_queries.hpp"
#include "lumora/_engine/components/registry/local_loading.hpp"
#include "pycompat/text.hpp"
#include "jinja/error.hpp"
#include "pycompat/errors.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <cstdio>
#include <random>
#include <cctype>
#include <set>
#include <span>
#include <utility>
#include <optional>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/actions/format_features.hpp"
#include "lumora/_engine/components/meta/meta.hpp"
#include "lumora/_engine/components/actions/explain_answer.hpp"
#include "lumora/_engine/components/actions/select_features.hpp"
#include "lumora/_engine/components/actions/select_lists.hpp"
#include "lumora/_engine/components/actions/utils.hpp"
#include "lumora/_engine/components/parser/kept_parses.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/parser/strict_syntax.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/components/registry/store_base.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/native_parser/grammar_guard.hpp"
#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/udf.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/common/lookup_labels.hpp"
#include "lumora/_engine/components/translator/stages/templates/related.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend.hpp"
#include "lumora/_engine/components/translator/rewrites/eval_const.hpp"
#include "lumora/_engine/components/translator/rewrites/formula_analysis.hpp"
#include "lumora/_engine/components/translator/rewrites/install.hpp"
#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"
#include "lumora/_engine/components/translator/stages/trees/extend.hpp"
#include "lumora/_engine/components/translator/trees/optimization/levels.hpp"
#include "lumora/_engine/components/translator/trees/sqlg_postprocess.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/debug/flush.hpp"
#include "lumora/_engine/shared/debug/params.hpp"
#include "lumora/_engine/shared/events.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "lumora/_engine/shared/redaction.hpp"
#include "lumora/_engine/shared/summaries/install.hpp"
#include "lumora/_engine/shared/summaries/pipeline_render.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/tracing.hpp"
#include "pycompat/json.hpp"
#include "lumora/_engine/shared/warning_acknowledgements.hpp"

namespace lumora::orchestrator {

using pycompat::Value;
using shared::ApplicationException;
using shared::DebugLevel;
using shared::DebugStage;
using shared::OmrelActionType;
using shared::UserException;

std::string uuid4() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uint64_t hi = engine();
  std::uint64_t lo = engine();
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx",
                static_cast<unsigned long long>(hi >> 32),
                static_cast<unsigned long long>((hi >> 16) & 0xFFFF),
                static_cast<unsigned long long>(hi & 0xFFFF),
                static_cast<unsigned long long>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return text;
}

namespace {

// A statement of more parsed features than the setting allows is refused before anything
// compiles it: each feature costs the compile a share of every walk over the feature set, so
// the features, not the bytes of the text, are what bounds its time.
void refuse_oversized_statements(const parser::AntlrActions& actions) {
  const std::size_t limit = shared::settings().max_statement_features;
  for (const parser::AntlrAction& action : actions) {
    const Value features = action.get("features");
    if (!features.is_list() || features.as_list().size() <= limit) continue;
    throw UserException("REQUEST-TOO-COMPLEX",
                        "The request is too complex to compile: a statement defines " +
                            std::to_string(features.as_list().size()) +
                            " features (every name, literal, operator and call is one); at "
                            "most " +
                            std::to_string(limit) + " are compiled in one statement.");
  }
}

double wall_clock_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Runs the step inside its own tracing span.
template <class Step>
void run_in_span(std::string_view span_name, std::string_view name, Step&& step,
                 PipelineState& state) {
  shared::Span span(span_name);
  run_step(name, step, state);
}

// A traceback text for an error: its type and its code and message.
std::string format_traceback(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const shared::LumoraError& e) {
    return "Traceback (most recent call last):\n" + std::string(e.type_name()) + ": [" + e.code() +
           "] " + e.message() + "\n";
  } catch (const std::exception& e) {
    return std::string("Traceback (most recent call last):\n") + e.what() + "\n";
  } catch (...) {
    return "Traceback (most recent call last):\nunknown error\n";
  }
}

// The statement handlers in the order they run, each with the action types it answers: a
// request calls only the handlers of the statements it holds.
struct StatementHandler {
  std::span<const OmrelActionType> action_types;
  void (*step)(PipelineState&);
  std::string_view step_name;
  std::string_view span_name;
};
constexpr OmrelActionType kSelectStatements[] = {OmrelActionType::SELECT_FEATURES};
constexpr OmrelActionType kDefinitionStatements[] = {
    OmrelActionType::CREATE_FEATURE, OmrelActionType::CREATE_FEATURES,
    OmrelActionType::ALTER_FEATURE,  OmrelActionType::ALTER_FEATURES,
    OmrelActionType::DROP_FEATURE,   OmrelActionType::DROP_FEATURES};
constexpr OmrelActionType kShowEntitiesStatements[] = {OmrelActionType::SHOW_ENTITIES};
constexpr OmrelActionType kShowCreateStatements[] = {OmrelActionType::SHOW_CREATE_FEATURES};
constexpr OmrelActionType kDescribeStatements[] = {OmrelActionType::DESCRIBE};
constexpr StatementHandler kStatementHandlers[] = {
    {kSelectStatements, &select_step, "handle_select", "select_features_action"},
    {kDefinitionStatements, &feature_definitions_step, "handle_feature_definitions",
     "feature_ddl_action"},
    {kShowEntitiesStatements, &show_entities_step, "handle_show_entities", "show_entities_action"},
    {kShowCreateStatements, &show_create_step, "handle_show_create", "show_create_features_action"},
    {kDescribeStatements, &describe_step, "handle_describe", "describe_action"},
};

// Whether the cleaned text starts, after white space, with the word FORMAT (any case).
bool is_format_request(std::string_view cleaned) {
  std::string_view rest = cleaned.substr(shared::text::leading_space(cleaned));
  constexpr std::string_view kWord = "FORMAT";
  if (rest.size() < kWord.size()) return false;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(rest[i])) != kWord[i]) return false;
  }
  if (rest.size() == kWord.size()) return true;
  const unsigned char next = static_cast<unsigned char>(rest[kWord.size()]);
  return !(std::isalnum(next) || next == '_');
}

}  // namespace

// --- pipeline driver ----------------------------------------------------------------------

// 12. The base computation of a selection or a feature definition: the closure seeds, the
// base, its rewrites, the base graph and the static checks.
void compute_base(PipelineState& state) {
  run_step("closure_seeds", &actions::collect_closure_seeds, state);
  shared::Span base_span("setup_local_features_base");
  run_step("setup_local_features_base", &translator::setup_local_features_base, state);
  run_in_span("user_level_rewrites", "user_level_rewrites",
              &translator::rewrites::apply_user_level_rewrites, state);
  run_in_span("compute_local_features_base", "compute_local_features_base",
              &translator::rewrites::compute_canonical_base, state);
  run_step("bind_dependencies_and_partition", &translator::bind_dependencies_and_partition, state);
  run_step("save_local_features_base", &translator::save_local_features_base, state);
  run_in_span("internal_rewrites_for_graph", "internal_rewrites_for_graph",
              &translator::rewrites::internal_rewrites_for_graph, state);
  {
    shared::Span step("feature_graph_base");
    run_step("feature_graph_base", &translator::build_feature_graph_base, state);
    run_step("static_checks", &translator::run_static_checks, state);
  }
}

// A name that no lookup accepts stops the first lookup of it, wherever that is, as a
// broken invariant; it is the user's error, told as such: a defined name at its definition,
// a called name at its call, a name a WHERE, HAVING, GROUP BY or ORDER BY clause reads as the
// same name selected is, and else the name the lookup refused (LU."A B".X, "_A".X) where a
// feature reads it.
void refuse_invalid_name_behind(const shared::ApplicationException& error,
                                const PipelineState& state) {
  if (error.code() != "INVALID-FEATURE-NAME-NOT-VALID" || !state.local_features) return;
  translator::refuse_invalid_defined_name(*state.local_features);
  translator::refuse_invalid_called_name(*state.local_features, state.namespace_context.get());
  if (state.ids_to_feature_names)
    actions::refuse_invalid_clause_names(state.antlr_actions, *state.ids_to_feature_names,
                                         &state.antlr_features);
  if (const auto* invalid =
          dynamic_cast<const ::lumora::registry::InvalidFeatureNameError*>(&error)) {
    const std::string& name = invalid->feature_name();
    translator::model::refuse_invalid_read_name(
        name, *state.local_features,
        state.ids_to_feature_names ? actions::written_name_location(name, state.antlr_features,
                                                                    *state.ids_to_feature_names)
                                   : Value());
  }
}

void exec_query(const parser::AntlrActions& antlr_actions, shared::LanguageEnum language,
                shared::SqlEmitter emitter, std::string query,
                std::optional<std::vector<std::string>> options, bool debug_mode,
                std::optional<std::string> reference, Value features_non_affected,
                Value const_values, std::optional<TransformFuncs> transform_funcs,
                std::optional<std::string> original_query,
                QueryAttributesFunc query_attributes_hook) {
  shared::Span span("exec_query");

  // 1. An empty request.
  if (antlr_actions.size() == 0) {
    throw UserException("NO-ACTION-FOUND",
                        "The parser produced no executable actions for this input. Check that "
                        "the text is valid Omrel.");
  }
  // 2. Normalised arguments.
  PipelineState state{{.antlr_actions = antlr_actions,
                       .language = language,
                       .emitter = emitter,
                       .options = options.value_or(std::vector<std::string>{}),
                       .debug_mode = debug_mode,
                       .const_values = std::move(const_values)}};
  state.query = std::move(query);
  state.reference = std::move(reference);
  state.features_non_affected = std::move(features_non_affected);
  state.transform_funcs = transform_funcs.value_or(TransformFuncs{});
  state.original_query = std::move(original_query);
  state.query_attributes_hook = std::move(query_attributes_hook);
  // 3. Request flags.
  state.explain_only = antlr_actions.is_explain_only();
  state.explain_parsing_only = antlr_actions.is_explain_parsing_only();
  state.format_only = antlr_actions.is_format_only();
  // 4.
  if (state.explain_only) {
    shared::add_output_data("request_kind", Value("explain"), DebugStage::INPUT, DebugLevel::INFO,
                            {.description = "EXPLAIN query"});
    shared::add_output_data("antlr_actions", antlr_actions.to_dict_list(), DebugStage::PARSING,
                            DebugLevel::DEBUG);
  }
  // 5. Unwrapped multi-statement scripts.
  if (antlr_actions.is_multistatement() && !antlr_actions.has_transaction_boundaries()) {
    throw UserException("MULTISTATEMENT-QUERY-NOT-WRAPPED",
                        "Multi-statement scripts must start with START TRANSACTION, end with "
                        "COMMIT, and every statement must be terminated with a semicolon.");
  }
  // 6. Prepared statements and global properties.
  state.prepared_statement = antlr_actions.is_prepared_statement();
  state.used_global_properties = Value::dict();
  run_step("use_global_properties", &use_global_properties_step, state);
  if (!state.used_global_properties.is_dict()) state.used_global_properties = Value::dict();
  state.used_global_properties.as_dict().set(Value("query"), Value(state.query));
  if (state.explain_only) {
    shared::add_output_data("used_global_properties", state.used_global_properties,
                            DebugStage::PARSING, DebugLevel::DEBUG);
  }
  // 7. Feature details.
  run_in_span("get_feature_details_from_antlr", "get_feature_details_from_antlr", &translation_step,
              state);
  if (state.explain_only && !state.feature_details.is_none()) {
    shared::add_output_data("feature_details", state.feature_details, DebugStage::PARSING,
                            DebugLevel::DEBUG, {.for_client_response = true});
  }
  if (state.local_features) {
    // The artefacts below are dropped at once when nothing collects them: their values are
    // only made when they will be kept.
    const bool debug_mode = shared::current_context().debug_mode;
    if (shared::should_collect(debug_mode, state.explain_only)) {
      shared::add_output_data("local_features_parsing", state.local_features->to_dict(),
                              DebugStage::PARSING, DebugLevel::DEBUG,
                              {.for_client_response = state.explain_only});
    }
    // 8. The parsed feature graph.
    translator::build_feature_graph_parsed(state);
  }
  // 9. Parsing hook of the caller.
  if (auto hook = state.transform_funcs.find("local_features_parsing");
      hook != state.transform_funcs.end() && hook->second) {
    state.local_features = hook->second(state.local_features);
    // A MACRO the hook brought in (one a TRANSFORM imports) is called by its dotted name as
    // one of the request's own is.
    if (state.dotted_unregistered_calls && state.local_features)
      translator::rewrites::qualify_dotted_macro_calls(*state.local_features,
                                                       state.namespace_context.get());
    // The statement handlers read the translation's feature set: it is the hook's too.
    if (state.translation) {
      auto translation = std::make_shared<actions::Translation>(*state.translation);
      translation->local_features = state.local_features;
      state.translation = std::move(translation);
    }
    if (state.local_features &&
        shared::should_collect(shared::current_context().debug_mode, false)) {
      shared::add_output_data("local_features_parsing_after_transform",
                              state.local_features->to_dict(), DebugStage::PARSING,
                              DebugLevel::DEBUG);
    }
  }
  // 10. FORMAT.
  if (state.format_only) {
    shared::Span step("format_features_action");
    run_step("format_features", &format_features_step, state);
    return;
  }
  // The statement's namespaces, for the notes of refusals in the inner queries compiled below.
  const translator::EnclosingStatementNamespaces enclosing_namespaces(state.namespace_context);
  // 11. Format before execution.
  run_step("format_before_execution", &format_before_execution, state);
  if (state.finished) return;
  // 12. Base computation.
  if (antlr_actions.includes_any({OmrelActionType::SELECT_FEATURES,
                                  OmrelActionType::CREATE_FEATURES,
                                  OmrelActionType::CREATE_FEATURE})) {
    try {
      compute_base(state);
    } catch (const shared::ApplicationException& error) {
      refuse_invalid_name_behind(error, state);
      throw;
    }
    // Past the base graph, only an explanation reads the rewritten copy: without one the
    // request lets it go, so that the last selection compiles that set itself, not a copy.
    if (!state.explain_only) state.local_features_for_graph.reset();
  }
  // 13. Statement handlers.
  if (state.prepared_statement) {
    run_step("handle_prepared_statement", &prepared_statement_step, state);
    return;
  }
  if (state.explain_parsing_only) return;
  try {
    for (const StatementHandler& handler : kStatementHandlers) {
      if (std::none_of(handler.action_types.begin(), handler.action_types.end(),
                       [&](OmrelActionType type) { return antlr_actions.any_of_type(type); }))
        continue;
      run_in_span(handler.span_name, handler.step_name, handler.step, state);
    }
  } catch (const shared::ApplicationException& error) {
    refuse_invalid_name_behind(error, state);
    throw;
  }
  // 14. EXPLAIN answer.
  if (state.explain_only) run_step("explain_answer", &explain_answer_step, state);
}

// --- request entry ------------------------------------------------------------------------

namespace {

// The output-data stack as it was on entry; a failed request puts it back, so that no
// frame of the request (or of nested requests that failed inside it) stays behind.
class StackRestore {
 public:
  StackRestore() : saved_(shared::get_output_data_stack()) {}
  void restore() const {
    shared::RequestContext& context = shared::current_context();
    context.output_data_stack = saved_;
  }

 private:
  shared::OutputDataStack saved_;
};

Value step_index_of(const Value& output_data) {
  Value index = Value::dict();
  if (!output_data.is_dict()) return index;
  for (const auto& entry : output_data.as_dict()) {
    std::string name = entry.key.is_str() ? std::string(entry.key.as_str()) : entry.key.repr();
    if (name == "metadata" || name == "warnings") continue;
    if (!entry.value.is_dict()) {
      throw ApplicationException(
          "STEP-INDEX-INVALID-TYPE",
          "Invalid type for " + name + ": <class '" + std::string(entry.value.type_name()) + "'>");
    }
    Value keys = Value::list();
    for (const auto& artefact : entry.value.as_dict()) keys.as_list().append(artefact.key);
    index.as_dict().set(entry.key, keys);
  }
  return index;
}

// Writes the debug artefacts (development mode only). A flush that fails is logged and
// never replaces the request's own answer or error.
void flush_debug_artifacts(const shared::DebugSetting& debug) {
  try {
    shared::write_debug_artifacts_if_dev(debug.debug_mode, debug.debug_level);
  } catch (const std::exception& e) {
    shared::get_logger().warning("Failed to write debug artifacts",
                                 {{"error", std::string(e.what())}});
  }
}

// The error information of the EXPLAIN payload: every error of the engine by its own code
// (an internal one too, which names the fault where its type would name only its kind),
// any other by the code the program gives it.
Value explain_error_info(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const UserException& e) {
    Value info = Value::dict({{"code", Value(e.code())}, {"message", Value(e.message())}});
    if (e.location().is_list() && !e.location().as_list().empty()) {
      info.as_dict().set(Value("location"), e.location());
    }
    return info;
  } catch (const shared::LumoraError& e) {
    return Value::dict({{"code", Value(e.code())}, {"message", Value(e.message())}});
  } catch (const std::exception& e) {
    return Value::dict({{"code", Value("INTERNAL-ERROR")}, {"message", Value(e.what())}});
  }
}

// Answers a failed EXPLAIN request with the error and what the parse knew; none when the
// answer cannot be built (the caller raises the request's error then).
std::optional<Value> explain_recovery(const parser::AntlrActions& actions, std::exception_ptr error,
                                      shared::LanguageEnum language, const std::string& reference,
                                      const std::string& query, const shared::DebugSetting& debug,
                                      std::size_t own_depth) {
  try {
    // Close the frames that failed nested requests left open, keeping the request's own.
    while (shared::get_output_data_stack() && shared::get_output_data_stack()->size() > own_depth) {
      shared::pop_output_data_stack();
    }
    // A FIELDS name the answer does not have fails the answer whatever it holds, so it
    // is refused before the graph is built.
    actions::project_explain_payload(actions, Value::dict());
    Value info = explain_error_info(error);
    Value payload = Value::dict({{"error", info}, {"inference_error", info}});
    Value output = shared::get_output_data();
    const Value* ns = output.as_dict().find("default");
    if (ns && ns->is_dict()) {
      const Value* local_features = ns->as_dict().find("local_features_parsing");
      const Value* details = ns->as_dict().find("feature_details");
      if (local_features) {
        try {
          actions::explain_recovery_graph(*local_features, details ? *details : Value(), payload,
                                          actions::explain_fields_feature_entries(actions));
        } catch (const std::exception& e) {
          shared::get_logger().debug("explain_recovery_incremental_queries_failed",
                                     {{"error", std::string(e.what())}});
        }
      }
    }
    payload = actions::project_explain_payload(actions, payload);
    Value outputs = Value::list({Value::tuple({Value("OUTPUT"), Value("VARCHAR")})});
    Value rows = Value::list({Value::dict({{"OUTPUT", Value(pycompat::dumps(payload))}})});
    std::string sql = static_data_sql(rows, outputs, language);
    const shared::OutputOptions overwrite{.for_client_response = true,
                                          .mode = shared::AddOutputMode::OVERWRITE};
    shared::add_output_data("query_sql", Value(sql), DebugStage::OUTPUT, DebugLevel::INFO,
                            overwrite);
    shared::add_output_data("query_outputs", outputs, DebugStage::OUTPUT, DebugLevel::INFO,
                            overwrite);
    shared::finalize_output_warnings(query);
    shared::pop_output_data_stack();
    return Value::dict(
        {{"data", shared::get_output_data()},
         {"errors", Value()},
         {"debug", Value(debug.debug_mode ? debug.debug_level : std::string(shared::DEBUG_OFF))},
         {"reference", Value(reference)}});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Drops what earlier nested requests of this request stored under `reference` (the
// namespace the next nested request of that reference writes to) and under the nested
// requests they made in turn (the namespaces below it). A nested request records its answer
// under fixed keys, and a key taken already gets a random suffix instead: without this a
// second nested request of the same reference would be read back as the first one's answer.
void forget_nested_outputs(std::string_view reference) {
  Value output = shared::get_output_data();
  if (!output.is_dict()) return;
  const std::string own = shared::get_current_reference(reference);
  std::vector<Value> stale;
  for (const auto& entry : output.as_dict()) {
    if (!entry.key.is_str()) continue;
    const std::string_view key = entry.key.as_str();
    if (key == own || (key.size() > own.size() && key.starts_with(own) && key[own.size()] == '.'))
      stale.push_back(entry.key);
  }
  for (const Value& key : stale) output.as_dict().erase(key);
}

// --- nested compilations of type inference ------------------------------------------------
// The inner queries whose outputs give a feature's type are compiled as nested requests
// on this thread; only the outputs ("query_outputs") are read back. TRANSFORM_U and
// TRANSFORM_A are compiled here; the inner-query texts of EXTEND, RELATED, RECURSE and
// TRANSFORM_C come from their stage compilers, which are not built yet, so the hook
// answers none for them and the type rule refuses with a coded error.
namespace {

using datamodel::TypePtr;

shared::LanguageEnum nested_language(const datamodel::LocalFeatures& lf) {
  if (!lf.get_language()) {
    throw ApplicationException("LANGUAGE-NOT-SET", "Language is not set in local_features");
  }
  return *lf.get_language();
}

// The items of a list or tuple value; none for any other value.
std::optional<std::span<const Value>> sequence_items(const Value& value) {
  if (value.is_list() || value.is_tuple()) return value.items();
  return std::nullopt;
}

// The outputs of the nested request as (name, type text) pairs, in answer order.
std::vector<std::pair<std::string, std::string>> nested_outputs(QueryArgs args) {
  const Value response = safe_query_lu_helper(args);
  if (!response.is_dict()) {
    throw ApplicationException("NESTED-RESPONSE-NOT-A-DICT",
                               "The nested answer is not a dictionary: " + response.repr());
  }
  const Value details = get_details_from_response(response);
  const Value* outputs = details.is_dict() ? details.as_dict().find("query_outputs") : nullptr;
  const auto entries = outputs != nullptr ? sequence_items(*outputs) : std::nullopt;
  if (!entries) {
    throw ApplicationException("NESTED-QUERY-OUTPUTS-NOT-FOUND",
                               "The nested answer has no query_outputs: " + details.repr());
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const Value& entry : *entries) {
    const auto pair = sequence_items(entry);
    if (!pair || pair->size() != 2 || !(*pair)[0].is_str() || !(*pair)[1].is_str()) {
      throw ApplicationException("NESTED-QUERY-OUTPUT-MALFORMED",
                                 "A nested output is not a (name, type) pair: " + entry.repr());
    }
    out.emplace_back(std::string((*pair)[0].as_str()), std::string((*pair)[1].as_str()));
  }
  return out;
}

TypePtr array_of_output_rows(const std::vector<std::pair<std::string, std::string>>& outputs) {
  std::vector<datamodel::RowField> fields;
  for (const auto& [name, type] : outputs)
    fields.emplace_back(name, datamodel::deserialize_type(type));
  return datamodel::make_array(datamodel::make_row(std::move(fields)));
}

// A feature of one of the input kinds (INPUT, INPUT_TRANSFORM_L) of the given type.
datamodel::Feature typed_input(std::string name, std::string function, TypePtr type) {
  datamodel::FeatureArgs args;
  args.name = std::move(name);
  args.function = std::move(function);
  args.params.set("type", datamodel::TypeLiteralExpr(std::move(type)));
  return datamodel::create_feature_or_raise(std::move(args));
}

// An import that is a value of the outer rows as the inner query reads it: an input of the
// feature's type as a field of the rows is, typed from its definition and what that is computed
// from, down to the inputs (a bound input, read from a table by now, as an input of its type) and
// without their binders.
void add_row_value_input(const std::string& root, datamodel::LocalFeatures& lf,
                         datamodel::LocalFeatures& imported) {
  datamodel::LocalFeatures out;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    const std::string name = std::move(stack.back());
    stack.pop_back();
    if (out.contains(name)) continue;
    const datamodel::Feature& feature = translator::model::get_feature(name, lf);
    if (feature.function == "EXTRACT_FROM_TABLE") {
      out.set(name, typed_input(name, "INPUT", translator::model::get_feature_type(name, lf)));
      continue;
    }
    out.set(name, std::make_shared<datamodel::Feature>(feature));
    if (feature.function == "INPUT") continue;
    for (std::string& d : translator::compute_direct_dependencies(name, lf, nullptr, true))
      stack.push_back(std::move(d));
  }
  if (const auto language = lf.get_language())
    out.set_compilation_target(*language, lf.get_emitter());
  out.infer_attributes({root});
  imported.set(
      root, typed_input(root, "INPUT_TRANSFORM_L", translator::model::get_feature_type(root, out)));
}

// TRANSFORM_U: the raw inner query, with the fields of the transformed rows as typed
// inputs and the imported features (with what they depend on) beside the parsed ones.
TypePtr transform_u_output_type(const std::string& name, datamodel::LocalFeatures& lf) {
  const shared::LanguageEnum language = nested_language(lf);
  const std::string query = translator::transform_raw_query(name, lf);
  // The imported features with what they depend on, refused when one of them is impure; an
  // import that is a value of the outer rows (which the stage carries in) is typed from its
  // definition down to its inputs.
  std::vector<std::string> copied;
  std::vector<std::string> row_values;
  for (const std::string& import : translator::transform_import_names(name, lf))
    (translator::rewrites::import_reads_rows(import, lf) ? row_values : copied).push_back(import);
  const std::vector<translator::MacroOverRowValue> macros_over_row_values =
      translator::transform_macros_over_row_values(copied, row_values, lf);
  auto imported = std::make_shared<datamodel::LocalFeatures>(
      translator::determine_imports_and_their_dependencies(copied, lf, name));
  translator::determine_imports_and_their_dependencies(row_values, lf, name);
  for (const std::string& value : row_values) add_row_value_input(value, lf, *imported);
  const translator::RowValueReads row_value_reads =
      translator::transform_row_value_reads(row_values, lf);
  for (auto& [inner, alias] : translator::namespace_import_aliases(copied, row_values, name, lf))
    if (!imported->contains(inner)) imported->set(inner, std::move(alias));
  const std::set<std::string> base_field_names = translator::transform_base_field_names(name, lf);
  // One INPUT_TRANSFORM_L feature per row field, under the upper-cased field name; the
  // inputs carry no entity.
  auto inputs = std::make_shared<datamodel::LocalFeatures>();
  const datamodel::ExprPtr& from = registry::get_feature_param(name, "from", lf);
  const TypePtr from_type = from->get_type(&lf);
  if (from_type != nullptr && from_type->is_array_of_rows()) {
    for (const datamodel::RowField& field :
         from_type->get_array_inner_type()->get_row_inner_type()) {
      TypePtr type = field.field_type;
      if (const datamodel::ScalarType* scalar = datamodel::as_scalar(*type);
          scalar && scalar->entity()) {
        type = type->with_entity(std::nullopt);
      }
      const std::string upper = shared::text::upper(field.name);
      inputs->set(upper, typed_input(upper, "INPUT_TRANSFORM_L", std::move(type)));
    }
  }
  TransformFuncs funcs;
  const datamodel::LocalFeatures* outer = &lf;
  funcs["local_features_parsing"] = [imported, inputs, base_field_names, name, outer,
                                     row_value_reads,
                                     macros_over_row_values](const LocalFeaturesPtr& parsed) {
    const datamodel::LocalFeatures none;
    translator::_check_transform_imported_macros_over_row_values(
        macros_over_row_values, parsed ? *parsed : none, *imported, name, *outer);
    // An inner definition may not take the name of a field of the transformed rows.
    translator::_check_transform_inner_query_name_collisions(parsed ? *parsed : none,
                                                             base_field_names, name, *outer);
    if (parsed)
      translator::_check_transform_inner_variants_of_row_values(*parsed, row_value_reads, name,
                                                                *outer);
    const datamodel::LocalFeatures merged = *imported | (parsed ? *parsed : none);
    auto typed = std::make_shared<datamodel::LocalFeatures>(merged | *inputs);
    translator::carry_request_constants(*outer, parsed ? *parsed : none, *typed);
    return typed;
  };
  const translator::TransformBodyAliases body_aliases =
      translator::transform_body_aliases_of(name, lf);
  const auto outputs =
      nested_outputs(QueryArgs{.query = query,
                               .language = language,
                               .emitter = lf.get_emitter(),
                               .debug = std::string(shared::DEBUG_OFF),
                               .options = std::vector<std::string>{"transform_u", "inference_only"},
                               .reference = "inference_for_" + name,
                               .transform_funcs = std::move(funcs)});
  // Output names that repeat, ignoring case, are refused once each.
  std::set<std::string> seen;
  std::set<std::string> duplicates;
  for (const auto& [output, type] : outputs) {
    const std::string upper = shared::text::upper(output);
    if (!seen.insert(upper).second) duplicates.insert(upper);
  }
  TypePtr type = array_of_output_rows(outputs);
  if (!duplicates.empty()) {
    const std::vector<std::string> labels = translator::readable_feature_names(
        std::vector<std::string>(duplicates.begin(), duplicates.end()), &lf);
    std::string joined;
    for (const std::string& label : labels) joined += (joined.empty() ? "" : ", ") + label;
    throw shared::UserException(
        "STATIC-ANALYSIS-TRANSFORM-DUPLICATE-OUTPUT",
        "TRANSFORM() inner SELECT must not repeat an output field name when defining " +
            translator::feature_label(name, &lf) + "; duplicated " +
            (labels.size() == 1 ? "name " : "names ") + joined + ".",
        Value(),
        Value::dict({{"hint", Value("Give each projection a distinct alias (for example SELECT "
                                    "category, category AS category_2).")}}));
  }
  return type;
}

// TRANSFORM_A: its inner-query text is not written yet, so the nested compilation of
// the placeholder text fails and that failure reaches the caller.
TypePtr transform_a_output_type(const std::string& name, datamodel::LocalFeatures& lf) {
  const shared::LanguageEnum language = nested_language(lf);
  return array_of_output_rows(
      nested_outputs(QueryArgs{.query = "NOT IMPLEMENTED YET",
                               .language = language,
                               .emitter = lf.get_emitter(),
                               .debug = std::string(shared::DEBUG_OFF),
                               .options = std::vector<std::string>{"transform_a"},
                               .reference = name}));
}

// TRANSFORM_C: the raw inner query behind the declaration of the array's row fields as
// inputs bound to the dialect's unnesting query; the packed rows' fields are its outputs.
TypePtr transform_c_output_type(const std::string& name, datamodel::LocalFeatures& lf) {
  const shared::LanguageEnum language = nested_language(lf);
  QueryArgs args{
      .query = translator::compute_transform_c_omrel_mapping_part_in_with(name, language, lf),
      .language = language,
      .emitter = lf.get_emitter(),
      .debug = std::string(shared::DEBUG_OFF),
      .options = std::vector<std::string>{"transform_c"},
      .reference = name};
  // The imported features are definitions of the inner query, with what they depend on,
  // beside the parsed ones (refused when one of them is impure), as for TRANSFORM_U. A value of
  // the outer rows (one computed from an input) has no definition the inner query could copy:
  // its row's value reaches each element through CARRY.
  if (const std::vector<std::string> imports = translator::transform_import_names(name, lf);
      !imports.empty()) {
    for (const std::string& import : imports) {
      if (!translator::rewrites::import_reads_rows(import, lf)) continue;
      throw shared::UserException(
          "TRANSFORM-CORRELATED-IMPORT-READS-ROWS",
          "TRANSFORM() with METHOD = 'CORRELATED' imports " +
              translator::readable_feature_names({import}, &lf).front() +
              ", a value of the outer rows, when defining " + translator::feature_label(name, &lf) +
              "; IMPORT copies pure definitions only: give the value to each element with "
              "CARRY(), or use the default METHOD, which reads it from the rows.",
          translator::model::feature_location(name, lf));
    }
    auto imported = std::make_shared<datamodel::LocalFeatures>(
        translator::determine_imports_and_their_dependencies(imports, lf, name));
    for (auto& [inner, alias] : translator::namespace_import_aliases(imports, {}, name, lf))
      if (!imported->contains(inner)) imported->set(inner, std::move(alias));
    TransformFuncs funcs;
    funcs["local_features_parsing"] = [imported](const LocalFeaturesPtr& parsed) {
      const datamodel::LocalFeatures none;
      return std::make_shared<datamodel::LocalFeatures>(*imported | (parsed ? *parsed : none));
    };
    args.transform_funcs = std::move(funcs);
  }
  // The inner query runs once per outer row: the fields a CARRY gives every row hold one
  // value in it, as the enclosing row's columns do.
  if (std::vector<std::string> carried = translator::transform_carried_field_names(name, lf);
      !carried.empty()) {
    args.query_attributes_hook = [carried =
                                      std::move(carried)](const datamodel::QueryAttributes& given) {
      datamodel::QueryAttributes qa = given;
      qa.enclosing_row_columns.insert(qa.enclosing_row_columns.end(), carried.begin(),
                                      carried.end());
      return qa;
    };
  }
  const translator::TransformBodyAliases body_aliases =
      translator::transform_body_aliases_of(name, lf);
  return array_of_output_rows(nested_outputs(std::move(args)));
}

TypePtr nested_inference_type(const translator::inference::NestedCompileRequest& request,
                              datamodel::LocalFeatures& lf) {
  if (request.function == "TRANSFORM_U") return transform_u_output_type(request.feature_name, lf);
  if (request.function == "TRANSFORM_A") return transform_a_output_type(request.feature_name, lf);
  // EXTEND without ON: the added features typed over the request's features.
  if (request.function == "EXTEND" && request.purpose == "extend")
    return translator::compute_extend_output_type(request.feature_name, lf);
  // EXTEND ... ON: typed by its inner query, compiled for inference; also when a feature
  // reads fields of such an EXTEND before it is typed.
  if (request.function == "EXTEND" && request.purpose == "extend_on")
    return translator::query_extend_on_return_output_type(request.feature_name, lf,
                                                          "infer_extend:" + request.feature_name);
  if (request.purpose == "extend_on_base")
    return translator::query_extend_on_return_output_type(
        translator::model::get_feature_param(request.feature_name, "base", lf)->get_value_str(), lf,
        "resolve_base_type:" + request.feature_name);
  if (request.function == "TRANSFORM_C") return transform_c_output_type(request.feature_name, lf);
  if (request.function == "RECURSE")
    return translator::query_recurse_return_output_type(request.feature_name, lf);
  return nullptr;
}

}  // namespace
// --- end of the nested compilations of type inference ---------------------------------------

// The services lower layers reach through hooks that the translator fills: layering and
// closures of feature sets, type inference, the labels of lookup messages and of the
// registry's refusals, and the parameter lookup of UDF registration. Filled once per
// process, before the first request.
void install_translator_services() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The system's own SQL dialects exist before anything parses, builds or writes SQL of
    // them, whichever road the first request takes.
    sqlg::ensure_sqlg_dialects();
    translator::install_feature_model_hooks();
    translator::install_text_reference_rename_hook();
    translator::inference::install_inference_hook();
    translator::install_feature_lookup_labels();
    shared::summaries::install_request_summary_writers();
    translator::functions::install_udf_compiler();
    translator::rewrites::install_rewrites();
    install_transform_services();
    // Compile-time evaluation (EVAL_CONST, constant parameters): a nested DuckDB request
    // with SQL templates, run on a private in-memory connection.
    {
      auto& evaluation = translator::rewrites::constant_evaluation_services();
      evaluation.compile_duckdb_sql = [](std::string_view query, std::string_view reference) {
        // Each evaluation answers from its own outputs.
        forget_nested_outputs(reference);
        QueryArgs args{.query = std::string(query),
                       .language = shared::LanguageEnum::DUCKDB,
                       .emitter = shared::SqlEmitter::JINJA,
                       .reference = std::string(reference)};
        const Value details = get_details_from_response(safe_query_lu_helper(args));
        const Value* sql = details.is_dict() ? details.as_dict().find("query_sql") : nullptr;
        if (sql == nullptr || !sql->is_str()) {
          throw ApplicationException(
              "NESTED-QUERY-WITHOUT-SQL",
              "The nested query " + Value(std::string(query)).repr() + " gave no SQL.");
        }
        return std::string(sql->as_str());
      };
      evaluation.run_duckdb_local = [](std::string_view sql) {
        return actions::query_duckdb_local(sql);
      };
    }
    registry::readable_feature_names_hook() = [](const std::vector<std::string>& names,
                                                 const datamodel::LocalFeatures& local_features) {
      return translator::readable_feature_names(names, &local_features);
    };
    datamodel::udf_feature_param_hook() = [](std::string_view feature_name,
                                             std::string_view param_name,
                                             const datamodel::LocalFeatures& local_features) {
      return registry::get_feature_param(feature_name, param_name, local_features);
    };
    // Persisted features reach a request's feature sets through registry loads.
    registry::install_registry_feature_loading();
    // The nested compilations the statement handlers ask for.
    actions::nested_query_services().run = [](const actions::NestedQuery& nested) {
      return safe_query_lu_helper(QueryArgs{.query = nested.query,
                                            .language = nested.language,
                                            .emitter = nested.emitter,
                                            .debug = "off",
                                            .reference = nested.reference});
    };
    actions::nested_query_services().details = [](const Value& response,
                                                  const std::optional<std::string>& reference) {
      return get_details_from_response(response, reference);
    };
    // FOR-clause binding services: reference exemptions and the bind-target check.
    actions::install_for_clause_binding_services();
    // The query-text formatter's services to the lower layers.
    actions::install_formatter_services();
    // The nested compilations of type inference.
    translator::inference::nested_compile_hook() = nested_inference_type;
    // The debug summaries: SQL and query-language pretty-printing, and the declared
    // parameter order of a function for the feature blocks of the rewrite summary.
    {
      shared::SummaryServices& summaries = shared::summary_services();
      summaries.pretty_print_duckdb_sql = [](const std::string& sql) {
        return sqlg::sqlglot_pretty_print(shared::LanguageEnum::DUCKDB, sql);
      };
      summaries.format_omrel = [](const std::string& statement, const std::string& keyword) {
        try {
          return actions::format_nested_query_text(statement, 80, false, true, keyword);
        } catch (const actions::NestedTextNotFormattable&) {
          return std::optional<std::string>();
        }
      };
      summaries.function_positions = [](const std::string& name) {
        return registry::get_function_config(name)->positions.value_or(std::vector<std::string>{});
      };
    }
    // SHOW patterns of select lists expand through a nested request.
    actions::show_entities_query_hook() = [](const std::string& query) {
      // Each SHOW answers from its own outputs: several DROP or ALTER FEATURES statements of
      // one script each expand their pattern through it.
      // Its listing is whole: the statement acts on every feature it lists.
      static constexpr std::string_view kReference = actions::kStatementListingReference;
      forget_nested_outputs(kReference);
      QueryArgs args{.query = query,
                     .language = shared::LanguageEnum::DUCKDB,
                     .emitter = shared::SqlEmitter::JINJA,
                     .debug = "off",
                     .reference = std::string(kReference)};
      Value response;
      try {
        response = safe_query_lu_helper(args);
      } catch (const shared::UserException& error) {
        // The listing reads the names under the statement's USE: a refusal of those (an alias
        // it does not declare, two namespaces without an alias) is the statement's own.
        const Value& extensions = error.extensions();
        const Value* cause =
            extensions.is_dict() ? extensions.as_dict().find("cause_code") : nullptr;
        const Value* message =
            extensions.is_dict() ? extensions.as_dict().find("cause_message") : nullptr;
        if (error.code() == "INTERNAL-NESTED-QUERY-FAILED" && cause && cause->is_str() && message &&
            message->is_str() &&
            (cause->as_str() == "ALIAS-NOT-FOUND" ||
             cause->as_str() == "MULTIPLE-UNNAMED-NAMESPACES" ||
             cause->as_str() == "INVALID-NAMESPACE-NAME"))
          throw shared::UserException(std::string(cause->as_str()), std::string(message->as_str()));
        throw;
      }
      Value details = get_details_from_response(response);
      const Value* entities = details.is_dict() ? details.as_dict().find("entities") : nullptr;
      if (entities == nullptr) {
        throw ApplicationException("SHOW-ANSWER-WITHOUT-ENTITIES",
                                   "The answer of " + Value(query).repr() + " holds no entities.");
      }
      return *entities;
    };
  });
}

namespace {
Value query_lu_helper_on_large_stack(const QueryArgs& args);
}  // namespace

// The whole request runs on the parse stack of the calling thread (the same thread, so its
// context stays): the emitters and the optimiser recurse once per nesting level of an
// expression, and a long operator chain nests as deep as the parse allows, far deeper than
// a thread's own stack holds. A nested request runs in place on the same stack.
//
// A request that needs more memory than the process may take, or that nests deeper than the
// template renderer or a value walk follows, ends in the coded "REQUEST-TOO-COMPLEX" (after
// the unwinding, the memory it held is free again) instead of leaving as a bare C++ error.
Value query_lu_helper(const QueryArgs& args) {
  // A program that allocates through mimalloc ends at once when memory runs out and no
  // new-handler is set; the standard behaviour, std::bad_alloc, is what lets the request
  // end in its coded error. The handler does what operator new does without one, so
  // setting it once for the process changes nothing else.
  static std::once_flag new_handler_once;
  std::call_once(new_handler_once, [] {
    if (std::get_new_handler() == nullptr) std::set_new_handler([] { throw std::bad_alloc(); });
  });
  // The request reads the registry in one snapshot of the file, taken now: another process
  // may have written it since the store last read it, and may write it while the request
  // compiles, which would otherwise read one feature as it was and another as it became.
  struct RequestReads {
    std::shared_ptr<registry::RegistryStore> store = shared::get_registry_store();
    bool opened = store && store->begin_request_reads();
    ~RequestReads() {
      if (!opened) return;
      try {
        store->end_request_reads();
      } catch (...) {
        // Ending a read transaction writes nothing; SQLite drops it with the connection.
      }
    }
  } request_reads;
  // The request's own SQL is read by its target's lexical rules wherever its text is cleaned
  // (the parse, the metaprogramming, the locations of its errors).
  const shared::SqlBodyDialectScope sql_body_dialect(args.language);
  Value response;
  const auto too_complex = [](std::string_view why) {
    return UserException("REQUEST-TOO-COMPLEX",
                         "The request is too complex to compile: " + std::string(why) + ".");
  };
  try {
    native_parser::parse_with_large_stack([&] { response = query_lu_helper_on_large_stack(args); });
  } catch (const std::bad_alloc&) {
    throw too_complex("it needs more memory than the compiler may use");
  } catch (const pycompat::MemoryError&) {
    throw too_complex("it needs more memory than the compiler may use");
  } catch (const pycompat::RecursionError&) {
    throw too_complex("it nests deeper than the compiler follows");
  } catch (const jinja::TemplateError& error) {
    if (error.kind() != "RecursionError") throw;
    throw too_complex("it nests deeper than the compiler follows");
  }
  return response;
}

namespace {

// The line and column of one place of an error's location; none for a place of another shape.
std::optional<std::pair<std::int64_t, std::int64_t>> line_and_column(const Value& place) {
  const Value* line = place.is_dict() ? place.as_dict().find("line") : nullptr;
  const Value* column = place.is_dict() ? place.as_dict().find("column") : nullptr;
  if (line == nullptr || column == nullptr || !line->is_int() || !column->is_int())
    return std::nullopt;
  return std::pair{line->as_int(), column->as_int()};
}

// The byte of `query` that each byte of its cleaned text `cleaned` was, and one past the
// last for the end; none where the cleaned text is not the request read in order with only
// its letters raised to upper case and white space and parentheses left out (cleaning
// trims the ends and collapses redundant parentheses). A byte outside ASCII must stay as
// it was: a letter whose upper case is written otherwise gives none.
std::optional<std::vector<std::size_t>> request_offsets(std::string_view query,
                                                        std::string_view cleaned) {
  std::vector<std::size_t> at(cleaned.size() + 1);
  std::size_t i = 0;
  for (std::size_t j = 0; j < cleaned.size();) {
    if (i >= query.size()) return std::nullopt;
    const char o = query[i];
    if (o == cleaned[j] || (o >= 'a' && o <= 'z' && o - 'a' + 'A' == cleaned[j])) {
      at[j++] = i++;
    } else if (o == '(' || o == ')' || o == ' ' || o == '\t' || o == '\n' || o == '\r' ||
               o == '\f' || o == '\v') {
      ++i;
    } else {
      return std::nullopt;
    }
  }
  at[cleaned.size()] = i;
  return at;
}

// Whether the byte starts a character of UTF-8 text (is no continuation byte).
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// A user error's locations are lines and columns of the cleaned text that the parse read:
// they are moved to the same text in the request as written, which may open with blank
// lines or spaces and hold parentheses that cleaning collapsed. A request whose CONST blocks
// the metaprogramming cut was parsed in what they left, whose locations are moved past the
// blocks; one that it rewrote otherwise was parsed in its rewritten form, whose locations
// stay as they are.
void locate_in_request(const std::exception_ptr& error, std::string_view query,
                       std::string_view processed) {
  try {
    std::rethrow_exception(error);
  } catch (UserException& e) {
    if (!e.location().is_list() || e.location().as_list().empty()) return;
    const std::string cleaned = parser::clean_query(query);
    // Where the metaprogramming cut CONST blocks, the parse read what they left of the
    // cleaned text: its locations are moved to the cleaned text first.
    std::optional<std::vector<std::size_t>> in_cleaned;
    if (processed != query && parser::clean_query(processed) != cleaned) {
      if (parser::clean_query(processed) != processed) return;
      in_cleaned = meta::offsets_before_const_cuts(cleaned, processed);
      if (!in_cleaned) return;
    } else if (cleaned.size() == query.size() && cleaned == query) {
      return;
    }
    const std::string_view parsed = in_cleaned ? std::string_view(processed) : cleaned;
    const std::optional<std::vector<std::size_t>> at = request_offsets(query, cleaned);
    if (!at) return;
    Value moved = Value::list();
    for (const Value& location : e.location().as_list()) {
      const auto line_column = line_and_column(location);
      if (!line_column) return;
      std::optional<std::size_t> offset =
          datamodel::offset_of_place(parsed, line_column->first, line_column->second);
      if (!offset) return;
      if (in_cleaned) offset = (*in_cleaned)[*offset];
      const std::size_t in_query = (*at)[*offset];
      moved.as_list().append(datamodel::place_of_offset(query, in_query).to_value());
    }
    e.set_location(std::move(moved));
  } catch (...) {
  }
}

// A feature that is found nowhere is located at the name as the request writes it: a
// refusal without a place (a name only selected, SELECT lu.n.q), or one placed at the alias
// of a select item that names it (SELECT lu.n.q AS r places it at r), moves to the first
// written reference of that name. The parsed features hold every reference with its place,
// in the parsed text, so this runs before the places are moved into the request as written.
void locate_missing_feature_at_reference(const std::exception_ptr& error,
                                         const std::optional<parser::AntlrActions>& actions) {
  if (!actions || !actions->actions) return;
  try {
    std::rethrow_exception(error);
  } catch (UserException& e) {
    // A name refused for its leading underscore is located at its first writing, as a
    // definition or a reference.
    const bool underscore = e.code() == "FEATURE-NAME-UNDERSCORE";
    // A FOR target that names no feature is located at that target, not at a reference of
    // the name elsewhere.
    const bool bind_target = e.code() == "BIND-TARGET-FEATURE-NOT-FOUND";
    if (e.code() != "REGISTRY-FEATURE-NOT-FOUND" && !underscore && !bind_target) return;
    const std::string& message = e.message();
    const std::string_view lead = underscore ? "; got '" : bind_target ? "binding " : "Feature '";
    const std::size_t begin = underscore    ? message.rfind(lead)
                              : bind_target ? message.find(lead)
                                            : 0;
    if (begin == std::string::npos || message.compare(begin, lead.size(), lead) != 0) return;
    const std::size_t end =
        bind_target ? message.find(" to values", begin) : message.find('\'', begin + lead.size());
    if (end == std::string::npos) return;
    const std::string_view missing =
        std::string_view(message).substr(begin + lead.size(), end - begin - lead.size());
    const bool unlocated =
        e.location().is_none() || (e.location().is_list() && e.location().as_list().empty());
    if (underscore && !unlocated) return;
    std::optional<std::pair<std::int64_t, std::int64_t>> placed;
    if (!unlocated) {
      if (!e.location().is_list() || e.location().as_list().size() != 1) return;
      const Value& place = e.location().as_list()[0];
      const auto line_column = line_and_column(place);
      if (!line_column) return;
      placed.emplace(line_column->first, line_column->second);
    }
    const auto text_of = [](const pycompat::Dict& record, std::string_view key) {
      const Value* value = record.find(Value(key));
      return value != nullptr && value->is_str() ? value->as_str() : std::string_view();
    };
    const auto place_of =
        [](const pycompat::Dict& record) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
      const Value* line = record.find(Value("start_line"));
      const Value* column = record.find(Value("start_column"));
      if (line == nullptr || column == nullptr || !line->is_int() || !column->is_int())
        return std::nullopt;
      return std::make_pair(line->as_int(), column->as_int());
    };
    // The written references of the name, by their ids, in the order of the statements.
    std::vector<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>> references;
    std::vector<const pycompat::Dict*> aliases;
    for (const parser::AntlrAction& action : *actions->actions) {
      const Value features = action.get("features");
      if (!features.is_list()) continue;
      for (const Value& feature : features.as_list()) {
        if (!feature.is_dict()) continue;
        const pycompat::Dict& record = feature.as_dict();
        if (text_of(record, "function") != "FEATURE_IDENTIFIER") continue;
        const std::string_view context = text_of(record, "context");
        if (context == "AS_NAME") {
          aliases.push_back(&record);
          if (!underscore) continue;
        } else if (context != "REGISTER_TOKEN" ||
                   (bind_target && text_of(record, "namespace") != "__FOR__")) {
          continue;
        }
        // The name as written: a bare one read under a namespace (USE lu.n; SELECT q) or one
        // through a namespace's alias (_n.q) names the missing LU.N.Q by what follows.
        std::string name = pycompat::upper(text_of(record, "feature_used"));
        if (underscore) {
          if (name != missing) continue;
          if (const auto at = place_of(record))
            references.emplace_back(std::string(text_of(record, "feature_name")), *at);
          continue;
        }
        if (name.starts_with('_') && name.find('.') != std::string::npos)
          name.erase(0, name.find('.') + 1);
        const bool named =
            name == missing ||
            (name.find('.') == std::string::npos && missing.size() > name.size() &&
             missing.ends_with(name) && missing[missing.size() - name.size() - 1] == '.');
        if (name.empty() || !named) continue;
        if (const auto at = place_of(record))
          references.emplace_back(std::string(text_of(record, "feature_name")), *at);
      }
    }
    if (references.empty()) return;
    std::optional<std::pair<std::int64_t, std::int64_t>> to;
    if (unlocated) {
      to = references.front().second;
    } else {
      for (const pycompat::Dict* alias : aliases) {
        if (place_of(*alias) != placed) continue;
        const std::string_view expression = text_of(*alias, "expression");
        for (const auto& [id, at] : references)
          if (id == expression) to = at;
      }
    }
    if (!to) return;
    Value moved = Value::list();
    moved.as_list().append(datamodel::Location{to->first, to->second}.to_value());
    e.set_location(std::move(moved));
  } catch (...) {
  }
}

// The first byte, from `from` on, where `query` writes the whole of `text`, white space and
// letter case aside; none for an empty text or where it is not written.
std::optional<std::size_t> text_start_in(std::string_view query, std::size_t from,
                                         std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const auto upper = [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  };
  std::string wanted;
  for (const char c : text)
    if (!is_space(c)) wanted.push_back(upper(c));
  if (wanted.empty()) return std::nullopt;
  for (std::size_t i = from; i < query.size(); ++i) {
    if (is_space(query[i]) || upper(query[i]) != wanted[0]) continue;
    std::size_t agreed = 0;
    for (std::size_t j = i; j < query.size() && agreed < wanted.size(); ++j) {
      if (is_space(query[j])) continue;
      if (upper(query[j]) != wanted[agreed]) break;
      ++agreed;
    }
    if (agreed == wanted.size()) return i;
  }
  return std::nullopt;
}

// A call of no function that a nested compilation refused (in a RECURSE or TRANSFORM body or
// an EVAL_CONST formula) is located at the feature that holds that text, which the nested
// compilation read apart from the request: the place is moved to the first call of the name
// from there on, where the request writes it. A refusal located at its call already stays
// there; a name that is no bare identifier, or not called from there on, leaves it as it is.
// Only a refusal pays for the scan.
void locate_macro_not_found_at_call(const std::exception_ptr& error, std::string_view query) {
  try {
    std::rethrow_exception(error);
  } catch (UserException& e) {
    if (e.code() != "MACRO-NOT-FOUND") return;
    // The call as a nested query wrote it, which picks the call of the request written so
    // among those of the same name (ROW(m(1) AS id).RECURSE(SELECT m(PREV[id]) AS n ...)).
    std::string call_text;
    std::string body;
    if (e.extensions().is_dict()) {
      if (const Value* text =
              e.extensions().as_dict().find(translator::rewrites::kMacroCallTextKey);
          text != nullptr) {
        if (text->is_str()) call_text = std::string(text->as_str());
        e.extensions().as_dict().erase(Value(translator::rewrites::kMacroCallTextKey));
      }
      if (const Value* text = e.extensions().as_dict().find(translator::rewrites::kNestedBodyKey);
          text != nullptr) {
        if (text->is_str()) body = std::string(text->as_str());
        e.extensions().as_dict().erase(Value(translator::rewrites::kNestedBodyKey));
      }
    }
    // Without a place of its own (a call in a text the request's features were rewritten
    // from), the refusal is located at the first call of the name in the request.
    const bool unlocated =
        e.location().is_none() || (e.location().is_list() && e.location().as_list().empty());
    if (!unlocated && (!e.location().is_list() || e.location().as_list().size() != 1)) return;
    constexpr std::string_view kLead = "MACRO '";
    const std::string& message = e.message();
    if (!message.starts_with(kLead)) return;
    const std::size_t end = message.find('\'', kLead.size());
    if (end == std::string::npos || end == kLead.size()) return;
    const std::string name = pycompat::upper(message.substr(kLead.size(), end - kLead.size()));
    const auto is_word = [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    };
    if (!std::all_of(name.begin(), name.end(), is_word) || (name[0] >= '0' && name[0] <= '9'))
      return;
    std::optional<std::size_t> from = 0;
    if (!unlocated) {
      const Value& location = e.location().as_list()[0];
      const auto line_column = line_and_column(location);
      if (!line_column) return;
      from = datamodel::offset_of_place(query, line_column->first, line_column->second);
      if (!from) return;
    }
    // The search starts where the request writes the nested query's text, white space and
    // letter case aside, when it writes it from the refusal's place on.
    const std::optional<std::size_t> placed = from;
    if (std::optional<std::size_t> at = text_start_in(query, *from, body)) from = at;
    std::optional<std::size_t> call;
    // Where no call is written as the nested query wrote it (the query may have rewritten its
    // arguments), the call that agrees with it longest from its start, the first of those.
    std::optional<std::size_t> closest;
    std::size_t agreed = 0;
    for (std::size_t i = *from; i < query.size() && !call;) {
      const char c = query[i];
      if (c == '\'' || c == '"') {
        // A text or a quoted name, its quote doubled inside.
        for (++i; i < query.size(); ++i) {
          if (query[i] != c) continue;
          if (i + 1 < query.size() && query[i + 1] == c) {
            ++i;
            continue;
          }
          break;
        }
        ++i;
      } else if (query.substr(i, 2) == "--") {
        const std::size_t nl = query.find('\n', i);
        i = nl == std::string_view::npos ? query.size() : nl + 1;
      } else if (query.substr(i, 2) == "/*") {
        const std::size_t close = query.find("*/", i + 2);
        i = close == std::string_view::npos ? query.size() : close + 2;
      } else if (is_word(c) && (i == 0 || !is_word(query[i - 1]))) {
        std::size_t j = i;
        while (j < query.size() && is_word(query[j])) ++j;
        std::size_t k = j;
        while (k < query.size() && (query[k] == ' ' || (query[k] >= '\t' && query[k] <= '\r'))) ++k;
        if (k < query.size() && query[k] == '(' &&
            pycompat::upper(query.substr(i, j - i)) == name) {
          if (call_text.empty()) {
            call = i;
          } else {
            const std::string written = translator::rewrites::normalized_call_text(query, i);
            if (written == call_text) call = i;
            const auto [end, unused] =
                std::mismatch(written.begin(), written.end(), call_text.begin(), call_text.end());
            const auto same = static_cast<std::size_t>(end - written.begin());
            if (!closest || same > agreed) {
              closest = i;
              agreed = same;
            }
          }
        }
        i = j;
      } else {
        ++i;
      }
    }
    if (!call) call = closest;
    if (!call || (!unlocated && *call == *placed)) return;
    Value moved = Value::list();
    moved.as_list().append(datamodel::place_of_offset(query, *call).to_value());
    e.set_location(std::move(moved));
  } catch (...) {
  }
}

// Where, from `from` on, the request writes `whole` (a formula text of the request whose
// feature names a rewrite may have written otherwise: a name read through a USE alias is
// written by the name it reads), and the place there of its character that `into` characters
// other than white space precede: the text between the names agrees with the request's,
// letter case and white space aside, and each name of the formula stands for any one name the
// request writes (a bare dotted name or a quoted one). A part that begins inside a name is
// placed at the request's name.
std::optional<std::size_t> find_part_through_names(std::string_view query, std::size_t from,
                                                   std::string_view whole, std::size_t into) {
  const translator::rewrites::FormulaAnalysisPtr analysis =
      translator::rewrites::_analyze_formula(whole);
  if (analysis == nullptr || analysis->identifier_pieces.empty()) return std::nullopt;
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const auto is_name = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '@' || c == '.' ||
           (static_cast<unsigned char>(c) & 0x80) != 0;
  };
  const auto compact = [&](std::string_view text) {
    std::string out;
    for (const char c : text) {
      if (!is_space(c))
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
  };
  // The texts between the names (even places) and the names (odd places), white space aside.
  std::vector<std::string> parts;
  for (const auto& [before, written, used] : analysis->identifier_pieces) {
    parts.push_back(compact(before));
    parts.push_back(compact(written));
  }
  parts.push_back(compact(analysis->after_identifiers));
  std::size_t holder = 0;
  std::size_t within = into;
  while (holder < parts.size() && within >= parts[holder].size()) within -= parts[holder++].size();
  if (holder == parts.size()) return std::nullopt;
  if (holder % 2 == 1) within = 0;
  for (std::size_t i = from; i < query.size(); ++i) {
    if (is_space(query[i]) || !starts_character(query[i])) continue;
    if (i > 0 && is_name(query[i]) && is_name(query[i - 1])) continue;
    std::size_t j = i;
    std::optional<std::size_t> part;
    bool agreed = true;
    for (std::size_t k = 0; k < parts.size() && agreed; ++k) {
      if (k % 2 == 0) {
        for (std::size_t n = 0; n < parts[k].size(); ++j) {
          if (j == query.size()) {
            agreed = false;
            break;
          }
          if (is_space(query[j])) continue;
          if (std::toupper(static_cast<unsigned char>(query[j])) !=
              static_cast<unsigned char>(parts[k][n])) {
            agreed = false;
            break;
          }
          if (k == holder && n == within) part = j;
          ++n;
        }
        continue;
      }
      while (j < query.size() && is_space(query[j])) ++j;
      const std::size_t name = j;
      if (j < query.size() && query[j] == '"') {
        for (++j; j < query.size(); ++j) {
          if (query[j] != '"') continue;
          if (j + 1 < query.size() && query[j + 1] == '"') {
            ++j;
            continue;
          }
          break;
        }
        if (j == query.size()) agreed = false;
        ++j;
      } else {
        while (j < query.size() && is_name(query[j])) ++j;
      }
      if (j == name) agreed = false;
      if (k == holder) part = name;
    }
    if (agreed && part) return part;
  }
  return std::nullopt;
}

// A refusal of a text the request wrote and a nested query compiled (the WITH and ON texts of
// an EXTEND ... ON) carries the nested query's text at its place: it is moved from its own
// place (the feature) to where the request writes the text that agrees longest with that one,
// letter case and white space aside. Only a refusal that carries the text pays for the scan.
void locate_at_nested_text(const std::exception_ptr& error, std::string_view query) {
  try {
    std::rethrow_exception(error);
  } catch (UserException& e) {
    if (!e.extensions().is_dict()) return;
    const Value* carried = e.extensions().as_dict().find(translator::rewrites::kNestedTextKey);
    if (carried == nullptr) return;
    const auto compact = [](std::string_view text) {
      std::string out;
      for (const char c : text) {
        if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      }
      return out;
    };
    std::string wanted = compact(carried->is_str() ? carried->as_str() : std::string_view());
    e.extensions().as_dict().erase(Value(translator::rewrites::kNestedTextKey));
    // The whole text the refused part is written in, and how far into it the part begins.
    std::string written_whole;
    std::string whole;
    std::int64_t into_whole = -1;
    if (const Value* text =
            e.extensions().as_dict().find(translator::rewrites::kNestedWholeTextKey);
        text != nullptr && text->is_str()) {
      written_whole = text->as_str();
      whole = compact(written_whole);
    }
    if (const Value* offset =
            e.extensions().as_dict().find(translator::rewrites::kNestedWholeOffsetKey);
        offset != nullptr && offset->is_int())
      into_whole = offset->as_int();
    e.extensions().as_dict().erase(Value(translator::rewrites::kNestedWholeTextKey));
    e.extensions().as_dict().erase(Value(translator::rewrites::kNestedWholeOffsetKey));
    if (wanted.size() < 2) return;
    // Without a place of its own, the text is looked for in the whole request, where only
    // the whole of it places the refusal.
    const bool unlocated =
        e.location().is_none() || (e.location().is_list() && e.location().as_list().empty());
    std::optional<std::size_t> from = 0;
    if (!unlocated) {
      if (!e.location().is_list() || e.location().as_list().size() != 1) return;
      const Value& place = e.location().as_list()[0];
      const auto line_column = line_and_column(place);
      if (!line_column) return;
      from = datamodel::offset_of_place(query, line_column->first, line_column->second);
      if (!from) return;
    }
    const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto is_word = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    // The first place past the refusal's own where the request writes the whole text, the
    // place moved that many characters (white space aside) into it.
    if (!whole.empty() && into_whole >= 0 && static_cast<std::size_t>(into_whole) < whole.size()) {
      for (std::size_t i = *from; i < query.size(); ++i) {
        if (is_space(query[i]) || !starts_character(query[i])) continue;
        if (i > 0 && is_word(query[i]) && is_word(query[i - 1])) continue;
        std::size_t agreed = 0;
        std::optional<std::size_t> part;
        for (std::size_t j = i; j < query.size() && agreed < whole.size(); ++j) {
          if (is_space(query[j])) continue;
          if (std::toupper(static_cast<unsigned char>(query[j])) !=
              static_cast<unsigned char>(whole[agreed]))
            break;
          if (agreed == static_cast<std::size_t>(into_whole)) part = j;
          ++agreed;
        }
        if (agreed < whole.size() || !part) continue;
        Value moved = Value::list();
        moved.as_list().append(datamodel::place_of_offset(query, *part).to_value());
        e.set_location(std::move(moved));
        return;
      }
      // The names of the text as a rewrite wrote them (through a USE alias) stand for those
      // the request writes.
      if (const std::optional<std::size_t> part = find_part_through_names(
              query, *from, written_whole, static_cast<std::size_t>(into_whole))) {
        Value moved = Value::list();
        moved.as_list().append(datamodel::place_of_offset(query, *part).to_value());
        e.set_location(std::move(moved));
        return;
      }
    }
    std::size_t best = 0;
    std::optional<std::size_t> at;
    for (std::size_t i = *from; i < query.size() && best < wanted.size(); ++i) {
      if (is_space(query[i]) || !starts_character(query[i])) continue;
      if (i > 0 && is_word(query[i]) && is_word(query[i - 1])) continue;
      std::size_t agreed = 0;
      for (std::size_t j = i; j < query.size() && agreed < wanted.size(); ++j) {
        if (is_space(query[j])) continue;
        if (std::toupper(static_cast<unsigned char>(query[j])) !=
            static_cast<unsigned char>(wanted[agreed]))
          break;
        ++agreed;
      }
      if (agreed > best) {
        best = agreed;
        at = i;
      }
    }
    if (!at || best < 2 || (unlocated ? best < wanted.size() : *at == *from)) return;
    Value moved = Value::list();
    moved.as_list().append(datamodel::place_of_offset(query, *at).to_value());
    e.set_location(std::move(moved));
  } catch (...) {
  }
}

// A refusal that came out of a nested query as it was (a function the dialect does not have)
// carried that query's text while it was placed in the request: the request's own refusal
// does not show it.
void drop_nested_query_of_own_refusal(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (UserException& e) {
    if (e.code() != "INTERNAL-NESTED-QUERY-FAILED" && e.extensions().is_dict())
      e.extensions().as_dict().erase(Value(translator::rewrites::kNestedQueryKey));
  } catch (...) {
  }
}

// A fault of the user in a text that a nested query compiled, which no caller of that query
// told in its own words (a TRANSFORM body's output named like a field of its rows, MEDIAN of
// truth values in it, the serving query of a prepared statement), reaches the request as the
// nested failure that shows the generated query: it is raised with its own code and message,
// at the place of the request the caller recorded (kNestedPlaceKey), and carries the nested
// query's text at the fault, by which locate_at_nested_text moves it to where the request
// writes that text. An internal cause, or a syntax error, which no text of the request can
// hold once it parsed, stays wrapped.
void raise_nested_user_fault(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const UserException& e) {
    if (e.code() != "INTERNAL-NESTED-QUERY-FAILED") return;
    std::optional<UserException> cause = translator::rewrites::innermost_user_cause(e);
    if (!cause || cause->code() == "SYNTAX-ERROR") return;
    Value place;
    if (e.extensions().is_dict()) {
      if (const Value* recorded =
              e.extensions().as_dict().find(translator::rewrites::kNestedPlaceKey))
        place = *recorded;
    }
    Value extensions = cause->extensions().is_dict() ? cause->extensions() : Value::dict();
    // A call of no function is found by its call text (locate_macro_not_found_at_call), any
    // other fault by the text at its place (locate_at_nested_text).
    if (cause->code() == "MACRO-NOT-FOUND") {
      if (std::string call = translator::rewrites::nested_call_text_at_cause(e); !call.empty())
        extensions.as_dict().set(Value(translator::rewrites::kMacroCallTextKey),
                                 Value(std::move(call)));
      if (e.extensions().is_dict()) {
        if (const Value* body = e.extensions().as_dict().find(translator::rewrites::kNestedBodyKey))
          extensions.as_dict().set(Value(translator::rewrites::kNestedBodyKey), *body);
      }
    } else if (std::string at = translator::rewrites::nested_text_at_cause(e); !at.empty()) {
      extensions.as_dict().set(Value(translator::rewrites::kNestedTextKey), Value(std::move(at)));
    }
    std::string message = cause->message();
    if (e.extensions().is_dict()) {
      if (const Value* note = e.extensions().as_dict().find(translator::rewrites::kNestedNoteKey);
          note != nullptr && note->is_str()) {
        // The note may tell better what the words at the end of the message told.
        if (const Value* superseded =
                e.extensions().as_dict().find(translator::rewrites::kNestedNoteSupersedesKey);
            superseded != nullptr && superseded->is_str() &&
            message.ends_with(superseded->as_str()))
          message.resize(message.size() - superseded->as_str().size());
        message += note->as_str();
      }
    }
    throw UserException(cause->code(), std::move(message), place, extensions);
  } catch (...) {
  }
}

// The constants and asterisk lists of a request are compiled as nested requests made of its
// text before the request is parsed: a syntax error of that text fails the nested request
// first, told in the nested text's words and places. When the request itself does not parse,
// its own syntax error is raised instead, located in the request; any other failure is left
// to the caller.
void refuse_syntax_error_behind_nested_failure(std::string_view query, const UserException& error) {
  if (error.code() != "INTERNAL-NESTED-QUERY-FAILED" || !error.extensions().is_dict()) return;
  const Value* cause = error.extensions().as_dict().find("cause_code");
  if (cause == nullptr || !cause->is_str() || cause->as_str() != "SYNTAX-ERROR") return;
  parser::ParseActionsResult parsed = parser::parse_actions(query, parser::ParserOpts{});
  if (!parsed.is_success() && parsed.failure().code() == "SYNTAX-ERROR") throw parsed.failure();
}

// A user error in the text of a request's constants or @-expressions (CONST C := NULL + 1)
// fails their nested evaluation first, located in the query that evaluates them: it is
// raised as the request's own, located where the request writes that text. A cause that is
// no user error, or a place that the request does not write, stays wrapped.
void refuse_user_error_behind_const_evaluation(std::string_view query, const UserException& error) {
  if (error.code() != "INTERNAL-NESTED-QUERY-FAILED" || !error.extensions().is_dict()) return;
  const auto& extensions = error.extensions().as_dict();
  const Value* reference = extensions.find("nested_reference");
  const Value* nested_query = extensions.find(translator::rewrites::kNestedQueryKey);
  const Value* cause_code = extensions.find("cause_code");
  if (reference == nullptr || !reference->is_str() || reference->as_str() != "meta_evaluation" ||
      nested_query == nullptr || !nested_query->is_str() || cause_code == nullptr ||
      !cause_code->is_str() || cause_code->as_str().empty() ||
      cause_code->as_str().starts_with("INTERNAL-"))
    return;
  std::optional<UserException> cause;
  try {
    std::rethrow_if_nested(error);
  } catch (const UserException& nested) {
    cause.emplace(nested);
  } catch (...) {
    return;
  }
  if (!cause || !cause->location().is_list() || cause->location().as_list().empty()) return;
  const std::string cleaned = parser::clean_query(query);
  const std::string_view evaluated = nested_query->as_str();
  Value in_cleaned = Value::list();
  for (const Value& location : cause->location().as_list()) {
    const auto line_column = line_and_column(location);
    if (!line_column) return;
    const std::optional<std::size_t> offset =
        datamodel::offset_of_place(evaluated, line_column->first, line_column->second);
    if (!offset) return;
    const std::optional<std::size_t> at =
        meta::const_query_offset_in_text(cleaned, evaluated, *offset);
    if (!at) return;
    in_cleaned.as_list().append(datamodel::place_of_offset(cleaned, *at).to_value());
  }
  cause->set_location(std::move(in_cleaned));
  // The locations are of the cleaned text: moved to the request as written.
  const std::exception_ptr raised = std::make_exception_ptr(*cause);
  locate_in_request(raised, query, query);
  std::rethrow_exception(raised);
}

Value query_lu_helper_on_large_stack(const QueryArgs& args) {
  install_translator_services();
  shared::Span span("query_lu_helper");
  // 1-2. Start time and refusals.
  const double start = wall_clock_seconds();
  if (!args.language) throw ApplicationException("LANGUAGE-REQUIRED", "Language must be provided");
  if (!args.emitter) throw ApplicationException("EMITTER-REQUIRED", "Emitter must be provided");
  if (!args.reference) throw ApplicationException("REFERENCE-REQUIRED", "Reference is required");
  const std::string& reference = *args.reference;

  // The request's own registry of user-defined functions, which every step reads: without
  // it a function a request defines would go to a registry that is not kept. A nested
  // request shares the enclosing one's.
  std::optional<datamodel::LocalFunctionRegistryScope> function_registry;
  if (!shared::current_context().local_function_registry) function_registry.emplace();

  // An outermost request starts from empty output data: a host that compiles a second
  // request on the same context without resetting it would otherwise be answered with the
  // first one's SQL, which holds the answer's keys (the second one's went under suffixed
  // keys). The rest of the state is the host's to reset.
  const bool nested_request = [] {
    const shared::OutputDataStack& open = shared::current_context().output_data_stack;
    return open && !open->empty();
  }();
  if (!nested_request) {
    Value& output_data = shared::current_context().output_data;
    if (output_data.is_dict() && !output_data.as_dict().empty()) output_data = Value::dict();
    // Nor does it start from the feature graphs of the request before it on the thread:
    // until it builds its own, its errors would describe that request's features and the
    // checks that read the base graph would read another request's inputs.
    shared::set_feature_graph_parsed(nullptr);
    shared::set_feature_graph_base(nullptr);
    translator::forget_debug_body_parses();
  }

  // A nested request (a TRANSFORM's or a RECURSE's inner query) builds its own feature
  // graphs in the shared context; the enclosing request reads its own again once the nested
  // one returns or fails, else its later errors and base-graph checks read the inner query's.
  struct FeatureGraphsRestore {
    bool nested;
    std::shared_ptr<const shared::ErrorContextGraph> parsed;
    std::shared_ptr<const shared::ErrorContextGraph> base;
    ~FeatureGraphsRestore() {
      if (!nested) return;
      shared::RequestContext& context = shared::current_context();
      context.feature_graph_parsed = std::move(parsed);
      context.feature_graph_base = std::move(base);
    }
  };
  FeatureGraphsRestore graphs_on_entry{nested_request};
  if (nested_request) {
    graphs_on_entry.parsed = shared::current_context().feature_graph_parsed;
    graphs_on_entry.base = shared::current_context().feature_graph_base;
  }

  // 3-4. The frame.
  StackRestore stack_on_entry;
  shared::set_output_data_stack(reference);
  const std::size_t own_depth = shared::get_output_data_stack()->size();
  TransformFuncs transform_funcs = args.transform_funcs.value_or(TransformFuncs{});

  std::optional<shared::DebugSetting> debug;
  std::optional<parser::AntlrActions> actions;
  // A nested request debugs by its own setting; the enclosing request keeps its own once
  // the nested one returns (else a nested compilation switched the rest of it off).
  struct DebugRestore {
    bool nested;
    bool mode = shared::current_context().debug_mode;
    std::string level = shared::current_context().debug_level;
    ~DebugRestore() {
      if (!nested) return;
      shared::current_context().debug_mode = mode;
      shared::current_context().debug_level = level;
    }
  } debug_restore{own_depth > 1};
  // The outermost request outside debug mode drops its debugging records when it ends;
  // while it runs, nothing need build them.
  std::optional<shared::ScopedOverride<bool>> records_dropped;
  // The text the parse reads, once the metaprogramming has expanded the request.
  std::string processed;
  try {
    // 5. Debug settings.
    debug = shared::parse_debug(args.debug);
    shared::current_context().debug_mode = debug->debug_mode;
    shared::current_context().debug_level = debug->debug_level;
    if (own_depth <= 1)
      records_dropped.emplace(&shared::RequestContext::debug_records_dropped, !debug->debug_mode);
    // The size limit is checked before anything scans the text (the preprocessor and the
    // cleaning passes read all of it); the parse checks the expanded text again.
    parser::refuse_oversized_request(args.query);
    // 6. Options.
    std::optional<std::vector<std::string>> options =
        sqlg::inject_optimize_option(args.options, args.optimize);
    // 7. Span attributes (the text only through the redaction, made only for a span that
    // keeps it).
    if (span.is_recording()) span.set_attribute("omrel.query", shared::redact_secrets(args.query));
    span.set_attribute("omrel.language", shared::enum_value(*args.language));
    span.set_attribute("omrel.debug_mode", debug->debug_mode);
    // 8. Inputs, recorded only where add_output_data keeps them (their values copy the
    // identity and the whole text).
    if (shared::should_collect(shared::current_context().debug_mode, false)) {
      const auto& identity = shared::get_current_identity_from_context();
      shared::add_output_data("user", identity ? identity->to_json() : Value(), DebugStage::INPUT,
                              DebugLevel::INFO);
      shared::add_output_data("query_text", Value(args.query), DebugStage::INPUT, DebugLevel::INFO,
                              {.description = "Original query text for debug story"});
    }
    // 9. Metaprogramming.
    processed = args.query;
    Value const_values = Value::dict();
    // Whether `processed` cleans to itself: the parse then reads it as its cleaned text.
    bool processed_is_clean = false;
    // Only a FORMAT request treats its metaprogramming apart, and a text without the word
    // cannot become one by cleaning: most requests skip the cleaning and the scans here
    // (the preprocessor cleans the text once itself).
    // The preprocessor's text is upper-cased: a name that case folding would change is
    // refused as the user wrote it, before that.
    parser::refuse_names_changed_by_folding(args.query);
    const bool may_format = pycompat::upper(args.query).find("FORMAT") != std::string::npos;
    const bool has_meta = may_format && meta::query_has_metaprogramming(args.query);
    if (has_meta && is_format_request(parser::clean_query(args.query))) {
      if (meta::query_contains_eval_as_text(args.query)) {
        throw UserException("FORMAT-EVAL-AS-TEXT-NOT-SUPPORTED",
                            "Queries containing @eval_as_text() cannot be formatted because "
                            "@eval_as_text() injects arbitrary text.");
      }
    } else {
      try {
        std::tie(processed, const_values) =
            meta::replace_metaprogramming_instructions(args.query, &processed_is_clean);
      } catch (const UserException& error) {
        refuse_syntax_error_behind_nested_failure(args.query, error);
        refuse_user_error_behind_const_evaluation(args.query, error);
        throw;
      }
    }
    // 10. Strict-syntax collector.
    parser::init_strict_syntax_collector();
    // 11. Parse.
    {
      shared::Span parse_span("parse_actions");
      bool enforce_ref = false;
      for (std::string_view r : kEnforceBindSqlDeprecationReferences) enforce_ref |= r == reference;
      // The check of BIND_SQL reads the cleaned text, which the parse reads too: it is
      // cleaned once for both, and not at all where the preprocessor's text cleans to itself.
      std::optional<std::string> own_cleaning;
      const std::string* cleaned = processed_is_clean ? &processed : nullptr;
      if (enforce_ref && cleaned == nullptr)
        cleaned = &own_cleaning.emplace(parser::clean_query(processed));
      parser::ParserOpts opts{
          .debug = debug->debug_mode,
          .user_wrote_bind_sql =
              enforce_ref && parser::query_contains_user_bind_sql_in_cleaned(*cleaned),
          .cleaned_query = cleaned};
      parser::ParseActionsResult parsed = parser::parse_request_actions(processed, opts);
      if (!parsed.is_success()) throw parsed.failure();
      actions = parsed.unwrap();
    }
    refuse_oversized_statements(*actions);
    // 12-13. Strict syntax.
    parser::enforce_strict_syntax(processed);
    if (auto collector = parser::get_strict_syntax_collector();
        collector && !collector->infringements.empty() && !shared::compiling_system_text()) {
      shared::add_output_data("strict_syntax_infringements", collector->to_dict_list(),
                              DebugStage::OUTPUT, DebugLevel::INFO, {.for_client_response = true});
    }
    // 14. Identity and the parsed event.
    const shared::IdentityCtx& user = shared::get_current_identity_required();
    shared::emit_event(shared::QueryParsed{{.user_id = user.id,
                                            .project_id = user.project_id,
                                            .query = processed,
                                            .language = *args.language},
                                           *actions});
    // 15-16. Parser artefacts.
    if (actions->debug_logs && !actions->debug_logs->empty()) {
      shared::add_output_data("debug_logs", Value(*actions->debug_logs), DebugStage::PARSING,
                              DebugLevel::TRACE,
                              {.description = "Debug logs of the native parser bridge"});
    }
    if (shared::debug_records_kept()) {
      shared::add_output_data("antlr_actions_native", actions->to_dict_list(), DebugStage::PARSING,
                              DebugLevel::DEBUG);
    }
    // 17. The pipeline.
    exec_query(*actions, *args.language, *args.emitter, processed, options, debug->debug_mode,
               reference, args.features_non_affected, const_values, transform_funcs, args.query,
               args.query_attributes_hook);
    // 18-19. Timing and step index.
    const double end = wall_clock_seconds();
    // The execution id is drawn only where add_output_data keeps it (a request in debug mode
    // or a nested one): the outermost request outside debug mode drops it unread.
    if (shared::should_collect(shared::current_context().debug_mode, false))
      shared::add_output_data("execution_id", Value(uuid4()), DebugStage::OUTPUT, DebugLevel::INFO);
    shared::add_output_data("total_time_in_seconds", Value(end - start), DebugStage::OUTPUT,
                            DebugLevel::INFO);
    shared::add_output_data("step_index", step_index_of(shared::get_output_data()),
                            DebugStage::REQUEST_OVERFLOW, DebugLevel::INFO);
    // 20-23.
    std::string reference_path = shared::get_current_reference();
    flush_debug_artifacts(*debug);
    shared::finalize_output_warnings(args.query);
    shared::pop_output_data_stack();
    // With debugging off, the outermost request answers the response values of its nested
    // requests only, not all they recorded for it.
    if (!debug->debug_mode) {
      const shared::OutputDataStack stack = shared::get_output_data_stack();
      if (!stack || stack->empty()) shared::drop_unmarked_output_data();
    }
    // 24. The response.
    return Value::dict(
        {{"data", shared::get_output_data()},
         {"errors", Value()},
         {"debug", Value(debug->debug_mode ? debug->debug_level : std::string(shared::DEBUG_OFF))},
         {"reference", Value(reference_path)}});
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (own_depth <= 1) {
      try {
        raise_nested_user_fault(error);
      } catch (...) {
        error = std::current_exception();
      }
    }
    locate_missing_feature_at_reference(error, actions);
    locate_in_request(error, args.query, processed);
    locate_macro_not_found_at_call(error, args.query);
    locate_at_nested_text(error, args.query);
    if (own_depth <= 1) drop_nested_query_of_own_refusal(error);
    try {
      shared::add_output_data("exception_traceback", Value(format_traceback(error)),
                              DebugStage::REQUEST_OVERFLOW, DebugLevel::INFO);
      if (debug) flush_debug_artifacts(*debug);
    } catch (...) {
      // Recording the failure never replaces the request's own error.
    }
    if (actions && debug && actions->is_explain_only()) {
      if (std::optional<Value> answer = explain_recovery(*actions, error, *args.language, reference,
                                                         args.query, *debug, own_depth)) {
        return *answer;
      }
    }
    stack_on_entry.restore();
    std::rethrow_exception(error);
  }
}

}  // namespace

}  // namespace lumora::orchestrator
