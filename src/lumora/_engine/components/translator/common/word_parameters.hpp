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

// Whether the call holds a frame type or a null handling: only window calls carry those
// keywords, and a call without them has no window keyword to check. A call's arguments are
// few, and each name is held once: one pass over them answers for both names.
inline bool holds_window_keywords(const datamodel::Feature& feature) {
  constexpr std::string_view kFrameType = "frame_type", kNullsHandling = "nulls_handling";
  for (const auto& [name, held] : feature.params) {
    const std::string_view position(name);
    if (held != nullptr && (position == kFrameType || position == kNullsHandling)) return true;
  }
  return false;
}

// Whether `function` (canonical or alias name) has a word parameter of its own: a call of a
// function without one has only the window keywords to check. The answer depends on the
// name alone.
bool has_function_word_parameter(std::string_view function);
// check_word_parameters for a caller that has asked has_function_word_parameter of
// `function` already: `function_words` is its answer.
void check_word_parameters(std::string_view function, bool function_words,
                           const datamodel::Feature& feature,
                           const datamodel::LocalFeatures& local_features,
                           shared::LanguageEnum language, EmitterRoad road);

// The literal that a value of the request holds where the argument names it (U in
// DATE_PART(D, U) with U := 'year', also through an alias of U); none for a literal or
// anything else. Where the emitter writes a word, a named word is written out as its text.
datamodel::ExprPtr named_literal(const datamodel::ExprPtr& arg,
                                 const datamodel::LocalFeatures& local_features);

// The words that `function` accepts at `position` for `language`, in lower case; empty when
// the position is no word position of the function.
std::span<const std::string_view> accepted_words(std::string_view function,
                                                 std::string_view position,
                                                 shared::LanguageEnum language);

}  // namespace lumora::translator
