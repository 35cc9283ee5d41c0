#pragma once
// What the files of the EXTEND stage compiler share: the resolved stage, the stage
// finishing and the pipeline records.

#include <array>
#include <functional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/analysis/extend_on_validation.hpp"
#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/components/translator/stages/templates/extend.hpp"
#include "lumora/_engine/shared/jinja.hpp"

namespace lumora::translator {

// The binders an EXTEND inner feature set recognises.
inline constexpr std::array<std::string_view, 6> kExtendBinderFunctions = {
    "BIND_SQL_OR", "BIND_VALUE", "BIND_VALUES", "BIND_SQL", "BIND_COLUMNS", "BIND_KEYSET"};

// One EXTEND stage as the entry resolved it.
struct ExtendStage {
  bool array = false;
  // Pass-through features of the stage, and the new names of those that clash with a base
  // feature (ignoring case) or an added feature: "XOUTER_" + the name.
  std::vector<std::string> non_affected;
  datamodel::OrderedMap<std::string> outer_renames;
  std::string base;
  // The base row's field names, and per field the feature it stands for (the BIND TO
  // feature of its VIA field, else its upper-cased name).
  std::vector<std::string> base_fields;
  std::vector<std::string> base_features;
  // A VIA field bound to more than one feature (VIA k, k BIND TO C, K): per further feature,
  // the field and the feature, which the base rows spread beside the base features so that
  // each bound feature gets the field's value.
  std::vector<std::string> key_fields;
  std::vector<std::string> key_features;
  std::vector<std::string> added;
  // Inputs the added features read that the outer rows bind beside a bound key (FOR (K, A)
  // with VIA k BIND TO K), carried from the previous layer under their own names.
  std::vector<std::string> outer_inputs;
  std::string unique_id_col;
  std::string ordinality_col;
  // ARRAY(ROW) stages: the unique-id and ordinality columns; empty for ROW stages.
  std::vector<std::string> internal;
  // The column that tells a NULL base row, which is extended to NULL rather than to a row of
  // NULL fields (empty when the base is a row constructor, which is never NULL, and for a ROW
  // stage with aggregation, which reads the base row itself); in ARRAY(ROW) stages, the
  // column that tells a NULL element, kept NULL (empty on BigQuery).
  std::string null_base_col;
  std::string pipeline_mode;
};

struct ExtendSubCte {
  std::string name;
  std::string body;
  std::vector<std::string> depends_on;
};

// The text with every occurrence of `token` replaced by `by`.
std::string replace_text(std::string text, std::string_view token, std::string_view by);

// One of the EXTEND template sources, compiled once per process (trimmed when `trim`); the
// source's address is its key.
const shared::TemplateCompiled& compiled_extend_template(const char* source, bool trim);

// Renders one of the stage's template sources (compiled once per process, trimmed when
// `trim`) with the stage parameters and the caller's values, which win.
std::string render_extend_template(const char* source, const StageParams& params,
                                   std::vector<std::pair<std::string, pycompat::Value>> own,
                                   bool trim = true);

// A base field's name as the stage's text reads it from the base row: on DuckDB under the
// debug suffix the name the row types give the field, otherwise the name as it stands.
std::string extend_base_field_read(const StageParams& params, const std::string& field);

// The previous layer's rows laid out for the inner query: one row per base row (ROW), or
// per element plus a marker row of ordinality 0 per base row (ARRAY(ROW)), the base fields
// spread into columns named after their features.
std::string extend_overwrite_query(const StageParams& params, const ExtendStage& stage);
// The main body that packs the inner rows (sub-CTE "base_other_key") into the widened row,
// or per unique id into the widened array.
std::string extend_final_body(const std::string& feature_final,
                              datamodel::LocalFeatures& local_features, const StageParams& params,
                              const ExtendStage& stage);

// The merged dependency slices of the features to compute, cloned, every binder made
// not nested and recorded as a dependency of what it binds, crossed, targeted like
// `local_features`.
datamodel::LocalFeatures build_standalone_inner_features_for_aggregation(
    const std::vector<std::string>& add_feature_names, datamodel::LocalFeatures& local_features,
    const std::vector<std::string>& features_with_internal_bindings, std::string_view caller);

// Registers every sub-CTE, then the main CTE, in the stage plan; the legacy stage text
// outside the root plan, else the empty text.
std::string extend_finish_stage(const StageParams& params, const std::string& feature_name,
                                const std::vector<ExtendSubCte>& subs, const std::string& main_body,
                                const std::vector<std::string>& main_depends_on);

// The road with aggregation: the added features computed by a nested aggregation grouped on
// the bound features, joined back per row.
std::string query_extend_with_aggregation(const std::string& feature_final,
                                          datamodel::LocalFeatures& local_features,
                                          const StageParams& params, ExtendStage& stage,
                                          const std::vector<datamodel::RowField>& base_fields);

// --- pipeline records (stored when debugging is on) -------------------------------------------

// "extend_pipeline_entry", "extend_pipeline_resolve" and "extend_pipeline_index".
void log_extend_opening(const std::string& feature_name, const ExtendStage& stage,
                        bool has_aggregation, const std::vector<std::string>& via_fields,
                        const std::vector<std::string>& bound_features,
                        const datamodel::LocalFeatures& local_features);
// "extend_inner_context", "extend_fetch_sql_query_call" and "extend_fetch_sql_query_result".
void log_extend_inner_result(const std::string& feature_name, const ExtendStage& stage,
                             const std::string& overwrite_query,
                             const std::vector<std::string>& features_to_bind,
                             const std::vector<std::string>& final_nodes,
                             const FetchSqlQueryResult& result);

// "extend_assembly" and "extend_pipeline_final": the stage's CTEs as they are registered.
void log_extend_assembly(const std::string& feature_name, const ExtendStage& stage,
                         const StageParams& params, const std::vector<ExtendSubCte>& subs,
                         const std::string& main_body,
                         const datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator
