#pragma once
// The base steps of the rewrites: the user-level rewrites of the base, its canonical
// form, and the internal rewrites of the copy that the base feature graph is built on.
// Every step does nothing when the request has no base.

#include <string>
#include <string_view>

#include "lumora/_engine/components/translator/rewrites/rewrite_variants.hpp"
#include "lumora/_engine/components/translator/translation/base_state.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::rewrites {

// The user-level rewrites on the base, each recorded, then a refresh.
void apply_user_level_rewrites(BaseState& state);
// The canonical base for the language, with the validations around it.
void compute_canonical_base(BaseState& state);
// The refusal of a feature that a TRANSFORM's inner query names, as it writes it, and that
// varies with the outer row: TRANSFORM-FORBIDDEN-OUTER-FEATURE with the name under `key`. Under
// kNestedTextKey the request's entry places it where the request writes the name; the inner
// query's own refusal carries it under kOuterFeatureKey instead, so that the inner request
// leaves it unplaced and the nested entry hands it to the enclosing request.
inline constexpr std::string_view kOuterFeatureKey = "outer_feature";
shared::UserException transform_forbidden_outer_feature(const std::string& name,
                                                        std::string_view key = kNestedTextKey);
// The internal rewrites on a copy of the base, the copy the base feature graph is built on.
void internal_rewrites_for_graph(BaseState& state);

}  // namespace lumora::translator::rewrites
