#pragma once
// The FOR-clause binding validation of a selection: which INPUT features the selection
// needs bound, at the top level of FOR or under NESTED, compared with the bindings the
// FOR clause holds. A disagreement stops the request with a user error whose message
// ends with the "Expected bindings" block.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::datamodel {
class LocalFeatures;
}

namespace lumora::actions {

// Called once per SELECT statement with the request's local features (as translated,
// not the canonical base), the FOR CROSS flag, the closure seeds (selected names, then
// the hidden WHERE and ORDER BY names, each once) and the output-data reference.
// Returns when the bindings agree; raises the user error otherwise:
//   "NOT-VALID-FOR-EVALUATION"  a required input is not bound
//   "INPUT-SHOULD-BE-NESTED"    an input consumed only inside subplans is bound at the top
//                               level (and no selected input is bound there)
//   "INPUT-BOUND-AS-NESTED"     an input of the main row grain is bound under NESTED
//   "FOR-CROSS-REQUIRED"        two separate multi-row bindings without FOR CROSS
// The base feature graph of the request is used when set; otherwise a lightweight graph
// of a copy of the local features.
void validate_for_clause_bindings(const datamodel::LocalFeatures& local_features, bool for_cross,
                                  const std::vector<std::string>& closure_seeds,
                                  const std::optional<std::string>& reference);

// Whether the nested compilation under this reference path (outermost first, joined by
// ".") is exempt from the validation: a few whole paths, a set of last segments, and
// last segments with one of four prefixes. No reference, or an empty one, is not exempt.
bool reference_skips_for_binding_validation(std::string_view reference);
bool reference_skips_for_binding_validation(const std::optional<std::string>& reference);

// Every bind target of every BIND-family binding exists, locally or in the registry;
// otherwise the user error "BIND-TARGET-FEATURE-NOT-FOUND" for the first missing one.
void validate_bind_target_features(const datamodel::LocalFeatures& local_features);

// Installs the reference exemptions as the query plan's (in place of its default, which
// exempts nothing) and the bind-target check as the feature set's
// "validate_bind_target_features" operation (unless one is registered already).
void install_for_clause_binding_services();

}  // namespace lumora::actions
