/*
 * Puts the translator's labelling functions into the registry's label services, so that code
 * holding those services can label features without including the translator's headers.
 */
#include "lumora/_engine/components/translator/lookup_labels.hpp"

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/feature_labels.hpp"

namespace lumora::translator {

void install_feature_lookup_labels() {
  registry::FeatureLabelServices& services = registry::feature_label_services();
  // The features arrive by reference, but the translator's function takes a pointer.
  services.feature_label = [](std::string_view name, const datamodel::LocalFeatures& local_features) {
    return feature_label(name, &local_features);
  };
  services.is_unnamed_feature_name = [](std::string_view name) { return is_unnamed_feature_name(name); };
}

}  // namespace lumora::translator
