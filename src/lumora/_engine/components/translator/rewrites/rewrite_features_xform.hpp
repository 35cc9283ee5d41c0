#pragma once
// The stage-preparation rewrites of the aggregate and array-transform stages: aggregates
// that share a grouping computed together, the aggregates of a TRANSFORM's inner query
// governed by that query's clauses, and the aggregation keys of TRANSFORM_U and
// ARRAY_MERGE_JOIN features.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_extend.hpp"

namespace lumora::translator::rewrites {

// A member's copy and its field in the AGGREGATE feature's row are both named by
// feature_to_feature_ref (the EXTEND rewrite's rule, one for all).
// The hash of the grouping's feature names, sorted and joined by ", ".
std::string _group_by_to_group_by_ref(const datamodel::ExprPtr& group_by,
                                      const datamodel::LocalFeatures& local_features);
// Whether features of the function are the aggregates that the rewrite below groups.
bool is_grouped_aggregate_function(std::string_view function);
// Every group of two or more aggregates of the structural closure that share a grouping
// becomes one AGGREGATE feature ("AGGREGATE_" and the grouping's hash) holding copies of
// the members; each member's name then holds an EXTRACT of its field.
void rewrite_features_agg_full_table(datamodel::LocalFeatures& local_features);

// The aggregates of the structural closure take the query's GROUP BY and WHERE; without
// any aggregate the placeholder "FAKE_AGGREGATION_METRIC" (SUM of 1 over the query's
// grouping) is added. Returns the features the query's result needs: the selection, the
// WHERE and HAVING features and the ORDER BY features, each once.
std::vector<std::string> rewrite_features_agg_transform(
    datamodel::LocalFeatures& local_features, const datamodel::QueryAttributes& query_attributes);

// The functions that bring several rows into a query.
inline constexpr std::array<std::string_view, 5> kMultiRowFunctions = {
    "BIND_COLUMNS", "BIND_VALUES", "BIND_SQL", "BIND_SQL_OR", "UNNEST"};
// Whether a feature of the full closure has one of these functions.
bool has_multi_row_source_in_query(const datamodel::LocalFeatures& local_features);
// TRANSFORM_U features get `feature_keys`: the KEY feature when given, else the keys of
// `grouped_stage_keys`, else none and `one_value` for an array of totals alone, else the
// INPUT features upstream and the windows read other than through an aggregate, and after
// them the imports that `import_reads_rows`;
// "TRANSFORM-MISSING-AGGREGATION-KEY" when there is none of these and the query has a
// multi-row source. The keys are appended to the intermediary nodes.
void rewrite_features_transform_u(datamodel::LocalFeatures& local_features);
// A TRANSFORM_U that imports a value of the outer rows which nothing else of the set reads
// (an import reached through the IMPORT alone) takes it as a key at once, before the feature
// graph and the stage preparations: the value is then a column of the outer query, computed
// by its own stage (a lookup, a walk) like any feature the selection reads.
void bring_row_imports_into_closure(datamodel::LocalFeatures& local_features);
// The GROUP BY keys of the aggregates a feature is computed from, when every input it reaches
// lies behind grouped aggregates (an array made by ARRAY_AGG ... GROUP BY G, or a formula over
// such aggregates): such a feature holds one value for each group, and a stage over it gathers
// its rows by those keys and not by the inputs behind the aggregates, which would keep a row
// for each input row of a group, each with the group's result. None when the feature reaches
// an input, a window or a row source other than through an aggregate (each differs from row
// to row), or reads no grouped aggregate.
std::optional<std::vector<datamodel::FeatureName>> grouped_stage_keys(
    const datamodel::FeatureName& name, datamodel::LocalFeatures& lf);
// Whether a feature a TRANSFORM imports is a value of the outer rows (it reads an input, a
// row source, an aggregate or a window) rather than a definition of constants that the inner
// query copies: such an import is carried into the inner query as a key (the rows of one
// value of it are transformed together) and not copied.
bool import_reads_rows(const datamodel::FeatureName& name, datamodel::LocalFeatures& lf);
// ARRAY_MERGE_JOIN_FN features get `feature_keys` as a TRANSFORM without KEY does.
void rewrite_features_array_merge_join(datamodel::LocalFeatures& local_features);

// The functions of the array stages that list_array_stage_nodes lists.
inline constexpr std::array<std::string_view, 5> kArrayStageFunctions = {
    "UNNEST", "TRANSFORM_U", "TRANSFORM_L", "TRANSFORM_C", "ARRAY_MERGE_JOIN_FN"};
// The layering computes the features of the structural closure that it reads only from
// the set's own lists: each UNNEST, TRANSFORM_U, TRANSFORM_L and ARRAY_MERGE_JOIN_FN
// feature alone on its layer (isolated) and the arrays it reads before it (intermediary).
void list_array_stage_nodes(datamodel::LocalFeatures& local_features);

// Fills the AGG_FULL_TABLE, TRANSFORM_U and ARRAY_MERGE_JOIN slots of the stage-preparation
// table (empty slots only).
void install_transform_rewrites();

}  // namespace lumora::translator::rewrites
