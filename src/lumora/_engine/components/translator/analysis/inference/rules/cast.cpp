// CAST and its variants: which conversions the language accepts.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/shared/jinja.hpp"

namespace lumora::translator::inference::rules {

using datamodel::as_scalar;
using datamodel::ScalarType;

namespace {

const shared::TemplateCompiled& invalid_pair_template() {
  static const shared::TemplateCompiled t(
      "CAST() only supports registered scalar conversion pairs; converting {{ source_type_label }} "
      "to {{ target_type_label }} is not supported when defining {{ defining_feature_label }}{% if "
      "registered_target_type_labels %}; for {{ source_type_label }} the compiler allows casting "
      "to {{ registered_target_type_labels|join(', ') }}.{% else %}; the compiler registers no "
      "CAST() conversions whose source type is {{ source_type_label }}.{% endif %}");
  return t;
}

bool is_named(const TypePtr& t, std::string_view name) {
  const ScalarType* s = as_scalar(*t);
  return s != nullptr && s->name() == name;
}

// The first pair of a scalar value and an ARRAY or ROW type it would be converted to, at the
// top of the cast or inside its arrays and rows. The databases convert a text (and JSON) to an
// array or a row by reading it, and no other scalar.
std::optional<std::pair<TypePtr, TypePtr>> scalar_to_composite(const TypePtr& source,
                                                               const TypePtr& target) {
  if (source == nullptr || target == nullptr || source->is_unknown() || target->is_unknown())
    return std::nullopt;
  if (const ScalarType* s = as_scalar(*source); s != nullptr) {
    if (as_scalar(*target) != nullptr || source->is_unspecified() || source->is_varchar() ||
        source->is_json())
      return std::nullopt;
    return std::make_pair(source, target);
  }
  if ((source->is_array() || source->is_array_of_rows()) &&
      (target->is_array() || target->is_array_of_rows()))
    return scalar_to_composite(source->get_array_inner_type(), target->get_array_inner_type());
  if (source->is_row() && target->is_row()) {
    const auto& from = source->get_row_inner_type();
    const auto& to = target->get_row_inner_type();
    for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) {
      if (auto pair = scalar_to_composite(from[i].field_type, to[i].field_type)) return pair;
    }
  }
  return std::nullopt;
}

// The text of the numeric literal an operand holds: the operand itself, or the end of a
// chain of VALUE features; none for any other operand.
std::optional<std::string> numeric_literal_text(const InferenceContext& ctx, const ExprPtr& e) {
  const datamodel::Expr* held = literal_operand(ctx, e);
  if (held == nullptr) return std::nullopt;
  const pycompat::Value& v = held->get_value();
  if (v.is_bool() || !(v.is_int() || v.is_str() || v.is_decimal())) return std::nullopt;
  return v.str();
}

// Whether the plain decimal number `text` ("-123.45", "12345"), rounded half away from zero
// to `scale` digits as the databases round a cast, keeps at most width - scale digits before
// the point. Text that is no such number fits (the database reads it).
bool fits_decimal(std::string_view text, std::int64_t width, std::int64_t scale) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  std::string digits(whole);
  for (std::int64_t i = 0; i < scale; ++i)
    digits += static_cast<std::size_t>(i) < fraction.size() ? fraction[i] : '0';
  for (char c : digits)
    if (c < '0' || c > '9') return true;
  for (char c : fraction)
    if (c < '0' || c > '9') return true;
  if (static_cast<std::size_t>(scale) < fraction.size() && fraction[scale] >= '5') {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[i - 1];
    }
  }
  const std::size_t first = digits.find_first_not_of('0');
  const std::int64_t significant =
      first == std::string::npos ? 0 : static_cast<std::int64_t>(digits.size() - first);
  return significant - scale <= width - scale;
}

// Whether the DOUBLE `literal` (a number, or its text) fits DECIMAL(width, scale) when cast. DuckDB
// scales the double by 10^scale in double arithmetic and rounds half away from zero, and refuses a
// result of width digits or more: that is the test on DuckDB, so that a value it casts (0.994e0 to
// DECIMAL(2,2)) is never refused, nor one it refuses (0.995e0, scaled to 99.5) let through.
// The other databases may round the double's exact value instead: there a value is refused
// only when its whole part alone is too wide. A value that is no finite number fits.
bool double_fits_decimal(const pycompat::Value& literal, std::int64_t width, std::int64_t scale,
                         bool duckdb) {
  if (width < 1 || width > 38 || scale < 0 || scale > width) return true;
  double value = 0;
  if (literal.is_float()) {
    value = literal.as_float();
  } else if (literal.is_str()) {
    const std::string text(literal.as_str());
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return true;
  } else {
    return true;
  }
  if (!std::isfinite(value)) return true;
  if (duckdb) {
    const double scaled = std::round(value * std::pow(10.0, static_cast<double>(scale)));
    const double limit = std::pow(10.0, static_cast<double>(width));
    return scaled > -limit && scaled < limit;
  }
  return std::fabs(value) < std::pow(10.0, static_cast<double>(width - scale));
}

