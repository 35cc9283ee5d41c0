#pragma once
// The lookup the dependency walks make beyond the feature lookups of `model_access`: a
// feature or nothing, with the name checked first.

#include <string_view>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::lookup {

// The feature (the set's, else the open registry store's), or null. ApplicationException
// "INVALID-FEATURE-NAME-NOT-VALID" for a name that is not a valid feature name.
const datamodel::Feature* get_feature_or_none(std::string_view name,
                                              const datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator::lookup
