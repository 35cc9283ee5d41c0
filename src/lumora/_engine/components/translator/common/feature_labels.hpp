#pragma once
// How user messages name features and nested compilations. A feature the user named is
// shown by its name; a feature with a generated name ("UNNAMED_...", "ANONYMOUS_...") is
// shown by its formula on one line, or as "an unnamed intermediary feature" when no
// formula can be rendered. None of these operations raises.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::datamodel {
class LocalFeatures;
struct Feature;
}  // namespace lumora::datamodel

namespace lumora::translator {

inline constexpr std::string_view kUnnamedIntermediaryLabel = "an unnamed intermediary feature";
// The key of an unnamed feature's metadata under which a formula that was rewritten into
// another (a MACRO's call, expanded to its base) keeps the formula the request wrote.
inline constexpr std::string_view kWrittenFormulaKey = "written_formula";
// The formula the request wrote for an unnamed feature rewritten into another, if it kept one.
std::optional<std::string_view> written_formula(const datamodel::Feature& feature);

// A name the parser or the compiler generated (begins with "UNNAMED_" or "ANONYMOUS_").
bool is_unnamed_feature_name(std::string_view name);
// The generated names among `names`, in their order.
std::vector<std::string> unnamed_feature_names(const std::vector<std::string>& names);

// The name under which a feature is carried as a field of a row it is computed in (the
// copies of a grouped aggregate's members, the fields of an EXTEND's rows): the prefix and
// the hash of the feature's name. Messages about a feature under such a name name the
// feature of the set it stands for.
inline constexpr std::string_view kFieldRefPrefix = "FEATURE_OR_FIELD_";
// What a VARIANT appends to the name of a feature it compiles as a copy, before the replacements.
inline constexpr std::string_view kVariantCopyMarker = "__CTX_";
std::string field_ref_of(std::string_view feature_name);
// Lookups that follow one path are computed as one batch: a lookup under the batch prefix
// reads a row (under the row prefix) of the features the members add, and each member, under
// its own name, extracts its field of that row.
inline constexpr std::string_view kRelatedBatchRowPrefix = "RELATED_BATCH_ROW_";
inline constexpr std::string_view kRelatedBatchPrefix = "RELATED_BATCH_";

// The feature of the set that a message about `name` names: the member a grouped aggregate's
// field reference stands for, the feature a VARIANT's copy was made of, the first member of
// a batch of lookups; `name` itself otherwise.
std::string_view written_feature_name(std::string_view name,
                                      const datamodel::LocalFeatures* local_features);

// "feature NAME", "unnamed feature defined with FORMULA" or the intermediary label.
std::string feature_label(std::string_view name, const datamodel::LocalFeatures* local_features);
// One display entry per name, in order: the name itself, or a generated name's formula.
std::vector<std::string> readable_feature_names(const std::vector<std::string>& feature_names,
                                                const datamodel::LocalFeatures* local_features);
// A MACRO, or a feature whose value is one (its type is MACRO): it has no value of its own to
// compute, only calls.
bool is_macro_value(const datamodel::Feature& feature);
// The name of the feature a selected name stands for: the name itself, or the feature its
// aliases name (M for M AS s); the last name found when the set lacks a feature of the chain.
std::string aliased_feature_name(const std::string& name,
                                 const datamodel::LocalFeatures& local_features);
// The refusal of a query that asks for the values of the INPUT, VARIANT or MACRO features
// `unbound`, which have none to compute; it points at the first of them, or at the feature
// `located_at` names when given (the selected name of an aliased macro). The message names the
// request's own reference (the outermost of the compilation stack), else `reference`.
shared::UserException unbound_for_evaluation_error(
    const std::vector<std::string>& unbound, const datamodel::LocalFeatures& local_features,
    const std::string& reference, const std::optional<std::string>& located_at = std::nullopt);
// What a nested compilation is for, from the last segment of its reference.
std::string nested_query_reference_label(std::optional<std::string_view> reference);

// The one-line formula of a feature, or nothing when it cannot be rendered.
std::optional<std::string> formula_for(std::string_view name,
                                       const datamodel::LocalFeatures* local_features);
// The formula without block comments, white space collapsed to single blanks.
std::string strip_block_comments_for_error_display(std::string_view formula);

// The renderer of a feature's defining expression in canonical query-language form, laid
// out within 200 columns (the query-text formatter). It is looked up at each rendering;
// while no formatter is installed, every formula is absent. A renderer may raise: the
// error only makes the formula absent.
using FormulaRenderer = std::function<std::string(std::string_view name,
                                                  const datamodel::LocalFeatures& local_features)>;
void set_formula_renderer(FormulaRenderer renderer);

}  // namespace lumora::translator
