// The cast templates of the SQL-template road, kept in pre-format form and completed once
// per entry: the generic cast, the DuckDB interval-as-words text, and the dialect cases
// for rows, arrays of rows and JSON targets.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/functions/sql/conversion.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::translator::functions {

namespace {

// Pre-format text with one named place, the cast function. The double braces pass through
// percent_format untouched and are left for the later template rendering.
constexpr std::string_view kSimpleCast =
    "%(fn)s({{ tplexpr(p('expr')) }} AS {{ tplexpr(p('as_type')) }})";

// One unit term of the interval spelling; the unit keyword, the singular and the plural
// label are filled in by `interval_to_varchar_duckdb`.
constexpr std::string_view kIntervalUnitTerm =
    "CASE WHEN extract(@U FROM {{ v }})::BIGINT != 0 THEN extract(@U FROM {{ v }})::VARCHAR || "
    "CASE WHEN abs(extract(@U FROM {{ v }})::BIGINT) = 1 THEN ' @U' ELSE ' @Us' END ELSE '' END";

// Ordered from the largest to the smallest unit, which is the order of the words in the result.
// Each name serves both as the extract keyword and as the singular label; the plural is the name
// with an s added.
constexpr std::string_view kIntervalUnits[] = {"year",   "month",  "day",         "hour",
                                               "minute", "second", "millisecond", "microsecond"};

// The interval spelled as words: the eight unit terms joined by blanks, every run of
// blanks collapsed to one (the 'g' option: zero units in between leave several) and the
// ends trimmed. A NULL interval stays NULL.
std::string interval_to_varchar_duckdb() {
  // Each term is added with a leading comma because the list continues the argument list of
  // concat_ws after its separator. An interval of 1 year and 2 days gives "1 year", an empty term
  // and "2 days", and ends as "1 year 2 days".
  std::string terms;
  for (std::string_view unit : kIntervalUnits) {
    std::string term(kIntervalUnitTerm);
    // The search resumes behind the inserted unit name, so replaced text is not scanned again. For
    // "year" the plural label ' @Us' becomes ' years'.
    for (std::size_t at = term.find("@U"); at != std::string::npos; at = term.find("@U", at)) {
      term.replace(at, 2, unit);
      at += unit.size();
    }
    terms += ", " + term;
  }
  // The result is still pre-format text, hence the doubled percent signs: it is embedded in the
  // DuckDB cast, which goes through percent_format once. Single signs here would make that call
  // throw.
  return "{%%- set v = tplexpr(p('expr')) -%%}\n"
         "            CASE WHEN {{ v }} IS NULL THEN NULL ELSE trim(regexp_replace(concat_ws(' '" +
         terms + "), '\\s+', ' ', 'g')) END";
}

// Built on first use and kept for the life of the program, so the returned reference stays valid.
// The branches go from special to general: an interval cast to VARCHAR is spelled as words, a row
// is rebuilt field by field and cast as a whole, an array of rows is split into one list per field
// and zipped again, and everything else takes the fallback.
const std::string& duckdb_specific_cast() {
  static const std::string text =
      "            {%%- if gto(p('expr')).is_interval() and tplexpr(p('as_type'))=='VARCHAR' "
      "-%%}\n"
      "            /* Convert INTERVAL to VARCHAR */\n"
      "            " +
      interval_to_varchar_duckdb() +
      "\n"
      "            {%%- elif gto(p('expr')).is_row() -%%}\n"
      "            row({%%- for type_source in gto(p('expr')).fields -%%}\n"
      "                {{ tplexpr(p('expr')) }}['{{ dtn(type_source.name) }}']{{ ', ' if not "
      "loop.last }}\n"
      "            {%%- endfor -%%})::{{ tplexpr(p('as_type')) }}\n"
      "            {%%- elif gto(p('expr')).is_array_of_rows() -%%}\n"
      "            list_zip({%%- for type_source in "
      "gto(p('expr')).get_array_inner_type().get_row_inner_type() -%%}[item.{{ "
      "wi(type_source.name|lower) }} FOR item IN {{ tplexpr(p('expr')) }}]{{ ', ' if not "
      "loop.last }}\n"
      "            {%%- endfor -%%})::{{ tplexpr(p('as_type')) }}\n"
      "            {%%- else -%%}\n"
      "                %(fallback)s\n"
      "            {%%- endif -%%}";
  return text;
}

// Has no special cases, so the result equals simple_cast_template for the same function name.
constexpr std::string_view kTrinoSpecificCast = "%(fallback)s";

// A JSON target is written with TO_JSON_STRING instead of a cast; other targets take the fallback.
constexpr std::string_view kBigQuerySpecificCast =
    "            {%%- if gto(p('as_type')).is_json() -%%}\n"
    "            TO_JSON_STRING({{ tplexpr(p('expr')) }})\n"
    "            {%%- else -%%}\n"
    "            %(fallback)s\n"
    "            {%%- endif -%%}";

// Rows are matched with the target type by position, not by name: the value is read under the
// source name and stored under the target name, with a cast per field. Arrays of rows get the same
// treatment for each element inside array_transform.
constexpr std::string_view kDataFusionSpecificCast =
    "            {%%- if gto(p('as_type')).is_json() -%%}\n"
    "            CAST({{ tplexpr(p('expr')) }} AS VARCHAR)\n"
    "            {%%- elif gto(p('expr')).is_row() -%%}\n"
    "            {# DF cannot rename STRUCT fields via CAST; rebuild with target names. #}\n"
    "            NAMED_STRUCT({%%- for type_source, type_target in "
    "zip(gto(p('expr')).get_row_inner_type(), gto(p('as_type')).get_row_inner_type()) -%%}\n"
    "            '{{ type_target.name|lower }}', CAST({{ tplexpr(p('expr')) }}['{{ "
    "type_source.name|lower }}'] AS {{ "
    "type_target.field_type.serialize(language=LanguageEnum.DATAFUSION) }}){{ ', ' if not "
    "loop.last }}\n"
    "            {%%- endfor -%%})\n"
    "            {%%- elif gto(p('expr')).is_array_of_rows() -%%}\n"
    "            array_transform({{ tplexpr(p('expr')) }}, (x) -> NAMED_STRUCT({%%- for "
    "type_source, type_target in "
    "zip(gto(p('expr')).get_array_inner_type().get_row_inner_type(), "
    "gto(p('as_type')).get_array_inner_type().get_row_inner_type()) -%%}\n"
    "            '{{ type_target.name|lower }}', CAST(x['{{ type_source.name|lower }}'] AS {{ "
    "type_target.field_type.serialize(language=LanguageEnum.DATAFUSION) }}){{ ', ' if not "
    "loop.last }}\n"
    "            {%%- endfor -%%}))\n"
    "            {%%- else -%%}\n"
    "            %(fallback)s\n"
    "            {%%- endif -%%}";

// Completes a dialect text by placing the generic cast, already formatted with the given function
// name, where the fallback stands.
std::string dialect_cast(std::string_view specific, std::string_view fallback_fn) {
  return percent_format(specific, {{"fallback", simple_cast_template(fallback_fn)}});
}

}  // namespace

