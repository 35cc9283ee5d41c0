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

// yyyy-mm-dd of the padded parts; a year before 0 is its sign before its padded digits
// (-0005), where the pad would put the zeros before the sign.
NodeList date_text(const sqlg::SqlgBuild& b, const NodePtr& y, const NodePtr& m, const NodePtr& d) {
  NodePtr year = sqltree::case_(
      {{sqltree::binary(Kind::LT, y->copy(), sqltree::number_literal(0)),
        concat_all(
            {sqltree::string_literal("-"),
             lpad_text(b, Node::make(Kind::Neg, {{Key::this_, sqltree::paren(y->copy())}}), 4)})}},
      lpad_text(b, y, 4));
  return {std::move(year), sqltree::string_literal("-"), lpad_text(b, m, 2),
          sqltree::string_literal("-"), lpad_text(b, d, 2)};
}

NodePtr between(NodePtr value, std::int64_t low, std::int64_t high) {
  return sqltree::and_(
      {sqltree::binary(Kind::GTE, value->copy(), sqltree::number_literal(low)),
       sqltree::binary(Kind::LTE, std::move(value), sqltree::number_literal(high))});
}

// The clock of DuckDB's make_timestamp, which the others' constructors and parsers read
// otherwise. DuckDB takes the seconds with the microseconds added as a fraction, cuts a value
// from 0 to 60 to its whole seconds and rounds any other to the nearest (a tie to even), then
// rounds the rest to microseconds; it takes an hour from 0 to 24, a minute from 0 to 59, whole
// seconds from 0 to 60 and microseconds from 0 to 1,000,000, the hour 24 only with nothing
// after it, and adds the time to the date, so that 24:00:00 is the next day's midnight and a
// second 60 the next minute. Seconds s are thus taken where s * 1000000 > -0.5 (a rest of
// -0.4 microseconds rounds to 0) and s <= 60.5 (the nearest whole second is 60), with
// floor(GREATEST(s, 0)) whole seconds.
struct DuckdbClock {
  NodePtr valid;   // DuckDB takes the time (NULL when a part is NULL)
  NodePtr micros;  // the time in microseconds since midnight, a BIGINT
};

