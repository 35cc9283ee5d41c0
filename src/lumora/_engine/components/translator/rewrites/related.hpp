#pragma once
// The RELATED family of the feature-set rewrites.
//
// RELATED_EXTEND(add VIA base [BIND TO target]) is compiled through EXTEND: `rewrite_related`
// turns each RELATED_EXTEND feature of the closure into a one-field row of the key, an
// EXTEND of that row by the joined feature, and an EXTRACT of the added field under the
// user's name. Before it, `rewrite_features_related_batch` merges independent RELATED and
// RELATED_EXTEND lookups that follow one path (same base, same binding, same single input
// or the same grouping key and filter) into one lookup of a row, so the path is joined
// once for all of them.
//
// The lookups `get_input_features`, `find_group_by_in_dependencies` and
// `raise_related_multiple_bind_to` are shared with the RELATED stage, its preparation and
// the static checks; their arguments and results are a contract.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "pycompat/value.hpp"

namespace lumora::translator::rewrites {

using datamodel::ExprPtr;
using datamodel::FeatureName;
using datamodel::LocalFeatures;

// --- lookups and errors -----------------------------------------------------------------------

// The whole message of "RELATED-MULTIPLE-BIND-TO".
inline constexpr std::string_view kRelatedMultipleBindToMessage =
    "RELATED() accepts at most one BIND TO expression; use EXTEND() with VIA ... BIND TO ... "
    "for field-level binding to multiple outer features.";

// The INPUT and INPUT_TRANSFORM_L features a feature rests on: the feature itself first when
// it is one, then those of its upstream walk (feature literals not followed), in walk order.
std::vector<FeatureName> get_input_features(std::string_view feature_name,
                                            LocalFeatures& local_features);
// The same from the feature's upstream walk already made (`upstream`: the structural upstream
// get_upstream_dependencies gives), for a caller that reads the walk for both lookups.
std::vector<FeatureName> get_input_features_among(std::string_view feature_name,
                                                  const std::vector<FeatureName>& upstream,
                                                  LocalFeatures& local_features);

// The first grouping key of the first aggregate of the local set found at the feature
// itself, then upstream in walk order, whose "group_by" is a non-empty array; null when
// none qualifies. Registry-only features are never candidates. An aggregate without a
// "group_by" parameter is the application error "PARAM-NOT-FOUND".
ExprPtr find_group_by_in_dependencies(std::string_view feature_name, LocalFeatures& local_features);
// The same from the feature's upstream walk already made, as get_input_features_among.
ExprPtr find_group_by_among(std::string_view feature_name, const std::vector<FeatureName>& upstream,
                            LocalFeatures& local_features);

// A fresh map: the unnamed dependencies of the feature, then those of the feature `add_expr`
// names when it is an identifier of the set (later entries win on the same key).
datamodel::UnnamedDependencies _related_rewrite_unnamed_dependencies(
    std::string_view feature_name, const ExprPtr& add_expr,
    const LocalFeatures& original_local_features);

// UserException "RELATED-MULTIPLE-BIND-TO". With both a feature name and a set, the
// extensions name the feature and the location defaults to its definition's.
[[noreturn]] void raise_related_multiple_bind_to(
    std::optional<std::string_view> feature_name = std::nullopt,
    const LocalFeatures* local_features = nullptr, pycompat::Value location = {});

// UserException "RELATED-FEATURE-NOT-FOUND" for RELATED(check VIA base) whose feature
// `check_feature_name` is not defined; location and extensions as above.
[[noreturn]] void raise_related_feature_not_found(
    std::string_view check_feature_name, std::string_view base_value,
    std::optional<std::string_view> feature_name = std::nullopt,
    const LocalFeatures* local_features = nullptr);

// --- RELATED_EXTEND --------------------------------------------------------------------------

// Generated-name prefixes; the suffix is the default alphanum_hash of the user feature's
// name, so other stages can map a generated name back to its feature.
inline constexpr std::string_view kRelatedRowPrefix = "RELATED_ROW_";
inline constexpr std::string_view kRelatedExtendPrefix = "RELATED_EXND_";
inline constexpr std::string_view kRelatedAddFieldPrefix = "related_add_";
inline constexpr std::string_view kRelatedBaseFieldPrefix = "related_base_";

// Every RELATED_EXTEND feature of the full closure becomes a ROW_CONSTRUCTOR, an EXTEND
// and, under its own name, an EXTRACT. Lookups read the definitions as they were before
// the pass. Errors stop the pass; what was stored before stays.
void rewrite_related(LocalFeatures& local_features);

// --- batching ---------------------------------------------------------------------------------

// The functions whose features can be batched, in the order of the passes.
inline constexpr std::array<std::string_view, 2> kBatchableRelatedFunctions = {"RELATED_EXTEND",
                                                                               "RELATED"};

inline constexpr std::string_view kRelatedBatchFieldPrefix = "related_batch_";

// The signature of one expression: an identifier's name, an array's element signatures
// joined with ",", "" for the empty expression, else the hash of its printed form.
std::string _expr_signature(const ExprPtr& expr, const LocalFeatures& local_features);

// The first non-empty "where" of an aggregate of the set at the feature or upstream of it.
ExprPtr _find_filter_in_dependencies(std::string_view feature_name, LocalFeatures& local_features);

// "group signature:filter signature" of the add feature's grouping aggregate; none without
// a grouping key.
std::optional<std::string> _aggregate_path_signature(std::string_view add_feature_name,
                                                     LocalFeatures& local_features);

// Whether any other feature of the set lists the feature as an element of a
// ROW_CONSTRUCTOR's "expressions" or an EXTEND's "features".
bool _is_nested_related(std::string_view feature_name, const LocalFeatures& local_features);

// The path a RELATED or RELATED_EXTEND feature looks up along; none when it cannot be
// batched (another function, an ON condition, a complex add, no single input and no
// grouping key).
std::optional<std::string> _related_batch_signature(std::string_view feature_name,
                                                    LocalFeatures& local_features,
                                                    std::string_view related_function);

// Whether no member reaches another member upstream.
bool _batch_members_are_independent(const std::vector<FeatureName>& feature_names,
                                    LocalFeatures& local_features);

// Merges each group of two or more independent lookups with one signature into a row of
// their joined features, one lookup of that row and one EXTRACT per member; RELATED_EXTEND
// groups first, then RELATED groups, both analysed on the set as it was before the rewrite.
void rewrite_features_related_batch(LocalFeatures& local_features);

// The member of the batch `lookup` that looks up `added` (a feature the batch's row holds): a
// refusal of what one member adds names that member. None when no member looks it up.
std::optional<FeatureName> related_batch_member(std::string_view lookup, std::string_view added,
                                                const LocalFeatures& local_features);

}  // namespace lumora::translator::rewrites
