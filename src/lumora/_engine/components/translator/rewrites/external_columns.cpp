#include "lumora/_engine/components/translator/rewrites/install.hpp"

namespace lumora::translator::rewrites {

// Not filled yet: the feature model's operations of this family do nothing.
void install_external_columns_rewrites() {}

}  // namespace lumora::translator::rewrites
