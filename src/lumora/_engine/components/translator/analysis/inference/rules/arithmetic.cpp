// ADD, SUBTRACT, MULTIPLY, the division types and MODULO over integer, floating and
// DECIMAL operands; constant integer operands, and the quotient of a DECIMAL constant by a
// constant, are checked for overflow.

#include <algorithm>

#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"

namespace lumora::translator::inference::rules {

using datamodel::as_scalar;
using datamodel::kMaxDecimalWidth;

namespace {

__extension__ typedef __int128 WideInt;

// The integer constant an operand holds: a literal or a chain of VALUE features, or a call
// feature of constants (CAST(2147483647 AS INT), -9223372036854775807 - 1): the feature its
// type was read from tells, without a second lookup of the name.
std::optional<std::int64_t> constant_operand(const InferenceContext& ctx, const ExprPtr& e) {
  const Feature* named = ctx.arg_feature(e);
  if (named == nullptr || named->function == "VALUE")
    return literal_int_from_expr(e, *ctx.local_features);
  return folded_int_call(*named, ctx.arg_type(e), *ctx.local_features);
}

const char* operator_text(std::string_view f) {
  if (f == "ADD") return " + ";
  if (f == "SUBTRACT") return " - ";
  if (f == "MULTIPLY") return " * ";
  if (f == "MODULO") return " % ";
  return " // ";
}

// Integer constants whose exact result leaves the bounds of the result type would fail in
// the database: a sum, difference or product, and the quotient or remainder of the least
// value by -1.
void check_constant_overflow(InferenceContext& ctx, const DefiningLabel& label, const ExprPtr& e1,
                             const ExprPtr& e2, const TypePtr& out) {
  const FunctionName& f = ctx.function;
  if (f != "ADD" && f != "SUBTRACT" && f != "MULTIPLY" && f != "DIVIDE_TYPE" && f != "MODULO")
    return;
  // Most operands are no constants: the second operand and the bounds of the result type
  // are read only once the first is one.
  const std::optional<std::int64_t> x = constant_operand(ctx, e1);
  if (!x) return;
  const std::optional<std::int64_t> y = constant_operand(ctx, e2);
  if (!y) return;
  const datamodel::ScalarType* s = as_scalar(*out);
  const parser::IntegerBounds* bounds =
      s != nullptr ? parser::find_integer_bounds(s->name()) : nullptr;
  if (bounds == nullptr) return;
  const std::optional<WideInt> result = exact_integer_result(f, *x, *y);
  // The remainder by -1 is 0, which the databases compute as the quotient's overflow.
  const std::optional<WideInt> checked =
      f == "MODULO" && result ? exact_integer_result("DIVIDE_TYPE", *x, *y) : result;
  if (!checked || (*checked >= bounds->minimum && *checked <= bounds->maximum)) return;
  ctx.raise_user_exception("CONSTANT-ARITHMETIC-OVERFLOW",
                           "Constant expression " + std::to_string(*x) + operator_text(f) +
                               std::to_string(*y) + " overflows " + type_text(out) +
                               " when defining " + label + ".");
}

// The unscaled integer and the scale of a plain decimal number's digits ("-1.50" is -150
// at scale 2); none for other text or past 38 digits.
std::optional<std::pair<WideInt, std::int64_t>> unscaled(std::string_view digits) {
  std::size_t i = 0;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) i = 1;
  WideInt value = 0;
  std::int64_t scale = -1;
  int count = 0;
  bool any = false;
  for (; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c == '.' && scale < 0) {
      scale = 0;
      continue;
    }
    if (c < '0' || c > '9' || ++count > 38) return std::nullopt;
    value = value * 10 + (c - '0');
    any = true;
    if (scale >= 0) ++scale;
  }
  if (!any) return std::nullopt;
  return std::make_pair(negative ? -value : value, std::max<std::int64_t>(scale, 0));
}

