// The clause parameters of aggregate and window calls (WHERE, GROUP BY, PARTITION BY,
// FILTER, COUNT DISTINCT), and whether a MIN/MAX-family call asks for several values.

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace lumora::translator::inference {

namespace {

bool is_true_literal(const ExprPtr& e) {
  return e->is_not_empty() && e->get_value().is_bool() && e->get_value().as_bool();
}

// The first key of an array literal whose type is DOUBLE, or null.
const ExprPtr* first_double_key(const ExprPtr& keys, const LocalFeatures& lf) {
  if (!keys->is_array()) return nullptr;
  for (const ExprPtr& e : keys->get_inner_exprs(&lf)) {
    const TypePtr t = get_expr_type(e, lf);
    if (t != nullptr && t->is_double()) return &e;
  }
  return nullptr;
}

std::string key_label(const ExprPtr& key, const LocalFeatures& lf) {
  const std::optional<std::string> name = key->get_value_feature_name();
  return feature_label(name ? *name : key->get_value_str(), &lf);
}

bool not_boolean(const ExprPtr& e, const LocalFeatures& lf) {
  if (e->is_empty()) return false;
  const TypePtr t = get_expr_type(e, lf);
  return t == nullptr || !t->is_boolean();
}

// Whether two expressions compute the same value: equal expressions, the same feature, two
// features of one function over parameters that compute the same values (the unnamed
// features of two spellings of V + 1), or arrays of such elements.
bool same_value(const ExprPtr& a, const ExprPtr& b, const LocalFeatures& lf, int depth = 0) {
  if (datamodel::exprs_equal(a, b)) return true;
  if (!a || !b || depth > 64) return false;
  if (a->is_array() && b->is_array()) {
    const std::vector<ExprPtr> left = a->get_inner_exprs(&lf);
    const std::vector<ExprPtr> right = b->get_inner_exprs(&lf);
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (!same_value(left[i], right[i], lf, depth + 1)) return false;
    }
    return true;
  }
  if (!a->is_identifier() || !b->is_identifier()) return false;
  const Feature* left = lf.get(a->get_value_identifier());
  const Feature* right = lf.get(b->get_value_identifier());
  if (left == nullptr || right == nullptr || left->function != right->function ||
      left->function == "INPUT" || left->params.size() != right->params.size()) {
    return false;
  }
  for (const auto& [name, expr] : left->params) {
    const ExprPtr* other = right->params.find(name);
    if (other == nullptr || !same_value(expr, *other, lf, depth + 1)) return false;
  }
  return true;
}

}  // namespace

