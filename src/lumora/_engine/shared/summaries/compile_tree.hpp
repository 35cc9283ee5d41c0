#pragma once
// The compilation tree ("_compile_tree.md"): one line per namespace of the request's step
// index with its artefact count, indented by nesting depth (the full stops of its name).

#include <string>

#include "pycompat/value.hpp"

namespace lumora::shared::summaries {

// `step_index` maps namespaces to their artefact keys; anything else (or null) gives the
// fallback document. Namespaces come by depth, then by name.
std::string generate_compile_tree_md(const pycompat::Value* step_index);

}  // namespace lumora::shared::summaries
