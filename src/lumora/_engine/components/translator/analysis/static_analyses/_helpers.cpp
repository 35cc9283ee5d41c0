#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"

#include <exception>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/rewrites/related.hpp"
#include "lumora/_engine/components/translator/rewrites/sources.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::static_analyses {

std::vector<RelatedOnPredicate> related_on_predicates(const FeatureGraph& graph,
                                                      datamodel::LocalFeatures& local_features) {
  std::vector<RelatedOnPredicate> out;
  for (const auto& [name, node] : graph.nodes) {
    if (node.function != "RELATED") continue;
    const datamodel::Feature* feature = local_features.get(name);
    if (feature == nullptr || feature->params.find("on") == nullptr) continue;
    const datamodel::ExprPtr& on_param = registry::get_feature_param(name, "on", local_features);
    if (on_param->is_empty() || !on_param->is_identifier()) continue;
    out.push_back({name, on_param->get_value_identifier()});
  }
  return out;
}

std::string check_feature_label(std::string_view name,
                                const datamodel::LocalFeatures* local_features) {
  if (local_features == nullptr) return std::string(name);
  try {
    return feature_label(name, local_features);
  } catch (const std::exception&) {
    // A label is a courtesy in a message: a failing lookup must not replace the finding.
    return std::string(name);
  }
}

datamodel::LocalFeatures* check_local_features(const CheckContext* context) {
  if (context == nullptr || context->local_features == nullptr ||
      context->parsed_feature_names.empty()) {
    return nullptr;
  }
  return const_cast<datamodel::LocalFeatures*>(context->local_features);
}

bool is_source_mapping_function(std::string_view function) {
  return function == "EXTERNAL_COLUMNS" || function == "INLINE_COLUMNS";
}

const FeatureNode* source_mapping_node(const FeatureGraph& graph, std::string_view name) {
  const FeatureNode* node = graph.nodes.find(name);
  return node != nullptr && is_source_mapping_function(node->function) ? node : nullptr;
}

const std::string& base_stage() {
  static const std::string base = "base";
  return base;
}

std::tuple<const std::string&, const std::string&, const std::string&> validation_issue_sort_key(
    const ValidationIssue& issue) {
  return {issue.code, issue.feature_name, issue.message};
}

std::string user_feature_for_related_exnd(const FeatureGraph& graph, const std::string& extend_name,
                                          const NameSet& parsed_names) {
  // NameSet iterates in ascending order, so within each pass the smallest name wins.
  for (const std::string& name : parsed_names) {
    if (extend_name == std::string(rewrites::kRelatedExtendPrefix) + shared::alphanum_hash(name))
      return name;
  }
  for (const std::string& name : parsed_names) {
    const FeatureNode* node = graph.nodes.find(name);
    if (node == nullptr) continue;
    if (!graph.upstream_of(name, true).contains(extend_name)) continue;
    if (node->function == "RELATED_EXTEND" || node->function == "EXTRACT") return name;
  }
  for (const std::string& name : parsed_names) {
    const FeatureNode* node = graph.nodes.find(name);
    if (node == nullptr || node->function != "EXTRACT") continue;
    const auto& deps = node->direct_dependencies;
    if (std::find(deps.begin(), deps.end(), extend_name) != deps.end()) return name;
  }
  return extend_name;
}

NameSet non_nested_binding_entities(const FeatureGraph& graph,
                                    datamodel::LocalFeatures& local_features) {
  NameSet entities;
  for (const auto& [name, node] : graph.nodes) {
    if (!node.has_role(FeatureRole::BINDING)) continue;
    if (bind_nested_flag(name, local_features) == std::optional<bool>(true)) continue;
    const datamodel::ExprPtr& features =
        registry::get_feature_param(name, "features", local_features);
    if (features->is_empty()) continue;
    for (const datamodel::ExprPtr& bound : features->get_inner_exprs(&local_features)) {
      const std::string target =
          bound->is_identifier() ? bound->get_value_identifier() : bound->get_value_str();
      if (const FeatureNode* target_node = graph.nodes.find(target)) {
        entities.insert(target_node->direct_grain.begin(), target_node->direct_grain.end());
      }
    }
  }
  return entities;
}

pycompat::Value text_values(const std::vector<std::string>& items) {
  pycompat::Value list = pycompat::Value::list();
  for (const std::string& item : items) list.as_list().append(pycompat::Value(item));
  return list;
}

std::string comma_joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

std::string function_of(const std::string& name, datamodel::LocalFeatures& local_features) {
  return registry::get_feature_function(name, local_features);
}

bool is_plain_aggregate(const std::string& function) {
  return registry::is_aggregate_function(function) && !registry::is_window_function(function);
}

NameList direct_dependencies_of(const std::string& name, datamodel::LocalFeatures& local_features) {
  return compute_direct_dependencies(name, local_features, nullptr, false);
}

std::vector<std::string> selected_names(const datamodel::QueryAttributes& query_attributes,
                                        const datamodel::LocalFeatures& local_features) {
  std::vector<std::string> names;
  for (const pycompat::Value& v : query_attributes.select->get_inner_values(&local_features))
    names.push_back(v.is_str() ? std::string(v.as_str()) : v.str());
  return names;
}

std::string upper_name(std::string_view name) { return pycompat::upper(name); }

}  // namespace lumora::translator::static_analyses
