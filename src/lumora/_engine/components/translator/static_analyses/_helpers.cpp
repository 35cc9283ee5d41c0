#include "lumora/_engine/components/translator/static_analyses/_helpers.hpp"

#include <exception>

#include "lumora/_engine/components/translator/feature_labels.hpp"

namespace lumora::translator::static_analyses {

std::string check_feature_label(std::string_view name, const datamodel::LocalFeatures* local_features) {
  if (local_features == nullptr) return std::string(name);
  try {
    return feature_label(name, local_features);
  } catch (const std::exception&) {
    // A label is a courtesy in a message: a failing lookup must not replace the finding.
    return std::string(name);
  }
}

}  // namespace lumora::translator::static_analyses
