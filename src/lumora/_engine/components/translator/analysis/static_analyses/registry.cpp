#include "lumora/_engine/components/translator/analysis/static_analyses/registry.hpp"

#include "lumora/_engine/components/translator/analysis/static_analyses/bind_to_computed_dependency.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/binding_grain_excess.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/bind_to_repeated_key.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/related_body_parent_grain.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/related_grouping_noop.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/related_join_predicate.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/related_self_reference.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/source_bind_to_entities.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/source_entity_self_reference.hpp"

namespace lumora::translator::static_analyses {

const CheckRegistries& check_registries() {
  // The base stage: the source-mapping checks (errors about a source's own declaration
  // before the warning about its BIND TO columns), the RELATED and grain checks, and the
  // switched-off RELATED self-reference rule. The parsed stage holds none yet.
  static const CheckRegistries registries{
      .parsed_checks = {},
      .base_checks = {
          std::make_shared<SourceEntitySelfReferenceCheck>(),
          std::make_shared<BindToComputedDependencyCheck>(),
          std::make_shared<BindToRepeatedKeyCheck>(), std::make_shared<SourceBindToEntitiesCheck>(),
          std::make_shared<RelatedGroupingNoopCheck>(), std::make_shared<ParentGrainBackrefCheck>(),
          std::make_shared<RelatedJoinPredicateCheck>(),
          std::make_shared<BindingGrainExcessCheck>(),
          std::make_shared<RelatedSelfReferenceCheck>()}};
  return registries;
}

}  // namespace lumora::translator::static_analyses
