// Time-zone shifts of the date-and-time chapter. Timestamps are stored naive, their fields
// UTC wall time: UTC_TO_LOCAL presents such an instant in a named zone, LOCAL_TO_UTC reads a
// naive value as wall time in a zone and gives the naive UTC wall time of the same instant.
// The zone text goes to the engine unchanged.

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

constexpr const char* kWallClock = "%Y-%m-%d %H:%M:%S";

NodePtr at_zone(NodePtr value, NodePtr zone) {
  return Node::make(Kind::AtTimeZone,
                    {{Key::this_, std::move(value)}, {Key::zone, std::move(zone)}});
}

// DataFusion: the shifted value read back through its wall-clock text, so that the result is
// a whole-second timestamp without zone; NULL stays NULL.
NodePtr datafusion_wall_clock(const NodePtr& ts, NodePtr shifted) {
  NodePtr text = Node::make(Kind::ToChar, {{Key::this_, std::move(shifted)},
                                           {Key::format, sqltree::string_literal(kWallClock)}});
  NodePtr back =
      sqlg::sqlg_func("to_timestamp", {std::move(text), sqltree::string_literal(kWallClock)});
  return sqltree::case_({{sqltree::is_null(ts), sqltree::null()}}, std::move(back));
}

NodePtr sqlg_utc_to_local(const sqlg::SqlgBuild& b) {
  NodePtr ts = b.recurse(b.p("timestamp"));
  NodePtr tz = b.recurse(b.p("timezone"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return at_zone(at_zone(ts, sqltree::string_literal("UTC")), tz);
    case LanguageEnum::DATAFUSION:
      return datafusion_wall_clock(ts, at_zone(at_zone(ts, sqltree::string_literal("UTC")), tz));
    case LanguageEnum::TRINO:
      return sqlg::sqlg_func("at_timezone", {ts, tz});
    default:
      return Node::make(Kind::Datetime, {{Key::this_, ts}, {Key::expression, tz}});
  }
}

NodePtr sqlg_local_to_utc(const sqlg::SqlgBuild& b) {
  NodePtr ts = b.recurse(b.p("timestamp"));
  NodePtr tz = b.recurse(b.p("timezone"));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return at_zone(at_zone(ts, tz), sqltree::string_literal("UTC"));
    case LanguageEnum::DATAFUSION:
      return datafusion_wall_clock(ts, at_zone(at_zone(ts, tz), sqltree::string_literal("UTC")));
    case LanguageEnum::TRINO:
      return as_timestamp(
          b, sqlg::sqlg_func("at_timezone", {sqlg::sqlg_func("with_timezone", {ts, tz}),
                                             sqltree::string_literal("UTC")}));
    default: {
      NodePtr local =
          Node::make(Kind::Timestamp,
                     {{Key::this_, sqltree::cast(ts, data_type(b, "STRING"))}, {Key::zone, tz}});
      return Node::make(Kind::Datetime, {{Key::this_, std::move(local)},
                                         {Key::expression, sqltree::string_literal("UTC")}});
    }
  }
}

struct ZoneEntry {
  const char* name;
  NodePtr (*builder)(const sqlg::SqlgBuild&);
  const char* duckdb_template;
  const char* trino_template;
  const char* bigquery_template;
  const char* description;
  int display_order;
  dm::DocSignature signature;
  std::vector<std::string_view> notes;
  std::vector<catalogue::ExampleRow> examples;
};

