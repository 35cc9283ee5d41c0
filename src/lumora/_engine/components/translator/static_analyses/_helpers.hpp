#pragma once
// Helpers the static checks share: a fixed visiting order of feature names and the label
// that names one feature in a finding's message.

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::datamodel {
class LocalFeatures;
}

namespace lumora::translator::static_analyses {

// The names in ascending code-point order, so that findings never follow hash order.
template <typename Names>
std::vector<std::string> sorted_feature_names(const Names& names) {
  std::vector<std::string> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// "feature NAME" (or a generated feature's formula); the name itself without a feature set
// or when labelling fails.
std::string check_feature_label(std::string_view name, const datamodel::LocalFeatures* local_features);

}  // namespace lumora::translator::static_analyses
