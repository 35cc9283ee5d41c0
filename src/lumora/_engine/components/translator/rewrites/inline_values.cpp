// Inline cells as SQL literals, the VALUES table they form, the Trino forms of intervals
// and select items, and the aliasing of select items.
#include "lumora/_engine/components/translator/rewrites/inline_values.hpp"
#include "lumora/_engine/shared/jinja.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/components/translator/common/feature_labels.hpp"
#include "lumora/_engine/components/translator/common/literal_tokens.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/components/translator/common/utils.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/text.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/json.hpp"
#include "pycompat/regex.hpp"
#include "pycompat/text.hpp"
#include "pycompat/utf8.hpp"

namespace lumora::translator::rewrites {
namespace {

using datamodel::Type;
using datamodel::TypePtr;
using pycompat::Value;
using shared::LanguageEnum;

// Turns a null type pointer into an exception with its own code before anything dereferences it.
// The result is a borrowed reference, valid as long as something still owns the type.
const Type& checked_type(const TypePtr& type) {
  if (!type) {
    throw shared::ApplicationException("INLINE-COLUMN-TYPE-MISSING",
                                       "An inline source column has no declared type.");
  }
  return *type;
}

// Places all three texts as given, so callers quote the names first. apply_aliases_to_select_items
// takes this layout apart again by its "CAST(" start, its single opening parenthesis and its first
// " AS ", so a change here must be made there too.
std::string cast_item(std::string_view col, std::string_view col_type, std::string_view alias) {
  std::string out = "CAST(";
  out += col;
  out += " AS ";
  out += col_type;
  out += ") AS ";
  out += alias;
  return out;
}

// For cells whose string literal holds JSON text. The word JSON_PARSE in the result is also what
// keeps apply_aliases_to_select_items from rebuilding the item as a plain cast.
std::string cast_item_json_parse(std::string_view col, std::string_view col_type,
                                 std::string_view alias) {
  return "CAST(JSON_PARSE(" + std::string(col) + ") AS " + std::string(col_type) + ") AS " +
         std::string(alias);
}

// Text such as " Null " counts, but a none value gives false, so callers handle none on their own.
bool is_null_text(const Value& value) {
  if (!value.is_str()) return false;
  // The upper case of the trimmed text is "NULL" exactly when the text is those four ASCII
  // letters in any case: no other character upper-cases to N, U or L. Compared in place,
  // without the upper-cased copy.
  const std::string_view text = pycompat::strip(value.as_str());
  // The size test comes first so that the four index reads stay in range. Setting bit 0x20 folds
  // the case: 'N' is 0x4E and 'n' is 0x6E, and both give 0x6E.
  return text.size() == 4 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'u' &&
         (text[2] | 0x20) == 'l' && (text[3] | 0x20) == 'l';
}

// Every single quote doubled (the string-literal body of every dialect but BigQuery).
std::string double_quotes(std::string_view text) {
  return sql_literal_string(text, LanguageEnum::DUCKDB);
}

}  // namespace

// --- templates ------------------------------------------------------------------------------

const shared::TemplateCompiled& template_select_query() {
  // A function-local static is built once, on the first call, and lives until the program ends, so
  // the returned reference can be kept.
  static const shared::TemplateCompiled t(
      "{{ select_prefix }} {{ select_items | join(', ') }} FROM {{ from_clause }}");
  return t;
}

const shared::TemplateCompiled& template_cast_item() {
  static const shared::TemplateCompiled t("CAST({{ col }} AS {{ col_type }}) AS {{ alias }}");
  return t;
}

// Builds by hand the same text that template_select_query describes, so the two must be changed
// together. An empty item list is not rejected: it leaves two blanks between the prefix and FROM.
std::string render_select_query(std::string_view select_prefix,
                                const std::vector<std::string>& select_items,
                                std::string_view from_clause) {
  std::string out(select_prefix);
  out += ' ';
  for (std::size_t i = 0; i < select_items.size(); ++i) {
    if (i > 0) out += ", ";
    out += select_items[i];
  }
  out += " FROM ";
  out += from_clause;
  return out;
}

// --- Trino ------------------------------------------------------------------------------------

std::optional<IntervalParts> parse_interval_parts_for_trino_tsv(std::string_view value) {
  // The query language's own forms are tried first; the day-time pattern below sees just the texts
  // this parser turns down.
  if (std::optional<std::vector<Value>> parts = parser::parse_interval_string(value)) {
    IntervalParts out{};
    // Bounded by both sizes: parts the parser did not return stay 0 from the value initialisation,
    // and extra ones are ignored.
    for (std::size_t i = 0; i < out.size() && i < parts->size(); ++i) {
      // A count beyond 64 bits is no interval Trino can hold: the cell stays text.
      if (!(*parts)[i].is_int64()) return std::nullopt;
      out[i] = (*parts)[i].as_int();
    }
    return out;
  }
  // Group 1 is the signed day count and groups 2 to 4 the optional clock. A minus belongs to the
  // days alone. "3 days 04:05:06.5" fills days 3, hours 4, minutes 5, seconds 6 and milliseconds
  // 500, with the other parts left at 0.
  static const pycompat::re::PatternPtr day_time = pycompat::re::compile(
      R"(^(-?\d+)\s+days?(?:\s+(\d+):(\d+):(\d+(?:\.\d+)?))?$)", pycompat::re::IGNORECASE);
  const std::string_view stripped = pycompat::strip(value);
  const std::optional<pycompat::re::Match> m = day_time->search(stripped);
  if (!m) return std::nullopt;
  auto read_int = [](std::string_view digits) -> std::optional<std::int64_t> {
    // The digits may denote a number of any size, so the range is tested before as_int reads it as
    // 64 bits.
    const Value v = pycompat::parse_int(digits, 10);
    if (!v.is_int64()) return std::nullopt;
    return v.as_int();
  };
  const std::optional<std::int64_t> days = read_int(m->group_text(1));
  if (!days) return std::nullopt;
  IntervalParts out{};
  out[2] = *days;
  if (m->participated(2)) {
    const std::optional<std::int64_t> hours = read_int(m->group_text(2));
    const std::optional<std::int64_t> minutes = read_int(m->group_text(3));
    const double seconds = pycompat::parse_float(m->group_text(4));
    // Written as a negated "less than" so that NaN and infinity are turned down as well. The bound
    // lies below the largest 64-bit integer (about 9.22e18), which keeps the cast of the seconds
    // in range.
    if (!hours || !minutes || !(std::fabs(seconds) < 9.0e18)) return std::nullopt;
    out[3] = *hours;
    out[4] = *minutes;
    // The fraction is rounded apart from the whole seconds and no carry is made: 6.9996 gives 6
    // seconds and 1000 milliseconds. trino_interval_literal_sql adds the two up again, to 7.
    out[5] = static_cast<std::int64_t>(std::trunc(seconds));
    // Ties go to the even millisecond (the default rounding mode).
    out[6] =
        static_cast<std::int64_t>(std::nearbyint((seconds - static_cast<double>(out[5])) * 1000.0));
  }
  return out;
}

TrinoIntervalUnits trino_interval_units(const Value& value) {
  if (!value.is_str()) return TrinoIntervalUnits::None;
  const std::optional<IntervalParts> parts = parse_interval_parts_for_trino_tsv(value.as_str());
  if (!parts) return TrinoIntervalUnits::None;
  // Judged by the written year-month text, not the raw counts, because trino_interval_literal_sql
  // decides by the same text whether to write a YEAR TO MONTH part.
  const bool months = trino_year_month((*parts)[0], (*parts)[1]).text != "0-0";
  // Starts after years and months; one non-zero count from days down to nanoseconds is enough.
  const bool days =
      std::any_of(parts->begin() + 2, parts->end(), [](std::int64_t v) { return v != 0; });
  if (months && days) return TrinoIntervalUnits::Mixed;
  if (months) return TrinoIntervalUnits::Months;
  if (days) return TrinoIntervalUnits::Days;
  return TrinoIntervalUnits::None;
}

// Has to see the whole column before its cells are written, because the result is the flag that
// both the cell literals and the select item's cast take. "1 year" in one row and "2 days" in
// another raise the error. A column of zeros, NULLs or other text returns false, so its zero cells
// are written as day intervals.
bool trino_month_interval_column(const std::vector<Value>& cells, std::string_view column,
                                 std::string_view feature_name, const Value& location,
                                 const datamodel::LocalFeatures* local_features) {
  bool months = false;
  bool days = false;
  for (const Value& cell : cells) {
    switch (trino_interval_units(cell)) {
      case TrinoIntervalUnits::Months:
        months = true;
        break;
      case TrinoIntervalUnits::Days:
        days = true;
        break;
      case TrinoIntervalUnits::Mixed:
        months = days = true;
        break;
      case TrinoIntervalUnits::None:
        break;
    }
  }
  if (months && days) {
    throw shared::UserException(
        "INTERVAL-MIXED-UNITS-NOT-SUPPORTED-DIALECT",
        "An inline INTERVAL column of both months and days (column " +
            pycompat::Value(std::string(column)).repr() +
            ") is not available for SQL dialect TRINO (its month and day interval types do not "
            "add up); give each inline INTERVAL column intervals of one kind, when defining " +
            feature_label(feature_name, local_features) + ".",
        location);
  }
  return months;
}

// An empty result means the text is no interval, and inline_source_value_to_sql then writes the
// cell as an ordinary string literal.
std::optional<std::string> trino_interval_literal_sql(std::string_view value, bool months_column) {
  const std::optional<IntervalParts> parts = parse_interval_parts_for_trino_tsv(value);
  if (!parts) return std::nullopt;
  // The names are bound by position, so they must follow the order of IntervalParts.
  const auto [years, months, days, hours, minutes, seconds, millis, micros, nanos] = *parts;
  // The smaller units are folded into one count of seconds, as the day-time text has a single
  // seconds field: 6 seconds and 500 milliseconds give 6.5.
  double total = static_cast<double>(seconds);
  total += static_cast<double>(millis) / 1e3;
  total += static_cast<double>(micros) / 1e6;
  total += static_cast<double>(nanos) / 1e9;
  std::string year_month;
  // The sign stands outside the quotes, as in INTERVAL -'1-2' YEAR TO MONTH, so the quoted text
  // itself carries none.
  if (const TrinoYearMonth written = trino_year_month(years, months); written.text != "0-0") {
    year_month = std::string("INTERVAL ") + (written.negative ? "-" : "") + "'" + written.text +
                 "' YEAR TO MONTH";
  }
  std::string day_second;
  // Skipped when all of these are zero, so that a pure month interval gets no day part added to
  // it.
  if (days != 0 || hours != 0 || minutes != 0 || total != 0.0) {
    const TrinoDaySecond written = trino_day_second(
        static_cast<double>(days), static_cast<double>(hours), static_cast<double>(minutes), total);
    day_second = std::string("INTERVAL ") + (written.negative ? "-" : "") + "'" + written.text +
                 "' DAY TO SECOND";
  }
  // A cell with both kinds makes trino_month_interval_column raise, so this sum is left for
  // callers that have not run that check over the column.
  if (!year_month.empty() && !day_second.empty()) {
    return "(" + year_month + " + " + day_second + ")";
  }
  if (!year_month.empty()) return year_month;
  if (!day_second.empty()) return day_second;
  // A zero in a column of months has the column's type.
  if (months_column) return std::string("INTERVAL '0-0' YEAR TO MONTH");
  return std::string("INTERVAL '0' DAY");
}

// The cells arrive as string literals, so each branch picks the conversion Trino needs to read
// that text as the declared type. The month flag has an effect on interval types and is ignored
// for the rest.
std::string trino_inline_cast_item(std::string_view col, const Type& col_type,
                                   std::string_view alias, bool month_intervals) {
  if (month_intervals && col_type.is_interval())
    return cast_item(col, "INTERVAL YEAR TO MONTH", alias);
  const std::string type_text = col_type.serialize(LanguageEnum::TRINO);
  if (col_type.is_array()) {
    const Type& element = checked_type(col_type.get_array_inner_type());
    // The elements are first read as plain text and then converted one by one.
    // FROM_ISO8601_TIMESTAMP wants a T between date and time, so "2024-01-05 10:00:00" becomes
    // "2024-01-05T10:00:00" before it is parsed.
    if (element.is_timestamp()) {
      return "TRANSFORM(CAST(JSON_PARSE(" + std::string(col) +
             ") AS ARRAY(VARCHAR)), x -> CAST(FROM_ISO8601_TIMESTAMP(REPLACE(x, ' ', 'T')) AS " +
             element.serialize(LanguageEnum::TRINO) + ")) AS " + std::string(alias);
    }
    return cast_item_json_parse(col, type_text, alias);
  }
  if (col_type.is_row()) return cast_item_json_parse(col, type_text, alias);
  // The opposite replacement to the array case: a plain Trino cast from text to a time stamp reads
  // a blank between date and time, not a T.
  if (col_type.is_timestamp()) {
    return "CAST(REPLACE(" + std::string(col) + ", 'T', ' ') AS " + type_text + ") AS " +
           std::string(alias);
  }
  return cast_item(col, type_text, alias);
}

// --- literals and the VALUES table -------------------------------------------------------------

std::string inline_value_text(const Value& value) {
  if (value.is_bool()) return value.as_bool() ? "true" : "false";
  // Uses str() and not as_int(), because an int cell may be larger than 64 bits.
  if (value.is_int()) return value.str();
  if (value.is_float()) return pycompat::repr_float(value.as_float());
  if (value.is_str()) return std::string(value.as_str());
  if (value.is_list() || value.is_dict()) return pycompat::dumps(value);
  return value.str();
}

// The text "NULL" is quoted here like any other text; callers that want it as SQL NULL test for it
// beforehand. The cell it's becomes 'it''s', or 'it\'s' for BigQuery. Without a language the quote
// is doubled.
std::string escape_sql_string(const Value& value, std::optional<LanguageEnum> language) {
  if (value.is_none()) return "NULL";
  // A text cell is escaped in place; other kinds are written as text first.
  std::string written;
  if (!value.is_str()) written = inline_value_text(value);
  // The view points into either value or written, so written has to be declared outside the branch
  // that fills it.
  const std::string_view text = value.is_str() ? value.as_str() : std::string_view(written);
  std::string out = "'";
  if (language == LanguageEnum::BIGQUERY) {
    shared::text::append_backslash_escaped(out, text);
  } else {
    out += double_quotes(text);
  }
  out += '\'';
  return out;
}

namespace {

// Cells must already be SQL text, as nothing is escaped here. Two rows give (VALUES ('1', NULL),
// ('2', 'b')). No rows would give "(VALUES )", so callers pass at least one.
std::string values_rows_text(const std::vector<std::vector<std::string>>& rows) {
  std::string out = "(VALUES ";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out += ", ";
    out += '(';
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (c > 0) out += ", ";
      out += rows[r][c];
    }
    out += ')';
  }
  out += ')';
  return out;
}

}  // namespace

