#pragma once
// The FOR-clause binding validation of a selection: which INPUT features the selection
// needs bound, at the top level of FOR or under NESTED, compared with the bindings the
// FOR clause holds. A disagreement stops the request with a user error whose message
// ends with the "Expected bindings" block.

#include <optional>
#include <string>
#include <vector>

namespace lumora::datamodel {
class LocalFeatures;
}

namespace lumora::actions {

// Called once per SELECT statement with the request's local features (as translated,
// not the canonical base), the FOR CROSS flag, the closure seeds (selected names, then
// the hidden WHERE and ORDER BY names, each once) and the output-data reference.
// Returns when the bindings agree; raises the user error otherwise.
void validate_for_clause_bindings(const datamodel::LocalFeatures& local_features, bool for_cross,
                                  const std::vector<std::string>& closure_seeds,
                                  const std::optional<std::string>& reference);

}  // namespace lumora::actions
