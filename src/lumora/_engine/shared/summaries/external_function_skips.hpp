#pragma once
// The diagnostic of EXTERNAL_SQL / EXTERNAL_VIEW features that the external-function
// rewrite left unsplit because no EXTRACT read a field of them
// ("_external_function_skips.md"), per namespace, with the EXTRACT features of the query
// and the bases they name.

#include <string>

#include "pycompat/value.hpp"

namespace lumora::shared::summaries {

// The document, or the empty text when no namespace holds skip records.
std::string generate_external_function_skips_md(const pycompat::Value& output_dict);
// Writes the document into the request directory when it is not empty; never raises.
void write_external_function_skips(const std::string& request_dir,
                                   const pycompat::Value& output_dict);

}  // namespace lumora::shared::summaries
