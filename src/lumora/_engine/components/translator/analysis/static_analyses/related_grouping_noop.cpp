/*
 * Reports a RELATED aggregate whose GROUP BY key is the column its source is bound on, when that
 * column holds no value twice and each group is therefore a single row. The run narrows the parsed
 * RELATED features step by step: from the added feature to its grouping key, from the key to the
 * EXTRACT that reads it, and from there to the source mapping and its BIND TO pair. A step that
 * finds nothing drops the feature without a finding. The local features answer these questions;
 * the graph serves only to name the entity in the message.
 */
#include "lumora/_engine/components/translator/analysis/static_analyses/related_grouping_noop.hpp"

#include <algorithm>
#include <cstdint>

#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/rewrites/related.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_codes.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_constant_sources.hpp"
#include "lumora/_engine/components/translator/analysis/static_analyses/_helpers.hpp"
#include "lumora/_engine/datamodel/functions/function.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::static_analyses {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;

const std::string& RelatedGroupingNoopCheck::id() const {
  static const std::string code(codes::RELATED_GROUPING_NOOP);
  return code;
}

const std::string& RelatedGroupingNoopCheck::stage() const { return base_stage(); }

bool RelatedGroupingNoopCheck::_is_row_collection_aggregate(const std::string& function) {
  // A function without a registry entry counts as no collection.
  const auto config = registry::get_function_config(function);
  return config && config->category == shared::FunctionCategoryEnum::GROUP_BY_COLLECTION;
}

bool RelatedGroupingNoopCheck::_collects_rows_aggregate(const std::string& feature_name,
                                                        LocalFeatures& lf) {
  // The feature's own function is tested before the upstream walk, which is needed because a
  // feature computed from a collected list has a different function itself.
  if (_is_row_collection_aggregate(function_of(feature_name, lf))) return true;
  for (const std::string& up : get_upstream_dependencies({feature_name}, lf, nullptr, false)) {
    if (_is_row_collection_aggregate(function_of(up, lf))) return true;
  }
  return false;
}

bool RelatedGroupingNoopCheck::_related_add_collects_rows(const std::string& related_feature_name,
                                                          const ExprPtr& add_expr,
                                                          LocalFeatures& lf) {
  if (add_expr->is_identifier())
    return _collects_rows_aggregate(add_expr->get_value_identifier(), lf);
  const datamodel::Feature* related = lf.get(related_feature_name);
  if (related == nullptr) return false;
  // An inline body has no name to start from, so the unnamed features it depends on are examined
  // instead: first the function held in the entry, then, if that does not settle it, the walk
  // upstream of its name.
  for (const auto& [name, unnamed] : related->unnamed_dependencies) {
    if (!unnamed) continue;
    if (_is_row_collection_aggregate(unnamed->function) || _collects_rows_aggregate(name, lf))
      return true;
  }
  return false;
}

RelatedGroupingNoopCheck::OptPair RelatedGroupingNoopCheck::_source_and_field(
    const std::string& feature_name, LocalFeatures& lf) {
  const datamodel::Feature* feature = lf.get(feature_name);
  if (feature == nullptr || feature->function != "EXTRACT") return {};
  const ExprPtr& base = param_of(feature_name, "base", lf);
  const ExprPtr& fields = param_of(feature_name, "fields", lf);
  // The key has to be one field of one named source. An EXTRACT of field id from src gives the
  // pair (src, id); a list of fields or a computed base gives an empty pair, which ends the check
  // for that RELATED.
  if (!base->is_identifier() || fields->is_empty() || fields->is_array()) return {};
  return {base->get_value_identifier(), fields->get_value_str()};
}

bool RelatedGroupingNoopCheck::_is_input_to_another_related(
    const std::string& feature_name, const std::set<std::string>& related_names,
    LocalFeatures& lf) {
  for (const std::string& other : sorted_feature_names(related_names)) {
    if (other == feature_name) continue;
    const ExprPtr& add = param_of(other, "add", lf);
    // Only a body that is exactly this name counts; a mention inside a larger expression does not.
    if (add->is_identifier() && add->get_value_identifier() == feature_name) return true;
  }
  return false;
}

RelatedGroupingNoopCheck::OptPair RelatedGroupingNoopCheck::_source_bind_key(
    const std::string& source_name, LocalFeatures& lf) {
  if (!is_source_mapping_function(function_of(source_name, lf))) return {};
  const ExprPtr& columns = param_of(source_name, "bound_columns", lf);
  const ExprPtr& features = param_of(source_name, "bound_features", lf);
  if (columns->is_empty() || features->is_empty()) return {};
  const auto& column_exprs = model::inner_exprs_in_place(columns, lf);
  const auto& feature_exprs = model::inner_exprs_in_place(features, lf);
  // Columns and features are paired by position, up to the shorter list, and the first usable pair
  // wins. With columns (empty, id) and features (a, b), the first pair is skipped and the result
  // is (id, b).
  for (std::size_t i = 0; i < std::min(column_exprs.size(), feature_exprs.size()); ++i) {
    if (column_exprs[i]->is_empty() || !feature_exprs[i]->is_identifier()) continue;
    return {column_exprs[i]->get_value_str(), feature_exprs[i]->get_value_identifier()};
  }
  return {};
}

