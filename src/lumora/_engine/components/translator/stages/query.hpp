#pragma once
// The query plan of one selection and its compilation on the template road: one stage
// per dependency layer, each of one CTE kind, compiled by the stage compiler of its kind
// into CTE bodies on the compilation's flat CTE plan, then closed by the final stage.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/plan/stage_plan.hpp"
#include "lumora/_engine/components/translator/model/stage_types.hpp"
#include "lumora/_engine/components/translator/stages/tplexpr.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/QueryAttributes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"
#include "sqltree/node.hpp"

namespace lumora::sqlg {
struct TreeStage;
}

namespace lumora::translator {

struct QueryPlanStage {
  std::int64_t layer = 0;
  std::vector<std::string> layer_functions;
  shared::CteTypeEnum cte_type = shared::CteTypeEnum::STANDARD;
  std::vector<std::string> fields_or_features_to_compute;
  std::vector<std::string> fields_or_features_to_report;
  // An aggregate stage whose rows a later aggregate ranges over (one that reads its value but
  // not over the groups: see carry_group_grain_keys): it joins its value to the previous
  // stage's rows though it carries no column finer than its groups.
  bool keeps_rows = false;
  // An aggregate stage that ranges over rows finer than the groups of the earlier aggregates
  // it carries on, nothing after it reading those rows (see regrouping_keys): the keys of those
  // aggregates, carried to it so that it joins its value to the rows grouped back by them.
  std::optional<std::vector<std::string>> regroups_by;

  // The record as a dictionary (template value and debug artefact).
  pycompat::Value to_value() const;
  // "layer=0 layer_functions=[...] cte_type=<CteTypeEnum.STANDARD: 'STANDARD'> ...".
  std::string str() const;
};

// The record of one layer and the choice of its kind.
// The function-template accessor of a language's catalogue, as the template road renders
// features with; "LANGUAGE-NOT-IMPLEMENTED" for a language without one.
TemplateGetter function_template_getter(shared::LanguageEnum language);

// "CTE-STAGE-IS-MULTIPLE" for a stage of a single-feature kind that computes zero or
// several features.
[[noreturn]] void raise_stage_is_multiple(const QueryPlanStage& stage,
                                          const datamodel::LocalFeatures& local_features);

// The stage of one layer of the plan; its names (`identifiers`, the layer's computed names
// then its carried ones) are moved into the stage's lists.
QueryPlanStage compute_query_plan_stage(
    std::int64_t layer, std::vector<std::string> identifiers,
    const std::vector<std::string>& options,
    const datamodel::OrderedMap<std::int64_t>& layer_for_feature_min,
    const datamodel::LocalFeatures& local_features);

// Layer to the filter expression of that layer (empty everywhere but, inside an array
// transform body, the layer that first computes the filter's feature).
std::map<std::int64_t, datamodel::ExprPtr> get_where_by_layer(
    const datamodel::OrderedMap<std::int64_t>& layer_for_feature_min,
    const datamodel::ExprPtr& where, const datamodel::LocalFeatures& local_features);

// The query-language formula of each named feature, laid out within 200 columns. A
// formula that cannot be computed is the error of its formatting, never a stored text.
datamodel::OrderedMap<std::string> create_formula(
    const std::vector<std::string>& feature_names,
    const datamodel::LocalFeatures& local_features_specific);

void _append_legacy_cte_fragment(std::vector<std::string>& ctes, const std::string& fragment);

// The stage parameters of one stage (`jinja_params`): the values fixed for the call and
// the six keys of the stage. `values()` gives them as template variables.
struct StageParams {
  // Fixed for the call.
  std::shared_ptr<Tplexpr> tplexpr;
  const datamodel::LocalFeatures* local_features = nullptr;
  const datamodel::QueryAttributes* query_attributes = nullptr;
  shared::LanguageEnum language = shared::LanguageEnum::DUCKDB;
  std::string cte_prefix;
  StagePlan* stage_plan = nullptr;
  bool is_root_stage_plan = false;
  std::int64_t last_layer = 0;
  std::map<std::int64_t, datamodel::ExprPtr> where_by_layer;
  datamodel::OrderedMap<std::int64_t> layer_for_feature_min;
  std::vector<QueryPlanStage> query_plan;
  // Per stage.
  std::int64_t layer = 0;
  std::vector<std::string> identifiers;
  datamodel::ExprPtr nodes;
  // Set where the stage's nodes are its identifiers as identifier expressions and `nodes`
  // is left null: they are made (stage_nodes()) only for a template that reads them, the
  // standard stage writing its items from the names themselves.
  bool nodes_are_identifiers = false;
  shared::CteTypeEnum cte_type = shared::CteTypeEnum::STANDARD;
  std::string query_path;
  std::optional<std::string> feature_name_for_stage;
  // The feature the stage's CTEs are registered under: feature_name_for_stage where it is set
  // and not empty, else `fallback` (the feature the stage is built for).
  const std::string& stage_feature_or(const std::string& fallback) const {
    return feature_name_for_stage && !feature_name_for_stage->empty() ? *feature_name_for_stage
                                                                      : fallback;
  }
  // Set on the tree road only: the stage's tree plan and context. A compiler that finds
  // it resolves the stage as usual, hands its values to its tree tail, which registers
  // the stage's bodies there and records the main CTE's name, and renders nothing.
  sqlg::TreeStage* sqlg_stage = nullptr;
  // The template values of the fixed fields, made once by fix_values() when those fields
  // are set, and shared by the copies made for each stage (which change only the fields of
  // the stage). Null: values() makes them at each call.
  std::shared_ptr<const pycompat::Value> fixed_values;