// The text of a string constant cast to a number, without the spaces around it that the
// databases skip, when it is a plain decimal number ("-12", "+1.50", ".5"); none for any other
// text (an exponent, a hexadecimal number, a word), which is left to the database.
std::optional<std::string_view> plain_number_text(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\n\r");
  if (begin == std::string_view::npos) return std::nullopt;
  text = text.substr(begin, text.find_last_not_of(" \t\n\r") - begin + 1);
  std::string_view body = text;
  if (body.front() == '-' || body.front() == '+') body.remove_prefix(1);
  bool digit = false;
  bool point = false;
  for (const char c : body) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  return text;
}

// Whether the plain decimal number `text`, rounded half away from zero to a whole number as
// DuckDB rounds a string cast to an integer, lies within `bounds`.
bool fits_integer(std::string_view text, const parser::IntegerBounds& bounds) {
  const bool negative = text.front() == '-';
  if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  const bool round_up =
      point != std::string_view::npos && point + 1 < text.size() && text[point + 1] >= '5';
  const std::size_t first = whole.find_first_not_of('0');
  whole = first == std::string_view::npos ? std::string_view() : whole.substr(first);
  // Twenty digits are past every bound, and fewer fit an unsigned 64-bit number.
  if (whole.size() > 19) return false;
  std::uint64_t magnitude = 0;
  for (const char c : whole) magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  if (round_up) ++magnitude;
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(bounds.minimum + 1)) + 1
                                       : static_cast<std::uint64_t>(bounds.maximum);
  return magnitude <= limit;
}

}  // namespace

