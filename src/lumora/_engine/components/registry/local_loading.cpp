/*
 * Installs the callback through which a local feature set pulls in stored features by name.
 */
#include "lumora/_engine/components/registry/local_loading.hpp"

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::registry {

void install_registry_feature_loading() {
  auto& hook = datamodel::local_features_hooks().load_features;
  if (hook) return;
  hook = [](datamodel::LocalFeatures& local_features,
            const std::vector<datamodel::FeatureName>& names) {
    for (const datamodel::FeatureName& name : names) {
      // A feature already in the set is kept, so a local definition wins over the stored one.
      if (name.empty() || local_features.contains(name)) continue;
      // Also skips names the set can resolve to one of its keys.
      if (local_features._resolve_feature_dict_key(name)) continue;
      if (datamodel::FeaturePtr stored = get_feature_from_registry(name)) {
        local_features.set(name, stored->deep_copy());
      }
    }
  };
}

}  // namespace lumora::registry
