#pragma once
// The base steps of the rewrites: the user-level rewrites of the base, its canonical
// form, and the internal rewrites of the copy that the base feature graph is built on.
// Every step does nothing when the request has no base.

#include "lumora/_engine/components/translator/translation/base_state.hpp"

namespace lumora::translator::rewrites {

// The user-level rewrites on the base, each recorded, then a refresh.
void apply_user_level_rewrites(BaseState& state);
// The canonical base for the language, with the validations around it.
void compute_canonical_base(BaseState& state);
// The internal rewrites on a copy of the base, the copy the base feature graph is built on.
void internal_rewrites_for_graph(BaseState& state);

}  // namespace lumora::translator::rewrites
