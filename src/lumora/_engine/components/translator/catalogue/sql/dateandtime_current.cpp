// The current time and ISO 8601 texts of the date-and-time chapter: CURRENT_TIMESTAMP (alias
// NOW), FROM_ISO8601_TIMESTAMP and TO_ISO8601.
//
// On DuckDB the current time is truncated to whole seconds. TO_ISO8601 writes a date or
// timestamp as YYYY-MM-DDTHH:MM:SS and an interval as a duration text built from its
// positive fields ("PT0S" when none is positive, NULL for a NULL interval).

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
using sqltree::NodeList;

namespace {

constexpr const char* kIsoFormat = "%Y-%m-%dT%H:%M:%S";

}  // namespace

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

// P[nY][nM][nD]T[nH][nM][nS] of the positive fields; "PT0S" when none is positive. A NULL
// interval makes every field's test false, so the joined text is "PT" too: the fallback is
// written only for a value that is not NULL.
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
  NodePtr zero =
      sqltree::case_({{sqltree::not_(sqltree::is_null(v)), sqltree::string_literal("PT0S")}});
  return Node::make(Kind::Coalesce, {{Key::this_, std::move(nulled)},
                                     {Key::expressions, NodeList{std::move(zero)}}});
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

}  // namespace lumora::translator::functions::dateandtime
