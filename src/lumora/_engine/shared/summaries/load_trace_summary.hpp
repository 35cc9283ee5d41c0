#pragma once
// The feature load trace of a request as one Markdown page ("_load_trace_summary.md"):
// per namespace, every load request with what was loaded, skipped or expanded.

#include <string>

#include "pycompat/value.hpp"

namespace lumora::shared::summaries {

// The page, or the empty text when no namespace holds a non-empty trace.
std::string generate_load_trace_summary_md(const pycompat::Value& output_dict);
// Writes the page into the request directory when it is not empty; never raises.
void write_load_trace_summary(const std::string& request_dir, const pycompat::Value& output_dict);

}  // namespace lumora::shared::summaries
