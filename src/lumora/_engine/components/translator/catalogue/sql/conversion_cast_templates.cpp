// The cast templates of the SQL-template road, kept in pre-format form and completed once
// per entry: the generic cast, the DuckDB interval-as-words text, and the dialect cases
// for rows, arrays of rows and JSON targets. The target type is the type that the
// `as_type` literal holds (`get_value_type`); the literal's own type is TYPE.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/conversion.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::functions {

namespace {

constexpr std::string_view kSimpleCast =
    "%(fn)s({{ tplexpr(p('expr')) }} AS {{ tplexpr(p('as_type')) }})";

// The units of the interval spelling. DuckDB's millisecond and microsecond parts count
// the whole seconds as well, so those two take only what the next larger unit leaves.
struct IntervalUnit {
  std::string_view unit;
  bool below_larger_unit;
};
constexpr IntervalUnit kIntervalUnits[] = {
    {"year", false},   {"month", false},  {"day", false},        {"hour", false},
    {"minute", false}, {"second", false}, {"millisecond", true}, {"microsecond", true}};

// The interval spelled as words: the eight unit terms joined by blanks, every run of
// blanks collapsed to one (the 'g' option: zero units in between leave several) and the
// ends trimmed. A NULL interval stays NULL.
std::string interval_to_varchar_duckdb() {
  std::string terms;
  for (const IntervalUnit& u : kIntervalUnits) {
    const std::string unit(u.unit);
    const std::string part = "extract(" + unit + " FROM {{ v }})";
    const std::string count = u.below_larger_unit ? "(" + part + " %% 1000)" : part;
    terms += ", CASE WHEN " + count + "::BIGINT != 0 THEN " + count +
             "::VARCHAR || CASE WHEN abs(" + count + "::BIGINT) = 1 THEN ' " + unit + "' ELSE ' " +
             unit + "s' END ELSE '' END";
  }
  return "{%%- set v = tplexpr(p('expr')) -%%}\n"
         "            CASE WHEN {{ v }} IS NULL THEN NULL ELSE trim(regexp_replace(concat_ws(' '" +
         terms + "), '\\s+', ' ', 'g')) END";
}

const std::string& duckdb_specific_cast() {
  static const std::string text =
      "            {%%- if gto(p('expr')).is_interval() and tplexpr(p('as_type'))=='VARCHAR' "
      "-%%}\n"
      "            /* Convert INTERVAL to VARCHAR */\n"
      "            " +
      interval_to_varchar_duckdb() +
      "\n"
      "            {%%- elif gto(p('expr')).is_row() -%%}\n"
      "            %(fn)s(row({%%- for type_source in gto(p('expr')).fields -%%}\n"
      "                {{ tplexpr(p('expr')) }}[{{ sql_string(dtn(type_source.name)) }}]{{ ', ' if "
      "not "
      "loop.last }}\n"
      "            {%%- endfor -%%}) AS {{ tplexpr(p('as_type')) }})\n"
      "            {%%- elif gto(p('expr')).is_array_of_rows() -%%}\n"
      "            %(fn)s(list_zip({%%- for type_source in "
      "gto(p('expr')).get_array_inner_type().get_row_inner_type() -%%}[item.{{ "
      "wi(type_source.name|lower) }} FOR item IN {{ tplexpr(p('expr')) }}]{{ ', ' if not "
      "loop.last }}\n"
      "            {%%- endfor -%%}) AS {{ tplexpr(p('as_type')) }})\n"
      "            {%%- else -%%}\n"
      "                %(fallback)s\n"
      "            {%%- endif -%%}";
  return text;
}

constexpr std::string_view kTrinoSpecificCast = "%(fallback)s";

constexpr std::string_view kBigQuerySpecificCast =
    "            {%%- if p('as_type').get_value_type().is_json() -%%}\n"
    "            TO_JSON_STRING({{ tplexpr(p('expr')) }})\n"
    "            {%%- else -%%}\n"
    "            %(fallback)s\n"
    "            {%%- endif -%%}";

constexpr std::string_view kDataFusionSpecificCast =
    "            {%%- if p('as_type').get_value_type().is_json() -%%}\n"
    "            CAST({{ tplexpr(p('expr')) }} AS VARCHAR)\n"
    "            {%%- elif gto(p('expr')).is_row() -%%}\n"
    "            {# DF cannot rename STRUCT fields via CAST; rebuild with target names. #}\n"
    "            NAMED_STRUCT({%%- for type_source, type_target in "
    "zip(gto(p('expr')).get_row_inner_type(), p('as_type').get_value_type().get_row_inner_type()) "
    "-%%}\n"
    "            {{ sql_string(type_target.name|lower) }}, CAST({{ tplexpr(p('expr')) }}[{{ "
    "sql_string(type_source.name|lower) }}] AS {{ "
    "type_target.field_type.serialize(language=LanguageEnum.DATAFUSION) }}){{ ', ' if not "
    "loop.last }}\n"
    "            {%%- endfor -%%})\n"
    "            {%%- elif gto(p('expr')).is_array_of_rows() -%%}\n"
    "            array_transform({{ tplexpr(p('expr')) }}, (x) -> NAMED_STRUCT({%%- for "
    "type_source, type_target in "
    "zip(gto(p('expr')).get_array_inner_type().get_row_inner_type(), "
    "p('as_type').get_value_type().get_array_inner_type().get_row_inner_type()) -%%}\n"
    "            {{ sql_string(type_target.name|lower) }}, CAST(x[{{ "
    "sql_string(type_source.name|lower) }}] AS {{ "
    "type_target.field_type.serialize(language=LanguageEnum.DATAFUSION) }}){{ ', ' if not "
    "loop.last }}\n"
    "            {%%- endfor -%%}))\n"
    "            {%%- else -%%}\n"
    "            %(fallback)s\n"
    "            {%%- endif -%%}";

std::string dialect_cast(std::string_view specific, std::string_view fallback_fn) {
  return percent_format(specific, {{"fallback", simple_cast_template(fallback_fn)}});
}

}  // namespace