void validate_aggregate_params(std::string_view feature_name, const RaiseCodeMessage& raise,
                               const LocalFeatures& lf) {
  // The feature is looked up once; a parameter it lacks is reported by the general lookup.
  // The label is only worked out for a refusal.
  const Feature& feature = model::get_feature(feature_name, lf);
  const auto param = [&](std::string_view name) -> ExprPtr {
    if (const ExprPtr* e = feature.params.find(name)) return *e;
    return model::get_feature_param(feature_name, name, lf);
  };
  const auto label = [&] { return feature_label(feature_name, &lf); };
  if (not_boolean(param("where"), lf)) {
    raise("AGGREGATE-WHERE-NOT-BOOLEAN_2", "The WHERE argument of the aggregate defining " +
                                               label() + " must be a BOOLEAN expression.");
  }
  if (const ExprPtr* key = first_double_key(param("group_by"), lf)) {
    raise("AGGREGATE-GROUP-BY-DOUBLE", "Cannot use " + key_label(*key, lf) +
                                           " as a GROUP BY key when defining " + label() +
                                           ": DOUBLE is not allowed for grouping keys.");
  }
  // DuckDB refuses to sort an aggregate's rows by a text, fractional or NULL literal (it
  // would order nothing); an integer or a boolean constant it takes as written.
  const ExprPtr* order_by = feature.params.find("order_by");
  if (order_by != nullptr && *order_by != nullptr && (*order_by)->is_array()) {
    for (ExprPtr key : (*order_by)->get_inner_exprs(&lf)) {
      // Brackets around the constant change nothing for DuckDB.
      for (int depth = 0; depth < 10000 && key->is_identifier(); ++depth) {
        const Feature* inner = lf.get(key->get_value_identifier());
        if (inner == nullptr || inner->function != "PARENTHESIZED") break;
        const ExprPtr expr = inner->param("expr");
        if (!expr) break;
        key = expr;
      }
      const pycompat::Value& value = key->get_value();
      if (key->is_literal() && (value.is_str() || value.is_float() || value.is_none())) {
        raise("AGGREGATE-ORDER-BY-CONSTANT",
              "The ORDER BY of the aggregate defining " + label() +
                  " sorts by a constant, which orders nothing; sort by an expression over the "
                  "rows, or leave ORDER BY out.");
      }
    }
  }
  if (feature.function == "AGG_ARRAY_AGG" && order_by != nullptr && *order_by != nullptr &&
      (*order_by)->is_array() && is_true_literal(param("is_distinct"))) {
    // The distinct values have no order by another key (a value met under two keys would
    // have two places): every target refuses ORDER BY keys beside the DISTINCT argument.
    const ExprPtr expr = param("expr");
    for (const ExprPtr& key : (*order_by)->get_inner_exprs(&lf)) {
      if (!same_value(key, expr, lf)) {
        raise("AGGREGATE-DISTINCT-ORDER-BY-NOT-ARGUMENT",
              "ARRAY_AGG(DISTINCT ...) defining " + label() +
                  " can only be ordered by the value it collects; ORDER BY " + key_label(key, lf) +
                  " gives no one place to a value met under several keys. Order by the value, "
                  "or collect without DISTINCT and remove repeats afterwards.");
      }
    }
  }
  // A constant number of values of MIN, MAX, MIN_BY and MAX_BY is at least 1 and a constant
  // quantile of APPROX_PERCENTILE, QUANTILE_CONT and QUANTILE_DISC from 0 to 1: DuckDB refuses
  // any other when the query runs. Their types are checked with the output type.
  const ExprPtr* num_values = feature.params.find("num_values");
  const ExprPtr* fraction = feature.params.find("quantile");
  if (fraction == nullptr) fraction = feature.params.find("percentile");
  if ((num_values != nullptr && (*num_values)->is_not_empty()) ||
      (fraction != nullptr && (*fraction)->is_not_empty())) {
    const RaiseAt raise_at = [&raise](const std::string& code, const std::string& message,
                                      std::string_view) { raise(code, message); };
    if (num_values != nullptr && (*num_values)->is_not_empty()) {
      refuse_constant_out_of_range(feature_name, feature.function, "number of values", *num_values,
                                   0, false, raise_at, "num_values", lf);
    }
    if (fraction != nullptr && (*fraction)->is_not_empty()) {
      refuse_constant_out_of_range(feature_name, feature.function, "quantile", *fraction, 0, true,
                                   raise_at, {}, lf);
    }
  }
  if (feature.function != "AGG_COUNT") return;
  const ExprPtr is_distinct = param("is_distinct");
  const ExprPtr expr = param("expr");
  if (is_true_literal(is_distinct) && is_empty_expr_universal(expr, lf)) {
    raise("AGGREGATE-COUNT-DISTINCT-NEEDS-EXPR", "COUNT(DISTINCT *) is not valid when defining " +
                                                     label() + "; use COUNT(DISTINCT expression).");
  }
}

