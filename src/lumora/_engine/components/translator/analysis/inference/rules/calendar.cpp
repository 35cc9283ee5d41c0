// Calendar functions: period boundaries, DAYS_IN, DATE_SEQUENCE and the time-zone
// conversions.

#include <array>

#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/components/translator/common/word_parameters.hpp"
#include "lumora/_engine/shared/text.hpp"

namespace lumora::translator::inference::rules {

using datamodel::make_scalar;

namespace {

// Infers the result types of the calendar functions and rejects arguments of the wrong type while
// a feature is being defined. The period functions pass a PeriodRule to period_rule, which checks
// types first and then, where the unit's text is known, the unit's name. The two time-zone
// conversions share time_zone_rule in the same way, and DATE_SEQUENCE has its own checks. The
// rules read the arguments and their types from the InferenceContext by parameter name, and the
// code after a check relies on raise_user_exception not returning.
struct PeriodRule {
  std::string_view function;
  // Ends with a hyphen because period_rule appends the rest directly: "DAYS-IN-" plus "UNIT-TYPE"
  // gives "DAYS-IN-UNIT-TYPE". The stem given to time_zone_rule has no trailing hyphen.
  std::string_view code;  // the codes' stem
  // A view that owns nothing, so the array behind it must outlive the rule; the constexpr arrays
  // below do.
  std::span<const std::string_view> units;
  // Used in error messages only. It is written separately from `units`, so a change to one has to
  // be repeated in the other.
  std::string_view unit_list;
  std::string_view output;
};

// Entries must be upper case, since period_rule converts the written unit to upper case and then
// compares exactly.
constexpr std::array<std::string_view, 5> kPeriodDayBoundaryUnits = {"WEEK", "MONTH", "QUARTER",
                                                                     "HALF", "YEAR"};
// Without WEEK, so DAYS_IN with 'week' is refused although FIRST_DAY_OF and LAST_DAY_OF accept it.
constexpr std::array<std::string_view, 4> kDaysInUnits = {"MONTH", "QUARTER", "HALF", "YEAR"};

RuleResult period_rule(InferenceContext& ctx, const PeriodRule& rule) {
  const LocalFeatures& lf = *ctx.local_features;
  const DefiningLabel label(ctx);
  const ExprPtr& date = ctx.param("date");
  const ExprPtr& unit = ctx.param("unit");
  const TypePtr d = get_expr_type(date, lf);
  const TypePtr u = get_expr_type(unit, lf);
  const std::string fn(rule.function);
  const std::string code(rule.code);
  const std::string units(rule.unit_list);
  // An UNSPECIFIED type passes here and in the date check, so an argument whose type is not known
  // does not block the definition.
  if (!u->is_varchar() && !u->is_unspecified()) {
    ctx.raise_user_exception(code + "UNIT-TYPE",
                             fn + "() requires the unit argument to be a VARCHAR among " + units +
                                 " when defining " + label + "; got " + type_text(u) + ".");
  }
  if (!d->is_date() && !d->is_timestamp() && !d->is_unspecified()) {
    ctx.raise_user_exception(code + "DATE-TYPE",
                             fn + "() requires a DATE or TIMESTAMP value when defining " + label +
                                 "; got " + type_text(d) + ".");
  }
  // A unit held in a constant of the request (U := 'bogus') is checked as the literal one:
  // the SQL tests it when the query runs, and an unknown one gives NULL on some dialects.
  const ExprPtr written = unit->is_identifier() ? named_literal(unit, lf) : unit;
  // A unit that is neither a literal nor a name bound to one, such as a column, has been checked
  // by type alone and skips the name check.
  if (written != nullptr && written->is_literal()) {
    // Case and surrounding spaces are ignored: ' month ' becomes MONTH and is accepted.
    const std::string name = shared::text::upper(shared::text::strip(written->get_value_str()));
    bool allowed = false;
    for (std::string_view candidate : rule.units) allowed = allowed || candidate == name;
    if (!allowed) {
      ctx.raise_user_exception(code + "UNIT-NOT-ALLOWED",
                               fn + "() only accepts the unit names " + units +
                                   " (case-insensitive) when defining " + label + "; got " +
                                   quoted(name) + ".");
    }
  }
  // The result type comes from the rule alone: a DATE argument to LAST_DAY_OF still gives
  // TIMESTAMP.
  return ctx.r(make_scalar(rule.output));
}

RuleResult time_zone_rule(InferenceContext& ctx, std::string_view function, std::string_view stem,
                          std::string_view ts_start, bool with_time_zone) {
  const DefiningLabel label(ctx);
  const TypePtr t = ctx.param_type("timestamp");
  const TypePtr z = ctx.param_type("timezone");
  const datamodel::ScalarType* s = datamodel::as_scalar(*t);
  // A timestamp with no time-zone flag counts as naive; only an explicit true is refused. Unlike
  // period_rule, this check makes no exception for UNSPECIFIED.
  if (!t->is_timestamp() || s == nullptr || s->with_time_zone().value_or(false)) {
    ctx.raise_user_exception(std::string(stem) + "-TS-TYPE",
                             std::string(ts_start) + label + "; got " + type_text(t) + ".",
                             "timestamp");
  }
  if (!z->is_varchar()) {
    ctx.raise_user_exception(std::string(stem) + "-TZ-TYPE",
                             std::string(function) +
                                 "() requires a VARCHAR timezone argument when defining " + label +
                                 "; got " + type_text(z) + ".",
                             "timezone");
  }
  datamodel::ScalarTypeOptions o;
  // For a naive result the option stays unset rather than being set to false.
  if (with_time_zone) o.with_time_zone = true;
  return ctx.r(make_scalar("TIMESTAMP", o));
}

}  // namespace

RuleResult _infer_last_day_of(InferenceContext& ctx) {
  return period_rule(ctx, {"LAST_DAY_OF", "LAST-DAY-OF-", kPeriodDayBoundaryUnits,
                           "WEEK, MONTH, QUARTER, HALF, or YEAR", "TIMESTAMP"});
}

RuleResult _infer_first_day_of(InferenceContext& ctx) {
  return period_rule(ctx, {"FIRST_DAY_OF", "FIRST-DAY-OF-", kPeriodDayBoundaryUnits,
                           "WEEK, MONTH, QUARTER, HALF, or YEAR", "TIMESTAMP"});
}

RuleResult _infer_days_in(InferenceContext& ctx) {
  return period_rule(
      ctx, {"DAYS_IN", "DAYS-IN-", kDaysInUnits, "MONTH, QUARTER, HALF, or YEAR", "BIGINT"});
}

RuleResult _infer_date_sequence(InferenceContext& ctx) {
  const LocalFeatures& lf = *ctx.local_features;
  const DefiningLabel label(ctx);
  const TypePtr s = get_expr_type(ctx.param("start"), lf);
  const TypePtr i = get_expr_type(ctx.param("interval"), lf);
  const TypePtr c = get_expr_type(ctx.param("count"), lf);
  if (!s->is_date() && !s->is_timestamp() && !s->is_unspecified()) {
    ctx.raise_user_exception(
        "DATE-SEQUENCE-START-TYPE",
        "DATE_SEQUENCE() requires a DATE or TIMESTAMP start value when defining " + label +
            "; got " + type_text(s) + ".");
  }
  // Only the type of the step is tested; its sign and size are not looked at here.
  if (!i->is_interval() && !i->is_unspecified()) {
    ctx.raise_user_exception("DATE-SEQUENCE-INTERVAL-TYPE",
                             "DATE_SEQUENCE() requires an INTERVAL step when defining " + label +
                                 "; got " + type_text(i) + ".");
  }
  if (!c->is_xxxint() && !c->is_unspecified()) {
    ctx.raise_user_exception("DATE-SEQUENCE-COUNT-TYPE",
                             "DATE_SEQUENCE() requires an integral count when defining " + label +
                                 "; got " + type_text(c) + ".");
  }
  // The elements are TIMESTAMP even when the start value is a DATE.
  return ctx.r(datamodel::make_array(datamodel::make_scalar("TIMESTAMP")));
}

// Takes a naive timestamp and yields one with a time zone; LOCAL_TO_UTC below also takes a naive
// one but yields a naive one.
RuleResult _infer_utc_to_local(InferenceContext& ctx) {
  return time_zone_rule(ctx, "UTC_TO_LOCAL", "UTC-TO-LOCAL",
                        "UTC_TO_LOCAL() requires a naive TIMESTAMP first argument (UTC wall time) "
                        "when defining ",
                        true);
}

RuleResult _infer_local_to_utc(InferenceContext& ctx) {
  return time_zone_rule(ctx, "LOCAL_TO_UTC", "LOCAL-TO-UTC",
                        "LOCAL_TO_UTC() requires a naive TIMESTAMP first argument (local wall time "
                        "in the named zone) when defining ",
                        false);
}

}  // namespace lumora::translator::inference::rules
