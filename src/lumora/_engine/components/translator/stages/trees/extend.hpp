#pragma once
// EXTEND on the tree road: the stage builders of EXTEND_ROW and EXTEND_ARRAY_OF_ROWS, the
// node builders that hold every dialect difference of an extended row or array, and the
// emission tails that turn the EXTEND compiler's inner query trees into the stage's CTEs.
//
// The builder compiles nothing itself: it hands the stage to the EXTEND stage compiler of
// the template road with stage parameters that carry a `TreeStage`. The compiler resolves the
// EXTEND feature, compiles its inner query in tree mode and calls one tail; the tail registers the
// inner tree unchanged and the stage's own CTEs on the tree plan, writes the main CTE's name into
// `TreeStage::main_name` and returns the empty text.
//
// Every tail reads from the stage parameters the tree stage (plan, context, resolver of
// other layers' names), "cte_prefix", "layer", "cte_type" and "feature_name_for_stage"
// (the label of its CTEs; the EXTEND feature when empty). An inner tree that is null is
// an application error whose code ends in "-NO-INNER-TREE", raised before anything is
// registered.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/components/translator/stages/trees/create.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/trees/stage_plan.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator {
struct ExtendStage;
}

namespace lumora::sqlg {

// --- stage builders ------------------------------------------------------------------------

// The stage compiler that an EXTEND stage of the tree road runs: the template road's
// EXTEND compiler, which hands its inner query to one of the tails below.
using ExtendStageCompiler = std::function<std::string(
    const FeatureName& feature_final, datamodel::LocalFeatures& local_features,
    const translator::StageParams& params, const std::vector<std::string>& features_non_affected)>;
// One EXTEND_ROW or EXTEND_ARRAY_OF_ROWS stage: the stage parameters of the tree road (the
// "CTE_" prefix, the stage's layer as layer and last layer, no flat plan, the root-plan
// flag, the expression renderer of the context) handed to `compile` with a copy of the
// feature set and the stage's reported features. Returns the main CTE's name that the tail
// recorded; "EXTEND-TREE-NO-MAIN-CTE" when no tail ran.
std::string build_extend_stage(const translator::QueryPlanStage& stage, const SqlgContext& ctx,
                               StagePlanSqlglot& plan, const std::optional<std::string>& prev_cte,
                               const ExtendStageCompiler& compile);

// --- row helpers ----------------------------------------------------------------------------

// The dialect's row constructor over the field values in order: an unnamed STRUCT on
// BigQuery, ROW(...) elsewhere.
sqltree::NodePtr extend_row_value(const SqlgContext& ctx, sqltree::NodeList field_exprs);
// The EXTEND feature's new row, cast to its type. DataFusion builds a NAMED_STRUCT of the
// type's lower-cased field names (its anonymous rows name their fields c0, c1, ...); a
// count that differs from the type's fields is "EXTEND-ROW-FIELD-COUNT-MISMATCH" there.
// Where the condition `null_when` (when given) holds, the row is NULL.
sqltree::NodePtr extend_row_cast(const SqlgContext& ctx, const FeatureName& feature_final,
                                 sqltree::NodeList field_exprs,
                                 sqltree::NodePtr null_when = nullptr);
// One field of a row column of a table alias: alias."column"['field'] on DataFusion,
// alias."column".field elsewhere (the field in the dialect's row-field form).
sqltree::NodePtr extend_row_field_from_table(const SqlgContext& ctx, std::string_view base_column,
                                             std::string_view field_name,
                                             std::string_view table_alias);

// --- array helpers --------------------------------------------------------------------------

// One element of the rebuilt array from the columns of `features_external`, in order: a
// NAMED_STRUCT of the element type's lower-cased field names on DataFusion, the row value
// elsewhere.
sqltree::NodePtr extend_array_element_row(const SqlgContext& ctx, const FeatureName& feature_final,
                                          const std::vector<std::string>& features_external);
// ARRAY_AGG(element ORDER BY ordinality).
sqltree::NodePtr extend_array_of_rows_ordered_agg(const SqlgContext& ctx,
                                                  const FeatureName& feature_final,
                                                  const std::vector<std::string>& features_external,
                                                  std::string_view ordinality_col);
// The same restricted to positions above 0: a FILTER clause, or on BigQuery an IF inside
// an aggregate that ignores NULLs. An element whose column `null_col` (when named) holds
// TRUE is NULL (BigQuery's arrays hold no NULL).
sqltree::NodePtr extend_array_of_rows_filtered_agg(
    const SqlgContext& ctx, const FeatureName& feature_final,
    const std::vector<std::string>& features_external, std::string_view ordinality_col,
    std::string_view null_col = {});
// COALESCE(CAST(agg AS T), CAST([] AS T)) for the feature's type T.
sqltree::NodePtr extend_array_of_rows_coalesce_empty(const SqlgContext& ctx,
                                                     const FeatureName& feature_final,
                                                     sqltree::NodePtr array_agg);

// --- EXTEND ... ON over ARRAY(ROW) ----------------------------------------------------------

// The element count of an array column.
sqltree::NodePtr extend_on_array_length(const SqlgContext& ctx, sqltree::NodePtr array);
struct ElementFieldRef {
  std::string base_column;
  std::string ordinality_column;
  std::string base_table;
  std::string ordinality_table;
  std::string field_name;
};
// One field of the element of base_table.base_column at the 1-based position held in
// ordinality_table.ordinality_column (the bare column without a table); NULL for position 0.
sqltree::NodePtr extend_on_array_element_field(const SqlgContext& ctx, const ElementFieldRef& ref);

struct UnnestedDataArgs {
  const SqlgContext& ctx;
  std::string previous_layer;
  std::string base_name;
  std::vector<datamodel::RowField> base_fields;
  std::vector<std::string> features_non_affected;
  std::string unique_id_col;
  std::string ordinality_col;
  std::string composite_key_col;
  // Per base field, the column that holds it.
  std::vector<std::string> element_field_cols;
  // The column that tells a NULL element.
  std::string null_element_col;
};
// One row per base row and position 0..n (0 carries no element): the base row's number,
// the position, the exploded row's number, the carried features and one column per base
// field. DataFusion: a UNION ALL of one NULL row per base row and the zipped elements.
sqltree::NodePtr extend_on_unnested_data_tree(const UnnestedDataArgs& args);
// The rebuilt ARRAY(ROW) of one group from the row fields, ordered by
// ordinality_table.ordinality_col, positions above 0 only, empty (not NULL) without one.
sqltree::NodePtr extend_on_filtered_row_agg(const SqlgContext& ctx,
                                            const FeatureName& feature_final,
                                            sqltree::NodeList row_field_exprs,
                                            std::string_view ordinality_col,
                                            std::string_view ordinality_table,
                                            sqltree::NodePtr null_when = nullptr);

struct OnMainTreeArgs {
  const SqlgContext& ctx;
  std::string feature_final;
  std::string unnested_data_name;
  std::string inner_agg_name;
  std::vector<datamodel::RowField> base_fields;
  std::vector<std::string> as_field_names;
  std::vector<std::string> features_non_affected;
  std::string unique_id_col;
  std::string ordinality_col;
  std::string composite_key_col;
  std::string unnested_data_id;
  std::vector<std::string> element_field_cols;
  std::string null_element_col;
};
// The exploded rows LEFT JOINed to the inner aggregation on the exploded row's number,
// grouped back by the base row: its id, the carried features, the rebuilt array.
sqltree::NodePtr extend_on_main_tree(const OnMainTreeArgs& args);

// --- emission tails -------------------------------------------------------------------------

// The columns of one EXTEND stage that the tails read (the EXTEND compiler's resolution).
struct ExtendStageColumns {
  std::vector<std::string> features_non_affected;
  // The base row's field names, and per field the feature that stands for it.
  std::vector<std::string> features_external_base_fields;
  std::vector<std::string> features_external_base_features;
  std::vector<std::string> features_external_added;
  std::string unique_id_col;
  std::string ordinality_col;
  std::string null_base_col;
};

// What the EXTEND ... ON roads computed for their inner aggregation.
struct ExtendOnInnerContext {
  std::string base_name;
  std::vector<datamodel::RowField> base_fields;
  std::vector<std::string> as_field_names;
  // ROW bases: the grain keys that the previous CTE and the inner aggregation share.
  std::vector<std::string> outer_key_features;
  // ARRAY(ROW) bases.
  std::string unique_id_col;
  std::string ordinality_col;
  std::string composite_key_col;
  std::string unnested_data_id;
  // Per base field, the column of the unnested data that holds it, and the column that tells
  // a NULL element (kept NULL in the widened array).
  std::vector<std::string> element_field_cols;
  std::string null_element_col;
};

// The unnested data and the main body of EXTEND ... ON over ARRAY(ROW) for the stage's
// columns: the previous layer's rows exploded, and the exploded rows joined to the inner
// aggregation and packed back (the CTEs named as the caller's plan names them).
sqltree::NodePtr extend_on_unnested_data_of(const SqlgContext& ctx, const ExtendOnInnerContext& c,
                                            std::string previous_layer,
                                            const std::vector<std::string>& features_non_affected);
sqltree::NodePtr extend_on_main_of(const SqlgContext& ctx, const ExtendOnInnerContext& c,
                                   const FeatureName& feature_final, std::string unnested_data_name,
                                   std::string inner_agg_name,
                                   const std::vector<std::string>& features_non_affected);

// The name hint of the ON road's unnested-data CTE for the stage: the inner aggregation
// reads that CTE under this name, which the plan gives it when the hint is free.
std::string extend_on_unnested_data_hint(const translator::StageParams& jinja_params);

// EXTEND_ROW without aggregation: the inner query (_base_other_key) and a projection of
// the carried features (read under their outer renames) and the cast row of the base
// features and the added features.
std::string emit_extend_row_without_aggregation_sqlglot(
    const translator::StageParams& jinja_params, const sqltree::NodePtr& inner_tree,
    const FeatureName& feature_final, const ExtendStageColumns& columns,
    const std::map<std::string, std::string>& outer_renames);
// EXTEND_ARRAY_OF_ROWS without aggregation: the inner query (_base_other_key) regrouped by
// the base row's id into the rebuilt array, carried features through ANY_VALUE.
std::string emit_extend_array_of_rows_without_aggregation_sqlglot(
    const translator::StageParams& jinja_params, const sqltree::NodePtr& inner_tree,
    const FeatureName& feature_final, const ExtendStageColumns& columns,
    const std::map<std::string, std::string>& outer_renames);
// EXTEND_ROW with aggregation: the inner aggregation (_base_aggregation) LEFT JOINed to the
// previous layer on the binding fields of the base row, (field, feature) pairs in order;
// the row of the base row's own fields and the aggregated added features.
std::string emit_extend_row_with_aggregation_sqlglot(
    const translator::StageParams& jinja_params, const sqltree::NodePtr& inner_tree,
    const FeatureName& feature_final, const ExtendStageColumns& columns,
    const std::string& base_feature_name,
    const std::vector<std::pair<std::string, std::string>>& binding_field_to_feature);
// EXTEND_ARRAY_OF_ROWS with aggregation: the numbered base rows (_base_original), the inner
// aggregation (_base_aggregation), its rows regrouped per base row (_base_grouped) and the
// base rows LEFT JOINed to their arrays, empty arrays where none came back.
std::string emit_extend_array_of_rows_with_aggregation_sqlglot(
    const translator::StageParams& jinja_params, const sqltree::NodePtr& inner_tree,
    const FeatureName& feature_final, const ExtendStageColumns& columns,
    const std::map<std::string, std::string>& outer_renames);
// EXTEND_ARRAY_OF_ROWS with an inner aggregation that yields one row per bound key (the
// EXTEND compiler's form): the stage's element rows (its element query, _base_elements)
// LEFT JOINed to the aggregation (_base_aggregation) on the bound features, then packed
// back as without aggregation (_base_other_key and the main CTE). The base rows are
// numbered once, in the element query. An element query the tree reader cannot parse stays
// verbatim ("EXTEND-ELEMENTS-PARSE-FAILED" when the tree is rendered for another dialect).
std::string emit_extend_array_of_rows_joined_aggregation_sqlglot(
    const translator::StageParams& jinja_params, const sqltree::NodePtr& inner_tree,
    const FeatureName& feature_final, const ExtendStageColumns& columns,
    const std::map<std::string, std::string>& outer_renames, const std::string& elements_sql,
    const std::vector<std::string>& bound_features);
// EXTEND ... ON over a ROW: the inner aggregation (_inner_agg) LEFT JOINed to the previous
// layer on the outer keys; the row of the base fields and the added fields.
std::string emit_extend_on_row_sqlglot(const translator::StageParams& jinja_params,
                                       const FeatureName& feature_final,
                                       const ExtendOnInnerContext& inner_context,
                                       const sqltree::NodePtr& inner_tree,
                                       const std::vector<std::string>& features_non_affected);
// EXTEND ... ON over an ARRAY(ROW): the unnested data (_unnested_data), the inner
// aggregation (_inner_agg) and the main tree that rebuilds the arrays.
std::string emit_extend_on_array_of_rows_sqlglot(
    const translator::StageParams& jinja_params, const FeatureName& feature_final,
    const ExtendOnInnerContext& inner_context, const sqltree::NodePtr& inner_tree,
    const std::vector<std::string>& features_non_affected);

// --- the EXTEND compiler's side -------------------------------------------------------------

// The columns and outer renames of a stage as the EXTEND compiler resolved it.
ExtendStageColumns extend_stage_columns(const translator::ExtendStage& stage);
std::map<std::string, std::string> extend_outer_renames(const translator::ExtendStage& stage);
// The tail of the road without aggregation for the stage's kind (ROW or ARRAY(ROW)), over
// the inner compilation's tree.
std::string emit_extend_without_aggregation_for_stage(const translator::StageParams& jinja_params,
                                                      const FeatureName& feature_final,
                                                      const translator::ExtendStage& stage,
                                                      const sqltree::NodePtr& inner_tree);
// The tail of the road with aggregation for the stage's kind, over the inner aggregation's
// tree (one row per bound key), joined back on the (VIA field, BIND TO feature) pairs: a
// ROW stage to the previous layer, an ARRAY(ROW) stage to its element rows (the text of
// `elements_sql`, the stage's element query).
std::string emit_extend_with_aggregation_for_stage(
    const translator::StageParams& jinja_params, const FeatureName& feature_final,
    const translator::ExtendStage& stage, const sqltree::NodePtr& inner_tree,
    const std::vector<std::pair<std::string, std::string>>& binding_field_to_feature,
    const std::string& elements_sql);

}  // namespace lumora::sqlg
