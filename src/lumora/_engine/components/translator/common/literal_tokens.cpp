#include "lumora/_engine/components/translator/common/literal_tokens.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/datamodel/misc/models.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/sql_identifier_canary.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/ops.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator {

std::string positional_number_text(double v) {
  std::string text = pycompat::repr_float(v);
  if (text.find('e') == std::string::npos) return text;
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.17f", v);
  text = buffer;
  while (text.size() > 1 && text.back() == '0') text.pop_back();
  if (text.back() == '.') text += '0';
  return text;
}

using datamodel::Expr;
using datamodel::ExprPtr;
using datamodel::TypePtr;
using pycompat::Value;
using shared::ApplicationException;
using shared::DataTypeEnum;
using shared::LanguageEnum;

namespace {

// --- patterns, compiled once ----------------------------------------------------------------

const pycompat::re::PatternPtr& scientific_exponent_e_pattern() {
  static const pycompat::re::PatternPtr p = pycompat::re::compile(R"((?<=[\d.])E(?=[+-]?\d))");
  return p;
}

const pycompat::re::PatternPtr& date_with_optional_time_pattern() {
  static const pycompat::re::PatternPtr p =
      pycompat::re::compile(R"(^(\d{4}-\d{2}-\d{2})(?:[ T](\d{2}:\d{2}:\d{2}(?:\.\d{1,6})?)?)?$)");
  return p;
}

const pycompat::re::PatternPtr& date_only_pattern() {
  static const pycompat::re::PatternPtr p = pycompat::re::compile(R"(^\d{4}-\d{2}-\d{2}$)");
  return p;
}

const pycompat::re::PatternPtr& typed_literal_source_pattern() {
  static const pycompat::re::PatternPtr p = pycompat::re::compile(
      R"(^\s*(?P<keyword>TINYINT|SMALLINT|INT|BIGINT|FLOAT|DOUBLE|DECIMAL|DATE|TIMESTAMPTZ|TIMESTAMP|INTERVAL|JSON|BITSTRING|BINARY|GEOM_POINT|GEOM_LINESTRING|GEOM_POLYGON|GEOM_MULTIPOINT|GEOM_MULTILINESTRING|GEOM_MULTIPOLYGON|GEOM_MULTIANY|GEOG_POINT|GEOG_LINESTRING|GEOG_POLYGON|GEOG_MULTIPOINT|GEOG_MULTILINESTRING|GEOG_MULTIPOLYGON|GEOG_MULTIANY)\s+'(?P<body>(?:[^']|'')*)'\s*$)",
      pycompat::re::IGNORECASE);
  return p;
}

const pycompat::re::PatternPtr& bitstring_payload_pattern() {
  static const pycompat::re::PatternPtr p = pycompat::re::compile(R"(^[01]+$)");
  return p;
}

// --- small helpers ------------------------------------------------------------------------------

std::string text_of(const Value& v) { return v.is_str() ? std::string(v.as_str()) : v.str(); }

std::string quoted(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 2);
  out += '\'';
  out += body;
  out += '\'';
  return out;
}

const datamodel::ScalarType* scalar_of(const TypePtr& t) {
  return t ? datamodel::as_scalar(*t) : nullptr;
}

bool scalar_named(const TypePtr& t, std::string_view name) {
  const datamodel::ScalarType* s = scalar_of(t);
  return s != nullptr && s->name() == name;
}

// --- intervals
// ------------------------------------------------------------------------------------

constexpr std::array<std::string_view, 9> kIntervalUnits = {
    "YEARS",   "MONTHS",       "DAYS",         "HOURS",      "MINUTES",
    "SECONDS", "MILLISECONDS", "MICROSECONDS", "NANOSECONDS"};

bool is_zero(const Value& v) { return v == Value(0); }
bool is_negative(const Value& v) { return pycompat::lt(v, Value(0)); }

// The nine amounts, the missing trailing ones zero.
std::vector<Value> nine_amounts(std::vector<Value> amounts) {
  amounts.resize(9, Value(0));
  return amounts;
}

double total_seconds_of(const std::vector<Value>& a) {
  return a[5].as_float() + a[6].as_float() / 1000.0 + a[7].as_float() / 1000000.0 +
         a[8].as_float() / 1000000000.0;
}

}  // namespace

TrinoDaySecond trino_day_second(double days, double hours, double minutes, double seconds) {
  // Whole seconds and the fraction apart, so that an amount already in range keeps its
  // seconds exactly as given.
  const double whole_total = days * 86400.0 + hours * 3600.0 + minutes * 60.0 + std::trunc(seconds);
  double whole = std::trunc(whole_total);
  double fraction = (seconds - std::trunc(seconds)) + (whole_total - whole);
  if (whole > 0 && fraction < 0) {
    whole -= 1;
    fraction += 1;
  } else if (whole < 0 && fraction > 0) {
    whole += 1;
    fraction -= 1;
  }
  TrinoDaySecond out;
  out.negative = whole < 0 || (whole == 0 && fraction < 0);
  whole = std::fabs(whole);
  fraction = std::fabs(fraction);
  out.days = static_cast<std::int64_t>(std::floor(whole / 86400.0));
  out.hours = static_cast<std::int64_t>(std::floor(std::fmod(whole, 86400.0) / 3600.0));
  out.minutes = static_cast<std::int64_t>(std::floor(std::fmod(whole, 3600.0) / 60.0));
  out.seconds = std::fmod(whole, 60.0) + fraction;
  out.text = std::to_string(out.days) + " " + std::to_string(out.hours) + ":" +
             std::to_string(out.minutes) + ":" + pycompat::repr_float(out.seconds);
  return out;
}

// In 128 bits: a count of years near the 64-bit limit still has its months.
__extension__ typedef __int128 WideInt;
__extension__ typedef unsigned __int128 WideUInt;

TrinoYearMonth trino_year_month(std::int64_t years, std::int64_t months) {
  const WideInt total = static_cast<WideInt>(years) * 12 + months;
  const WideUInt amount = total < 0 ? static_cast<WideUInt>(-total) : static_cast<WideUInt>(total);
  const auto digits = [](WideUInt v) {
    std::string out;
    do {
      out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
      v /= 10;
    } while (v != 0);
    return out;
  };
  return TrinoYearMonth{total < 0, digits(amount / 12) + "-" + digits(amount % 12)};
}

namespace {

Value interval_template_values(const std::vector<Value>& a, double total_seconds) {
  return Value::dict({{Value("years"), a[0]},
                      {Value("months"), a[1]},
                      {Value("days"), a[2]},
                      {Value("hours"), a[3]},
                      {Value("minutes"), a[4]},
                      {Value("seconds"), a[5]},
                      {Value("milliseconds"), a[6]},
                      {Value("microseconds"), a[7]},
                      {Value("nanoseconds"), a[8]},
                      {Value("total_seconds"), Value(total_seconds)}});
}

const shared::TemplateCompiled& duckdb_interval_template() {
  static const shared::TemplateCompiled t(
      "INTERVAL '{{ years }} years {{ months }} months {{ days }} days "
      "{{ hours }}:{{ minutes }}:{{ total_seconds }}'");
  return t;
}

const shared::TemplateCompiled& bigquery_interval_template() {
  static const shared::TemplateCompiled t(
      "(\n"
      "                {%- if years != 0 or months != 0 or days != 0 or hours != 0 or minutes != 0 "
      "or total_seconds != 0 -%}\n"
      "                    {%- if years != 0 -%}INTERVAL {{ years }} YEAR{% if months != 0 or "
      "days != 0 or hours != 0 or minutes != 0 or total_seconds != 0 %} + {% endif %}{% endif "
      "-%}\n"
      "                    {%- if months != 0 -%}INTERVAL {{ months }} MONTH{% if days != 0 or "
      "hours != 0 or minutes != 0 or total_seconds != 0 %} + {% endif %}{% endif -%}\n"
      "                    {%- if days != 0 -%}INTERVAL {{ days }} DAY{% if hours != 0 or "
      "minutes != 0 or total_seconds != 0 %} + {% endif %}{% endif -%}\n"
      "                    {%- if hours != 0 -%}INTERVAL {{ hours }} HOUR{% if minutes != 0 or "
      "total_seconds != 0 %} + {% endif %}{% endif -%}\n"
      "                    {%- if minutes != 0 -%}INTERVAL {{ minutes }} MINUTE{% if "
      "total_seconds != 0 %} + {% endif %}{% endif -%}\n"
      "                    {%- if total_seconds != 0 -%}INTERVAL '{{ total_seconds }}' "
      "SECOND{% endif -%}\n"
      "                {%- else -%}\n"
      "                    INTERVAL 0 SECOND\n"
      "                {%- endif -%}\n"
      "            )");
  return t;
}

const shared::TemplateCompiled& trino_interval_template() {
  static const shared::TemplateCompiled t(
      "(\n"
      "                {% if years != 0 or months != 0 %}\n"
      "                INTERVAL '{{ years }}-{{ months }}' YEAR TO MONTH\n"
      "                {% endif %}\n"
      "                {% if years != 0 or months != 0 %}{% if days != 0 or hours != 0 or "
      "minutes != 0 or total_seconds > 0 %} + {% endif %}{% endif %}\n"
      "                {% if days != 0 or hours != 0 or minutes != 0 or total_seconds > 0 %}\n"
      "                INTERVAL '{{ days }} {{ hours }}:{{ minutes }}:{{ total_seconds }}' DAY TO "
      "SECOND\n"
      "                {% endif %}\n"
      "                {% if years == 0 and months == 0 and days == 0 and hours == 0 and minutes "
      "== 0 and total_seconds == 0 %}\n"
      "                INTERVAL '0' DAY\n"
      "                {% endif %}\n"
      "            )");
  return t;
}

// The unit list of the query language and the generic dialects: every non-zero amount
// with its unit, negative ones included; "0 SECONDS" for the zero interval, which every
// language reads.
std::string interval_unit_list(const std::vector<Value>& amounts) {
  std::string body;
  for (std::size_t i = 0; i < amounts.size() && i < kIntervalUnits.size(); ++i) {
    if (is_zero(amounts[i])) continue;
    if (!body.empty()) body += ' ';
    body += amounts[i].str();
    body += ' ';
    body += kIntervalUnits[i];
  }
  if (body.empty()) body = "0 SECONDS";
  return "INTERVAL '" + body + "'";
}

// Whether DuckDB reads the clock form "H:Mi:S" back as these amounts: it refuses 60 or more
// minutes or seconds there and misreads a larger count of seconds and an exponent.
bool duckdb_clock_reads_back(const std::vector<Value>& a, double total_seconds) {
  return a[4].as_float() < 60 && total_seconds < 60 &&
         pycompat::repr_float(total_seconds).find('e') == std::string::npos;
}

// DuckDB reads signed amounts with unit words, so an interval with a negative amount is
// written unit by unit (the hours:minutes:seconds form cannot carry mixed signs), as is one
// whose clock DuckDB would not read back, the seconds in positional notation.
std::string duckdb_signed_interval(const std::vector<Value>& a, double total_seconds) {
  static constexpr std::array<std::string_view, 5> kUnits = {"years", "months", "days", "hours",
                                                             "minutes"};
  std::string body;
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    body += a[i].str();
    body += ' ';
    body += kUnits[i];
    body += ' ';
  }
  body += positional_number_text(total_seconds);
  body += " seconds";
  return "INTERVAL '" + body + "'";
}

// The template's amounts with hours, minutes and seconds carried into range, as Trino's
// day-to-second text needs them.
Value trino_interval_template_values(std::vector<Value> a, double total_seconds) {
  // Months carried into years, as Trino's year-to-month text needs them ('1-2', not '0-14').
  const Value months = pycompat::add(pycompat::mul(a[0], Value(12)), a[1]);
  a[0] = pycompat::floordiv(months, Value(12));
  a[1] = pycompat::mod(months, Value(12));
  const TrinoDaySecond day_second =
      trino_day_second(a[2].as_float(), a[3].as_float(), a[4].as_float(), total_seconds);
  a[2] = Value(day_second.days);
  a[3] = Value(day_second.hours);
  a[4] = Value(day_second.minutes);
  return interval_template_values(a, day_second.seconds);
}

// Trino's two interval types take a sign before the quoted text; an interval with a
// negative amount is written as the signed year-to-month total and the signed
// day-to-second total.
std::string trino_signed_interval(const std::vector<Value>& a, double total_seconds) {
  std::string out = "(";
  bool first = true;
  const Value months = pycompat::add(pycompat::mul(a[0], Value(12)), a[1]);
  if (!is_zero(months)) {
    const bool neg = is_negative(months);
    const Value m = pycompat::abs(months);
    out += "INTERVAL ";
    if (neg) out += '-';
    out += "'" + pycompat::floordiv(m, Value(12)).str() + "-" + pycompat::mod(m, Value(12)).str() +
           "' YEAR TO MONTH";
    first = false;
  }
  const TrinoDaySecond day_second =
      trino_day_second(a[2].as_float(), a[3].as_float(), a[4].as_float(), total_seconds);
  if (day_second.text != "0 0:0:0.0") {
    if (!first) out += " + ";
    out += "INTERVAL ";
    if (day_second.negative) out += '-';
    out += "'" + day_second.text + "' DAY TO SECOND";
    first = false;
  }
  if (first) out += "INTERVAL '0' DAY";
  out += ")";
  return out;
}

}  // namespace

namespace {

// The nine amounts of an interval literal.
std::vector<Value> interval_amounts(const Expr& node) {
  const Value& held = node.get_value();
  std::vector<Value> raw;
  if (held.is_list() || held.is_tuple()) {
    for (const std::int64_t part : datamodel::deserialize_interval(held).parts)
      raw.emplace_back(part);
  } else {
    raw = deserialize_interval(text_of(held));
  }
  return nine_amounts(raw);
}

bool holds_mixed_interval(const Expr& node) {
  if (split_mixed_interval(node)) return true;
  for (const ExprPtr& inner : node.get_inner_exprs())
    if (inner && holds_mixed_interval(*inner)) return true;
  return false;
}

bool is_date_or_timestamp(const ExprPtr& expr, const datamodel::LocalFeatures& local_features) {
  if (!expr) return false;
  const datamodel::TypePtr type = get_type_object(expr_value(expr), local_features);
  return type && (type->is_date() || type->is_timestamp());
}

}  // namespace

std::optional<MixedInterval> split_mixed_interval(const Expr& node) {
  if (!node.is_literal() || !node.get_type() || !node.get_type()->is_interval())
    return std::nullopt;
  std::vector<Value> a = interval_amounts(node);
  const bool months = !is_zero(pycompat::add(pycompat::mul(a[0], Value(12)), a[1]));
  bool rest = false;
  for (std::size_t i = 2; i < a.size(); ++i) rest = rest || !is_zero(a[i]);
  if (!months || !rest) return std::nullopt;
  std::vector<Value> month_part(9, Value(0));
  month_part[0] = a[0];
  month_part[1] = a[1];
  a[0] = Value(0);
  a[1] = Value(0);
  const datamodel::TypePtr interval = datamodel::deserialize_type("INTERVAL");
  return MixedInterval{datamodel::LiteralExpr(interval, Value(serialize_interval(month_part))),
                       datamodel::LiteralExpr(interval, Value(serialize_interval(a)))};
}

std::optional<std::string> trino_interval_steps_operand(
    const datamodel::Feature& feature, const datamodel::LocalFeatures& local_features) {
  if (feature.function != "ADD" && feature.function != "SUBTRACT") return std::nullopt;
  const ExprPtr e1 = feature.param("expr1");
  const ExprPtr e2 = feature.param("expr2");
  if (!e1 || !e2) return std::nullopt;
  if (split_mixed_interval(*e2) && is_date_or_timestamp(e1, local_features))
    return std::string("expr2");
  if (feature.function == "ADD" && split_mixed_interval(*e1) &&
      is_date_or_timestamp(e2, local_features))
    return std::string("expr1");
  return std::nullopt;
}

namespace {

// The width in bits of an integer type, 0 for any other type.
int integer_width(const datamodel::Type& type) {
  switch (type.get_family()) {
    case DataTypeEnum::TINYINT:
      return 8;
    case DataTypeEnum::SMALLINT:
      return 16;
    case DataTypeEnum::INT:
      return 32;
    case DataTypeEnum::BIGINT:
      return 64;
    default:
      return 0;
  }
}

// An integer operand as DuckDB and Trino type it: its width and, for a constant, its value.
struct SqlInteger {
  int width;
  std::optional<std::int64_t> value;
};

// The parameters holding the value of a function whose SQL is written without a cast, so that
// DuckDB and Trino type it by those operands: the widest of them (COALESCE(A, 1) and
// GREATEST(A, 1) of an INT A are INTEGERs there though an integer literal makes them BIGINT
// here). Empty for other functions.
std::span<const char* const> operand_typed_params(std::string_view f) {
  static constexpr std::array<const char*, 1> expr{"expr"};
  static constexpr std::array<const char*, 1> value{"value"};
  static constexpr std::array<const char*, 2> branches{"true_value", "false_value"};
  static constexpr std::array<const char*, 2> cases{"then", "else"};
  static constexpr std::array<const char*, 1> values{"values"};
  static constexpr std::array<const char*, 1> exprs{"exprs"};
  static constexpr std::array<const char*, 2> pair{"expr1", "expr2"};
  static constexpr std::array<const char*, 2> sides{"left", "right"};
  static constexpr std::array<const char*, 3> clamp{"low", "high", "value"};
  static constexpr std::array<const char*, 1> feature{"feature"};
  // By the first letter, so that a column (EXTRACT_FROM_TABLE, INPUT) is told apart at once.
  switch (f.empty() ? '\0' : f.front()) {
    case 'A':
      if (f == "ABS") return expr;
      // A feature that names another is that feature's column or text.
      if (f == "ALIAS") return feature;
      return {};
    case 'B':
      if (f == "BITWISE_AND" || f == "BITWISE_OR" || f == "BITWISE_XOR") return sides;
      if (f == "BITWISE_NOT" || f == "BITWISE_SHIFT_LEFT" || f == "BITWISE_SHIFT_RIGHT")
        return expr;
      return {};
    case 'C':
      if (f == "CASE_WHEN" || f == "CASE_WHEN_VALUE") return cases;
      if (f == "COALESCE_FN") return values;
      if (f == "CLAMP") return clamp;
      return {};
    case 'G':
      return f == "GREATEST_FN" ? std::span<const char* const>(exprs)
                                : std::span<const char* const>();
    case 'I':
      return f == "IF" ? std::span<const char* const>(branches) : std::span<const char* const>();
    case 'L':
      return f == "LEAST_FN" ? std::span<const char* const>(exprs) : std::span<const char* const>();
    case 'M':
      return f == "MODULO" ? std::span<const char* const>(pair) : std::span<const char* const>();
    case 'N':
      return f == "NULLIF" ? std::span<const char* const>(expr) : std::span<const char* const>();
    case 'P':
      return f == "PARENTHESIZED" ? std::span<const char* const>(expr)
                                  : std::span<const char* const>();
    case 'U':
      return f == "UNARY_PLUS" || f == "UNARY_MINUS" ? std::span<const char* const>(expr)
                                                     : std::span<const char* const>();
    case 'V':
      return f == "VALUE" ? std::span<const char* const>(value) : std::span<const char* const>();
    default:
      return {};
  }
}

// The elements of the "expressions" of a window function whose SQL Trino types by its value
// operand, no cast being written around it there (LAG(COALESCE(A, 1)) OVER ... of an INT A is
// an INTEGER on Trino): the value and, for LAG and LEAD, the default. Empty for other
// functions, and for every window function on DuckDB, where the call is cast to its type.
std::span<const std::size_t> trino_window_value_elements(std::string_view f) {
  static constexpr std::array<std::size_t, 1> value{0};
  static constexpr std::array<std::size_t, 2> value_or_default{0, 2};
  if (!f.starts_with("WF_")) return {};
  f.remove_prefix(3);
  if (f == "LAG" || f == "LEAD") return value_or_default;
  if (f == "FIRST_VALUE" || f == "LAST_VALUE" || f == "NTH_VALUE" || f == "ANY_VALUE" ||
      f == "MIN" || f == "MAX" || f == "MIN_BY" || f == "MAX_BY")
    return value;
  return {};
}

}  // namespace

bool sql_typed_by_operands(std::string_view function, LanguageEnum language) {
  if (!operand_typed_params(function).empty()) return true;
  return language == LanguageEnum::TRINO && !trino_window_value_elements(function).empty();
}

namespace {

int sql_expr_width(const ExprPtr& e, const datamodel::LocalFeatures& local_features,
                   LanguageEnum language, int depth);

// The width DuckDB and Trino give the value of an integer feature: its type's, but for a
// BIGINT function typed by its operands there (see operand_typed_params and
// trino_window_value_elements), the widest of its operands'. Past a depth the value is taken
// for narrower, so that it is widened.
int sql_feature_width(const datamodel::Feature& feature,
                      const datamodel::LocalFeatures& local_features, LanguageEnum language,
                      int depth) {
  const int width = feature.feature_type ? integer_width(*feature.feature_type) : 0;
  if (width != 64) return width;
  const std::span<const char* const> params = operand_typed_params(feature.function);
  const std::span<const std::size_t> elements = params.empty() && language == LanguageEnum::TRINO
                                                    ? trino_window_value_elements(feature.function)
                                                    : std::span<const std::size_t>();
  if (params.empty() && elements.empty()) return width;
  if (depth > 16) return 32;
  int widest = 0;
  const auto widen = [&](const ExprPtr& operand) {
    if (operand)
      widest = std::max(widest, sql_expr_width(operand, local_features, language, depth + 1));
  };
  if (!params.empty()) {
    for (const char* name : params)
      if (const ExprPtr* param = feature.params.find(name); param != nullptr) widen(*param);
    return widest;
  }
  const ExprPtr* list = feature.params.find("expressions");
  if (list == nullptr || !*list) return width;
  const std::vector<ExprPtr> values = (*list)->get_inner_exprs(&local_features);
  for (const std::size_t i : elements)
    if (i < values.size()) widen(values[i]);
  return widest;
}

// The width DuckDB and Trino give an expression: an integer literal within 32 bits is an
// INTEGER, NULL adds nothing, a list is its widest element.
int sql_expr_width(const ExprPtr& e, const datamodel::LocalFeatures& local_features,
                   LanguageEnum language, int depth) {
  if (e->is_literal()) {
    const Value& v = e->get_value();
    if (v.is_none()) return 0;
    if (v.is_int64()) {
      const std::int64_t x = v.as_int();
      return x < std::numeric_limits<std::int32_t>::min() ||
                     x > std::numeric_limits<std::int32_t>::max()
                 ? 64
                 : 32;
    }
  } else if (e->is_identifier() && e->get_value().is_str()) {
    if (const datamodel::Feature* feature = local_features.get(e->get_value().as_str()))
      return sql_feature_width(*feature, local_features, language, depth);
  } else if (e->is_array()) {
    int widest = 0;
    for (const ExprPtr& element : e->get_inner_exprs(&local_features))
      widest = std::max(widest, sql_expr_width(element, local_features, language, depth));
    return widest;
  }
  const TypePtr type = e->get_type(&local_features);
  return type ? integer_width(*type) : 0;
}

// A literal (through named constants, signs and parentheses, which are written around it
// without a cast) within 32 bits is an INTEGER of known value; any other integer operand is
// read by the width the database gives it.
std::optional<SqlInteger> sql_integer_operand(const ExprPtr& operand,
                                              const datamodel::LocalFeatures& local_features,
                                              LanguageEnum language) {
  ExprPtr e = operand;
  bool negated = false;
  for (int steps = 0; steps < 8 && e; ++steps) {
    if (e->is_literal()) {
      const TypePtr type = e->get_type(&local_features);
      const Value& v = e->get_value();
      if (!type || !type->is_xxxint() || !v.is_int64()) break;
      const std::int64_t x = v.as_int();
      if (x < std::numeric_limits<std::int32_t>::min() ||
          x > std::numeric_limits<std::int32_t>::max())
        break;
      return SqlInteger{32, negated ? -x : x};
    }
    if (!e->is_identifier() || !e->get_value().is_str()) break;
    const datamodel::Feature* feature = local_features.get(e->get_value().as_str());
    if (feature == nullptr) break;
    const std::string& f = feature->function;
    const char* param = f == "VALUE"                                                      ? "value"
                        : f == "UNARY_MINUS" || f == "UNARY_PLUS" || f == "PARENTHESIZED" ? "expr"
                                                                                          : nullptr;
    const ExprPtr* next = param != nullptr ? feature->params.find(param) : nullptr;
    if (next == nullptr) {
      // The operand itself is a feature of its own (a column, a call): its type is its
      // width, read here without finding the feature again.
      if (steps == 0 && feature->feature_type) {
        const int width = sql_feature_width(*feature, local_features, language, 0);
        if (width == 0) return std::nullopt;
        return SqlInteger{width, std::nullopt};
      }
      break;
    }
    negated = negated != (f == "UNARY_MINUS");
    e = *next;
  }
  const int width = sql_expr_width(operand, local_features, language, 0);
  if (width == 0) return std::nullopt;
  return SqlInteger{width, std::nullopt};
}

}  // namespace

