// Inline CSV, TSV and JSON payloads of external-column sources: the payload is read,
// checked against the declared columns and turned into a table of literal rows with one
// select item per declared column.
#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/_engine/components/translator/rewrites/inline_values.hpp"
#include "lumora/_engine/components/parser/typed_literal_validation.hpp"
#include "lumora/_engine/components/translator/common/sql_text.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/json.hpp"
#include "pycompat/text.hpp"

namespace lumora::translator::rewrites {
namespace {

using datamodel::TypePtr;
using pycompat::Value;
using shared::LanguageEnum;

// The longest cell the delimited reader accepts (bytes).
constexpr std::size_t kMaxCellBytes = 131072;

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out;
}

// BigQuery: UNNEST of an array of STRUCT rows cast to the declared field types; the
// select items read the fields by name.
InlineSourceSql bigquery_unnest(const std::vector<std::vector<std::string>>& rows,
                                const std::vector<std::string>& source_columns,
                                const std::vector<TypePtr>& column_types) {
  std::string from = "UNNEST(CAST([";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) from += ", ";
    from += "STRUCT(" + joined(rows[r]) + ")";
  }
  from += "] AS ARRAY<STRUCT<";
  std::vector<std::string> items;
  const std::size_t n = std::min(source_columns.size(), column_types.size());
  for (std::size_t i = 0; i < n; ++i) {
    // A declared name that is not a plain name is quoted, so that it cannot change the SQL.
    const std::string name =
        sqltext::flexible_identifier(source_columns[i], LanguageEnum::BIGQUERY);
    if (i > 0) from += ", ";
    from += name + " " + column_types[i]->serialize(LanguageEnum::BIGQUERY);
  }
  from += ">>))";
  for (const std::string& c : source_columns) {
    items.push_back(sqltext::flexible_identifier(c, LanguageEnum::BIGQUERY));
  }
  return {std::move(from), std::move(items)};
}

// Whether the clock time and zone after a TIMESTAMP cell's date are what the column's cast
// (CAST(cell AS TIMESTAMP)) reads: a T or blanks, then H:M of one or more and one or two
// digits, which nothing may follow, or H:M:S with an optional fraction of any length, an
// optional zone (Z, +HH, +HHMM, +HH:MM, +HH:MM:SS, or " UTC" in any case) and trailing
// spaces; 24:00:00 is the midnight that ends the day.
bool timestamp_cell_time_reads(std::string_view text) {
  const auto digit = [&](std::size_t i) {
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
  };
  const auto blank = [&](std::size_t i) {
    return i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'));
  };
  std::size_t i = 0;
  if (i < text.size() && text[i] == 'T') {
    ++i;
    while (blank(i)) ++i;
  } else {
    if (!blank(i)) return false;
    while (blank(i)) ++i;
  }
  // Reads a run of digits, at most `most` (0: any number), as a number.
  const auto number = [&](std::size_t most, int& value) {
    const std::size_t from = i;
    value = 0;
    while (digit(i) && (most == 0 || i - from < most)) {
      value = std::min(value * 10 + (text[i] - '0'), 1000);
      ++i;
    }
    return i > from;
  };
  int hour = 0, minute = 0, second = 0;
  if (!number(0, hour) || i >= text.size() || text[i] != ':') return false;
  ++i;
  if (!number(2, minute)) return false;
  bool fraction_zero = true;
  if (i == text.size()) return minute <= 59 && (hour <= 23 || (hour == 24 && minute == 0));
  if (text[i] != ':') return false;
  ++i;
  if (!number(2, second)) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; digit(i); ++i) fraction_zero = fraction_zero && text[i] == '0';
  }
  if (minute > 59 || second > 59) return false;
  if (hour > 24 || (hour == 24 && (minute != 0 || second != 0 || !fraction_zero))) return false;
  // The zone.
  if (i < text.size() && text[i] == 'Z') {
    ++i;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
    if (!digit(i) || !digit(i + 1)) return false;
    i += 2;
    if (i < text.size() && text[i] == ':') {
      ++i;
      if (digit(i)) {
        if (!digit(i + 1)) return false;
        i += 2;
        if (i < text.size() && text[i] == ':') {
          ++i;
          if (!digit(i) || !digit(i + 1)) return false;
          i += 2;
        }
      }
    } else if (digit(i)) {
      if (!digit(i + 1)) return false;
      i += 2;
    }
  } else if (text.size() - i >= 4 && text[i] == ' ' &&
             pycompat::upper(text.substr(i + 1, 3)) == "UTC") {
    i += 4;
  }
  while (i < text.size() && text[i] == ' ') ++i;
  return i == text.size();
}

