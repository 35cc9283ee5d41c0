#pragma once
// EXTEND ... ON: the base rows (a ROW, or every element of an ARRAY(ROW)) widened by WITH
// aggregates over the inner rows that the ON condition matches.
//
// The WITH and ON texts are not compiled as features of the request: the compiler writes an
// inner query in the query language (the grain, one aggregate per AS name filtered by the
// ON condition, the base row and the outer keys bound FOR CROSS to a CTE of the outer
// query), compiles it as a nested request over a catalogue cut from the request's features,
// and joins its rows back per base row (ROW) or per exploded element (ARRAY(ROW)).
//
// Everything starts from one record, the inner context, which names the generated columns,
// the base, the texts, the outer keys and the catalogue.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "sqltree/node.hpp"

namespace lumora::translator {

// One outer grain key of the inner query: its feature, type and query-language type text.
struct ExtendOnOuterKey {
  std::string name;
  datamodel::TypePtr type;
  std::string type_sql;
};

// The inner context of one EXTEND ... ON feature, built afresh by each caller.
struct ExtendOnContext {
  // 8 upper-case hexadecimal characters of the feature name.
  std::string suffix;
  std::string unnested_entity = "UNNESTED";
  std::string unnested_data_id = "UNNESTED_DATA_ID";
  std::string base_mapper_name = "BASE";
  // The input of the inner query that is true on a row of the inner source and false on the
  // row of NULLs a base row meets when the inner source has no rows; every aggregate counts
  // the rows where it holds.
  std::string inner_row_name = std::string(kInnerRowFeature);
  // The aggregates count the rows of the inner source alone (the ON condition joined to the
  // input above by AND). The SQL is compiled so; the inference of the inner query's types
  // reads the ON condition alone, which it checks to be a truth value.
  bool count_inner_rows_only = false;
  std::string unique_id_col;
  std::string ordinality_col;
  std::string composite_key_col;
  std::string base_name;
  datamodel::TypePtr base_type;
  // "row" or "array_of_rows".
  std::string base_kind;
  std::vector<datamodel::RowField> base_fields;
  // ARRAY(ROW) bases: per base field, the column that holds it in the unnested data, named
  // by the stage (a field named as a carried feature would otherwise meet that column).
  std::vector<std::string> element_field_cols;
  // ARRAY(ROW) bases: the column of the unnested data that tells a NULL element, which the
  // widened array keeps NULL.
  std::string null_element_col;
  // The WITH texts and the ON text, single quotes undoubled.
  std::vector<std::string> on_field_texts;
  std::string on_condition_text;
  // The names the added fields are selected under in the inner query and read from it by.
  std::vector<std::string> as_field_names;
  // The names of the added fields in the widened row, as the AS clauses write them.
  std::vector<std::string> field_names;
  // "name TYPE, ..." of the base fields, types in the query language.
  std::string base_field_sql_defs;
  std::vector<std::string> outer_key_features;
  std::vector<ExtendOnOuterKey> outer_key_defs;
  std::vector<std::string> outer_entities;
  // The features the inner query may use.
  std::shared_ptr<datamodel::LocalFeatures> catalog_local_features;
  // Whether the EXTEND is a definition a CREATE persists, typed before any selection binds
  // its inputs (extend_on_is_unbound_definition).
  bool definition_only = false;
  // For such a definition: the inputs of the inner source, each bound NESTED to no rows in
  // the inner query so that it is typed as it is under a selection's bindings.
  std::vector<ExtendOnOuterKey> unbound_inner_inputs;