std::string percent_format(std::string_view text,
                           const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    const std::size_t close = text.find(")s", i);
    if (i + 1 >= text.size() || text[i + 1] != '(' || close == std::string_view::npos) {
      throw shared::ApplicationException(
          "TEMPLATE-FORMAT-INVALID",
          "A pre-format template has a '%' that is neither '%%' nor a named place.");
    }
    const std::string_view name = text.substr(i + 2, close - i - 2);
    const auto found = std::find_if(values.begin(), values.end(),
                                    [name](const auto& entry) { return entry.first == name; });
    if (found == values.end()) {
      throw shared::ApplicationException(
          "TEMPLATE-FORMAT-KEY-MISSING",
          "A pre-format template names the place '" + std::string(name) + "' without a value.");
    }
    out += found->second;
    i = close + 1;
  }
  return out;
}

std::string simple_cast_template(std::string_view fn) {
  return percent_format(kSimpleCast, {{"fn", std::string(fn)}});
}

// The row and array-of-rows branches cast with the entry's own function, so that a
// TRY_CAST of a row gives NULL where a field cannot convert.
std::string duckdb_cast_template(std::string_view fallback_fn) {
  return percent_format(duckdb_specific_cast(), {{"fallback", simple_cast_template(fallback_fn)},
                                                 {"fn", std::string(fallback_fn)}});
}
std::string trino_cast_template(std::string_view fallback_fn) {
  return dialect_cast(kTrinoSpecificCast, fallback_fn);
}
std::string bigquery_cast_template(std::string_view fallback_fn) {
  return dialect_cast(kBigQuerySpecificCast, fallback_fn);
}
std::string datafusion_cast_template(std::string_view fallback_fn) {
  return dialect_cast(kDataFusionSpecificCast, fallback_fn);
}

}  // namespace lumora::translator::functions
