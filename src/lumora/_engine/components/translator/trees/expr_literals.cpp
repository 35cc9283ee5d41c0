// Literal lowering: one typed literal as native nodes of a dialect (literals, casts,
// calls), and interval literals in the DuckDB, BigQuery, Trino and generic forms.

#include "lumora/_engine/components/translator/trees/expr.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "lumora/_engine/components/translator/model/dependencies/internal.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/model_access.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"
#include "sqltree/builders.hpp"

namespace lumora::sqlg {

using datamodel::Expr;
using pycompat::Value;
using shared::ApplicationException;
using shared::LanguageEnum;
using shared::UserException;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

std::string value_text(const Value& value) {
  return value.is_str() ? std::string(value.as_str()) : value.str();
}

std::string member(LanguageEnum language) { return std::string(shared::enum_name(language)); }

NodePtr with_this(Kind kind, NodePtr child) {
  NodePtr n = Node::make(kind);
  n->put(Key::this_, std::move(child));
  return n;
}

// The element (or item) literals of an array or row literal: the nodes the value holds;
// a plain value becomes a literal of the element type.
std::vector<datamodel::ExprPtr> element_literals(const Value& value,
                                                 const std::vector<datamodel::TypePtr>& types) {
  std::vector<datamodel::ExprPtr> out;
  if (value.is_none()) return out;
  const std::span<const Value> items = value.items();
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const datamodel::ExprPtr* node = translator::model::literal_in_value(items[i])) {
      out.push_back(*node);
    } else {
      const datamodel::TypePtr& type =
          types.empty() ? nullptr : types[std::min(i, types.size() - 1)];
      out.push_back(datamodel::LiteralExpr(type, items[i]));
    }
  }
  return out;
}

}  // namespace

