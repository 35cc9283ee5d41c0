#pragma once
// What the RELATED_EXTEND rewrite and the RELATED batching rewrite share: the working copy
// their lookups read, the features they generate and the aggregates they search.

#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::rewrites {

// A set over the same feature objects (a copy of the map, not of the features), with the
// compile-time constants and the target: storing into the original set leaves it as it was.
datamodel::LocalFeatures related_working_copy(const datamodel::LocalFeatures& local_features);

// {"feature_name": name, "feature_label": its label}.
pycompat::Value related_error_extensions(std::string_view feature_name,
                                         const datamodel::LocalFeatures& local_features);

// A generated feature of exactly these parameters.
datamodel::Feature related_generated_feature(datamodel::FeatureName name, std::string function,
                                             datamodel::Params params,
                                             const datamodel::UnnamedDependencies& unnamed);
// ROW_CONSTRUCTOR of the expressions under the field names.
datamodel::Feature related_row_feature(datamodel::FeatureName name,
                                       std::vector<datamodel::ExprPtr> expressions,
                                       const std::vector<std::string>& fields,
                                       const datamodel::UnnamedDependencies& unnamed);
// EXTRACT of one field of `base` in OPERATOR mode.
datamodel::Feature related_extract_feature(datamodel::FeatureName name,
                                           const datamodel::FeatureName& base, std::string field,
                                           const datamodel::UnnamedDependencies& unnamed);

// The aggregates of the set at the feature itself, then upstream of it in walk order
// (feature literals not followed); registry-only features are left out.
std::vector<datamodel::FeatureName> local_aggregates_from(std::string_view feature_name,
                                                          datamodel::LocalFeatures& local_features);

// The key by which a RELATED aggregation without BIND TO looks up what it adds (`add`), whose
// GROUP BY key is `grouping_key`: that key when `add` holds one value per it; else another
// GROUP BY key of the aggregates at or upstream of `add` for which it does (a finer key, which
// the coarser one is a lookup of); else none, and the lookup is keyed by the entity's input, as
// a lookup of a row value is. Keyed by a key within whose groups `add` varies, one outer row
// would meet several values.
std::optional<datamodel::FeatureName> related_aggregation_key(
    const datamodel::FeatureName& add, const datamodel::FeatureName& grouping_key,
    datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator::rewrites
