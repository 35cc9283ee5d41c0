// Integer constants read from operands, and numeric operand types brought onto a common
// footing (common integer, common floating type, integers as DECIMAL beside a DECIMAL).

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/components/translator/model/evaluation_kind.hpp"
#include "lumora/_engine/datamodel/types/unification.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::inference {

std::optional<std::int64_t> literal_int_from_expr(const ExprPtr& expr, const LocalFeatures& lf) {
  ExprPtr e = expr;
  // A chain of named constants is followed to its end; a cycle of VALUE features cannot
  // reach here (layering refuses it), the bound only guards against a broken set.
  for (std::size_t steps = 0; steps <= lf.size(); ++steps) {
    if (e->is_literal()) {
      const TypePtr t = e->get_type(&lf);
      if (t == nullptr || !t->is_xxxint()) return std::nullopt;
      const pycompat::Value& v = e->get_value();
      if (!v.is_int64()) return std::nullopt;
      return v.as_int();
    }
    if (!e->is_identifier()) return std::nullopt;
    // A feature of the set is read in place, with one lookup of the name as written.
    const pycompat::Value& written = e->get_value();
    if (const Feature* own = written.is_str() ? lf.get(written.as_str()) : nullptr) {
      if (own->function != "VALUE") return std::nullopt;
      if (const ExprPtr* value = own->params.find("value")) {
        e = *value;
        continue;
      }
    }
    // A compile-time constant is no feature and no literal of the request.
    if (!lf.contains(e->get_value_identifier()) &&
        registry::get_const_value_type(e->get_value_identifier(), lf))
      return std::nullopt;
    if (identified_feature(*e, lf).function != "VALUE") return std::nullopt;
    e = model::get_feature_param(e->get_value_identifier(), "value", lf);
  }
  return std::nullopt;
}

__extension__ typedef __int128 WideInt;

WideInt power_of(std::int64_t base, std::int64_t exponent) {
  // Past 64 bits every bound is exceeded: the first such value is answered.
  constexpr WideInt kPast = static_cast<WideInt>(std::numeric_limits<std::int64_t>::max()) + 1;
  WideInt out = 1;
  for (std::int64_t i = 0; i < exponent; ++i) {
    out *= base;
    if (out >= kPast || out < -kPast) return kPast;
    if (out == 0 || out == 1) return out;
    if (out == -1) return (exponent - i - 1) % 2 == 0 ? -1 : 1;
  }
  return out;
}

std::optional<WideInt> exact_integer_result(std::string_view f, std::int64_t x, std::int64_t y) {
  const WideInt a = x;
  const WideInt b = y;
  if (f == "ADD") return a + b;
  if (f == "SUBTRACT") return a - b;
  if (f == "MULTIPLY") return a * b;
  if (f == "UNARY_MINUS") return -a;
  if (f == "ABS") return a < 0 ? -a : a;
  if (f == "DIVIDE_TYPE" || f == "MODULO") {
    if (b == 0) return std::nullopt;
    return f == "MODULO" ? a % b : a / b;
  }
  if ((f == "POW" || f == "POWER") && y >= 0) return power_of(x, y);
  return std::nullopt;
}

