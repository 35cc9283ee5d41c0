#pragma once
// The diagnostic page of features the registry lookup did not find
// ("_registry_feature_missing_diagnostic.md"): per namespace, what the lookup saw, the
// matching load trace entries and the likely causes the lookup recorded.

#include <string>

#include "pycompat/value.hpp"

namespace lumora::shared::summaries {

// The page, or the empty text when no namespace holds a diagnostic record.
std::string generate_registry_feature_missing_diagnostic_md(const pycompat::Value& output_dict);
// Writes the page into the request directory when it is not empty; never raises.
void write_registry_feature_missing_diagnostic(const std::string& request_dir,
                                               const pycompat::Value& output_dict);

}  // namespace lumora::shared::summaries
