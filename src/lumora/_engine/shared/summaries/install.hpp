#pragma once
// Puts the request-wide debug documents (story, compilation tree, EXPLAIN summary and the
// diagnostics) into the flush's `request_summary_writers()`. Called once by the request
// entry's installer.

namespace lumora::shared::summaries {

void install_request_summary_writers();

}  // namespace lumora::shared::summaries
