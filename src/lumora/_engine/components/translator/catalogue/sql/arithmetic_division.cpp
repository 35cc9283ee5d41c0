// The divisions: DIVIDE (/) and TRY_DIVIDE give a DOUBLE; DIVIDE_TYPE (//) and
// TRY_DIVIDE_TYPE keep the dividend's type, truncating toward zero for integers and rounding
// to the scale of a DECIMAL. Two integer operands of DIVIDE_TYPE and TRY_DIVIDE_TYPE are
// divided as integers (a DOUBLE holds no more than 53 bits, so a large BIGINT would come out
// wrong), and so are integer and DECIMAL operands, scaled to whole numbers (see
// exact_division); FLOAT and DOUBLE operands are divided as DOUBLE and the quotient is cast
// to the feature's type.
//
// On DuckDB the plain divisions yield NULL when an operand is NULL and abort with
// "Division by zero" for a zero divisor; the TRY_ divisions divide by NULLIF(divisor, 0.0)
// (SAFE_DIVIDE on BigQuery) and so yield NULL for a zero divisor.

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/chapter_setup.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/arithmetic.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "pycompat/value.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions {

using namespace arith;
using sqltree::Kind;

namespace {

// (CAST(dividend AS DOUBLE)) / CAST(divisor AS DOUBLE) of operands already lowered.
SqlglotNode divide_lowered(const SqlgBuild& b, SqlglotNode dividend, SqlglotNode divisor,
                           bool nullif_zero) {
  divisor = sqltree::cast(std::move(divisor), sqlg_double_type(b));
  // BigQuery's SAFE_DIVIDE is NULL for a zero divisor, as its templates write it.
  if (nullif_zero && b.ctx.base_language == LanguageEnum::BIGQUERY) {
    return sqlg::sqlg_func("SAFE_DIVIDE", {sqltree::cast(std::move(dividend), sqlg_double_type(b)),
                                           std::move(divisor)});
  }
  if (nullif_zero) {
    divisor = sqltree::Node::make(
        Kind::Nullif, {{"this", divisor}, {"expression", sqltree::number_literal("0.0")}});
  }
  dividend = sqltree::paren(sqltree::cast(std::move(dividend), sqlg_double_type(b)));
  return sqltree::binary(Kind::Div, dividend, divisor);
}

}  // namespace

SqlglotNode sqlg_divide_double(const SqlgBuild& b, const dm::ExprPtr& expr1,
                               const dm::ExprPtr& expr2, bool nullif_zero) {
  SqlglotNode divisor = b.recurse(expr2);
  return divide_lowered(b, b.recurse(expr1), std::move(divisor), nullif_zero);
}

SqlglotNode sqlg_division_by_zero_error(const SqlgBuild&) {
  return sqlg::sqlg_func("error", {sqltree::string_literal("Division by zero")});
}

