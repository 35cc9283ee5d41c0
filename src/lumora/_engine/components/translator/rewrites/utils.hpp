#pragma once
// Helpers the rewrite modules share.

namespace lumora::datamodel {
class LocalFeatures;
}

namespace lumora::translator::rewrites {

// A new feature set: the features of `local_features` with those of
// `local_features_overwrite` in their place or added after them; an empty feature (function
// "EMPTY") in either set drops the name. Neither set is changed; the features are shared.
datamodel::LocalFeatures merge_feature_rewrites(
    const datamodel::LocalFeatures& local_features,
    const datamodel::LocalFeatures& local_features_overwrite);

}  // namespace lumora::translator::rewrites
