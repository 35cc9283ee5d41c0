/*
 * Reports features whose grain mixes entities the query outputs with entities it does not. run()
 * first gathers two sets from the graph, the features behind RELATED predicates and the output
 * entities, and then compares the direct grain of each parsed feature with them. A grain wholly
 * inside or wholly outside the output gives no finding.
 */
#include "lumora/_engine/components/translator/analysis/static_analyses/binding_grain_excess.hpp"

#include <algorithm>

#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_codes.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"

namespace lumora::translator::static_analyses {

using datamodel::LocalFeatures;

const std::string& BindingGrainExcessCheck::id() const {
  static const std::string code(codes::BINDING_GRAIN_EXCESS);
  return code;
}

const std::string& BindingGrainExcessCheck::stage() const { return base_stage(); }

std::vector<ValidationIssue> BindingGrainExcessCheck::run(const FeatureGraph& graph,
                                                          const CheckContext* context) const {
  std::vector<ValidationIssue> issues;
  LocalFeatures* features = check_local_features(context);
  if (features == nullptr) return issues;
  LocalFeatures& lf = *features;
  // The ON predicates of RELATED features and everything upstream of them.
  NameSet on_predicate_features;
  for (const RelatedOnPredicate& related : related_on_predicates(graph, lf)) {
    // The root is added by itself, so the set holds it whether or not the upstream walk returns
    // it.
    on_predicate_features.insert(related.on_root);
    for (std::string& up : get_upstream_dependencies({related.on_root}, lf, nullptr, false))
      on_predicate_features.insert(std::move(up));
  }
  const NameSet output_grain = non_nested_binding_entities(graph, lf);
  // With no output entities no grain could overlap the output, so no finding could arise below.
  if (output_grain.empty()) return issues;
  for (const std::string& name : context->parsed_feature_names) {
    const FeatureNode* node = graph.nodes.find(name);
    // A parsed name may have no node in the graph; the null test must come first, as the node is
    // read from here on.
    if (node == nullptr || node->direct_grain.empty()) continue;
    // The grain of a nested query or of a row is that of the rows it holds.
    if (model::has_nested_query_stage(node->function) || node->function == "ROW_CONSTRUCTOR") {
      continue;
    }
    // Features that feed a RELATED predicate are exempt whatever their grain.
    if (on_predicate_features.contains(name)) continue;
    const NameSet grain(node->direct_grain.begin(), node->direct_grain.end());
    // Both tests must hold. With output grain {user}, a feature at {user, order} is reported:
    // order is in excess and user touches the output. A feature at {user} has no excess, and one
    // at {order} does not touch, so both pass.
    const bool has_excess = std::any_of(grain.begin(), grain.end(), [&](const std::string& e) {
      return !output_grain.contains(e);
    });
    const bool touches = std::any_of(
        grain.begin(), grain.end(), [&](const std::string& e) { return output_grain.contains(e); });
    if (!has_excess || !touches) continue;
    issues.push_back(ValidationIssue{
        .feature_name = name,
        .code = id(),
        .message = "Features at multiple entity grains require explicit aggregation; " +
                   check_feature_label(name, &lf) + " is at grain " +
                   comma_joined(sorted_feature_names(grain)) + " but the query outputs at " +
                   comma_joined(sorted_feature_names(output_grain)) +
                   " grain only. Use RELATED to aggregate child-entity features before "
                   "combining with parent-grain features.",
        .severity = "error"});
  }
  return issues;
}

}  // namespace lumora::translator::static_analyses
