#include "lumora/_engine/components/translator/common/feature_lookup.hpp"

#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator::lookup {

const datamodel::Feature* get_feature_or_none(std::string_view name,
                                              const datamodel::LocalFeatures& local_features) {
  if (!shared::is_valid_name(name)) {
    throw shared::ApplicationException(
        "INVALID-FEATURE-NAME-NOT-VALID",
        "get_feature: Feature name " + std::string(name) + " is not valid.");
  }
  if (const datamodel::Feature* f = local_features.get(name)) return f;
  if (!model::is_feature(name, local_features)) return nullptr;
  return &model::get_feature(name, local_features);
}

}  // namespace lumora::translator::lookup
