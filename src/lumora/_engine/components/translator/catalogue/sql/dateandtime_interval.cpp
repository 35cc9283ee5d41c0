// Intervals read from texts: FROM_ISO8601_INTERVAL (P[nY][nM][nD][T[nH][nM][nS]], its six
// components pulled out at run time, a missing one counting as 0) and INTERVAL_PARSE (a
// verbose text such as '2 hours 30 minutes'). Only Trino reads INTERVAL_PARSE's text while
// compiling, so there it must be a string literal.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/trees/nodes.hpp"
#include "sqltree/builders.hpp"

namespace lumora::translator::functions::dateandtime {

namespace dm = lumora::datamodel;
using shared::LanguageEnum;
using sqltree::Key;
using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;

namespace {

// One pattern per component (its digits in the one group) with the DuckDB constructor and
// the MAKE_INTERVAL keyword it fills. Date components follow the P, time components the T.
struct IsoPattern {
  const char* regex;
  const char* duckdb_function;
  const char* keyword;
};
constexpr IsoPattern kIsoPatterns[] = {
    {R"(P(?:(\d+)Y))", "to_years", "year"},
    {R"(P(?:\d+Y)?(?:(\d+)M))", "to_months", "month"},
    {R"(P(?:\d+Y)?(?:\d+M)?(?:(\d+)D))", "to_days", "day"},
    {R"(T(?:(\d+)H))", "to_hours", "hour"},
    {R"(T(?:\d+H)?(?:(\d+)M))", "to_minutes", "minute"},
    {R"(T(?:\d+H)?(?:\d+M)?(?:(\d+)S))", "to_seconds", "second"},
};

}  // namespace

NodePtr sqlg_from_iso8601_interval(const sqlg::SqlgBuild& b) {
  NodePtr s = b.recurse(b.p("iso8601"));
  const LanguageEnum lang = b.ctx.base_language;
  if (lang == LanguageEnum::DATAFUSION) {
    b.raise_user_exception("FROM-ISO8601-INTERVAL-NOT-SUPPORTED-DIALECT",
                           "FROM_ISO8601_INTERVAL() is not available for SQL dialect DATAFUSION "
                           "when defining " +
                               b.defining_feature_label() + ".");
  }
  if (lang == LanguageEnum::TRINO) return sqlg::sqlg_func("from_iso8601_duration", {s});
  // A missing component counts as 0, but a NULL text is no interval: it gives NULL, where
  // every component fell back to 0 and gave a zero interval.
  const auto null_for_null = [&s](NodePtr interval) {
    return sqltree::case_({{sqltree::is_null(s->copy()), sqltree::null()}}, std::move(interval));
  };
  if (lang == LanguageEnum::BIGQUERY) {
    NodePtr out = Node::make(Kind::MakeInterval);
    for (const IsoPattern& p : kIsoPatterns) {
      NodePtr found =
          Node::make(Kind::RegexpExtract,
                     {{Key::this_, s}, {Key::expression, sqltree::string_literal(p.regex)}});
      out->put(Key::intern(p.keyword), coalesce_zero(sqltree::cast(found, "INT64", "bigquery")));
    }
    return null_for_null(std::move(out));
  }
  NodePtr sum;
  for (const IsoPattern& p : kIsoPatterns) {
    NodePtr found =
        Node::make(Kind::RegexpExtract, {{Key::this_, s},
                                         {Key::expression, sqltree::string_literal(p.regex)},
                                         {Key::intern("group"), sqltree::number_literal(1)}});
    NodePtr term = sqlg::sqlg_func(
        p.duckdb_function, {coalesce_zero(sqltree::try_cast(found, data_type(b, "BIGINT")))});
    sum = sum ? sqltree::binary(Kind::Add, sum, term) : term;
  }
  return null_for_null(std::move(sum));
}

NodePtr sqlg_interval_parse(const sqlg::SqlgBuild& b) {
  const dm::ExprPtr duration = b.p("duration");
  switch (b.ctx.base_language) {
    case LanguageEnum::DUCKDB:
      return sqltree::cast(b.recurse(duration), b.type_for());
    case LanguageEnum::DATAFUSION:
      return Node::make(Kind::Interval, {{Key::this_, b.recurse(duration)}});
    case LanguageEnum::TRINO: {
      // The text is read while compiling; the duration's own SQL is not written.
      const std::optional<std::string> text = const_duration_text(b, duration);
      if (!text) {
        b.raise_user_exception("INTERVAL-PARSE-LITERAL-REQUIRED",
                               "INTERVAL_PARSE() on TRINO only accepts a string literal duration "
                               "when defining " +
                                   b.defining_feature_label() + ".");
      }
      const auto parts = parser::parse_interval_string(*text);
      if (!parts) {
        b.raise_user_exception(
            "INTERVAL-PARSE-INVALID",
            "INTERVAL_PARSE() on TRINO requires a parseable duration string; got " +
                pycompat::Value(*text).repr() + " when defining " + b.defining_feature_label() +
                ".");
      }
      std::vector<std::int64_t> numbers;
      for (const pycompat::Value& v : *parts) numbers.push_back(v.as_int());
      numbers.resize(9, 0);
      // Months and days together have no Trino interval type.
      if (numbers[0] * 12 + numbers[1] != 0 &&
          std::any_of(numbers.begin() + 2, numbers.end(), [](std::int64_t n) { return n != 0; }))
        b.raise_user_exception("INTERVAL-MIXED-UNITS-NOT-SUPPORTED-DIALECT",
                               trino_mixed_interval_message(b.defining_feature_label()));
      return trino_interval_from_parts(std::move(numbers));
    }
    default:
      return sqlg::sqlg_func("INTERVAL_PARSE", {b.recurse(duration)});
  }
}

}  // namespace lumora::translator::functions::dateandtime
