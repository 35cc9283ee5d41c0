#include "lumora/_engine/components/translator/analysis/check_runner.hpp"

#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/registry.hpp"

namespace lumora::translator {

const CheckRegistry& base_checks() { return static_analyses::check_registries().base_checks; }

const CheckRegistry& parsed_checks() { return static_analyses::check_registries().parsed_checks; }

std::vector<ValidationIssue> run_checks(const CheckRegistry& checks, const FeatureGraph& graph,
                                        const CheckContext* context) {
  std::vector<ValidationIssue> issues;
  // The checks of this run share one table of the functions that make RELATED stages.
  const static_analyses::RelatedFunctionAnswers related_functions;
  // And one record of the facts several of them work out about the graph.
  const static_analyses::CheckRunFactsScope run_facts;
  for (const auto& check : checks) {
    std::vector<ValidationIssue> found = check->run(graph, context);
    issues.insert(issues.end(), std::make_move_iterator(found.begin()),
                  std::make_move_iterator(found.end()));
  }
  return issues;
}

}  // namespace lumora::translator
