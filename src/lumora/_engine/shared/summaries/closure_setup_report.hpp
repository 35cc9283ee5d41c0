#pragma once
// The closure set-up report ("_closure_setup_report.md"): how the request entry chose the
// closure seeds and pruned the local definitions before fixing the base's final nodes,
// read from the record "closure_setup_report" of the namespace "default".

#include <string>

#include "pycompat/value.hpp"

namespace lumora::shared::summaries {

// The document, or the empty text when "default" holds no record.
std::string generate_closure_setup_report_md(const pycompat::Value& output_dict);
// Writes the document into the request directory when it is not empty; never raises.
void write_closure_setup_report(const std::string& request_dir, const pycompat::Value& output_dict);

}  // namespace lumora::shared::summaries
