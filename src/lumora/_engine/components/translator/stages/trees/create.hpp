#pragma once
// Assembly of the query tree, stage by stage: the CTE name resolver, the shared column
// helpers and WHERE predicates, and the trees of the KEYS_AND_INPUTS stage and of the
// AGGREGATE and UNNEST emission tails. Every builder registers its bodies on the tree CTE
// plan and returns the name of its stage's main CTE.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/trees/stage_plan.hpp"

namespace lumora::sqlg {

// The CTE name resolver of one stage: names of other layers' CTEs as the stage's bodies
// refer to them. With a suffix: prefix, layer, "_" and the suffix; the layer below the
// stage: the name the stage loop recorded for it (when there is one); otherwise prefix
// and layer.
class CteNameResolver {
 public:
  CteNameResolver(std::int64_t stage_layer, std::optional<std::string> prev_cte)
      : stage_layer_(stage_layer), prev_cte_(std::move(prev_cte)) {}
  std::string operator()(std::string_view prefix, std::int64_t layer,
                         std::optional<std::string_view> suffix = std::nullopt) const;

 private:
  std::int64_t stage_layer_;
  std::optional<std::string> prev_cte_;
};

// `table.name` with the column name always quoted and the table alias quoted only when
// it needs to be.
sqltree::NodePtr qualified_col(std::string_view name, std::string_view table);
// A table or CTE under an alias.
sqltree::NodePtr aliased_table(std::string_view name, std::string_view alias);
// The predicate of one layer's WHERE (its inner expressions ANDed, left to right), or
// null when there is nothing to filter.
sqltree::NodePtr where_predicates(const ExprPtr& where_for_layer, const SqlgContext& ctx,
                                  std::int64_t layer);

// The KEYS_AND_INPUTS stage: every binding feature of the stage lowered (layer 0, forced
// to display); one feature is the CTE body itself, several are crossed in one SELECT.
// Above the first layer the previous layer's CTE (`prev_cte`) is the first table crossed.
std::string build_keys(const std::vector<std::string>& features_to_compute, const SqlgContext& ctx,
                       StagePlanSqlglot& plan,
                       const std::optional<std::string>& prev_cte = std::nullopt);

// The AGGREGATE tail: the aggregation body (carried items, then the aggregated value
// aliased to the feature, grouped by the carried items) and the main projection over it.
struct AggregateTail {
  StagePlanSqlglot& plan;
  const SqlgContext& ctx;
  std::int64_t layer;
  std::string cte_prefix = "CTE_";
  const CteNameResolver& ph;
  shared::CteTypeEnum cte_type = shared::CteTypeEnum::AGGREGATE;
  std::optional<std::string> feature_name_for_stage;
  // The carried columns are finer than the groups: the aggregation groups by the keys and
  // by `grouped_carried` only, and the previous stage's rows are joined to it on them (see
  // carries_rows_below_its_grain).
  bool joined_to_rows = false;
  // The carried columns the joined aggregation still groups and joins by (those of the
  // enclosing row of a nested query).
  std::vector<ExprPtr> grouped_carried;
  // The joined rows are the previous stage's grouped by the carried items and the keys (an
  // aggregate of groups of its own read at the carried items' grain).
  bool rows_grouped = false;
  // The aggregation reads the previous stage's rows grouped by these columns, one row per
  // group of them (an aggregate of the groups of aggregates: see group_grain_columns).
  std::vector<std::string> grain_columns;
};
std::string emit_aggregate_sqlglot(const AggregateTail& tail, const FeatureName& feature_final,
                                   const std::vector<ExprPtr>& features_non_affected_exprs,
                                   const std::vector<ExprPtr>& features_to_aggregate,
                                   const std::vector<ExprPtr>* fields_aggregate);
sqltree::NodePtr aggregate_struct_tree(const SqlgContext& ctx, const std::vector<ExprPtr>& features,
                                       std::int64_t layer);
sqltree::NodePtr aggregate_main_col(const ExprPtr& item, const SqlgContext& ctx,
                                    std::int64_t layer);
// The identifier expressions in order, the first of each name kept
// ("ITEM-IS-NOT-AN-IDENTIFIER-EXPR" for another kind).
std::vector<ExprPtr> deduplicate_identifier_expr_preserve_order(const std::vector<ExprPtr>& items);

// The UNNEST tail: the carried features and the unnested element named after the
// feature, reading the previous layer's CTE (above layer 0).
struct UnnestTail {
  StagePlanSqlglot& plan;
  const SqlgContext& ctx;
  std::string cte_prefix = "CTE_";
  shared::CteTypeEnum cte_type = shared::CteTypeEnum::UNNEST;
  std::optional<std::string> feature_name_for_stage;
};
std::string emit_unnest_sqlglot(const UnnestTail& tail, const FeatureName& feature_final,
                                const std::string& feature_base,
                                const std::vector<FeatureName>& features_non_affected,
                                std::int64_t layer, const std::optional<std::string>& prev_cte);

}  // namespace lumora::sqlg