namespace {

std::int64_t decimal_scale(const datamodel::Type& type) {
  const datamodel::ScalarType* scalar = datamodel::as_scalar(type);
  return scalar != nullptr ? scalar->scale().value_or(0) : 0;
}

std::string rounded_for_cast(std::string value, const datamodel::Type& from,
                             const datamodel::Type& to, int depth, bool named_as_target) {
  if (!duckdb_cast_rounds(from, to)) return value;
  if (from.is_decimal()) return "ROUND(" + value + ", " + std::to_string(decimal_scale(to)) + ")";
  if (from.is_array()) {
    // A variable of its own at each depth, so that no inner lambda hides an outer one.
    const std::string x = depth == 0 ? std::string("x") : "x_" + std::to_string(depth);
    return "list_transform(" + value + ", " + x + " -> " +
           rounded_for_cast(x, *from.get_array_inner_type(), *to.get_array_inner_type(), depth + 1,
                            named_as_target && from.is_array_of_rows()) +
           ")";
  }
  const std::vector<datamodel::RowField>& fields = from.get_row_inner_type();
  const std::vector<datamodel::RowField>& targets = to.get_row_inner_type();
  // A bound row is renamed to the target's names where the field counts agree.
  const bool named = named_as_target && fields.size() == targets.size();
  std::string row = "CASE WHEN " + value + " IS NULL THEN NULL ELSE row(";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row += ", ";
    const std::string& name = named ? targets[i].name : fields[i].name;
    std::string field =
        value + "['" +
        sql_literal_string(shared::duckdb_row_type_field_name(name), LanguageEnum::DUCKDB) + "']";
    row += i < targets.size() && fields[i].field_type && targets[i].field_type
               ? rounded_for_cast(std::move(field), *fields[i].field_type, *targets[i].field_type,
                                  depth, named)
               : field;
  }
  return row + ") END";
}

// Whether `casts` holds for the element of an array `from` and the element of an array `to`,
// or for a field of a row `from` and the field of the row `to` at its position; false for
// any other pair of types and where a type is missing.
template <typename Casts>
bool some_element_cast(const datamodel::Type& from, const datamodel::Type& to, Casts&& casts) {
  if (from.is_array()) {
    const TypePtr from_element = from.get_array_inner_type();
    const TypePtr to_element = to.is_array() ? to.get_array_inner_type() : nullptr;
    return from_element && to_element && casts(*from_element, *to_element);
  }
  if (!from.is_row() || !to.is_row()) return false;
  const std::vector<datamodel::RowField>& fields = from.get_row_inner_type();
  const std::vector<datamodel::RowField>& targets = to.get_row_inner_type();
  for (std::size_t i = 0; i < fields.size() && i < targets.size(); ++i) {
    const TypePtr& field = fields[i].field_type;
    const TypePtr& target = targets[i].field_type;
    if (field && target && casts(*field, *target)) return true;
  }
  return false;
}

}  // namespace

bool duckdb_cast_rounds(const datamodel::Type& from, const datamodel::Type& to) {
  if (from.is_decimal()) return to.is_decimal() && decimal_scale(from) > decimal_scale(to);
  return some_element_cast(from, to, duckdb_cast_rounds);
}

std::string duckdb_rounded_for_cast(std::string value, const datamodel::Type& from,
                                    const datamodel::Type& to, bool named_as_target) {
  return rounded_for_cast(std::move(value), from, to, 0, named_as_target);
}

IntegerCastRounding integer_cast_rounding(const datamodel::Type& from, const datamodel::Type& to,
                                          LanguageEnum language) {
  if (language == LanguageEnum::DUCKDB) return IntegerCastRounding::NONE;
  if (to.is_decimal()) {
    return from.is_xxxfloat() && language != LanguageEnum::DATAFUSION
               ? IntegerCastRounding::SCALED_HALF_AWAY_FROM_ZERO
               : IntegerCastRounding::NONE;
  }
  if (!to.is_xxxint()) return IntegerCastRounding::NONE;
  if (from.is_xxxfloat()) {
    return language == LanguageEnum::DATAFUSION ? IntegerCastRounding::NEAREST_TIES_TO_EVEN
                                                : IntegerCastRounding::TIES_TO_EVEN;
  }
  if (language == LanguageEnum::DATAFUSION && from.is_decimal() && decimal_scale(from) > 0)
    return IntegerCastRounding::HALF_AWAY_FROM_ZERO;
  return IntegerCastRounding::NONE;
}

bool integer_cast_rounds_inside(const datamodel::Type& from, const datamodel::Type& to,
                                LanguageEnum language) {
  return some_element_cast(
      from, to, [language](const datamodel::Type& f, const datamodel::Type& t) {
        return integer_cast_rounding(f, t, language) != IntegerCastRounding::NONE ||
               integer_cast_rounds_inside(f, t, language);
      });
}

std::int64_t decimal_text_scale(const datamodel::Type& from, const datamodel::Type& to,
                                LanguageEnum language) {
  if (language != LanguageEnum::BIGQUERY || !from.is_decimal() || !to.is_varchar()) return 0;
  return decimal_scale(from);
}

bool float_text_refused(const datamodel::Type& from, const datamodel::Type& to,
                        LanguageEnum language) {
  return language != LanguageEnum::DUCKDB && from.is_xxxfloat() && to.is_varchar() &&
         !double_text_respelled(from, to, language);
}

bool double_text_respelled(const datamodel::Type& from, const datamodel::Type& to,
                           LanguageEnum language) {
  return language == LanguageEnum::TRINO && from.is_double() && to.is_varchar();
}

std::string duckdb_double_text_on_trino(const std::string& text) {
  // The digits with the point after the first, trailing zeros and a bare point dropped
  // ('1.5', '1'), the digits alone, and the exponent, all read from the bound text v.
  const std::string mantissa =
      "regexp_replace(regexp_extract(v, '([0-9][.][0-9]*?)0*E', 1), '[.]$', '')";
  const std::string digits = "replace(" + mantissa + ", '.', '')";
  const std::string exponent = "CAST(regexp_extract(v, 'E(-?[0-9]+)', 1) AS INTEGER)";
  const std::string layout =
      "regexp_extract(v, '^(-?)', 1) || CASE WHEN " + exponent + " < -4 OR " + exponent +
      " >= 16 THEN " + mantissa + " || 'e' || CASE WHEN " + exponent +
      " < 0 THEN '-' ELSE '+' END || CASE WHEN abs(" + exponent +
      ") < 10 THEN '0' ELSE '' END || CAST(abs(" + exponent + ") AS VARCHAR) WHEN " + exponent +
      " < 0 THEN '0.' || lpad(" + digits + ", CAST(length(" + digits + ") - " + exponent +
      " - 1 AS INTEGER), '0') ELSE rpad(" + digits + ", " + exponent + " + 1, '0') || '.' || " +
      "CASE WHEN length(" + digits + ") > " + exponent + " + 1 THEN substr(" + digits + ", " +
      exponent + " + 2) ELSE '0' END END";
  return "transform(ARRAY[" + text +
         "], v -> CASE v WHEN 'NaN' THEN 'nan' WHEN 'Infinity' THEN 'inf' WHEN '-Infinity' THEN "
         "'-inf' ELSE " +
         layout + " END)[1]";
}

namespace {
bool element_text_differs(const datamodel::Type& from, const datamodel::Type& to,
                          LanguageEnum language) {
  return decimal_text_scale(from, to, language) > 0 || (from.is_xxxfloat() && to.is_varchar()) ||
         text_cast_differs_inside(from, to, language);
}
}  // namespace

bool text_cast_differs_inside(const datamodel::Type& from, const datamodel::Type& to,
                              LanguageEnum language) {
  if (language == LanguageEnum::DUCKDB) return false;
  return some_element_cast(from, to,
                           [language](const datamodel::Type& f, const datamodel::Type& t) {
                             return element_text_differs(f, t, language);
                           });
}

std::size_t bound_input_place(const std::vector<ExprPtr>& bound, std::string_view name) {
  std::size_t index = 0;
  while (index < bound.size() && bound[index]->get_value_str() != name) ++index;
  return index;
}

