// Calendar arithmetic of the date-and-time chapter: DATE_ADD moves a value by a number of
// units, DATE_SUBTRACT counts the complete units elapsed between two values and DATE_DIFF
// the unit boundaries crossed between them. Both counts are timestamp1 - timestamp2.

#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::dateandtime {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;

namespace {

// a || b: NULL when either side is NULL, where CONCAT would read a NULL as empty text.
NodePtr joined(NodePtr a, NodePtr b) {
  return sqltree::binary(Kind::DPipe, std::move(a), std::move(b));
}

NodePtr as_varchar(const sqlg::SqlgBuild& b, NodePtr expr) {
  return sqltree::cast(std::move(expr), data_type(b, "VARCHAR"));
}

// ' unit' for a literal unit (lower-cased), else ' ' || CAST(unit AS VARCHAR), NULL for a NULL
// unit.
NodePtr unit_suffix(const sqlg::SqlgBuild& b, const NodePtr& unit) {
  if (b.p("unit")->is_literal()) {
    // Built by appending: GCC 12 warns (-Wrestrict) about the inlined copy that a
    // literal prefix concatenated with a returned string makes.
    std::string text = " ";
    text += unit_str(b, "unit");
    return sqltree::string_literal(text);
  }
  return joined(sqltree::string_literal(" "), as_varchar(b, unit));
}

NodePtr interval_of(NodePtr text) {
  return Node::make(Kind::Interval, {{Key::this_, std::move(text)}});
}

// The DataFusion interval of an amount and a unit (text for a literal unit, else the lowered
// unit): a literal amount and unit give INTERVAL 'n' UNIT, anything else a cast of the text.
NodePtr df_interval(const sqlg::SqlgBuild& b, NodePtr value, const std::string* unit_word,
                    const NodePtr& unit_node) {
  const dm::ExprPtr amount = b.p("value");
  if (amount->is_literal() && unit_word != nullptr) {
    return interval_n(amount->get_value_str(), *unit_word);
  }
  NodePtr suffix = unit_word != nullptr
                       ? sqltree::string_literal(" " + *unit_word)
                       : joined(sqltree::string_literal(" "), as_varchar(b, unit_node));
  return sqltree::cast(joined(as_varchar(b, std::move(value)), std::move(suffix)),
                       data_type(b, "INTERVAL"));
}

// BigQuery moves a DATE with DATE_ADD by days or longer, a TIMESTAMP with TIMESTAMP_ADD by a
// day or shorter, and a TIMESTAMP by weeks or longer through DATETIME_ADD on its UTC wall
// clock; an hour or shorter on a DATE goes through a TIMESTAMP and back. The unit is a word
// of BigQuery's interval parts, literal or named by the request, checked before the trees are
// built.
NodePtr bigquery_date_add(const sqlg::SqlgBuild& b, bool is_date, NodePtr ts, NodePtr value) {
  std::string word = word_unit_str(b, "unit");
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool calendar = word == "WEEK" || word == "MONTH" || word == "QUARTER" || word == "YEAR";
  NodePtr step = sqltree::interval(std::move(value), word);
  if (is_date && (calendar || word == "DAY"))
    return sqltree::anonymous("DATE_ADD", {std::move(ts), std::move(step)});
  if (is_date) {
    return as_date(
        b, sqltree::anonymous("TIMESTAMP_ADD", {as_timestamp(b, std::move(ts)), std::move(step)}));
  }
  if (!calendar) return sqltree::anonymous("TIMESTAMP_ADD", {std::move(ts), std::move(step)});
  NodePtr moved = sqltree::anonymous(
      "DATETIME_ADD", {sqltree::anonymous("DATETIME", {std::move(ts)}), std::move(step)});
  return sqltree::anonymous("TIMESTAMP", {std::move(moved)});
}

// The complete months from `from` to a later `to` (DATETIMEs): the months between their
// calendar months, less one when adding them to `from` (clamped to the end of a shorter month)
// passes `to`, as DuckDB's date_sub counts them.
NodePtr bigquery_complete_months(const NodePtr& from, const NodePtr& to) {
  const auto part = [](const NodePtr& v, std::string_view unit) {
    return extract_unit(v->copy(), unit);
  };
  const auto months = [&] {
    NodePtr years =
        sqltree::paren(sqltree::binary(Kind::Sub, part(to, "year"), part(from, "year")));
    return sqltree::paren(sqltree::binary(
        Kind::Sub,
        sqltree::binary(Kind::Add,
                        sqltree::binary(Kind::Mul, std::move(years), sqltree::number_literal(12)),
                        part(to, "month")),
        part(from, "month")));
  };
  NodePtr passed = sqltree::binary(
      Kind::GT,
      sqltree::anonymous("DATETIME_ADD", {from->copy(), sqltree::interval(months(), "MONTH")}),
      to->copy());
  return sqltree::paren(
      sqltree::binary(Kind::Sub, months(),
                      sqltree::case_({{std::move(passed), sqltree::number_literal(1)}},
                                     sqltree::number_literal(0))));
}

// BigQuery's TIMESTAMP_DIFF counts complete units of a day or shorter and refuses longer
// parts: weeks are whole sevens of the complete days, and months, quarters and years are
// counted as complete months from the earlier value to the later one, negated when
// timestamp1 is the earlier, then divided towards zero, as DuckDB's date_sub counts them.
NodePtr bigquery_date_subtract(const sqlg::SqlgBuild& b, NodePtr t1, NodePtr t2) {
  std::string word = word_unit_str(b, "unit");
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto timestamp_diff = [&](const std::string& unit) {
    return Node::make(Kind::TimestampDiff, {{Key::this_, as_timestamp(b, t1)},
                                            {Key::expression, as_timestamp(b, t2)},
                                            {Key::unit, sqltree::var(unit)}});
  };
  if (word == "WEEK")
    return sqltree::anonymous("DIV", {timestamp_diff("DAY"), sqltree::number_literal(7)});
  if (word != "MONTH" && word != "QUARTER" && word != "YEAR") return timestamp_diff(word);
  const NodePtr end = sqltree::cast(std::move(t1), "DATETIME");
  const NodePtr start = sqltree::cast(std::move(t2), "DATETIME");
  NodePtr months = sqltree::case_({{sqltree::binary(Kind::GTE, end->copy(), start->copy()),
                                    bigquery_complete_months(start, end)}},
                                  sqltree::unary(Kind::Neg, bigquery_complete_months(end, start)));
  if (word == "MONTH") return months;
  return sqltree::anonymous(
      "DIV", {std::move(months), sqltree::number_literal(word == "QUARTER" ? 3 : 12)});
}

}  // namespace

