// The aggregates of a query governed by the query's own GROUP BY and WHERE (the inner
// query of a TRANSFORM), and the features its result needs.

#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/rewrites/rewrite_features_xform.hpp"
#include "lumora/_engine/shared/utils.hpp"

namespace lumora::translator::rewrites {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;

namespace {

std::optional<std::string> text_of(const pycompat::Value& v) {
  if (v.is_none()) return std::nullopt;
  return v.is_str() ? std::string(v.as_str()) : v.str();
}

}  // namespace

std::vector<std::string> rewrite_features_agg_transform(LocalFeatures& lf,
                                                        const datamodel::QueryAttributes& qa) {
  bool found = false;
  for (const auto& [name, feature] : lf.iter_structural_closure()) {
    if (!registry::is_aggregate_function(feature->function)) continue;
    found = true;
    feature->params.set("group_by", qa.group_by);
    feature->params.set("where", qa.where);
  }
  if (!found) {
    datamodel::FeatureArgs args;
    args.name = "FAKE_AGGREGATION_METRIC";
    args.function = "AGG_SUM";
    args.params.set("expr", datamodel::Expression::LiteralBigint(1));
    args.params.set("group_by", qa.group_by);
    args.params.set("where", datamodel::Expression::Empty());
    lf.set("FAKE_AGGREGATION_METRIC", datamodel::create_feature_or_raise(std::move(args)));
  }
  std::vector<std::optional<std::string>> nodes;
  for (const pycompat::Value& v : qa.select->get_inner_values(&lf)) nodes.push_back(text_of(v));
  if (qa.where->is_not_empty()) nodes.push_back(qa.where->get_value_feature_name());
  if (qa.having->is_not_empty()) nodes.push_back(qa.having->get_value_feature_name());
  if (qa.order_by->is_not_empty()) {
    for (const pycompat::Value& v : qa.order_by->get_inner_values(&lf)) nodes.push_back(text_of(v));
  }
  // Repeats dropped at their first occurrence, then the names that are none.
  std::vector<std::string> present;
  for (const std::optional<std::string>& n : nodes) {
    if (n) present.push_back(*n);
  }
  return shared::deduplicate_preserve_order(present);
}

}  // namespace lumora::translator::rewrites