  // Makes `fixed_values` from the fixed fields as they are now.
  void fix_values();
  // Every key as a template variable (tplexpr, ne, wi, wi_clean, dtn, gt, gto, gie, ph,
  // cte_prefix, is_root_stage_plan, last_layer, layer_for_feature_min, query_attributes,
  // indent, zip, language, LanguageEnum, query_plan, layer, identifiers, nodes, cte_type,
  // query_path, feature_name_for_stage).
  pycompat::Value values() const;
  std::string ph(std::int64_t layer_of, const std::optional<std::string>& sub_name = {}) const;
  // The WHERE expression of the stage's layer (the empty expression when none).
  datamodel::ExprPtr where_for_this_layer() const;
  // `nodes`, or with nodes_are_identifiers the identifiers as identifier expressions (made
  // at each call); null when neither.
  datamodel::ExprPtr stage_nodes() const;
  // The legacy CTE fragment of `name` and `body`, with the separator unless last layer.
  std::string legacy_fragment(const std::string& name, const std::string& body) const;
  std::string legacy_name(const std::optional<std::string>& sub_name = {}) const;
};

// A list of texts as a template value.
pycompat::Value text_list(const std::vector<std::string>& items);

// Renders a stage template with the parameters' values and values of the caller's own
// (these win). A stage compiler keeps its template in a static TemplateCompiled, so that
// a render finds its compiled tree without looking the source up.
std::string render_stage_template(
    const shared::TemplateCompiled& compiled, const StageParams& params,
    std::initializer_list<std::pair<std::string_view, pycompat::Value>> own = {});
std::string render_stage_template(
    std::string_view source, const StageParams& params,
    std::initializer_list<std::pair<std::string_view, pycompat::Value>> own = {});

// The stage compilers (query_sql/).
std::string query_keys_and_inputs(const StageParams& jinja_params, const QueryPlanStage& stage,
                                  const datamodel::LocalFeatures& local_features);
std::string _render_keys_cross_join(const std::vector<std::string>& from_parts);
bool _from_part_needs_alias(std::string_view from_part);
std::string query_source(const StageParams& jinja_params, const QueryPlanStage& stage,
                         const datamodel::LocalFeatures& local_features);
// A validation table text reaches SQL only as a dotted name of plain or quoted identifiers,
// written as the table names of EXTERNAL_COLUMNS are (blanks around it dropped, quoted parts
// quoted for the dialect); anything else is "VALIDATION-SOURCE-TABLE-NOT-A-NAME".
std::string validation_table_sql(std::string_view table, shared::LanguageEnum language);
std::string query_standard(const StageParams& jinja_params,
                           const datamodel::LocalFeatures& local_features);
std::string query_standard_array(const StageParams& jinja_params,
                                 const datamodel::LocalFeatures& local_features,
                                 const std::vector<std::string>& features_non_affected = {});
bool _is_node_displayed(std::string_view node_value, const std::vector<std::string>& where_values,
                        const std::vector<std::string>& select_values,
                        const std::vector<std::string>& next_layer_to_report_values);
std::string query_aggregate(const std::string& feature_final,
                            const datamodel::LocalFeatures& local_features,
                            const StageParams& jinja_params,
                            const std::vector<std::string>& features_non_affected = {},
                            bool keeps_rows = false,
                            const std::vector<std::string>* regroups_by = nullptr);
// Whether an aggregate stage carries a column holding several values per group of the
// aggregate and of the columns that come from the enclosing row (see enclosing_row_columns):
// such a stage keeps the rows and joins each to its group's value instead of grouping by the
// carried columns, and `grouped` (when given) gets the carried columns of the enclosing row,
// which it still groups and joins by. So does an aggregate whose GROUP BY keys are read from
// a bound key of the enclosing row (see bound_key_columns): its groups are its own, and
// `rows_grouped` (when given) tells whether the rows are joined grouped by the carried
// columns, none of which is finer than the groups of the keys and the enclosing row.
bool carries_rows_below_its_grain(const std::string& aggregate,
                                  const std::vector<std::string>& carried,
                                  const datamodel::LocalFeatures& local_features,
                                  std::vector<std::string>* grouped = nullptr,
                                  bool* rows_grouped = nullptr);
// The group keys of the aggregates among the columns an aggregate stage carries on, when each
// of those columns holds one value per group of them and of the stage's own keys (and of the
// enclosing row) though the stage joins its value to rows finer than that: the rows reached it
// only for it to range over them, and grouped back by its carried columns and those keys
// they give the groups again. Nothing where the rows are not joined to it, or are read on.
std::optional<std::vector<std::string>> regrouping_keys(const std::string& aggregate,
                                                        const std::vector<std::string>& carried,
                                                        const datamodel::LocalFeatures& lf);
// The previous stage's columns that an aggregate over aggregates reads, grouped by them, so
// that it ranges over the groups of its keys and of the aggregates it reads, one row each;
// nothing for an aggregate that ranges over the rows (see the definition). With
// `filter_reads_groups`, it is set for an aggregate that ranges over the rows though it reads
// nothing but aggregates, their keys and constants, its filter alone reading an aggregate
// (COUNT(*) FILTER (WHERE S > 5) GROUP BY K with S := SUM(X) GROUP BY K), one whose values
// or filter read a lookup (SUM(R) GROUP BY K with R := RELATED(S VIA K)), or one that reads
// nothing finer than its groups and no aggregate (COUNT(*) or SUM(K) GROUP BY K): no column it
// reads carries the rows through the stages of the aggregates before it.
std::optional<std::vector<std::string>> group_grain_columns(
    const std::string& aggregate, datamodel::LocalFeatures& lf,
    const datamodel::OrderedMap<std::int64_t>* layer_min, std::int64_t layer,
    bool* filter_reads_groups = nullptr);
// Both forms on the template road: join fields (VIA) or a predicate over the fields of
// exactly two arrays (ON).
std::string query_array_merge_join(const std::string& feature_final,
                                   const StageParams& jinja_params,
                                   const datamodel::LocalFeatures& local_features,
                                   const std::vector<std::string>& features_non_affected);
[[noreturn]] void _raise_array_merge_on_arity(const std::string& feature_final,
                                              const datamodel::LocalFeatures& local_features,
                                              std::size_t array_count);
std::string _render_array_merge_on_predicate(
    const std::string& feature_final, const datamodel::ExprPtr& on_param,
    const std::vector<std::vector<datamodel::RowField>>& arrays,
    const datamodel::LocalFeatures& local_features, shared::LanguageEnum language);
// The ON predicate of an array merge as an SQL tree, lowered in the predicate's scope with
// the row fields as columns, every column name lower-cased.
sqltree::NodePtr array_merge_on_predicate_exp(
    const std::string& feature_final, const datamodel::ExprPtr& on_param,
    const std::vector<std::vector<datamodel::RowField>>& arrays,
    const datamodel::LocalFeatures& local_features, shared::LanguageEnum language);
std::string query_generic(const StageParams& jinja_params,
                          const datamodel::LocalFeatures& local_features,
                          const std::vector<std::string>& fields_or_features_to_report);
std::string query_source_array(const StageParams& jinja_params);
[[noreturn]] void query_error(const StageParams& jinja_params);
// The final SELECT names each selected feature's column by the clean name of the feature, or
// with `by_feature_name` by the feature's own name, quoted.
std::string query_final(const StageParams& jinja_params,
                        const std::vector<std::string>& options = {},
                        const std::optional<std::string>& reference = {},
                        bool by_feature_name = false);
std::string query_final_array(const StageParams& jinja_params,
                              const std::vector<std::string>& features_non_affected = {});

// Services of other subsystems that the plan calls; each is a named hook filled by the
// subsystem that owns it. Until then no reference is exempt from the binding check, and SQL
// text is not re-laid out.
// Whether a RELATED feature aggregates what it adds (its stage is then a RELATED
// aggregation): the RELATED compiler's own answer, which tests of the binding checks may
// replace.
std::function<bool(const std::string&, const datamodel::LocalFeatures&)>& related_has_aggregation();
std::function<bool(std::string_view)>& reference_skips_for_binding_validation();
std::function<std::string(const std::string&, shared::LanguageEnum, bool)>& beautify_hook();

struct CreateQueryArgs {
  std::vector<std::string> features_non_affected;
  shared::LanguageEnum language = shared::LanguageEnum::OMREL;
  std::vector<std::string> options;
  bool debug_mode = false;
  std::optional<std::string> reference;
  StagePlan* stage_plan = nullptr;
  // The final SELECT names its columns by their features' names (see FetchSqlQueryArgs).
  bool columns_by_feature_name = false;
};

// Declares, while a stage compiles a nested query of the template road, the CTEs of the
// enclosing queries that the nested query reads: those its SQL bindings' texts name. The
// nested query names its own CTEs apart from them, since a CTE of its WITH of the same name
// would hide the one it reads.
class NestedQueryReadsScope {
 public:
  explicit NestedQueryReadsScope(const datamodel::LocalFeatures& nested);
  ~NestedQueryReadsScope();
  NestedQueryReadsScope(const NestedQueryReadsScope&) = delete;
  NestedQueryReadsScope& operator=(const NestedQueryReadsScope&) = delete;

