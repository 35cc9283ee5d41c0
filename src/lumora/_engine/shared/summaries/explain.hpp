#pragma once
// The EXPLAIN summary ("_summary.md" of the orchestrator's "explain" directory): the
// EXPLAIN artefacts of the namespace "default" as fenced JSON sections. Nothing for a
// request that is not EXPLAIN.

#include <string>

#include "lumora/_engine/shared/debug/paths.hpp"
#include "pycompat/value.hpp"

namespace lumora::shared::summaries {

// Builds the whole document before touching the disk; errors reach the caller. Without
// bounds the file goes to `request_dir`/explain.
void write_explain_summary(const std::string& request_dir, const pycompat::Value& output_dict,
                           const StageBounds* stage_bounds = nullptr);

}  // namespace lumora::shared::summaries