namespace lumora::sqlg {

// The RECURSE tail: the body the RECURSE compiler assembled as DuckDB text, read once
// into a tree and registered under "CTE_" and the layer. Text the reader cannot parse
// stays verbatim when the target is DuckDB too; for another target it is the
// application error "RECURSE-PARSE-FAILED" (the target dialect in its extensions).
struct RecurseTail {
  StagePlanSqlglot& plan;
  const SqlgContext& ctx;
  std::int64_t layer;
  std::string cte_prefix = "CTE_";
  shared::CteTypeEnum cte_type = shared::CteTypeEnum::RECURSE;
  std::optional<std::string> feature_name_for_stage;
};
std::string emit_recurse_sqlglot(const RecurseTail& tail, const std::string& main_body,
                                 const std::optional<std::string>& feature_name,
                                 std::string_view mode = "unknown");

}  // namespace lumora::sqlg

#include <map>

#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"

namespace lumora::sqlg {

// The STANDARD stage: one SELECT of the stage's features (those computed here aliased to
// their names), FROM the previous layer's CTE when there is one, filtered by the layer's
// WHERE. A feature that only filters this layer, and that neither the query selects nor
// the next stage reports, is left out.
std::string build_standard(const translator::QueryPlanStage& stage, const SqlgContext& ctx,
                           StagePlanSqlglot& plan, const std::optional<std::string>& prev_cte,
                           const std::vector<translator::QueryPlanStage>& query_plan,
                           const datamodel::QueryAttributes& query_attributes,
                           const std::map<std::int64_t, ExprPtr>& where_by_layer);

}  // namespace lumora::sqlg

#include <functional>

namespace lumora::sqlg {

// The final SELECT over the terminal CTE: the selected expressions aliased to their own
// names, the query's WHERE as one predicate, ORDER BY with directions and NULLS
// placements (stated NULLS FIRST on SQLite when the query gives none), LIMIT and OFFSET
// unless discarded.
sqltree::NodePtr build_final(const SqlgContext& ctx, const std::string& last_cte,
                             std::int64_t final_layer,
                             const datamodel::QueryAttributes& query_attributes,
                             bool discard_limit_offset);

struct CreateQuerySqlglotArgs {
  const std::vector<translator::QueryPlanStage>& query_plan;
  const datamodel::LocalFeatures& local_features;
  const datamodel::QueryAttributes& query_attributes;
  shared::LanguageEnum base_language;
  shared::LanguageEnum sqlg_language;
  const std::vector<FeatureName>& explicit_nodes;
  // The layering's first layer of each feature, read as it is (the context keeps a
  // reference to it for the call).
  const datamodel::OrderedMap<std::int64_t>& layer_for_feature_min;
  // The query's filter split by layer, as the compile step computed it from the same
  // layering and WHERE.
  const std::map<std::int64_t, ExprPtr>& where_by_layer;
  std::int64_t last_layer = 0;
  std::vector<std::string> options;
};
// The stage loop: one context and one plan per query, one builder per stage in plan
// order, then the final SELECT over the last layer's CTE, assembled into one WITH query.
sqltree::NodePtr create_query_sqlglot(const CreateQuerySqlglotArgs& args);

}  // namespace lumora::sqlg

namespace lumora::sqlg {

// The SOURCE stage: the source query generated for the stage's features, its reference
// to the layer below naming the CTE that this plan defines for it, read into one tree in
// the base dialect. Text the reader cannot parse stays verbatim when it is written and
// rendered in one dialect; otherwise it is "SOURCE-PARSE-FAILED".
std::string build_source(const translator::QueryPlanStage& stage, const SqlgContext& ctx,
                         StagePlanSqlglot& plan, const std::optional<std::string>& prev_cte);

}  // namespace lumora::sqlg

