#pragma once
// The EXTEND stage compiler of the template road (stage kinds EXTEND_ROW and
// EXTEND_ARRAY_OF_ROWS) and the output type of EXTEND.
//
// A stage computes one generated EXTEND feature: the base rows (a ROW, or every element of
// an ARRAY(ROW)) are spread into columns named after the features the base fields stand
// for (the BIND TO feature of a VIA field, else the field's upper-cased name), the added
// features are compiled over those columns by a nested compilation, and the results are
// packed back into the widened row or array. Added features that aggregate are computed
// by a nested aggregation grouped on the bound features and joined back per row.

#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/analysis/extend_on_validation.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"

namespace lumora::translator {

// --- base fields and naming -------------------------------------------------------------------

// The first 8 hexadecimal digits, upper-cased, of the SHA-256 of the feature name: the
// suffix of the stage's generated columns.
std::string _extend_col_suffix(std::string_view feature_final);

// The names of `features_non_affected` that are not added features (the list itself when
// nothing is added).
std::vector<std::string> pass_through_features_excluding_added_overlap(
    const std::vector<std::string>& features_non_affected,
    const std::vector<std::string>& features_external_added);

// The features an inner compilation needs for the anchor: its upstream, the added features
// of EXTEND and RELATED features met on the way, features bound by column sources, entity
// markers and the binders of any of them (a binder of a name of
// `features_with_internal_bindings` is left out), in the source set's order.
datamodel::LocalFeatures get_local_features_dependencies_extend(
    const std::string& feature_name, datamodel::LocalFeatures& local_features,
    const std::vector<std::string>& features_with_internal_bindings = {});

// --- output type ----------------------------------------------------------------------------

// The type of an EXTEND feature without ON: the base row widened by one field per added
// feature (its AS name, else its name), typed over the request's features. An EXTEND
// whose ON form is active is typed by query_extend_on_return_output_type.
datamodel::TypePtr compute_extend_output_type(const std::string& feature_final,
                                              datamodel::LocalFeatures& local_features);

// The type of an EXTEND ... ON: the base row widened by one field per AS name, typed from
// the outputs of its inner query compiled for inference. Writes the inner catalogue into
// an empty "catalog" parameter of the feature (so that its stage cuts the same one) and
// the type into the feature. `caller` names who asks, in the debug records.
datamodel::TypePtr query_extend_on_return_output_type(const std::string& feature_name,
                                                      datamodel::LocalFeatures& local_features,
                                                      const std::string& caller);

// --- the stage ------------------------------------------------------------------------------

std::string query_extend(const std::string& feature_final, datamodel::LocalFeatures& local_features,
                         const StageParams& jinja_params,
                         const std::vector<std::string>& features_non_affected);

}  // namespace lumora::translator