namespace {

// BigQuery takes IGNORE or RESPECT NULLS on its value functions but not on LAG or LEAD: either
// would be SQL that it rejects, on both roads.
void refuse_bigquery_nulls_handling(std::string_view feature_name, const std::string& function,
                                    const RaiseAt& raise_at, const LocalFeatures& lf) {
  if (lf.get_language() != shared::LanguageEnum::BIGQUERY) return;
  if (function != "WF_LAG" && function != "WF_LEAD") return;
  const ExprPtr& nulls = model::get_feature_param(feature_name, "nulls_handling", lf);
  if (!nulls->is_not_empty() || !nulls->get_value().is_str() || nulls->get_value().as_str().empty())
    return;
  raise_at("WINDOW-NULLS-HANDLING-NOT-SUPPORTED-DIALECT",
           function.substr(3) +
               "() takes neither IGNORE NULLS nor RESPECT NULLS on BigQuery, when defining " +
               feature_label(feature_name, &lf) + ".",
           "nulls_handling");
}

}  // namespace

void validate_window_params(std::string_view feature_name, const RaiseAt& raise_at,
                            const LocalFeatures& lf) {
  // The label is only worked out for a refusal.
  const auto label = [&] { return feature_label(feature_name, &lf); };
  const std::string& function = model::get_feature_function(feature_name, lf);
  if (not_boolean(model::get_feature_param(feature_name, "where", lf), lf)) {
    raise_at("WINDOW-WHERE-NOT-BOOLEAN",
             "The WHERE argument of the window predicate defining " + label() +
                 " must be a BOOLEAN expression.",
             "where");
  }
  const ExprPtr& kind = model::get_feature_param(feature_name, "predicate_kind", lf);
  if (kind->is_not_empty() && kind->get_value().is_str() &&
      kind->get_value().as_str() == "FILTER" &&
      !is_window_aggregate_function_for_predicate(function)) {
    raise_at("WINDOW-FILTER-NON-AGGREGATE-2",
             "FILTER applies to aggregate functions only; use WITHIN for ranking/navigation.",
             "predicate_kind");
  }
  if (const ExprPtr* key =
          first_double_key(model::get_feature_param(feature_name, "partition_by", lf), lf)) {
    raise_at("WINDOW-PARTITION-BY-DOUBLE",
             "Cannot use " + key_label(*key, lf) + " in PARTITION BY when defining " + label() +
                 ": DOUBLE is not allowed for partition keys.",
             {});
  }
  refuse_bigquery_nulls_handling(feature_name, function, raise_at, lf);
  if (function != "WF_COUNT") return;
  const ExprPtr& is_distinct = model::get_feature_param(feature_name, "is_distinct", lf);
  const ExprPtr& expressions = model::get_feature_param(feature_name, "expressions", lf);
  if (!is_true_literal(is_distinct)) return;
  const bool has_expr = expressions->is_not_empty() &&
                        (!expressions->is_array() || !expressions->get_inner_exprs(&lf).empty());
  if (!has_expr) {
    raise_at("WINDOW-COUNT-DISTINCT-NEEDS-EXPR",
             "COUNT(DISTINCT *) is not valid when defining " + label() +
                 "; use COUNT(DISTINCT expression).",
             {});
  }
}

ExprPtr min_max_family_num_values(std::string_view feature_name, std::string_view function,
                                  const LocalFeatures& lf) {
  const Feature& f = model::get_feature(feature_name, lf);
  if (function.starts_with("WF_")) {
    const ExprPtr* expressions = f.params.find("expressions");
    if (expressions == nullptr || !(*expressions)->is_array()) return nullptr;
    // The argument past the ones the function reads is the number of values wanted.
    const datamodel::FunctionConfigPtr config =
        datamodel::get_function_registry()->get_function(function, true);
    if (config == nullptr || !config->window_argument_counts) return nullptr;
    const std::size_t low = config->window_argument_counts->low;
    if (low >= config->window_argument_counts->high) return nullptr;
    std::vector<ExprPtr> exprs = (*expressions)->get_inner_exprs(&lf);
    return exprs.size() > low ? std::move(exprs[low]) : nullptr;
  }
  const ExprPtr* num_values = f.params.find("num_values");
  return num_values != nullptr && (*num_values)->is_not_empty() ? *num_values : nullptr;
}

}  // namespace lumora::translator::inference
