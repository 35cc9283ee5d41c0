// MAKE_DATE and MAKE_TIMESTAMP: a DATE or a naive TIMESTAMP built from one ROW whose named
// fields are the parts (year, month, day; hour, minute, second and an optional
// microsecond). The type rule checks the field set before any SQL is built; the builders
// only look each field up (case-insensitively). Targets without a date constructor of their
// own parse the zero-padded text of the parts.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::dateandtime {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;

namespace {

// The declared field of the ROW argument that `field_name` names, ignoring case.
const dm::RowField* find_field(const sqlg::SqlgBuild& b, std::string_view field_name) {
  const std::string wanted = lower_text(std::string(field_name));
  for (const dm::RowField& f : b.gto(b.p("row"))->get_row_inner_type()) {
    if (!f.name.empty() && lower_text(f.name) == wanted) return &f;
  }
  return nullptr;
}

// The text of a part padded with zeros to `width` characters. A longer one (a month of 100)
// is kept whole, never cut to `width` as the pads do, so that the parse fails on it as
// DuckDB's constructors do, where the cut text ('10') would parse as another part.
NodePtr lpad_text(const sqlg::SqlgBuild& b, NodePtr value, int width) {
  NodePtr text = sqltree::cast(std::move(value), data_type(b, "VARCHAR"));
  NodePtr length = sqlg::sqlg_func(
      "GREATEST", {sqltree::number_literal(width), sqlg::sqlg_func("LENGTH", {text->copy()})});
  NodePtr n = Node::make(Kind::Pad, {{Key::this_, std::move(text)},
                                     {Key::expression, std::move(length)},
                                     {Key::intern("fill_pattern"), sqltree::string_literal("0")}});
  n->put(Key::intern("is_left"), sqltree::true_());
  return n;
}

// yyyy-mm-dd of the padded parts.
NodeList date_text(const sqlg::SqlgBuild& b, const NodePtr& y, const NodePtr& m, const NodePtr& d) {
  return {lpad_text(b, y, 4), sqltree::string_literal("-"), lpad_text(b, m, 2),
          sqltree::string_literal("-"), lpad_text(b, d, 2)};
}

}  // namespace

NodePtr sqlg_make_date(const sqlg::SqlgBuild& b) {
  NodePtr row = b.recurse(b.p("row"));
  NodePtr y = row_field(b, row, "year");
  NodePtr m = row_field(b, row, "month");
  NodePtr d = row_field(b, row, "day");
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
    case LanguageEnum::BIGQUERY:
      return Node::make(
          Kind::DateFromParts,
          {{Key::intern("year"), y}, {Key::intern("month"), m}, {Key::intern("day"), d}});
    case LanguageEnum::DATAFUSION:
      return sqlg::sqlg_func("make_date", {y, m, d});
    default:
      return as_date(b, sqlg::sqlg_func("date_parse", {concat_all(date_text(b, y, m, d)),
                                                       sqltree::string_literal("%Y-%m-%d")}));
  }
}

NodePtr sqlg_make_timestamp(const sqlg::SqlgBuild& b) {
  NodePtr row = b.recurse(b.p("row"));
  const bool has_micro = find_field(b, "microsecond") != nullptr;
  NodePtr y = row_field(b, row, "year");
  NodePtr mo = row_field(b, row, "month");
  NodePtr d = row_field(b, row, "day");
  NodePtr h = row_field(b, row, "hour");
  NodePtr mi = row_field(b, row, "minute");
  NodePtr s = row_field(b, row, "second");
  const LanguageEnum lang = b.ctx.base_language;
  if (lang == LanguageEnum::DUCKDB) {
    NodePtr sec = sqltree::cast(s, data_type(b, "DOUBLE"));
    if (has_micro) {
      NodePtr us =
          coalesce_zero(sqltree::cast(row_field(b, row, "microsecond"), data_type(b, "DOUBLE")));
      sec = sqltree::binary(Kind::Add, sec,
                            sqltree::binary(Kind::Div, us, sqltree::number_literal("1000000.0")));
    }
    return sqlg::sqlg_func("make_timestamp", {y, mo, d, h, mi, sec});
  }
  if (lang == LanguageEnum::BIGQUERY) {
    NodePtr ts = sqlg::sqlg_func("datetime", {y, mo, d, h, mi, s});
    if (!has_micro) return ts;
    return sqltree::binary(
        Kind::Add, ts,
        sqltree::interval(coalesce_zero(row_field(b, row, "microsecond")), "MICROSECOND"));
  }
  NodePtr sec_text = lpad_text(b, s, 2);
  if (has_micro) {
    sec_text = concat_all({sec_text, sqltree::string_literal("."),
                           lpad_text(b, coalesce_zero(row_field(b, row, "microsecond")), 6)});
  }
  NodeList parts = date_text(b, y, mo, d);
  for (NodePtr& p :
       NodeList{sqltree::string_literal(" "), lpad_text(b, h, 2), sqltree::string_literal(":"),
                lpad_text(b, mi, 2), sqltree::string_literal(":"), sec_text}) {
    parts.push_back(std::move(p));
  }
  if (lang == LanguageEnum::DATAFUSION) {
    return sqlg::sqlg_func(
        "to_timestamp",
        {concat_all(std::move(parts)),
         sqltree::string_literal(has_micro ? "%Y-%m-%d %H:%M:%S.%f" : "%Y-%m-%d %H:%M:%S")});
  }
  // parse_datetime as a plain call: Trino's writer of a datetime parse, and of a call of that
  // name, is date_parse, which reads %-codes, not this letter pattern.
  NodePtr parsed = sqltree::anonymous(
      "parse_datetime",
      {concat_all(std::move(parts)),
       sqltree::string_literal(has_micro ? "yyyy-MM-dd HH:mm:ss.SSSSSS" : "yyyy-MM-dd HH:mm:ss")});
  return as_timestamp(b, std::move(parsed));
}

NodePtr row_field(const sqlg::SqlgBuild& b, const NodePtr& row, std::string_view field_name) {
  const dm::RowField* f = find_field(b, field_name);
  if (f == nullptr) {
    b.raise_user_exception("MAKE-FROM-ROW-FIELD-MISSING",
                           "ROW argument has no field '" + std::string(field_name) +
                               "' when defining " + b.defining_feature_label() + ".");
  }
  if (b.ctx.base_language == LanguageEnum::DATAFUSION) {
    return sqlg::sqlg_func("get_field", {row, sqltree::string_literal(lower_text(f->name))});
  }
  return sqltree::binary(Kind::Dot, row, sqlg::row_field_identifier(f->name, b.ctx.base_language));
}

}  // namespace lumora::translator::functions::dateandtime
