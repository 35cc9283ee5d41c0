// The number of arguments of a window call and the types of those that are counts, offsets
// or defaults: each window function reads a fixed range of them, and a call outside it, or
// a count given as a text, is the user's error, refused before any SQL is built.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "lumora/_engine/shared/text.hpp"

namespace lumora::translator::inference {

namespace {

// The argument counts the window function's record gives; exactly one when it gives none.
datamodel::ArgumentCounts window_argument_counts(std::string_view function) {
  const datamodel::FunctionConfigPtr config =
      datamodel::get_function_registry()->get_function(function, true);
  return config != nullptr ? config->window_argument_counts.value_or(datamodel::ArgumentCounts{})
                           : datamodel::ArgumentCounts{};
}

std::string arguments_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}

// An untyped value (a NULL) takes the type the database gives it.
bool untyped(const TypePtr& t) { return t == nullptr || t->is_unknown() || t->is_unspecified(); }

// A constant argument: the number it stands for (none for NULL) and its text.
struct Constant {
  std::optional<double> number;
  std::string text;
  bool is_null() const { return !number; }
};

// The constant an argument stands for: a literal, a named or bracketed one, or a formula of
// constants (NTILE(1 - 1), QUANTILE_CONT(V, 0.5 + 0.6), 'NaN'::DOUBLE), which the database
// computes before it reads the argument; none for anything else.
std::optional<Constant> constant_argument(ExprPtr e, const LocalFeatures& lf) {
  // Brackets around the constant, or a name given to it, change nothing.
  for (int depth = 0; depth < 10000 && e != nullptr && e->is_identifier(); ++depth) {
    const Feature* inner = lf.get(e->get_value_identifier());
    if (inner != nullptr && inner->function == "NULL") return Constant{std::nullopt, "NULL"};
    if (inner == nullptr) return std::nullopt;
    if (inner->function == "VALUE") {
      e = inner->param("value");
      continue;
    }
    if (inner->function != "PARENTHESIZED") {
      // A formula of integer type folds as the exact integer, written as such; any other as
      // the number DuckDB computes (for an integer type that fold is the integer one again).
      const TypePtr type = get_expr_type(e, lf);
      if (type != nullptr && type->is_xxxint()) {
        const std::optional<std::int64_t> folded = constant_int_from_expr(e, lf);
        if (!folded) return std::nullopt;
        return Constant{static_cast<double>(*folded), std::to_string(*folded)};
      }
      const std::optional<double> number = constant_number_from_expr(e, lf);
      if (!number) return std::nullopt;
      return Constant{*number, pycompat::Value(*number).str()};
    }
    e = inner->param("expr");
  }
  if (e == nullptr || !e->is_literal()) return std::nullopt;
  const pycompat::Value& v = e->get_value();
  const datamodel::TypePtr type = e->get_type();
  if (v.is_none() || (type != nullptr && (type->is_unknown() || type->is_unspecified())))
    return Constant{std::nullopt, "NULL"};
  if (v.is_int64() || v.is_float()) return Constant{v.as_float(), v.str()};
  // A decimal constant may keep its digits as written.
  if (v.is_decimal() || (v.is_str() && type != nullptr && type->is_numeric())) {
    const std::string digits = v.is_str() ? std::string(v.as_str()) : v.str();
    try {
      return Constant{std::stod(digits), digits};
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

void refuse_constant_out_of_range(std::string_view feature_name, std::string_view function,
                                  std::string_view what, const ExprPtr& value, double low,
                                  bool low_included, const RaiseAt& raise_at,
                                  std::string_view param, const LocalFeatures& lf) {
  const std::optional<Constant> constant = constant_argument(value, lf);
  if (!constant) return;
  // A quantile is a fraction of the rows, from 0 to 1; a count is at least 1 (low 0, not
  // included); an offset at least 0. NULL is refused with them: DuckDB refuses a NULL
  // quantile or number of values, and reads a NULL frame offset as no bound at all.
  const bool fraction = what == "quantile";
  if (!constant->is_null()) {
    const double n = *constant->number;
    const bool below = low_included ? n < low : n <= low;
    // NaN lies in no range: DuckDB refuses a NaN quantile, and its approximate quantile of
    // NaN answers 0 whatever the rows.
    if (!below && !(fraction && n > 1) && !std::isnan(n)) return;
  }
  const std::string kind = function.starts_with("WF_") ? "window function" : "aggregate function";
  const std::string wanted = fraction       ? "a quantile from 0 to 1"
                             : low_included ? "a " + std::string(what) + " of 0 or more"
                                            : "a " + std::string(what) + " of 1 or more";
  raise_at(fraction ? "FUNCTION-QUANTILE-OUT-OF-RANGE" : "FUNCTION-COUNT-OUT-OF-RANGE",
           "The " + kind + " " + std::string(function) + " used when defining " +
               feature_label(feature_name, &lf) + " requires " + wanted + "; got " +
               constant->text + ".",
           param);
}

bool integer_or_untyped(const TypePtr& t) { return untyped(t) || t->is_xxxint(); }

void refuse_non_integer(std::string_view feature_name, std::string_view function,
                        std::string_view what, const TypePtr& type, const RaiseAt& raise_at,
                        std::string_view param, const LocalFeatures& local_features) {
  if (integer_or_untyped(type)) return;
  const std::string kind = function.starts_with("WF_") ? "window function" : "aggregate function";
  raise_at("FUNCTION-NOT-INTEGER",
           "The " + kind + " " + std::string(function) + " used when defining " +
               feature_label(feature_name, &local_features) + " requires an integer " +
               std::string(what) + "; got " + type_text(type) + ".",
           param);
}

void refuse_non_numeric(std::string_view feature_name, std::string_view function,
                        std::string_view what, const TypePtr& type, const RaiseAt& raise_at,
                        std::string_view param, const LocalFeatures& local_features) {
  if (untyped(type) || type->is_numeric()) return;
  const std::string kind = function.starts_with("WF_") ? "window function" : "aggregate function";
  raise_at("FUNCTION-NOT-NUMERIC",
           "The " + kind + " " + std::string(function) + " used when defining " +
               feature_label(feature_name, &local_features) + " requires " + std::string(what) +
               "; got " + type_text(type) + ".",
           param);
}

namespace {

// A RANGE offset is a distance from the one ordering key, which only a number, a date, a time
// stamp or an interval has: every engine refuses one over a key of any other type (a VARCHAR,
// a BOOLEAN), or over no key or more than one, when the query runs. BigQuery measures that distance
// from a number only, and refuses one from a DATE or a TIMESTAMP key.
void refuse_range_offset_key(std::string_view feature_name, std::string_view function,
                             const Feature& f, const RaiseAt& raise_at, std::string_view bound,
                             const LocalFeatures& lf) {
  const ExprPtr* order_by = f.params.find("order_by");
  const std::vector<ExprPtr> keys = order_by != nullptr && (*order_by)->is_array()
                                        ? (*order_by)->get_inner_exprs(&lf)
                                        : std::vector<ExprPtr>{};
  if (keys.size() != 1) {
    raise_at("WINDOW-RANGE-ORDER-KEY-COUNT",
             "The RANGE frame offset of the window function " + std::string(function) +
                 " used when defining " + feature_label(feature_name, &lf) +
                 " is a distance from the ordering key, of which there must be one; got " +
                 std::to_string(keys.size()) + ".",
             bound);
  }
  const bool bigquery = lf.get_language() == shared::LanguageEnum::BIGQUERY;
  for (const ExprPtr& key : keys) {
    const TypePtr t = get_expr_type(key, lf);
    if (bigquery && !untyped(t) && !t->is_numeric()) {
      raise_at("WINDOW-FRAME-NOT-SUPPORTED-DIALECT",
               "A RANGE frame with an offset is measured from a numeric ordering key on "
               "BigQuery; the window function " +
                   std::string(function) + " used when defining " +
                   feature_label(feature_name, &lf) + " orders by " + type_text(t) + ".",
               bound);
    }
    if (untyped(t) || t->is_numeric() || t->is_date() || t->is_timestamp() || t->is_interval()) {
      continue;
    }
    raise_at("WINDOW-RANGE-ORDER-KEY-NOT-ORDINAL",
             "The RANGE frame offset of the window function " + std::string(function) +
                 " used when defining " + feature_label(feature_name, &lf) +
                 " is a distance from the ordering key, which must be a number, a DATE, a "
                 "TIMESTAMP or an INTERVAL; got " +
                 type_text(t) + ".",
             bound);
  }
}

}  // namespace

void validate_window_argument_types(std::string_view feature_name, std::string_view function,
                                    const RaiseAt& raise_at, const LocalFeatures& lf) {
  const Feature& f = model::get_feature(feature_name, lf);
  // The frame's offsets: a count of rows or of peer groups, or for RANGE a distance from the
  // ordering key, a number or an INTERVAL. DuckDB refuses any other type when the query runs.
  if (const ExprPtr* frame_type = f.params.find("frame_type");
      frame_type != nullptr && (*frame_type)->is_not_empty()) {
    const std::string frame = (*frame_type)->get_value().is_str()
                                  ? shared::text::upper((*frame_type)->get_value().as_str())
                                  : std::string();
    // BigQuery frames a window by ROWS or RANGE only: a GROUPS frame would be SQL that it
    // rejects, on both roads.
    if (frame == "GROUPS" && lf.get_language() == shared::LanguageEnum::BIGQUERY) {
      raise_at("WINDOW-FRAME-NOT-SUPPORTED-DIALECT",
               "A GROUPS frame is not available on BigQuery, which frames a window by ROWS or "
               "RANGE only, when defining " +
                   feature_label(feature_name, &lf) + ".",
               "frame_type");
    }
    const bool range = frame == "RANGE";
    const shared::LanguageEnum language = lf.get_language().value_or(shared::LanguageEnum::DUCKDB);
    const bool constant_offsets_only =
        language == shared::LanguageEnum::BIGQUERY || language == shared::LanguageEnum::DATAFUSION;
    for (std::string_view bound : {"frame_begin_expr", "frame_end_expr"}) {
      const ExprPtr* offset = f.params.find(bound);
      if (offset == nullptr || (*offset)->is_empty()) continue;
      if (range) refuse_range_offset_key(feature_name, function, f, raise_at, bound, lf);
      const TypePtr t = get_expr_type(*offset, lf);
      // BigQuery and DataFusion take a frame offset that is the same for every row: one that
      // reads the row (a column, a feature of an input) is SQL they refuse.
      if (constant_offsets_only && !untyped(t) && !t->is_interval() &&
          !constant_argument(*offset, lf)) {
        raise_at("WINDOW-FRAME-NOT-SUPPORTED-DIALECT",
                 "A frame offset that changes from row to row is not available on " +
                     std::string(language == shared::LanguageEnum::BIGQUERY ? "BigQuery"
                                                                            : "DataFusion") +
                     ", which takes a constant offset, when defining " +
                     feature_label(feature_name, &lf) + ".",
                 bound);
      }
      if (!range) {
        refuse_non_integer(feature_name, function, "frame offset", t, raise_at, bound, lf);
      } else if (!untyped(t) && !t->is_interval()) {
        refuse_non_numeric(feature_name, function, "a numeric or INTERVAL frame offset", t,
                           raise_at, bound, lf);
      }
      // No frame reaches a negative distance back or ahead: DuckDB refuses one of RANGE when
      // the query runs, and reads one of ROWS as an empty frame.
      refuse_constant_out_of_range(feature_name, function, "frame offset", *offset, 0, true,
                                   raise_at, bound, lf);
    }
  }
  // Which argument is a count, and which the value a default stands in for.
  std::size_t count_at = 0;
  std::string_view what;
  bool has_default = false;
  bool quantile = false;
  if (function == "WF_NTILE") {
    what = "number of buckets";
  } else if (function == "WF_NTH_VALUE") {
    count_at = 1;
    what = "position";
  } else if (function == "WF_LAG" || function == "WF_LEAD") {
    count_at = 1;
    what = "offset";
    has_default = true;
  } else if (function == "WF_MIN" || function == "WF_MAX") {
    count_at = 1;
    what = "number of values";
  } else if (function == "WF_MIN_BY" || function == "WF_MAX_BY") {
    count_at = 2;
    what = "number of values";
  } else if (function == "WF_APPROX_PERCENTILE" || function == "WF_QUANTILE_CONT" ||
             function == "WF_QUANTILE_DISC") {
    count_at = 1;
    quantile = true;
  } else {
    return;
  }
  const ExprPtr* expressions = f.params.find("expressions");
  if (expressions == nullptr || !(*expressions)->is_array()) return;
  const std::vector<ExprPtr> args = (*expressions)->get_inner_exprs(&lf);
  if (args.size() <= count_at) return;
  // The type of a quantile and of a number of values is checked with the function's output
  // type, for aggregates and windows alike; their range is checked here.
  if (quantile) {
    refuse_constant_out_of_range(feature_name, function, "quantile", args[count_at], 0, true,
                                 raise_at, "expressions", lf);
  } else {
    if (what != "number of values") {
      refuse_non_integer(feature_name, function, what, get_expr_type(args[count_at], lf), raise_at,
                         "expressions", lf);
    }
    // A number of buckets or of values is at least one (DuckDB refuses 0 when the query
    // runs; a NULL number of buckets gives NULL buckets); a position or an offset may be 0 or
    // negative, and reads no row or rows ahead, and a NULL one gives NULL.
    const std::optional<Constant> constant = constant_argument(args[count_at], lf);
    const bool null_buckets = function == "WF_NTILE" && constant && constant->is_null();
    if ((function == "WF_NTILE" && !null_buckets) || what == "number of values") {
      refuse_constant_out_of_range(feature_name, function, what, args[count_at], 0, false, raise_at,
                                   "expressions", lf);
    }
  }
  if (!has_default || args.size() < 3) return;
  // The default stands in for the value, and DuckDB casts it to the value's type: a default
  // that cast changes (2.5 for a BIGINT value becomes 3, 'a' fails) is refused. A number goes
  // into a floating value, and an integer or a decimal of no more places into a decimal one,
  // unchanged; any other value type takes a default of its own type only.
  const TypePtr value_type = get_expr_type(args[0], lf);
  const TypePtr default_type = get_expr_type(args[2], lf);
  if (untyped(value_type) || untyped(default_type)) return;
  if (value_type->is_numeric() && default_type->is_numeric()) {
    if (value_type->is_xxxfloat() || default_type->is_xxxint()) return;
    if (value_type->is_decimal() && default_type->is_decimal()) {
      const datamodel::ScalarType* v = datamodel::as_scalar(*value_type);
      const datamodel::ScalarType* d = datamodel::as_scalar(*default_type);
      if (v != nullptr && d != nullptr && d->scale().value_or(0) <= v->scale().value_or(0)) return;
    }
  } else if (datamodel::normalize_type_for_comparison(*value_type->with_entity(std::nullopt)) ==
             datamodel::normalize_type_for_comparison(*default_type->with_entity(std::nullopt))) {
    // The entity a value's type names (VARCHAR#CUSTOMER) says what it identifies, not how the
    // database holds it: a default of the plain type stands in for it unchanged.
    return;
  }
  raise_at("WINDOW-DEFAULT-TYPE-MISMATCH",
           "The default of the window function " + std::string(function) + " used when defining " +
               feature_label(feature_name, &lf) + " must have a type that its value's type, " +
               type_text(value_type) + ", holds unchanged; got " + type_text(default_type) + ".",
           "expressions");
}

void validate_window_argument_count(std::string_view feature_name, std::string_view function,
                                    const RaiseAt& raise_at, const LocalFeatures& local_features) {
  const ExprPtr& expressions =
      model::get_feature_param(feature_name, "expressions", local_features);
  const std::size_t count =
      expressions->is_array() ? expressions->get_inner_exprs(&local_features).size() : 0;
  const std::string base = window_base_name(function);
  const datamodel::ArgumentCounts range = window_argument_counts(function);
  if (count >= range.low && count <= range.high) return;
  const std::string expected =
      range.low == range.high ? arguments_text(range.low)
                              : std::to_string(range.low) + " to " + arguments_text(range.high);
  raise_at("WINDOW-ARGUMENT-COUNT",
           base + "() OVER ... takes " + expected + "; got " + std::to_string(count) +
               " when defining " + feature_label(feature_name, &local_features) + ".",
           "expressions");
}

}  // namespace lumora::translator::inference