// DIVIDE_TYPE and TRY_DIVIDE_TYPE of a DECIMAL constant by a DECIMAL or integer constant: the
// quotient, rounded half away from zero to the dividend's scale as the division rounds it,
// must fit the dividend's type (1.5 // 0.1 is 15.0, which DECIMAL(2, 1) cannot hold), else the
// query would fail in the database. A zero divisor, and operands too wide to scale in 128
// bits, are left to the division.
void check_constant_decimal_quotient(InferenceContext& ctx, const DefiningLabel& label,
                                     const ExprPtr& e1, const ExprPtr& e2, const TypePtr& out) {
  const datamodel::Expr* x = literal_operand(ctx, e1);
  if (x == nullptr) return;
  const datamodel::Expr* y = literal_operand(ctx, e2);
  if (y == nullptr) return;
  const TypePtr& ty = ctx.arg_type(e2);
  const datamodel::ScalarType* s = as_scalar(*out);
  if (s == nullptr || !s->width() || !(ty->is_decimal() || ty->is_xxxint())) return;
  const std::string xs = x->get_value().str();
  const std::string ys = y->get_value().str();
  const auto a = unscaled(xs);
  const auto b = unscaled(ys);
  if (!a || !b || b->first == 0) return;
  const std::int64_t width = *s->width();
  const std::int64_t scale = s->scale().value_or(0);
  // |a / b| at `scale` is |n| / |d| with n = a * 10^(scale + b's scale - a's scale).
  WideInt n = a->first < 0 ? -a->first : a->first;
  WideInt d = b->first < 0 ? -b->first : b->first;
  const std::int64_t shift = scale + b->second - a->second;
  for (std::int64_t k = 0; k < (shift < 0 ? -shift : shift); ++k) {
    if (__builtin_mul_overflow(shift < 0 ? d : n, static_cast<WideInt>(10), shift < 0 ? &d : &n))
      return;
  }
  WideInt q = n / d;
  if (2 * (n % d) >= d) ++q;
  WideInt limit = 1;
  for (std::int64_t k = 0; k < width; ++k) limit *= 10;
  if (q < limit) return;
  ctx.raise_user_exception("CONSTANT-ARITHMETIC-OVERFLOW", "Constant expression " + xs + " // " +
                                                               ys + " overflows " + type_text(out) +
                                                               " when defining " + label + ".");
}

// The place of an integer family among the integer types, narrowest first; -1 for any other
// family.
int integer_rank(shared::DataTypeEnum family) {
  switch (family) {
    case shared::DataTypeEnum::TINYINT:
      return 0;
    case shared::DataTypeEnum::SMALLINT:
      return 1;
    case shared::DataTypeEnum::INT:
      return 2;
    case shared::DataTypeEnum::BIGINT:
      return 3;
    default:
      return -1;
  }
}

TypePtr decimal(std::int64_t width, std::int64_t scale) {
  datamodel::ScalarTypeOptions o;
  o.width = width;
  o.scale = scale;
  return datamodel::make_scalar("DECIMAL", o);
}

std::int64_t part(const std::optional<std::int64_t>& v) { return v.value_or(0); }

// The result of two DECIMAL operands. Widths are capped at the widest DECIMAL, and a
// scale never exceeds its width (a DECIMAL(38, 40) cannot hold a value).
TypePtr decimal_arithmetic_result(std::string_view f, const datamodel::ScalarType& a,
                                  const datamodel::ScalarType& b) {
  const std::int64_t p1 = part(a.width()), s1 = part(a.scale());
  const std::int64_t p2 = part(b.width()), s2 = part(b.scale());
  std::int64_t p = 0;
  std::int64_t s = 0;
  if (f == "ADD" || f == "SUBTRACT") {
    s = std::max(s1, s2);
    p = std::max(p1 - s1, p2 - s2) + s + 1;
  } else if (f == "MULTIPLY") {
    s = s1 + s2;
    p = p1 + p2;
  } else {
    s = std::max(s1, s2);
    p = std::min(p1 - s1, p2 - s2) + s;
  }
  p = std::clamp<std::int64_t>(p, 1, kMaxDecimalWidth);
  s = std::clamp<std::int64_t>(s, 0, p);
  return decimal(p, s);
}

}  // namespace

// The literal an operand holds: the operand itself, or the end of a chain of VALUE features
// (null for any other operand). The chain is bounded by the set's size, as a cycle cannot
// reach here.
const datamodel::Expr* literal_operand(const InferenceContext& ctx, const ExprPtr& e) {
  const datamodel::Expr* cur = e.get();
  const LocalFeatures& lf = *ctx.local_features;
  for (std::size_t steps = 0; steps <= lf.size() && cur != nullptr; ++steps) {
    if (cur->is_literal()) return cur;
    if (!cur->is_identifier()) return nullptr;
    const pycompat::Value& written = cur->get_value();
    const Feature* named = written.is_str() ? lf.get(written.as_str()) : nullptr;
    if (named == nullptr || named->function != "VALUE") return nullptr;
    const ExprPtr* value = named->params.find("value");
    cur = value != nullptr ? value->get() : nullptr;
  }
  return nullptr;
}