  bool is_row() const { return base_kind == "row"; }
};

// What the inner compilation returns: its SQL (empty when only typed), its output columns
// (name, query-language type text) and, on the tree road, its SQL tree.
struct ExtendOnCompileResult {
  std::string query_sql;
  std::vector<std::pair<std::string, std::string>> query_outputs;
  sqltree::NodePtr query_tree;
};

// --- binders --------------------------------------------------------------------------------

// (binder, targets) for every feature of the set defined with a binding function, in the
// set's order.
std::vector<std::pair<std::string, std::vector<std::string>>> _extend_on_iter_binders(
    const datamodel::LocalFeatures& local_features);
// Lists every binder of `binder_source` under each of its targets in the additional
// dependencies of `local_features` (kept, appended to) and makes those that
// `local_features` holds not nested; with `require_in_features` a binder it does not hold
// is skipped.
void _extend_on_register_binder_deps(datamodel::LocalFeatures& local_features,
                                     const datamodel::LocalFeatures& binder_source,
                                     bool require_in_features);
// The binders that bind any of the names (ignoring case), each once.
std::vector<std::string> _extend_on_find_binders_for_features(
    const datamodel::LocalFeatures& local_features, const std::vector<std::string>& feature_names);
// Removes the binders with a target the set does not hold (exactly or ignoring case).
void _extend_on_prune_orphan_binders(datamodel::LocalFeatures& local_features);
// Each AS name in the letter case of the canonical set's feature of that name (the later
// one of two that differ in case), else unchanged.
std::vector<std::string> _extend_on_resolve_aggregate_feature_names(
    const std::vector<std::string>& as_field_names, const datamodel::LocalFeatures& canonical);

// --- catalogue ------------------------------------------------------------------------------

// The "catalog" parameter's features, else the request's canonical base (else its local
// features), without the feature and without any EXTEND feature.
datamodel::LocalFeatures _extend_on_full_catalog_source(
    const std::string& feature_final, const datamodel::LocalFeatures& local_features);
// The feature identifiers of the WITH and ON texts in code-point order, without BASE,
// UNNESTED and UNNESTED_DATA_ID (ignoring case).
std::vector<std::string> _extend_on_inner_aggregate_feature_roots(
    const ExtendOnContext& inner_context);
// The roots (those _extend_on_inner_aggregate_feature_roots gives for the context) with the
// macros the texts call, their upstream, what the lookups and EXTENDs among these compute in
// inner queries of their own, the binders of any of those (`with_binder_reads`: with what they
// read) and their entity markers, in the catalogue's order; the whole catalogue when there are
// no roots.
datamodel::LocalFeatures _extend_on_slice_catalog_for_inner_aggregate(
    datamodel::LocalFeatures& full_catalog, const ExtendOnContext& inner_context,
    std::vector<std::string> roots, bool with_binder_reads);
// The slice, completed with every root's dependency slice of the request's features.
datamodel::LocalFeatures _extend_on_catalog_local_features(const std::string& feature_final,
                                                           datamodel::LocalFeatures& local_features,
                                                           const ExtendOnContext& inner_context);
// The catalogue without the binders of outer keys (the inner query binds those itself).
datamodel::LocalFeatures _extend_on_build_inner_shell_local_features(
    const ExtendOnContext& inner_context);

// --- inner context --------------------------------------------------------------------------

// "EXTEND-ON-FIELD-COUNT-MISMATCH" when the WITH texts and AS names differ in number,
// "EXTEND-ON-NO-OUTER-KEY" for a ROW base without an outer key.
ExtendOnContext _extend_on_inner_context(const std::string& feature_final,
                                         datamodel::LocalFeatures& local_features);
// The grain (outer keys of a ROW base, else UNNESTED_DATA_ID), then BASE when the base row
// has fields; each once.
std::vector<std::string> _extend_on_grain_and_base_feature_names(
    const ExtendOnContext& inner_context);

// --- inner query text -----------------------------------------------------------------------

std::string _extend_on_build_inner_with_omrel(const ExtendOnContext& inner_context);
std::string _extend_on_build_inner_for_cross_omrel(const ExtendOnContext& inner_context,
                                                   const std::string& unnested_cte_sql_ref,
                                                   shared::LanguageEnum language);
std::string _extend_on_build_inner_select_omrel(const ExtendOnContext& inner_context,
                                                const std::string& unnested_cte_sql_ref,
                                                shared::LanguageEnum language);
std::string _extend_on_build_inner_with_omrel_row(const ExtendOnContext& inner_context);
std::string _extend_on_build_inner_for_cross_omrel_row(const ExtendOnContext& inner_context,
                                                       const std::string& prev_cte_sql_ref,
                                                       shared::LanguageEnum language);
std::string _extend_on_build_inner_select_omrel_row(const ExtendOnContext& inner_context,
                                                    const std::string& prev_cte_sql_ref,
                                                    shared::LanguageEnum language);

// --- inner compilation ----------------------------------------------------------------------

struct ExtendOnCompileOptions {
  std::optional<std::vector<std::string>> options;
  std::string prev_cte_sql_ref;
  std::string unnested_cte_sql_ref;
  std::string reference_suffix;
};

// Compiles the inner query as a nested request ("EXTEND-ON-RECURSIVE-COMPILE" inside
// another one). With "inference_only" among the options the outputs of the nested request
// come back; otherwise the canonical base it stored is cut to what the aggregates and the
// grain need and compiled with the SQL driver.
ExtendOnCompileResult _extend_on_compile_inner_query(const std::string& feature_final,
                                                     datamodel::LocalFeatures& local_features,
                                                     shared::LanguageEnum language,
                                                     const ExtendOnContext& inner_context,
                                                     const ExtendOnCompileOptions& options);
// The shell and the parsed inner features in one crossed set, every binder of either
// registered as a dependency of its targets.
std::shared_ptr<datamodel::LocalFeatures> _extend_on_merge_parsed_shell(
    const datamodel::LocalFeatures& shell, const datamodel::LocalFeatures& parsed);
// A clone of the canonical base stored under the reference (or under a path ending in "."
// and the reference), else of the current path's base.
datamodel::LocalFeatures _extend_on_get_canonical_base(const std::string& reference);
// The features the aggregates, the grain and the grain's binders need, orphan binders
// removed.
datamodel::LocalFeatures _extend_on_finalize_standalone_inner_features(
    datamodel::LocalFeatures& canonical, const ExtendOnContext& inner_context);
// The fields the aggregates add: the outputs that are not grain columns (ignoring case),
// named by the AS names in order; "EXTEND-ON-INNER-OUTPUT-ARITY" when the counts differ.
std::vector<datamodel::RowField> _extend_on_added_fields_from_outputs(
    const std::vector<std::pair<std::string, std::string>>& query_outputs,
    const std::vector<std::string>& grain_names, const std::vector<std::string>& as_field_names);

// --- stage and output type ------------------------------------------------------------------

// The stage of an EXTEND whose ON condition is given: the ROW form for a ROW base, else
// the ARRAY(ROW) form.
std::string query_extend_on_placeholder(const std::string& feature_final,
                                        datamodel::LocalFeatures& local_features,
                                        const StageParams& jinja_params,
                                        const std::vector<std::string>& features_non_affected);
std::string query_extend_on_row(const std::string& feature_final,
                                datamodel::LocalFeatures& local_features,
                                const StageParams& jinja_params,
                                const std::vector<std::string>& features_non_affected);
std::string query_extend_on_array_of_rows(const std::string& feature_final,
                                          datamodel::LocalFeatures& local_features,
                                          const StageParams& jinja_params,
                                          const std::vector<std::string>& features_non_affected);

}  // namespace lumora::translator