DuckdbClock duckdb_clock(const sqlg::SqlgBuild& b, const NodePtr& row, bool has_micro,
                         const NodePtr& h, const NodePtr& mi, const NodePtr& s) {
  const dm::RowField* second = find_field(b, "second");
  NodePtr seconds_taken;
  NodePtr nothing_after;  // the seconds give 0 microseconds
  NodePtr minutes = sqltree::binary(
      Kind::Add, sqltree::binary(Kind::Mul, h->copy(), sqltree::number_literal(60)), mi->copy());
  NodePtr micros;
  if (!has_micro && second != nullptr && second->field_type && second->field_type->is_xxxint()) {
    seconds_taken = between(s->copy(), 0, 60);
    nothing_after = sqltree::eq(s->copy(), sqltree::number_literal(0));
    micros = sqltree::binary(
        Kind::Mul,
        sqltree::binary(Kind::Add,
                        sqltree::binary(Kind::Mul, std::move(minutes), sqltree::number_literal(60)),
                        s->copy()),
        sqltree::number_literal(1000000));
  } else {
    NodePtr sec = sqltree::cast(s->copy(), data_type(b, "DOUBLE"));
    if (has_micro) {
      NodePtr fraction = sqltree::binary(
          Kind::Div,
          coalesce_zero(sqltree::cast(row_field(b, row, "microsecond"), data_type(b, "DOUBLE"))),
          sqltree::number_literal("1000000.0"));
      sec = sqltree::binary(Kind::Add, std::move(sec), std::move(fraction));
    }
    NodePtr scaled = sqltree::binary(Kind::Mul, sec->copy(), sqltree::number_literal(1000000));
    seconds_taken =
        sqltree::and_({sqltree::binary(Kind::GT, scaled->copy(), sqltree::number_literal("-0.5")),
                       sqltree::binary(Kind::LTE, sec->copy(), sqltree::number_literal("60.5"))});
    nothing_after =
        sqltree::eq(sqlg::sqlg_func("round", {std::move(scaled)}), sqltree::number_literal(0));
    NodePtr whole = sqlg::sqlg_func(
        "floor", {sqlg::sqlg_func("GREATEST", {sec->copy(), sqltree::number_literal(0)})});
    NodePtr rest = sqlg::sqlg_func(
        "round", {sqltree::binary(Kind::Mul, sqltree::binary(Kind::Sub, sec, whole->copy()),
                                  sqltree::number_literal(1000000))});
    micros = sqltree::binary(
        Kind::Add,
        sqltree::binary(Kind::Mul,
                        sqltree::binary(Kind::Add,
                                        sqltree::binary(Kind::Mul, std::move(minutes),
                                                        sqltree::number_literal(60)),
                                        std::move(whole)),
                        sqltree::number_literal(1000000)),
        std::move(rest));
  }
  NodePtr valid = sqltree::and_(
      {between(h->copy(), 0, 24), between(mi->copy(), 0, 59), std::move(seconds_taken),
       sqltree::or_({sqltree::binary(Kind::LT, h->copy(), sqltree::number_literal(24)),
                     sqltree::and_({sqltree::eq(mi->copy(), sqltree::number_literal(0)),
                                    std::move(nothing_after)})})});
  return {std::move(valid), sqltree::cast(std::move(micros), data_type(b, "BIGINT"))};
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
  // The date at midnight, whose text (or month) is made invalid where DuckDB refuses the
  // time, plus the time in microseconds.
  DuckdbClock clock = duckdb_clock(b, row, has_micro, h, mi, s);
  NodePtr refused = sqltree::not_(sqltree::paren(std::move(clock.valid)));
  if (lang == LanguageEnum::BIGQUERY) {
    NodePtr month = sqltree::case_({{std::move(refused), sqltree::number_literal(0)}}, mo);
    NodePtr midnight =
        sqlg::sqlg_func("datetime", {y, std::move(month), d, sqltree::number_literal(0),
                                     sqltree::number_literal(0), sqltree::number_literal(0)});
    return sqltree::binary(Kind::Add, std::move(midnight),
                           sqltree::interval(std::move(clock.micros), "MICROSECOND"));
  }
  NodePtr text = sqltree::case_({{std::move(refused), sqltree::string_literal("x")}},
                                concat_all(date_text(b, y, mo, d)));
  NodePtr stamp;
  if (lang == LanguageEnum::DATAFUSION) {
    NodePtr midnight = sqlg::sqlg_func(
        "to_timestamp", {concat_all({std::move(text), sqltree::string_literal(" 00:00:00")}),
                         sqltree::string_literal("%Y-%m-%d %H:%M:%S")});
    NodePtr step =
        sqltree::cast(concat_all({sqltree::cast(std::move(clock.micros), data_type(b, "VARCHAR")),
                                  sqltree::string_literal(" microseconds")}),
                      data_type(b, "INTERVAL"));
    stamp = sqltree::binary(Kind::Add, std::move(midnight), std::move(step));
  } else {
    // parse_datetime as a plain call: Trino's writer of a datetime parse, and of a call of
    // that name, is date_parse, which reads %-codes, not this letter pattern.
    NodePtr midnight = as_timestamp(
        b, sqltree::anonymous("parse_datetime",
                              {std::move(text), sqltree::string_literal("yyyy-MM-dd")}));
    stamp = sqltree::anonymous("date_add", {sqltree::string_literal("microsecond"),
                                            std::move(clock.micros), std::move(midnight)});
  }
  // A NULL part gives NULL, which a CONCAT that leaves it out (DataFusion's) would not.
  return sqltree::case_({{sqltree::or_({sqltree::is_null(y->copy()), sqltree::is_null(mo->copy()),
                                        sqltree::is_null(d->copy()), sqltree::is_null(h->copy()),
                                        sqltree::is_null(mi->copy()), sqltree::is_null(s->copy())}),
                          sqltree::null()}},
                        std::move(stamp));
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