NodePtr sqlg_date_add(const sqlg::SqlgBuild& b) {
  const bool is_date = b.gto(b.p("timestamp"))->is_date();
  NodePtr ts = b.recurse(b.p("timestamp"));
  if (!is_date) ts = as_timestamp(b, std::move(ts));
  NodePtr value = b.recurse(b.p("value"));
  NodePtr unit = b.recurse(b.p("unit"));
  const LanguageEnum lang = b.ctx.base_language;
  NodePtr result;
  if (lang == LanguageEnum::TRINO) {
    // Trino's date_add takes no unit shorter than a day for a DATE: the date is added to as a
    // TIMESTAMP and cast back to DATE, as on the other dialects (so is a unit read at run time).
    const std::string word = unit_str(b, "unit");
    if (is_date && (!b.p("unit")->is_literal() || word == "hour" || word == "minute" ||
                    word == "second" || word == "millisecond")) {
      ts = as_timestamp(b, std::move(ts));
    }
    // The node writes its unit as a word: a unit read at run time is passed as the value.
    result = b.p("unit")->is_literal()
                 ? Node::make(Kind::DateAdd,
                              {{Key::this_, ts}, {Key::expression, value}, {Key::unit, unit}})
                 : sqltree::anonymous("DATE_ADD", {unit, value, ts});
  } else if (lang == LanguageEnum::BIGQUERY) {
    return bigquery_date_add(b, is_date, std::move(ts), std::move(value));
  } else if (lang == LanguageEnum::DATAFUSION) {
    const bool literal_unit = b.p("unit")->is_literal();
    const std::string word = unit_str(b, "unit");
    result =
        sqltree::binary(Kind::Add, ts, df_interval(b, value, literal_unit ? &word : nullptr, unit));
  } else {
    // The interval's text is joined with ||, so that a NULL amount or unit gives NULL, as
    // adding NULL does, rather than the text of the other part alone.
    result = sqltree::binary(Kind::Add, ts,
                             interval_of(joined(as_varchar(b, value), unit_suffix(b, unit))));
  }
  return is_date ? as_date(b, std::move(result)) : result;
}

