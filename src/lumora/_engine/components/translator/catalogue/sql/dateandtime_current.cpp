// The current time and ISO 8601 texts of the date-and-time chapter: CURRENT_TIMESTAMP (alias
// NOW), FROM_ISO8601_TIMESTAMP and TO_ISO8601.
//
// On DuckDB the current time is truncated to whole seconds. TO_ISO8601 writes a date or
// timestamp as YYYY-MM-DDTHH:MM:SS and an interval as a duration text built from its
// positive fields ("PT0S" when none is positive).

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::dateandtime {

namespace dm = lumora::datamodel;
using catalogue::label;
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using T = DataTypeEnum;

namespace {

constexpr const char* kIsoFormat = "%Y-%m-%dT%H:%M:%S";

NodePtr sqlg_current_timestamp(const sqlg::SqlgBuild& b) {
  NodePtr now = Node::make(Kind::CurrentTimestamp);
  if (b.ctx.base_language != LanguageEnum::DUCKDB) return now;
  return as_timestamp(
      b, Node::make(Kind::TimestampTrunc, {{Key::this_, std::move(now)},
                                           {Key::unit, sqltree::string_literal("second")}}));
}

NodePtr sqlg_from_iso8601_timestamp(const sqlg::SqlgBuild& b) {
  NodePtr v = b.recurse(b.p("string"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return as_timestamp(b, std::move(v));
    case LanguageEnum::TRINO:
      return Node::make(Kind::FromISO8601Timestamp, {{Key::this_, std::move(v)}});
    case LanguageEnum::BIGQUERY:
      return sqlg::sqlg_func("parse_timestamp",
                             {sqltree::string_literal(kIsoFormat), std::move(v)});
    default:
      return Node::make(Kind::UnixToTime, {{Key::this_, std::move(v)}});
  }
}

// P[nY][nM][nD]T[nH][nM][nS] of the positive fields; "PT0S" when none is positive.
NodePtr to_iso8601_interval(const sqlg::SqlgBuild& b, const NodePtr& v) {
  static const std::pair<const char*, const char*> fields[] = {
      {"year", "Y"}, {"month", "M"}, {"day", "D"}, {"hour", "H"}, {"minute", "M"}, {"second", "S"}};
  NodeList pieces{sqltree::string_literal("P")};
  for (std::size_t i = 0; i < 6; ++i) {
    if (i == 3) pieces.push_back(sqltree::string_literal("T"));
    NodePtr part = extract_bigint(b, v, fields[i].first);
    NodePtr text = Node::make(
        Kind::Concat, {{Key::expressions, NodeList{sqltree::cast(part, data_type(b, "VARCHAR")),
                                                   sqltree::string_literal(fields[i].second)}}});
    pieces.push_back(
        sqltree::case_({{sqltree::binary(Kind::GT, part, sqltree::number_literal(0)), text}},
                       sqltree::string_literal("")));
  }
  NodePtr joined = Node::make(Kind::Concat, {{Key::expressions, std::move(pieces)}});
  NodePtr nulled = Node::make(Kind::Nullif, {{Key::this_, std::move(joined)},
                                             {Key::expression, sqltree::string_literal("PT")}});
  return Node::make(Kind::Coalesce,
                    {{Key::this_, std::move(nulled)},
                     {Key::expressions, NodeList{sqltree::string_literal("PT0S")}}});
}

NodePtr sqlg_to_iso8601(const sqlg::SqlgBuild& b) {
  NodePtr v = b.recurse(b.p("value"));
  const LanguageEnum lang = b.ctx.base_language;
  if (lang == LanguageEnum::TRINO) return sqlg::sqlg_func("to_iso8601", {std::move(v)});
  if (b.gto(b.p("value"))->is_interval()) return to_iso8601_interval(b, v);
  NodePtr format = sqltree::string_literal(kIsoFormat);
  if (lang == LanguageEnum::BIGQUERY) return sqlg::sqlg_func("format_timestamp", {format, v});
  if (lang == LanguageEnum::DATAFUSION) {
    return Node::make(Kind::ToChar, {{Key::this_, std::move(v)}, {Key::format, std::move(format)}});
  }
  return Node::make(Kind::TimeToStr,
                    {{Key::this_, std::move(v)}, {Key::format, std::move(format)}});
}

// --- catalogue entries -------------------------------------------------------------------

void register_current_timestamp() {
  dm::FunctionConfig fn;
  fn.name = "CURRENT_TIMESTAMP";
  fn.aliases = std::vector<std::string>{"NOW"};
  fn.category = FunctionCategoryEnum::METAPROGRAMMING_NON_DETERMINISTIC;
  fn.templates.set(LanguageEnum::SQL, std::string("current_timestamp"));
  fn.templates.set(LanguageEnum::DUCKDB, std::string("date_trunc('second', NOW())::TIMESTAMP"));
  fn.positions = std::vector<std::string>{};
  fn.evaluation_kind = std::vector<EvaluationKindEnum>{};
  fn.inference_mode = InferenceModeEnum::STATIC;
  fn.sqlglot_builder = &sqlg_current_timestamp;
  dm::add_signature(fn.signatures, {T::TIMESTAMP});
  fn.doc = catalogue::function_doc(
      "Returns the current date and time.", std::nullopt, {},
      dm::DocSignature{{}, {"TIMESTAMP", "The current timestamp at execution time"}},
      catalogue::note_lines({"- Returns current date and time as a TIMESTAMP",
                             "- Non-deterministic: value changes each time it is evaluated",
                             "- Useful for recording when data was processed", "- Alias: NOW",
                             "- Execution time depends on when the query runs",
                             "- Use with caution in features that require reproducibility"}));
  fn.examples = catalogue::example_list({
      {"EXTRACT(YEAR FROM @eval_as_literal(CURRENT_TIMESTAMP()))",
       "2026",
       {"2026", T::BIGINT},
       "Get current timestamp (non-deterministic, example output)"},
  });
  dm::register_function(std::move(fn));
}

void register_from_iso8601_timestamp() {
  dm::FunctionConfig fn;
  fn.name = "FROM_ISO8601_TIMESTAMP";
  fn.category = FunctionCategoryEnum::DATE_AND_TIME_PARSING_AND_CONSTRUCTION;
  fn.templates.set(LanguageEnum::DUCKDB, std::string("{{ tplexpr(p('string')) }}::TIMESTAMP"));
  fn.templates.set(LanguageEnum::TRINO,
                   std::string("FROM_ISO8601_TIMESTAMP({{ tplexpr(p('string')) }})"));
  fn.templates.set(LanguageEnum::BIGQUERY,
                   std::string("PARSE_TIMESTAMP('%Y-%m-%dT%H:%M:%S', {{ tplexpr(p('string')) }})"));
  fn.templates.set(LanguageEnum::DATAFUSION,
                   std::string("to_timestamp({{ tplexpr(p('string')) }})"));
  catalogue::set_positions(fn, {{"string", EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::STATIC;
  fn.sqlglot_builder = &sqlg_from_iso8601_timestamp;
  dm::add_signature(fn.signatures, {T::VARCHAR, T::TIMESTAMP});
  fn.doc = catalogue::function_doc(
      "Returns a timestamp from the given ISO 8601 string.", 605, {},
      dm::DocSignature{{{"string", "VARCHAR", "An ISO 8601 formatted timestamp string"}},
                       {"TIMESTAMP", "A TIMESTAMP value parsed from the ISO 8601 string"}},
      catalogue::note_lines(
          {"- Parses ISO 8601 formatted datetime strings",
           "- Format: YYYY-MM-DDTHH:MM:SS or YYYY-MM-DD HH:MM:SS",
           "- Supports timezone information in the input string",
           "- Returns NULL if the string is not valid ISO 8601 format",
           "- Useful for converting standardized datetime strings to timestamps"}));
  fn.examples = trino_skipped_examples({
      {"FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:00')",
       "TIMESTAMP '2024-03-15 10:30:00'",
       {"2024-03-15T10:30:00", T::TIMESTAMP},
       "Parse ISO 8601 timestamp"},
      {"FROM_ISO8601_TIMESTAMP('2024-12-25 14:45:00')",
       "TIMESTAMP '2024-12-25 14:45:00'",
       {"2024-12-25T14:45:00", T::TIMESTAMP},
       "Parse timestamp with space separator"},
  });
  dm::register_function(std::move(fn));
}

const char* const kToIso8601Duckdb = R"(
                {%- if gto(p('value')).is_interval() -%}
        {% set v = tplexpr(p('value')) %}
        {% set y  = 'EXTRACT(year   FROM ' ~ v ~ ')::BIGINT' %}
        {% set mo = 'EXTRACT(month  FROM ' ~ v ~ ')::BIGINT' %}
        {% set d  = 'EXTRACT(day    FROM ' ~ v ~ ')::BIGINT' %}
        {% set h  = 'EXTRACT(hour   FROM ' ~ v ~ ')::BIGINT' %}
        {% set mi = 'EXTRACT(minute FROM ' ~ v ~ ')::BIGINT' %}
        {% set s  = 'EXTRACT(second FROM ' ~ v ~ ')::BIGINT' %}
        COALESCE(
            NULLIF(
                'P'
                || CASE WHEN {{ y  }} > 0 THEN ({{ y  }})::VARCHAR || 'Y' ELSE '' END
                || CASE WHEN {{ mo }} > 0 THEN ({{ mo }})::VARCHAR || 'M' ELSE '' END
                || CASE WHEN {{ d  }} > 0 THEN ({{ d  }})::VARCHAR || 'D' ELSE '' END
                || 'T'
                || CASE WHEN {{ h  }} > 0 THEN ({{ h  }})::VARCHAR || 'H' ELSE '' END
                || CASE WHEN {{ mi }} > 0 THEN ({{ mi }})::VARCHAR || 'M' ELSE '' END
                || CASE WHEN {{ s  }} > 0 THEN ({{ s  }})::VARCHAR || 'S' ELSE '' END,
                'PT'
            ),
            'PT0S'
        )
                {%- else -%}
                strftime({{ tplexpr(p('value')) }}, '%Y-%m-%dT%H:%M:%S')
                {%- endif -%}
)";

void register_to_iso8601() {
  dm::FunctionConfig fn;
  fn.name = "TO_ISO8601";
  fn.category = FunctionCategoryEnum::DATE_AND_TIME_TRUNCATION_AND_FORMATTING;
  fn.templates.set(LanguageEnum::TRINO, std::string("TO_ISO8601({{ tplexpr(p('value')) }})"));
  fn.templates.set(LanguageEnum::BIGQUERY,
                   std::string("FORMAT_TIMESTAMP('%Y-%m-%dT%H:%M:%S', {{ tplexpr(p('value')) }})"));
  fn.templates.set(LanguageEnum::DATAFUSION,
                   std::string("to_char({{ tplexpr(p('value')) }}, '%Y-%m-%dT%H:%M:%S')"));
  fn.templates.set(LanguageEnum::DUCKDB, std::string(kToIso8601Duckdb));
  catalogue::set_positions(fn, {{"value", EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::STATIC;
  fn.sqlglot_builder = &sqlg_to_iso8601;
  dm::add_signature(fn.signatures, {T::DATE, T::VARCHAR});
  dm::add_signature(fn.signatures, {T::TIMESTAMP, T::VARCHAR});
  dm::add_signature(fn.signatures, {T::INTERVAL, T::VARCHAR});
  dm::FunctionDoc doc;
  doc.description = "Returns an ISO 8601 string from the given timestamp or interval.";
  doc.display_order = 510;
  dm::DocSignature dates{{{"value", "DATE | TIMESTAMP", "A DATE or TIMESTAMP value to convert"}},
                         {"VARCHAR", "An ISO 8601 formatted datetime string"}};
  dates.label = "Timestamps and dates";
  dates.category = FunctionCategoryEnum::DATE_AND_TIME_TRUNCATION_AND_FORMATTING;
  dates.description = "Converts a DATE or TIMESTAMP to an ISO 8601 datetime string.";
  dates.sig_notes = catalogue::note_lines(
      {"- Output pattern: `YYYY-MM-DDTHH:MM:SS`",
       "- DATE inputs produce a string with a midnight time component (e.g. `2024-03-15T00:00:00`)",
       "- Inverse of `FROM_ISO8601_TIMESTAMP` when the string matches that format"},
      true);
  dm::DocSignature intervals{{{"value", "INTERVAL", "An INTERVAL value to convert"}},
                             {"VARCHAR", "An ISO 8601 duration string (e.g. 'P1DT4H5M6S')"}};
  intervals.label = "Intervals";
  intervals.category = FunctionCategoryEnum::DATE_AND_TIME_INTERVAL_OPERATIONS;
  intervals.display_order = 925;
  intervals.description = "Returns an ISO 8601 duration string from the given interval.";
  intervals.sig_notes = catalogue::note_lines(
      {"- Output pattern: `P[nY][nM][nD]T[nH][nM][nS]` (the `T` is always present)",
       "- Zero components are omitted; a zero interval returns `PT0S`",
       "- Inverse of `FROM_ISO8601_INTERVAL` when the string matches that format"},
      true);
  doc.signatures = {std::move(dates), std::move(intervals)};
  fn.doc = std::move(doc);
  fn.examples = trino_skipped_examples({
      label("Dates"),
      {"TO_ISO8601(DATE '2024-03-15')",
       "'2024-03-15T00:00:00'",
       {"2024-03-15T00:00:00", T::VARCHAR},
       "Date produces midnight time component"},
      label("Timestamps"),
      {"TO_ISO8601(TIMESTAMP '2024-03-15 10:30:00')",
       "'2024-03-15T10:30:00'",
       {"2024-03-15T10:30:00", T::VARCHAR},
       "Mid-day wall-clock time"},
      {"TO_ISO8601(TIMESTAMP '2024-01-02 00:00:00')",
       "'2024-01-02T00:00:00'",
       {"2024-01-02T00:00:00", T::VARCHAR},
       "Midnight"},
      label("Intervals"),
      {"TO_ISO8601(INTERVAL '1 day 4 hours 5 minutes 6 seconds')",
       "'P1DT4H5M6S'",
       {"P1DT4H5M6S", T::VARCHAR},
       "Day + time components"},
      {"TO_ISO8601(INTERVAL '30 minutes')", "'PT30M'", {"PT30M", T::VARCHAR}, "Pure time duration"},
      {"TO_ISO8601(INTERVAL '0 seconds')", "'PT0S'", {"PT0S", T::VARCHAR}, "Zero interval"},
  });
  dm::register_function(std::move(fn));
}

void load_current() {
  register_current_timestamp();
  register_from_iso8601_timestamp();
  register_to_iso8601();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kModule, kSectionCurrent, &load_current);

}  // namespace lumora::translator::functions::dateandtime