TypePtr bound_decimal_rounding(const datamodel::Feature& column,
                               const datamodel::LocalFeatures& local_features,
                               LanguageEnum language) {
  if (language != LanguageEnum::DUCKDB || column.function != "EXTRACT_FROM_TABLE") return nullptr;
  const TypePtr& target = column.feature_type;
  const ExprPtr table_name = column.param("table");
  const ExprPtr feature_name = column.param("feature");
  if (!target || !(target->is_decimal() || target->is_row() || target->is_array()) || !table_name ||
      !table_name->is_identifier() || !feature_name)
    return nullptr;
  const datamodel::Feature* table = local_features.get(table_name->get_value_identifier());
  if (table == nullptr || table->function != "BIND_VALUES") return nullptr;
  const ExprPtr values = table->param("array");
  const ExprPtr features = table->param("features");
  const TypePtr array_type = values ? values->get_type(&local_features) : nullptr;
  TypePtr element = array_type ? array_type->get_array_inner_type() : nullptr;
  if (!element || !features) return nullptr;
  const std::vector<ExprPtr>& bound = features->get_inner_exprs();
  if (bound.size() > 1) {
    const std::size_t index = bound_input_place(bound, feature_name->get_value_str());
    if (!element->is_row() || index >= element->get_row_inner_type().size()) return nullptr;
    element = element->get_row_inner_type()[index].field_type;
  }
  if (!element || !duckdb_cast_rounds(*element, *target)) return nullptr;
  return element;
}

bool first_operand_widens(const datamodel::Feature& feature,
                          const datamodel::LocalFeatures& local_features, LanguageEnum language) {
  return feature.widens_first_operand
             ? *feature.widens_first_operand
             : widens_integer_operand(feature, feature.feature_type, local_features, language);
}

bool widens_integer_operand(const datamodel::Feature& feature, const TypePtr& feature_type,
                            const datamodel::LocalFeatures& local_features, LanguageEnum language) {
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO) return false;
  // An integer literal is typed BIGINT, so only a BIGINT result can stand over two narrower
  // operands.
  const int width = feature_type ? integer_width(*feature_type) : 0;
  if (width != 64) {
    // ARRAY_AGG is written without a cast, so its array has the element type the database
    // gives its operand: ARRAY_AGG(GREATEST(A, 1)) of an INT A is an INTEGER[] there.
    if (!feature_type || !feature_type->is_array() || feature.function != "AGG_ARRAY_AGG")
      return false;
    const TypePtr& element = feature_type->get_array_inner_type();
    const ExprPtr value = feature.param("expr");
    if (!element || integer_width(*element) != 64 || !value) return false;
    const int operand = sql_expr_width(value, local_features, language, 0);
    return operand > 0 && operand < 64;
  }
  const ExprPtr e1 = feature.param("expr1");
  const ExprPtr e2 = feature.param("expr2");
  if (!e1 || !e2) return false;
  const std::optional<SqlInteger> a = sql_integer_operand(e1, local_features, language);
  if (!a || a->width >= width) return false;
  const std::optional<SqlInteger> b = sql_integer_operand(e2, local_features, language);
  if (!b || b->width >= width) return false;
  if (!a->value || !b->value) return true;
  const std::int64_t x = *a->value;
  const std::int64_t y = *b->value;
  const std::string& f = feature.function;
  const std::int64_t r = f == "ADD" ? x + y : f == "SUBTRACT" ? x - y : x * y;
  return r < std::numeric_limits<std::int32_t>::min() ||
         r > std::numeric_limits<std::int32_t>::max();
}

std::string trino_mixed_interval_message(std::string_view feature_label) {
  return "An interval of both months and days is not available as a value for SQL dialect "
         "TRINO (its month and day interval types do not add up); add or subtract the months "
         "and the days as two intervals, when defining " +
         std::string(feature_label) + ".";
}

void check_trino_mixed_intervals(std::string_view feature_name, const datamodel::Feature& feature,
                                 const datamodel::LocalFeatures& local_features,
                                 LanguageEnum language) {
  if (language != LanguageEnum::TRINO) return;
  const std::optional<std::string> steps = trino_interval_steps_operand(feature, local_features);
  for (const auto& [name, param] : feature.params) {
    if (!param || (steps && name == *steps) || !holds_mixed_interval(*param)) continue;
    model::raise_feature_user_exception(
        feature_name, local_features, "INTERVAL-MIXED-UNITS-NOT-SUPPORTED-DIALECT",
        trino_mixed_interval_message(feature_label(feature_name, &local_features)));
  }
}

namespace {

std::string display_interval(const Expr& node, LanguageEnum language) {
  const std::vector<Value> a = interval_amounts(node);
  const double total_seconds = total_seconds_of(a);
  bool any_negative = false;
  for (const Value& v : a) any_negative = any_negative || is_negative(v);
  switch (language) {
    case LanguageEnum::DUCKDB:
      if (any_negative || !duckdb_clock_reads_back(a, total_seconds))
        return duckdb_signed_interval(a, total_seconds);
      return duckdb_interval_template().render(interval_template_values(a, total_seconds));
    case LanguageEnum::BIGQUERY:
      return bigquery_interval_template().render(interval_template_values(a, total_seconds));
    case LanguageEnum::TRINO:
      if (any_negative) return trino_signed_interval(a, total_seconds);
      return trino_interval_template().render(trino_interval_template_values(a, total_seconds));
    default:
      return interval_unit_list(a);
  }
}

// --- the dispatch -------------------------------------------------------------------------------

[[noreturn]] void raise_not(std::string_view code, const Expr& node, std::string_view what) {
  throw ApplicationException(std::string(code),
                             "node=" + node.repr() + " is not " + std::string(what) + "!");
}

std::string join_items(const Expr& node, LanguageEnum language, bool lowercase) {
  std::string out;
  const std::vector<ExprPtr>& inner = node.get_inner_exprs();
  if (!inner.empty()) {
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (i > 0) out += ", ";
      append_literal_token(out, *inner[i], language, lowercase);
    }
    return out;
  }
  const Value& value = node.get_value();
  if (value.is_list() || value.is_tuple()) {
    bool first = true;
    for (const Value& item : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += model::literal_item_token(item, language, lowercase);
    }
  }
  return out;
}

std::string display_boolean(const Expr& node) {
  const Value& v = node.get_value();
  if (v.is_str()) return pycompat::upper(v.as_str()) == "TRUE" ? "TRUE" : "FALSE";
  if (v.is_bool()) return v.as_bool() ? "TRUE" : "FALSE";
  raise_not("DISPLAY-LITERAL-TOKEN-NOT-BOOLEAN-LITERAL", node, "a valid boolean literal");
}

std::string display_json(const Expr& node, LanguageEnum language) {
  std::string text = text_of(node.get_value());
  switch (language) {
    case LanguageEnum::DUCKDB:
      return quoted(sql_literal_string(text, language)) + "::JSON";
    case LanguageEnum::BIGQUERY: {
      for (char& c : text) {
        if (c == '\n' || c == '\t') c = ' ';
      }
      return "PARSE_JSON(" + quoted(sql_literal_string(text, language)) + ")";
    }
    case LanguageEnum::DATAFUSION:
      return quoted(sql_literal_string(text, language));
    default:
      return "JSON " + quoted(sql_literal_string(text, language));
  }
}

std::string display_binary(const Expr& node, LanguageEnum language) {
  const std::string hex = sql_literal_string(text_of(node.get_value()), language);
  switch (language) {
    case LanguageEnum::OMREL: {
      std::optional<std::string> written = model::binary_literal_text(node);
      if (written && !written->empty()) return *written;
      return "X" + quoted(hex);
    }
    case LanguageEnum::DUCKDB:
      return "UNHEX(" + quoted(hex) + ")";
    case LanguageEnum::BIGQUERY:
      return "FROM_HEX(" + quoted(hex) + ")";
    default:
      return "X" + quoted(hex);
  }
}

std::string display_geospatial(const Expr& node, const TypePtr& type, LanguageEnum language) {
  const std::string wkt = text_of(node.get_value());
  const std::string escaped = sql_literal_string(wkt, language);
  const datamodel::ScalarType* s = scalar_of(type);
  switch (language) {
    case LanguageEnum::OMREL:
      return (s ? s->name() : type->serialize(language)) + " " + quoted(escaped);
    case LanguageEnum::DUCKDB:
      return "ST_GeomFromText(" + quoted(escaped) + ")";
    case LanguageEnum::TRINO:
      return "ST_GeometryFromText(" + quoted(escaped) + ")";
    default:
      throw ApplicationException("DISPLAY-LITERAL-GEOSPATIAL-NOT-IMPLEMENTED",
                                 "Geospatial literal display is not implemented for SQL dialect " +
                                     std::string(shared::enum_name(language)) + ".");
  }
}

