#pragma once
// The stage compilers of UNNEST and the TRANSFORM family on the template road (with their
// hand-over to the tree road), the TRANSFORM_C packing of a whole compilation, and the
// output types and inner fields that type inference asks of the TRANSFORM family.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/query.hpp"

namespace lumora::translator {

// One UNNEST stage: the carried features and one row per element of the base array.
// "UNSUPPORTED-LANGUAGE-FOR-UNNEST" on the template road for a dialect other than DuckDB,
// DataFusion and Trino.
std::string query_unnest(const std::string& feature_final, const StageParams& jinja_params,
                         const datamodel::LocalFeatures& local_features,
                         const std::vector<std::string>& features_non_affected);

// Registers the UNNEST, TRANSFORM_L and TRANSFORM_U stage compilers, the tree-road
// builders of UNNEST and TRANSFORM_U, the TRANSFORM_L field hooks of type inference and
// the TRANSFORM_C packing (empty slots only). Once per process.
void install_array_transform_stages();

}  // namespace lumora::translator