namespace {

// The operands of a plain division, each lowered once (the divisor first): the quotient
// takes the nodes and DuckDB's guard attaches copies of them.
struct Operands {
  SqlglotNode dividend, divisor;
};

Operands lower_operands(const SqlgBuild& b) {
  SqlglotNode divisor = b.recurse(b.p("expr2"));
  return {b.recurse(b.p("expr1")), std::move(divisor)};
}

SqlglotNode divide_operands(const SqlgBuild& b, const Operands& operands) {
  return divide_lowered(b, operands.dividend, operands.divisor, false);
}

// DuckDB's guard of the plain divisions: NULL for a NULL operand, checked before the
// divisor, so a NULL dividend with a zero divisor is NULL and not an error.
SqlglotNode duckdb_division_guard(const SqlgBuild& b, const Operands& operands,
                                  SqlglotNode result) {
  const SqlglotNode any_null =
      sqltree::or_({sqltree::is_null(operands.dividend), sqltree::is_null(operands.divisor)});
  const SqlglotNode zero = sqltree::eq(sqltree::cast(operands.divisor, sqlg_double_type(b)),
                                       sqltree::number_literal("0"));
  return sqltree::case_({{any_null, sqltree::cast(sqltree::null(), b.type_for())},
                         {zero, sqlg_division_by_zero_error(b)}},
                        std::move(result));
}

// The quotient brought to the feature's type: rounded to a DECIMAL's scale, truncated
// toward zero for an integer type, else unchanged; then cast.
SqlglotNode type_preserving(const SqlgBuild& b, SqlglotNode quotient) {
  const dm::TypePtr feature_type = model::get_feature_type(b.identifier, b.ctx.local_features);
  const dm::ScalarType* scalar = feature_type ? dm::as_scalar(*feature_type) : nullptr;
  SqlglotNode value = std::move(quotient);
  if (feature_type && feature_type->is_decimal() && scalar && scalar->scale()) {
    value = sqltree::Node::make(
        Kind::Round,
        {{"this", value}, {"decimals", sqltree::number_literal(std::to_string(*scalar->scale()))}});
  } else if (feature_type && feature_type->is_xxxint()) {
    value = sqltree::Node::make(Kind::Trunc, {{"this", value}});
  }
  return sqltree::cast(value, b.type_for());
}

// An integer feature whose divisor is an integer too: the quotient is the dialect's exact
// integer division, which truncates toward zero in every target.
bool integer_division(const SqlgBuild& b) {
  const dm::TypePtr feature_type = model::get_feature_type(b.identifier, b.ctx.local_features);
  const dm::TypePtr divisor_type = b.gto(b.p("expr2"));
  return feature_type && feature_type->is_xxxint() && divisor_type && divisor_type->is_xxxint();
}

// CAST(dividend // divisor AS T) (DIV on BigQuery, / where the dialect divides integers
// exactly), the divisor under NULLIF(divisor, 0) when asked.
SqlglotNode divide_integers(const SqlgBuild& b, SqlglotNode dividend, SqlglotNode divisor,
                            bool nullif_zero) {
  if (nullif_zero) {
    divisor = sqltree::Node::make(
        Kind::Nullif, {{"this", divisor}, {"expression", sqltree::number_literal("0")}});
  }
  const LanguageEnum language = b.ctx.base_language;
  const Kind op = language == LanguageEnum::DUCKDB || language == LanguageEnum::BIGQUERY
                      ? Kind::IntDiv
                      : Kind::Div;
  return sqltree::cast(
      sqltree::binary(op, sqltree::paren(std::move(dividend)), sqltree::paren(std::move(divisor))),
      b.type_for());
}

// An integer or DECIMAL operand and a DECIMAL or integer one: the quotient is exact. The
// dividend is scaled by 10^e, e being one more than the result's scale for a DECIMAL result
// (none for an integer one), and divided by the divisor with the quotient truncated toward
// zero; a DECIMAL result is that whole number times 10^-e rounded to its scale, which is
// the exact quotient rounded (half away from zero) since the digit after the scale is kept.
// DuckDB divides DECIMALs as DOUBLE, so there both operands are brought to whole HUGEINTs
// (the divisor times 10^its scale, the dividend times 10^(e + the divisor's scale)) and
// divided by //; the other dialects divide DECIMALs exactly and truncate as
// (x - MOD(x, y)) / y, BigQuery in BIGNUMERIC. Operand types whose powers of ten would pass
// 18 digits are refused by the type rule (DIVIDE-TYPE-DECIMAL-TOO-WIDE), as a DOUBLE
// quotient would be wrong in its last digits.
//
// On DuckDB a DECIMAL dividend whose scaled value could pass 38 digits (a SUM, typed
// DECIMAL(38, s), by an integer) is not scaled by the extra digit: its own whole number A
// (the integer part times 10^s plus the fraction times 10^s, each cast to HUGEINT, so that
// no DECIMAL product passes 38 digits) times 10^(the divisor's scale) is divided by the
// whole divisor D after half of |D| is added in the dividend's direction, which rounds half
// away from zero with no digit past the scale (see remainder_division).
struct ExactPlan {
  bool round;                  // DECIMAL result: rounded to `scale`; else truncated
  std::int64_t scale;          // the result's scale
  std::int64_t exponent;       // e
  std::int64_t divisor_scale;  // 0 for an integer divisor
  bool dividend_decimal, divisor_decimal;
  bool remainder;  // DuckDB rounds through the half divisor, the dividend not scaled by e
};

// The width and scale of an integer (19 digits hold any of them) or DECIMAL type.
std::optional<std::pair<std::int64_t, std::int64_t>> exact_digits(const dm::TypePtr& type) {
  if (!type) return std::nullopt;
  if (type->is_xxxint()) return std::pair<std::int64_t, std::int64_t>{19, 0};
  const dm::ScalarType* scalar = type->is_decimal() ? dm::as_scalar(*type) : nullptr;
  if (!scalar || !scalar->width() || !scalar->scale()) return std::nullopt;
  return std::pair<std::int64_t, std::int64_t>{*scalar->width(), *scalar->scale()};
}

// The plan of a feature of `feature_type` dividing `dividend_type` by `divisor_type` exactly,
// none where the division is no exact one. The templates of DIVIDE_TYPE and TRY_DIVIDE_TYPE
// read the same plan through the template global exact_division_plan.
std::optional<ExactPlan> exact_plan_of(const dm::TypePtr& feature_type,
                                       const dm::TypePtr& dividend_type,
                                       const dm::TypePtr& divisor_type) {
  const auto feature = exact_digits(feature_type);
  const auto dividend = exact_digits(dividend_type);
  const auto divisor = exact_digits(divisor_type);
  if (!feature || !dividend || !divisor) return std::nullopt;
  if (dividend_type->is_xxxint() && divisor_type->is_xxxint()) return std::nullopt;
  // The result is the dividend's type: the same family and, for a DECIMAL, the same scale.
  if (feature_type->is_decimal() != dividend_type->is_decimal() ||
      feature->second != dividend->second)
    return std::nullopt;
  ExactPlan plan{feature_type->is_decimal(),
                 feature->second,
                 0,
                 divisor->second,
                 dividend_type->is_decimal(),
                 divisor_type->is_decimal(),
                 false};
  plan.exponent = plan.round ? plan.scale + 1 : 0;
  if (inference::typed_division_too_wide(dividend_type, divisor_type)) return std::nullopt;
  plan.remainder =
      plan.dividend_decimal && dividend->first + plan.exponent + plan.divisor_scale > 38;
  return plan;
}

std::optional<ExactPlan> exact_plan(const SqlgBuild& b) {
  return exact_plan_of(model::get_feature_type(b.identifier, b.ctx.local_features),
                       b.gto(b.p("expr1")), b.gto(b.p("expr2")));
}

// The template global exact_division_plan(dividend type, divisor type, feature type): None
// where the division is no exact one, else a dict of the plan's numbers as the templates
// name them: "e" the exponent, "sa" and "sf" the dividend's and the result's scale (equal),
// "sb" the divisor's scale, "r" whether DuckDB rounds through the half divisor.
pycompat::Value exact_division_plan(pycompat::Args args, pycompat::KwArgs) {
  const auto type_at = [&](std::size_t i) -> dm::TypePtr {
    const dm::TypePtr* type = i < args.size() ? type_in_value(args[i]) : nullptr;
    return type ? *type : nullptr;
  };
  const std::optional<ExactPlan> plan = exact_plan_of(type_at(2), type_at(0), type_at(1));
  if (!plan) return pycompat::Value();
  return pycompat::Value::dict({{pycompat::Value("e"), pycompat::Value(plan->exponent)},
                                {pycompat::Value("sa"), pycompat::Value(plan->scale)},
                                {pycompat::Value("sb"), pycompat::Value(plan->divisor_scale)},
                                {pycompat::Value("sf"), pycompat::Value(plan->scale)},
                                {pycompat::Value("r"), pycompat::Value(plan->remainder)}});
}

// The template global exact_integer_power(identifier, local_features): the exact value of the
// POW feature so named where it is written as a literal (see exact_integer_power), else None.
pycompat::Value exact_integer_power_value(pycompat::Args args, pycompat::KwArgs) {
  if (args.size() != 2 || !args[0].is_str()) return pycompat::Value();
  const dm::LocalFeatures* features = feature_set_in_value(args[1]);
  const dm::Feature* feature = features != nullptr ? features->get(args[0].as_str()) : nullptr;
  if (feature == nullptr) return pycompat::Value();
  const std::optional<std::int64_t> exact = exact_integer_power(*feature, *features);
  return exact ? pycompat::Value(*exact) : pycompat::Value();
}

// 10^exponent written out, for an exponent the plan keeps at most 18.
SqlglotNode power_of_ten(std::int64_t exponent) {
  std::string digits = "1";
  for (std::int64_t i = 0; i < exponent; ++i) digits += '0';
  return sqltree::number_literal(digits);
}

SqlglotNode times_power_of_ten(SqlglotNode value, std::int64_t exponent) {
  if (exponent == 0) return value;
  return sqltree::binary(Kind::Mul, sqltree::paren(std::move(value)), power_of_ten(exponent));
}

// DuckDB's quotient of a DECIMAL dividend a by a divisor whose whole number D is `divisor`
// (a HUGEINT): (A * 10^sb + SIGN(a) * (ABS(D) // 2)) // D, A being a's whole number, is the
// quotient times 10^s rounded half away from zero, as // truncates toward zero; it is
// brought back to the scale by the exact product with 10^-s.
SqlglotNode remainder_division(const SqlgBuild& b, const ExactPlan& plan, SqlglotNode dividend,
                               SqlglotNode divisor) {
  const SqlglotNode hugeint = sqlg::dialect_data_type(LanguageEnum::DUCKDB, "HUGEINT");
  SqlglotNode whole_dividend;
  if (plan.scale == 0) {
    whole_dividend = sqltree::cast(dividend, hugeint);
  } else {
    const SqlglotNode integer_part = sqltree::Node::make(Kind::Trunc, {{"this", dividend}});
    const SqlglotNode fraction =
        sqltree::binary(Kind::Mod, sqltree::paren(dividend->copy()), sqltree::number_literal("1"));
    whole_dividend = sqltree::binary(
        Kind::Add, times_power_of_ten(sqltree::cast(integer_part, hugeint), plan.scale),
        sqltree::cast(times_power_of_ten(fraction, plan.scale), hugeint->copy()));
  }
  const SqlglotNode n = times_power_of_ten(whole_dividend, plan.divisor_scale);
  const SqlglotNode half = sqltree::binary(Kind::IntDiv, sqlg::sqlg_func("ABS", {divisor}),
                                           sqltree::number_literal("2"));
  const SqlglotNode sign = sqlg::sqlg_func("SIGN", {dividend->copy()});
  const SqlglotNode rounded = sqltree::binary(
      Kind::Add, sqltree::paren(n), sqltree::binary(Kind::Mul, sign, sqltree::paren(half)));
  SqlglotNode value =
      sqltree::binary(Kind::IntDiv, sqltree::paren(rounded), sqltree::paren(divisor->copy()));
  if (plan.scale > 0) {
    const std::string step =
        "0." + std::string(static_cast<std::size_t>(plan.scale - 1), '0') + "1";
    value = sqltree::binary(
        Kind::Mul, sqltree::paren(std::move(value)),
        sqltree::cast(sqltree::string_literal(step),
                      sqlg::dialect_data_type(LanguageEnum::DUCKDB,
                                              "DECIMAL(" + std::to_string(plan.scale + 1) + ", " +
                                                  std::to_string(plan.scale) + ")")));
  }
  return sqltree::cast(std::move(value), b.type_for());
}

SqlglotNode exact_division(const SqlgBuild& b, const ExactPlan& plan, SqlglotNode dividend,
                           SqlglotNode divisor, bool nullif_zero) {
  const LanguageEnum language = b.ctx.base_language;
  auto nullif = [&](SqlglotNode value) {
    if (!nullif_zero) return value;
    return sqltree::Node::make(
        Kind::Nullif, {{"this", std::move(value)}, {"expression", sqltree::number_literal("0")}});
  };
  SqlglotNode whole;  // the quotient times 10^e, truncated toward zero
  if (language == LanguageEnum::DUCKDB) {
    const SqlglotNode hugeint = sqlg::dialect_data_type(language, "HUGEINT");
    // The divisor as a whole number: a DECIMAL one times 10^its scale as a HUGEINT; an integer
    // one is cast to HUGEINT only where the remainder is kept.
    SqlglotNode d =
        plan.divisor_decimal
            ? sqltree::cast(times_power_of_ten(std::move(divisor), plan.divisor_scale), hugeint)
        : plan.remainder ? sqltree::cast(std::move(divisor), hugeint)
                         : std::move(divisor);
    if (plan.remainder)
      return remainder_division(b, plan, std::move(dividend), nullif(std::move(d)));
    SqlglotNode n =
        plan.dividend_decimal
            ? sqltree::cast(
                  times_power_of_ten(std::move(dividend), plan.exponent + plan.divisor_scale),
                  hugeint)
            : times_power_of_ten(sqltree::cast(std::move(dividend), hugeint), plan.divisor_scale);
    whole = sqltree::binary(Kind::IntDiv, sqltree::paren(std::move(n)),
                            sqltree::paren(nullif(std::move(d))));
  } else {
    if (language == LanguageEnum::BIGQUERY)
      dividend =
          sqltree::cast(std::move(dividend), sqlg::dialect_data_type(language, "BIGNUMERIC"));
    const SqlglotNode x = sqltree::paren(times_power_of_ten(std::move(dividend), plan.exponent));
    const SqlglotNode y = sqltree::paren(nullif(std::move(divisor)));
    const SqlglotNode rest = sqltree::binary(Kind::Mod, x->copy(), y->copy());
    whole = sqltree::binary(Kind::Div, sqltree::paren(sqltree::binary(Kind::Sub, x, rest)), y);
  }
  if (!plan.round) return sqltree::cast(std::move(whole), b.type_for());
  const std::string step = "0." + std::string(static_cast<std::size_t>(plan.scale), '0') + "1";
  const std::string step_type = language == LanguageEnum::BIGQUERY
                                    ? std::string("BIGNUMERIC")
                                    : "DECIMAL(" + std::to_string(plan.exponent + 1) + ", " +
                                          std::to_string(plan.exponent) + ")";
  SqlglotNode value = sqltree::binary(
      Kind::Mul, sqltree::paren(std::move(whole)),
      sqltree::cast(sqltree::string_literal(step), sqlg::dialect_data_type(language, step_type)));
  // DataFusion rounds a DECIMAL by its cast to the smaller scale; its ROUND reads a DOUBLE.
  if (language != LanguageEnum::DATAFUSION) {
    value = sqltree::Node::make(
        Kind::Round,
        {{"this", value}, {"decimals", sqltree::number_literal(std::to_string(plan.scale))}});
  }
  return sqltree::cast(std::move(value), b.type_for());
}

}  // namespace

