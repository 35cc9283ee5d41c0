#pragma once
// The stored form of expressions in the registry database. One expression is one
// dictionary with at most three keys, in this order:
//   "kind"   the expression kind's name (always)
//   "type"   the expression's type in the query language's form (when it has a type)
//   "value"  a literal's value, an identifier's name, the list of an array's element
//            dictionaries, or a type literal's denoted type written as text
// This is a persisted format: what is written here must stay readable.
//
// Parameter maps (name to expression) are stored as dictionaries from the same names to
// expression dictionaries, in the map's order.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/features/models.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {

using ParamName = std::string;
// The ordered parameter map of the feature model.
using ParamExprs = Params;

// The expression dictionary. A null expression is "EXPR-MUST-BE-AN-EXPR"; a kind that
// has no stored form is "EXPR-NOT-SUPPORTED-FOR-SERIALIZATION".
pycompat::Value expr_to_dict(const ExprPtr& expr);
// The expression of a dictionary: "EXPR-NOT-SUPPORTED" when "kind" is absent (or
// "value", for a kind other than EMPTY), "TYPE-NOT-SUPPORTED" for a kind that cannot
// be read (CATALOG, ROW, anything else). Elements that are no dictionaries, and a
// value that is not a dictionary, are TypeErrors; a LITERAL without "type" is a
// KeyError.
ExprPtr dict_to_expr(const pycompat::Value& expr_as_dict);

pycompat::Value params_expr_to_params_dict(const ParamExprs& params);
// An absent map (None) gives an empty one; names must be texts.
ParamExprs params_dict_to_params_expr(const pycompat::Value& params);

}  // namespace lumora::datamodel

namespace lumora::datamodel {

// --- features and their registry rows ----------------------------------------------------
//
// A persisted feature is a `features` row (what the user defined) and a
// `features_computed` row (what the compiler worked out), with the same id. Unnamed
// dependencies travel inside the `features` row, one entry per dependency holding every
// declared field of the feature record: "params" as stored parameter maps, the type as
// query-language text, the id as text, the other fields in their JSON forms.

// The direct dependencies (depth 1) of `feature`, other than itself, that are INPUT features
// of `local_features`, sorted: the inputs column of its computed row.
std::vector<std::string> direct_input_names(const Feature& feature,
                                            const LocalFeatures& local_features);

// The `features` row of a feature. "FEATURE-ID-REQUIRED" without an id. The project is
// that of the request's identity (the empty text without one).
SQLMFeature Feature_to_SQLMFeature(const Feature& feature);
// The `features_computed` row. "FEATURE-ID-REQUIRED", "FEATURE-TYPE-REQUIRED",
// "FEATURE-DEPENDENCIES-REQUIRED", checked in that order. `inputs` lists, sorted, the
// direct dependencies (depth 1) other than the feature itself that are INPUT features of
// `local_features`. A type whose text does not read back equal is logged and kept.
SQLMFeatureComputed Feature_to_SQLMFeatureComputed(const Feature& feature,
                                                   const LocalFeatures& local_features);
// The feature of two rows. "UNNAMED-DEPENDENCIES-MUST-BE-A-DICTIONARY" when the stored
// unnamed dependencies are not a map, "SQLM-FEATURE-COMPUTED-DATATYPE-IS-NONE" when the
// computed row has no type.
Feature SQLMFeature_to_Feature(const SQLMFeature& sqlm_feature,
                               const SQLMFeatureComputed& sqlm_feature_computed);

}  // namespace lumora::datamodel