NodePtr sqlg_date_subtract(const sqlg::SqlgBuild& b) {
  NodePtr t1 = b.recurse(b.p("timestamp1"));
  NodePtr t2 = b.recurse(b.p("timestamp2"));
  NodePtr unit = b.recurse(b.p("unit"));
  switch (b.ctx.base_language) {
    case LanguageEnum::BIGQUERY:
      return bigquery_date_subtract(b, std::move(t1), std::move(t2));
    case LanguageEnum::DATAFUSION:
      return elapsed_date_part(b, unit, t2, t1);
    case LanguageEnum::TRINO:
      return trino_elapsed(b, unit, t2, t1);
    default:
      return duckdb_date_sub(b, unit, t2, t1);
  }
}

namespace {

// BigQuery's DATE_DIFF takes DATEs and date parts alone, and its weeks start on Sundays: two
// DATEs in days, months, quarters or years go to DATE_DIFF; weeks are whole sevens of the
// days between the dates, as DuckDB counts them; anything else goes to DATETIME_DIFF, which
// counts the unit's boundaries between the wall clocks as DuckDB's date_diff does.
NodePtr bigquery_date_diff(const sqlg::SqlgBuild& b, NodePtr t1, NodePtr t2) {
  const std::string word = word_unit_str(b, "unit");
  const bool dates = b.gto(b.p("timestamp1"))->is_date() && b.gto(b.p("timestamp2"))->is_date();
  const auto date_diff = [&](NodePtr end, NodePtr start, const std::string& unit) {
    return Node::make(Kind::DateDiff, {{Key::unit, sqltree::string_literal(unit)},
                                       {Key::this_, std::move(end)},
                                       {Key::expression, std::move(start)}});
  };
  if (word == "week") {
    if (!dates) {
      t1 = sqltree::cast(std::move(t1), "DATE");
      t2 = sqltree::cast(std::move(t2), "DATE");
    }
    return sqltree::anonymous(
        "DIV", {date_diff(std::move(t1), std::move(t2), "day"), sqltree::number_literal(7)});
  }
  if (dates && (word == "day" || word == "month" || word == "quarter" || word == "year" ||
                word == "isoweek" || word == "isoyear")) {
    return date_diff(std::move(t1), std::move(t2), word);
  }
  std::string upper = word;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return sqltree::anonymous("DATETIME_DIFF",
                            {sqltree::cast(std::move(t1), "DATETIME"),
                             sqltree::cast(std::move(t2), "DATETIME"), sqltree::var(upper)});
}

}  // namespace

NodePtr sqlg_date_diff(const sqlg::SqlgBuild& b) {
  NodePtr t1 = b.recurse(b.p("timestamp1"));
  NodePtr t2 = b.recurse(b.p("timestamp2"));
  NodePtr unit = b.recurse(b.p("unit"));
  switch (b.ctx.base_language) {
    case LanguageEnum::BIGQUERY:
      return bigquery_date_diff(b, std::move(t1), std::move(t2));
    case LanguageEnum::DATAFUSION:
      return calendar_diff(b, unit, t2, t1);
    case LanguageEnum::TRINO: {
      // Trino's date_diff counts complete units: the boundaries are counted from the
      // calendar or the truncated values, for a unit read at run time too.
      if (!b.p("unit")->is_literal()) return trino_diff_by_run_time_unit(b, unit, t2, t1);
      return trino_boundary_diff(b, unit, t2, t1);
    }
    default:
      return duckdb_date_diff(b, unit, t2, t1);
  }
}

}  // namespace lumora::translator::functions::dateandtime