// Everything is matched by position: cell k of each row, name k, type k and month flag k describe
// the same column.
std::pair<std::string, std::vector<std::string>> inline_values_clause_and_select_items(
    const std::vector<std::vector<std::string>>& escaped_rows,
    const std::vector<std::string>& source_columns, const std::vector<TypePtr>& column_types,
    LanguageEnum language, const std::vector<bool>& month_interval_columns) {
  const std::size_t n = std::min(source_columns.size(), column_types.size());
  std::vector<std::string> items;
  items.reserve(n);
  if (language == LanguageEnum::SQLITE) {
    // SQLite names the columns of a VALUES table column1, column2, ...
    for (std::size_t k = 0; k < n; ++k) {
      // The counter starts at 0 and SQLite's names at 1, hence k + 1. The declared name comes in
      // here as the alias, since this form of the clause has no column list.
      items.push_back(cast_item("column" + std::to_string(k + 1),
                                checked_type(column_types[k]).serialize(language),
                                omrel_identifier_to_flexible_sql(source_columns[k], language)));
    }
    return {values_rows_text(escaped_rows) + " AS t", std::move(items)};
  }
  std::vector<std::string> quoted;
  quoted.reserve(source_columns.size());
  // Quotes every source column and not just the first n, because the column list of the clause has
  // to be as long as the rows are wide.
  for (const std::string& c : source_columns) {
    quoted.push_back(omrel_identifier_to_flexible_sql(c, language));
  }
  std::string clause = values_rows_text(escaped_rows) + " AS _source(";
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (i > 0) clause += ", ";
    clause += quoted[i];
  }
  clause += ')';
  for (std::size_t k = 0; k < n; ++k) {
    const Type& type = checked_type(column_types[k]);
    // The flags may be missing, as they are by default, or fewer than the columns; a column
    // without one is treated as not counting months.
    const bool months = k < month_interval_columns.size() && month_interval_columns[k];
    items.push_back(language == LanguageEnum::TRINO
                        ? trino_inline_cast_item(quoted[k], type, quoted[k], months)
                        : cast_item(quoted[k], type.serialize(language), quoted[k]));
  }
  return {std::move(clause), std::move(items)};
}