RuleResult _infer_cast(InferenceContext& ctx) {
  const FunctionName& f = ctx.function;
  const DefiningLabel label(ctx);
  const TypePtr source = ctx.param_type("expr");
  const TypePtr target = ctx.param("as_type")->get_value_type();
  if (target == nullptr) {
    ctx.raise_user_exception("CAST-AS-TYPE-NOT-TYPE",
                             "CAST() requires a type after AS when defining " + label + ".");
  }
  if (is_named(target, "BINARY") && !is_named(source, "BINARY")) {
    ctx.raise_user_exception("CAST-TYPE-NOT-SUPPORTED",
                             "CAST() does not support target type " + type_text(target) +
                                 " when defining " + label +
                                 ". Produce BINARY values with ST_ASWKB() (or similar) until CAST "
                                 "AS BINARY is implemented.");
  }
  if (target->is_unspecified()) {
    ctx.raise_user_exception("CAST-AS-TYPE-UNSPECIFIED",
                             "CAST() must not target UNSPECIFIED when defining " + label +
                                 "; use a concrete type after AS.");
  }
  if (target->is_empty()) {
    ctx.raise_user_exception("CAST-AS-TYPE-EMPTY",
                             "CAST() must not target EMPTY when defining " + label + ".");
  }
  if (source->is_unspecified()) return ctx.r(target);
  if (!as_scalar(*target) || !as_scalar(*source)) {
    if (const auto pair = scalar_to_composite(source, target)) {
      ctx.raise_user_exception("CAST-INVALID-PAIR-SCALAR",
                               "CAST() converts a scalar value to ARRAY or ROW only from VARCHAR "
                               "or JSON when defining " +
                                   label + "; converting " + type_text(pair->first) + " to " +
                                   type_text(pair->second) + " is not supported.");
    }
  }
  if (source->is_array() || source->is_array_of_rows() || source->is_row()) {
    if (source->is_array() && !target->is_array() && !target->is_json()) {
      ctx.raise_user_exception("CAST-INVALID-PAIR-ARRAY",
                               "CAST() from ARRAY may only target ARRAY or JSON when defining " +
                                   label + "; the AS type is not ARRAY or JSON.");
    }
    if (source->is_array_of_rows() && !target->is_array_of_rows()) {
      ctx.raise_user_exception("CAST-INVALID-PAIR-ARRAY-OF-ROWS",
                               "CAST() from ARRAY(ROW(...)) may only target ARRAY(ROW(...)) when "
                               "defining " +
                                   label + ".");
    }
    if (source->is_row() && !target->is_row()) {
      ctx.raise_user_exception("CAST-INVALID-PAIR-ROW",
                               "CAST() from ROW may only target ROW when defining " + label + ".");
    }
    // The dialect's own cast of such an element rounds otherwise than DuckDB's (2.5 to 3, or
    // cut to 2 where it holds 2.5 as a DECIMAL), and the elements are cast as they are.
    if (ctx.language != shared::LanguageEnum::DUCKDB &&
        integer_cast_rounds_inside(*source, *target, ctx.language)) {
      ctx.raise_user_exception(
          "CAST-ELEMENT-ROUNDING-NOT-SUPPORTED-DIALECT",
          std::string(f) + "() of an ARRAY or ROW whose " +
              (ctx.language == shared::LanguageEnum::DATAFUSION
                   ? "DOUBLE, FLOAT or DECIMAL elements or fields become integers"
                   : "DOUBLE or FLOAT elements or fields become integers or DECIMALs") +
              " is not available for SQL dialect " + std::string(shared::enum_name(ctx.language)) +
              ", which rounds them otherwise than DuckDB, when defining " + label +
              "; cast each value to the target type before it is put into the array or row.");
    }
    if (text_cast_differs_inside(*source, *target, ctx.language)) {
      ctx.raise_user_exception(
          "CAST-ELEMENT-TEXT-NOT-SUPPORTED-DIALECT",
          std::string(f) +
              "() of an ARRAY or ROW whose DECIMAL, DOUBLE or FLOAT elements or fields become " +
              "VARCHAR is not available for SQL dialect " +
              std::string(shared::enum_name(ctx.language)) +
              ", which spells them otherwise than DuckDB, when defining " + label +
              "; cast each value to VARCHAR before it is put into the array or row.");
    }
    return ctx.r(target);
  }
  const ScalarType* s = as_scalar(*source);
  const ScalarType* t = as_scalar(*target);
  if (s == nullptr || t == nullptr) return ctx.r(target);
  // The written types are needed by the error messages only.
  auto source_label = [&] { return type_text(source); };
  auto target_label = [&] { return type_text(target); };
  const shared::DataTypeEnum* sm = shared::enum_find_value<shared::DataTypeEnum>(s->name());
  const shared::DataTypeEnum* tm = shared::enum_find_value<shared::DataTypeEnum>(t->name());
  if (sm == nullptr) {
    ctx.raise_user_exception("CAST-INVALID-SOURCE-TYPE",
                             "CAST() requires a known scalar type for the value when defining " +
                                 label + "; got " + source_label() + ".");
  }
  if (tm == nullptr) {
    ctx.raise_user_exception("CAST-INVALID-TARGET-TYPE",
                             "CAST() requires a known scalar type in AS when defining " + label +
                                 "; got " + target_label() + ".");
  }
  // A numeric constant cast to a DECIMAL too narrow for it would fail in the database.
  if (target->is_decimal() && f != "TRY_CAST" && (source->is_decimal() || source->is_xxxint()) &&
      t->width() && t->scale()) {
    if (const std::optional<std::string> text = numeric_literal_text(ctx, ctx.param("expr"));
        text && !fits_decimal(*text, *t->width(), *t->scale())) {
      ctx.raise_user_exception("LITERAL-OUT-OF-RANGE",
                               "Literal " + *text + " does not fit the target type " +
                                   target_label() + " when defining " + label + ".");
    }
  }
  if (target->is_decimal() && f != "TRY_CAST" && source->is_double() && t->width() && t->scale()) {
    const bool duckdb = ctx.local_features->get_language() == shared::LanguageEnum::DUCKDB;
    if (const datamodel::Expr* held = literal_operand(ctx, ctx.param("expr"));
        held != nullptr &&
        !double_fits_decimal(held->get_value(), *t->width(), *t->scale(), duckdb)) {
      const pycompat::Value* literal = &held->get_value();
      ctx.raise_user_exception("LITERAL-OUT-OF-RANGE",
                               "Literal " + literal->str() + " does not fit the target type " +
                                   target_label() + " when defining " + label + ".");
    }
  }
  // A string constant cast to a number is read when the query runs: a plain number outside
  // the target type would fail there. DuckDB rounds one with a fraction to a whole number
  // (CAST('1.5' AS INT) is 2); the other databases refuse any point in an integer's text.
  if (source->is_varchar() && f != "TRY_CAST" && (target->is_xxxint() || target->is_decimal())) {
    const datamodel::Expr* held = literal_operand(ctx, ctx.param("expr"));
    const std::optional<std::string_view> text = held != nullptr && held->get_value().is_str()
                                                     ? plain_number_text(held->get_value().as_str())
                                                     : std::nullopt;
    if (text) {
      const parser::IntegerBounds* bounds =
          target->is_xxxint() ? parser::find_integer_bounds(t->name()) : nullptr;
      const bool fits = bounds != nullptr ? fits_integer(*text, *bounds)
                        : target->is_decimal() && t->width() && t->scale()
                            ? fits_decimal(*text, *t->width(), *t->scale())
                            : true;
      if (!fits) {
        ctx.raise_user_exception("LITERAL-OUT-OF-RANGE", "Literal '" + std::string(*text) +
                                                             "' does not fit the target type " +
                                                             target_label() + " when defining " +
                                                             label + ".");
      }
      if (bounds != nullptr && text->find('.') != std::string_view::npos &&
          ctx.language != shared::LanguageEnum::DUCKDB) {
        ctx.raise_user_exception(
            "CAST-FRACTION-TO-INTEGER-NOT-SUPPORTED-DIALECT",
            "CAST() of the text '" + std::string(*text) + "' to " + target_label() +
                " is not available for SQL dialect " +
                std::string(shared::enum_name(ctx.language)) +
                ", which reads only whole numbers as integers, when defining " + label +
                "; cast the text to DECIMAL or DOUBLE first, or write the whole number.");
      }
    }
  }
  if (float_text_refused(*source, *target, ctx.language)) {
    ctx.raise_user_exception("CAST-FLOAT-TO-TEXT-NOT-SUPPORTED-DIALECT",
                             std::string(f) + "() of " + source_label() +
                                 " to VARCHAR is not available for SQL dialect " +
                                 std::string(shared::enum_name(ctx.language)) +
                                 ", which spells the number otherwise than DuckDB, when defining " +
                                 label + "; cast it to a DECIMAL of the digits needed first.");
  }
  const bool same_entity = s->entity() == t->entity();
  if (s->name() == t->name() && same_entity) return ctx.r(target);
  if (!same_entity) {
    if (f == "UNSAFE_CAST") return ctx.r(target);
    ctx.raise_user_exception("CHANGE-ENTITY-TYPE-NEEDS-UNSAFE",
                             "Changing or removing an entity annotation on CAST requires "
                             "UNSAFE_CAST() when defining " +
                                 label + "; source entity is " +
                                 (s->entity() ? quoted(*s->entity()) : std::string("none")) + ".");
  }
  if (source->is_xxxint() && target->is_xxxint()) {
    if (f != "TRY_CAST") {
      if (const parser::IntegerBounds* b = parser::find_integer_bounds(t->name())) {
        const std::optional<std::int64_t> n =
            literal_int_from_expr(ctx.param("expr"), *ctx.local_features);
        if (n && (*n < b->minimum || *n > b->maximum)) {
          ctx.raise_user_exception("LITERAL-OUT-OF-RANGE", "Literal " + std::to_string(*n) +
                                                               " does not fit the target type " +
                                                               target_label() + " when defining " +
                                                               label + ".");
        }
      }
    }
    return ctx.r(target);
  }
  if (source->is_xxxint() && target->is_decimal()) return ctx.r(target);
  if (is_cast_valid_pair(*sm, *tm)) return ctx.r(target);
  pycompat::Value labels = pycompat::Value::list();
  std::vector<shared::DataTypeEnum> seen;
  for (const auto& [from, to] : cast_valid_pairs()) {
    if (from != *sm || std::find(seen.begin(), seen.end(), to) != seen.end()) continue;
    seen.push_back(to);
    labels.as_list().append(
        pycompat::Value(type_text(datamodel::make_scalar(shared::enum_name(to)))));
  }
  ctx.raise_user_exception(
      "CAST-INVALID-PAIR-OTHER",
      invalid_pair_template().render({{"source_type_label", source_label()},
                                      {"target_type_label", target_label()},
                                      {"defining_feature_label", label.str()},
                                      {"registered_target_type_labels", labels}}));
}

}  // namespace lumora::translator::inference::rules
