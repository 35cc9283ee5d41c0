/*
 * Holds the SQL that creates the registry tables and moves rows between SQLite statements and the
 * record structs. Readers and binders work by position, so the column lists in the header, the
 * read functions and the bind functions must share one order and change together. Dictionary and
 * list columns pass through bind_json and read_json, which tag decimals, dates and datetimes on
 * writing and restore them on reading. The table SQL has to run before the index SQL, which refers
 * to a table and columns created there.
 */
#include "lumora/_engine/datamodel/features/models.hpp"

#include "pycompat/decimal.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/temporal.hpp"
#include "pycompat/json.hpp"

namespace lumora::datamodel {

using pycompat::Value;

// IF NOT EXISTS makes the script harmless to repeat, but it also leaves an existing table as it
// is. A column added here therefore does not appear in files that already have the table; those
// need a migration step.
const std::string& registry_schema_sql() {
  // `position` has no declared type, so that SQLite keeps an integer as an integer and a
  // fractional number as a real; the other numbers the store keeps live in JSON text.
  static const std::string sql =
      "CREATE TABLE IF NOT EXISTS features (\n"
      "  id TEXT NOT NULL PRIMARY KEY,\n"
      "  project_id TEXT NOT NULL DEFAULT '',\n"
      "  name TEXT NOT NULL,\n"
      "  function TEXT NOT NULL,\n"
      "  params TEXT NOT NULL DEFAULT '{}',\n"
      "  meta TEXT NOT NULL DEFAULT '{}',\n"
      "  status TEXT NOT NULL,\n"
      "  description TEXT,\n"
      "  unnamed_dependencies TEXT,\n"
      "  position,\n"
      "  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),\n"
      "  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),\n"
      "  created_by TEXT,\n"
      "  updated_by TEXT,\n"
      "  duplicate_rank INTEGER NOT NULL DEFAULT 0\n"
      ");\n"
      "CREATE INDEX IF NOT EXISTS ix_features_name ON features (name);\n"
      "CREATE TABLE IF NOT EXISTS features_computed (\n"
      "  id TEXT NOT NULL PRIMARY KEY,\n"
      "  project_id TEXT NOT NULL DEFAULT '',\n"
      "  datatype TEXT,\n"
      "  signature TEXT,\n"
      "  dependencies TEXT,\n"
      "  restrictions TEXT NOT NULL DEFAULT '[]',\n"
      "  properties TEXT NOT NULL DEFAULT '{}',\n"
      "  inputs TEXT NOT NULL DEFAULT '[]',\n"
      "  formula TEXT\n"
      ");\n";
  return sql;
}

// Kept apart from the table script because SQLite refuses to create a unique index while two rows
// agree in all its columns. Once it exists, ("p", "x", 0) and ("p", "x", 1) can stand side by
// side, but a second ("p", "x", 0) is rejected.
const std::string& registry_unique_name_index_sql() {
  static const std::string sql =
      "CREATE UNIQUE INDEX IF NOT EXISTS ux_features_project_name "
      "ON features (project_id, name, duplicate_rank);\n";
  return sql;
}

// The same ten names, in the same order, as kFeatureColumns. The timestamps, the user columns and
// duplicate_rank are left out because the reader and the binder below do not touch them.
const std::vector<std::string>& required_feature_columns() {
  static const std::vector<std::string> columns = {
      "id",          "project_id",           "name",    "function", "params", "meta", "status",
      "description", "unnamed_dependencies", "position"};
  return columns;
}

// Must match kFeatureComputedColumns; here it is every column of the table.
const std::vector<std::string>& required_feature_computed_columns() {
  static const std::vector<std::string> columns = {"id",         "project_id",   "datatype",
                                                   "signature",  "dependencies", "restrictions",
                                                   "properties", "inputs",       "formula"};
  return columns;
}

// Text and blob both arrive in the bytes member, and only the kind tells them apart. A blob
// becomes a bytes value, which bind_value does not accept, so it cannot be written back through
// that function. Null leaves the switch and gives None.
Value sqlite_to_value(const db::SQLiteValue& value) {
  switch (value.kind) {
    case db::SQLiteValue::Kind::Integer:
      return Value(value.integer);
    case db::SQLiteValue::Kind::Real:
      return Value(value.real);
    case db::SQLiteValue::Kind::Text:
      return Value(value.bytes);
    case db::SQLiteValue::Kind::Blob:
      return Value::bytes(value.bytes);
    case db::SQLiteValue::Kind::Null:
      break;
  }
  return Value();
}

void bind_value(db::Statement& statement, int index, const Value& value) {
  if (value.is_none()) {
    statement.bind_null(index);
  } else if (value.is_bool()) {
    // SQLite has no boolean storage class, so a bool is written as 1 or 0 and comes back as an
    // integer.
    statement.bind(index, static_cast<std::int64_t>(value.as_bool() ? 1 : 0));
  } else if (value.is_int64()) {
    statement.bind(index, value.as_int());
  } else if (value.is_float()) {
    statement.bind(index, value.as_float());
  } else if (value.is_str()) {
    statement.bind(index, value.as_str());
  } else {
    // Lists and dictionaries end here as well: they belong in JSON columns and must go through
    // bind_json.
    throw pycompat::TypeError("a value of type " + std::string(value.type_name()) +
                              " cannot be stored in this column");
  }
}

namespace {

// Values that JSON has no form for are stored as a tagged object holding their exact
// text: {"$lumora_value": "Decimal", "text": "1.50"} (also "date" and "datetime"), and
// read back as the same values. Other such values are refused.
constexpr std::string_view kValueTag = "$lumora_value";

// The fallback that bind_json hands to the JSON writer for values it cannot write itself. Storing
// the text and not a number keeps a decimal's trailing zeros. A new kind added here also needs a
// branch in untag_values, or it would be read back as a plain dictionary.
Value tag_value(const Value& value) {
  auto tagged = [](const char* kind, std::string text) {
    return Value::dict({{Value(kValueTag), Value(kind)}, {"text", Value(std::move(text))}});
  };
  if (value.is_decimal()) return tagged("Decimal", value.as_decimal().str());
  if (value.is_date()) return tagged("date", value.as_date().isoformat());
  if (value.is_datetime()) return tagged("datetime", value.as_datetime().isoformat());
  throw pycompat::TypeError("Object of type " + std::string(value.type_name()) +
                            " is not JSON serializable");
}

// Rebuilds lists and dictionaries from the inside out and returns other values as they are. The
// list [{"$lumora_value": "Decimal", "text": "2.0"}, 3] becomes the decimal 2.0 followed by the
// integer 3.
Value untag_values(const Value& value) {
  if (value.is_list()) {
    Value out = Value::list();
    for (const Value& item : value.as_list()) out.as_list().append(untag_values(item));
    return out;
  }
  if (!value.is_dict()) return value;
  const pycompat::Dict& dict = value.as_dict();
  const Value* kind = dict.find(kValueTag);
  const Value* text = dict.find("text");
  // The shape has to match exactly: two keys, both with text values. A dictionary with a third key
  // or an unknown kind is treated as ordinary data, and its values are searched in turn.
  if (dict.size() == 2 && kind && text && kind->is_str() && text->is_str()) {
    if (kind->as_str() == "Decimal") return Value(pycompat::Decimal::parse(text->as_str()));
    if (kind->as_str() == "date") return Value(pycompat::Date::fromisoformat(text->as_str()));
    if (kind->as_str() == "datetime") {
      return Value(pycompat::DateTime::fromisoformat(text->as_str()));
    }
  }
  Value out = Value::dict();
  for (const auto& entry : dict) out.as_dict().set(entry.key, untag_values(entry.value));
  return out;
}

}  // namespace

// None at the top becomes an SQL NULL and not the JSON text "null", so a column declared NOT NULL
// needs a substitute from the caller.
void bind_json(db::Statement& statement, int index, const Value& value) {
  if (value.is_none()) {
    statement.bind_null(index);
    return;
  }
  pycompat::DumpOptions options;
  options.default_fn = tag_value;
  statement.bind(index, pycompat::dumps(value, options));
}

Value read_json(const db::Statement& statement, int column) {
  if (statement.column_is_null(column)) return Value();
  std::string text = statement.column_text(column);
  Value value = pycompat::loads(text);
  // A shortcut: text without the tag cannot hold a tagged value, so the rebuild is skipped. A
  // chance match inside some other string costs only the walk, because untag_values checks the
  // shape again.
  if (text.find(kValueTag) == std::string::npos) return value;
  return untag_values(value);
}

namespace {

// Keeps NULL apart from the empty text for the nullable columns.
Value read_text_or_none(const db::Statement& statement, int column) {
  if (statement.column_is_null(column)) return Value();
  return Value(statement.column_text(column));
}

}  // namespace

// Columns count from 0. The offset lets one joined query feed both readers: with the ten feature
// columns first, the computed row starts at column 10 and its formula is column 18.
SQLMFeature read_feature_row(const db::Statement& statement, int first) {
  SQLMFeature row;
  row.id = statement.column_text(first);
  row.project_id = statement.column_text(first + 1);
  row.name = statement.column_text(first + 2);
  row.function = statement.column_text(first + 3);
  row.params = read_json(statement, first + 4);
  row.meta = read_json(statement, first + 5);
  row.status = statement.column_text(first + 6);
  row.description = read_text_or_none(statement, first + 7);
  row.unnamed_dependencies = read_json(statement, first + 8);
  // Read by its storage class, so an integer position stays an integer and a fractional one a
  // float.
  row.position = sqlite_to_value(statement.column(first + 9));
  return row;
}

SQLMFeatureComputed read_feature_computed_row(const db::Statement& statement, int first) {
  SQLMFeatureComputed row;
  row.id = statement.column_text(first);
  row.project_id = statement.column_text(first + 1);
  row.datatype = read_text_or_none(statement, first + 2);
  row.signature = read_text_or_none(statement, first + 3);
  row.dependencies = read_json(statement, first + 4);
  row.restrictions = read_json(statement, first + 5);
  row.properties = read_json(statement, first + 6);
  row.inputs = read_json(statement, first + 7);
  row.formula = read_text_or_none(statement, first + 8);
  return row;
}

// Parameters count from 1, unlike columns. With the default start this fills 1 to 10, so a
// computed row bound in the same statement would start at 11.
void bind_feature_row(db::Statement& statement, const SQLMFeature& row, int first) {
  statement.bind(first, row.id);
  statement.bind(first + 1, row.project_id);
  statement.bind(first + 2, row.name);
  statement.bind(first + 3, row.function);
  // The column is NOT NULL, and its declared default does not replace a NULL that is bound
  // explicitly, so None is written as an empty dictionary. The same holds for meta, while
  // unnamed_dependencies may be NULL and is passed on unchanged.
  bind_json(statement, first + 4, row.params.is_none() ? Value::dict() : row.params);
  bind_json(statement, first + 5, row.meta.is_none() ? Value::dict() : row.meta);
  statement.bind(first + 6, row.status);
  bind_value(statement, first + 7, row.description);
  bind_json(statement, first + 8, row.unnamed_dependencies);
  bind_value(statement, first + 9, row.position);
}

void bind_feature_computed_row(db::Statement& statement, const SQLMFeatureComputed& row,
                               int first) {
  statement.bind(first, row.id);
  statement.bind(first + 1, row.project_id);
  bind_value(statement, first + 2, row.datatype);
  bind_value(statement, first + 3, row.signature);
  // The dependencies column is nullable, so None stays NULL here. The three JSON columns after it
  // are NOT NULL and get an empty list or dictionary instead.
  bind_json(statement, first + 4, row.dependencies);
  bind_json(statement, first + 5, row.restrictions.is_none() ? Value::list() : row.restrictions);
  bind_json(statement, first + 6, row.properties.is_none() ? Value::dict() : row.properties);
  bind_json(statement, first + 7, row.inputs.is_none() ? Value::list() : row.inputs);
  bind_value(statement, first + 8, row.formula);
}

}  // namespace lumora::datamodel
