#pragma once
// Feature lookup and expression typing: a feature name resolves among the request's local
// features first and in the request's registry store second; a name found nowhere becomes
// a user error that tells a missing feature from a misspelled function call or a
// compile-time constant used as a feature, with the closest function names.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/value.hpp"

namespace lumora::registry {

using ParamName = std::string;

// The feature labels of user messages belong to the translator layer, above this one; it
// fills these slots. Until then a feature is labelled "feature NAME", a name is shown as it
// is, and no name counts as one the compiler made up.
struct FeatureLabelServices {
  std::function<std::string(std::string_view name, const datamodel::LocalFeatures&)> feature_label;
  std::function<bool(std::string_view name)> is_unnamed_feature_name;
};
FeatureLabelServices& feature_label_services();

// --- lookup --------------------------------------------------------------------------------

// Full name, its canonical form, the bare suffix after the last ".", its canonical form;
// repeated entries dropped.
std::vector<std::string> _feature_lookup_candidates(std::string_view feature_name);
// The canonical form first, then the name as written; a match by letter case only is the
// application error "FEATURE-NOT-STRICTLY-FOUND-IN-LOCAL-FEATURES".
datamodel::Feature* get_feature_from_local_features(std::string_view feature_name,
                                                    const datamodel::LocalFeatures& local_features);
// The refusal of a name that no feature may have ("INVALID-FEATURE-NAME-NOT-VALID"), worded
// as every lookup of a feature words it, with the name it refuses.
class InvalidFeatureNameError : public shared::ApplicationException {
 public:
  explicit InvalidFeatureNameError(std::string_view feature_name);
  const std::string& feature_name() const noexcept { return feature_name_; }

 private:
  std::string feature_name_;
};
// Throws InvalidFeatureNameError for a name that no feature may have.
void raise_if_invalid_feature_name(std::string_view feature_name);
// The first candidate the request's store holds; null without a store.
datamodel::FeaturePtr get_feature_from_registry(std::string_view feature_name);
// The feature or null; refuses empty and invalid names ("INVALID-FEATURE-NAME-...").
// Returns the held object itself (local or from the store's cache).
datamodel::FeaturePtr get_feature_or_none(std::string_view feature_name,
                                          const datamodel::LocalFeatures& local_features);
// The same for a value from outside, which must be text ("INVALID-FEATURE-NAME-NOT-STRING").
datamodel::FeaturePtr get_feature_or_none(const pycompat::Value& feature_name,
                                          const datamodel::LocalFeatures& local_features);
// The feature; "CONST-USED-AS-FEATURE", "REGISTRY-FUNCTION-NOT-FOUND" or
// "REGISTRY-FEATURE-NOT-FOUND" when it resolves nowhere.
datamodel::Feature& get_feature(std::string_view feature_name,
                                const datamodel::LocalFeatures& local_features);
// Membership as written: the local set, then the store.
bool is_feature(std::string_view feature_name, const datamodel::LocalFeatures& local_features);

// --- accessors -----------------------------------------------------------------------------

const std::string& get_feature_function(std::string_view feature_name,
                                        const datamodel::LocalFeatures& local_features);
// Types are immutable values: the stored object stands for the copy.
datamodel::TypePtr get_feature_type(std::string_view feature_name,
                                    const datamodel::LocalFeatures& local_features);
// "PARAM-NOT-FOUND" when the feature has no parameter of exactly that name.
const datamodel::ExprPtr& get_feature_param(std::string_view feature_name,
                                            std::string_view param_name,
                                            const datamodel::LocalFeatures& local_features);
datamodel::TypePtr get_feature_param_type(std::string_view feature_name,
                                          std::string_view param_name,
                                          const datamodel::LocalFeatures& local_features);

// --- missing-reference diagnostics ---------------------------------------------------------

struct PotentialFunctionCallError {
  bool is_function_call = false;
  std::optional<std::string> original_function_name;
  std::optional<std::string> call_site_feature_name;
};
// Whether the name is the called name of a "POTENTIAL-MACRO-OR-UDF" call wrapper.
PotentialFunctionCallError is_potential_function_call_error(
    std::string_view feature_name, const datamodel::LocalFeatures& local_features);
// The message of "REGISTRY-FEATURE-NOT-FOUND" for a name found nowhere: the name (or an
// unnamed feature's label) and the available local features, readable, ending with a full
// stop. Every lookup that refuses a missing name words it so.
std::string missing_feature_message(std::string_view feature_name,
                                    const datamodel::LocalFeatures& local_features);
// Where the missing name is used, from the local set alone; empty when unknown.
std::vector<datamodel::Location> _location_for_missing_reference(
    std::string_view feature_name, const datamodel::LocalFeatures& local_features,
    const std::optional<std::string>& function_name = std::nullopt);
// Records the "registry_feature_missing_diagnostic" artefact; never raises.
void _collect_registry_feature_missing_diagnostic(std::string_view feature_name,
                                                  const datamodel::LocalFeatures& local_features);
// The snapshot of a failed lookup that the missing-feature diagnostic page reads: the name
// and its bare suffix, whether the registry holds either, the local names, the load trace
// entries of the reference that name it, likely causes and the candidates tried.
pycompat::Value build_registry_feature_missing_diagnostic(
    std::string_view feature_name, const datamodel::LocalFeatures& local_features,
    std::string_view reference);

// --- compile-time constants ----------------------------------------------------------------

std::optional<std::string> _const_display_name(std::string_view feature_name,
                                               const datamodel::LocalFeatures& local_features);
// The type of an evaluated constant value. An integer beyond BIGINT is DECIMAL(digits, 0)
// up to 38 digits and the user error "CONST-INTEGER-OUT-OF-RANGE" beyond.
datamodel::TypePtr type_from_const_python_value(const pycompat::Value& value);
datamodel::TypePtr get_const_value_type(std::string_view feature_name,
                                        const datamodel::LocalFeatures& local_features);
void raise_if_const_used_as_feature(std::string_view feature_name,
                                    const datamodel::LocalFeatures& local_features);

// --- function-name suggestions -------------------------------------------------------------

inline constexpr double MIN_SIMILARITY_THRESHOLD = 0.75;
inline constexpr double BACKUP_THRESHOLD = 0.65;

std::vector<std::string> get_all_available_function_names(
    const datamodel::LocalFeatures& local_features);
double calculate_function_similarity_score(std::string_view attempted_name,
                                           std::string_view candidate_name);
std::vector<std::string> suggest_similar_function_names(
    std::string_view attempted_name, const datamodel::LocalFeatures& local_features,
    long long max_suggestions = 5);
std::vector<std::string> suggest_similar_types(std::string_view invalid_type);

// --- expression typing ---------------------------------------------------------------------

// The text by which array element types are grouped before widening: "EMPTY" for the
// empty type, one text for all integer families, the family name otherwise.
std::string type_shallow_key(const datamodel::Type& type);
datamodel::TypePtr get_expr_type(const datamodel::ExprPtr& expr,
                                 const datamodel::LocalFeatures& local_features);
bool is_empty_expr_universal(const datamodel::ExprPtr& expr,
                             const datamodel::LocalFeatures& local_features);
// A null `local_features` stands for an empty set.
std::vector<datamodel::ExprPtr> get_inner_exprs_universal(
    const datamodel::ExprPtr& expr, const datamodel::LocalFeatures* local_features);
bool expr_has_array_shape_or_empty(const datamodel::ExprPtr& expr,
                                   const datamodel::LocalFeatures& local_features);

}  // namespace lumora::registry