// Why a TIMESTAMP cell is no timestamp: its date must be that of a timestamp literal, and
// what follows it a time the column's cast reads.
std::optional<std::string> timestamp_cell_error(std::string_view text) {
  if (text.size() <= 10) return parser::validate_timestamp_literal_string(text);
  if (std::optional<std::string> error =
          parser::validate_timestamp_literal_string(text.substr(0, 10)))
    return error;
  if (timestamp_cell_time_reads(text.substr(10))) return std::nullopt;
  return "TIMESTAMP values are YYYY-MM-DD, then a T or a blank and HH:MM, or HH:MM:SS with "
         "optional fractional seconds and zone (Z, +HH:MM, UTC); got " +
         Value(std::string(text)).repr();
}

// Why a BOOLEAN cell is no truth value: the texts DuckDB reads as one, in any case and
// without blanks around them.
std::optional<std::string> boolean_cell_error(std::string_view text) {
  static constexpr std::string_view kTruthTexts[] = {"true", "false", "t", "f", "yes",
                                                     "no",   "y",     "n", "1", "0"};
  const std::string lower = pycompat::lower(text);
  for (std::string_view known : kTruthTexts) {
    if (lower == known) return std::nullopt;
  }
  return "BOOLEAN values are one of true, false, t, f, yes, no, y, n, 1 and 0, in any case; got " +
         Value(std::string(text)).repr();
}

// Why the text of a cell is no value of its column's type, or nothing when it reads as one
// (or the type is one whose texts are not checked here). The cell is written as a text
// that the query casts to the type, or, for a DATE, as a DATE literal of its first ten
// characters.
std::optional<std::string> cell_type_error(std::string_view text, const datamodel::Type& type) {
  const std::string_view trimmed = pycompat::strip(text);
  // NULL, in any case, is the missing value.
  if (trimmed.size() == 4 && (trimmed[0] | 0x20) == 'n' && (trimmed[1] | 0x20) == 'u' &&
      (trimmed[2] | 0x20) == 'l' && (trimmed[3] | 0x20) == 'l')
    return std::nullopt;
  if (type.is_xxxint()) {
    const datamodel::ScalarType* scalar = datamodel::as_scalar(type);
    return scalar == nullptr ? std::nullopt
                             : parser::validate_integer_literal_string(trimmed, scalar->name());
  }
  if (type.is_decimal()) return parser::validate_decimal_literal_string(trimmed);
  if (type.is_float() || type.is_double())
    return parser::validate_float_literal_string(trimmed, type.is_float() ? "FLOAT" : "DOUBLE");
  if (type.is_date()) return parser::validate_date_literal_string(text.substr(0, 10));
  // The cast reads blanks before a time stamp, and after it only where it allows them.
  if (type.is_timestamp())
    return timestamp_cell_error(text.substr(text.size() - pycompat::lstrip(text).size()));
  if (type.is_boolean()) return boolean_cell_error(text);
  // A clock time (01:02:03) is an interval the databases read as well.
  if (type.is_interval() && trimmed.find(':') == std::string_view::npos)
    return parser::validate_interval_literal_string(trimmed);
  return std::nullopt;
}

