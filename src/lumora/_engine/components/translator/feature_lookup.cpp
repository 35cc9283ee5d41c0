/*
 * Resolves feature names against the request's feature set and builds the wording and location
 * that errors about a feature carry. The throwing lookups stack: parameter type goes through
 * parameter expression, then feature, then the nullable lookup that checks the name first. So a
 * malformed name and an absent feature surface as different exception types from any of them. The
 * label helper reads the set directly, without that check.
 */
#include "lumora/_engine/components/translator/feature_lookup.hpp"

#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator::lookup {

using datamodel::Feature;
using datamodel::LocalFeatures;
using pycompat::Value;

Feature* get_feature_or_none(std::string_view name, const LocalFeatures& local_features) {
  if (!shared::is_valid_name(name)) {
    throw shared::ApplicationException(
        "INVALID-FEATURE-NAME-NOT-VALID",
        "get_feature: Feature name " + std::string(name) + " is not valid.");
  }
  return local_features.get(name);
}

Feature& get_feature(std::string_view name, const LocalFeatures& local_features) {
  if (Feature* f = get_feature_or_none(name, local_features)) return *f;
  throw shared::UserException("REGISTRY-FEATURE-NOT-FOUND",
                              "Feature '" + std::string(name) +
                                  "' is not defined in this query and was not found in the "
                                  "registry.");
}

// The reference points into the feature itself, so it must not outlive that feature or a change to
// its function.
const std::string& get_feature_function(std::string_view name,
                                        const LocalFeatures& local_features) {
  return get_feature(name, local_features).function;
}

const datamodel::ExprPtr& get_feature_param(std::string_view name, std::string_view param_name,
                                            const LocalFeatures& local_features) {
  const Feature& f = get_feature(name, local_features);
  if (const datamodel::ExprPtr* e = f.params.find(param_name)) return *e;
  // The parameter names are gathered only on this failing path, in the params' own iteration
  // order, to show what the feature does have.
  Value keys = Value::list();
  for (const auto& entry : f.params) keys.as_list().append(Value(entry.first));
  throw shared::ApplicationException(
      "PARAM-NOT-FOUND", "get_feature_param: param_name=" + pycompat::repr_str(param_name) +
                             " of feature_name=" + pycompat::repr_str(name) +
                             " not found in feature.params.keys()=dict_keys(" + keys.repr() +
                             ")");
}

datamodel::TypePtr get_feature_param_type(std::string_view name, std::string_view param_name,
                                          const LocalFeatures& local_features) {
  // The feature set is passed along so that the expression can be typed in the context of the
  // other features.
  return get_feature_param(name, param_name, local_features)->get_type(&local_features);
}

bool is_unnamed_feature_name(std::string_view name) {
  return name.starts_with("UNNAMED_") || name.starts_with("ANONYMOUS_");
}

std::string feature_label(std::string_view name, const LocalFeatures& local_features) {
  if (!is_unnamed_feature_name(name)) return "feature " + std::string(name);
  // A plain name such as "Total" has already returned "feature Total"; a generated one missing
  // from the set gives null here and falls to the generic wording rather than throwing.
  const Feature* f = local_features.get(name);
  if (f != nullptr && f->formula && !f->formula->empty()) {
    return "unnamed feature defined with " + *f->formula;
  }
  return "an unnamed intermediary feature";
}

Value feature_location(std::string_view name, const LocalFeatures& local_features) {
  return datamodel::locations_to_value(datamodel::feature_name_to_location(name, &local_features));
}

}  // namespace lumora::translator::lookup
