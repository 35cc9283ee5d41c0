/*
 * Tests the predicate of each RELATED ON that the graph yields in three steps and reports the
 * first step that fails. The run method counts the entity grains on the predicate's root node,
 * sets them against the entities of the query's non-nested bindings, then goes through the root
 * and its upstream features for comparisons and matches the entities of their two operands. The
 * order matters: the anchor step indexes the two grains that the count step has established.
 */
#include "lumora/_engine/components/translator/analysis/static_analyses/related_join_predicate.hpp"

#include <optional>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/rewrites/bind_key_types.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_codes.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace lumora::translator::static_analyses {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;

namespace {

// NOT_EQUALS is held to the same family rule as EQUALS, since it too compares two keys; a
// comparison by any other function is passed over.
bool is_equality_function(const std::string& function) {
  return function == "EQUALS" || function == "NOT_EQUALS";
}

// The entity annotation of one operand of a comparison feature, or none.
std::optional<std::string> operand_entity(const std::string& comparison, std::string_view param,
                                          LocalFeatures& lf) {
  const ExprPtr& expr = param_of(comparison, param, lf);
  if (expr->is_empty()) return std::nullopt;
  // The base graph is checked before inference: a referenced input's type is its declared one.
  const datamodel::TypePtr type = expr->is_identifier()
                                      ? declared_or_inferred_type(expr->get_value_identifier(), lf)
                                      : expr->get_type(&lf);
  // An operand with no known type and one whose type has no entity both give none, and run then
  // skips the comparison instead of reporting it.
  if (!type) return std::nullopt;
  return type->get_entity();
}

}  // namespace

// The id is the grain count code, but a finding may carry any of three codes, so the id alone does
// not tell which rule was broken.
const std::string& RelatedJoinPredicateCheck::id() const {
  static const std::string code(codes::RELATED_ON_GRAIN_COUNT);
  return code;
}

const std::string& RelatedJoinPredicateCheck::stage() const { return base_stage(); }

std::vector<ValidationIssue> RelatedJoinPredicateCheck::run(const FeatureGraph& graph,
                                                            const CheckContext* context) const {
  std::vector<ValidationIssue> issues;
  if (context == nullptr || context->local_features == nullptr) return issues;
  LocalFeatures& lf = *const_cast<LocalFeatures*>(context->local_features);
  const NameSet anchors = non_nested_binding_entities(graph, lf);
  const auto finding = [&](const std::string& name, std::string_view code, std::string message) {
    issues.push_back(ValidationIssue{.feature_name = name,
                                     .code = std::string(code),
                                     .message = std::move(message),
                                     .severity = "error"});
  };
  for (const auto& [name, on_root] : related_on_predicates(graph, lf)) {
    const FeatureNode* on_node = graph.nodes.find(on_root);
    if (on_node == nullptr) continue;
    const std::string defining_label = check_feature_label(name, &lf);
    const std::vector<std::string> grains =
        sorted_feature_names(NameSet(on_node->direct_grain.begin(), on_node->direct_grain.end()));
    if (grains.size() != 2) {
      finding(name, codes::RELATED_ON_GRAIN_COUNT,
              "RELATED ON must relate exactly two entity grains (one outer anchor and one "
              "aggregated inner); got " +
                  std::to_string(grains.size()) + " (" +
                  (grains.empty() ? std::string("none") : comma_joined(grains)) +
                  ") when defining " + defining_label + ".");
      continue;
    }
    // Without anchors there is nothing to tell outer from inner, so this step is skipped and the
    // operands are still compared.
    if (!anchors.empty()) {
      // With grains A and B and anchor A the sum is 1 and the predicate passes. It is 2 when both
      // are anchors, leaving no inner side, and 0 when neither is, leaving no outer side.
      const std::size_t outer = static_cast<std::size_t>(anchors.contains(grains[0])) +
                                static_cast<std::size_t>(anchors.contains(grains[1]));
      if (outer != 1) {
        finding(name, codes::RELATED_ON_ANCHOR,
                "RELATED ON requires exactly one outer anchor grain (the query's non-nested "
                "binding) and one aggregated inner grain; the predicate spans " +
                    comma_joined(grains) + " but the query anchor is " +
                    comma_joined(sorted_feature_names(anchors)) + " when defining " +
                    defining_label + ".");
        continue;
      }
    }
    // The root goes first because it may itself be the comparison; one nested under other
    // functions is found among the upstream names.
    NameList candidates{on_root};
    for (std::string& up : get_upstream_dependencies({on_root}, lf, nullptr, false))
      candidates.push_back(std::move(up));
    for (const std::string& comparison : candidates) {
      if (lf.get(comparison) == nullptr) continue;
      if (!is_equality_function(registry::get_feature_function(comparison, lf))) continue;
      const auto left = operand_entity(comparison, "expr1", lf);
      const auto right = operand_entity(comparison, "expr2", lf);
      if (!left || !right) continue;
      if (!rewrites::entity_annotation_families_match(left, right)) {
        finding(name, codes::RELATED_ON_ENTITY_MISMATCH,
                "RELATED ON equality requires both keys to share an entity family; got '" +
                    rewrites::entity_family(*left) + "' and '" + rewrites::entity_family(*right) +
                    "' when defining " + defining_label + ".");
        // Stopping here keeps a predicate with several mismatched comparisons to a single error.
        break;
      }
    }
  }
  return issues;
}

}  // namespace lumora::translator::static_analyses
