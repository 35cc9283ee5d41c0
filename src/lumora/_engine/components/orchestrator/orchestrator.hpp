#pragma once
// The request entry and the pipeline driver: one request text in, one response
// dictionary out.
//
// `query_lu_helper` checks its arguments, opens the request's output-data frame, parses
// the text and runs `exec_query`, the fixed sequence of compilation steps; every result
// is an artefact of the output data, and the response carries all of it. The nested
// entry `safe_query_lu_helper` runs the same entry inside an enclosing request and turns
// the inner errors into errors that name the nested query.
//
// The driver calls each step directly, in the order of the road of a request; a test may
// stand in for a step through `StepStandIns`.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/components/translator/translation/base_state.hpp"
#include "lumora/_engine/datamodel/expr_and_features/ordered_map.hpp"
#include "lumora/_engine/shared/backend_profile.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/thread_stand_in.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {
class LocalFeatures;
struct QueryAttributes;
}  // namespace lumora::datamodel
namespace lumora::actions {
struct Translation;
}

namespace lumora::orchestrator {

using LocalFeaturesPtr = std::shared_ptr<datamodel::LocalFeatures>;
// Caller-supplied hooks keyed by pipeline step; "local_features_parsing" replaces the
// parsed local features.
using TransformFunc = std::function<LocalFeaturesPtr(const LocalFeaturesPtr&)>;
using TransformFuncs = std::map<std::string, TransformFunc>;
// The caller's "query_attributes" hook: the SELECT handler replaces the selection's query
// attributes with its result before it checks and compiles them.
using QueryAttributesFunc =
    std::function<datamodel::QueryAttributes(const datamodel::QueryAttributes&)>;

// The arguments of one request, as the caller gives them. Language, emitter and
// reference are required; a missing one is refused.
struct QueryArgs {
  std::string query;
  std::optional<shared::LanguageEnum> language;
  std::optional<shared::SqlEmitter> emitter;
  std::string debug = "off";
  std::optional<std::vector<std::string>> options;
  std::string optimize = "default";
  std::optional<std::string> reference;
  pycompat::Value features_non_affected;
  std::optional<TransformFuncs> transform_funcs;
  QueryAttributesFunc query_attributes_hook;
};

// What the pipeline steps share for one call of `exec_query`: the base steps' part
// (`translator::BaseState`) and what the statement handlers and the response read.
struct PipelineState : translator::BaseState {
  std::string query;
  std::optional<std::string> reference;
  pycompat::Value features_non_affected;
  TransformFuncs transform_funcs;
  std::optional<std::string> original_query;
  QueryAttributesFunc query_attributes_hook;

  bool format_only = false;
  // The merged USE_GLOBAL_PROPERTIES, with "query" set to the query text.
  pycompat::Value used_global_properties;
  // The translation of the actions (its record as a dictionary); its local features are
  // the base state's.
  pycompat::Value feature_details;
  // What the statement handlers read of the translation (identifier maps and local
  // features); set by the translation step. Without it the handlers read the dictionary
  // form above.
  std::shared_ptr<const actions::Translation> translation;
  // Set by a step that answers the request and ends the pipeline (FORMAT, re-run).
  bool finished = false;
  // The translation met a call written base.NAME(...) of a name the catalogue does not know,
  // which may call a MACRO of the dotted name.
  bool dotted_unregistered_calls = false;
};

using PipelineStep = std::function<void(PipelineState&)>;

// What the formatter is asked for when a request is formatted before it runs.
struct FormatRequest {
  int width = 80;
  bool escaped = false;
  std::vector<std::string> options;
  bool fix_strict = false;
};

// The formatter that formatting before execution asks: the canonically formatted text of
// the request's statements, or none when it does not format that mix of statements.
// `translated` holds the actions and their translation with the names as written.
using FormatterFunc = std::function<std::optional<std::string>(const PipelineState& translated,
                                                               const FormatRequest& request)>;

// --- the driver's seam for tests -----------------------------------------------------------
// The driver calls every step directly. While a `StepStandIns` lives on this thread, a step
// it names runs the stand-in given for it instead (in nested requests on the thread too),
// and a formatter given here formats before execution: a test stubs or observes a step
// this way. The engine never makes one. Stand-ins nest: only the innermost is read.
class StepStandIns : public shared::ThreadStandIn<StepStandIns> {
 public:
  // The stand-in of the step `name`, a step's name on the road ("handle_select", ...).
  StepStandIns& set(std::string_view name, PipelineStep stand_in);
  const PipelineStep* find(std::string_view name) const;
  FormatterFunc formatter;