// The value's Python `str`, a 64-bit integer written straight into its text: integer
// literals are the literals a query holds most.
std::string number_text(const Value& value) {
  if (value.is_int64()) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, value.as_int()).ptr;
    return std::string(digits, static_cast<std::size_t>(end - digits));
  }
  return value.str();
}

// A DECIMAL in the query language. Its digits alone read back as the DECIMAL of their own
// width and scale (12.34 is DECIMAL(4, 2)), so a value of another declared type (a constant
// of DECIMAL(10, 2)) is written as a cast to that type: else it would come back narrower,
// and a sum, a product or a cast over it would be typed, and overflow, by its digits.
std::string omrel_decimal(const Value& value, const TypePtr& type) {
  std::string text = value.str();
  const datamodel::ScalarType* s = scalar_of(type);
  if (s == nullptr || !s->width() || !s->scale()) return text;
  try {
    const auto [width, scale] = datamodel::get_decimal_params_from_value(text);
    if (width == *s->width() && scale == *s->scale()) return text;
  } catch (const ApplicationException&) {
    return text;
  }
  return "CAST(" + text + " AS " + type->serialize(LanguageEnum::OMREL) + ")";
}

}  // namespace

bool dialect_lacks_bitstring(LanguageEnum language) {
  return language == LanguageEnum::TRINO || language == LanguageEnum::DATAFUSION ||
         language == LanguageEnum::BIGQUERY;
}

void raise_if_bitstring_type_unsupported(const datamodel::Type& type, LanguageEnum language) {
  if (!dialect_lacks_bitstring(language)) return;
  const auto bitstring = [](const datamodel::Type& t) {
    return t.get_family() == DataTypeEnum::BITSTRING;
  };
  if (datamodel::holds_type(type, bitstring)) {
    throw shared::UserException("BITSTRING-NOT-SUPPORTED-DIALECT",
                                "BITSTRING is not available for SQL dialect " +
                                    std::string(shared::enum_name(language)) + ".");
  }
}

void raise_type_value_in_sql(const datamodel::Type& denoted) {
  throw shared::UserException(
      "TYPE-VALUE-IN-SQL",
      "The type " + denoted.serialize(LanguageEnum::OMREL) +
          " is used as a value, but a type is known only while the query compiles and has no "
          "value in SQL; give a type only where a type is expected, as in CAST(x AS BIGINT).");
}

void locate_type_value_refusal(shared::UserException& error, std::string_view name,
                               const datamodel::LocalFeatures* local_features) {
  if (error.code() != "TYPE-VALUE-IN-SQL" || !error.location().is_none()) return;
  const std::vector<datamodel::Location> at =
      datamodel::feature_name_to_location(name, local_features);
  if (!at.empty()) error.set_location(datamodel::locations_to_value(at));
}

namespace {

std::string display_scalar(const Expr& node, const TypePtr& type, LanguageEnum language,
                           bool lowercase) {
  const Value& value = node.get_value();
  const DataTypeEnum family = type->get_family();
  const bool omrel = language == LanguageEnum::OMREL;
  const bool bigquery = language == LanguageEnum::BIGQUERY;

  if (family == DataTypeEnum::VARCHAR) {
    // A null text is the SQL NULL, never the text of the missing value.
    if (value.is_none()) return "NULL";
    // The parser keeps a text literal's quotes doubled as written; the dialect escapes
    // the text itself.
    return quoted(
        sql_literal_string(shared::text::undouble_single_quotes(text_of(value)), language));
  }
  // A null number, decimal, truth value, date, time stamp or interval (a constant that
  // evaluated to NULL, an element of an array of them) is the SQL NULL of its type, never
  // the text of the missing value: written bare it would be read as the word None, and in
  // an array beside values of the type it must keep that type.
  if (value.is_none() && (type->is_xxxint() || type->is_xxxfloat() || type->is_decimal() ||
                          family == DataTypeEnum::BOOLEAN || family == DataTypeEnum::DATE ||
                          type->is_timestamp() || family == DataTypeEnum::INTERVAL)) {
    return "CAST(NULL AS " + type->serialize(language) + ")";
  }
  if (type->is_xxxint() || type->is_xxxfloat()) {
    if (family == DataTypeEnum::BIGINT || bigquery) return number_text(value);
    const datamodel::ScalarType* s = scalar_of(type);
    return (s ? s->name() : type->serialize(language)) + " " +
           quoted(sql_literal_string(text_of(value), language));
  }
  if (type->is_decimal()) {
    if (omrel) return omrel_decimal(value, type);
    const datamodel::ScalarType* s = scalar_of(type);
    const std::string scale = s && s->scale() ? std::to_string(*s->scale()) : "None";
    const std::string width = s && s->width() ? std::to_string(*s->width()) : "None";
    // A bare number is a FLOAT64 in BigQuery, of about 16 digits: the digits are read from a
    // text as a NUMERIC.
    if (bigquery)
      return "CAST(ROUND(CAST(" + quoted(sql_literal_string(value.str(), language)) +
             " AS NUMERIC), " + scale + ") AS NUMERIC)";
    if (language == LanguageEnum::DATAFUSION && s && s->width() && s->scale()) {
      if (auto text = datafusion_decimal_literal(value.str(), *s->width(), *s->scale()))
        return *text;
    }
    return "CAST(ROUND(" + value.str() + ", " + scale + ") AS DECIMAL(" + width + ", " + scale +
           "))";
  }
  if (family == DataTypeEnum::QUERY) return value.str();
  if (family == DataTypeEnum::KEYWORD) return text_of(value);
  if (family == DataTypeEnum::TYPE) {
    const TypePtr& value_type = node.get_value_type();
    if (value_type) raise_if_bitstring_type_unsupported(*value_type, language);
    const std::string data_type =
        value_type ? value_type->serialize(language) : datamodel::expr_value_text(node);
    return omrel ? "TYPE " + quoted(sql_literal_string(data_type, language)) : data_type;
  }
  if (family == DataTypeEnum::FEATURE || family == DataTypeEnum::FIELD) {
    // A feature literal's text is the feature's name exactly as it is looked up, so in the
    // query language it keeps its case and is written unquoted between the quotes of the
    // literal (FEATURE 'A.B.F', never FEATURE '`A.B.F`', which names no feature); field
    // names are lower-case in any case.
    const bool feature_text = omrel && family == DataTypeEnum::FEATURE;
    std::string object_name =
        feature_text ? text_of(value) : model::identifier_for_language(text_of(value), language);
    if (!omrel) return object_name;
    if (lowercase && family == DataTypeEnum::FIELD) object_name = pycompat::lower(object_name);
    return std::string(family == DataTypeEnum::FEATURE ? "FEATURE " : "FIELD ") +
           quoted(sql_literal_string(object_name, language));
  }
  if (family == DataTypeEnum::BOOLEAN) return display_boolean(node);
  if (family == DataTypeEnum::DATE) {
    return "DATE " + quoted(sql_literal_string(date_literal_payload_for_omrel(value), language));
  }
  if (type->is_timestamp()) {
    const datamodel::ScalarType* s = scalar_of(type);
    const bool tz = s != nullptr && s->with_time_zone().value_or(false);
    return std::string(tz ? "TIMESTAMPTZ " : "TIMESTAMP ") +
           quoted(sql_literal_string(text_of(value), language));
  }
  if (family == DataTypeEnum::INTERVAL) return display_interval(node, language);
  if (family == DataTypeEnum::JSON) return display_json(node, language);
  // The type is read again from the node for the remaining kinds.
  const TypePtr kept = node.get_type();
  if (scalar_named(kept, "BITSTRING")) {
    if (omrel) return "BITSTRING " + quoted(sql_literal_string(text_of(value), language));
    // The cast would name a type the dialect lacks (the tree road refuses the literal too).
    if (dialect_lacks_bitstring(language)) {
      throw shared::UserException("BITSTRING-NOT-SUPPORTED-DIALECT",
                                  "BITSTRING literals are not available for SQL dialect " +
                                      std::string(shared::enum_name(language)) + ".");
    }
    return "CAST(" + quoted(sql_literal_string(text_of(value), language)) + " AS BITSTRING)";
  }
  if (scalar_named(kept, "BINARY")) return display_binary(node, language);
  if (kept->is_geospatial()) return display_geospatial(node, kept, language);
  if (value.is_str() && value.as_str() == "NULL") return "NULL";
  if (scalar_named(kept, "SQLCOLUMN") || scalar_named(kept, "SQLTABLE")) {
    return quoted(sql_literal_string(text_of(value), language));
  }
  return "-->LITERAL(" + node.repr() + " : " + value.str() + " AS " + kept->repr() + ")<--";
}

// A row literal as query text: ROW(value AS "name", ...), each named field under its name
// between double quotes, so that the text reads back as a row of the same fields.
std::string omrel_row_token(const Expr& node, bool lowercase) {
  const std::vector<datamodel::RowField>& fields = datamodel::as_row(*node.own_type())->fields();
  const std::vector<ExprPtr>& inner = node.get_inner_exprs();
  std::vector<std::string> items;
  if (!inner.empty()) {
    for (const ExprPtr& element : inner) {
      std::string item;
      append_literal_token(item, *element, LanguageEnum::OMREL, lowercase);
      items.push_back(std::move(item));
    }
  } else if (node.get_value().is_list() || node.get_value().is_tuple()) {
    for (const Value& item : node.get_value().items())
      items.push_back(model::literal_item_token(item, LanguageEnum::OMREL, lowercase));
  }
  std::string out = "ROW(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
    if (i < fields.size() && !fields[i].name.empty()) {
      out += " AS \"" + pycompat::replace(fields[i].name, "\"", "\"\"") + "\"";
    }
  }
  return out + ")";
}

}  // namespace

