#pragma once
// The presentation-grain check of a selection: the selection's presentation features must
// share one grouping grain.

#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"

namespace lumora::datamodel {
class LocalFeatures;
}

namespace lumora::translator::static_analyses {

// Not written yet: a named step that checks nothing.
void validate_presentation_grain(
    datamodel::LocalFeatures& local_features, const datamodel::QueryAttributes& query_attributes,
    bool in_transform_u = false,
    const std::optional<std::vector<std::string>>& user_select_feature_names = std::nullopt);

}  // namespace lumora::translator::static_analyses