std::string message_end(std::string_view feature_name,
                        const datamodel::LocalFeatures* local_features) {
  if (local_features == nullptr) return ".";
  return " when defining " + feature_label(feature_name, local_features) + ".";
}

// --- cells ------------------------------------------------------------------------------------

std::string datafusion_typed_literal(const Value& value, const Type& col_type,
                                     LanguageEnum language) {
  // Nested NULLs come through here as well, so an array element or struct field that is NULL still
  // carries its declared type.
  if (value.is_none() || is_null_text(value)) {
    return "CAST(NULL AS " + col_type.serialize(language) + ")";
  }
  Value parsed = value;
  // Text is parsed for arrays and rows alone. If it cannot be read, or its shape does not fit the
  // type, the original cell is written as a string literal and no error is raised.
  if (value.is_str() && (col_type.is_array() || col_type.is_row())) {
    parsed = parse_slt_literal_text(value.as_str());
    if (parsed.is_none()) return escape_sql_string(value, language);
  }
  if (col_type.is_array()) {
    if (!parsed.is_list()) return escape_sql_string(value, language);
    const Type& element = checked_type(col_type.get_array_inner_type());
    std::string out = "MAKE_ARRAY(";
    bool first = true;
    for (const Value& e : parsed.as_list()) {
      if (!first) out += ", ";
      first = false;
      // Each element goes through the whole function again with the element type, so nested arrays
      // and rows are built to their full depth.
      out += datafusion_typed_literal(e, element, language);
    }
    out += ')';
    return out;
  }
  if (col_type.is_row()) {
    if (!parsed.is_dict()) return escape_sql_string(value, language);
    // The map's keys by lower-case text; a later key of the same form wins.
    std::vector<std::pair<std::string, const Value*>> index;
    // The index keeps pointers to the map's values, so parsed must stay unchanged until the fields
    // below are written.
    for (const pycompat::DictEntry& e : parsed.as_dict()) {
      std::string key = pycompat::lower(e.key.str());
      auto it =
          std::find_if(index.begin(), index.end(), [&](const auto& p) { return p.first == key; });
      if (it != index.end()) {
        it->second = &e.value;
      } else {
        index.emplace_back(std::move(key), &e.value);
      }
    }
    std::string out = "NAMED_STRUCT(";
    bool first = true;
    // Walks the declared fields and not the map, so order and spelling follow the type. A field
    // without a key gets a none value and thus a typed NULL, and keys that match no field are
    // dropped. With fields a and b, {"b": 2} gives NAMED_STRUCT('a', CAST(NULL AS ...), 'b', 2).
    for (const datamodel::RowField& field : col_type.get_row_inner_type()) {
      const std::string key = pycompat::lower(field.name);
      auto it =
          std::find_if(index.begin(), index.end(), [&](const auto& p) { return p.first == key; });
      const Value field_value = it != index.end() ? *it->second : Value();
      if (!first) out += ", ";
      first = false;
      out += escape_sql_string(Value(field.name), language);
      out += ", ";
      out += datafusion_typed_literal(field_value, checked_type(field.field_type), language);
    }
    out += ')';
    return out;
  }
  if (value.is_bool()) return value.as_bool() ? "true" : "false";
  if (col_type.is_date() && value.is_str()) {
    // Keeps the first ten characters, which cuts a time part off: "2024-01-05T10:00" gives DATE
    // '2024-01-05'.
    return "DATE '" + double_quotes(pycompat::substr(value.as_str(), 0, 10, 1)) + "'";
  }
  if (col_type.is_timestamp() && value.is_str()) {
    return "TIMESTAMP '" + double_quotes(value.as_str()) + "'";
  }
  // Asks for the kind of the value, not the declared type: the number 5 is written bare even in a
  // text field, while the text "5" in a number field stays quoted.
  if (value.is_int() || value.is_float()) return inline_value_text(value);
  return escape_sql_string(value, language);
}

