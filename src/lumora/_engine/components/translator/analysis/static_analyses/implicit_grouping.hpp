#pragma once
// Aggregate-grain validation of one selection, before its SQL is planned: a bare
// aggregate (one without GROUP BY keys) beside row-level outputs, or alone under a WHERE
// that filters rows, has no single total and is refused; then the presentation-grain
// check runs; outside a TRANSFORM a WHERE must read nothing finer than the GROUP BY of
// each selected aggregate (it filters the grouped rows); and the inner query of a TRANSFORM
// must group all its aggregates by the same keys, its WHERE row keys among them. Each
// failure is a UserException raised at once.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"

namespace lumora::datamodel {
class LocalFeatures;
}

namespace lumora::translator::static_analyses {

using NameSet = std::set<std::string>;

// The entry the selection handler calls for every selection it compiles.
void validate_aggregate_grain(
    datamodel::LocalFeatures& local_features, const datamodel::QueryAttributes& query_attributes,
    bool in_transform_u = false,
    const std::optional<std::vector<std::string>>& user_select_feature_names = std::nullopt);

// Whether everything upstream of the names (all features of the set) is in the set,
// dependencies read with feature literals not followed: the walk of
// memoised_upstream_without_loading (the same lists asked for in the same order, so the
// same first failing rule), without a memo and without listing the names, for a caller that
// reads no list afterwards.
bool upstream_held_in_set(const std::vector<std::string>& names,
                          datamodel::LocalFeatures& local_features);

// The SELECT aggregate rules.
void _validate_presentation_aggregates(datamodel::LocalFeatures& local_features,
                                       const datamodel::QueryAttributes& query_attributes,
                                       bool in_transform_u = false);
// Upper-cased names of the selected features that directly wrap an aggregate.
NameSet _select_aggregate_names(const datamodel::QueryAttributes& query_attributes,
                                datamodel::LocalFeatures& local_features);
// Upper-cased names of the selected row-level outputs, in SELECT order, repeats kept;
// `select_aggregates` is _select_aggregate_names of the same query.
std::vector<std::string> _presentation_non_aggregate_select_names(
    const datamodel::QueryAttributes& query_attributes, datamodel::LocalFeatures& local_features,
    bool in_transform_u, const NameSet& select_aggregates);

// --- classification of features with respect to aggregation -------------------------------
// A plain aggregate, or a feature with a plain aggregate among its direct dependencies.
bool _directly_wraps_aggregate(const std::string& feature_name,
                               datamodel::LocalFeatures& local_features);
// The aggregate a selected feature stands for (itself when it is one or wraps none).
std::string _resolve_select_aggregate_feature(const std::string& select_feature_name,
                                              datamodel::LocalFeatures& local_features);
// Upper-cased names of what the aggregate measures: its direct dependencies less GROUP BY
// keys, constants, aggregates and window functions.
NameSet _aggregate_direct_input_names(const std::string& aggregate_feature_name,
                                      datamodel::LocalFeatures& local_features);
// Whether the row-level outputs feed the aggregate's measure (one level deep each side;
// two or more outputs always do).
bool _non_aggregate_overlaps_aggregate_measure(const std::vector<std::string>& non_aggregate_select,
                                               const std::string& aggregate_feature_name,
                                               datamodel::LocalFeatures& local_features);
// Whether every dependency path ends at an aggregate, a window function or a constant.
bool _is_aggregate_derived_expression(const std::string& feature_name,
                                      datamodel::LocalFeatures& local_features,
                                      std::set<std::string>* stack = nullptr);
// Whether every dependency path ends at one of the selection's own aggregates.
bool _depends_only_on_select_aggregates(const std::string& feature_name,
                                        const NameSet& select_aggregate_names,
                                        datamodel::LocalFeatures& local_features);
// Upper-cased names of the row-level SELECT features (scalar-safe ones left out).
std::vector<std::string> _non_aggregate_select_names(
    const datamodel::QueryAttributes& query_attributes, datamodel::LocalFeatures& local_features);

// --- WHERE analysis and the TRANSFORM group-key checks -------------------------------------
// Whether the WHERE clause filters rows before aggregation.
bool _where_references_row_level(const datamodel::QueryAttributes& query_attributes,
                                 datamodel::LocalFeatures& local_features);
// The features through which the WHERE clause filters rows, with their upstream features.
NameSet _where_row_keys(const datamodel::QueryAttributes& query_attributes,
                        datamodel::LocalFeatures& local_features);
// Upper-cased names of an aggregate's GROUP BY keys; empty without GROUP BY.
NameSet _group_by_keys(const std::string& feature_name, datamodel::LocalFeatures& local_features);
void _validate_transform_mixed_group_keys(datamodel::LocalFeatures& local_features,
                                          const datamodel::QueryAttributes& query_attributes);

}  // namespace lumora::translator::static_analyses
