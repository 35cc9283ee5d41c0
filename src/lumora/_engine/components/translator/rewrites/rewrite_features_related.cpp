#include "lumora/_engine/components/translator/rewrites/rewrite_features_related.hpp"

#include <algorithm>

#include "lumora/_engine/components/translator/dependencies.hpp"
#include "lumora/_engine/components/translator/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/related.hpp"

namespace lumora::translator::rewrites {

namespace {

void add_once(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

// The binding checks of the VIA form; they wait for the bind-key rules.
void _validate_related_dependency_bindings(const std::string&, datamodel::LocalFeatures&) {}
void _validate_related_binding_key_types(const std::string&, datamodel::LocalFeatures&) {}

}  // namespace

std::optional<std::string> _related_binding_target_name(const datamodel::ExprPtr& bind_expr,
                                                        datamodel::LocalFeatures& local_features) {
  if (bind_expr->is_identifier()) return bind_expr->get_value_identifier();
  const datamodel::TypePtr type = bind_expr->get_type(&local_features);
  if (type != nullptr && type->is_feature()) return bind_expr->get_value_feature_name();
  return std::nullopt;
}

std::optional<std::string> _related_explicit_binding_feature(
    std::string_view feature_name, datamodel::LocalFeatures& local_features) {
  const datamodel::Feature& feature = model::get_feature(feature_name, local_features);
  const datamodel::ExprPtr* binding = feature.params.find("binding_features");
  if (binding == nullptr || (*binding)->is_empty()) return std::nullopt;
  const std::vector<datamodel::ExprPtr>& targets = (*binding)->get_inner_exprs(&local_features);
  if (targets.size() != 1) raise_related_multiple_bind_to(feature_name, &local_features);
  return _related_binding_target_name(targets.front(), local_features);
}

void rewrite_features_related(datamodel::LocalFeatures& local_features) {
  const std::vector<datamodel::LocalFeatures::Entry> closure = local_features.iter_full_closure();
  if (std::none_of(closure.begin(), closure.end(),
                   [](const auto& entry) { return entry.second->function == "RELATED"; })) {
    return;
  }
  const datamodel::TypePtr feature_type = datamodel::make_scalar("FEATURE");
  std::vector<datamodel::ExprPtr> catalog;
  catalog.reserve(local_features.size());
  for (const auto& [name, feature] : local_features.iter_all())
    catalog.push_back(datamodel::LiteralExpr(*feature, feature_type));
  for (const auto& [name, feature] : closure) {
    if (feature->function != "RELATED") continue;
    datamodel::Params params = feature->params;
    const datamodel::ExprPtr* on = params.find("on");
    if (on == nullptr || (*on)->is_empty()) {
      _validate_related_dependency_bindings(name, local_features);
      _validate_related_binding_key_types(name, local_features);
    } else {
      params.set("on_outer_keys",
                 datamodel::Expression::IdentifierList(related_on_outer_keys(name, local_features)));
    }
    params.set("catalog", datamodel::ArrayExpr(catalog));
    // The stage reads its VIA base and its outer keys as columns of the layer below, and
    // computes the RELATED feature in a layer of its own.
    std::vector<std::string> columns{name};
    if (const datamodel::ExprPtr* base = params.find("base"); base && (*base)->is_identifier())
      columns.push_back((*base)->get_value_identifier());
    if (const datamodel::ExprPtr* keys = params.find("on_outer_keys"))
      for (std::string& k : datamodel::expr_to_feature_names(*keys)) columns.push_back(std::move(k));
    for (std::string& c : columns) add_once(local_features.intermediary_nodes(), std::move(c));
    add_once(local_features.isolated_features(), name);
    // The definition keeps what inference and the translation recorded; only the
    // parameters change.
    datamodel::Feature rewritten = *feature;
    rewritten.params = std::move(params);
    local_features.set(name, std::move(rewritten));
  }
}

}  // namespace lumora::translator::rewrites