SqlglotNode literal_to_exp(const datamodel::ExprPtr& node_ptr, LanguageEnum lang) {
  const Expr& node = *node_ptr;
  if (node.is_empty()) return sqltree::null();
  const datamodel::TypePtr node_type_ptr = node.get_type();
  if (!node_type_ptr)
    throw ApplicationException("LITERAL-NOT-SCALAR",
                               "SQL emission expected a scalar literal; got None.");
  const datamodel::Type& node_type = *node_type_ptr;
  // The family is read once for the checks before the type's own lowering: only a scalar
  // has a scalar's family (an array's is ARRAY or ARRAY<name>, a row's ROW).
  const shared::DataTypeEnum family = node_type.get_family();
  const Value& value = node.get_value();
  if (value.is_str()) translator::sqltext::refuse_nul_character(value.as_str());
  if (value.is_str() && value.as_str() == "NULL" && family != shared::DataTypeEnum::VARCHAR)
    return sqltree::null();
  // A scalar literal without a value is NULL too (its text would be "None").
  if (value.is_none() && family != shared::DataTypeEnum::TYPE && !node_type.is_array() &&
      !node_type.is_row())
    return sqltree::null();

  // The value's text, read in place when it is a string: most literals are written from it.
  std::string text_scratch;
  char digits[24];
  auto text = [&]() -> std::string_view {
    if (value.is_str()) return value.as_str();
    if (value.is_int64()) {
      // An integer's text is its decimal digits, as str() writes them, made without the
      // general formatter, in place: the node copies the text it is given.
      const auto written = std::to_chars(digits, digits + sizeof digits, value.as_int());
      return std::string_view(digits, static_cast<std::size_t>(written.ptr - digits));
    }
    text_scratch = value.str();
    return text_scratch;
  };
  // A BIGINT, the most common literal, is its number: none of the other kinds' tests apply.
  if (family == shared::DataTypeEnum::BIGINT) return sqltree::number_literal(text());
  auto type = [&](std::string_view type_text) { return dialect_data_type(lang, type_text); };
  auto cast = [&](NodePtr x, std::string_view to) { return sqltree::cast(std::move(x), type(to)); };

  if (node_type.is_array()) {
    NodeList elements;
    for (const auto& e : element_literals(value, {node_type.get_array_inner_type()}))
      elements.push_back(literal_to_exp(e, lang));
    return sqltree::array(std::move(elements));
  }
  if (node_type.is_row()) {
    const auto& fields = node_type.get_row_inner_type();
    std::vector<datamodel::TypePtr> field_types;
    for (const auto& f : fields) field_types.push_back(f.field_type);
    NodeList items;
    for (const auto& e : element_literals(value, field_types))
      items.push_back(literal_to_exp(e, lang));
    if (lang == LanguageEnum::BIGQUERY) {
      NodePtr s = Node::make(Kind::Struct);
      s->put(Key::expressions, std::move(items));
      return s;
    }
    if (lang == LanguageEnum::DATAFUSION) {
      if (fields.size() != items.size())
        throw ApplicationException(
            "ROW-LITERAL-ARITY", "SQL emission: a ROW literal has " + std::to_string(items.size()) +
                                     " items for " + std::to_string(fields.size()) + " fields.");
      NodeList named;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        named.push_back(sqltree::string_literal(pycompat::lower(fields[i].name)));
        named.push_back(items[i]);
      }
      return sqlg_func("named_struct", std::move(named));
    }
    return sqlg_func("ROW", std::move(items));
  }
  if (!node_type.is_scalar_extended())
    throw ApplicationException(
        "LITERAL-NOT-SCALAR",
        "SQL emission expected a scalar literal; got " + node_type.repr() + ".");
  const datamodel::ScalarType* scalar = datamodel::as_scalar(node_type);
  static const std::string kNoScalarName;
  const std::string& scalar_name = scalar ? scalar->name() : kNoScalarName;

  if (node_type.is_varchar())
    return sqltree::string_literal(translator::undouble_single_quotes(text()));
  if (node_type.is_xxxint() || node_type.is_xxxfloat()) {
    if (lang == LanguageEnum::BIGQUERY && node_type.is_xxxint())
      return sqltree::number_literal(text());
    if (lang == LanguageEnum::TRINO && node_type.is_xxxfloat()) {
      std::optional<double> d;
      if (value.is_float() || value.is_int64()) {
        d = value.as_float();
      } else if (value.is_str()) {
        try {
          d = pycompat::parse_float(value.as_str());
        } catch (const std::exception&) {
        }
      }
      if (d && !std::isfinite(*d)) {
        return cast(sqltree::string_literal(translator::nonfinite_double_text(*d)), scalar_name);
      }
    }
    return cast(sqltree::string_literal(text()), scalar_name);
  }
  if (node_type.is_decimal()) {
    const std::int64_t width = scalar && scalar->width() ? *scalar->width() : 0;
    const std::int64_t scale = scalar && scalar->scale() ? *scalar->scale() : 0;
    const std::string decimal_type =
        "DECIMAL(" + std::to_string(width) + ", " + std::to_string(scale) + ")";
    // DataFusion reads a bare number with a point as a Float64: the digits are read from a
    // text, in a DECIMAL of their own places first when they have more than the scale, whose
    // cast to the scale rounds.
    if (lang == LanguageEnum::DATAFUSION && width > 0) {
      if (const auto places = translator::plain_decimal_places(text())) {
        NodePtr digits = sqltree::string_literal(text());
        if (places->second > scale) {
          digits =
              cast(std::move(digits),
                   "DECIMAL(" +
                       std::to_string(std::max<std::int64_t>(places->first + places->second, 1)) +
                       ", " + std::to_string(places->second) + ")");
        }
        return cast(std::move(digits), decimal_type);
      }
    }
    NodePtr rounded = Node::make(Kind::Round);
    // A number written bare is a FLOAT64 in BigQuery, which keeps about 16 digits
    // (12345678901234567.89 would become 12345678901234568): the digits are read from a text
    // as a NUMERIC there.
    rounded->put(Key::this_, lang == LanguageEnum::BIGQUERY
                                 ? cast(sqltree::string_literal(text()), "NUMERIC")
                                 : sqltree::number_literal(text()));
    rounded->put(Key::decimals, sqltree::number_literal(std::to_string(scale)));
    if (lang == LanguageEnum::BIGQUERY) return cast(std::move(rounded), "NUMERIC");
    return cast(std::move(rounded), decimal_type);
  }
  if (node_type.is_boolean()) {
    const bool b =
        value.is_str() ? pycompat::upper(value.as_str()) == "TRUE" : node.get_value_bool();
    return sqltree::boolean(b);
  }
  if (node_type.is_date())
    return cast(sqltree::string_literal(translator::date_literal_payload_for_omrel(value)), "DATE");
  if (node_type.is_timestamp()) {
    const bool tz = scalar && scalar->with_time_zone().value_or(false);
    return cast(sqltree::string_literal(text()), tz ? "TIMESTAMPTZ" : "TIMESTAMP");
  }
  if (node_type.is_interval()) return interval_literal_to_exp(node, lang);
  if (node_type.is_json()) {
    NodePtr json_text = sqltree::string_literal(text());
    if (lang == LanguageEnum::DUCKDB) return with_this(Kind::JSON, std::move(json_text));
    if (lang == LanguageEnum::BIGQUERY) return with_this(Kind::ParseJSON, std::move(json_text));
    return json_text;
  }
  if (scalar_name == "BITSTRING") {
    if (translator::dialect_lacks_bitstring(lang))
      throw UserException(
          "BITSTRING-NOT-SUPPORTED-DIALECT",
          "BITSTRING literals are not available for SQL dialect " + member(lang) + ".");
    return cast(sqltree::string_literal(text()), "BITSTRING");
  }
  if (scalar_name == "BINARY") {
    if (lang == LanguageEnum::DATAFUSION)
      throw UserException(
          "BINARY-LITERAL-NOT-SUPPORTED-DIALECT",
          "BINARY literals are not available for SQL dialect " + member(lang) + ".");
    NodePtr hex = Node::make(Kind::HexString);
    hex->put(Key::this_, std::string(text()));
    return hex;
  }
  if (node_type.is_geospatial()) {
    if (lang != LanguageEnum::DUCKDB && lang != LanguageEnum::TRINO)
      throw UserException(
          "GEOSPATIAL-LITERAL-NOT-SUPPORTED-DIALECT",
          "Geospatial literals are not available for SQL dialect " + member(lang) + ".");
    // A geometry or geography literal: the dialect's reader of WKT over the literal's text.
    return sqlg_func(wkt_reader_function(lang), {sqltree::string_literal(text())});
  }
  if (node_type.is_feature() || node_type.is_field())
    raise_reference_literal_in_sql(node_type.is_feature(), text());
  if (node_type.is_keyword()) return sqltree::var(node.get_value_str());
  if (node_type.is_type()) {
    const datamodel::TypePtr& denoted = node.get_value_type();
    translator::raise_type_value_in_sql(denoted ? *denoted : node_type);
  }
  if (node_type.is_query() || scalar_name == "SQLCOLUMN" || scalar_name == "SQLTABLE")
    return sqltree::string_literal(text());
  throw ApplicationException("LITERAL-NOT-IMPLEMENTED",
                             "SQL emission has no native literal lowering for type " +
                                 node_type.repr() + " (value " + value.repr() + ").");
}