// The cells of the payload (one list per row, one value per declared column) as SQL
// literals, and the table and select items they form. On Trino an INTERVAL column is read
// as INTERVAL YEAR TO MONTH when its cells count months, and refused when they count both
// months and days.
InlineSourceSql cells_to_source(const std::vector<std::vector<Value>>& cells,
                                const std::vector<std::string>& source_columns,
                                const std::vector<TypePtr>& column_types, LanguageEnum language,
                                std::string_view feature_name, const Value& location,
                                const datamodel::LocalFeatures* local_features) {
  const std::size_t n = std::min(source_columns.size(), column_types.size());
  // An empty cell is the empty text, which only a text or binary column reads: any other
  // type would fail the cast of the select item when the query runs.
  for (std::size_t k = 0; k < n; ++k) {
    const TypePtr& type = column_types[k];
    if (!type || type->is_varchar() || type->get_family() == shared::DataTypeEnum::BINARY) continue;
    for (std::size_t r = 0; r < cells.size(); ++r) {
      const Value& cell = cells[r][k];
      if (!cell.is_str()) continue;
      if (!cell.as_str().empty()) {
        std::optional<std::string> error = cell_type_error(cell.as_str(), *type);
        if (!error) continue;
        if (error->ends_with('.')) error->pop_back();
        throw shared::UserException("EXTERNAL-COLUMNS-INLINE-INVALID-VALUE",
                                    "EXTERNAL_COLUMNS() inline data row " + std::to_string(r + 1) +
                                        " has the value " + cell.repr() + " in column " +
                                        Value(source_columns[k]).repr() + ", which is no " +
                                        type->serialize(language) + " (" + *error + ")" +
                                        message_end(feature_name, local_features),
                                    location);
      }
      throw shared::UserException(
          "EXTERNAL-COLUMNS-INLINE-EMPTY-VALUE",
          "EXTERNAL_COLUMNS() inline data row " + std::to_string(r + 1) +
              " has an empty value in column " + Value(source_columns[k]).repr() +
              ", which is no " + type->serialize(language) +
              " (an empty cell is the empty text); write NULL for a missing value" +
              message_end(feature_name, local_features),
          location);
    }
  }
  std::vector<bool> month_columns(n, false);
  if (language == LanguageEnum::TRINO) {
    for (std::size_t k = 0; k < n; ++k) {
      if (!column_types[k] || !column_types[k]->is_interval()) continue;
      std::vector<Value> column;
      column.reserve(cells.size());
      for (const std::vector<Value>& row : cells) column.push_back(row[k]);
      month_columns[k] = trino_month_interval_column(column, source_columns[k], feature_name,
                                                     location, local_features);
    }
  }
  std::vector<std::vector<std::string>> rows;
  rows.reserve(cells.size());
  for (const std::vector<Value>& row : cells) {
    std::vector<std::string> written;
    written.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
      written.push_back(
          inline_source_value_to_sql(row[k], language, column_types[k].get(), month_columns[k]));
    rows.push_back(std::move(written));
  }
  for (const TypePtr& t : column_types) {
    if (!t) {
      throw shared::ApplicationException("INLINE-COLUMN-TYPE-MISSING",
                                         "An inline source column has no declared type.");
    }
  }
  if (language == LanguageEnum::BIGQUERY)
    return bigquery_unnest(rows, source_columns, column_types);
  return inline_values_clause_and_select_items(rows, source_columns, column_types, language,
                                               month_columns);
}

}  // namespace

std::string dedent(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  auto indent_of = [](std::string_view line) {
    return line.substr(0, std::min(line.find_first_not_of(" \t"), line.size()));
  };
  auto blank = [](std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
  };
  std::optional<std::string_view> margin;
  for (std::string_view line : lines) {
    if (blank(line)) continue;
    const std::string_view indent = indent_of(line);
    if (!margin) {
      margin = indent;
      continue;
    }
    std::size_t k = 0;
    while (k < margin->size() && k < indent.size() && (*margin)[k] == indent[k]) ++k;
    margin = margin->substr(0, k);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (blank(lines[i])) continue;
    out += lines[i].substr(margin ? margin->size() : 0);
  }
  return out;
}

