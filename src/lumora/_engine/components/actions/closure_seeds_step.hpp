#pragma once
// The closure seeds of a selection: the names its select lists output, star forms
// resolved, followed by what the select clauses read.

#include "lumora/_engine/components/translator/translation/base_state.hpp"

namespace lumora::actions {

// The selected names with their star forms resolved, and the closure seeds; nothing
// without local features.
void collect_closure_seeds(translator::BaseState& state);

}  // namespace lumora::actions
