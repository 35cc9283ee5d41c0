#pragma once
// The read side of the function registry: every stage of the compiler asks these
// accessors for facts about a language function by its name. Each call looks the record
// up afresh in the registry that `get_function_registry` answers at that moment, so a
// call inside a request also sees that request's user-defined functions. Nothing is
// cached here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/value.hpp"

namespace lumora::registry {

using datamodel::FunctionConfig;
using datamodel::FunctionConfigPtr;

// The stored record itself (hot path: no copy). An unknown name fails with the
// registry's "FUNCTION-REGISTRY-NAME-NOT-FOUND".
FunctionConfigPtr get_function_config(std::string_view function_name);
// The record as a dictionary, members whose value is None left out (display only).
pycompat::Value get_function_details(std::string_view function_name);
// The area of the function's category ("GROUP_BY" for GROUP_BY__COUNTING). With
// `none_if_not_found`, an unknown name or a missing category gives nothing; without,
// an unknown name fails and a missing category is "CAN-T-FIND-ATTRIBUTE-CATEGORY".
std::optional<std::string> get_function_category_family(std::string_view function_name,
                                                        bool none_if_not_found = false);
// Aggregates: the GROUP_BY family (false for unknown names).
bool is_aggregate_function(std::string_view function_name);
// The same test for a record already looked up (false for none).
bool is_aggregate_function_record(const datamodel::FunctionConfig* config);
// Aggregates and GEOSPATIAL__AGGREGATION (an unknown name fails once it is no aggregate).
bool is_aggregate_like_function(std::string_view function_name);
// The WINDOW_FUNCTION family (false for unknown names).
bool is_window_function(std::string_view function_name);
// The same test for a record already looked up (false for none).
bool is_window_function_record(const datamodel::FunctionConfig* config);
// The record's positions as stored.
std::optional<std::vector<std::string>> get_function_positions(std::string_view function_name);
shared::InferenceModeEnum get_function_inference_mode(std::string_view function_name);
// One kind per position (DYNAMIC_FULL when the record gives none), with the per-dialect
// overrides of `language` applied when it is a base dialect.
std::vector<shared::EvaluationKindEnum> get_function_evaluation_kind(
    std::string_view function_name, std::optional<shared::LanguageEnum> language = std::nullopt);
// The same read from a record the caller holds.
std::vector<shared::EvaluationKindEnum> get_function_evaluation_kind(
    const datamodel::FunctionConfig& config,
    std::optional<shared::LanguageEnum> language = std::nullopt);
bool has_function_signatures(std::string_view function_name);
// The signature keys in order; none at all is "CAN-T-FIND-ATTRIBUTE-SIGNATURES".
std::vector<datamodel::SignatureKey> get_function_signatures(std::string_view function_name);

// Availability and templates.
std::vector<shared::LanguageEnum> get_function_allowlist(std::string_view function_name);
std::vector<shared::LanguageEnum> get_function_denylist(std::string_view function_name);
// The allow list's dialect names (deprecated alias kept for its readers).
std::vector<std::string> get_function_restrictions(std::string_view function_name);
// Refuses a function the language may not use ("FUNCTION-NOT-AVAILABLE_1"); nothing is
// checked or looked up inside a SkipFunctionAvailability scope.
void ensure_function_available_for_language(std::string_view function_name,
                                            shared::LanguageEnum language);
// The function's template for the language, else its generic SQL template; a language
// present without a template gives the placeholder; no usable key is
// "NO-TEMPLATE-FOUND". Availability is enforced first.
shared::TemplateCompiled get_function_template(std::string_view function_name,
                                               shared::LanguageEnum language);
// Whether a template is the placeholder that stands for a missing template: it names the
// function as SQL text, and its renderers refuse it rather than emit it.
bool is_placeholder_template(const shared::TemplateCompiled& compiled);
shared::TemplateCompiled get_function_template_duckdb(std::string_view function_name);
shared::TemplateCompiled get_function_template_trino(std::string_view function_name);
shared::TemplateCompiled get_function_template_bigquery(std::string_view function_name);
shared::TemplateCompiled get_function_template_datafusion(std::string_view function_name);
shared::TemplateCompiled get_function_template_postgres(std::string_view function_name);
shared::TemplateCompiled get_function_template_sqlite(std::string_view function_name);
shared::TemplateCompiled get_function_template_queryplan(std::string_view function_name);

}  // namespace lumora::registry