 private:
  bool held_ = false;
};

// Appends to `key` the names of the enclosing template-road queries' CTEs that a nested query
// of `nested` compiled now names apart from its own (see NestedQueryReadsScope): the nested
// plan keeps a name it is about to give exactly when it is one of those written, so a key
// holding them holds all that the nested compile reads of the enclosing queries. False, with
// `key` as it was, when the set declares no SQL binding's text inside an enclosing query.
bool append_enclosing_names_read(const datamodel::LocalFeatures& nested, std::string& key);

// The query of one selection in one dialect (template road), between the START and END
// comments; QUERYPLAN gives the plan display.
std::string create_query(const datamodel::QueryAttributes* query_attributes,
                         datamodel::LocalFeatures& local_features_specific,
                         const CreateQueryArgs& args = {});

// The query of one selection as one SQL tree, for local features that ask for the SQL-tree
// emitter ("SQL-TREE-EMITTER-REQUIRED" otherwise): the checks, layering and stages of
// create_query, assembled stage by stage by the tree road and closed by the final SELECT.
// The tree is neither optimised nor rendered here.
sqltree::NodePtr create_query_tree(const datamodel::QueryAttributes* query_attributes,
                                   datamodel::LocalFeatures& local_features_specific,
                                   const CreateQueryArgs& args = {});

}  // namespace lumora::translator