// --- public operations --------------------------------------------------------------------------

std::string display_literal_token(const Value& plain, LanguageEnum language,
                                  bool lowercase_identifiers) {
  (void)language;
  (void)lowercase_identifiers;
  return text_of(plain);
}

std::string display_literal_token(const Expr& node, LanguageEnum language,
                                  bool lowercase_identifiers) {
  if (node.is_empty()) return "NULL";
  if (!node.is_literal()) raise_not("DISPLAY-LITERAL-TOKEN-NOT-LITERAL", node, "a literal");
  // The node's type as get_type() gives it without a set (the type the node holds), read in
  // place, and its class asked once: a literal token is written for every literal of a query.
  const TypePtr& type = node.own_type();
  const datamodel::TypeClass type_class = type ? type->type_class() : datamodel::TypeClass::Scalar;
  if (type && type_class == datamodel::TypeClass::Array) {
    // A null array or row literal (no elements, no list) is the SQL NULL; in the query
    // language it keeps its type, which an element of an array of arrays or of rows must
    // share with the others.
    if (node.get_inner_exprs().empty() && node.get_value().is_none()) {
      return language == LanguageEnum::OMREL ? "CAST(NULL AS " + type->serialize(language) + ")"
                                             : "NULL";
    }
    const std::string items = join_items(node, language, lowercase_identifiers);
    return (language == LanguageEnum::BIGQUERY ? "[" : "ARRAY[") + items + "]";
  }
  if (type && type_class == datamodel::TypeClass::Row) {
    if (node.get_inner_exprs().empty() && node.get_value().is_none()) {
      return language == LanguageEnum::OMREL ? "CAST(NULL AS " + type->serialize(language) + ")"
                                             : "NULL";
    }
    if (language == LanguageEnum::OMREL) return omrel_row_token(node, lowercase_identifiers);
    const std::string items = join_items(node, language, lowercase_identifiers);
    return (language == LanguageEnum::BIGQUERY ? "STRUCT(" : "ROW(") + items + ")";
  }
  if (!type || type_class != datamodel::TypeClass::Scalar) {
    raise_not("DISPLAY-LITERAL-TOKEN-NOT-SCALAR-LITERAL", node, "a scalar literal");
  }
  return display_scalar(node, type, language, lowercase_identifiers);
}

void append_literal_token(std::string& out, const Expr& node, LanguageEnum language,
                          bool lowercase_identifiers) {
  // The road of display_literal_token and display_scalar to number_text for a 64-bit
  // integer value: a literal of a scalar number type that is BIGINT, or any in BigQuery.
  if (!node.is_empty() && node.is_literal()) {
    const TypePtr& type = node.own_type();
    if (type && type->type_class() == datamodel::TypeClass::Scalar) {
      const DataTypeEnum family = type->get_family();
      const Value& value = node.get_value();
      if (family != DataTypeEnum::VARCHAR && value.is_int64() &&
          (type->is_xxxint() || type->is_xxxfloat()) &&
          (family == DataTypeEnum::BIGINT || language == LanguageEnum::BIGQUERY)) {
        char digits[24];
        char* end = std::to_chars(digits, digits + sizeof digits, value.as_int()).ptr;
        out.append(digits, static_cast<std::size_t>(end - digits));
        return;
      }
    }
  }
  out += display_literal_token(node, language, lowercase_identifiers);
}

std::optional<std::pair<std::int64_t, std::int64_t>> plain_decimal_places(std::string_view digits) {
  std::size_t i = !digits.empty() && (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
  std::int64_t whole = 0, fraction = 0;
  bool point = false;
  for (; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      ++(point ? fraction : whole);
    } else {
      return std::nullopt;
    }
  }
  if (whole + fraction == 0) return std::nullopt;
  return std::pair<std::int64_t, std::int64_t>{whole, fraction};
}

std::optional<std::string> datafusion_decimal_literal(std::string_view digits, std::int64_t width,
                                                      std::int64_t scale) {
  const auto places = plain_decimal_places(digits);
  if (!places) return std::nullopt;
  const auto [whole, fraction] = *places;
  const auto decimal = [](std::int64_t w, std::int64_t s) {
    return "DECIMAL(" + std::to_string(w) + ", " + std::to_string(s) + ")";
  };
  std::string text = "CAST('" + std::string(digits) + "' AS ";
  if (fraction <= scale) return text + decimal(width, scale) + ")";
  return "CAST(" + text + decimal(std::max<std::int64_t>(whole + fraction, 1), fraction) + ") AS " +
         decimal(width, scale) + ")";
}

std::string normalize_scientific_exponent_omrel(std::string_view text) {
  return scientific_exponent_e_pattern()->sub("e", text);
}

const char* nonfinite_double_text(double d) {
  return std::isnan(d) ? "NaN" : (d < 0 ? "-Infinity" : "Infinity");
}

std::string format_double_omrel(const Value& value) {
  double d = 0;
  try {
    d = pycompat::to_float(value).as_float();
  } catch (const pycompat::OverflowError&) {
    throw;
  } catch (const pycompat::TypeError&) {
    return text_of(value);
  } catch (const pycompat::ValueError&) {
    return text_of(value);
  }
  if (!std::isfinite(d)) return "'" + std::string(nonfinite_double_text(d)) + "'::DOUBLE";
  const std::string r = pycompat::repr_float(d);
  if (r.find('e') != std::string::npos || r.find('E') != std::string::npos) return r;
  if (d == std::trunc(d)) {
    // Positional integral values are below 1e16 and fit in 64 bits; -0.0 gives "0".
    return std::to_string(static_cast<long long>(d)) + "e0";
  }
  return r + "e0";
}

std::string date_literal_payload_for_omrel(const Value& value) {
  auto payload = [](const pycompat::Date& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return std::string(buf);
  };
  if (value.is_datetime()) return payload(value.as_datetime().date);
  if (value.is_date()) return payload(value.as_date());
  if (value.is_str()) {
    const std::string trimmed(pycompat::strip(value.as_str()));
    if (date_only_pattern()->fullmatch(trimmed)) return trimmed;
    if (auto m = date_with_optional_time_pattern()->fullmatch(trimmed)) {
      return std::string(m->group_text(1));
    }
  }
  return text_of(value);
}

std::string serialize_interval(const std::vector<Value>& amounts) {
  std::string out;
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    if (i > 0) out += '|';
    out += amounts[i].str();
  }
  // A payload always holds "|", also for fewer than two amounts.
  if (amounts.size() < 2) out += '|';
  return out;
}

