#pragma once
// The diagnostic page of INPUT features that survived the table rewrite
// ("_input_unrewritten_diagnostic.md"): per namespace, the survivors with their closure
// tiers and binders, the likely causes and what the table rewrite grouped and skipped.

#include <string>

#include "pycompat/value.hpp"

namespace lumora::shared::summaries {

// The page, or the empty text when no namespace holds a diagnostic record.
std::string generate_input_unrewritten_diagnostic_md(const pycompat::Value& output_dict);
// Writes the page into the request directory when it is not empty; never raises.
void write_input_unrewritten_diagnostic(const std::string& request_dir,
                                        const pycompat::Value& output_dict);

}  // namespace lumora::shared::summaries