namespace lumora::sqlg {

// What a template-road stage compiler receives on the tree road (through its stage
// parameters): the tree plan, the context, the names of the other layers' CTEs, and the
// slot where its tree tail records the name of the stage's main CTE.
struct TreeStage {
  StagePlanSqlglot& plan;
  const SqlgContext& ctx;
  const CteNameResolver& ph;
  std::string main_name;
};

// The stage parameters a template-road compiler reads on the tree road: the stage's
// layer, kind and feature ("TREE-STAGE-WITHOUT-FEATURE" without one), the "CTE_" prefix,
// the base language, the root-plan flag and the tree stage.
translator::StageParams tree_stage_params(const translator::QueryPlanStage& stage,
                                          const SqlgContext& ctx, TreeStage& tree);

// The tree builders of the stage kinds whose resolution is the template-road compiler's:
// each fills stage parameters holding a TreeStage, calls the compiler and returns the
// main CTE's name the compiler's tail recorded.
std::string build_aggregate(const translator::QueryPlanStage& stage, const SqlgContext& ctx,
                            StagePlanSqlglot& plan, const std::optional<std::string>& prev_cte);
std::string build_array_merge_join(const translator::QueryPlanStage& stage, const SqlgContext& ctx,
                                   StagePlanSqlglot& plan,
                                   const std::optional<std::string>& prev_cte);

// --- ARRAY_MERGE tails ----------------------------------------------------------------------

// One merged array: its column, the alias of its unnested rows, the column of the unnested
// element, the column of the element's 1-based position, and the element's row fields.
struct MergeArray {
  std::string name;
  // The array's column inside the stage (array_merge_array_<i>).
  std::string column;
  std::string alias;
  std::string unnested_alias;
  std::string ord_col;
  std::vector<datamodel::RowField> fields;
};
// A non-join field of an array after the first.
struct MergeSubsequentField {
  std::string alias;
  std::string unnested_alias;
  std::string field_name;
};
// What the array merge compiler prepared: the arrays, the join fields (lower case), the
// keys and their columns inside the stage (array_merge_key_<i>), the fields of an output
// element and the carried features (without keys and arrays), which the main projection
// reads from the previous layer's rows.
struct ArrayMergeShape {
  std::string feature_final;
  std::vector<MergeArray> arrays;
  std::vector<std::string> join_field_names;
  std::vector<std::string> features_key;
  std::vector<std::string> key_cols;
  std::vector<datamodel::RowField> output_fields;
  std::vector<MergeSubsequentField> subsequent_non_join_fields;
  std::vector<std::string> features_non_affected_filtered;
};
// The stage's plan, context, layer, prefix, resolver, kind (the caller gives
// ARRAY_MERGE_JOIN) and feature: the same record as the AGGREGATE tail's.
using ArrayMergeTail = AggregateTail;
// The name a carried feature has inside the stage: its rename, looked up exactly, then
// upper-cased, then without regard to case; else the feature's own name.
std::string lookup_outer_rename(const std::map<std::string, std::string>& outer_renames,
                                const std::string& feature);
// The VIA form: one unnested body per array (element and position beside the keys, from one
// row per key of the previous layer), the joined body (the first array's elements
// left-joined with each later array's on the keys and join fields), the re-aggregation (one
// array of packed elements per key, ordered by the positions) and the main projection (each
// row of the previous layer with the merged array of its key, the empty array when there is
// none). Returns the main CTE's name.
std::string emit_array_merge_join_sqlglot(const ArrayMergeTail& tail, const ArrayMergeShape& shape);
// The ON form: the left and the right array's elements beside the keys, each spread into
// one column per field, left-joined on the predicate,
// re-aggregated and projected as in the VIA form. Returns the main CTE's name.
std::string emit_array_merge_on_sqlglot(const ArrayMergeTail& tail, const ArrayMergeShape& shape,
                                        sqltree::NodePtr on_predicate);

}  // namespace lumora::sqlg

namespace lumora::sqlg {

// --- TRANSFORM_U tail -----------------------------------------------------------------------

// What the TRANSFORM_U compiler resolved: the output feature and its element fields, the
// array it transforms, the keys, the features carried through the inner query (and their
// inner names), the reported features read from the input rows, and the inner query's
// tree and attributes.
struct TransformUShape {
  std::string feature_final;
  std::string feature_base;
  std::vector<std::string> features_key;
  std::vector<std::string> features_any_value;
  std::vector<std::string> features_source_outer;
  std::map<std::string, std::string> outer_renames;
  bool inner_has_aggregation = false;
  // Without keys, the array holds one value over all the input rows (a total): SOURCE reads
  // it from one of them, not once for each.
  bool one_value = false;
  // The element number's name inside the inner query (XORD unless a row field has it); the
  // SOURCE column is its lower case, or itself on DataFusion.
  std::string ordinal = "XORD";
  sqltree::NodePtr inner_tree;
  const datamodel::QueryAttributes* inner_query_attributes = nullptr;
  std::vector<datamodel::RowField> list_of_fields_final;
  // The inner query compiled over no rows, when it has a total: the row of an array without
  // elements (ZERO_TRANSFORMATION, packed by ZERO_PACKING).
  sqltree::NodePtr zero_rows_tree;
  const datamodel::QueryAttributes* zero_rows_query_attributes = nullptr;
  bool zero_rows_has_aggregation = false;
  // That query is compiled for each key (it reads a value of the outer rows): it reads one row
  // of each key from "CTE_KEYS_" and the feature, and its packing holds one array per key.
  bool zero_rows_per_key = false;
};
// The stage's plan, context, layer, prefix, resolver, kind and feature.
using TransformUTail = AggregateTail;
// Registers SOURCE (under "CTE_SOURCE_" and the feature, the name the inner tree reads),
// TRANSFORMATION (the inner tree), PACKING and MAIN; returns MAIN's name.
// "TRANSFORM-U-NO-INNER-TREE" without an inner tree; "TRANSFORM-U-NOT-SUPPORTED-DIALECT"
// for a dialect other than DuckDB, Trino, DataFusion and BigQuery.
std::string emit_transform_u_sqlglot(const TransformUTail& tail, const TransformUShape& shape);

}  // namespace lumora::sqlg
