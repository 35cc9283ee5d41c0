#pragma once
// Features made straight into their shared handles, without moving the whole record from a
// temporary into the handle's block.

#include <initializer_list>
#include <string_view>
#include <utility>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::datamodel {

// The deep copy of a feature, for the feature set's copies: the same copy as
// Feature::deep_copy.
FeaturePtr deep_copy_shared(const Feature& feature);

// The feature of a name, a function and parameters known to be valid (neither text empty,
// every parameter named and set, the names distinct), as the rewrites make them: what
// create_feature_or_raise makes of them (the type unknown when none is given, every other
// field as a feature starts), without its checks.
FeaturePtr shared_feature_of(FeatureName name, std::string function, Params params,
                             TypePtr type = nullptr);
FeaturePtr shared_feature_of(FeatureName name, std::string function,
                             std::initializer_list<std::pair<std::string_view, ExprPtr>> params);

}  // namespace lumora::datamodel
