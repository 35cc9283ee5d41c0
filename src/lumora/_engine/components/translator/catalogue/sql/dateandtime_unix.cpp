// Unix time of the date-and-time chapter: FROM_UNIXTIME (seconds since 1970-01-01 00:00:00
// UTC to a TIMESTAMP), TO_UNIXTIME (alias EPOCH; a DATE counts as its midnight) and
// INTERVAL_TO_MS (an interval's length in whole milliseconds).

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/conversion.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::dateandtime {

using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;

namespace {

// The microseconds since the epoch of `v` seconds as a BIGINT, as DuckDB casts their DOUBLE:
// to the nearest, a tie to even, which `tie_to_even` writes out for a dialect whose rounding
// of a tie (away from zero or up) differs.
NodePtr epoch_micros(const sqlg::SqlgBuild& b, const NodePtr& v, bool tie_to_even) {
  NodePtr micros = sqltree::binary(Kind::Mul, sqltree::cast(v, data_type(b, "DOUBLE")),
                                   sqltree::number_literal(1000000));
  if (tie_to_even)
    micros = sqlg_tie_to_even(micros, micros, sqlg::sqlg_func("round", {micros->copy()}));
  return sqltree::cast(std::move(micros), data_type(b, "BIGINT"));
}

}  // namespace

NodePtr sqlg_from_unixtime(const sqlg::SqlgBuild& b) {
  NodePtr v = b.recurse(b.p("unixtime"));
  const datamodel::TypePtr type = b.gto(b.p("unixtime"));
  const bool decimal = type && type->is_decimal();
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB: {
      // The microseconds since the epoch as a TIMESTAMP: TO_TIMESTAMP would give a
      // TIMESTAMP WITH TIME ZONE, read in the session's zone.
      return sqlg::sqlg_func("make_timestamp", {epoch_micros(b, v, false)});
    }
    case LanguageEnum::TRINO:
      if (decimal) {
        // from_unixtime keeps milliseconds only: a DECIMAL's microseconds, rounded as
        // DuckDB's are, are added to the epoch.
        return sqltree::anonymous("date_add",
                                  {sqltree::string_literal("microsecond"), epoch_micros(b, v, true),
                                   sqltree::cast(sqltree::string_literal("1970-01-01 00:00:00"),
                                                 data_type(b, "TIMESTAMP"))});
      }
      // from_unixtime gives a time stamp with a zone; its UTC wall clock is the TIMESTAMP.
      return sqltree::cast(sqlg::sqlg_func("from_unixtime", {v, sqltree::string_literal("UTC")}),
                           data_type(b, "TIMESTAMP"));
    default:
      break;
  }
  // BigQuery's TIMESTAMP_SECONDS takes only an integer and DataFusion's to_timestamp_seconds
  // keeps whole seconds: a DECIMAL keeps its fraction of a second as DuckDB's does, through
  // the microseconds of its DOUBLE, rounded to the nearest as DuckDB's cast is (a tie of half
  // a microsecond to even).
  const bool bigquery = b.ctx.base_language == LanguageEnum::BIGQUERY;
  if (decimal) {
    return sqlg::sqlg_func(bigquery ? "TIMESTAMP_MICROS" : "to_timestamp_micros",
                           {epoch_micros(b, v, true)});
  }
  return sqlg::sqlg_func(bigquery ? "TIMESTAMP_SECONDS" : "to_timestamp_seconds", {v});
}

NodePtr sqlg_to_unixtime(const sqlg::SqlgBuild& b) {
  NodePtr v = as_timestamp(b, b.recurse(b.p("timestamp")));
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return Node::make(Kind::TimeToUnix, {{Key::this_, v}});
    case LanguageEnum::TRINO:
      // Trino reads a TIMESTAMP given to to_unixtime in the session's time zone: the time
      // stamp is taken as UTC, as FROM_UNIXTIME writes it and as the other dialects read it.
      return sqlg::sqlg_func(
          "to_unixtime", {sqlg::sqlg_func("with_timezone", {v, sqltree::string_literal("UTC")})});
    case LanguageEnum::BIGQUERY:
      // UNIX_SECONDS drops the fraction of a second that DuckDB's EPOCH keeps.
      return sqltree::binary(Kind::Div, Node::make(Kind::UnixMicros, {{Key::this_, v}}),
                             sqltree::number_literal(1000000));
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

}  // namespace lumora::translator::functions::dateandtime
