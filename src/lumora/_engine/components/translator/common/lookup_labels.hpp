#pragma once
// Fills the feature lookup's label slots, and the label source of the debug texts'
// name resolver, with this layer's feature labels. The request set-up calls it once
// before requests run; calling it again changes nothing.

namespace lumora::translator {

void install_feature_lookup_labels();

}  // namespace lumora::translator