std::string inline_source_value_to_sql(const Value& value, std::optional<LanguageEnum> language,
                                       const Type* col_type, bool month_intervals) {
  // Runs before any dialect branch, so the text "NULL" is a bare NULL even in a DataFusion array
  // column. A none value passes this test and gets its typed NULL there, or a bare one from
  // escape_sql_string.
  if (is_null_text(value)) return "NULL";
  // The comparison also shows that language holds a value, which the dereference below relies on.
  if (col_type != nullptr && language == LanguageEnum::DATAFUSION &&
      (col_type->is_array() || col_type->is_row())) {
    return datafusion_typed_literal(value, *col_type, *language);
  }
  if (col_type != nullptr && language == LanguageEnum::TRINO) {
    if (col_type->is_interval()) {
      // Text that is no interval, and values that are not text, fall through to a quoted string
      // that the select item then casts.
      if (value.is_str()) {
        if (std::optional<std::string> sql =
                trino_interval_literal_sql(value.as_str(), month_intervals)) {
          return *sql;
        }
      }
      return escape_sql_string(value, language);
    }
    if (col_type->is_array() || col_type->is_row()) {
      if (value.is_str()) {
        // Read and written again because the select item applies JSON_PARSE: a loose literal such
        // as [a, b] is turned into JSON text with both words quoted. Text that cannot be read is
        // passed on unchanged.
        const Value parsed = parse_slt_literal_text(value.as_str());
        if (!parsed.is_none()) return escape_sql_string(parsed, language);
      }
      return escape_sql_string(value, language);
    }
  }
  return escape_sql_string(value, language);
}