namespace {

constexpr int kFoldBudget = 16;

std::optional<std::int64_t> within_bounds(WideInt value, const TypePtr& type) {
  const datamodel::ScalarType* s = type != nullptr ? datamodel::as_scalar(*type) : nullptr;
  const parser::IntegerBounds* bounds =
      s != nullptr ? parser::find_integer_bounds(s->name()) : nullptr;
  if (bounds == nullptr || value < bounds->minimum || value > bounds->maximum) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> fold_call(const Feature& call, const TypePtr& type,
                                      const LocalFeatures& lf, int& budget);

// The integer constant of an operand: a literal, a chain of VALUE features, or a call of
// constants.
std::optional<std::int64_t> fold_operand(const ExprPtr* e, const LocalFeatures& lf, int& budget) {
  if (e == nullptr || *e == nullptr || --budget < 0) return std::nullopt;
  if ((*e)->is_literal()) return literal_int_from_expr(*e, lf);
  if (!(*e)->is_identifier()) return std::nullopt;
  // A feature of the set is read in place; any other name holds no call here.
  const pycompat::Value& written = (*e)->get_value();
  const Feature* named = written.is_str() ? lf.get(written.as_str()) : nullptr;
  if (named == nullptr || named->function == "VALUE") return literal_int_from_expr(*e, lf);
  const TypePtr& t = named->feature_type;
  return t != nullptr && t->is_xxxint() ? fold_call(*named, t, lf, budget) : std::nullopt;
}

std::optional<std::int64_t> fold_call(const Feature& call, const TypePtr& type,
                                      const LocalFeatures& lf, int& budget) {
  const std::string& f = call.function;
  // CAST_PG is the cast written x::T.
  const bool cast = f == "CAST" || f == "CAST_PG";
  const bool unary = cast || f == "PARENTHESIZED" || f == "UNARY_MINUS" || f == "ABS";
  const bool binary = f == "ADD" || f == "SUBTRACT" || f == "MULTIPLY" || f == "DIVIDE_TYPE" ||
                      f == "MODULO" || f == "POW" || f == "POWER";
  if (!unary && !binary) return std::nullopt;
  const std::optional<std::int64_t> x = fold_operand(
      call.params.find(binary ? (f.starts_with("POW") ? "expr" : "expr1") : "expr"), lf, budget);
  if (!x) return std::nullopt;
  if (cast || f == "PARENTHESIZED") return within_bounds(*x, type);
  std::optional<std::int64_t> y = 0;
  if (binary) {
    y = fold_operand(call.params.find(f.starts_with("POW") ? "power" : "expr2"), lf, budget);
    if (!y) return std::nullopt;
  }
  const std::optional<WideInt> result = exact_integer_result(f, *x, *y);
  return result ? within_bounds(*result, type) : std::nullopt;
}

}  // namespace

std::optional<std::int64_t> folded_int_call(const Feature& call, const TypePtr& type,
                                            const LocalFeatures& local_features) {
  int budget = kFoldBudget;
  return fold_call(call, type, local_features, budget);
}

std::optional<std::int64_t> constant_int_from_expr(const ExprPtr& expr,
                                                   const LocalFeatures& local_features) {
  if (expr == nullptr) return std::nullopt;
  // A literal, written or named through aliases and brackets.
  if (const std::optional<pycompat::Value> named = expr_named_literal(expr, local_features))
    return named->is_int64() ? std::optional<std::int64_t>(named->as_int()) : std::nullopt;
  if (const std::optional<std::int64_t> written = literal_int_from_expr(expr, local_features))
    return written;
  if (!expr->is_identifier()) return std::nullopt;
  const Feature* call = local_features.get(expr->get_value_identifier());
  if (call == nullptr) return std::nullopt;
  const TypePtr type = get_expr_type(expr, local_features);
  if (type == nullptr || !type->is_xxxint()) return std::nullopt;
  return folded_int_call(*call, type, local_features);
}

namespace {

// The number a numeric literal holds: an integer, a float, or a DECIMAL kept as its digits.
std::optional<double> literal_number(const datamodel::Expr& e, const LocalFeatures& lf) {
  const TypePtr type = e.get_type(&lf);
  if (type == nullptr || !type->is_numeric()) return std::nullopt;
  const pycompat::Value& v = e.get_value();
  if (v.is_int64() || v.is_float()) return v.as_float();
  if (!v.is_decimal() && !v.is_str()) return std::nullopt;
  const std::string digits = v.is_str() ? std::string(v.as_str()) : v.str();
  char* end = nullptr;
  const double n = std::strtod(digits.c_str(), &end);
  if (end == digits.c_str() || *end != '\0') return std::nullopt;
  return n;
}

// The number DuckDB reads from a text cast to a floating or DECIMAL type: digits with an
// optional sign, point and exponent, or nan, inf and infinity in any case, with blanks
// around them; none for any other text, whose cast fails.
std::optional<double> text_number(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::string word;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '+' && c != '-')
      return std::nullopt;
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const std::string_view unsigned_word =
      std::string_view(word).substr(word[0] == '+' || word[0] == '-' ? 1 : 0);
  const bool special =
      unsigned_word == "nan" || unsigned_word == "inf" || unsigned_word == "infinity";
  if (!special && unsigned_word.find_first_not_of("0123456789.e+-") != std::string_view::npos)
    return std::nullopt;
  char* end = nullptr;
  const double n = std::strtod(word.c_str(), &end);
  if (end != word.c_str() + word.size()) return std::nullopt;
  return n;
}

// The value a number takes in a feature of the type: a DOUBLE keeps it, a FLOAT rounds it to
// single precision, a DECIMAL to its scale (half away from zero, as DuckDB rounds a cast;
// an exact sum of DECIMALs computed in doubles comes back to its digits), none past its
// precision, where the database refuses the value.
std::optional<double> conform_number(double n, const TypePtr& type) {
  if (type == nullptr) return std::nullopt;
  if (type->is_double()) return n;
  if (type->is_float()) return static_cast<double>(static_cast<float>(n));
  if (!type->is_decimal() || !std::isfinite(n)) return std::nullopt;
  const datamodel::ScalarType* s = datamodel::as_scalar(*type);
  const std::int64_t scale = s != nullptr && s->scale() ? *s->scale() : 0;
  const std::int64_t precision = s != nullptr && s->precision() ? *s->precision() : 18;
  if (scale < 0 || scale > 18 || precision < scale || precision > 38) return std::nullopt;
  const double unit = std::pow(10.0, static_cast<double>(scale));
  const double rounded = std::round(n * unit) / unit;
  if (std::fabs(rounded) >= std::pow(10.0, static_cast<double>(precision - scale)))
    return std::nullopt;
  return rounded;
}

std::optional<double> fold_number(const ExprPtr& e, const LocalFeatures& lf, int& budget);

// The scale of an integer (0) or DECIMAL type, whose values DuckDB computes exactly; none for
// any other type.
std::optional<std::int64_t> exact_scale(const TypePtr& type) {
  if (type == nullptr) return std::nullopt;
  if (type->is_xxxint()) return 0;
  if (!type->is_decimal()) return std::nullopt;
  const datamodel::ScalarType* s = datamodel::as_scalar(*type);
  const std::int64_t scale = s != nullptr && s->scale() ? *s->scale() : 0;
  if (scale < 0 || scale > 18) return std::nullopt;
  return scale;
}

// The whole number x * 10^scale of a value with that many decimals; none past 18 digits.
std::optional<WideInt> scaled_whole(double x, std::int64_t scale) {
  const double whole = x * std::pow(10.0, static_cast<double>(scale));
  if (!std::isfinite(whole) || std::fabs(whole) >= 1e18) return std::nullopt;
  return static_cast<WideInt>(std::llround(whole));
}

// n / d rounded half away from zero, as DuckDB rounds a DECIMAL; d is not 0.
WideInt divide_rounded(WideInt n, WideInt d) {
  if (d < 0) {
    n = -n;
    d = -d;
  }
  WideInt q = n / d;
  const WideInt r = n % d;
  if (2 * (r < 0 ? -r : r) >= d) q += n < 0 ? -1 : 1;
  return q;
}

// The number of whole `units` of 10^-scale.
double unscaled(WideInt units, std::int64_t scale) {
  return static_cast<double>(units) / std::pow(10.0, static_cast<double>(scale));
}

// ROUND(x, digits) as DuckDB computes it: exactly, half away from zero, for an integer or a
// DECIMAL; as round(x * 10^digits) / 10^digits for a DOUBLE.
std::optional<double> fold_round(double x, const TypePtr& operand, std::int64_t digits) {
  if (operand != nullptr && operand->is_double()) {
    const double unit = std::pow(10.0, static_cast<double>(digits));
    const double r = std::round(x * unit) / unit;
    return std::isfinite(r) ? r : x;
  }
  const std::optional<std::int64_t> scale = exact_scale(operand);
  if (!scale) return std::nullopt;
  if (digits >= *scale) return x;
  if (*scale - digits > 18) return std::nullopt;
  const std::optional<WideInt> whole = scaled_whole(x, *scale);
  if (!whole) return std::nullopt;
  const WideInt rounded = divide_rounded(*whole, power_of(10, *scale - digits));
  return digits >= 0 ? unscaled(rounded, digits)
                     : static_cast<double>(rounded * power_of(10, -digits));
}

// x // y and x % y of two integer or DECIMAL operands as DuckDB computes them: the quotient
// exact and rounded half away from zero to the scale of the result's DECIMAL type, the
// remainder exact with the sign of x; none for a zero divisor (an error or NULL there).
std::optional<double> fold_exact_division(bool modulo, double x, double y, const TypePtr& x_type,
                                          const TypePtr& y_type, const TypePtr& type) {
  const std::optional<std::int64_t> sx = exact_scale(x_type);
  const std::optional<std::int64_t> sy = exact_scale(y_type);
  if (!sx || !sy) return std::nullopt;
  const std::optional<WideInt> a = scaled_whole(x, *sx);
  const std::optional<WideInt> b = scaled_whole(y, *sy);
  if (!a || !b || *b == 0) return std::nullopt;
  if (modulo) {
    const std::int64_t common = std::max(*sx, *sy);
    return unscaled((*a * power_of(10, common - *sx)) % (*b * power_of(10, common - *sy)), common);
  }
  const std::optional<std::int64_t> scale = exact_scale(type);
  if (!scale || *sy + *scale > 18) return std::nullopt;
  return unscaled(divide_rounded(*a * power_of(10, *sy + *scale), *b * power_of(10, *sx)), *scale);
}

// The number a call of constants holds: brackets, a cast of a number or a text, a sign, the
// four operations, ABS, ROUND, POWER, // and %, each computed as DuckDB computes it in the
// type of the call.
std::optional<double> fold_number_call(const Feature& call, const TypePtr& type,
                                       const LocalFeatures& lf, int& budget) {
  const std::string& f = call.function;
  if (type == nullptr || !type->is_numeric()) return std::nullopt;
  if (type->is_xxxint()) {
    const std::optional<std::int64_t> n = folded_int_call(call, type, lf);
    return n ? std::optional<double>(static_cast<double>(*n)) : std::nullopt;
  }
  if (f == "PARENTHESIZED") return fold_number(call.param("expr"), lf, budget);
  if (f == "ROUND") {
    const ExprPtr operand = call.param("expr");
    const std::optional<double> x = fold_number(operand, lf, budget);
    const ExprPtr digits_expr = call.param("digits");
    const std::optional<std::int64_t> digits =
        digits_expr && digits_expr->is_not_empty() ? constant_int_from_expr(digits_expr, lf) : 0;
    if (!x || !digits) return std::nullopt;
    const std::optional<double> r = fold_round(*x, get_expr_type(operand, lf), *digits);
    return r ? conform_number(*r, type) : std::nullopt;
  }
  if (f == "POW" || f == "POWER") {
    const std::optional<double> x = fold_number(call.param("expr"), lf, budget);
    const std::optional<double> y = x ? fold_number(call.param("power"), lf, budget) : x;
    return y ? conform_number(std::pow(*x, *y), type) : std::nullopt;
  }
  if (f == "DIVIDE_TYPE" || f == "MODULO") {
    const ExprPtr dividend = call.param("expr1");
    const ExprPtr divisor = call.param("expr2");
    const std::optional<double> x = fold_number(dividend, lf, budget);
    const std::optional<double> y = x ? fold_number(divisor, lf, budget) : x;
    if (!y) return std::nullopt;
    const TypePtr x_type = get_expr_type(dividend, lf);
    const TypePtr y_type = get_expr_type(divisor, lf);
    // FLOAT and DOUBLE operands are divided as DOUBLE, their remainder is fmod's.
    const bool floating = !exact_scale(x_type) || !exact_scale(y_type);
    if (floating && *y == 0) return std::nullopt;
    const std::optional<double> r =
        !floating       ? fold_exact_division(f == "MODULO", *x, *y, x_type, y_type, type)
        : f == "MODULO" ? std::fmod(*x, *y)
                        : *x / *y;
    return r ? conform_number(*r, type) : std::nullopt;
  }
  if (f == "CAST" || f == "CAST_PG") {
    const ExprPtr operand = call.param("expr");
    if (const TypePtr from = get_expr_type(operand, lf); from != nullptr && from->is_varchar()) {
      const std::optional<pycompat::Value> v = expr_named_literal(operand, lf);
      const std::optional<double> n = v && v->is_str() ? text_number(v->as_str()) : std::nullopt;
      return n ? conform_number(*n, type) : std::nullopt;
    }
    const std::optional<double> n = fold_number(operand, lf, budget);
    return n ? conform_number(*n, type) : std::nullopt;
  }
  const bool unary = f == "UNARY_MINUS" || f == "ABS";
  const bool binary = f == "ADD" || f == "SUBTRACT" || f == "MULTIPLY" || f == "DIVIDE";
  if (!unary && !binary) return std::nullopt;
  const std::optional<double> x = fold_number(call.param(unary ? "expr" : "expr1"), lf, budget);
  if (!x) return std::nullopt;
  if (unary) return conform_number(f == "ABS" ? std::fabs(*x) : -*x, type);
  const std::optional<double> y = fold_number(call.param("expr2"), lf, budget);
  if (!y) return std::nullopt;
  // DuckDB refuses a division by zero.
  if (f == "DIVIDE" && *y == 0) return std::nullopt;
  const double r = f == "ADD"        ? *x + *y
                   : f == "SUBTRACT" ? *x - *y
                   : f == "MULTIPLY" ? *x * *y
                                     : *x / *y;
  return conform_number(r, type);
}

std::optional<double> fold_number(const ExprPtr& e, const LocalFeatures& lf, int& budget) {
  if (e == nullptr || --budget < 0) return std::nullopt;
  if (e->is_literal()) return literal_number(*e, lf);
  if (!e->is_identifier()) return std::nullopt;
  const Feature* named = lf.get(e->get_value_identifier());
  if (named == nullptr) return std::nullopt;
  if (named->function == "VALUE") return fold_number(named->param("value"), lf, budget);
  return fold_number_call(*named, get_expr_type(e, lf), lf, budget);
}

}  // namespace