RuleResult _infer_arithmetic(InferenceContext& ctx) {
  const FunctionName& f = ctx.function;
  const DefiningLabel label(ctx);
  const ExprPtr& e1 = ctx.param("expr1");
  const ExprPtr& e2 = ctx.param("expr2");
  // The rule only reads: the operands' types are those the validators read.
  if (f == "DIVIDE_TYPE" || f == "TRY_DIVIDE_TYPE") {
    // The result has the dividend's type, which must be one the SQL can name.
    const TypePtr& t = ctx.arg_type(e1);
    if (!t->is_numeric()) {
      ctx.raise_user_exception(
          "DIVIDE-TYPE-NOT-NUMERIC",
          f + "() dividend must be numeric when defining " + label + "; got " + type_text(t) + ".",
          "expr1");
    }
    // The divisor must be a number too (an untyped NULL divides to NULL): DuckDB has no
    // division of a number by a DATE, and the catalogue's signature asks for a number.
    if (const TypePtr& d = ctx.arg_type(e2);
        !d->is_numeric() && !d->is_unspecified() && !d->is_unknown()) {
      ctx.raise_user_exception(
          "DIVIDE-TYPE-NOT-NUMERIC",
          f + "() divisor must be numeric when defining " + label + "; got " + type_text(d) + ".",
          "expr2");
    }
    // Past the exact form the quotient would be a DOUBLE's, wrong in its last digits.
    if (const TypePtr& d = ctx.arg_type(e2); typed_division_too_wide(t, d)) {
      ctx.raise_user_exception(
          "DIVIDE-TYPE-DECIMAL-TOO-WIDE",
          f + "() of " + type_text(t) + " by " + type_text(d) +
              " cannot be computed exactly, as the operands scaled to whole numbers need a "
              "power of ten past 18 digits, when defining " +
              label + "; cast the operands to DECIMAL types of fewer digits after the point.");
    }
    if (t->is_decimal()) {
      check_constant_decimal_quotient(ctx, label, e1, e2, t);
    } else if (f == "DIVIDE_TYPE" && t->is_xxxint()) {
      check_constant_overflow(ctx, label, e1, e2, t);
    }
    return ctx.r(t);
  }
  const TypePtr& a = ctx.arg_type(e1);
  const TypePtr& b = ctx.arg_type(e2);
  // Two integers widen to the wider of the two (the first of two alike), which is the result:
  // each operand's family is read once, and the result is the operand's own type.
  const int rank_a = integer_rank(a->get_family());
  const int rank_b = rank_a < 0 ? -1 : integer_rank(b->get_family());
  if (rank_b >= 0) {
    const TypePtr& out = rank_a >= rank_b ? a : b;
    check_constant_overflow(ctx, label, e1, e2, out);
    // Whether the SQL casts the first operand is decided here, once, for both roads to read.
    // Only DuckDB and Trino cast it, and never past an operand typed BIGINT by a feature the
    // database types alike (a column, a call written with its cast), told without a lookup.
    if (f != "MODULO") {
      const bool narrow_dialect = ctx.language == shared::LanguageEnum::DUCKDB ||
                                  ctx.language == shared::LanguageEnum::TRINO;
      auto wide = [&ctx](int rank, const ExprPtr& e) {
        const Feature* named = rank == 3 ? ctx.arg_feature(e) : nullptr;
        return named != nullptr && !sql_typed_by_operands(named->function, ctx.language);
      };
      ctx.feature->widens_first_operand =
          narrow_dialect && !wide(rank_a, e1) && !wide(rank_b, e2) &&
          widens_integer_operand(*ctx.feature, out, *ctx.local_features, ctx.language);
    }
    return ctx.r(out);
  }
  ctx.feature->widens_first_operand = false;
  if (f == "MULTIPLY") {
    if ((a->is_interval() && b->is_xxxint()) || (a->is_xxxint() && b->is_interval())) {
      return ctx.r(datamodel::make_scalar("INTERVAL"));
    }
  }
  const auto [t1, t2] = make_xxxint_types_compatible_with_xxxint_or_decimal_or_floating(a, b);
  if (t1->is_xxxfloat() && t2->is_xxxfloat()) {
    return ctx.r(wider_float(t1, t2));
  }
  const datamodel::ScalarType* s1 = as_scalar(*t1);
  const datamodel::ScalarType* s2 = as_scalar(*t2);
  if (t1->is_decimal() && t2->is_decimal() && s1 != nullptr && s2 != nullptr) {
    // The exact product has the sum of the scales after the point: past the widest DECIMAL
    // no type holds it, and no database computes it (DuckDB refuses it, a narrower scale
    // would round the operands and give wrong digits). At the widest DECIMAL itself the
    // product keeps no digit before the point, which an operand with such digits needs
    // (1.5 * 1.5 of two DECIMAL(20, 19) failed when the query ran).
    const std::int64_t scale = part(s1->scale()) + part(s2->scale());
    if (f == "MULTIPLY" &&
        (scale > kMaxDecimalWidth ||
         (scale == kMaxDecimalWidth && part(s1->width()) + part(s2->width()) > scale))) {
      ctx.raise_user_exception(
          "DECIMAL-PRODUCT-SCALE-TOO-LARGE",
          "MULTIPLY() of " + type_text(t1) + " by " + type_text(t2) + " needs " +
              std::to_string(scale) + " digits after the point, " +
              (scale > kMaxDecimalWidth ? "past the " : "which leave no digit before it in the ") +
              std::to_string(kMaxDecimalWidth) + " a DECIMAL holds, when defining " + label +
              "; cast an operand to a DECIMAL of fewer digits after the point.");
    }
    return ctx.r(decimal_arithmetic_result(f, *s1, *s2));
  }
  return std::nullopt;
}

}  // namespace lumora::translator::inference::rules