// --- select items -----------------------------------------------------------------------------

std::vector<std::string> build_select_items_with_aliases(
    const std::vector<std::string>& source_columns, const std::vector<std::string>& aliases,
    const std::vector<TypePtr>* column_types, const std::vector<std::string>* bound_columns,
    std::optional<LanguageEnum> language) {
  std::size_t n = std::min(source_columns.size(), aliases.size());
  if (column_types != nullptr) n = std::min(n, column_types->size());
  std::vector<std::string> items;
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Looked up by the name as given, before any quoting, so bound_columns must hold unquoted
    // names in the same letter case.
    const bool bound = bound_columns != nullptr &&
                       std::find(bound_columns->begin(), bound_columns->end(), source_columns[i]) !=
                           bound_columns->end();
    // For a dialect, a name that is no plain word (a blank, a quote, a reserved word) is
    // written as the dialect's quoted identifier.
    const std::string column =
        language ? sqltext::flexible_identifier(source_columns[i], *language) : source_columns[i];
    const std::string alias =
        language ? sqltext::flexible_identifier(aliases[i], *language) : aliases[i];
    // Tested before the equal-name case, so a bound column keeps its cast even when its alias is
    // its own name. A null type is no error here: the column is then written without a cast.
    if (language && column_types != nullptr && (*column_types)[i] && bound) {
      items.push_back(cast_item(column, (*column_types)[i]->serialize(*language), alias));
    } else if (column == alias) {
      items.push_back(column);
    } else {
      items.push_back(column + " AS " + alias);
    }
  }
  return items;
}

