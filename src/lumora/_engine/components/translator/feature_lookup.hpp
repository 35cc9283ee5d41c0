#pragma once
// The feature lookups the dependency walks, the layering and the scoping helpers make,
// over the request's feature set. No registry store is consulted yet: a name the set
// lacks is not found. The label and location helpers give the texts user errors carry.

#include <string>
#include <string_view>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::lookup {

// The feature, or null. ApplicationException "INVALID-FEATURE-NAME-NOT-VALID" for a name
// that is not a valid feature name.
datamodel::Feature* get_feature_or_none(std::string_view name,
                                        const datamodel::LocalFeatures& local_features);
// The feature; UserException "REGISTRY-FEATURE-NOT-FOUND" when absent.
datamodel::Feature& get_feature(std::string_view name,
                                const datamodel::LocalFeatures& local_features);
const std::string& get_feature_function(std::string_view name,
                                        const datamodel::LocalFeatures& local_features);
// The parameter's expression; ApplicationException "PARAM-NOT-FOUND" when absent.
const datamodel::ExprPtr& get_feature_param(std::string_view name, std::string_view param_name,
                                            const datamodel::LocalFeatures& local_features);
// The type of a parameter's expression (null when it has none).
datamodel::TypePtr get_feature_param_type(std::string_view name, std::string_view param_name,
                                          const datamodel::LocalFeatures& local_features);

// "feature NAME" for a named feature; for a generated name, "unnamed feature defined with
// FORMULA" when the feature keeps its formula, else "an unnamed intermediary feature".
std::string feature_label(std::string_view name, const datamodel::LocalFeatures& local_features);
// A name the parser or the compiler generated ("UNNAMED_..." or "ANONYMOUS_...").
bool is_unnamed_feature_name(std::string_view name);
// The source location of the feature's definition, as user errors carry it.
pycompat::Value feature_location(std::string_view name,
                                 const datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator::lookup