// --- intervals -----------------------------------------------------------------------------

std::array<double, 9> interval_components(const Expr& node) {
  const Value& held = node.get_value();
  std::array<double, 9> out{};
  if (held.is_list() || held.is_tuple()) {
    const auto parts = datamodel::deserialize_interval(held).parts;
    for (std::size_t i = 0; i < 9; ++i) out[i] = static_cast<double>(parts[i]);
    return out;
  }
  const std::vector<Value> amounts = translator::deserialize_interval(value_text(held));
  if (amounts.size() > out.size())
    throw ApplicationException("INTERVAL-VALUE-INVALID", "An interval has more than nine parts.");
  for (std::size_t i = 0; i < amounts.size(); ++i) out[i] = amounts[i].as_float();
  return out;
}

namespace {

// An amount's number text: whole amounts as integers, others as Python writes floats.
std::string amount_text(double v) {
  if (std::floor(v) == v && std::fabs(v) < 9.0e15)
    return std::to_string(static_cast<std::int64_t>(v));
  return pycompat::repr_float(v);
}

NodePtr interval_of(NodePtr quantity, std::string_view unit = {}) {
  NodePtr n = Node::make(Kind::Interval);
  n->put(Key::this_, std::move(quantity));
  if (!unit.empty()) n->put(Key::unit, sqltree::var(unit));
  return n;
}

// DuckDB's interval text. The clock form "Y years Mo months D days H:Mi:S" is written
// whenever DuckDB reads it back as the same interval; DuckDB refuses a clock with 60 or
// more minutes or seconds and reads an exponent in the seconds ("1e-06") as whole
// seconds, so those intervals (and negative clock parts) are written with unit words,
// the seconds in positional notation.
std::string duckdb_interval_text(const std::array<double, 9>& a, double total_seconds) {
  const std::string S = pycompat::repr_float(total_seconds);
  const bool clock_reads_back = a[3] >= 0 && a[4] >= 0 && a[4] < 60 && total_seconds >= 0 &&
                                total_seconds < 60 && S.find('e') == std::string::npos;
  if (clock_reads_back)
    return amount_text(a[0]) + " years " + amount_text(a[1]) + " months " + amount_text(a[2]) +
           " days " + amount_text(a[3]) + ":" + amount_text(a[4]) + ":" + S;
  return amount_text(a[0]) + " years " + amount_text(a[1]) + " months " + amount_text(a[2]) +
         " days " + amount_text(a[3]) + " hours " + amount_text(a[4]) + " minutes " +
         translator::positional_number_text(total_seconds) + " seconds";
}

NodePtr fold_sum(NodeList parts) {
  NodePtr acc = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) acc = sqltree::binary(Kind::Add, acc, parts[i]);
  return acc;
}

}  // namespace