std::string RelatedGroupingNoopCheck::_entity_of(const std::string& feature_name,
                                                 const FeatureGraph& graph, LocalFeatures& lf) {
  // A persisted feature the request only reaches through the registry has no node: its
  // declared type names the entity.
  const FeatureNode* node = graph.nodes.find(feature_name);
  datamodel::TypePtr type = node != nullptr ? node->feature_type : nullptr;
  if (!type || type->is_unknown()) type = declared_or_inferred_type(feature_name, lf);
  // A type that is not scalar, or that carries no entity, falls through to the feature's own name,
  // so the message has something to show in either case.
  if (type && type->is_scalar()) {
    if (auto entity = type->get_entity(); entity && !entity->empty()) return *entity;
  }
  return feature_name;
}

std::vector<ValidationIssue> RelatedGroupingNoopCheck::run(const FeatureGraph& graph,
                                                           const CheckContext* context) const {
  std::vector<ValidationIssue> findings;
  LocalFeatures* features = check_local_features(context);
  if (features == nullptr) return findings;
  LocalFeatures& lf = *features;
  std::set<std::string> related;
  // The end hint only saves time when names arrive in ascending order; the set comes out sorted
  // whatever the order.
  for (const std::string* name : parsed_related_names(context->parsed_feature_names, lf))
    related.insert(related.end(), *name);
  for (const std::string& name : sorted_feature_names(related)) {
    // A RELATED that directly feeds another is left alone, since its grouped result is the other's
    // input and not just a column to select.
    if (_is_input_to_another_related(name, related, lf)) continue;
    const ExprPtr& base = param_of(name, "base", lf);
    if (!base->is_identifier()) continue;
    const std::string base_feature_name = base->get_value_identifier();
    const ExprPtr& add = param_of(name, "add", lf);
    // An inline body gives no feature name from which to look up a grouping key, so no finding is
    // made for it.
    if (!add->is_identifier()) {
      (void)_related_add_collects_rows(name, add, lf);
      continue;
    }
    // One walk upstream of the added feature answers both questions, row collection and
    // grouping key, while the set holds what it held before the walk: a walk that loaded a
    // definition, or a lookup after it that did, leaves the grouping key to a walk of its own.
    const std::string& add_name = add->get_value_identifier();
    // Collecting rows changes the shape of the value even when a group has one row, so selecting
    // the column directly would not be equivalent.
    if (_is_row_collection_aggregate(function_of(add_name, lf))) continue;
    // A persisted added feature is read from the set like a local one: loaded first, as a
    // selection that computes it would have it, so that its grouping key is found.
    if (!lf.contains(add_name)) lf.load_features({add_name});
    // Read after the load above, so that this load does not count as a change made by the walk.
    const std::uint64_t before_walk = lf.features_revision();
    const std::vector<std::string> upstream =
        get_upstream_dependencies({add_name}, lf, nullptr, false);
    if (std::any_of(upstream.begin(), upstream.end(), [&](const std::string& up) {
          return _is_row_collection_aggregate(function_of(up, lf));
        }))
      continue;
    // If the revision was 7 before the walk and is still 7, the list already gathered is searched;
    // if it is now 8, the dependencies are walked afresh.
    const ExprPtr key = lf.features_revision() == before_walk
                            ? rewrites::find_group_by_among(add_name, upstream, lf)
                            : rewrites::find_group_by_in_dependencies(add_name, lf);
    if (!key || !key->is_identifier()) continue;
    // Worked case: the key extracts ID from src, src binds column id to cust, and the RELATED's
    // base is cust. Source, base and lowercased column all match, so only the uniqueness of the
    // values remains to be settled.
    const auto [source_name, field_name] = _source_and_field(key->get_value_identifier(), lf);
    if (!source_name || !field_name) continue;
    const auto [bind_col, bind_feature_name] = _source_bind_key(*source_name, lf);
    // The binding must lead to this RELATED's own base; a source bound to another feature says
    // nothing about how many rows each base value has.
    if (!bind_col || bind_feature_name != base_feature_name) continue;
    if (pycompat::lower(*bind_col) != pycompat::lower(*field_name)) continue;
    if (!is_literal_bind_source(*source_name, lf)) continue;
    // Being bound does not make a column unique. Values 1, 2, 3 give groups of one row, but 1, 1,
    // 2 give a group of two, where the GROUP BY does real work; hence only a Distinct answer leads
    // to a finding.
    if (repeated_key(*source_name, {*bind_col}, lf).answer != KeyRepeat::Answer::Distinct) continue;
    findings.push_back(ValidationIssue{
        .feature_name = name,
        .code = id(),
        .message = "RELATED aggregate has a redundant GROUP BY key; " +
                   check_feature_label(name, &lf) + " groups by " + *source_name + "[" +
                   pycompat::upper(*field_name) +
                   "], which is exactly the BIND TO key for its target entity " +
                   _entity_of(base_feature_name, graph, lf) +
                   " and is therefore already unique per group. This aggregation is a no-op "
                   "\u2014 each group contains exactly one row. Select the column directly "
                   "instead of wrapping it in RELATED().",
        .severity = "error"});
  }
  return findings;
}

}  // namespace lumora::translator::static_analyses