std::vector<Value> deserialize_interval(std::string_view payload) {
  std::vector<Value> amounts;
  if (payload.find('|') == std::string_view::npos) {
    // An interval text written in the query language, with an optional sign before it
    // that negates the whole interval.
    std::string_view text = pycompat::strip(payload);
    bool negate = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+') && text.size() > 1 &&
        (text[1] == ' ' || text[1] == '\t')) {
      negate = text.front() == '-';
      text = pycompat::strip(text.substr(1));
    }
    std::optional<std::vector<Value>> parsed = parser::parse_interval_string(text);
    if (!parsed) {
      throw ApplicationException("INTERVAL-PAYLOAD-INVALID",
                                 "Not an interval payload: " + pycompat::repr_str(payload));
    }
    if (negate) {
      for (Value& v : *parsed) v = pycompat::neg(v);
    }
    return *parsed;
  }
  std::size_t start = 0;
  while (start <= payload.size()) {
    const std::size_t bar = payload.find('|', start);
    const std::string_view piece =
        payload.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    if (!piece.empty()) {
      try {
        amounts.push_back(pycompat::parse_int(piece));
      } catch (const pycompat::ValueError&) {
        throw ApplicationException("INTERVAL-PAYLOAD-INVALID",
                                   "Not an interval payload: " + pycompat::repr_str(payload));
      }
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return amounts;
}

std::string interval_literal_payload_for_omrel(const Value& value) {
  if (value.is_timedelta()) {
    const pycompat::TimeDelta td = value.as_timedelta();
    // Whole seconds, truncated toward zero; days rounded down so that hours, minutes and
    // seconds are never negative.
    const auto t = static_cast<long long>(std::trunc(td.total_seconds()));
    long long days = t / 86400;
    if (t % 86400 < 0) --days;
    long long rest = t - days * 86400;
    const long long hours = rest / 3600;
    rest -= hours * 3600;
    const long long minutes = rest / 60;
    const long long seconds = rest - minutes * 60;
    return serialize_interval({Value(0), Value(0), Value(days), Value(hours), Value(minutes),
                               Value(seconds), Value(0), Value(0), Value(0)});
  }
  if (value.is_str()) {
    const std::string_view text = value.as_str();
    if (text.find('|') != std::string_view::npos) return std::string(text);
    if (auto amounts = parser::parse_interval_string(pycompat::strip(text))) {
      return serialize_interval(*amounts);
    }
  }
  return text_of(value);
}

std::string interval_with_clause_literal(const Value& value) {
  const std::vector<Value> amounts =
      deserialize_interval(interval_literal_payload_for_omrel(value));
  std::string body;
  for (std::size_t i = 0; i < amounts.size() && i < kIntervalUnits.size(); ++i) {
    // Negative amounts are written with their sign: the interval texts of the language
    // read them back as the same interval.
    if (is_zero(amounts[i])) continue;
    if (!body.empty()) body += ' ';
    body += amounts[i].str() + " " + std::string(kIntervalUnits[i]);
  }
  if (body.empty()) return "INTERVAL '0 SECOND'";
  return "INTERVAL '" + body + "'";
}

Value row_field_value_from_mapping(const Value& mapping, std::string_view field_name) {
  const pycompat::Dict& d = mapping.as_dict();
  if (const Value* v = d.find(Value(field_name))) return *v;
  const std::string lowered = pycompat::lower(field_name);
  std::vector<Value> keys;
  for (const pycompat::DictEntry& entry : d) {
    keys.push_back(entry.key);
    // The rows DuckDB computed name their fields as DuckDB row types are written (with the
    // debug suffix when it is on).
    if (entry.key.is_str() &&
        pycompat::lower(shared::strip_debug_identifier_suffix(entry.key.as_str())) == lowered)
      return entry.value;
  }
  std::vector<std::string> texts;
  texts.reserve(keys.size());
  for (const Value& k : keys) texts.push_back(text_of(k));
  std::sort(texts.begin(), texts.end());
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += texts[i];
  }
  throw ApplicationException("META-LITERAL-ROW-FIELD-MISSING",
                             "Metaprogramming ROW literal is missing field " +
                                 pycompat::repr_str(field_name) + "; got " +
                                 (keys.size() == 1 ? "key" : "keys") + " " + joined + ".");
}

ExprPtr python_value_to_literal_expr(const Value& value, const TypePtr& type_) {
  if (const ExprPtr* existing = model::literal_in_value(value)) return *existing;
  if (type_ && type_->is_array()) {
    if (value.is_none()) return model::null_literal(type_);
    if (!value.is_list()) {
      throw ApplicationException("META-LITERAL-ARRAY-SHAPE",
                                 "Metaprogramming ARRAY literal expected a list; got " +
                                     std::string(value.type_name()) + ".");
    }
    const TypePtr inner = type_->get_array_inner_type();
    std::vector<ExprPtr> elements;
    for (const Value& item : value.items()) {
      elements.push_back(python_value_to_literal_expr(item, inner));
    }
    return model::container_literal(type_, std::move(elements));
  }
  if (const datamodel::RowType* row = type_ ? datamodel::as_row(*type_) : nullptr) {
    if (value.is_none()) return model::null_literal(type_);
    const std::vector<datamodel::RowField>& fields = row->fields();
    std::vector<Value> items;
    if (value.is_dict()) {
      for (const datamodel::RowField& f : fields) {
        items.push_back(row_field_value_from_mapping(value, f.name));
      }
    } else if (value.is_list() || value.is_tuple()) {
      if (value.items().size() != fields.size()) {
        throw ApplicationException("META-LITERAL-ROW-ARITY",
                                   "Metaprogramming ROW literal expected " +
                                       std::to_string(fields.size()) + " fields; got " +
                                       std::to_string(value.items().size()) + ".");
      }
      items.assign(value.items().begin(), value.items().end());
    } else {
      throw ApplicationException(
          "META-LITERAL-ROW-SHAPE",
          "Metaprogramming ROW literal expected a mapping or sequence; got " +
              std::string(value.type_name()) + ".");
    }
    std::vector<ExprPtr> elements;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      elements.push_back(python_value_to_literal_expr(items[i], fields[i].field_type));
    }
    return model::container_literal(type_, std::move(elements));
  }
  // An interval inside an array or a row comes back from DuckDB as a duration, as a whole
  // one does: its literal holds the amounts, not the duration's text ("0:00:30").
  if (type_ && type_->is_interval() && !value.is_none())
    return datamodel::LiteralExpr(type_, Value(interval_literal_payload_for_omrel(value)));
  // A text literal keeps its quotes doubled, as the parser leaves them, and is written with
  // them undoubled: an evaluated text holds its quotes as they are, so they are doubled here,
  // or a text 'x''y' inside an array or a row would be written back as x'y.
  if (type_ && type_->get_family() == DataTypeEnum::VARCHAR && value.is_str() &&
      value.as_str().find('\'') != std::string_view::npos)
    return datamodel::LiteralExpr(type_, Value(pycompat::replace(value.as_str(), "'", "''")));
  return datamodel::LiteralExpr(type_, value);
}

std::optional<std::string> try_preserve_source_typed_literal(std::string_view source_expression) {
  if (!typed_literal_source_pattern()->fullmatch(source_expression)) return std::nullopt;
  return std::string(pycompat::strip(source_expression));
}

std::string format_metaprogramming_literal_replacement(std::string_view actual_type,
                                                       const Value& actual_value,
                                                       std::string_view source_expression) {
  if (auto kept = try_preserve_source_typed_literal(source_expression)) return *kept;
  if (actual_type == "VARCHAR") {
    if (actual_value.is_none()) return "NULL";
    return quoted(sql_literal_string(text_of(actual_value), LanguageEnum::OMREL));
  }
  Value literal_value = actual_value;
  if (actual_value.is_none()) {
    // A constant that evaluated to NULL is the NULL of its type; a NULL of no type (CONST
    // N := NULL) is the bare NULL, as though the request wrote it there.
    const TypePtr null_type = datamodel::deserialize_type(actual_type);
    if (null_type->is_unspecified()) return "NULL";
    return "CAST(NULL AS " + null_type->serialize(LanguageEnum::OMREL) + ")";
  }
  if (actual_type == "DATE") {
    literal_value = Value(date_literal_payload_for_omrel(actual_value));
  } else if (actual_type == "INTERVAL") {
    literal_value = Value(interval_literal_payload_for_omrel(actual_value));
  } else if (actual_type == "BITSTRING" && actual_value.is_str() &&
             bitstring_payload_pattern()->fullmatch(actual_value.as_str())) {
    return "BITSTRING " + quoted(actual_value.as_str());
  }
  const TypePtr type = datamodel::deserialize_type(actual_type);
  const ExprPtr literal = python_value_to_literal_expr(literal_value, type);
  return display_literal_token(*literal, LanguageEnum::OMREL);
}

}  // namespace lumora::translator
