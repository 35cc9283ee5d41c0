#pragma once
// A feature made from arguments already in hand plus further fields given by name, for
// makers that hold most fields as plain values and a few as a dictionary.

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {

// create_feature_or_raise of `args` after each entry of the dictionary `more_fields` is
// read into them as create_feature_or_raise_from_dict reads its entries (the same field
// errors, raised first); an entry replaces the argument of its field.
Feature create_feature_or_raise_with_fields(FeatureArgs args, const pycompat::Value& more_fields);

}  // namespace lumora::datamodel
