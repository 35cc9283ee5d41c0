// DATE_PART (alias EXTRACT_FROM_DATE): one component of a DATE, TIMESTAMP or INTERVAL as a
// BIGINT. EXTRACT(unit FROM value) in query text is a DATE_PART call in operator form.
// The day of week ('dow') counts from 1 = Monday to 7 = Sunday in every dialect: BigQuery
// computes it from a formatted date, DuckDB reads its isodow and DataFusion shifts its own
// count from 0 = Sunday; BigQuery names some other parts its own way.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/common/word_parameters.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::dateandtime {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;

namespace {

// DataFusion counts the day of week from 0 = Sunday: its date_part('dow', ...) shifted to
// 1 = Monday, 7 = Sunday.
NodePtr monday_first(NodePtr part) {
  NodePtr shifted = sqltree::paren(
      sqltree::binary(sqltree::Kind::Add, std::move(part), sqltree::number_literal("6")));
  NodePtr from_monday = sqltree::paren(
      sqltree::binary(sqltree::Kind::Mod, std::move(shifted), sqltree::number_literal("7")));
  return sqltree::binary(sqltree::Kind::Add, std::move(from_monday), sqltree::number_literal("1"));
}

}  // namespace

NodePtr sqlg_date_part(const sqlg::SqlgBuild& b) {
  NodePtr ts = b.recurse(b.p("timestamp"));
  const LanguageEnum lang = b.ctx.base_language;
  dm::ExprPtr unit_arg = b.p("unit");
  // Trino and BigQuery write the unit as a word: one the request names (U := 'year') is
  // written as the text it holds, which the word check has read.
  if (!unit_arg->is_literal() && (lang == LanguageEnum::TRINO || lang == LanguageEnum::BIGQUERY)) {
    if (dm::ExprPtr held = named_literal(unit_arg, b.ctx.local_features)) unit_arg = held;
  }
  NodePtr u = b.recurse(unit_arg);
  if (!unit_arg->is_literal()) {
    // A unit read at run time (the dialects that need a literal one refuse it before): on
    // DuckDB 'dow' is read as its isodow, as a literal 'dow' is.
    if (b.ctx.base_language == LanguageEnum::DUCKDB) {
      auto lower_unit = [&] {
        return sqltree::Node::make(sqltree::Kind::Lower,
                                   {{sqltree::Key::this_, b.recurse(unit_arg)}});
      };
      u = sqltree::case_({{sqltree::eq(lower_unit(), sqltree::string_literal("dow")),
                           sqltree::string_literal("isodow")}},
                         std::move(u));
      // DuckDB's date_part fails when it is evaluated on the units epoch and julian read from
      // a column (it reads them only from a constant, as DOUBLE): they are extracted by name
      // here, in whole seconds and whole days, so that the column stays the BIGINT of every
      // other part (an INTERVAL has no julian day).
      std::vector<std::pair<NodePtr, NodePtr>> branches;
      for (std::string_view part : {std::string_view("epoch"), std::string_view("julian")}) {
        if (part == "julian" && b.gto(b.p("timestamp"))->is_interval()) continue;
        branches.emplace_back(
            sqltree::eq(lower_unit(), sqltree::string_literal(std::string(part))),
            as_bigint(b,
                      sqlg::sqlg_func("floor", {extract_unit(b.recurse(b.p("timestamp")), part)})));
      }
      return sqltree::case_(std::move(branches),
                            sqlg::sqlg_func("date_part", {std::move(u), std::move(ts)}));
    }
    // DataFusion reads the unit only as a constant (the type check lets only a foldable one
    // through), written out in place, and counts its 'dow' from 0 = Sunday: shifted to
    // 1 = Monday as a literal 'dow' is.
    // Its epoch keeps the fraction of a second, as seconds and their parts may: whole as on
    // DuckDB, as for a literal unit (truncating an integer part keeps it).
    if (b.ctx.base_language == LanguageEnum::DATAFUSION) {
      const auto lower = [&] {
        return sqltree::Node::make(sqltree::Kind::Lower,
                                   {{sqltree::Key::this_, b.recurse_constant(unit_arg)}});
      };
      const auto part = [&] {
        return sqlg::sqlg_func("date_part", {b.recurse_constant(unit_arg), ts->copy()});
      };
      return sqltree::case_(
          {{sqltree::eq(lower(), sqltree::string_literal("dow")), monday_first(part())},
           {sqltree::eq(lower(), sqltree::string_literal("epoch")),
            as_bigint(b, sqlg::sqlg_func("floor", {part()}))}},
          as_bigint(b, sqlg::sqlg_func("trunc", {part()})));
    }
    return sqlg::sqlg_func("date_part", {std::move(u), std::move(ts)});
  }
  const std::string s = lower_text(unit_arg->get_value_str());
  if (lang == LanguageEnum::DATAFUSION) {
    NodePtr part = sqlg::sqlg_func("date_part", {std::move(u), std::move(ts)});
    if (s == "dow") return monday_first(std::move(part));
    // DataFusion's epoch is a DOUBLE with the fraction of a second: whole seconds, floored,
    // as DuckDB's are here. Its seconds and their parts may keep a fraction too: cut toward
    // zero, as DuckDB counts them (an INTERVAL's negative ones as well).
    if (s == "epoch") return as_bigint(b, sqlg::sqlg_func("floor", {std::move(part)}));
    for (const std::string_view whole :
         {"second", "seconds", "millisecond", "milliseconds", "microsecond", "microseconds"}) {
      if (s == whole) return as_bigint(b, sqlg::sqlg_func("trunc", {std::move(part)}));
    }
    return part;
  }
  // DuckDB's dow counts from 0 = Sunday, its isodow from 1 = Monday to 7 = Sunday.
  if (lang == LanguageEnum::DUCKDB && s == "dow") return extract_unit(std::move(ts), "isodow");
  // DuckDB extracts epoch and julian as DOUBLE, with the fraction of a second or of a day:
  // they are taken in whole seconds and whole days, the BIGINT of every other part, as for a
  // unit read at run time.
  if (lang == LanguageEnum::DUCKDB && (s == "epoch" || s == "julian"))
    return as_bigint(b, sqlg::sqlg_func("floor", {extract_unit(std::move(ts), s)}));
  if (lang == LanguageEnum::BIGQUERY) {
    if (s == "dow") {
      return sqltree::cast(
          sqlg::sqlg_func("format_date", {sqltree::string_literal("%u"), std::move(ts)}), "INT64",
          "bigquery");
    }
    if (s == "doy") return extract_unit(std::move(ts), "DAYOFYEAR");
    if (s == "yow") return extract_unit(std::move(ts), "ISOYEAR");
    if (s == "week") return extract_unit(std::move(ts), "ISOWEEK");
  }
  return extract_unit(std::move(ts), s);
}

}  // namespace lumora::translator::functions::dateandtime
