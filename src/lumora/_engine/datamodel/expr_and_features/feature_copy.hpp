#pragma once
// The deep copy of a feature made straight into its shared handle, for the feature set's
// copies: the same copy as Feature::deep_copy, without moving the whole record from a
// temporary into the handle's block.

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::datamodel {

FeaturePtr deep_copy_shared(const Feature& feature);

}  // namespace lumora::datamodel