void register_zone(const ZoneEntry& e) {
  dm::FunctionConfig fn;
  fn.name = e.name;
  fn.category = FunctionCategoryEnum::DATE_AND_TIME_TIMEZONE_CONVERSION;
  fn.templates.set(LanguageEnum::DUCKDB, std::string(e.duckdb_template));
  fn.templates.set(LanguageEnum::DATAFUSION, std::string(e.duckdb_template));
  fn.templates.set(LanguageEnum::TRINO, std::string(e.trino_template));
  fn.templates.set(LanguageEnum::BIGQUERY, std::string(e.bigquery_template));
  catalogue::set_positions(fn, {{"timestamp", EvaluationKindEnum::DYNAMIC_FULL},
                                {"timezone", EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  fn.sqlglot_builder = e.builder;
  dm::add_signature(fn.signatures, {T::TIMESTAMP, T::VARCHAR, T::TIMESTAMP});
  fn.doc = catalogue::function_doc(e.description, e.display_order, {}, e.signature,
                                   catalogue::note_lines(e.notes));
  fn.examples = trino_skipped_examples(e.examples);
  dm::register_function(std::move(fn));
}

void load_zones() {
  register_zone(
      {"UTC_TO_LOCAL",
       &sqlg_utc_to_local,
       "({{ tplexpr(p('timestamp')) }} AT TIME ZONE 'UTC') AT TIME ZONE {{ tplexpr(p('timezone')) "
       "}}",
       "AT_TIMEZONE({{ tplexpr(p('timestamp')) }}, {{ tplexpr(p('timezone')) }})",
       "DATETIME({{ tplexpr(p('timestamp')) }}, {{ tplexpr(p('timezone')) }})",
       "Interprets a naive UTC TIMESTAMP as an instant and returns it in the given timezone "
       "(TIMESTAMPTZ).",
       805,
       dm::DocSignature{
           {{"timestamp", "TIMESTAMP", "Naive TIMESTAMP whose fields are UTC wall time"},
            {"timezone", "VARCHAR",
             "Target IANA timezone name ('Europe/Paris') or fixed-offset name "
             "('Etc/GMT-2' for UTC+2; sign is POSIX-inverted)"}},
           {"TIMESTAMPTZ", "The same instant expressed with the target zone"}},
       {"- The first argument must be a naive TIMESTAMP (not TIMESTAMPTZ); its fields are read as "
        "UTC.",
        "- Accepts IANA timezone names ('Europe/Paris', 'America/New_York') or fixed-offset names "
        "('Etc/GMT-2' for UTC+2, 'Etc/GMT+5' for UTC-5)",
        "- Note: the sign in 'Etc/GMT±N' is POSIX-inverted — 'Etc/GMT-2' means UTC+2",
        "- The return type is TIMESTAMPTZ(3)",
        "- Propagates NULL: if the input is NULL the result is NULL",
        "- Inverse direction (local wall time → UTC naive storage) uses LOCAL_TO_UTC()"},
       {{"UTC_TO_LOCAL(TIMESTAMP '2024-03-15 09:50:00', 'Europe/Paris')",
         "TIMESTAMPTZ '2024-03-15 10:50:00'",
         {"2024-03-15T10:50:00", T::TIMESTAMP},
         "UTC to Paris (CET, UTC+1 in March)"},
        {"UTC_TO_LOCAL(TIMESTAMP '2024-03-15 09:50:00', 'America/New_York')",
         "TIMESTAMPTZ '2024-03-15 05:50:00'",
         {"2024-03-15T05:50:00", T::TIMESTAMP},
         "UTC to New York (EDT, UTC-4 in March)"},
        {"UTC_TO_LOCAL(NULL(TIMESTAMP), 'Europe/Paris')",
         "NULL::TIMESTAMPTZ",
         {"NULL", T::TIMESTAMP},
         "NULL propagates"}}});
  register_zone(
      {"LOCAL_TO_UTC",
       &sqlg_local_to_utc,
       "({{ tplexpr(p('timestamp')) }} AT TIME ZONE {{ tplexpr(p('timezone')) }}) AT TIME ZONE "
       "'UTC'",
       "CAST(AT_TIMEZONE(WITH_TIMEZONE({{ tplexpr(p('timestamp')) }}, {{ tplexpr(p('timezone')) "
       "}}), "
       "'UTC') AS TIMESTAMP)",
       "DATETIME(TIMESTAMP(CAST({{ tplexpr(p('timestamp')) }} AS STRING), {{ "
       "tplexpr(p('timezone')) "
       "}}), 'UTC')",
       "Treats a naive TIMESTAMP as local wall time in the given zone and returns the same instant "
       "as "
       "a naive UTC TIMESTAMP.",
       800,
       dm::DocSignature{{{"timestamp", "TIMESTAMP",
                          "Naive TIMESTAMP whose fields are local wall time in the named zone"},
                         {"timezone", "VARCHAR",
                          "IANA timezone name ('Europe/Paris') or fixed-offset name ('Etc/GMT-2' "
                          "for UTC+2; sign is POSIX-inverted)"}},
                        {"TIMESTAMP", "UTC wall time for that instant (naive TIMESTAMP)"}},
       {"- The first argument must be a naive TIMESTAMP (not TIMESTAMPTZ); pair with "
        "MAKE_TIMESTAMP() when building from calendar parts.",
        "- Accepts the same timezone names as UTC_TO_LOCAL()",
        "- Note: the sign in 'Etc/GMT±N' is POSIX-inverted — 'Etc/GMT-2' means UTC+2",
        "- Propagates NULL when the timestamp is NULL",
        "- Presentation of a UTC-stored instant in a zone uses UTC_TO_LOCAL()"},
       {{"LOCAL_TO_UTC(MAKE_TIMESTAMP(ROW(2024 AS year, 3 AS month, 15 AS day, 14 AS hour, 30 AS "
         "minute, 45 AS second)), 'Europe/Paris')",
         "TIMESTAMP '2024-03-15 13:30:45'",
         {"2024-03-15T13:30:45", T::TIMESTAMP},
         "Local Paris wall time → UTC (CET = UTC+1 in March)"},
        {"LOCAL_TO_UTC(TIMESTAMP '2024-03-15 14:30:00', 'America/New_York')",
         "TIMESTAMP '2024-03-15 18:30:00'",
         {"2024-03-15T18:30:00", T::TIMESTAMP},
         "Local New York wall time → UTC (EDT, UTC-4 in March)"},
        {"LOCAL_TO_UTC(NULL(TIMESTAMP), 'Europe/Paris')",
         "NULL::TIMESTAMP",
         {"NULL", T::TIMESTAMP},
         "NULL propagates"}}});
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kModule, kSectionZones, &load_zones);

}  // namespace lumora::translator::functions::dateandtime
