#pragma once
// The output types of the stage features that inference, the rewrites, the static checks
// and the stage compilers all ask for: the type of a RELATED feature's "add" and "on",
// whether its "add" aggregates, the feature set a RELATED stage compiles against, the type
// of an array merge's ON predicate in the scope of the merged rows, and whether a
// feature's value is one per request or one per group of keys. They read the feature model only, so
// every layer above it can ask.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::translator {

// A parameter of the feature, the empty expression when the definition has none.
datamodel::ExprPtr param_or_empty(const std::string& feature_name, std::string_view param,
                                  const datamodel::LocalFeatures& lf);

// The type of one side of a RELATED: an identifier is typed as the only final node of a
// scratch copy of the canonical base united with `local_features` (prepared as a query);
// any other expression is typed in place against `local_features`. `caller` names the
// asking operation for the unnamed-feature load.
datamodel::TypePtr _infer_related_subtree_type(const datamodel::ExprPtr& param,
                                               const datamodel::LocalFeatures& local_features,
                                               std::string_view caller);
// The type of the RELATED feature's "add".
datamodel::TypePtr compute_related_output_type(const std::string& feature_final,
                                               const datamodel::LocalFeatures& local_features);
// The type of its "on" predicate; null without one.
datamodel::TypePtr compute_on_predicate_type(const std::string& feature_final,
                                             const datamodel::LocalFeatures& local_features);
// Whether "add" names a feature of the set that is, or depends on, an aggregate.
bool has_aggregation_in_add(const std::string& feature_final,
                            const datamodel::LocalFeatures& local_features);
// The canonical base saved for the current reference path (a new empty set when none).
std::shared_ptr<datamodel::LocalFeatures> _clean_catalog_source();
// The stage's features with the canonical base beside them: "add" and its dependencies are
// features of the base that the compiled selection itself need not hold. The compilation
// target stays the stage's own.
datamodel::LocalFeatures related_stage_features(const datamodel::LocalFeatures& local_features);

// The "fields" of the ARRAY_MERGE ... ON `feature_final` with each name its predicate reads
// under the namespaces of the merge's statement written by its full name (what a later request,
// which declares none, reads), or nullptr when none is; the arrays' types must be known.
datamodel::ExprPtr array_merge_on_fields_under_namespaces(const std::string& feature_final,
                                                          const datamodel::LocalFeatures& lf);
// The predicate's own scope of an array merge ON: the request's base and features, one
// INPUT_TRANSFORM_L feature per row field and the features of the merge's "fields"
// parameter (`definitions` when the caller has read them already), laid out with the
// predicate as final node.
datamodel::LocalFeatures build_on_scope(const std::string& feature_final,
                                        const datamodel::ExprPtr& on_param,
                                        const std::vector<std::vector<datamodel::RowField>>& arrays,
                                        const datamodel::LocalFeatures& lf,
                                        shared::LanguageEnum base_language,
                                        const datamodel::LocalFeatures* definitions = nullptr);
// What the checks and the typing of one array merge ON read of it, gathered once: the
// definitions of its "fields" parameter by name (none for a literal predicate), the row
// fields of each array (none for an array not of rows) and whether every array is typed
// an array of rows.
struct ArrayMergeOnParts {
  datamodel::LocalFeatures definitions;
  std::vector<std::vector<datamodel::RowField>> arrays;
  bool rows = true;
};
ArrayMergeOnParts array_merge_on_parts(const std::string& feature_final,
                                       const datamodel::LocalFeatures& lf);
// The row fields of an array of rows (none for any other type).
std::vector<datamodel::RowField> row_fields_of(const datamodel::TypePtr& array_type);
// How deep the ON predicate of an array merge nests: `own` counts its own definitions (the
// operators of the merge's "fields" parameter), `written` these and the levels of the
// constants of the request they read; both 0 without one. The predicate and its constants
// are written whole into the join condition, so `written` is the nesting its SQL gets.
struct ArrayMergeOnDepth {
  std::size_t own = 0;
  std::size_t written = 0;
};
ArrayMergeOnDepth array_merge_on_predicate_depth(const std::string& feature_final,
                                                 const datamodel::LocalFeatures& lf,
                                                 const ArrayMergeOnParts& parts);
// The first feature of the request that the ON predicate of an array merge reads besides
// the arrays' row fields and that holds a value of each outer row (an input, or a value
// computed from one); none when it reads only fields and constants. The predicate is written
// whole into the join of the arrays' elements, where no value of the outer rows is a column.
std::optional<std::string> array_merge_on_row_value(const std::string& feature_final,
                                                    const datamodel::LocalFeatures& lf,
                                                    const ArrayMergeOnParts& parts);
// The type of the ON predicate of an array merge (none without one), typed in a scope
// where every row field of the arrays is a feature.
datamodel::TypePtr compute_array_merge_on_predicate_type(
    const std::string& feature_final, const datamodel::LocalFeatures& local_features);
datamodel::TypePtr compute_array_merge_on_predicate_type(
    const std::string& feature_final, const datamodel::LocalFeatures& local_features,
    const ArrayMergeOnParts& parts);
bool _is_feature_scalar_safe(const std::string& feature_name,
                             datamodel::LocalFeatures& local_features);

// The names of an aggregate's group keys, none for a feature that aggregates nothing.
std::optional<std::set<std::string, std::less<>>> group_key_names(
    const std::string& name, const datamodel::LocalFeatures& lf);
// Whether a feature holds one value per group of `keys` (memo keeps the answers of one walk);
// `at_keys_grain` when the feature is computed by a query of its own that selects it beside
// the keys, one row per group.
bool one_value_per_group(const std::string& name, const std::set<std::string, std::less<>>& keys,
                         datamodel::LocalFeatures& lf, std::map<std::string, bool>& memo,
                         bool at_keys_grain = false);
// Whether `feature` holds one value per value of `key` in a query that selects it beside the
// key: the key itself, a constant, an aggregate grouped by the key alone or by nothing, or a
// formula or a window over such features only.
bool holds_one_value_per_key(const std::string& feature, const std::string& key,
                             const datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator
