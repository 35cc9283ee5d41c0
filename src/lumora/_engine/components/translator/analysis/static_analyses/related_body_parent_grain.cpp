/*
 * Reports a RELATED feature whose body depends on a sibling RELATED aggregated to the same parent
 * grain. The run maps cross-entity features to the user features that messages name, takes the
 * parent grain of each, gathers the names its body reaches, and compares grains with the siblings
 * among those names. Two views of the request are read together: the graph supplies nodes, edges
 * and grains, while the local features supply function kinds and body expressions. The helpers are
 * static and keep no state, so the mapping built at the start of the run is handed from step to
 * step.
 */
#include "lumora/_engine/components/translator/analysis/static_analyses/related_body_parent_grain.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/rewrites/related.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_codes.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"

namespace lumora::translator::static_analyses {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;

namespace {

// The body ("add") of a RELATED feature, or null when the feature is absent or another kind.
const ExprPtr* related_body(const std::string& name, LocalFeatures& lf) {
  // The result points at the expression that param_of returns by reference; it owns nothing and
  // lasts only as long as that expression does.
  const datamodel::Feature* feature = lf.get(name);
  if (feature == nullptr || !model::has_stage_kind(feature->function, "related")) return nullptr;
  return &param_of(name, "add", lf);
}

}  // namespace

const std::string& ParentGrainBackrefCheck::id() const {
  static const std::string code(codes::RELATED_BODY_PARENT_GRAIN);
  return code;
}

const std::string& ParentGrainBackrefCheck::stage() const { return base_stage(); }

// The run passes over these names so that a helper of the rewrite is not taken for a sibling
// aggregate. The EXTEND prefix is left out on purpose of this test: such features are the siblings
// looked for.
bool ParentGrainBackrefCheck::_is_compiler_related_artifact(const std::string& name) {
  // "RELATED_BATCH" without its underscore also covers "RELATED_BATCH_ROW_".
  return name.starts_with("RELATED_BATCH") || name.starts_with(kRelatedBatchRowPrefix) ||
         name.starts_with(rewrites::kRelatedRowPrefix);
}

bool ParentGrainBackrefCheck::_is_related_aggregate(const std::string& feature_name,
                                                    LocalFeatures& lf) {
  const ExprPtr* body = related_body(feature_name, lf);
  // An inline expression answers false, because the search for a GROUP BY starts from a feature
  // name. A RELATED that names a feature without a grouped aggregate upstream is a plain lookup
  // and also answers false.
  if (body == nullptr || !(*body)->is_identifier()) return false;
  return rewrites::find_group_by_in_dependencies((*body)->get_value_identifier(), lf) != nullptr;
}

bool ParentGrainBackrefCheck::_is_reverse_related_lookup(const std::string& outer_user_name,
                                                         const std::string& upstream_name,
                                                         LocalFeatures& lf) {
  const ExprPtr* body = related_body(outer_user_name, lf);
  // Only a bare reference counts. If the body is just r and r is a RELATED, the outer feature
  // fetches a finished value; if r sits inside a larger expression, this returns false and the
  // grains are still compared.
  if (body == nullptr || !(*body)->is_identifier() ||
      (*body)->get_value_identifier() != upstream_name) {
    return false;
  }
  const datamodel::Feature* upstream = lf.get(upstream_name);
  return upstream != nullptr && model::has_stage_kind(upstream->function, "related");
}

NameSet ParentGrainBackrefCheck::_collect_feature_roots_from_expr(const ExprPtr& expr,
                                                                  LocalFeatures& lf) {
  NameSet roots;
  if (expr->is_identifier()) {
    roots.insert(expr->get_value_identifier());
    return roots;
  }
  if (expr->is_literal()) {
    try {
      if (auto feature = expr->get_value_feature(&lf)) roots.insert(feature->name);
    } catch (const std::exception&) {
      // A literal whose feature cannot be read names nothing.
    }
    return roots;
  }
  // Each nested call has its own handler, so a failed read deep in one branch loses leaves of that
  // branch only and its neighbours are still walked. Inner expressions a, b and a give the set {a,
  // b}.
  try {
    for (const ExprPtr& inner : expr->get_inner_exprs(&lf)) {
      NameSet more = _collect_feature_roots_from_expr(inner, lf);
      roots.insert(more.begin(), more.end());
    }
  } catch (const std::exception&) {
    // A walk that fails keeps the names found so far.
  }
  return roots;
}

NameSet ParentGrainBackrefCheck::_related_body_upstream(const std::string& outer_user_name,
                                                        const FeatureGraph& graph,
                                                        LocalFeatures& lf) {
  NameSet upstream;
  const ExprPtr* body = related_body(outer_user_name, lf);
  if (body == nullptr) return upstream;
  const NameSet roots = (*body)->is_identifier() ? NameSet{(*body)->get_value_identifier()}
                                                 : _collect_feature_roots_from_expr(*body, lf);
  for (const std::string& root : roots) {
    upstream.insert(root);
    // The graph is asked for an upstream only when the root has a node. A root without one stays
    // in the result, but the run later drops it because _parent_anchor_grain finds no grain for
    // it.
    if (graph.nodes.find(root) != nullptr) {
      NameSet more = graph.upstream_of(root, true);
      upstream.insert(more.begin(), more.end());
    }
  }
  return upstream;
}

// The grain comes back as a set, so the order of the keys and repeats among them do not affect the
// comparison. An empty set means that no parent grain was found, and callers must test for it
// before comparing.
NameSet ParentGrainBackrefCheck::_parent_anchor_grain(const FeatureGraph& graph,
                                                      const std::string& cross_entity_name) {
  const FeatureNode* node = graph.nodes.find(cross_entity_name);
  if (node == nullptr) return {};
  if (model::has_stage_kind(node->function, "related"))
    return NameSet(node->grain.begin(), node->grain.end());
  // The EXTEND form of a RELATED_EXTEND: its ROW of the VIA base carries the parent grain.
  for (const std::string& dependency : node->direct_dependencies) {
    // The first ROW_CONSTRUCTOR among the direct dependencies decides; dependencies without a node
    // are passed over.
    const FeatureNode* dep = graph.nodes.find(dependency);
    if (dep != nullptr && dep->function == "ROW_CONSTRUCTOR")
      return NameSet(dep->grain.begin(), dep->grain.end());
  }
  return {};
}

std::map<std::string, std::string> ParentGrainBackrefCheck::_map_cross_entity_to_user(
    const FeatureGraph& graph, const NameSet& parsed_names, LocalFeatures& lf) {
  // Only a parsed name whose feature is a RELATED, or whose graph node depends on the EXTEND
  // feature of a RELATED_EXTEND, adds to the mapping: those few are found from the set's
  // RELATED features and from the graph's dependency lists, then taken in ascending order
  // as every parsed name would be.
  std::vector<const std::string*> users = parsed_related_names(parsed_names, lf);
  for (const auto& [name, node] : graph.nodes) {
    bool on_extend = false;
    for (std::size_t i = 0; i < node.all_edge_count() && !on_extend; ++i)
      on_extend = node.all_edge_name(i).starts_with(rewrites::kRelatedExtendPrefix);
    if (!on_extend) continue;
    const auto parsed = parsed_names.find(name);
    // Stores the address of the set's own element, not of the node's key, because the duplicates
    // removed below are recognised by comparing pointers.
    if (parsed != parsed_names.end()) users.push_back(&*parsed);
  }
  std::sort(users.begin(), users.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  // A name found both ways points at the same element of the set.
  users.erase(std::unique(users.begin(), users.end()), users.end());
  std::map<std::string, std::string> mapping;
  RelatedFunctionTest is_related;
  for (const std::string* user : users) {
    const std::string& name = *user;
    const datamodel::Feature* feature = lf.get(name);
    if (feature != nullptr && is_related(feature->function)) mapping[name] = name;
    const FeatureNode* node = graph.nodes.find(name);
    if (node == nullptr) continue;
    // A later (larger) user name replaces an earlier one.
    for (std::size_t i = 0; i < node->all_edge_count(); ++i) {
      // If parsed features a and b both depend on the same EXTEND feature, its entry is set to a
      // and then to b, so messages name b. The ascending sort above makes that choice independent
      // of the graph's order.
      const FeatureName& dependency = node->all_edge_name(i);
      if (dependency.starts_with(rewrites::kRelatedExtendPrefix)) mapping[dependency] = name;
    }
  }
  return mapping;
}

std::vector<ValidationIssue> ParentGrainBackrefCheck::run(const FeatureGraph& graph,
                                                          const CheckContext* context) const {
  std::vector<ValidationIssue> issues;
  LocalFeatures* features = check_local_features(context);
  if (features == nullptr) return issues;
  LocalFeatures& lf = *features;
  const std::map<std::string, std::string> cross_entity_to_user =
      _map_cross_entity_to_user(graph, context->parsed_feature_names, lf);
  // Keyed by the user-facing names, since several internal features can stand for one user feature
  // and would otherwise repeat the same message.
  std::set<std::pair<std::string, std::string>> already_warned;
  for (const auto& [cross_entity_name, outer_user_name] : cross_entity_to_user) {
    const FeatureNode* node = graph.nodes.find(cross_entity_name);
    if (node == nullptr) continue;
    const NameSet outer_base_grain = _parent_anchor_grain(graph, cross_entity_name);
    // Two empty grains would compare as equal, so an unknown parent has to be dropped here, and
    // likewise for the inner feature below.
    if (outer_base_grain.empty()) continue;
    NameSet upstream;
    if (node->catalog_features) {
      for (const std::string& catalog_feature : *node->catalog_features) {
        if (graph.nodes.find(catalog_feature) == nullptr) continue;
        upstream.insert(catalog_feature);
        NameSet more = graph.upstream_of(catalog_feature, true);
        upstream.insert(more.begin(), more.end());
      }
    }
    // This adds nothing when the user feature is not itself a RELATED, as can happen for an EXTEND
    // feature; the names then come from the node's catalog features alone.
    NameSet body = _related_body_upstream(outer_user_name, graph, lf);
    upstream.insert(body.begin(), body.end());
    for (const std::string& upstream_name : upstream) {
      if (upstream_name == cross_entity_name || _is_compiler_related_artifact(upstream_name))
        continue;
      // An EXTEND feature is recognised by its name prefix, whereas a native RELATED must also
      // have a grouped aggregate behind its body.
      const bool is_sibling_related = upstream_name.starts_with(rewrites::kRelatedExtendPrefix) ||
                                      _is_related_aggregate(upstream_name, lf);
      if (!is_sibling_related || _is_reverse_related_lookup(outer_user_name, upstream_name, lf))
        continue;
      const NameSet inner_base_grain = _parent_anchor_grain(graph, upstream_name);
      // Only equal grains conflict: {customer} against {customer} is reported, {customer} against
      // {customer, day} is not.
      if (inner_base_grain.empty() || inner_base_grain != outer_base_grain) continue;
      // An upstream feature that no parsed name stands for has no entry, and the message then uses
      // its own name.
      const auto user = cross_entity_to_user.find(upstream_name);
      const std::string inner_user_name =
          user != cross_entity_to_user.end() ? user->second : upstream_name;
      if (!already_warned.emplace(outer_user_name, inner_user_name).second) continue;
      issues.push_back(ValidationIssue{
          .feature_name = outer_user_name,
          .code = id(),
          .message = "RELATED aggregate body must not reference a sibling RELATED at the same "
                     "parent grain; " +
                     check_feature_label(outer_user_name, &lf) + " aggregates to entity " +
                     comma_joined(sorted_feature_names(outer_base_grain)) +
                     " but its expression depends on " + check_feature_label(inner_user_name, &lf) +
                     ", which is itself aggregated to the same entity. This causes a redundant "
                     "scan (double CROSS JOIN). Use only child-grain features inside RELATED "
                     "aggregates; consider FILTER (WHERE ...) or ARG_MIN/ARG_MAX.",
          .severity = "error"});
    }
  }
  return issues;
}

}  // namespace lumora::translator::static_analyses