std::optional<double> constant_number_from_expr(const ExprPtr& expr,
                                                const LocalFeatures& local_features) {
  int budget = kFoldBudget;
  return fold_number(expr, local_features, budget);
}

bool typed_division_too_wide(const TypePtr& dividend, const TypePtr& divisor) {
  if (!dividend || !divisor || (!dividend->is_decimal() && !divisor->is_decimal())) return false;
  if (!(dividend->is_decimal() || dividend->is_xxxint()) ||
      !(divisor->is_decimal() || divisor->is_xxxint()))
    return false;
  const datamodel::ScalarType* a =
      dividend->is_decimal() ? datamodel::as_scalar(*dividend) : nullptr;
  const datamodel::ScalarType* b = divisor->is_decimal() ? datamodel::as_scalar(*divisor) : nullptr;
  if ((dividend->is_decimal() && (!a || !a->width() || !a->scale())) ||
      (divisor->is_decimal() && (!b || !b->scale())))
    return false;
  const std::int64_t exponent = a ? *a->scale() + 1 : 0;
  return exponent + (b ? *b->scale() : 0) > 18;
}

std::pair<std::int64_t, std::int64_t> get_decimal_params_from_xxxint_type(const TypePtr& type) {
  if (type->is_tinyint()) return {3, 0};
  if (type->is_smallint()) return {5, 0};
  if (type->is_int()) return {10, 0};
  if (type->is_bigint()) return {20, 0};
  throw shared::ApplicationException("TYPE-NOT-XXXINT",
                                     "Type expr_type=" + type->repr() + " is not a xxxint");
}

