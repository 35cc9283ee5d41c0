#pragma once
// Registry loads of a feature set: `LocalFeatures::load_features` brings the persisted
// definitions of the named features into the set (copies, so that the request never
// changes the store's cached objects). A name the registry lacks stays absent.

namespace lumora::registry {

// Fills the feature model's load hook once, unless another layer already did.
void install_registry_feature_loading();

}  // namespace lumora::registry
