// DATE_PART (alias EXTRACT_FROM_DATE): one component of a DATE, TIMESTAMP or INTERVAL as a
// BIGINT. EXTRACT(unit FROM value) in query text is a DATE_PART call in operator form.
// BigQuery names some parts its own way and computes the day of week (1 = Monday) from a
// formatted date.

#include <string>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::dateandtime {

namespace dm = lumora::datamodel;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;
using T = DataTypeEnum;

namespace {

NodePtr sqlg_date_part(const sqlg::SqlgBuild& b) {
  NodePtr ts = b.recurse(b.p("timestamp"));
  const dm::ExprPtr unit_arg = b.p("unit");
  NodePtr u = b.recurse(unit_arg);
  if (!unit_arg->is_literal()) return sqlg::sqlg_func("date_part", {std::move(u), std::move(ts)});
  const std::string s = unit_str(b, "unit");
  const LanguageEnum lang = b.ctx.base_language;
  if (lang == LanguageEnum::DATAFUSION)
    return sqlg::sqlg_func("date_part", {std::move(u), std::move(ts)});
  if (lang == LanguageEnum::BIGQUERY) {
    if (s == "dow") {
      return sqltree::cast(
          sqlg::sqlg_func("format_date", {sqltree::string_literal("%u"), std::move(ts)}), "INT64",
          "bigquery");
    }
    if (s == "doy") return extract_unit(std::move(ts), "DAYOFYEAR");
    if (s == "yow") return extract_unit(std::move(ts), "ISOYEAR");
    if (s == "week") return extract_unit(std::move(ts), "ISOWEEK");
  }
  return extract_unit(std::move(ts), s);
}

const char* const kDatePartBigquery = R"(
        {% set units_mapping = {'DOY': 'DAYOFYEAR', 'YOW': 'ISOYEAR', 'WEEK': 'ISOWEEK'} %}
        {% set unit = tplexpr(p('unit')) | trim("'") %}
        {% if unit == 'DOW' %}
        CAST(FORMAT_DATE('%u', {{ tplexpr(p('timestamp')) }}) AS INT64)
        {% else %}
        EXTRACT({%- if unit in units_mapping -%}{{ units_mapping[unit] }}{%- else -%}{{ unit }}{%- endif %} FROM {{ tplexpr(p('timestamp')) }})
        {% endif %}
        )";

void register_date_part() {
  dm::FunctionConfig fn;
  fn.name = "DATE_PART";
  fn.aliases = std::vector<std::string>{"EXTRACT_FROM_DATE"};
  fn.category = FunctionCategoryEnum::DATE_AND_TIME_EXTRACTION;
  fn.has_operator_form = true;
  fn.templates.set(LanguageEnum::SQL,
                   std::string("EXTRACT({{ tplexpr(p('unit')) | trim(\"'\") }} FROM {{ "
                               "tplexpr(p('timestamp')) }})"));
  fn.templates.set(LanguageEnum::BIGQUERY, std::string(kDatePartBigquery));
  fn.templates.set(
      LanguageEnum::DATAFUSION,
      std::string("date_part({{ tplexpr(p('unit')) }}, {{ tplexpr(p('timestamp')) }})"));
  catalogue::set_positions(fn, {{"timestamp", EvaluationKindEnum::DYNAMIC_FULL},
                                {"unit", EvaluationKindEnum::DYNAMIC_FULL}});
  fn.evaluation_kind_overrides = dm::EvaluationKindOverrides{
      {LanguageEnum::DATAFUSION, {{"unit", EvaluationKindEnum::COMPILE_TIME}}},
      {LanguageEnum::TRINO, {{"unit", EvaluationKindEnum::COMPILE_TIME}}}};
  fn.sqlglot_builder = &sqlg_date_part;
  for (T value : {T::DATE, T::TIMESTAMP, T::INTERVAL}) {
    dm::add_signature(fn.signatures, {value, T::VARCHAR, T::BIGINT});
  }
  fn.doc = catalogue::function_doc(
      "Returns the part of the given timestamp in the given unit.", 400, {},
      dm::DocSignature{
          {{"timestamp", "DATE", "A DATE, TIMESTAMP, or INTERVAL value"},
           {"unit", "VARCHAR", "The time unit to extract (e.g., 'year', 'month', 'day')"}},
          {"BIGINT", "The extracted component as BIGINT"}},
      catalogue::note_lines(
          {"- Extracts a specific component from a date/time value",
           "- Common units: 'year', 'month', 'day', 'hour', 'minute', 'second'",
           "- Also supports: 'dow' (day of week), 'doy' (day of year), 'week'",
           "- Works with DATE, TIMESTAMP, and INTERVAL types",
           "- Day of week: 1 = Monday, 7 = Sunday",
           "- Useful for grouping by time components or filtering by date parts"}));
  fn.examples = catalogue::example_list({
      {"EXTRACT_FROM_DATE(FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:45'), 'year')",
       "2024",
       {"2024", T::BIGINT},
       "Extract year component"},
      {"EXTRACT_FROM_DATE(FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:45'), 'month')",
       "3",
       {"3", T::BIGINT},
       "Extract month component"},
      {"EXTRACT_FROM_DATE(FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:45'), 'day')",
       "15",
       {"15", T::BIGINT},
       "Extract day component"},
      {"EXTRACT_FROM_DATE(FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:45'), 'hour')",
       "10",
       {"10", T::BIGINT},
       "Extract hour component"},
  });
  dm::register_function(std::move(fn));
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kModule, kSectionPart, &register_date_part);

}  // namespace lumora::translator::functions::dateandtime
