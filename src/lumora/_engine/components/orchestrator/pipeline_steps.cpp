#include "lumora/_engine/components/orchestrator/pipeline_steps.hpp"

#include <utility>

#include "lumora/_engine/components/actions/for_clause_bindings.hpp"

namespace lumora::orchestrator {

namespace {

template <class Hook, class Step>
void fill(Hook& hook, Step&& step) {
  if (!hook) hook = std::forward<Step>(step);
}

}  // namespace

void install_pipeline_steps(PipelineHooks& hooks) {
  // Translation of the parser's actions into local features.
  (void)hooks;

  // Base set-up, canonical completion, base feature graph and static checks.

  // Statement handlers: SELECT, DESCRIBE, PREPARE, USE.

  // Statement handlers: feature definitions, SHOW, SHOW CREATE, EXPLAIN answer.

  // FOR-clause binding services: reference exemptions and the bind-target check.
  actions::install_for_clause_binding_services();
}

}  // namespace lumora::orchestrator
