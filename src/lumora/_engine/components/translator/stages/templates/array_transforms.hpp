#pragma once
// The stage compilers of UNNEST and the TRANSFORM family on the template road (with their
// hand-over to the tree road), the TRANSFORM_C packing of a whole compilation, and the
// output types and inner fields that type inference asks of the TRANSFORM family.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/components/translator/translation/namespaces.hpp"

namespace lumora::sqlg {
struct SqlgContext;
class StagePlanSqlglot;
}  // namespace lumora::sqlg

namespace lumora::translator {

// One UNNEST stage: the carried features and one row per element of the base array.
// "UNSUPPORTED-LANGUAGE-FOR-UNNEST" on the template road for a dialect other than DuckDB,
// DataFusion and Trino.
std::string query_unnest(const std::string& feature_final, const StageParams& jinja_params,
                         const datamodel::LocalFeatures& local_features,
                         const std::vector<std::string>& features_non_affected);

// The ORDER BY terms of a selection, one per position that its keys, directions and NULLS
// placements all reach: the key as `key_text` writes it, then the direction and the
// placement where they are given; a key that `key_text` writes as nothing is left out. A
// term without a placement puts NULLs last, in either direction, on every dialect: NULLS
// LAST is written where `language` would put them first.
std::vector<std::string> order_by_terms(
    const datamodel::QueryAttributes& query_attributes,
    const datamodel::LocalFeatures& local_features, const Tplexpr& tplexpr,
    shared::LanguageEnum language,
    const std::function<std::optional<std::string>(const datamodel::ExprPtr&)>& key_text);

// --- TRANSFORM_U ---------------------------------------------------------------------------

// A nested request that compiles the inner query of a TRANSFORM, with the two hooks that
// adjust it: the parsed feature set is replaced by `local_features_parsing`'s result and
// the selection's query attributes by `query_attributes`'s (either may be empty).
struct TransformNestedRequest {
  std::string query;
  shared::LanguageEnum language = shared::LanguageEnum::DUCKDB;
  shared::SqlEmitter emitter = shared::SqlEmitter::JINJA;
  std::string reference;
  std::vector<std::string> options;
  std::function<std::shared_ptr<datamodel::LocalFeatures>(
      const std::shared_ptr<datamodel::LocalFeatures>&)>
      local_features_parsing;
  std::function<datamodel::QueryAttributes(const datamodel::QueryAttributes&)> query_attributes;
};
// What the nested request stored under its reference: its SQL and its output columns
// (name, serialised type).
struct TransformNestedAnswer {
  std::string query_sql;
  std::vector<std::pair<std::string, std::string>> outputs;
};
// Runs the nested request (the request orchestrator fills it); until then
// "NESTED-COMPILATION-NOT-AVAILABLE".
std::function<TransformNestedAnswer(const TransformNestedRequest&)>& transform_nested_query_hook();

// Gives `nested`, the feature set of a nested request's inner query, the constants of the
// outer request that `inner` (the inner query's own definitions) does not define, so that an
// EVAL_CONST there, or in a feature copied in with it, reads them as a formula of the outer
// request does. Nothing happens when the outer request has no constant.
void carry_request_constants(const datamodel::LocalFeatures& outer,
                             const datamodel::LocalFeatures& inner,
                             datamodel::LocalFeatures& nested);

// The outer features an IMPORT brings into the inner query, each followed by what it
// depends on (first position kept); "TRANSFORM-IMPORT-FEATURE-NOT-PURE" when one of them,
// or a feature an EXTEND among them pulls in, is impure.
datamodel::OrderedMap<datamodel::FeaturePtr> determine_imports_and_their_dependencies(
    const std::vector<std::string>& imports, datamodel::LocalFeatures& local_features,
    const std::string& outer_transform_u_feature);
// A TRANSFORM created in a namespace, or written under a USE of one without an alias, reads
// its inner query there, as the statement that wrote it read every other name: the imports of
// that namespace (a MACRO among them is called by that name) with the names they have within it (I1
// for LU.T.I1 under CREATE FEATURES IN lu.t or USE lu.t) that the outer features do not take, as
// (name within it, import).
std::vector<std::pair<std::string, std::string>> import_names_in_namespace(
    const std::vector<std::string>& imports, const std::string& outer_transform_u_feature,
    const datamodel::LocalFeatures& local_features);
// The ALIAS features by which the inner query of `outer_transform_u_feature` reads its imports
// under their names in its namespace (see import_names_in_namespace), as (that name, alias), and
// for an imported MACRO a copy of it under that name, which the inner query calls:
// those of the copied imports, then those of the row imports, which alias the name the inner
// query reads the value by (its entry in `row_renames`, when given).
std::vector<std::pair<std::string, datamodel::FeaturePtr>> namespace_import_aliases(
    const std::vector<std::string>& copied, const std::vector<std::string>& row_imports,
    const std::string& outer_transform_u_feature, const datamodel::LocalFeatures& local_features,
    const std::map<std::string, std::string>* row_renames = nullptr);
// An ALIAS feature `name` of `target`.
datamodel::FeaturePtr import_alias(const std::string& name, const std::string& target);
// "TRANSFORM-OUTPUT-SHADOWS-INPUT" when an inner definition (not an INPUT) is named like a
// field of the transformed rows (upper-cased names).
void _check_transform_inner_query_name_collisions(
    const datamodel::LocalFeatures& inner_local_features,
    const std::set<std::string>& base_field_names, const std::string& outer_transform_u_feature,
    const datamodel::LocalFeatures& outer_local_features);
// The upper-cased names that each import of a TRANSFORM which is a value of the outer rows
// reads in the outer query, by the import's upper-cased name.
using RowValueReads = std::map<std::string, std::set<std::string>>;
RowValueReads transform_row_value_reads(const std::vector<std::string>& row_values,
                                        datamodel::LocalFeatures& outer_local_features);
// "TRANSFORM-VARIANT-OF-ROW-VALUE" when a VARIANT of the inner query replaces a feature that
// an import which is a value of the outer rows reads (`reads`) and that the inner query does
// not define: inside the inner query that import is its value on each outer row, not its
// formula, so the replacement could reach nothing and the VARIANT would give the unreplaced
// value.
void _check_transform_inner_variants_of_row_values(
    datamodel::LocalFeatures& inner_local_features, const RowValueReads& reads,
    const std::string& outer_transform_u_feature,
    const datamodel::LocalFeatures& outer_local_features);
// The imported MACROs (among the `copied` imports) that read an import that is a value of the
// outer rows (`row_values`) which reads a formal of the MACRO, each with that import: inside
// the inner query that import is its value on each outer row, which the MACRO's calls would
// read in place of its formula and could not replace the formal in.
struct MacroOverRowValue {
  std::string macro;
  std::string value;
};
std::vector<MacroOverRowValue> transform_macros_over_row_values(
    const std::vector<std::string>& copied, const std::vector<std::string>& row_values,
    datamodel::LocalFeatures& outer_local_features);
// "TRANSFORM-MACRO-OVER-ROW-VALUE" for the first such MACRO that the inner query calls, in its
// own definitions or in the imported ones (`imported`) that come into it; a MACRO that nothing
// there calls leaves the rows as they are.
void _check_transform_imported_macros_over_row_values(
    const std::vector<MacroOverRowValue>& macros, const datamodel::LocalFeatures& parsed,
    const datamodel::LocalFeatures& imported, const std::string& outer_transform_u_feature,
    const datamodel::LocalFeatures& outer_local_features);
// The upper-cased fields of a TRANSFORM's elements that hold one value over the elements of
// one array: those a CARRY brings into every row, kept through the CARRYs and EXTENDs that the
// array is made by. Each is a column of the enclosing row, not of the element.
std::vector<std::string> transform_carried_field_names(const std::string& feature_name,
                                                       const datamodel::LocalFeatures& lf);
// The upper-cased names of the fields of the rows the TRANSFORM feature's "from" holds.
std::set<std::string> transform_base_field_names(const std::string& feature_name,
                                                 const datamodel::LocalFeatures& local_features);
// The names of the IMPORT list of a TRANSFORM feature, in order.
std::vector<std::string> transform_import_names(const std::string& feature_name,
                                                const datamodel::LocalFeatures& local_features);
// The scope in which the USING text of the TRANSFORM `feature_name` is compiled: with the
// aliases that the statement which wrote it declared by USE or FROM in force, for a TRANSFORM
// of the request; with none for a stored one, which is read without that statement.
TransformBodyAliases transform_body_aliases_of(const std::string& feature_name,
                                               const datamodel::LocalFeatures& local_features);
// The USING text of a TRANSFORM feature, its doubled single quotes undone.
std::string transform_raw_query(const std::string& feature_name,
                                const datamodel::LocalFeatures& local_features);

// One TRANSFORM_U stage: the inner query compiled over the unnested array (SOURCE), its
// rows packed back into one array per key (PACKING) and joined onto the previous stage's
// rows (MAIN).
std::string query_transform_u(const std::string& feature_to_compute,
                              const std::vector<std::string>& features_to_report,
                              const StageParams& jinja_params,
                              const std::optional<std::string>& reference,
                              datamodel::LocalFeatures& local_features);

// --- TRANSFORM_L -----------------------------------------------------------------------------

// The inner feature set of a TRANSFORM_L: one INPUT_TRANSFORM_L feature per field of the
// array's element row, then the TRANSFORM_L's own inner features, all final nodes,
// prepared. "FUNCTION-NOT-TRANSFORM-L" for a feature of another function.
datamodel::LocalFeatures compute_local_fields_with_inferred_attributes_transform_l(
    const std::string& feature_final, const datamodel::LocalFeatures& local_features);
// The inner SELECT's output names sorted by how they relate to aggregation, as the five
// explicit-field parameters (an empty map when the SELECT names nothing).
datamodel::Params compute_explicit_fields_transform_l(
    const std::string& feature_final, const datamodel::LocalFeatures& local_features);
// One TRANSFORM_L stage: the carried features and the array (source_transform), the inner
// selection compiled over the inner feature set (transform_queries), and the stage CTE
// holding the new array under the feature's name.
std::string query_transform_l(const std::string& feature_final, const StageParams& jinja_params,
                              const datamodel::LocalFeatures& local_features,
                              const std::optional<std::vector<std::string>>& features_non_affected,
                              std::optional<shared::LanguageEnum> language);

// --- TRANSFORM_C -----------------------------------------------------------------------------

// The inner query of a TRANSFORM_C: its USING text preceded by the inputs of the array's
// row fields, bound together to an SQL query of the dialect that unnests the array (one
// WITH clause when the text opens with its own). A dialect other than DuckDB, DataFusion,
// Trino and BigQuery is "TRANSFORM-C-LANGUAGE-NOT-SUPPORTED".
std::string compute_transform_c_omrel_mapping_part_in_with(
    const std::string& feature_name, shared::LanguageEnum language,
    const datamodel::LocalFeatures& local_features);
// Whether a compilation is a TRANSFORM_C inner query, whose rows are packed into one array.
bool packs_rows_into_array(const std::vector<std::string>& options,
                           const datamodel::LocalFeatures& local_features);
// The packed rows' order: the selection's ORDER BY terms over the last layer's columns,
// without its constant keys; empty when nothing orders them. The final SELECT of an inner
// query numbers its rows in this order under kPackingOrderColumn, which the packing sorts
// the array by, as an ORDER BY key need not be a selected column.
std::vector<std::string> packing_order_terms(const StageParams& jinja_params);
inline constexpr std::string_view kPackingOrderColumn = "_lu_order";
// The compiled query packed into one array of rows, in one column named by `reference`:
// the selection's values per row, in its order, offset and limit. With the root plan the
// CTEs registered so far are absorbed into one TRANSFORMATION CTE of the plan.
std::string query_final_wrapper_transform_c(const StageParams& jinja_params,
                                            const std::optional<std::string>& final_query,
                                            const std::optional<std::string>& reference,
                                            bool debug_mode = false);

// The UNNEST and TRANSFORM_U stages on the tree road: the template road's compiler run with
// the tree stage in its parameters; each returns the main CTE's name its tail recorded.
std::string build_unnest_tree_stage(const QueryPlanStage& stage, const sqlg::SqlgContext& ctx,
                                    sqlg::StagePlanSqlglot& plan,
                                    const std::optional<std::string>& prev_cte);
std::string build_transform_u_tree_stage(const QueryPlanStage& stage, const sqlg::SqlgContext& ctx,
                                         sqlg::StagePlanSqlglot& plan,
                                         const std::optional<std::string>& prev_cte);

// Fills the TRANSFORM_L field hooks of type inference and of the template helpers (empty
// slots only). Once per process.
void install_array_transform_stages();

}  // namespace lumora::translator
