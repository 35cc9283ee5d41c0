// Unix time of the date-and-time chapter: FROM_UNIXTIME (seconds since 1970-01-01 00:00:00
// UTC to a TIMESTAMP), TO_UNIXTIME (alias EPOCH; a DATE counts as its midnight) and
// INTERVAL_TO_MS (an interval's length in whole milliseconds).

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
using shared::DataTypeEnum;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using T = DataTypeEnum;

namespace {

NodePtr sqlg_from_unixtime(const sqlg::SqlgBuild& b) {
  NodePtr v = b.recurse(b.p("unixtime"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB: {
      // The microseconds since the epoch as a TIMESTAMP: TO_TIMESTAMP would give a
      // TIMESTAMP WITH TIME ZONE, read in the session's zone.
      NodePtr micros = sqltree::binary(Kind::Mul, sqltree::cast(v, data_type(b, "DOUBLE")),
                                       sqltree::number_literal(1000000));
      return sqlg::sqlg_func("make_timestamp", {sqltree::cast(micros, data_type(b, "BIGINT"))});
    }
    case LanguageEnum::TRINO:
      // from_unixtime gives a time stamp with a zone; its UTC wall clock is the TIMESTAMP.
      return sqltree::cast(sqlg::sqlg_func("from_unixtime", {v, sqltree::string_literal("UTC")}),
                           data_type(b, "TIMESTAMP"));
    case LanguageEnum::BIGQUERY:
      return sqlg::sqlg_func("TIMESTAMP_SECONDS", {v});
    default:
      return sqlg::sqlg_func("to_timestamp_seconds", {v});
  }
}

NodePtr sqlg_to_unixtime(const sqlg::SqlgBuild& b) {
  NodePtr v = as_timestamp(b, b.recurse(b.p("timestamp")));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return Node::make(Kind::TimeToUnix, {{Key::this_, v}});
    case LanguageEnum::TRINO:
      return sqlg::sqlg_func("to_unixtime", {v});
    case LanguageEnum::BIGQUERY:
      return Node::make(Kind::UnixSeconds, {{Key::this_, v}});
    default:
      return extract_unit(v, "EPOCH");
  }
}

NodePtr sqlg_interval_to_ms(const sqlg::SqlgBuild& b) {
  NodePtr v = b.recurse(b.p("interval"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return as_bigint(b,
                       sqltree::binary(Kind::Mul, Node::make(Kind::TimeToUnix, {{Key::this_, v}}),
                                       sqltree::number_literal(1000)));
    case LanguageEnum::BIGQUERY: {
      NodePtr instant = sqltree::binary(
          Kind::Add, sqlg::sqlg_func("timestamp_micros", {sqltree::number_literal(0)}), v);
      NodePtr micros = Node::make(Kind::UnixMicros, {{Key::this_, std::move(instant)}});
      return sqltree::cast(sqltree::binary(Kind::Mul, micros, sqltree::number_literal("0.001")),
                           "INT64", "bigquery");
    }
    default:
      return sqlg::sqlg_func("to_milliseconds", {v});
  }
}

dm::FunctionConfig unix_entry(std::string name, FunctionCategoryEnum category, std::string position,
                              dm::SqlglotBuilder builder) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = category;
  catalogue::set_positions(fn, {{std::move(position), EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::STATIC;
  fn.sqlglot_builder = std::move(builder);
  return fn;
}

void register_from_unixtime() {
  dm::FunctionConfig fn =
      unix_entry("FROM_UNIXTIME", FunctionCategoryEnum::DATE_AND_TIME_UNIX_TIME_CONVERSION,
                 "unixtime", &sqlg_from_unixtime);
  fn.templates.set(LanguageEnum::DUCKDB,
                   std::string("MAKE_TIMESTAMP(CAST(CAST({{ tplexpr(p('unixtime')) }} AS DOUBLE) * "
                               "1000000 AS BIGINT))"));
  fn.templates.set(
      LanguageEnum::TRINO,
      std::string("CAST(FROM_UNIXTIME({{ tplexpr(p('unixtime')) }}, 'UTC') AS TIMESTAMP)"));
  fn.templates.set(LanguageEnum::BIGQUERY,
                   std::string("TIMESTAMP_SECONDS({{ tplexpr(p('unixtime')) }})"));
  fn.templates.set(LanguageEnum::DATAFUSION,
                   std::string("to_timestamp_seconds({{ tplexpr(p('unixtime')) }})"));
  dm::add_signature(fn.signatures, {T::BIGINT, T::TIMESTAMP});
  dm::add_signature(fn.signatures, {T::DECIMAL, T::TIMESTAMP});
  fn.doc = catalogue::function_doc(
      "Returns a timestamp from the given unix timestamp (BIGINT representation of the number of "
      "seconds since 1970-01-01 00:00:00 UTC).",
      700, {},
      dm::DocSignature{
          {{"unixtime", "BIGINT", "Unix timestamp (seconds since 1970-01-01 00:00:00 UTC)"}},
          {"TIMESTAMP", "A TIMESTAMP value corresponding to the unix timestamp"}},
      catalogue::note_lines({"- Converts Unix epoch timestamp to TIMESTAMP",
                             "- Input is seconds since January 1, 1970 00:00:00 UTC",
                             "- Accepts BIGINT or DECIMAL values",
                             "- Always returns UTC; compose with UTC_TO_LOCAL() to present a "
                             "UTC-stored instant in a named zone",
                             "- Useful for converting Unix timestamps from external systems",
                             "- Inverse of TO_UNIXTIME"}));
  fn.examples = catalogue::example_list({
      {"FROM_UNIXTIME(1710496200)",
       "TIMESTAMP '2024-03-15 09:50:00'",
       {"2024-03-15T09:50:00", T::TIMESTAMP},
       "Convert Unix seconds to timestamp"},
      {"FROM_UNIXTIME(0)",
       "TIMESTAMP '1970-01-01 00:00:00'",
       {"1970-01-01T00:00:00", T::TIMESTAMP},
       "Unix epoch"},
  });
  dm::register_function(std::move(fn));
}

void register_to_unixtime() {
  dm::FunctionConfig fn =
      unix_entry("TO_UNIXTIME", FunctionCategoryEnum::DATE_AND_TIME_UNIX_TIME_CONVERSION,
                 "timestamp", &sqlg_to_unixtime);
  fn.aliases = std::vector<std::string>{"EPOCH"};
  fn.templates.set(LanguageEnum::DUCKDB,
                   std::string("EPOCH({{ tplexpr(p('timestamp')) }}::TIMESTAMP)"));
  fn.templates.set(LanguageEnum::TRINO,
                   std::string("TO_UNIXTIME(CAST({{ tplexpr(p('timestamp')) }} AS TIMESTAMP))"));
  fn.templates.set(LanguageEnum::BIGQUERY,
                   std::string("UNIX_SECONDS(CAST({{ tplexpr(p('timestamp')) }} AS TIMESTAMP))"));
  fn.templates.set(
      LanguageEnum::DATAFUSION,
      std::string("extract(epoch FROM CAST({{ tplexpr(p('timestamp')) }} AS TIMESTAMP))"));
  dm::add_signature(fn.signatures, {T::DATE, T::DECIMAL});
  dm::add_signature(fn.signatures, {T::TIMESTAMP, T::DECIMAL});
  fn.doc = catalogue::function_doc(
      "Returns a unix timestamp (BIGINT representation of the number of seconds since 1970-01-01 "
      "00:00:00 UTC) from the given date or timestamp.",
      705, {},
      dm::DocSignature{{{"timestamp", "DATE | TIMESTAMP", "A DATE or TIMESTAMP value to convert"}},
                       {"DECIMAL", "Unix timestamp as DECIMAL (seconds since epoch)"}},
      catalogue::note_lines({"- Converts DATE or TIMESTAMP to Unix epoch seconds",
                             "- Returns seconds since January 1, 1970 00:00:00 UTC",
                             "- DATE inputs are treated as midnight (00:00:00) on that day",
                             "- Result is a DECIMAL to preserve sub-second precision",
                             "- Useful for interoperability with systems using Unix timestamps",
                             "- Inverse of FROM_UNIXTIME"}));
  fn.examples = trino_skipped_examples({
      {"TO_UNIXTIME(DATE '2024-03-15')::VARCHAR",
       "'1710460800.0'",
       {"1710460800.0", T::VARCHAR},
       "Date treated as midnight (as text for stable SLT shape)"},
      {"TO_UNIXTIME(DATE '1970-01-01')::VARCHAR",
       "'0.0'",
       {"0.0", T::VARCHAR},
       "Unix epoch date yields 0"},
      {"TO_UNIXTIME(TIMESTAMP '2024-03-15 09:50:00')::VARCHAR",
       "'1710496200.0'",
       {"1710496200.0", T::VARCHAR},
       "Timestamp with time component (as text for stable SLT shape)"},
  });
  dm::register_function(std::move(fn));
}

void register_interval_to_ms() {
  dm::FunctionConfig fn =
      unix_entry("INTERVAL_TO_MS", FunctionCategoryEnum::DATE_AND_TIME_INTERVAL_OPERATIONS,
                 "interval", &sqlg_interval_to_ms);
  fn.templates.set(LanguageEnum::TRINO,
                   std::string("TO_MILLISECONDS({{ tplexpr(p('interval')) }})"));
  fn.templates.set(LanguageEnum::DUCKDB,
                   std::string("CAST(EPOCH({{ tplexpr(p('interval')) }})*1000 AS BIGINT)"));
  fn.templates.set(LanguageEnum::BIGQUERY,
                   std::string("CAST(UNIX_MICROS(TIMESTAMP_MICROS(0) + {{ tplexpr(p('interval')) "
                               "}})*0.001 AS INT64)"));
  fn.templates.set(LanguageEnum::DATAFUSION,
                   std::string("TO_MILLISECONDS({{ tplexpr(p('interval')) }})"));
  dm::add_signature(fn.signatures, {T::INTERVAL, T::BIGINT});
  fn.doc = catalogue::function_doc(
      "Returns the truncated number of milliseconds in the given interval.", 920, {},
      dm::DocSignature{{{"interval", "INTERVAL", "An INTERVAL value to convert"}},
                       {"BIGINT", "The total number of milliseconds as BIGINT"}},
      catalogue::note_lines({"- Converts interval duration to milliseconds",
                             "- Returns truncated millisecond count",
                             "- Useful for duration calculations and comparisons",
                             "- Result is always a whole number (BIGINT)",
                             "- Sub-millisecond precision is truncated, not rounded"}));
  fn.examples = catalogue::example_list({
      {"INTERVAL_TO_MS(INTERVAL_PARSE('1 second'))",
       "1000",
       {"1000", T::BIGINT},
       "Convert 1 second to milliseconds"},
      {"INTERVAL_TO_MS(INTERVAL_PARSE('5 minutes'))",
       "300000",
       {"300000", T::BIGINT},
       "Convert 5 minutes to milliseconds"},
  });
  dm::register_function(std::move(fn));
}

void load_unix() {
  register_from_unixtime();
  register_to_unixtime();
  register_interval_to_ms();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kModule, kSectionUnix, &load_unix);

}  // namespace lumora::translator::functions::dateandtime
