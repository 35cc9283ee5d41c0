#pragma once
// The driver's steps that adapt the request's state to the functions of the layers below:
// each reads what its function needs from the state and writes back what it answers.

#include <string>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "pycompat/value.hpp"

namespace lumora::orchestrator {

// USE statements: the merged global properties.
void use_global_properties_step(PipelineState& state);
// The translation of the actions; keeps what the statement handlers read of it, and its
// dictionary form for EXPLAIN answers and debug artefacts.
void translation_step(PipelineState& state);
// FORMAT: answers the request.
void format_features_step(PipelineState& state);
// The formatter of formatting before execution.
std::optional<std::string> formatted_query(const PipelineState& translated,
                                           const FormatRequest& request);

// The statement handlers.
void prepared_statement_step(PipelineState& state);
void select_step(PipelineState& state);
void feature_definitions_step(PipelineState& state);
void show_entities_step(PipelineState& state);
void show_create_step(PipelineState& state);
void describe_step(PipelineState& state);
// Finalises the warnings and answers with the EXPLAIN document as one row of one column
// OUTPUT.
void explain_answer_step(PipelineState& state);

// The SQL that returns the rows, one per dictionary, with the columns `outputs`.
std::string static_data_sql(const pycompat::Value& rows, const pycompat::Value& outputs,
                            shared::LanguageEnum language);

}  // namespace lumora::orchestrator
