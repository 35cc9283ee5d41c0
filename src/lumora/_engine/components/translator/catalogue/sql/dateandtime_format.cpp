// DATE_FORMAT (alias STRFTIME) and DATE_PARSE: a date or timestamp written as text by a
// strftime-style format, and text read back into a TIMESTAMP. Each target interprets the
// placeholders itself; only the Trino tree rewrites a literal DATE_FORMAT format into the
// spelling of Trino's date_format (whose %M is the month name and %i the minutes).

#include <string>
#include <string_view>
#include <utility>

#include "lumora/_engine/components/translator/catalogue/sql/bind_catalogue.hpp"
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
using T = DataTypeEnum;

// The three strftime placeholders that Trino's date_format spells differently; every other
// pair is copied as written. A "%" pair is read whole, so "%%M" stays as it is.
std::string strftime_format_to_trino_date_format(std::string_view fmt) {
  std::string out;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%' || i + 1 == fmt.size()) {
      out += fmt[i];
      continue;
    }
    const char c = fmt[++i];
    out += c == 'B' ? "%M" : c == 'A' ? "%W" : c == 'M' ? "%i" : std::string{'%', c};
  }
  return out;
}

namespace {

NodePtr sqlg_date_format(const sqlg::SqlgBuild& b) {
  NodePtr ts = b.recurse(b.p("timestamp"));
  const dm::ExprPtr format = b.p("format");
  NodePtr fmt = b.recurse(format);
  switch (b.ctx.base_language) {
    case LanguageEnum::TRINO:
      if (format->is_literal()) {
        fmt =
            sqltree::string_literal(strftime_format_to_trino_date_format(format->get_value_str()));
      }
      return sqlg::sqlg_func("date_format", {as_timestamp(b, std::move(ts)), std::move(fmt)});
    case LanguageEnum::BIGQUERY:
      return sqlg::sqlg_func("format_date",
                             {std::move(fmt), sqltree::cast(std::move(ts), data_type(b, "DATE"))});
    case LanguageEnum::DATAFUSION:
      return Node::make(Kind::ToChar, {{Key::this_, std::move(ts)}, {Key::format, std::move(fmt)}});
    default:
      return Node::make(Kind::TimeToStr,
                        {{Key::this_, std::move(ts)}, {Key::format, std::move(fmt)}});
  }
}

NodePtr sqlg_date_parse(const sqlg::SqlgBuild& b) {
  NodePtr s = b.recurse(b.p("string"));
  NodePtr fmt = b.recurse(b.p("format"));
  switch (b.ctx.base_language) {
    case LanguageEnum::TRINO:
      return sqlg::sqlg_func("date_parse", {std::move(s), std::move(fmt)});
    case LanguageEnum::BIGQUERY:
      return sqlg::sqlg_func("parse_timestamp", {std::move(fmt), std::move(s)});
    case LanguageEnum::DATAFUSION:
      return sqlg::sqlg_func("to_timestamp", {std::move(s), std::move(fmt)});
    default:
      return Node::make(Kind::StrToTime,
                        {{Key::this_, std::move(s)}, {Key::format, std::move(fmt)}});
  }
}

dm::FunctionConfig format_entry(std::string name, FunctionCategoryEnum category,
                                std::string value_position,
                                std::vector<LanguageEnum> compile_time_format) {
  dm::FunctionConfig fn;
  fn.name = std::move(name);
  fn.category = category;
  catalogue::set_positions(fn, {{std::move(value_position), EvaluationKindEnum::DYNAMIC_FULL},
                                {"format", EvaluationKindEnum::DYNAMIC_FULL}});
  dm::EvaluationKindOverrides overrides;
  for (LanguageEnum language : compile_time_format) {
    overrides.push_back({language, {{"format", EvaluationKindEnum::COMPILE_TIME}}});
  }
  fn.evaluation_kind_overrides = std::move(overrides);
  fn.inference_mode = InferenceModeEnum::STATIC;
  return fn;
}

void register_date_format() {
  dm::FunctionConfig fn =
      format_entry("DATE_FORMAT", FunctionCategoryEnum::DATE_AND_TIME_TRUNCATION_AND_FORMATTING,
                   "timestamp", {LanguageEnum::DUCKDB});
  fn.aliases = std::vector<std::string>{"STRFTIME"};
  const std::string ts = "{{ tplexpr(p('timestamp')) }}";
  const std::string fmt = "{{ tplexpr(p('format')) }}";
  fn.templates.set(LanguageEnum::DUCKDB, "strftime(" + ts + ", " + fmt + ")");
  fn.templates.set(LanguageEnum::TRINO, "DATE_FORMAT(CAST(" + ts + " AS TIMESTAMP), " + fmt + ")");
  fn.templates.set(LanguageEnum::BIGQUERY, "FORMAT_DATE(" + fmt + ", CAST(" + ts + " AS DATE))");
  fn.templates.set(LanguageEnum::DATAFUSION, "to_char(" + ts + ", " + fmt + ")");
  fn.sqlglot_builder = &sqlg_date_format;
  dm::add_signature(fn.signatures, {T::DATE, T::VARCHAR, T::VARCHAR});
  dm::add_signature(fn.signatures, {T::TIMESTAMP, T::VARCHAR, T::VARCHAR});
  fn.doc = catalogue::function_doc(
      "Returns a string from the given date or timestamp and format.", 505, {},
      dm::DocSignature{{{"timestamp", "DATE | TIMESTAMP", "The DATE or TIMESTAMP to format"},
                        {"format", "VARCHAR", "The format string (e.g., '%Y-%m-%d')"}},
                       {"VARCHAR", "A formatted string representation of the date or timestamp"}},
      catalogue::note_lines(
          {"- Formats date or timestamp according to the specified format string",
           "- Placeholders are interpreted by the execution target (often strftime-like, e.g. "
           "`%Y`, `%m`)",
           "- Useful for custom date/time string representations",
           "- Token spelling can differ between targets \xE2\x80\x94 consult the backend's "
           "formatting reference for edge cases",
           "- Common patterns: '%Y-%m-%d' for date, '%H:%M:%S' for time (note: time components "
           "are zero for DATE inputs)"}));
  const std::string at = "FROM_ISO8601_TIMESTAMP('2024-03-15T10:30:45')";
  fn.examples = trino_skipped_examples({
      catalogue::label("Date inputs"),
      {"DATE_FORMAT(DATE '2024-03-15', '%Y-%m-%d')",
       "'2024-03-15'",
       {"2024-03-15", T::VARCHAR},
       "Format a date as ISO string"},
      {"DATE_FORMAT(DATE '2024-03-15', '%Y/%m/%d')",
       "'2024/03/15'",
       {"2024/03/15", T::VARCHAR},
       "Custom separator"},
      catalogue::label("Timestamp inputs \xE2\x80\x94 common patterns"),
      {"DATE_FORMAT(" + at + ", '%Y-%m-%d')",
       "'2024-03-15'",
       {"2024-03-15", T::VARCHAR},
       "Date-only slice"},
      {"DATE_FORMAT(" + at + ", '%H:%M:%S')",
       "'10:30:45'",
       {"10:30:45", T::VARCHAR},
       "Time-only slice"},
      {"DATE_FORMAT(" + at + ", '%Y-%m-%d %H:%M:%S')",
       "'2024-03-15 10:30:45'",
       {"2024-03-15 10:30:45", T::VARCHAR},
       "Combined date and time in one string"},
      catalogue::label("Edge cases"),
      {"DATE_FORMAT(" + at + ", '%Y-W%V')",
       "'2024-W11'",
       {"2024-W11", T::VARCHAR},
       "ISO week-style token (`%V`); week boundaries depend on the execution target"},
  });
  dm::register_function(std::move(fn));
}

void register_date_parse() {
  dm::FunctionConfig fn =
      format_entry("DATE_PARSE", FunctionCategoryEnum::DATE_AND_TIME_PARSING_AND_CONSTRUCTION,
                   "string", {LanguageEnum::DUCKDB, LanguageEnum::DATAFUSION});
  const std::string s = "{{ tplexpr(p('string')) }}";
  const std::string fmt = "{{ tplexpr(p('format')) }}";
  fn.templates.set(LanguageEnum::DUCKDB, "STRPTIME(" + s + ", " + fmt + ")");
  fn.templates.set(LanguageEnum::TRINO, "DATE_PARSE(" + s + ", " + fmt + ")");
  fn.templates.set(LanguageEnum::DATAFUSION, "to_timestamp(" + s + ", " + fmt + ")");
  fn.templates.set(LanguageEnum::BIGQUERY, "PARSE_TIMESTAMP(" + fmt + ", " + s + ")");
  fn.sqlglot_builder = &sqlg_date_parse;
  dm::add_signature(fn.signatures, {T::VARCHAR, T::VARCHAR, T::TIMESTAMP});
  fn.doc = catalogue::function_doc(
      "Returns a timestamp from the given string and format.", 600, {},
      dm::DocSignature{
          {{"string", "VARCHAR", "The date/time string to parse"},
           {"format", "VARCHAR", "The format string matching the input (e.g., '%Y-%m-%d')"}},
          {"TIMESTAMP", "A TIMESTAMP value parsed from the string"}},
      catalogue::note_lines({"- Parses date/time string according to the specified format",
                             "- Format uses strftime-style placeholders matching the input",
                             "- Returns NULL if the string doesn't match the format",
                             "- Inverse of DATE_FORMAT",
                             "- Useful for parsing custom date formats from external sources"}));
  fn.examples = trino_skipped_examples({
      {"DATE_PARSE('2024-03-15', '%Y-%m-%d')",
       "TIMESTAMP '2024-03-15 00:00:00'",
       {"2024-03-15T00:00:00", T::TIMESTAMP},
       "Parse date string"},
      {"DATE_PARSE('15/03/2024 10:30', '%d/%m/%Y %H:%M')",
       "TIMESTAMP '2024-03-15 10:30:00'",
       {"2024-03-15T10:30:00", T::TIMESTAMP},
       "Parse custom format"},
  });
  dm::register_function(std::move(fn));
}

void load_format() {
  register_date_format();
  register_date_parse();
}

}  // namespace

LUMORA_CATALOGUE_CHAPTER(kModule, kSectionFormat, &load_format);

}  // namespace lumora::translator::functions::dateandtime
