// The bindings of the FOR clause: their targets, whether they sit under NESTED, whether
// they supply one value, and the check that every target exists.

#include <algorithm>
#include <utility>

#include "lumora/_engine/components/actions/for_clause/predicates.hpp"
#include "lumora/_engine/components/actions/for_clause_bindings.hpp"
#include "lumora/_engine/components/registry/name_listing.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/model/base_steps.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions {

namespace {

using for_clause::Names;

// The available names as a bracketed list in code-point order, cut to the 20 closest to
// the missing one (closest first) and " and N more" when there are more.
std::string available_names_text(Names names, std::string_view missing) {
  return registry::bounded_name_listing(missing, std::move(names));
}

}  // namespace

void validate_bind_target_features(const datamodel::LocalFeatures& local_features) {
  for (const auto& [binding, feature] : local_features.iter_all()) {
    if (!for_clause::in_table(for_clause::kBindFunctions, feature->function)) continue;
    const datamodel::ExprPtr targets = for_clause::present_param(*feature, "features");
    if (!targets) continue;
    for (const datamodel::ExprPtr& item : targets->get_inner_exprs(&local_features)) {
      if (!item->is_identifier()) continue;
      const std::string name = item->get_value_identifier();
      if (name.starts_with(datamodel::kUnnamedFeaturePrefix)) continue;
      // A name no feature may have (written in double quotes with a blank, say) is not
      // asked for: the lookups refuse it as a broken invariant. A definition of such a name
      // is refused where it is written; a target that nothing defines is found nowhere.
      if (!shared::is_valid_name(name)) {
        translator::refuse_invalid_defined_name(local_features);
      } else if (for_clause::resolve_feature(name, local_features)) {
        continue;
      }
      const std::string label = translator::readable_feature_names({name}, &local_features).front();
      throw shared::UserException(
          "BIND-TARGET-FEATURE-NOT-FOUND",
          "BIND family bindings apply to INPUT() features; you're binding " + label +
              " to values, but this feature is not found in available features " +
              available_names_text(local_features.available_features_named(), name) +
              " or in the registry.");
    }
  }
}

}  // namespace lumora::actions

namespace lumora::actions::for_clause {

bool is_bind_nested(const std::string& feature_name, const LocalFeatures& local_features) {
  const std::optional<bool> nested = translator::bind_nested_flag(feature_name, local_features);
  if (!nested) {
    throw shared::ApplicationException(
        "BIND-NESTED-EMPTY", "BIND feature '" + feature_name +
                                 "' has an empty 'nested' parameter. Every BIND feature must "
                                 "have nested set to True or False.");
  }
  return *nested;
}

bool is_bind_scalar(const std::string& feature_name, const LocalFeatures& local_features) {
  return resolve_feature(feature_name, local_features) != nullptr &&
         translator::bind_scalar_flag(feature_name, local_features);
}

ForBindTargets collect_for_bind_targets(const LocalFeatures& local_features) {
  ForBindTargets out;
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (!in_table(kBindFunctions, feature->function)) continue;
    const bool nested = is_bind_nested(name, local_features);
    if (!nested && in_table(kBindMultiFunctions, feature->function) &&
        !is_bind_scalar(name, local_features)) {
      out.non_nested_multi.push_back(name);
    }
    const ExprPtr targets = feature->param("features");
    if (!targets) continue;
    NameSet& into = nested ? out.nested : out.top_level;
    for (const ExprPtr& item : targets->get_inner_exprs(&local_features))
      into.insert(item->get_value_str());
  }
  return out;
}

NameSet selected_input_names(const Names& closure_seeds, const LocalFeatures& local_features) {
  NameSet out;
  for (const std::string& seed : closure_seeds) {
    // The function is compared where the feature holds it, without a copy.
    const datamodel::FeaturePtr feature = resolve_feature(seed, local_features);
    if (feature && std::string_view(feature->function) == "INPUT") out.insert(seed);
  }
  return out;
}

}  // namespace lumora::actions::for_clause