std::vector<std::string> apply_aliases_to_select_items(
    const std::vector<std::string>& base_select_items, const std::vector<std::string>& aliases,
    const std::vector<TypePtr>& column_types, LanguageEnum language) {
  const std::size_t n = std::min({base_select_items.size(), aliases.size(), column_types.size()});
  std::vector<std::string> items;
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& item = base_select_items[i];
    const std::string alias = omrel_identifier_to_flexible_sql(aliases[i], language);
    // Compared with the quoted alias, so a bare item that already has the right name does not
    // become "a AS a".
    if (item == alias) {
      items.push_back(item);
      continue;
    }
    // The single parenthesis limits this branch to casts of a bare column to a type without
    // arguments. A cast to DECIMAL(10, 2) or one around REPLACE has more, and goes on to the
    // branch that changes the last name alone.
    if (item.starts_with("CAST(") && item.find("JSON_PARSE") == std::string::npos &&
        std::count(item.begin(), item.end(), '(') == 1) {
      // Five is the length of "CAST(". From "CAST(a AS BIGINT) AS a" the column is cut out as a,
      // and with the alias id the item becomes "CAST(a AS BIGINT) AS id". The view points into the
      // base item, which outlives it.
      const std::string_view rest = std::string_view(item).substr(5);
      const std::string_view col = rest.substr(0, rest.find(" AS "));
      // The type is looked at in this branch alone, so a null one raises for a rebuilt cast and
      // goes unnoticed for other items.
      const Type& type = checked_type(column_types[i]);
      // A Trino column of month intervals keeps the YEAR TO MONTH its cast was given.
      const bool months = language == LanguageEnum::TRINO && type.is_interval() &&
                          item.find(" AS INTERVAL YEAR TO MONTH) AS ") != std::string::npos;
      items.push_back(language == LanguageEnum::TRINO
                          ? trino_inline_cast_item(col, type, alias, months)
                          : cast_item(col, type.serialize(language), alias));
      continue;
    }
    // Searches from the end because a cast has an " AS " of its own: in "CAST(JSON_PARSE(c) AS
    // ARRAY(BIGINT)) AS c" the last one stands before the alias.
    const std::size_t as = item.rfind(" AS ");
    if (as != std::string::npos) {
      items.push_back(item.substr(0, as) + " AS " + alias);
    } else {
      items.push_back(item + " AS " + alias);
    }
  }
  return items;
}

}  // namespace lumora::translator::rewrites
