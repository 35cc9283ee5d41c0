// Time-zone shifts of the date-and-time chapter. Timestamps are stored naive, their fields
// UTC wall time: UTC_TO_LOCAL presents such an instant in a named zone, LOCAL_TO_UTC reads a
// naive value as wall time in a zone and gives the naive UTC wall time of the same instant.
// The zone text goes to the engine unchanged.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::dateandtime {

using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;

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

}  // namespace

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
      // BigQuery keeps a zone-less timestamp as a TIMESTAMP read at UTC: the zone's wall
      // clock (a DATETIME) is read back so, that it compares, orders and extracts as the
      // other timestamps of the query do.
      return Node::make(
          Kind::Timestamp,
          {{Key::this_, Node::make(Kind::Datetime, {{Key::this_, ts}, {Key::expression, tz}})}});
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
    default:
      // The UTC wall clock of the value (a DATETIME) read as wall time in the zone gives the
      // instant, BigQuery's TIMESTAMP, as the other zone-less timestamps of the query are.
      return Node::make(
          Kind::Timestamp,
          {{Key::this_, Node::make(Kind::Datetime, {{Key::this_, ts}})}, {Key::zone, tz}});
  }
}

}  // namespace lumora::translator::functions::dateandtime