std::vector<std::vector<std::string>> read_delimited_records(std::string_view text,
                                                             char delimiter) {
  std::vector<std::vector<std::string>> records;
  const std::size_t n = text.size();
  std::size_t i = 0;
  // The bytes [from, to) of the text join the cell, which holds kMaxCellBytes at most: the
  // runs between quotes and delimiters are copied whole.
  auto add = [&](std::string& cell, std::size_t from, std::size_t to) {
    if (cell.size() + (to - from) > kMaxCellBytes) {
      throw std::runtime_error("a cell is longer than " + std::to_string(kMaxCellBytes) + " bytes");
    }
    cell.append(text.substr(from, to - from));
  };
  while (i < n) {
    std::vector<std::string> record;
    if (text[i] == '\n') {
      records.push_back(std::move(record));
      ++i;
      continue;
    }
    if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') {
      records.push_back(std::move(record));
      i += 2;
      continue;
    }
    for (;;) {
      std::string cell;
      if (i < n && text[i] == '"') {
        ++i;
        // Up to the closing quote (the end of the text when none); a doubled quote is one
        // quote of the cell.
        while (i < n) {
          const std::size_t quote = text.find('"', i);
          if (quote == std::string_view::npos) {
            add(cell, i, n);
            i = n;
            break;
          }
          add(cell, i, quote);
          if (quote + 1 < n && text[quote + 1] == '"') {
            add(cell, quote, quote + 1);
            i = quote + 2;
            continue;
          }
          i = quote + 1;
          break;
        }
      }
      const std::size_t start = i;
      while (i < n && text[i] != delimiter && text[i] != '\n' && text[i] != '\r') ++i;
      add(cell, start, i);
      record.push_back(std::move(cell));
      if (i >= n) break;
      if (text[i] == delimiter) {
        ++i;
        continue;
      }
      if (text[i] == '\n') {
        ++i;
        break;
      }
      // A carriage return ends a record only before a line feed.
      if (i + 1 < n && text[i + 1] == '\n') {
        i += 2;
        break;
      }
      throw std::runtime_error("new-line character seen in unquoted field (line " +
                               std::to_string(records.size() + 1) + ")");
    }
    records.push_back(std::move(record));
  }
  return records;
}

InlineSourceSql parse_dsv_to_source(std::string_view dsv_content,
                                    const std::vector<std::string>& source_columns,
                                    const std::vector<TypePtr>& column_types,
                                    std::string_view feature_name, const Value& location,
                                    LanguageEnum language, std::string_view format_name,
                                    const datamodel::LocalFeatures* local_features) {
  const std::string format(format_name);
  const char delimiter = format_name == "TSV" ? '\t' : ',';
  // The label of the feature ends only an error message: it is made when one is raised (the
  // label of an unnamed feature formats its whole definition).
  const auto end = [&] { return message_end(feature_name, local_features); };
  const std::string dedented = dedent(dsv_content);
  const std::string_view text = pycompat::strip(dedented);
  if (text.empty()) {
    throw shared::UserException("EXTERNAL-COLUMNS-INLINE-EMPTY",
                                "EXTERNAL_COLUMNS() inline " + format +
                                    " payload must not be empty after dedenting and trimming" +
                                    end(),
                                location);
  }
  std::vector<std::vector<std::string>> records;
  try {
    records = read_delimited_records(text, delimiter);
  } catch (const std::runtime_error& e) {
    throw shared::UserException("EXTERNAL-COLUMNS-INLINE-PARSE-ERROR",
                                format +
                                    " parsing failed for EXTERNAL_COLUMNS() inline data; parser "
                                    "reported: " +
                                    e.what() + end(),
                                location);
  }
  if (records.size() < 2) {
    throw shared::UserException("EXTERNAL-COLUMNS-INLINE-NO-DATA",
                                "EXTERNAL_COLUMNS() inline " + format +
                                    " must include at least one data row after the header line" +
                                    end(),
                                location);
  }
  const std::vector<std::string>& header = records.front();
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < header.size(); ++i) position[pycompat::lower(header[i])] = i;
  std::vector<std::string> missing;
  std::vector<std::size_t> column_position;
  for (const std::string& c : source_columns) {
    auto it = position.find(pycompat::lower(c));
    if (it == position.end()) {
      missing.push_back(c);
    } else {
      column_position.push_back(it->second);
    }
  }
  if (!missing.empty()) {
    throw shared::UserException(
        "EXTERNAL-COLUMNS-INLINE-MISSING-COLUMNS",
        "EXTERNAL_COLUMNS() inline " + format +
            " requires every declared column in the file header (case-insensitive match); "
            "missing: " +
            joined(missing) + "; header columns: " + joined(header) + end(),
        location);
  }
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (records[r].size() != header.size()) {
      throw shared::UserException(
          "EXTERNAL-COLUMNS-INLINE-COLUMN-MISMATCH",
          "Each " + format + " data row must have the same column count as the header (" +
              std::to_string(header.size()) + "); row " + std::to_string(r) + " has " +
              std::to_string(records[r].size()) + end(),
          location);
    }
  }
  const std::size_t n = std::min(source_columns.size(), column_types.size());
  std::vector<std::vector<Value>> cells;
  cells.reserve(records.size() - 1);
  for (std::size_t r = 1; r < records.size(); ++r) {
    std::vector<Value> row;
    row.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
      row.emplace_back(pycompat::strip(records[r][column_position[k]]));
    cells.push_back(std::move(row));
  }
  return cells_to_source(cells, source_columns, column_types, language, feature_name, location,
                         local_features);
}

