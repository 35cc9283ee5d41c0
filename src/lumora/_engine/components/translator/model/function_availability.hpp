#pragma once
// Whether the functions of a feature set can run on its target language: a function's
// allow and deny lists against the language, and the user error that names those that
// cannot ("FUNCTION-NOT-AVAILABLE_2"). Inference checks every feature it types; the
// internal rewrites check the closure they compile before typing it.

#include <set>
#include <string>
#include <vector>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::translator {

// Whether the function may run on the language by its allow and deny lists.
bool available_for(const datamodel::FunctionConfig& config, shared::LanguageEnum language);
// "FUNCTION-NOT-AVAILABLE_2" for the functions found unavailable, first name first; the
// message quotes the allow and deny lists of the first. Nothing for an empty set.
void raise_unavailable(const std::set<std::string>& unavailable, shared::LanguageEnum language,
                       const datamodel::LocalFeatures& local_features);
// Refuses ("FUNCTION-NOT-AVAILABLE_2") when a function of the named features cannot run on
// the set's target language (its allow and deny lists); nothing while availability checks
// are switched off for the request.
void raise_if_functions_unavailable(const std::vector<datamodel::FeatureName>& feature_names,
                                    const datamodel::LocalFeatures& local_features);
// The same for the features of a closure listing of the set, read without a look-up by name.
void raise_if_functions_unavailable(const datamodel::ClosureListing& listing,
                                    const datamodel::LocalFeatures& local_features);

}  // namespace lumora::translator
