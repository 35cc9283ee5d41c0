// The number of arguments of a window call: each window function reads a fixed range of
// them, and a call outside it is the user's error, refused before any SQL is built.

#include <cstddef>
#include <string>
#include <string_view>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"

namespace lumora::translator::inference {

namespace {

struct ArgumentRange {
  std::size_t low;
  std::size_t high;
};

ArgumentRange window_argument_range(std::string_view base) {
  if (base == "LEAD" || base == "LAG") return {1, 3};
  if (base == "RANK" || base == "DENSE_RANK" || base == "ROW_NUMBER" || base == "PERCENT_RANK" ||
      base == "CUME_DIST") {
    return {0, 0};
  }
  if (base == "COUNT") return {0, 1};
  if (base == "MIN" || base == "MAX" || base == "APPROX_DISTINCT") return {1, 2};
  if (base == "MIN_BY" || base == "MAX_BY") return {2, 3};
  if (base == "NTH_VALUE" || base == "CORR" || base == "COVAR_POP" || base == "COVAR_SAMP" ||
      base == "REGR_SLOPE" || base == "REGR_INTERCEPT" || base == "REGR_R2" ||
      base == "QUANTILE_CONT" || base == "QUANTILE_DISC" || base == "STRING_AGG") {
    return {2, 2};
  }
  return {1, 1};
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
  const ArgumentRange range = window_argument_range(base);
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
