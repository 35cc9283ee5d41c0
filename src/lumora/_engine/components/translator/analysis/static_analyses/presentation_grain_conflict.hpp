#pragma once
// The presentation-grain check of a selection: the features that SELECT shows and that
// WHERE and ORDER BY reference must share one grouping grain once an aggregate's GROUP BY
// defines the grain of one of them. A grain is the list of the grouping keys' labels;
// two grains are the same when they hold the same labels. A conflict is the user error
// PRESENTATION_GRAIN_CONFLICT naming two SELECT features, or a clause and one reference.

#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"

namespace lumora::datamodel {
class LocalFeatures;
}

namespace lumora::translator::static_analyses {

void validate_presentation_grain(
    datamodel::LocalFeatures& local_features, const datamodel::QueryAttributes& query_attributes,
    bool in_transform_u = false,
    const std::optional<std::vector<std::string>>& user_select_feature_names = std::nullopt);

}  // namespace lumora::translator::static_analyses