InlineSourceSql parse_json_to_source(std::string_view json_content,
                                     const std::vector<std::string>& source_columns,
                                     const std::vector<TypePtr>& column_types,
                                     std::string_view feature_name, const Value& location,
                                     LanguageEnum language,
                                     const datamodel::LocalFeatures* local_features) {
  // The label of the feature ends only an error message: it is made when one is raised (the
  // label of an unnamed feature formats its whole definition).
  const auto end = [&] { return message_end(feature_name, local_features); };
  const std::string_view text = pycompat::strip(json_content);
  if (text.empty()) {
    throw shared::UserException(
        "EXTERNAL-COLUMNS-JSON-EMPTY",
        "EXTERNAL_COLUMNS() JSON literal must not be empty after trimming" + end(), location);
  }
  Value data;
  try {
    data = pycompat::loads(text);
  } catch (const pycompat::ValueError& e) {
    throw shared::UserException(
        "EXTERNAL-COLUMNS-JSON-PARSE-ERROR",
        "EXTERNAL_COLUMNS() inline JSON is not valid JSON; decoder reported: " + e.message() +
            end(),
        location);
  } catch (const pycompat::RecursionError& e) {
    // Nesting beyond what the reader allows is reported like any other unreadable payload.
    throw shared::UserException(
        "EXTERNAL-COLUMNS-JSON-PARSE-ERROR",
        "EXTERNAL_COLUMNS() inline JSON is not valid JSON; decoder reported: " + e.message() +
            end(),
        location);
  }
  if (!data.is_list()) {
    throw shared::UserException(
        "EXTERNAL-COLUMNS-JSON-NOT-ARRAY",
        "EXTERNAL_COLUMNS() JSON literal must be an array of objects; got " +
            std::string(data.type_name()) + end(),
        location);
  }
  const pycompat::List& objects = data.as_list();
  if (objects.size() == 0) {
    throw shared::UserException(
        "EXTERNAL-COLUMNS-JSON-EMPTY-ARRAY",
        "EXTERNAL_COLUMNS() JSON array must contain at least one object" + end(), location);
  }
  // Each key in lower case, with the key as last written across all objects.
  std::map<std::string, std::string> recorded;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Value& object = objects[i];
    if (!object.is_dict()) {
      throw shared::UserException(
          "EXTERNAL-COLUMNS-JSON-NOT-OBJECT",
          "Each element of the EXTERNAL_COLUMNS() JSON array must be an object; index " +
              std::to_string(i) + " has type " + std::string(object.type_name()) + end(),
          location);
    }
    for (const pycompat::DictEntry& e : object.as_dict()) {
      const std::string key(e.key.as_str());
      recorded[pycompat::lower(key)] = key;
    }
  }
  std::vector<std::string> missing;
  std::vector<std::string> column_keys;
  for (const std::string& c : source_columns) {
    auto it = recorded.find(pycompat::lower(c));
    if (it == recorded.end()) {
      missing.push_back(c);
    } else {
      column_keys.push_back(it->second);
    }
  }
  if (!missing.empty()) {
    std::vector<std::string> keys;
    for (const auto& [lower, key] : recorded) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    throw shared::UserException(
        "EXTERNAL-COLUMNS-JSON-MISSING-KEYS",
        "EXTERNAL_COLUMNS() JSON array requires every declared field on the objects "
        "(case-insensitive match); missing: " +
            joined(missing) + "; keys seen across objects: " + joined(keys) + end(),
        location);
  }
  const std::size_t n = std::min(source_columns.size(), column_types.size());
  std::vector<std::vector<Value>> cells;
  cells.reserve(objects.size());
  for (const Value& object : objects) {
    std::vector<Value> row;
    row.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      const Value* v = object.as_dict().find(std::string_view(column_keys[k]));
      row.push_back(v != nullptr ? *v : Value());
    }
    cells.push_back(std::move(row));
  }
  return cells_to_source(cells, source_columns, column_types, language, feature_name, location,
                         local_features);
}

}  // namespace lumora::translator::rewrites