// Expands the pre-format text in one pass: a doubled percent sign becomes a single one, and a
// named place is replaced by its value. Inserted values are not scanned again, so a finished cast
// can be placed inside another text. Values that the text does not name are ignored.
std::string percent_format(std::string_view text,
                           const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    const std::size_t close = text.find(")s", i);
    // Requiring the opening parenthesis also protects the length computed below: the closing one
    // then lies at least two characters after the percent sign, so the subtraction cannot wrap
    // around.
    if (i + 1 >= text.size() || text[i + 1] != '(' || close == std::string_view::npos) {
      throw shared::ApplicationException(
          "TEMPLATE-FORMAT-INVALID",
          "A pre-format template has a '%' that is neither '%%' nor a named place.");
    }
    // For "%(fn)s" at position 0 the close is at 4, so the name is the two characters from
    // position 2, "fn". The index is then set to 5, the final s, and the loop moves on to 6.
    const std::string_view name = text.substr(i + 2, close - i - 2);
    const auto found = std::find_if(values.begin(), values.end(),
                                    [name](const auto& entry) { return entry.first == name; });
    if (found == values.end()) {
      throw shared::ApplicationException(
          "TEMPLATE-FORMAT-KEY-MISSING",
          "A pre-format template names the place '" + std::string(name) + "' without a value.");
    }
    out += found->second;
    i = close + 1;
  }
  return out;
}

std::string simple_cast_template(std::string_view fn) {
  return percent_format(kSimpleCast, {{"fn", std::string(fn)}});
}

std::string duckdb_cast_template(std::string_view fallback_fn) {
  return dialect_cast(duckdb_specific_cast(), fallback_fn);
}
std::string trino_cast_template(std::string_view fallback_fn) {
  return dialect_cast(kTrinoSpecificCast, fallback_fn);
}
std::string bigquery_cast_template(std::string_view fallback_fn) {
  return dialect_cast(kBigQuerySpecificCast, fallback_fn);
}
std::string datafusion_cast_template(std::string_view fallback_fn) {
  return dialect_cast(kDataFusionSpecificCast, fallback_fn);
}

}  // namespace lumora::translator::functions