SqlglotNode interval_literal_to_exp(const Expr& node, LanguageEnum lang) {
  const std::array<double, 9> a = interval_components(node);
  const double years = a[0], months = a[1], days = a[2], hours = a[3], minutes = a[4];
  const double total_seconds = a[5] + a[6] / 1000.0 + a[7] / 1000000.0 + a[8] / 1000000000.0;
  const std::string S = pycompat::repr_float(total_seconds);
  auto T = amount_text;
  if (lang == LanguageEnum::DUCKDB)
    return interval_of(sqltree::string_literal(duckdb_interval_text(a, total_seconds)));
  if (lang == LanguageEnum::BIGQUERY) {
    NodeList parts;
    const std::pair<double, const char*> units[] = {
        {years, "YEAR"}, {months, "MONTH"}, {days, "DAY"}, {hours, "HOUR"}, {minutes, "MINUTE"}};
    for (const auto& [amount, unit] : units)
      if (amount != 0) parts.push_back(interval_of(sqltree::number_literal(T(amount)), unit));
    if (total_seconds != 0) parts.push_back(interval_of(sqltree::string_literal(S), "SECOND"));
    if (parts.empty()) return interval_of(sqltree::number_literal("0"), "SECOND");
    return fold_sum(std::move(parts));
  }
  if (lang == LanguageEnum::TRINO) {
    NodeList parts;
    if (std::any_of(a.begin(), a.end(), [](double v) { return v < 0; })) {
      // A sign goes before Trino's interval text, not inside it: the signed total of each
      // kind, negated as a whole.
      const auto signed_part = [](double total, SqlglotNode value) {
        if (total > 0) return value;
        return sqltree::Node::make(sqltree::Kind::Neg, {{sqltree::Key::this_, std::move(value)}});
      };
      const double total_months = years * 12 + months;
      if (total_months != 0) {
        const double m = std::fabs(total_months);
        parts.push_back(signed_part(
            total_months,
            interval_of(sqltree::string_literal(T(std::floor(m / 12)) + "-" + T(std::fmod(m, 12))),
                        "YEAR TO MONTH")));
      }
      const translator::TrinoDaySecond day_second =
          translator::trino_day_second(days, hours, minutes, total_seconds);
      if (day_second.text != "0 0:0:0.0") {
        parts.push_back(
            signed_part(day_second.negative ? -1 : 1,
                        interval_of(sqltree::string_literal(day_second.text), "DAY TO SECOND")));
      }
    } else {
      // Months carried into years ('1-2', not '0-14').
      const double total_months = years * 12 + months;
      if (total_months != 0)
        parts.push_back(interval_of(sqltree::string_literal(T(std::floor(total_months / 12)) + "-" +
                                                            T(std::fmod(total_months, 12))),
                                    "YEAR TO MONTH"));
      if (days != 0 || hours != 0 || minutes != 0 || total_seconds != 0)
        parts.push_back(
            interval_of(sqltree::string_literal(
                            translator::trino_day_second(days, hours, minutes, total_seconds).text),
                        "DAY TO SECOND"));
    }
    if (parts.empty()) return interval_of(sqltree::string_literal("0"), "DAY");
    return fold_sum(std::move(parts));
  }
  static constexpr const char* kUnits[9] = {"YEARS",        "MONTHS",       "DAYS",
                                            "HOURS",        "MINUTES",      "SECONDS",
                                            "MILLISECONDS", "MICROSECONDS", "NANOSECONDS"};
  std::string text;
  for (std::size_t i = 0; i < 9; ++i) {
    // Negative amounts are written with their sign (they were dropped, which made
    // INTERVAL '-1 day' a zero interval).
    if (a[i] == 0) continue;
    if (!text.empty()) text += ' ';
    text += T(a[i]) + " " + kUnits[i];
  }
  return interval_of(sqltree::string_literal(text.empty() ? "0 SECOND" : text));
}

}  // namespace lumora::sqlg
