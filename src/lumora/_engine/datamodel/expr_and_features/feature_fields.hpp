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

// The formatting fields of a feature as its maker holds them (null or None for one not
// given).
struct FormattingFields {
  const pycompat::Value* stylistic_form = nullptr;
  const pycompat::Value* chaining_operator = nullptr;
  const pycompat::Value* declaration_order = nullptr;
  const pycompat::Value* query_clause = nullptr;
  const pycompat::Value* stylistic_details = nullptr;
};
// The same as create_feature_or_raise_with_fields with a dictionary of those fields that
// holds the given ones in this order; the arguments are taken over (left moved from), and
// no dictionary is made.
Feature create_feature_or_raise_with_formatting(FeatureArgs& args,
                                                const FormattingFields& formatting);

}  // namespace lumora::datamodel
