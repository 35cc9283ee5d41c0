// The time-travel chapter: history kept inside a feature's value, read at a point in time.
// SCD_AT_TIME picks, from an array of state records stamped with `time_update`, the one in
// force then; ACCUMULATION_AT_TIME keeps the event records alive then (from `time_create`
// to `time_delete`, both included), with their slowly changing fields read at the same
// point in time. Both are typed by their own rule and denied on DataFusion.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/functions/sql/arithmetic_records.hpp"
#include "lumora/_engine/components/translator/functions/sql/business_records.hpp"
#include "lumora/_engine/components/translator/functions/sql/business_sqlg.hpp"

namespace lumora::translator::functions::business {

namespace dm = lumora::datamodel;
using arith::Examples;
using shared::DataTypeEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;

namespace {

constexpr const char* kHistoricalModule =
    "lumora._engine.components.translator.functions.business.historical";

// The fold over state records by position, as the templates spell it; `finish` is the
// body of its finishing lambda over the state s.
std::string scd_fold_text(std::string_view array, std::string_view finish) {
  return "reduce( " + std::string(array) +
         ", ROW(TIMESTAMP '1970-01-01 01:00:00', NULL), (s, x) -> CASE WHEN ( {{ "
         "tplexpr(p('point_in_time')) }} >= "
         "x[1] AND x[1] > s[1] ) THEN ROW(x[1], x[2]) ELSE ROW(s[1], s[2]) END, s -> " +
         std::string(finish) + " )";
}

struct Entry {
  const char* name;
  const char* history;  // the first position
  dm::FunctionTemplates templates;
  dm::SqlglotBuilder builder;
  int display_order;
  const char* description;
  dm::DocParam history_param;
  dm::DocReturn returns;
  const char* generic_description;
  std::vector<std::string_view> notes;
  dm::ExampleList examples;
};

void register_entry(Entry e) {
  dm::FunctionConfig fn =
      arith::function_record(e.name, FunctionCategoryEnum::BUSINESS_TIME_TRAVEL,
                             {e.history, "point_in_time"}, InferenceModeEnum::DYNAMIC);
  fn.denylist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  fn.templates = std::move(e.templates);
  fn.sqlglot_builder = std::move(e.builder);
  dm::DocSignature signature{
      {std::move(e.history_param), dm::DocParam{"point_in_time", "TIMESTAMP", "Point in time"}},
      std::move(e.returns)};
  dm::DocGenericType generic{"T", dm::DocGenericTypeFamily::CUSTOM};
  generic.description = e.generic_description;
  signature.generics_types = {std::move(generic)};
  register_documented(std::move(fn), e.description, e.display_order, std::move(signature), e.notes,
                      std::move(e.examples));
}

void load_historical() {
  register_entry(Entry{
      "SCD_AT_TIME",
      "scd",
      dm::FunctionTemplates{
          {LanguageEnum::TRINO,
           "CAST(" + scd_fold_text("{{ tplexpr(p('scd')) }}", "s") + " AS {{ gt(identifier) }})"},
          {LanguageEnum::DUCKDB,
           "( SELECT _row FROM UNNEST({{ tplexpr(p('scd')) }}) AS t(_row) WHERE {{ "
           "tplexpr(p('point_in_time')) }} >= "
           "_row['time_update'] ORDER BY _row['time_update'] DESC LIMIT 1 )"}},
      &sqlg_scd_at_time,
      100,
      "Returns the state of an SCD (slowly changing dimension) value at the given point in time.",
      dm::DocParam{"scd", "ARRAY<T>", "Array of state records"},
      dm::DocReturn{"T", "State record value at point in time"},
      "State record: ROW<time_update: TIMESTAMP, ...>",
      {"SCD (Slowly Changing Dimension) tracks values that change over time",
       "Each record has a time_update timestamp and a value",
       "Returns the most recent value where time_update <= point_in_time",
       "If no records exist before point_in_time, returns NULL",
       "Useful for historical analysis and time travel queries",
       "Commonly used for tracking customer attributes, prices, or configurations over time"},
      Examples()
          .ex("SCD_AT_TIME(ARRAY[ROW(TIMESTAMP '2022-01-01 00:00:00' AS time_update, 'A' AS "
              "value), ROW(TIMESTAMP "
              "'2022-06-01 00:00:00' AS time_update, 'B' AS value)], TIMESTAMP '2022-03-01 "
              "00:00:00')[value]",
              "'A'", "A", DataTypeEnum::VARCHAR, "Value at a timestamp between two SCD updates")
          .ex("SCD_AT_TIME(ARRAY[ROW(TIMESTAMP '2022-01-01' AS time_update, 'A' AS value)], "
              "TIMESTAMP "
              "'2021-01-01')[value]",
              "NULL::VARCHAR", "NULL", DataTypeEnum::VARCHAR,
              "NULL when the point in time is before the first history row")
          .take()});

  // The first line is an SQL line comment (it lists the record's fields and whether each
  // is slowly changing), so the line break after it must stay; the fields are written there
  // through comment_text, on one line, so no field name can end the comment. A field is
  // read under its quoted name (`wi`): a field name is user text and must not become SQL.
  const std::string fields = "gto(p('accumulation')).get_array_inner_type().get_row_inner_type()";
  const std::string accumulation =
      "-- {% for row_field in " + fields +
      " %}{{ comment_text(row_field) }} => {{ row_field.field_type.is_scd() }}, {% endfor %}\n"
      "CAST({% if language == LanguageEnum.DUCKDB %}LIST_TRANSFORM{% else %}TRANSFORM{% endif %}( "
      "filter( {{ tplexpr(p('accumulation')) }}, x -> {{ tplexpr(p('point_in_time')) }} "
      "BETWEEN x.time_create AND COALESCE(x.time_delete, TIMESTAMP '2999-12-31 23:59:59') ), "
      "x -> ROW( {% for row_field in " +
      fields + " %} {% if row_field.field_type.is_scd() %} " +
      scd_fold_text("x.{{ wi(row_field.name) }}", "s[2]") +
      " {% else %} x.{{ wi(row_field.name) }} {% endif %} {{ ', ' if not loop.last }} "
      "{% endfor %} ) ) AS {{ gt(identifier) }})";
  register_entry(
      Entry{"ACCUMULATION_AT_TIME",
            "accumulation",
            // DuckDB and Trino only: the other dialects have no template (a coded refusal).
            dm::FunctionTemplates{{LanguageEnum::DUCKDB, accumulation},
                                  {LanguageEnum::TRINO, accumulation}},
            &sqlg_accumulation_at_time,
            200,
            "Returns the state of an accumulation of events at the given point in time.",
            dm::DocParam{"accumulation", "ARRAY<T>", "Array of event records"},
            dm::DocReturn{"ARRAY<T>", "Array of event records at point in time"},
            "Event record: ROW<time_create: TIMESTAMP, time_update: TIMESTAMP, time_delete: "
            "TIMESTAMP, ...>",
            {"Accumulation tracks records that exist during time ranges",
             "Each record has time_create (when created) and time_delete (when deleted, NULL if "
             "still active)",
             "Returns all records where point_in_time is between time_create and time_delete",
             "For records with SCD fields, resolves those fields to their values at point_in_time",
             "Useful for temporal tables, event logs, and tracking entity states over time",
             "Supports nested SCD values within accumulation records",
             "Returns empty array if no records were active at the specified time"},
            Examples()
                .ex("ACCUMULATION_AT_TIME(ARRAY[ROW(10 AS order_id, TIMESTAMP '2022-05-05 "
                    "15:52:06' AS time_create, "
                    "TIMESTAMP '2022-05-05 15:52:06' AS time_update, NULL(TIMESTAMP) AS "
                    "time_delete)], TIMESTAMP "
                    "'2022-05-06 15:50:00')[order_id]",
                    "ARRAY[10]::ARRAY(BIGINT)", "[10]", DataTypeEnum::ARRAYBIGINT,
                    "Order ids active at the reference time")
                .ex("ACCUMULATION_AT_TIME(ARRAY[ROW(10 AS order_id, TIMESTAMP '2022-05-05' AS "
                    "time_create, TIMESTAMP "
                    "'2022-05-05' AS time_update, TIMESTAMP '2022-05-06' AS time_delete)], "
                    "TIMESTAMP '2022-05-07')[order_id]",
                    "ARRAY[]::ARRAY(BIGINT)", "[]", DataTypeEnum::ARRAYBIGINT,
                    "Empty when the reference time is after time_delete")
                .take()});
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kHistoricalModule, "historical", &load_historical);

}  // namespace lumora::translator::functions::business
