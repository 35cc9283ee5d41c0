#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/orchestrator/pipeline_steps.hpp"

#include "lumora/_engine/components/meta/meta.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/parser/strict_syntax.hpp"
#include "lumora/_engine/components/parser/utils.hpp"
#include "lumora/_engine/shared/format_settings.hpp"
#include "lumora/_engine/shared/logging.hpp"

namespace lumora::orchestrator {

namespace {

// Whether this thread is inside the formatted pass of a request. The process's setting
// is only read: switching it off for the formatted pass would switch formatting off for
// every other request running meanwhile, and a request ending would switch it on again
// under another that had turned it off. The pass and its nested requests run on the
// request's thread, so a per-thread mark keeps the pass from re-running itself.
thread_local bool in_formatted_pass = false;

class FormattedPass {
 public:
  FormattedPass() : previous_(in_formatted_pass) { in_formatted_pass = true; }
  ~FormattedPass() { in_formatted_pass = previous_; }
  FormattedPass(const FormattedPass&) = delete;
  FormattedPass& operator=(const FormattedPass&) = delete;

 private:
  bool previous_;
};

}  // namespace

void format_before_execution(PipelineState& state) {
  const shared::FormatBeforeExecSettings settings = shared::format_before_exec();
  if (!settings.enabled || in_formatted_pass || state.reference != "default" ||
      state.explain_only || state.explain_parsing_only) {
    return;
  }
  // The scan for metaprogramming cleans the whole text: only a request that would be
  // formatted pays for it (the setting is off by default).
  if (state.original_query && meta::query_has_metaprogramming(*state.original_query)) {
    return;
  }
  // The formatter sees the names as written: the translation as for a FORMAT request.
  PipelineState translated{{.antlr_actions = state.antlr_actions,
                            .language = state.language,
                            .emitter = state.emitter,
                            .options = state.options,
                            .debug_mode = state.debug_mode}};
  translated.query = state.query;
  translated.reference = state.reference;
  translated.format_only = true;
  translated.used_global_properties = state.used_global_properties;
  run_step("get_feature_details_from_antlr", &translation_step, translated);
  const FormatRequest request{.width = settings.width,
                              .escaped = settings.escaped,
                              .options = state.options,
                              .fix_strict = settings.fix};
  const StepStandIns* stand_ins = StepStandIns::current();
  const std::optional<std::string> formatted = stand_ins && stand_ins->formatter
                                                   ? stand_ins->formatter(translated, request)
                                                   : formatted_query(translated, request);
  if (!formatted) return;
  shared::add_output_data("format_before_exec_original", pycompat::Value(state.query),
                          shared::DebugStage::INPUT, shared::DebugLevel::TRACE);
  shared::add_output_data("format_before_exec_formatted", pycompat::Value(*formatted),
                          shared::DebugStage::INPUT, shared::DebugLevel::TRACE);
  if (settings.logging) log_format_compare(state.query, *formatted);
  shared::get_logger().info("format-before-exec: re-running with formatted query",
                            {{"original", state.query}, {"formatted", *formatted}});

  FormattedPass pass;
  parser::init_strict_syntax_collector();
  bool enforce_ref = false;
  for (std::string_view r : kEnforceBindSqlDeprecationReferences)
    enforce_ref |= r == *state.reference;
  // Cleaned once for the check of BIND_SQL and the parse.
  std::optional<std::string> cleaned;
  if (enforce_ref) cleaned = parser::clean_query(*formatted);
  parser::ParserOpts opts{
      .debug = state.debug_mode,
      .user_wrote_bind_sql = cleaned && parser::query_contains_user_bind_sql_in_cleaned(*cleaned),
      .cleaned_query = cleaned ? &*cleaned : nullptr};
  parser::ParseActionsResult parsed = parser::parse_actions(*formatted, opts);
  if (!parsed.is_success()) throw parsed.failure();
  const parser::AntlrActions formatted_actions = parsed.unwrap();
  exec_query(formatted_actions, state.language, state.emitter, *formatted, state.options,
             state.debug_mode, state.reference, state.features_non_affected, state.const_values,
             state.transform_funcs);
  state.finished = true;
}

}  // namespace lumora::orchestrator
