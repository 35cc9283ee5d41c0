#include "lumora/_engine/components/translator/static_analyses/registry.hpp"

namespace lumora::translator::static_analyses {

const CheckRegistries& check_registries() {
  // No check of the package is written yet: both registries are empty lists.
  static const CheckRegistries registries{};
  return registries;
}

}  // namespace lumora::translator::static_analyses
