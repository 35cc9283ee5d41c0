#pragma once
// Word parameters: the arguments of a call whose text the SQL writes as a bare word rather
// than as a value (date and time units, the part names of EXTRACT, the keywords of a window
// frame). Such a text is code, so before either emitter writes the call it is checked
// against the closed list of words that the dialect accepts at that place (ignoring ASCII
// case). A word outside the list is refused with "<FUNCTION>-<PARAMETER>-NOT-ALLOWED", and a
// computed argument where the emitter can only write a word with
// "<FUNCTION>-<PARAMETER>-NOT-SUPPORTED-DYNAMIC" (user errors, the function and parameter
// names upper-cased with "_" as "-").

#include <span>
#include <string_view>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/enums.hpp"

namespace lumora::translator {

enum class EmitterRoad { Tree, Templates };

// Checks the word parameters of `feature` (a call of `function`, canonical or alias name)
// for `language` on `road`; returns when there are none or all are accepted.
void check_word_parameters(std::string_view function, const datamodel::Feature& feature,
                           const datamodel::LocalFeatures& local_features,
                           shared::LanguageEnum language, EmitterRoad road);

// The words that `function` accepts at `position` for `language`, in lower case; empty when
// the position is no word position of the function.
std::span<const std::string_view> accepted_words(std::string_view function,
                                                 std::string_view position,
                                                 shared::LanguageEnum language);

}  // namespace lumora::translator
