#include "lumora/_engine/components/translator/common/lookup_labels.hpp"

#include <memory>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/shared/debug/resolver.hpp"

namespace lumora::translator {

namespace {

// The feature set of a debug snapshot (LocalFeatures::to_dict), rebuilt so that the
// formatter can print the formulas of its compiler-made features. A feature whose
// dictionary does not read back is left out: its name then reads as the intermediary label.
std::shared_ptr<const datamodel::LocalFeatures> snapshot_features(const pycompat::Value& snapshot) {
  std::vector<std::pair<datamodel::FeatureName, datamodel::Feature>> features;
  for (const auto& entry : snapshot.as_dict().find("features")->as_dict()) {
    if (!entry.key.is_str()) continue;
    try {
      features.emplace_back(std::string(entry.key.as_str()),
                            datamodel::create_feature_or_raise_from_dict(entry.value));
    } catch (const std::exception&) {
    }
  }
  return std::make_shared<const datamodel::LocalFeatures>(std::move(features));
}

}  // namespace

void install_feature_lookup_labels() {
  registry::FeatureLabelServices& services = registry::feature_label_services();
  services.feature_label = [](std::string_view name,
                              const datamodel::LocalFeatures& local_features) {
    return feature_label(name, &local_features);
  };
  services.is_unnamed_feature_name = [](std::string_view name) {
    return is_unnamed_feature_name(name);
  };
  shared::feature_label_source_factory() = [](const pycompat::Value& snapshot) {
    auto features = snapshot_features(snapshot);
    return shared::FeatureLabelSource{
        [features](std::string_view name) {
          return readable_feature_names({std::string(name)}, features.get()).front();
        },
        [features](std::string_view name) { return feature_label(name, features.get()); }};
  };
}

}  // namespace lumora::translator