namespace {

TypePtr as_decimal(const TypePtr& integer_type) {
  const auto [width, scale] = get_decimal_params_from_xxxint_type(integer_type);
  datamodel::ScalarTypeOptions o;
  o.width = width;
  o.scale = scale;
  return datamodel::make_scalar("DECIMAL", o);
}

TypePtr typed(const ExprPtr& e, const LocalFeatures& lf) {
  TypePtr t = get_expr_type(e, lf);
  if (t == nullptr) {
    throw shared::ApplicationException("OPERAND-TYPE-UNKNOWN",
                                       "The operand " + e->repr() + " has no type.");
  }
  return t;
}

}  // namespace

std::pair<TypePtr, TypePtr> make_xxxint_compatible_with_xxxint_or_decimal_or_floating(
    const ExprPtr& expr1, const ExprPtr& expr2, const LocalFeatures& lf) {
  TypePtr t1 = typed(expr1, lf);
  TypePtr t2 = typed(expr2, lf);
  return make_xxxint_types_compatible_with_xxxint_or_decimal_or_floating(std::move(t1),
                                                                         std::move(t2));
}

std::pair<TypePtr, TypePtr> make_xxxint_types_compatible_with_xxxint_or_decimal_or_floating(
    TypePtr t1, TypePtr t2) {
  if (t1->is_xxxfloat() && t2->is_xxxfloat()) {
    const TypePtr& w = wider_float(t1, t2);
    return {w, w};
  }
  if (t1->is_xxxint() && t2->is_xxxint()) {
    TypePtr w = datamodel::get_xxxint_type_from_xxxint_types(t1, t2);
    return {w, w};
  }
  if (t1->is_xxxint() && t2->is_decimal()) {
    t1 = as_decimal(t1);
  } else if (t2->is_xxxint() && t1->is_decimal()) {
    t2 = as_decimal(t2);
  }
  return {t1, t2};
}

std::array<TypePtr, 3> make_xxxint_compatible_with_xxxint_or_decimal_3(const ExprPtr& expr,
                                                                       const ExprPtr& lower,
                                                                       const ExprPtr& upper,
                                                                       const LocalFeatures& lf) {
  std::array<TypePtr, 3> t = {typed(expr, lf), typed(lower, lf), typed(upper, lf)};
  bool any_decimal = false;
  for (const TypePtr& x : t) any_decimal = any_decimal || x->is_decimal();
  if (!any_decimal) return t;
  for (TypePtr& x : t) {
    if (x->is_xxxint()) x = as_decimal(x);
  }
  return t;
}

}  // namespace lumora::translator::inference
