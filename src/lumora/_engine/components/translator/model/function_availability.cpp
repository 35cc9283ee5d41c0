#include "lumora/_engine/components/translator/model/function_availability.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/function_answers.hpp"
#include "lumora/_engine/datamodel/functions/availability.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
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
  // Located at the first call of the first function the request writes.
  std::optional<datamodel::Location> at;
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (!feature || feature->function != *unavailable.begin()) continue;
    for (const datamodel::Location& l : datamodel::feature_name_to_location(name, &local_features))
      if (!at || l.line < at->line || (l.line == at->line && l.column < at->column)) at = l;
  }
  throw shared::UserException(
      "FUNCTION-NOT-AVAILABLE_2",
      datamodel::not_available_message(names, language, local_features.emitter(),
                                       first->allowlist.value_or(datamodel::DialectTokens{}),
                                       first->denylist.value_or(datamodel::DialectTokens{})),
      at ? datamodel::locations_to_value({*at}) : pycompat::Value());
}

namespace {

// Whether the registry's record of the function refuses the language.
bool registry_refuses(std::string_view function, LanguageEnum language) {
  const datamodel::FunctionConfigPtr config =
      datamodel::get_function_registry()->get_function(function, true);
  return config && !available_for(*config, language);
}

// registry_refuses, kept for the thread while the functions a request can name are the
// catalogue's alone (model::functions_are_catalogue_alone): a loaded catalogue is closed and
// its records never change, so the answer for a function and a language holds for every
// later request. Each function keeps one pair of bits per language: whether it was asked,
// and the answer. A request with functions of its own, and a language past the bits kept,
// ask the registry each time.
bool function_unavailable(std::string_view function, LanguageEnum language) {
  constexpr unsigned kLanguageBits = 16;
  const auto index = static_cast<unsigned>(language);
  if (index >= kLanguageBits || !model::functions_are_catalogue_alone())
    return registry_refuses(function, language);
  thread_local datamodel::OrderedMap<std::uint32_t> kept;
  const std::uint32_t asked = std::uint32_t{1} << index;
  const std::uint32_t refused = asked << kLanguageBits;
  const std::size_t hash = datamodel::OrderedMap<std::uint32_t>::key_hash(function);
  std::uint32_t* bits = kept.find(function, hash);
  if (bits != nullptr && (*bits & asked) != 0) return (*bits & refused) != 0;
  const bool answer = registry_refuses(function, language);
  if (bits == nullptr) {
    if (kept.size() >= model::kMaxKeptAnswers) return answer;
    bits = &kept.append_new_hashed(function, hash, std::uint32_t{0});
  }
  *bits |= asked | (answer ? refused : 0);
  return answer;
}

// The refusal for the functions of the features `feature_of` reads from the items of
// `items` (a null feature is skipped).
template <typename Items, typename FeatureOf>
void raise_for_features(const Items& items, FeatureOf feature_of,
                        const LocalFeatures& local_features) {
  if (shared::get_skip_function_availability()) return;
  // A set without a target is typed for the query language, where every function is
  // available.
  const LanguageEnum language = local_features.get_language().value_or(LanguageEnum::OMREL);
  std::set<std::string> unavailable;
  // The answer for a function depends on the function and the language alone, and the
  // features of a closure share few functions: each of the first functions met is looked up
  // once.
  const auto is_unavailable = [language](std::string_view function) {
    return function_unavailable(function, language);
  };
  model::FunctionAnswers<decltype(is_unavailable), 32> unavailable_function(is_unavailable);
  for (const auto& item : items) {
    const Feature* feature = feature_of(item);
    if (feature != nullptr && unavailable_function(feature->function))
      unavailable.insert(feature->function);
  }
  raise_unavailable(unavailable, language, local_features);
}

}  // namespace

void raise_if_functions_unavailable(const std::vector<datamodel::FeatureName>& feature_names,
                                    const LocalFeatures& local_features) {
  raise_for_features(
      feature_names,
      [&local_features](const datamodel::FeatureName& name) { return local_features.get(name); },
      local_features);
}

void raise_if_functions_unavailable(const datamodel::ClosureListing& listing,
                                    const LocalFeatures& local_features) {
  raise_for_features(
      listing, [](const LocalFeatures::Entry& entry) { return entry.second.get(); },
      local_features);
}

}  // namespace lumora::translator
