#pragma once
// The feature load trace: an append-only log, per compilation, of feature load requests
// and their outcomes, kept under "feature_intake__trace" in the namespace of the recording
// compilation. It is a diagnostic record only: no step of a compilation reads it back.
// Each entry is {"event": kind, fields of the kind..., "reference": the compilation}.

#include <string>
#include <string_view>
#include <vector>

#include "pycompat/value.hpp"

namespace lumora::shared {

inline constexpr std::string_view kFeatureIntakeTraceKey = "feature_intake__trace";

using TraceNames = std::vector<std::string>;

void record_load_features(const TraceNames& feature_names, const TraceNames& loaded,
                          const TraceNames& skipped_already_present,
                          const TraceNames& skipped_unnamed, std::int64_t keys_after,
                          std::string_view caller);
// `expanded` is a list of {"unnamed": ..., "parent": ...} rows.
void record_load_unnamed_features(const pycompat::Value& expanded,
                                  const TraceNames& skipped_already_present,
                                  std::int64_t keys_before, std::int64_t keys_after,
                                  std::string_view caller);
void record_preload_registry_deps(std::int64_t iteration, const TraceNames& frontier,
                                  const TraceNames& upstream, const TraceNames& pending,
                                  std::int64_t keys_after);
void record_related_inner_local_features(std::string_view mode, std::string_view feature_final,
                                         const TraceNames& result_keys,
                                         const TraceNames& unnamed_keys);
void record_extend_deps_slice(std::string_view anchor, const TraceNames& dependencies,
                              const TraceNames& additional_dependencies,
                              const TraceNames& result_keys, const TraceNames& unnamed_keys);

// Stores a copy of `entry` stamped with "reference" (its own when it has one, else the
// current reference path, "unknown" when that cannot be read) through the store's
// collection rule. A trace key that holds no list is the store's "OUTPUT-NOT-A-LIST".
void append_load_trace_summary(const pycompat::Value& entry);

// The last 8 entries of the namespace's trace that name `lookup_name` among their
// requested, loaded, pending, result or unnamed keys or their expansion rows, in trace
// order. Malformed namespaces, traces and entries give nothing.
std::vector<pycompat::Value> trace_entries_for_lookup(const pycompat::Value& output_dict,
                                                      std::string_view namespace_,
                                                      std::string_view lookup_name);

}  // namespace lumora::shared
