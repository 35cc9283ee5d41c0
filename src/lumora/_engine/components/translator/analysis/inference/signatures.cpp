// Signature matching, and the output types of aggregate and window functions.

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"

namespace lumora::translator::inference {

using datamodel::make_scalar;
using shared::DataTypeEnum;

bool equivalent_types(std::string_view pt, std::string_view it) {
  return (pt == "VARCHAR" && it == "SQLSOURCE") || pt == it;
}

bool is_wildcard(std::string_view it) { return it == "_GUESS_" || it == "GUESS"; }

namespace {

// The signature's text: the function, then each type of the key, upper case.
Signature signature_text(std::string_view function, const datamodel::SignatureKey& key) {
  std::string text(function);
  for (DataTypeEnum t : key) {
    text += '.';
    text += shared::enum_name(t);
  }
  return shared::text::upper(text);
}

}  // namespace

std::optional<Signature> match_signature(std::string_view function,
                                         std::span<const std::string> param_types,
                                         std::span<const datamodel::SignatureKey> signatures) {
  for (const datamodel::SignatureKey& key : signatures) {
    if (key.empty()) continue;
    const std::size_t n_params = key.size() - 1;
    // Three arguments never fit a signature of two parameters (nor of four).
    if (n_params != param_types.size()) continue;
    bool fits = true;
    for (std::size_t i = 0; i < n_params && fits; ++i) {
      const std::string_view it = shared::enum_name(key[i]);
      fits = equivalent_types(param_types[i], it) || is_wildcard(it);
    }
    if (!fits) continue;
    return signature_text(function, key);
  }
  return std::nullopt;
}

const datamodel::SignatureKey* find_fitting_signature(
    std::span<const DataTypeEnum> param_types,
    std::span<const datamodel::SignatureKey> signatures) {
  // As the text form's test, on the families themselves: two families are equal exactly
  // when their names are.
  for (const datamodel::SignatureKey& key : signatures) {
    if (key.empty() || key.size() - 1 != param_types.size()) continue;
    bool fits = true;
    for (std::size_t i = 0; i < param_types.size() && fits; ++i) {
      const DataTypeEnum it = key[i];
      fits = it == param_types[i] || it == DataTypeEnum::GUESS ||
             (param_types[i] == DataTypeEnum::VARCHAR && it == DataTypeEnum::SQLSOURCE);
    }
    if (fits) return &key;
  }
  return nullptr;
}

std::optional<Signature> match_signature(std::string_view function,
                                         std::span<const DataTypeEnum> param_types,
                                         std::span<const datamodel::SignatureKey> signatures) {
  const datamodel::SignatureKey* key = find_fitting_signature(param_types, signatures);
  if (key == nullptr) return std::nullopt;
  return signature_text(function, *key);
}

std::string aggregate_function_from_window_function(std::string_view function) {
  return strip_leading_agg_or_wf_prefix(function);
}

namespace {

// The result rule of an aggregate or window function, as its record names it; empty when
// the record names none (or the function is unknown).
std::string result_rule_of(std::string_view function) {
  const datamodel::FunctionConfigPtr config =
      datamodel::get_function_registry()->get_function(function, true);
  return config != nullptr ? config->result_rule.value_or(std::string()) : std::string();
}

// True for a numeric type, an untyped value or none (whose own rule decides).
bool numeric_or_untyped(const TypePtr& type) {
  return type == nullptr || type->is_numeric() || type->is_unknown() || type->is_unspecified();
}

// The type of the second value of a two-value statistic (the x of CORR(y, x)): the
// aggregate's expr_x, or the window's second expression; none for a one-value statistic.
TypePtr second_statistic_input(std::string_view feature_name, const LocalFeatures& lf) {
  const datamodel::Feature& f = model::get_feature(feature_name, lf);
  ExprPtr second;
  if (const ExprPtr* x = f.params.find("expr_x"); x != nullptr) {
    second = *x;
  } else if (const ExprPtr* e = f.params.find("expressions"); e != nullptr && (*e)->is_array()) {
    const std::vector<ExprPtr> exprs = (*e)->get_inner_exprs(&lf);
    if (exprs.size() > 1) second = exprs[1];
  }
  return second ? get_expr_type(second, lf) : nullptr;
}

// The fraction of a quantile (APPROX_PERCENTILE, QUANTILE_CONT, QUANTILE_DISC) or the count of
// values of MIN/MAX(x, n) and MIN_BY/MAX_BY(x, y, n): the aggregate's own parameter, or the
// window's expression at that place; `count` tells the two apart. No value when the function
// takes neither or the call gives none.
struct FractionOrCount {
  ExprPtr value;
  bool count = false;
};
FractionOrCount fraction_or_count(std::string_view feature_name, std::string_view function,
                                  const LocalFeatures& lf) {
  const std::string base = strip_leading_agg_or_wf_prefix(function);
  if (base == "MIN" || base == "MAX" || base == "MIN_BY" || base == "MAX_BY")
    return {min_max_family_num_values(feature_name, function, lf), true};
  if (base != "APPROX_PERCENTILE" && base != "QUANTILE_CONT" && base != "QUANTILE_DISC") return {};
  const std::string_view param = base == "APPROX_PERCENTILE" ? "percentile" : "quantile";
  const datamodel::Feature& f = model::get_feature(feature_name, lf);
  if (const ExprPtr* own = f.params.find(param); own != nullptr)
    return {(*own)->is_not_empty() ? *own : nullptr, false};
  if (const ExprPtr* e = f.params.find("expressions"); e != nullptr && (*e)->is_array()) {
    const std::vector<ExprPtr> exprs = (*e)->get_inner_exprs(&lf);
    if (exprs.size() > 1) return {exprs[1], false};
  }
  return {};
}

constexpr std::string_view kResultRules[] = {
    "ARRAY",    "SUM",    "AVG",           "PRODUCT", "EXTREMUM", "BIGINT", "BOOLEAN",
    "ARGUMENT", "DOUBLE", "QUANTILE_CONT", "INTEGER", "VARCHAR",  "OFFSET", "COUNT_IF",
};

}  // namespace

std::span<const std::string_view> result_rules() { return kResultRules; }

TypePtr get_function_output_type(std::string_view feature_name, std::string_view function,
                                 const TypePtr& expr_type, const RaiseCodeMessage& raise,
                                 const LocalFeatures& local_features) {
  const std::string kind = function.starts_with("WF_")    ? "window function"
                           : function.starts_with("AGG_") ? "aggregate function"
                                                          : "function";
  const std::string fn(function);
  const std::string shown = expr_type != nullptr ? type_text(expr_type) : "EMPTY";
  auto label = [&] { return feature_label(feature_name, &local_features); };
  // The refusal of a value that is not a number; `got` is the value's type when it is not
  // the first argument's.
  auto not_numeric = [&](std::string_view what, const TypePtr* got = nullptr) {
    raise("FUNCTION-NOT-NUMERIC", "The " + kind + " " + fn + " used when defining " + label() +
                                      " requires " + std::string(what) + "; got " +
                                      (got != nullptr ? type_text(*got) : shown) + ".");
  };
  // A number, or a point in time, which quantiles also order and interpolate.
  auto numeric_or_time = [&](const TypePtr& t) {
    return numeric_or_untyped(t) || t->is_date() || t->is_timestamp();
  };
  auto array_or_unknown = [&] {
    return expr_type != nullptr ? datamodel::make_array(expr_type) : datamodel::make_unknown();
  };

  // The fraction of a quantile is a number and the count of values of an extremum an
  // integer: the databases cast the one and read the other as given, and refused a text, a
  // truth value or an array there when the query ran.
  if (const FractionOrCount extra = fraction_or_count(feature_name, function, local_features);
      extra.value != nullptr) {
    const TypePtr type = get_expr_type(extra.value, local_features);
    const bool untyped = type == nullptr || type->is_unknown() || type->is_unspecified();
    if (extra.count && !untyped && !type->is_xxxint()) {
      raise("FUNCTION-NOT-INTEGER", "The " + kind + " " + fn + " used when defining " + label() +
                                        " requires an integer count of values; got " +
                                        type_text(type) + ".");
    }
    if (!extra.count && !numeric_or_untyped(type)) not_numeric("a numeric fraction", &type);
  }

  const std::string rule = result_rule_of(function);
  TypePtr out;
  bool selected = true;
  if (rule == "ARRAY") {
    out = array_or_unknown();
  } else if (rule == "SUM" || rule == "AVG" || rule == "PRODUCT") {
    const std::string_view what =
        rule == "AVG" ? "a numeric, DATE, or TIMESTAMP argument" : "a numeric argument";
    if (expr_type == nullptr) {
      not_numeric(what);
    } else if (expr_type->is_numeric()) {
      if (rule == "SUM") {
        if (expr_type->is_decimal() && datamodel::as_scalar(*expr_type) != nullptr) {
          out = datamodel::decimal_sum_type(expr_type);
        } else if (expr_type->is_xxxint() && !expr_type->is_bigint()) {
          out = datamodel::make_scalar("BIGINT");
        } else {
          out = expr_type;
        }
      } else if (rule == "PRODUCT") {
        out = expr_type;
      } else {
        out = datamodel::make_scalar("DOUBLE");
      }
    } else if (rule == "AVG" && (expr_type->is_date() || expr_type->is_timestamp())) {
      out = expr_type;
    } else {
      not_numeric(what);
    }
  } else if (rule == "EXTREMUM") {
    out = min_max_family_num_values(feature_name, function, local_features) != nullptr
              ? array_or_unknown()
              : expr_type;
  } else if (rule == "BIGINT") {
    out = datamodel::make_scalar("BIGINT");
  } else if (rule == "BOOLEAN" || rule == "COUNT_IF") {
    // The databases have these for BOOLEAN only; an untyped NULL is read as one. COUNT_IF
    // counts the rows where its BOOLEAN holds.
    if (expr_type != nullptr && !expr_type->is_boolean() && !expr_type->is_unknown() &&
        !expr_type->is_unspecified()) {
      raise("FUNCTION-NOT-BOOLEAN", "The " + kind + " " + fn + " used when defining " + label() +
                                        " requires a BOOLEAN argument; got " + shown + ".");
    }
    out = datamodel::make_scalar(rule == "COUNT_IF" ? "BIGINT" : "BOOLEAN");
  } else if (rule == "ARGUMENT") {
    // APPROX_PERCENTILE is an approximate quantile: of numbers or points in time only, as the
    // databases have it (DuckDB refused a text or a truth value when the query ran).
    if ((fn == "AGG_APPROX_PERCENTILE" || fn == "WF_APPROX_PERCENTILE") &&
        !numeric_or_time(expr_type)) {
      not_numeric("a numeric, DATE, or TIMESTAMP argument");
    }
    out = expr_type;
  } else if (rule == "DOUBLE") {
    // The statistics of this rule (MEDIAN, the deviations and variances, the correlations and
    // regressions) declare no signatures and are computed over numbers: a DATE, TIMESTAMP,
    // INTERVAL, text or truth value has no such function in the database, which refused the
    // query when it ran, and MEDIAN of a BOOLEAN would give the middle value picked, not
    // interpolated. The second value of a correlation or regression is checked alike.
    // PERCENT_RANK and CUME_DIST read no argument.
    if (fn != "WF_PERCENT_RANK" && fn != "WF_CUME_DIST") {
      if (!numeric_or_untyped(expr_type)) not_numeric("a numeric argument");
      const TypePtr second = second_statistic_input(feature_name, local_features);
      if (!numeric_or_untyped(second)) not_numeric("a numeric argument", &second);
    }
    out = datamodel::make_scalar("DOUBLE");
  } else if (rule == "QUANTILE_CONT") {
    // Interpolated between numbers or points in time: the database has no such quantile of a
    // text or a truth value.
    if (!numeric_or_time(expr_type)) {
      not_numeric("a numeric, DATE, or TIMESTAMP argument");
    }
    out = expr_type != nullptr && (expr_type->is_date() || expr_type->is_timestamp())
              ? expr_type
              : datamodel::make_scalar("DOUBLE");
  } else if (rule == "INTEGER") {
    if (expr_type != nullptr && expr_type->is_xxxint()) {
      out = expr_type;
    } else {
      raise("FUNCTION-NOT-INTEGER", "The " + kind + " " + fn + " used when defining " + label() +
                                        " requires an integer argument; got " + shown + ".");
    }
  } else if (rule == "VARCHAR") {
    // The text joined between the values (the delimiter of the aggregate, the second
    // expression of the window) is written as it stands; the databases take VARCHAR only
    // there and cast nothing to it (an untyped NULL is read as one).
    const datamodel::Feature& f = model::get_feature(feature_name, local_features);
    ExprPtr delimiter;
    if (const ExprPtr* d = f.params.find("delimiter"); d != nullptr) {
      delimiter = *d;
    } else if (const ExprPtr* e = f.params.find("expressions"); e != nullptr && (*e)->is_array()) {
      const std::vector<ExprPtr> exprs = (*e)->get_inner_exprs(&local_features);
      if (exprs.size() > 1) delimiter = exprs[1];
    }
    const TypePtr delimiter_type = delimiter ? get_expr_type(delimiter, local_features) : nullptr;
    if (delimiter_type != nullptr && !delimiter_type->is_varchar() &&
        !delimiter_type->is_unknown() && !delimiter_type->is_unspecified()) {
      raise("FUNCTION-NOT-VARCHAR", "The " + kind + " " + fn + " used when defining " + label() +
                                        " requires a VARCHAR delimiter; got " +
                                        type_text(delimiter_type) + ".");
    }
    out = datamodel::make_scalar("VARCHAR");
  } else if (rule == "OFFSET") {
    if (expr_type == nullptr) {
      raise("WINDOW-EXPRESSIONS-REQUIRED", "Window function " + fn +
                                               " requires a non-empty expressions parameter when "
                                               "defining " +
                                               label() + ".");
    }
    out = expr_type;
  } else {
    selected = false;
  }
  if (!selected || out == nullptr) {
    raise("FUNCTION-NOT-IMPLEMENTED", "The " + kind + " " + fn +
                                          " is not implemented for argument type " + shown +
                                          " when defining " + label() + ".");
    throw shared::ApplicationException("FUNCTION-NOT-IMPLEMENTED", "raise callback returned");
  }
  return out;
}

}  // namespace lumora::translator::inference
