#include "lumora/_engine/components/translator/static_analyses/registry.hpp"

#include "lumora/_engine/components/translator/static_analyses/source_entity_self_reference.hpp"

namespace lumora::translator::static_analyses {

const CheckRegistries& check_registries() {
  // The base stage: the source-mapping checks. The parsed stage holds none yet.
  static const CheckRegistries registries{
      .parsed_checks = {},
      .base_checks = {std::make_shared<SourceEntitySelfReferenceCheck>()}};
  return registries;
}

}  // namespace lumora::translator::static_analyses
