#pragma once
// The EXPLAIN document of a request: the base feature graph with its keyset resolutions
// and warnings, or, for a request that failed, what its parsed feature set shows; and
// its projection on the request's FIELDS.

#include "lumora/_engine/components/parser/antlr/models.hpp"
#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/components/translator/translation/base_state.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions {

// The EXPLAIN document of the request, before the projection on FIELDS; the lists of
// feature entries not in `entries` are left empty.
pycompat::Value build_explain_payload(const translator::BaseState& state,
                                      const translator::ExplainEntries& entries = {});
// The part of a failed EXPLAIN's answer read off the parsed feature set the pipeline
// recorded (its dictionary form): "partial", the features, synthetic features and final
// nodes of its graph, and its incremental queries. Errors leave to the caller.
void explain_recovery_graph(const pycompat::Value& local_features,
                            const pycompat::Value& feature_details, pycompat::Value& payload,
                            const translator::ExplainEntries& kept = {});
// The lists of feature entries ("features", "synthetic_features") the request's FIELDS
// keep (all, without FIELDS): an answer without one need not build it.
translator::ExplainEntries explain_fields_feature_entries(const parser::AntlrActions& actions);
// The EXPLAIN document projected on the request's FIELDS.
pycompat::Value project_explain_payload(const parser::AntlrActions& actions,
                                        const pycompat::Value& payload);

}  // namespace lumora::actions
