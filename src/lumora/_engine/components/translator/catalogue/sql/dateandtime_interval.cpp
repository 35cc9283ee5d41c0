// Intervals read from texts: FROM_ISO8601_INTERVAL (P[nY][nM][nD][T[nH][nM][nS]], its six
// components pulled out at run time, a missing one counting as 0) and INTERVAL_PARSE (a
// verbose text such as '2 hours 30 minutes'). Only Trino reads INTERVAL_PARSE's text while
// compiling, so there it must be a string literal.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/dateandtime.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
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

std::string iso8601_duckdb_template() {
  std::string out;
  for (const IsoPattern& p : kIsoPatterns) {
    if (!out.empty()) out += " + ";
    out += std::string(p.duckdb_function) +
           "(COALESCE(TRY_CAST(regexp_extract({{ tplexpr(p('iso8601')) }}, '" + p.regex +
           "', 1) AS BIGINT), 0))";
  }
  return out;
}

std::string iso8601_bigquery_template() {
  std::string out = "MAKE_INTERVAL(";
  bool first = true;
  for (const IsoPattern& p : kIsoPatterns) {
    if (!first) out += ", ";
    first = false;
    out += std::string("COALESCE(CAST(REGEXP_EXTRACT({{ tplexpr(p('iso8601')) }}, r'") + p.regex +
           "') AS INT64), 0)";
  }
  return out + ")";
}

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
  if (lang == LanguageEnum::BIGQUERY) {
    NodePtr out = Node::make(Kind::MakeInterval);
    for (const IsoPattern& p : kIsoPatterns) {
      NodePtr found =
          Node::make(Kind::RegexpExtract,
                     {{Key::this_, s}, {Key::expression, sqltree::string_literal(p.regex)}});
      out->put(Key::intern(p.keyword), coalesce_zero(sqltree::cast(found, "INT64", "bigquery")));
    }
    return out;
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
  return sum;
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

// --- catalogue entries -------------------------------------------------------------------

dm::FunctionConfig interval_entry(std::string name, std::string position) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = FunctionCategoryEnum::DATE_AND_TIME_INTERVAL_OPERATIONS;
  catalogue::set_positions(fn, {{std::move(position), EvaluationKindEnum::DYNAMIC_FULL}});
  fn.inference_mode = InferenceModeEnum::STATIC;
  dm::add_signature(fn.signatures, {T::VARCHAR, T::INTERVAL});
  return fn;
}

void register_from_iso8601_interval() {
  dm::FunctionConfig fn = interval_entry("FROM_ISO8601_INTERVAL", "iso8601");
  fn.denylist = dm::DialectTokens{LanguageEnum::DATAFUSION};
  const std::string duckdb = iso8601_duckdb_template();
  fn.templates.set(LanguageEnum::DUCKDB, duckdb);
  fn.templates.set(LanguageEnum::TRINO,
                   std::string("from_iso8601_duration({{ tplexpr(p('iso8601')) }})"));
  fn.templates.set(LanguageEnum::BIGQUERY, iso8601_bigquery_template());
  fn.templates.set(LanguageEnum::DATAFUSION, duckdb);
  fn.sqlglot_builder = &sqlg_from_iso8601_interval;
  fn.doc = catalogue::function_doc(
      "Returns an interval from the given ISO 8601 duration string.", 910, {},
      dm::DocSignature{{{"iso8601", "VARCHAR",
                         "An ISO 8601 duration string (e.g. 'PT1H30M', 'P1Y2M3DT4H5M6S')"}},
                       {"INTERVAL", "An INTERVAL value representing the duration"}},
      catalogue::note_lines(
          {"- Parses ISO 8601 duration strings into INTERVAL values",
           "- Format: P[nY][nM][nD][T[nH][nM][nS]] where each component is optional",
           "- Examples: 'PT30M' (30 minutes), 'P1DT12H' (1 day 12 hours), 'P1Y2M3DT4H5M6S' (full "
           "form)",
           "- For verbose duration strings like '2 hours 30 minutes', use INTERVAL_PARSE() instead",
           "- All components default to 0 when omitted; the 'T' separator is required before time "
           "components"}));
  fn.examples = trino_skipped_examples({
      {"FROM_ISO8601_INTERVAL('PT1H30M')",
       "INTERVAL_PARSE('1 hours 30 minutes')",
       {"0 days 01:30:00", T::INTERVAL},
       "Parse 1 hour 30 minutes"},
      {"FROM_ISO8601_INTERVAL('P1D')",
       "INTERVAL '1 day'",
       {"1 days 00:00:00", T::INTERVAL},
       "Parse 1 day"},
      {"FROM_ISO8601_INTERVAL('P1Y2M3DT4H5M6S')",
       "INTERVAL_PARSE('1 year 2 months 3 days 4 hours 5 minutes 6 seconds')",
       {"423 days 04:05:06", T::INTERVAL},
       "Parse full ISO 8601 duration"},
  });
  dm::register_function(std::move(fn));
}

void register_interval_parse() {
  dm::FunctionConfig fn = interval_entry("INTERVAL_PARSE", "duration");
  fn.templates.set(LanguageEnum::SQL, std::string("INTERVAL_PARSE({{ tplexpr(p('duration')) }})"));
  fn.templates.set(LanguageEnum::DUCKDB, std::string("{{ tplexpr(p('duration')) }}::INTERVAL"));
  fn.templates.set(LanguageEnum::DATAFUSION, std::string("INTERVAL {{ tplexpr(p('duration')) }}"));
  // Trino has no INTERVAL_PARSE: the duration is read while compiling and written as Trino's
  // interval literals, as the tree builder writes them.
  fn.templates.set(LanguageEnum::TRINO, std::string("{{ tree_sql() }}"));
  fn.sqlglot_builder = &sqlg_interval_parse;
  fn.doc = catalogue::function_doc(
      "Returns an interval from the given duration string.", 915, {},
      dm::DocSignature{
          {{"duration", "VARCHAR", "A duration string to parse (e.g., '1 day', '2 hours')"}},
          {"INTERVAL", "An INTERVAL value representing the duration"}},
      catalogue::note_lines(
          {"- Parses verbose duration strings into INTERVAL values",
           "- Supports formats like '1 day', '2 hours 30 minutes', '3 months'",
           "- Common units: seconds, minutes, hours, days, weeks, months, years",
           "- Can combine multiple units in a single string",
           "- For ISO 8601 duration strings like 'PT1H30M' or 'P1Y2M3DT4H5M6S', use "
           "FROM_ISO8601_INTERVAL() instead"}));
  fn.examples = trino_skipped_examples({
      {"INTERVAL_PARSE('1 day')",
       "INTERVAL '1 day'",
       {"1 days", T::INTERVAL},
       "Parse 1 day interval"},
      {"INTERVAL_PARSE('2 hours 30 minutes')",
       "INTERVAL '2 hours 30 minutes'",
       {"2 hours 30 mins", T::INTERVAL},
       "Parse combined interval"},
      {"INTERVAL_PARSE('3 months')",
       "INTERVAL '3 months'",
       {"3 mons", T::INTERVAL},
       "Parse 3 months interval"},
  });
  dm::register_function(std::move(fn));
}

void load_interval() {
  register_from_iso8601_interval();
  register_interval_parse();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kModule, kSectionInterval, &load_interval);

}  // namespace lumora::translator::functions::dateandtime
