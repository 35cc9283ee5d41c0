// The number of arguments of a window call: each window function reads a fixed range of
// them, and a call outside it is the user's error, refused before any SQL is built.

#include <cstddef>
#include <string>
#include <string_view>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::inference {

namespace {

// The argument counts the window function's record gives; exactly one when it gives none.
datamodel::ArgumentCounts window_argument_counts(std::string_view function) {
  const datamodel::FunctionConfigPtr config =
      datamodel::get_function_registry()->get_function(function, true);
  return config != nullptr ? config->window_argument_counts.value_or(datamodel::ArgumentCounts{})
                           : datamodel::ArgumentCounts{};
}

std::string arguments_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}

}  // namespace

void validate_window_argument_count(std::string_view feature_name, std::string_view function,
                                    const RaiseAt& raise_at, const LocalFeatures& local_features) {
  const ExprPtr& expressions =
      model::get_feature_param(feature_name, "expressions", local_features);
  const std::size_t count =
      expressions->is_array() ? expressions->get_inner_exprs(&local_features).size() : 0;
  const std::string base = window_base_name(function);
  const datamodel::ArgumentCounts range = window_argument_counts(function);
  if (count >= range.low && count <= range.high) return;
  const std::string expected =
      range.low == range.high ? arguments_text(range.low)
                              : std::to_string(range.low) + " to " + arguments_text(range.high);
  raise_at("WINDOW-ARGUMENT-COUNT",
           base + "() OVER ... takes " + expected + "; got " + std::to_string(count) +
               " when defining " + feature_label(feature_name, &local_features) + ".",
           "expressions");
}

}  // namespace lumora::translator::inference
