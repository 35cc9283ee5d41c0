#pragma once
// The registry database's row records: one row of `features` (SQLMFeature) and one row
// of `features_computed` (SQLMFeatureComputed) per persisted feature, joined by `id`.
// Dictionary and list columns are stored as JSON text; `position` keeps the number as
// it was written (an integer stays an integer), or NULL for a hidden feature.
//
// The schema is versioned with SQLite's `user_version`: a file written by a newer
// schema is refused rather than misread.

#include <string>
#include <string_view>
#include <vector>

#include "lumora/_engine/db/sqlite.hpp"
#include "pycompat/value.hpp"

namespace lumora::datamodel {

inline constexpr std::string_view kFeaturesTable = "features";
inline constexpr std::string_view kFeaturesComputedTable = "features_computed";
// The schema version this build writes and reads. Version 2 makes a feature's name
// unique in its project (the index below); a version 1 file is migrated when opened.
inline constexpr int kRegistrySchemaVersion = 2;
inline constexpr std::string_view kUniqueNameIndex = "ux_features_project_name";

struct SQLMFeature {
  std::string id;  // the feature's UUID, as text
  std::string project_id;
  std::string name;
  std::string function;
  pycompat::Value params = pycompat::Value::dict();
  pycompat::Value meta = pycompat::Value::dict();
  std::string status;
  pycompat::Value description;           // text or None
  pycompat::Value unnamed_dependencies;  // dict or None
  pycompat::Value position;              // int, float or None

  friend bool operator==(const SQLMFeature&, const SQLMFeature&) = default;
};

struct SQLMFeatureComputed {
  std::string id;
  std::string project_id;
  pycompat::Value datatype;                                // text or None
  pycompat::Value signature;                               // text or None
  pycompat::Value dependencies = pycompat::Value::dict();  // name -> depth
  pycompat::Value restrictions = pycompat::Value::list();
  pycompat::Value properties = pycompat::Value::dict();
  pycompat::Value inputs = pycompat::Value::list();
  pycompat::Value formula;  // text or None

  friend bool operator==(const SQLMFeatureComputed&, const SQLMFeatureComputed&) = default;
};

// The statements that create both tables (and the name index) when they are missing.
//
// `features.duplicate_rank` is 0 for the one row a name may have in its project; the
// unique index over (project_id, name, duplicate_rank) makes a second such row
// impossible. Files written before that index may hold several rows of one name: the
// migration numbers the extra copies 1, 2, ... in the order they were written, so the
// file opens, a listing shows every copy and DROP FEATURE removes them one at a time.
const std::string& registry_schema_sql();
// The unique index, created after the migration has numbered any old copies.
const std::string& registry_unique_name_index_sql();
// The columns each table must have for the store to read and write it.
const std::vector<std::string>& required_feature_columns();
const std::vector<std::string>& required_feature_computed_columns();

// The column lists, in the order the readers and binders below use.
inline constexpr std::string_view kFeatureColumns =
    "id, project_id, name, function, params, meta, status, description, "
    "unnamed_dependencies, position";
inline constexpr std::string_view kFeatureComputedColumns =
    "id, project_id, datatype, signature, dependencies, restrictions, properties, inputs, "
    "formula";

// Reads a row selected with the column list above, starting at column `first`.
SQLMFeature read_feature_row(const db::Statement& statement, int first = 0);
SQLMFeatureComputed read_feature_computed_row(const db::Statement& statement, int first = 0);
// Binds the row's values to parameters first..first+9 (first..first+8), in the column
// order above.
void bind_feature_row(db::Statement& statement, const SQLMFeature& row, int first = 1);
void bind_feature_computed_row(db::Statement& statement, const SQLMFeatureComputed& row,
                               int first = 1);

// A column value as a dynamic value: NULL is None, integers and reals stay numbers,
// text stays text.
pycompat::Value sqlite_to_value(const db::SQLiteValue& value);
// Binds None, a bool, an int, a float or a text; anything else is a TypeError.
void bind_value(db::Statement& statement, int index, const pycompat::Value& value);
// A JSON column: None is NULL, anything else its JSON text.
void bind_json(db::Statement& statement, int index, const pycompat::Value& value);
// A JSON column read back: NULL is None.
pycompat::Value read_json(const db::Statement& statement, int column);

}  // namespace lumora::datamodel
