#include "lumora/_engine/components/actions/for_clause_bindings.hpp"

namespace lumora::actions {

// Named hook: the validation is not built yet, so every FOR clause is accepted.
void validate_for_clause_bindings(const datamodel::LocalFeatures& /*local_features*/,
                                  bool /*for_cross*/,
                                  const std::vector<std::string>& /*closure_seeds*/,
                                  const std::optional<std::string>& /*reference*/) {}

}  // namespace lumora::actions
