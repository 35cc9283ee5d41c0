// MAKE_INTERVAL: one duration from a ROW of its nine parts (years, months, weeks, days,
// hours, minutes, seconds, milliseconds, microseconds), a NULL part counting as zero. The
// type rule admits only a ROW of exactly those fields; the builder looks each one up
// (case-insensitively) in the order its target reads them.
//
// Trino has no interval of months and seconds together: there the result is the text of
// the parts ('1 year 2 days 3 hours'), weeks folded into days. BigQuery folds weeks into
// days as well; DuckDB and DataFusion keep weeks a unit of their own.

#include <string>
#include <string_view>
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
using sqltree::NodeList;

namespace {

// COALESCE(row.field, 0).
NodePtr part(const sqlg::SqlgBuild& b, const NodePtr& row, std::string_view field) {
  return coalesce_zero(row_field(b, row, field));
}

NodePtr sum_left(const NodeList& terms) {
  NodePtr sum;
  for (const NodePtr& t : terms) sum = sum ? sqltree::binary(Kind::Add, sum, t) : t;
  return sum;
}

// days + 7 * weeks.
NodePtr days_with_weeks(NodePtr days, NodePtr weeks) {
  return sqltree::binary(Kind::Add, std::move(days),
                         sqltree::binary(Kind::Mul, sqltree::number_literal(7), std::move(weeks)));
}

// One part in words on Trino; the amount is compared and printed as a BIGINT.
NodePtr component_varchar(const NodePtr& amount, std::string_view singular,
                          std::string_view plural) {
  NodePtr n = sqltree::cast(amount, "BIGINT", "trino");
  return sqlg_count_in_words(n, sqltree::cast(n, "VARCHAR", "trino"), singular, plural);
}

}  // namespace

NodePtr sqlg_make_interval(const sqlg::SqlgBuild& b) {
  NodePtr row = b.recurse(b.p("row"));
  switch (b.ctx.base_language) {
    case LanguageEnum::TRINO: {
      NodePtr years = part(b, row, "years");
      NodePtr months = part(b, row, "months");
      NodePtr weeks = part(b, row, "weeks");
      NodePtr days = part(b, row, "days");
      NodePtr hours = part(b, row, "hours");
      NodePtr minutes = part(b, row, "minutes");
      NodePtr seconds = part(b, row, "seconds");
      NodePtr millis = part(b, row, "milliseconds");
      NodePtr micros = part(b, row, "microseconds");
      NodeList joined{sqltree::string_literal(" "),
                      component_varchar(years, "year", "years"),
                      component_varchar(months, "month", "months"),
                      component_varchar(days_with_weeks(days, weeks), "day", "days"),
                      component_varchar(hours, "hour", "hours"),
                      component_varchar(minutes, "minute", "minutes"),
                      component_varchar(seconds, "second", "seconds"),
                      component_varchar(millis, "millisecond", "milliseconds"),
                      component_varchar(micros, "microsecond", "microseconds")};
      NodePtr collapsed = Node::make(
          Kind::RegexpReplace,
          {{Key::this_, Node::make(Kind::ConcatWs, {{Key::expressions, std::move(joined)}})},
           {Key::expression, sqltree::string_literal("\\s+")},
           {Key::replacement, sqltree::string_literal(" ")}});
      return Node::make(Kind::Trim, {{Key::this_, std::move(collapsed)}});
    }
    case LanguageEnum::BIGQUERY: {
      NodePtr days = part(b, row, "days");
      NodePtr day = days_with_weeks(std::move(days), part(b, row, "weeks"));
      NodePtr year = part(b, row, "years");
      NodePtr month = part(b, row, "months");
      NodePtr hour = part(b, row, "hours");
      NodePtr minute = part(b, row, "minutes");
      NodePtr second = part(b, row, "seconds");
      NodePtr made = Node::make(Kind::MakeInterval, {{Key::intern("year"), std::move(year)},
                                                     {Key::intern("month"), std::move(month)},
                                                     {Key::intern("day"), std::move(day)},
                                                     {Key::intern("hour"), std::move(hour)},
                                                     {Key::intern("minute"), std::move(minute)},
                                                     {Key::intern("second"), std::move(second)}});
      // MAKE_INTERVAL has no sub-second parts: INTERVAL n MILLISECOND and INTERVAL n
      // MICROSECOND are added to it.
      NodePtr millis = sqltree::interval(part(b, row, "milliseconds"), "MILLISECOND");
      NodePtr micros = sqltree::interval(part(b, row, "microseconds"), "MICROSECOND");
      return sum_left({std::move(made), std::move(millis), std::move(micros)});
    }
    case LanguageEnum::DATAFUSION: {
      NodeList terms;
      for (const auto& [field, unit] :
           std::vector<std::pair<const char*, const char*>>{{"years", "year"},
                                                            {"months", "month"},
                                                            {"weeks", "week"},
                                                            {"days", "day"},
                                                            {"hours", "hour"},
                                                            {"minutes", "minute"},
                                                            {"seconds", "second"},
                                                            {"milliseconds", "millisecond"},
                                                            {"microseconds", "microsecond"}}) {
        NodePtr text = sqltree::cast(part(b, row, field), data_type(b, "VARCHAR"));
        NodePtr value =
            concat_all({std::move(text), sqltree::string_literal(std::string(" ") + unit)});
        terms.push_back(sqltree::cast(std::move(value), data_type(b, "INTERVAL")));
      }
      return sum_left(terms);
    }
    default: {
      NodeList terms;
      for (const auto& [field, function] :
           std::vector<std::pair<const char*, const char*>>{{"years", "to_years"},
                                                            {"months", "to_months"},
                                                            {"weeks", "to_weeks"},
                                                            {"days", "to_days"},
                                                            {"hours", "to_hours"},
                                                            {"minutes", "to_minutes"},
                                                            {"seconds", "to_seconds"},
                                                            {"milliseconds", "to_milliseconds"},
                                                            {"microseconds", "to_microseconds"}}) {
        terms.push_back(sqlg::sqlg_func(function, {part(b, row, field)}));
      }
      return sum_left(terms);
    }
  }
}

}  // namespace lumora::translator::functions::dateandtime