SqlglotNode sqlg_divide(const SqlgBuild& b) {
  const Operands operands = lower_operands(b);
  SqlglotNode result = sqltree::cast(divide_operands(b, operands), b.type_for());
  if (b.ctx.base_language != LanguageEnum::DUCKDB) return result;
  return duckdb_division_guard(b, operands, std::move(result));
}

SqlglotNode sqlg_divide_type(const SqlgBuild& b) {
  const Operands operands = lower_operands(b);
  SqlglotNode result;
  if (integer_division(b)) {
    result = divide_integers(b, operands.dividend, operands.divisor, false);
  } else if (const std::optional<ExactPlan> exact = exact_plan(b)) {
    result = exact_division(b, *exact, operands.dividend, operands.divisor, false);
  } else {
    result = type_preserving(b, divide_operands(b, operands));
  }
  if (b.ctx.base_language != LanguageEnum::DUCKDB) return result;
  return duckdb_division_guard(b, operands, std::move(result));
}

SqlglotNode sqlg_try_divide(const SqlgBuild& b) {
  return sqltree::cast(sqlg_divide_double(b, b.p("expr1"), b.p("expr2"), true), b.type_for());
}

SqlglotNode sqlg_try_divide_type(const SqlgBuild& b) {
  if (integer_division(b)) {
    SqlglotNode divisor = b.recurse(b.p("expr2"));
    return divide_integers(b, b.recurse(b.p("expr1")), std::move(divisor), true);
  }
  if (const std::optional<ExactPlan> exact = exact_plan(b)) {
    SqlglotNode divisor = b.recurse(b.p("expr2"));
    return exact_division(b, *exact, b.recurse(b.p("expr1")), std::move(divisor), true);
  }
  return type_preserving(b, sqlg_divide_double(b, b.p("expr1"), b.p("expr2"), true));
}

// Run by the chapter's loader before its records are registered.
namespace prepare {
void install_math_globals() {
  install_decimal_operand_globals();
  static std::once_flag once;
  std::call_once(once, [] {
    shared::jinja_env().add_function("exact_division_plan", &exact_division_plan);
    shared::jinja_env().add_function("exact_integer_power", &exact_integer_power_value);
  });
}
}  // namespace prepare

}  // namespace lumora::translator::functions
