#pragma once
// The RECURSE stage: a seed ROW walked level by level by a body written in the query
// language, compiled once by a nested request and assembled into one correlated scalar
// subquery over `WITH RECURSIVE __recurse_cte` that folds the rows it reaches into an array
// of structs ("level", "is_cycle", then the body's fields). Two forms: traversal (VIA ...
// BIND TO ... FOLLOW ... over an edge table) and iterative (each level from the previous
// row alone). The SQL written here is DuckDB's; the target language enters only through the
// nested compilations, and RECURSE is available for DuckDB alone.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "pycompat/value.hpp"

namespace lumora::sqlg {
struct SqlgContext;
class StagePlanSqlglot;
}  // namespace lumora::sqlg

namespace lumora::translator {

// --- the stage entry -------------------------------------------------------------------------

std::string query_recurse(const std::string& feature_to_compute,
                          const std::vector<std::string>& features_to_report,
                          const StageParams& jinja_params, const std::string& reference,
                          datamodel::LocalFeatures& local_features);

// (WHILE text or none, STEP field names, PREV field names), upper-cased, first found first.
// When `window_call` is given, it is set to the first window call of the body's own query (its
// SELECT list, WITH bindings and WHILE condition), as written, if there is one; when
// `array_stage_call` is given, to the first call of the body that is compiled as a stage of
// its own over an array ("TRANSFORM", or "ARRAY_MERGE" joining by VIA or ON), if there is one.
std::tuple<std::optional<std::string>, std::vector<std::string>, std::vector<std::string>>
_parse_raw_query(const std::string& raw_query, std::optional<std::string>* window_call = nullptr,
                 std::optional<std::string>* array_stage_call = nullptr);
// `existing` followed by the STEP names a text scan of the body finds ("step[ name ]").
std::vector<std::string> _step_refs_from_raw_query(const std::string& raw_query,
                                                   const std::vector<std::string>& existing = {});

// The body text (as the RECURSE's raw_query holds it) with each field STEP[f] that reads a
// feature of a registry namespace under a name that is not its full name written as that
// name, STEP["LU.E.W"]: what a walk's fields read is settled when it is created, in the text
// it is stored and shown with, and does not depend on the USE of the request that reads it.
std::string step_fields_with_full_names(const std::string& raw_query,
                                        const std::string& feature_name,
                                        const datamodel::LocalFeatures& local_features);
// The body text with each field STEP[f] whose upper-cased name `renames` maps written as the
// name it maps to: the fields follow features given other names (a CREATE's WITH helpers,
// kept as unnamed features).
std::string step_fields_renamed(const std::string& raw_query,
                                const datamodel::OrderedMap<std::string>& renames);
// The texts of `feature` that name features (the fields a walk's body reads from STEP, the
// WITH and ON texts of an EXTEND ... ON) with each name `renames` maps (upper-cased) written
// as the name it maps to.
void rename_text_references(datamodel::Feature& feature,
                            const datamodel::OrderedMap<std::string>& renames);
// Fills the feature sets' hook with rename_text_references: a loaded feature's texts follow
// its unnamed dependencies when these are loaded under names of their own.
void install_text_reference_rename_hook();

// --- the inner query ----------------------------------------------------------------------------

std::string _recurse_row_field_label(std::string_view name);
std::string _row_type_to_omrel(const std::vector<datamodel::RowField>& fields);
// (inner query text, has_while); `prev_fields` are the fields of the PREV row as the body
// declares it.
std::pair<std::string, bool> _build_inner_omrel(
    const std::string& raw_query, const std::vector<datamodel::RowField>& prev_fields,
    const std::string& binding_sql,
    const std::optional<std::vector<datamodel::RowField>>& step_fields = {},
    const std::optional<std::string>& step_binding_sql = {},
    const std::optional<std::string>& while_text = {});
std::string _strip_query_sql_wrapper(std::string_view query_sql);

// --- traversal body rewriting ----------------------------------------------------------------

using UserFields = std::vector<std::pair<std::string, std::string>>;  // (lower, UPPER)
std::vector<std::string> _split_select_columns(std::string_view raw);
std::optional<std::string> _find_column_expr(const std::vector<std::string>& col_parts,
                                             std::string_view alias_upper);
std::string _rewrite_step_to_sf(std::string_view expr);
std::string _rewrite_prev_to_r(std::string_view expr);
// `sql` with each read of the previous row's field by its label (R."A_B", as the body reads
// an output "a.b": PREV[a_b]) turned into a read of the recursive CTE's column ("A.B").
std::string _prev_reads_by_column(std::string_view sql, const UserFields& user_fields);
std::string _rewrite_body_expr_for_recursive_member(
    std::string_view expr, const std::vector<std::pair<std::string, std::string>>& alias_to_expr);
std::vector<std::string> _extract_user_select_from_body_sql(std::string_view body_sql,
                                                            const UserFields& user_fields);
std::optional<std::string> _extract_while_condition_for_traversal(
    std::string_view body_sql, const std::vector<std::string>& user_select_parts,
    const UserFields& user_fields);

// --- step fields ---------------------------------------------------------------------------------

std::vector<datamodel::RowField> _build_traversal_step_fields(
    const std::string& feature_name, datamodel::LocalFeatures& local_features,
    const std::vector<std::string>& step_ref_names);
std::optional<std::string> _resolve_step_feature_name(
    const std::string& name, const datamodel::LocalFeatures& local_features);

// --- output type and dummies -----------------------------------------------------------------

datamodel::TypePtr query_recurse_return_output_type(const std::string& feature_name,
                                                    datamodel::LocalFeatures& local_features);
std::string _null_cast(const datamodel::Type& field_type);
std::string _dummy_value_sql(const datamodel::Type& field_type);
std::string _struct_pack_dummy(const std::vector<datamodel::RowField>& fields);

// --- assembly --------------------------------------------------------------------------------

// The seed ROW as the anchor row of `__recurse_cte` reads it: the one column of the one-row
// table the anchor selects from (the anchor's expressions of seed fields are written over it).
inline constexpr std::string_view kRecurseSeedRow = "(__recurse_seed.seed)";
// The column of the outer query that holds a seed the stage computes, which the anchor reads
// (render_recurse_main_body).
inline constexpr std::string_view kRecurseSeedColumn = "__recurse_seed_value";

// A key pair of a walk after its first: the seed's field, the edge column it is matched to
// and the edge column that holds its next value.
struct RecurseTraversalKey {
  std::string via_field;
  std::string bind_feature_upper;
  std::string follow_feature_upper;
};

// The key of a field of a row the stage packs or reads by name (the seed, the previous row,
// the rows the RECURSE outputs): under the debug suffix the name DuckDB's row types give the
// field, otherwise `name` as it stands.
std::string recurse_row_key(std::string_view name);

struct RecurseTraversalAssemblyParams {
  std::string seed_ref;
  std::string via_field;
  std::string bind_feature_upper;
  std::string follow_feature_upper;
  std::vector<RecurseTraversalKey> more_keys;
  std::string max_level;
  std::vector<std::string> null_casts;
  std::vector<std::string> user_select_parts;
  std::string step_source_sql;
  std::optional<std::string> while_condition_sql;
  pycompat::Value to_value() const;
};

struct RecurseIterativeAssemblyParams {
  std::string seed_ref;
  std::vector<std::pair<std::string, std::string>> anchor_fields;
  std::vector<std::pair<std::string, std::string>> recursive_fields;
  std::string inner_query_sql;
  bool has_while = false;
  std::string max_level;
};

std::string assemble_recurse_traversal_cte_body(const RecurseTraversalAssemblyParams& params);
std::string assemble_recurse_iterative_cte_body(const RecurseIterativeAssemblyParams& params);
// The order of a walk's rows in its array: by level, then by the keys each row reached (in the
// order of the key pairs), then by the path that reached them and last by the body's fields
// (two edges between the same keys), so that the rows come in the same order in every run.
std::string recurse_traversal_order(const RecurseTraversalAssemblyParams& params,
                                    const UserFields& user_fields);
std::string render_recurse_main_body(const StageParams& jinja_params,
                                     const std::string& recurse_cte_block,
                                     const UserFields& user_fields,
                                     const std::string& feature_to_compute,
                                     const std::string& passthrough_sql,
                                     const std::string& seed_outer_sql,
                                     const std::optional<std::string>& array_agg_order_by = {});

// --- pipeline debug records ------------------------------------------------------------------

namespace recurse_log {
std::optional<std::string> format_user_recurse_expression(
    const std::string& feature_name, const datamodel::LocalFeatures& local_features);
void log_recurse_entry(const std::string& feature_name, const std::string& mode,
                       const std::string& raw_query,
                       const std::vector<datamodel::RowField>& seed_fields,
                       const std::string& max_level, const std::optional<std::string>& user_query,
                       const pycompat::Value& traversal);
void log_recurse_parse(const std::optional<std::string>& while_text,
                       const std::vector<std::string>& step_refs,
                       const std::vector<std::string>& prev_refs);
void log_inner_omrel(const std::string& purpose, const std::string& omrel_query, bool has_while);
void log_safe_query_request(const std::string& stage, const std::string& omrel_query,
                            const std::string& language, const std::string& reference,
                            const std::vector<std::string>& options);
void log_safe_query_response(const std::string& stage, const pycompat::Value& details);
void log_recurse_transform(const std::string& stage, const pycompat::Value& payload);
void log_step_fetch_context(const std::vector<std::string>& step_feature_names,
                            const std::string& local_features_source, std::int64_t feature_count);
void log_recurse_assembly(const pycompat::Value& params, const std::string& assembled_sql);
void log_recurse_final(const std::string& feature_name, const std::string& mode,
                       const std::string& main_body, const std::string& cte_prefix,
                       std::int64_t layer, const std::string& cte_placeholder);
}  // namespace recurse_log

// The RECURSE stage on the tree road: the stage compiler run with the tree stage in its
// parameters; returns the main CTE's name ("RECURSE-TREE-NO-MAIN-CTE" when none).
std::string build_recurse_tree_stage(const QueryPlanStage& stage, const sqlg::SqlgContext& ctx,
                                     sqlg::StagePlanSqlglot& plan,
                                     const std::optional<std::string>& prev_cte);

}  // namespace lumora::translator
