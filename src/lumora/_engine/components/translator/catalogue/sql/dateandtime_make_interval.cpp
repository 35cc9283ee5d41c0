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

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/conversion.hpp"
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
using sqltree::NodeList;
using T = DataTypeEnum;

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

// --- catalogue entry ---------------------------------------------------------------------

const char* const kMakeIntervalDuckdb = R"(
{% set r = tplexpr(p('row')) %}
(
  to_years(COALESCE({{ r }}.{{ wi('years') }}, 0))
  + to_months(COALESCE({{ r }}.{{ wi('months') }}, 0))
  + to_weeks(COALESCE({{ r }}.{{ wi('weeks') }}, 0))
  + to_days(COALESCE({{ r }}.{{ wi('days') }}, 0))
  + to_hours(COALESCE({{ r }}.{{ wi('hours') }}, 0))
  + to_minutes(COALESCE({{ r }}.{{ wi('minutes') }}, 0))
  + to_seconds(COALESCE({{ r }}.{{ wi('seconds') }}, 0))
  + to_milliseconds(COALESCE({{ r }}.{{ wi('milliseconds') }}, 0))
  + to_microseconds(COALESCE({{ r }}.{{ wi('microseconds') }}, 0))
)
)";

// One Trino part: empty for 0, else the amount and its unit word. `inside_abs` is the
// amount as written inside ABS(...).
std::string trino_part(const std::string& amount, const std::string& inside_abs,
                       const char* singular, const char* plural) {
  return "CASE WHEN " + amount + " <> 0 THEN CAST(" + amount + " AS VARCHAR) || CASE WHEN ABS(" +
         inside_abs + ") = 1 THEN ' " + singular + "' ELSE ' " + plural + "' END ELSE '' END";
}

std::string trino_part(const char* field, const char* singular, const char* plural) {
  const std::string amount = std::string("COALESCE({{ r }}.{{ wi('") + field + "') }}, 0)";
  return trino_part(amount, amount, singular, plural);
}

std::string make_interval_trino() {
  const std::string days =
      "COALESCE({{ r }}.{{ wi('days') }}, 0) + 7 * COALESCE({{ r }}.{{ wi('weeks') }}, 0)";
  const std::vector<std::string> parts = {
      trino_part("years", "year", "years"),
      trino_part("months", "month", "months"),
      trino_part("(" + days + ")", days, "day", "days"),
      trino_part("hours", "hour", "hours"),
      trino_part("minutes", "minute", "minutes"),
      trino_part("seconds", "second", "seconds"),
      trino_part("milliseconds", "millisecond", "milliseconds"),
      trino_part("microseconds", "microsecond", "microseconds")};
  std::string out = "\n{% set r = tplexpr(p('row')) %}\nTRIM(REGEXP_REPLACE(CONCAT_WS(' ',\n";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    out += "  " + parts[i] + (i + 1 < parts.size() ? ",\n" : "\n");
  }
  return out + "), '\\s+', ' '))\n";
}

const char* const kMakeIntervalBigquery = R"(
{% set r = tplexpr(p('row')) %}
(
  MAKE_INTERVAL(
    COALESCE({{ r }}.{{ wi('years') }}, 0),
    COALESCE({{ r }}.{{ wi('months') }}, 0),
    COALESCE({{ r }}.{{ wi('days') }}, 0) + 7 * COALESCE({{ r }}.{{ wi('weeks') }}, 0),
    COALESCE({{ r }}.{{ wi('hours') }}, 0),
    COALESCE({{ r }}.{{ wi('minutes') }}, 0),
    COALESCE({{ r }}.{{ wi('seconds') }}, 0)
  )
  + INTERVAL COALESCE({{ r }}.{{ wi('milliseconds') }}, 0) MILLISECOND
  + INTERVAL COALESCE({{ r }}.{{ wi('microseconds') }}, 0) MICROSECOND
)
)";

void load_make_interval() {
  dm::FunctionConfig fn;
  fn.name = "MAKE_INTERVAL";
  fn.category = FunctionCategoryEnum::DATE_AND_TIME_INTERVAL_OPERATIONS;
  fn.templates.set(LanguageEnum::DUCKDB, std::string(kMakeIntervalDuckdb));
  fn.templates.set(LanguageEnum::DATAFUSION, std::string(kMakeIntervalDuckdb));
  fn.templates.set(LanguageEnum::TRINO, make_interval_trino());
  fn.templates.set(LanguageEnum::BIGQUERY, std::string(kMakeIntervalBigquery));
  catalogue::set_positions(fn, {{"row", EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::DYNAMIC;
  fn.sqlglot_builder = &sqlg_make_interval;
  dm::add_signature(fn.signatures, {T::ROW, T::INTERVAL});
  fn.doc = catalogue::function_doc(
      "Builds an INTERVAL from a ROW of duration components.", 900, {},
      dm::DocSignature{{{"row", "ROW",
                         "Named fields: years, months, weeks, days, hours, minutes, seconds, "
                         "milliseconds, microseconds"}},
                       {"INTERVAL", "The constructed INTERVAL"}},
      catalogue::note_lines(
          {"- The ROW must expose exactly these names (case-insensitive): "
           "years, months, weeks, days, hours, minutes, seconds, milliseconds, "
           "microseconds.",
           "- Omit unused units with zero or NULL in the ROW expression as needed.",
           "- Components are combined on the SQL side into a single INTERVAL "
           "value."}));
  fn.examples = trino_skipped_examples({
      {"TO_ISO8601(MAKE_INTERVAL(ROW(1 AS years, 0 AS months, 0 AS weeks, 2 AS days, 3 AS hours, "
       "0 AS minutes, 0 AS seconds, 0 AS milliseconds, 0 AS microseconds)))",
       "'P1Y2DT3H'",
       {"P1Y2DT3H", T::VARCHAR},
       "Construct an INTERVAL from parts"},
  });
  dm::register_function(std::move(fn));
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kMakeFromRowModule, "2_interval", &load_make_interval);

}  // namespace lumora::translator::functions::dateandtime
