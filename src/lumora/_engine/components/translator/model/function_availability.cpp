#include "lumora/_engine/components/translator/model/function_availability.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/datamodel/functions/availability.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator {

using datamodel::Feature;
using datamodel::LocalFeatures;
using shared::LanguageEnum;

bool available_for(const datamodel::FunctionConfig& config, LanguageEnum language) {
  return datamodel::is_available_for_language(config.allowlist.value_or(datamodel::DialectTokens{}),
                                              config.denylist.value_or(datamodel::DialectTokens{}),
                                              language);
}

void raise_unavailable(const std::set<std::string>& unavailable, LanguageEnum language,
                       const LocalFeatures& local_features) {
  if (unavailable.empty()) return;
  const datamodel::FunctionConfigPtr first = registry::get_function_config(*unavailable.begin());
  const std::vector<std::string> names(unavailable.begin(), unavailable.end());
  throw shared::UserException(
      "FUNCTION-NOT-AVAILABLE_2",
      datamodel::not_available_message(names, language, local_features.emitter(),
                                       first->allowlist.value_or(datamodel::DialectTokens{}),
                                       first->denylist.value_or(datamodel::DialectTokens{})));
}

void raise_if_functions_unavailable(const std::vector<datamodel::FeatureName>& feature_names,
                                    const LocalFeatures& local_features) {
  if (shared::get_skip_function_availability()) return;
  // A set without a target is typed for the query language, where every function is
  // available.
  const LanguageEnum language = local_features.get_language().value_or(LanguageEnum::OMREL);
  std::set<std::string> unavailable;
  // The answer for a function depends on the function and the language alone, and the
  // features of a closure share few functions: the first functions met are remembered in a
  // short list, searched in place for less than a registry lookup costs, and each of them
  // is looked up once (any further function is looked up at each feature, as before).
  constexpr std::size_t kRemembered = 32;
  std::vector<std::string_view> checked;
  for (const datamodel::FeatureName& name : feature_names) {
    const Feature* feature = local_features.get(name);
    if (feature == nullptr ||
        std::find(checked.begin(), checked.end(), feature->function) != checked.end())
      continue;
    if (checked.size() < kRemembered) checked.push_back(feature->function);
    const datamodel::FunctionConfigPtr config =
        datamodel::get_function_registry()->get_function(feature->function, true);
    if (config && !available_for(*config, language)) unavailable.insert(feature->function);
  }
  raise_unavailable(unavailable, language, local_features);
}

}  // namespace lumora::translator