  // The innermost stand-ins of this thread, or none.
  static const StepStandIns* current() { return innermost(); }

 private:
  std::map<std::string, PipelineStep, std::less<>> steps_;
};

// Runs the step `name`: its stand-in when a test gave one, else `step`.
template <class Step>
void run_step(std::string_view name, Step&& step, PipelineState& state) {
  if (const StepStandIns* stand_ins = StepStandIns::current()) {
    if (const PipelineStep* stand_in = stand_ins->find(name)) {
      (*stand_in)(state);
      return;
    }
  }
  step(state);
}

// The step that, with the process's setting on, re-runs the request from its formatted
// text (format_before_exec.cpp).
void format_before_execution(PipelineState& state);

inline constexpr std::string_view kEnforceBindSqlDeprecationReferences[] = {"default", "jdbc"};

// Fills, once per process, the slots through which lower layers reach higher ones (the
// feature model's layering, closures and inference, message labels, UDF parameters, the
// nested compilations, the summary writers). The request entry calls it; tests that use
// those services without a request may too.
void install_translator_services();
// The array-transform stages and the nested request that compiles a TRANSFORM's inner
// query (called by install_translator_services).
void install_transform_services();

// The request entry. Returns {"data", "errors", "debug", "reference"} or throws.
pycompat::Value query_lu_helper(const QueryArgs& args);

// Runs one parsed request through the compilation steps; results go to the output data.
void exec_query(const parser::AntlrActions& antlr_actions, shared::LanguageEnum language,
                shared::SqlEmitter emitter, std::string query,
                std::optional<std::vector<std::string>> options = std::nullopt,
                bool debug_mode = false, std::optional<std::string> reference = std::nullopt,
                pycompat::Value features_non_affected = {}, pycompat::Value const_values = {},
                std::optional<TransformFuncs> transform_funcs = std::nullopt,
                std::optional<std::string> original_query = std::nullopt,
                QueryAttributesFunc query_attributes_hook = {});

// --- nested requests ----------------------------------------------------------------------

// What the error handling of a nested call knows about it.
struct NestedCall {
  std::optional<std::string> reference;
  std::optional<std::vector<std::string>> options;
  std::optional<std::string> query;  // "<unknown>" in messages when none
};

// Runs `func` and turns its errors into errors naming the nested query.
pycompat::Value with_query_error_handling(const NestedCall& call,
                                          const std::function<pycompat::Value()>& func);

// The nested-query entry: the request entry with the error handling above.
pycompat::Value safe_query_lu_helper(const QueryArgs& args);

// The error to raise instead of `error` for a nested request inside a TRANSFORM, or none.
std::optional<shared::UserException> try_remap_transform_u_user_exception(
    const shared::UserException& error, const std::optional<std::vector<std::string>>& options);
// The feature name a registry error message names, or none.
std::optional<std::string> extract_missing_feature_name_from_registry_error(
    std::string_view message);

// Drops what earlier nested requests of this request stored under `reference` and under the
// nested requests they made, so that the next nested request of that reference is read back
// as its own answer.
void forget_nested_outputs(std::string_view reference);

// The artefacts of the nested request in `response` (see the response reader rules).
pycompat::Value get_details_from_response(const pycompat::Value& response,
                                          std::optional<std::string> reference = std::nullopt);

// --- format comparison log --------------------------------------------------------------

inline constexpr std::string_view kFormatCompareDir = "logs/format_compare";
// Appends the pair to the three comparison files under `dir`.
void log_format_compare(std::string_view original, std::string_view formatted,
                        std::string_view dir = kFormatCompareDir);

// A fresh random UUID of version 4, in its canonical text form.
std::string uuid4();

}  // namespace lumora::orchestrator
