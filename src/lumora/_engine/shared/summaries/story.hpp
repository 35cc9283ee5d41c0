#pragma once
// The debug story ("_story.md"): the entry page of a request's debug directory. It says
// whether the request succeeded, what it was, shows the query, where to read first, an
// index of the summary files and of the recorded artefacts, the final SQL and the error.

#include <string>
#include <string_view>

#include "pycompat/value.hpp"

namespace lumora::shared::summaries {

// `request_dir_label` is the request directory's last path component. Errors reach the
// caller.
std::string generate_story_md(const pycompat::Value& output_dict,
                              std::string_view request_dir_label);

}  // namespace lumora::shared::summaries
