#pragma once
// The pipeline steps from the closure seeds of a selection to the static checks of its
// base feature graph, the EXPLAIN answer and the format-before-execution re-run. Each is
// a `PipelineStep`; the constructor of `PipelineHooks` puts them into their hooks. Every step of
// the base does nothing when the request has no local features.

#include <functional>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/model/closure.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"

namespace lumora::translator {
struct ValidationIssue;
}

namespace lumora::orchestrator {

// --- closure seeds (closure_seeds_step.cpp)
// The selected names with their star forms resolved, and the closure seeds.
void collect_closure_seeds(PipelineState& state);

// --- base set-up (base_setup.cpp)
// The base: a clone of the local features with the target and the constants, its final
// nodes and the local names off the selection's closure in the parsed graph.
void setup_local_features_base(PipelineState& state);
// The user-level rewrites on the base, each recorded, then a refresh.
void apply_user_level_rewrites(PipelineState& state);
// The canonical base for the language, with the validations around it.
void compute_canonical_base(PipelineState& state);

// --- base completion (base_completion.cpp)
// Bind-keyset validation, binding features as extra dependencies, and for a selection
// the closure partition with its coverage check and drift report.
void bind_dependencies_and_partition(PipelineState& state);
// The partition must hold exactly the features of the base: "CLOSURE-PARTITION-COVERAGE"
// otherwise, after the artefact "closure_partition_coverage_error".
void check_partition_coverage(const translator::ClosurePartition& partition,
                              const datamodel::LocalFeatures& base);
// The base saved for the current reference path, then frozen.
void save_local_features_base(PipelineState& state);
// The internal rewrites on a copy of the base, the copy the base feature graph is built on.
void internal_rewrites_for_graph(PipelineState& state);

// --- base feature graph and static checks (static_checks_step.cpp)
// The base feature graph, and the warnings of unused local features and of local names
// beside registry features.
void build_feature_graph_base(PipelineState& state);
// The registered base checks: an error finding ends the request, the others are warnings.
void run_static_checks(PipelineState& state);

// Warnings of the findings in order, until one of severity "error" ends the request.
void report_check_findings(const std::vector<translator::ValidationIssue>& findings);

// --- EXPLAIN answer (explain_answer.cpp)
// The EXPLAIN document of the request, before the projection on FIELDS.
pycompat::Value build_explain_payload(PipelineState& state);
// The part of a failed EXPLAIN's answer read off the parsed feature set the pipeline
// recorded (its dictionary form): "partial", the features, synthetic features and final
// nodes of its graph, and its incremental queries. Errors leave to the caller.
void explain_recovery_graph(const pycompat::Value& local_features,
                            const pycompat::Value& feature_details, pycompat::Value& payload);
// The EXPLAIN document projected on the request's FIELDS.
pycompat::Value project_explain_payload(const parser::AntlrActions& actions,
                                        const pycompat::Value& payload);
// Finalises the warnings and answers with the document as one row of one column OUTPUT.
void answer_explain(PipelineState& state);

// --- format before execution (format_before_exec.cpp)
// With the process's setting on, re-runs the request from its formatted text.
void format_before_execution(PipelineState& state);

// --- shared by the steps
// The names the selection outputs: the selected names without repeats; empty when the
// request selects nothing.
std::vector<std::string> selection_output_names(const PipelineState& state);
// The names as a list of texts, in the order given (a name set: ascending).
template <class Names>
pycompat::Value names_list(const Names& names) {
  pycompat::Value list = pycompat::Value::list();
  for (const std::string& name : names) list.as_list().append(pycompat::Value(name));
  return list;
}
// Records the artefact only when it would be stored, so that its value is built only then.
void record_artefact(std::string_view key, const std::function<pycompat::Value()>& value,
                     shared::DebugStage stage,
                     shared::DebugLevel level = shared::DebugLevel::DEBUG);

}  // namespace lumora::orchestrator
