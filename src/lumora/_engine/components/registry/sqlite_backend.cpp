#include "lumora/_engine/components/registry/sqlite_backend.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/errors.hpp"
#include "pycompat/json.hpp"

namespace lumora::registry {

using pycompat::Value;
using shared::ApplicationException;

namespace fs = std::filesystem;

std::string resolve_registry_path(const std::string& db_path) {
  std::string expanded = db_path;
  if (!expanded.empty() && expanded[0] == '~' && (expanded.size() == 1 || expanded[1] == '/')) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      throw ApplicationException("REGISTRY-PATH-INVALID",
                                 "Cannot expand '~' in the registry path: HOME is not set");
    }
    expanded = std::string(home) + expanded.substr(1);
  }
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(fs::path(expanded), error), error);
  if (error) {
    throw ApplicationException("REGISTRY-PATH-INVALID", "Cannot resolve the registry path " +
                                                            db_path + ": " + error.message());
  }
  return resolved.string();
}

namespace {

[[noreturn]] void refuse_file(const std::string& path, const db::SQLiteError& error) {
  int primary = error.code() & 0xff;
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
    throw ApplicationException(
        "REGISTRY-NOT-A-DATABASE",
        "The registry file " + path + " is not a usable SQLite database: " + error.what());
  }
  if (is_busy_error(error)) rethrow_registry_error(error);
  throw ApplicationException("REGISTRY-OPEN-FAILED",
                             "Cannot open the registry file " + path + ": " + error.what());
}

std::set<std::string> table_columns(db::SQLite& db, const std::string& table) {
  // Fixed table names only: the pragma's argument is never a value from outside.
  db::Statement info = db.prepare("PRAGMA table_info(" + table + ")");
  std::set<std::string> columns;
  while (info.step()) columns.insert(info.column_text(1));
  return columns;
}

// Refuses a file that holds no registry this build can read; an empty database passes.
// Answers whether the tables, the index or the schema version are still to be written.
bool check_schema(db::SQLite& db, const std::string& path) {
  std::int64_t user_version = 0;
  {
    db::Statement version = db.prepare("PRAGMA user_version");
    if (version.step()) user_version = version.column_int(0);
  }
  if (user_version > datamodel::kRegistrySchemaVersion) {
    throw ApplicationException(
        "REGISTRY-SCHEMA-TOO-NEW",
        "The registry file " + path + " has schema version " + std::to_string(user_version) +
            ", newer than the version " + std::to_string(datamodel::kRegistrySchemaVersion) +
            " this program reads. Use a newer program or another registry file.");
  }
  std::set<std::string> tables;
  {
    db::Statement list = db.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
        "ESCAPE '\\'");
    while (list.step()) tables.insert(list.column_text(0));
  }
  const std::string features(datamodel::kFeaturesTable);
  const std::string computed(datamodel::kFeaturesComputedTable);
  if (!tables.empty() && !tables.contains(features) && !tables.contains(computed)) {
    throw ApplicationException("REGISTRY-NOT-A-REGISTRY",
                               "The file " + path +
                                   " is an SQLite database of another kind: it holds no "
                                   "registry tables. Choose another registry file.");
  }
  const std::pair<const std::string*, const std::vector<std::string>*> checks[] = {
      {&features, &datamodel::required_feature_columns()},
      {&computed, &datamodel::required_feature_computed_columns()}};
  for (const auto& [table, required] : checks) {
    if (!tables.contains(*table)) continue;
    std::set<std::string> columns = table_columns(db, *table);
    std::string missing;
    for (const std::string& column : *required) {
      if (columns.contains(column)) continue;
      if (!missing.empty()) missing += ", ";
      missing += column;
    }
    if (!missing.empty()) {
      throw ApplicationException("REGISTRY-SCHEMA-MISMATCH",
                                 "The table " + *table + " of the registry file " + path +
                                     " lacks the columns " + missing +
                                     ". The file is not a registry this program can use.");
    }
  }
  std::int64_t indexes = 0;
  {
    db::Statement index = db.prepare(
        "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
        "('ix_features_name', ?)");
    index.bind(1, std::string(datamodel::kUniqueNameIndex));
    if (index.step()) indexes = index.column_int(0);
  }
  return !(tables.contains(features) && tables.contains(computed) && indexes == 2 &&
           user_version == datamodel::kRegistrySchemaVersion);
}

// Brings a file of an older schema to this one: the rank column, the numbering of the
// copies that older builds could write under one name (the first written keeps rank 0),
// then the unique index. Runs inside the schema transaction.
void migrate_schema(db::SQLite& db) {
  if (!table_columns(db, std::string(datamodel::kFeaturesTable)).contains("duplicate_rank")) {
    db.exec_script(
        "ALTER TABLE features ADD COLUMN duplicate_rank INTEGER NOT NULL DEFAULT 0;\n"
        "UPDATE features SET duplicate_rank = (SELECT count(*) FROM features AS earlier "
        "WHERE earlier.project_id = features.project_id AND earlier.name = features.name "
        "AND earlier.rowid < features.rowid) "
        "WHERE EXISTS (SELECT 1 FROM features AS other WHERE other.name = features.name "
        "AND other.project_id = features.project_id AND other.rowid <> features.rowid);");
  }
  db.exec_script(datamodel::registry_unique_name_index_sql());
}

// Checks the file before anything is written to it (a refused file stays as it was),
// turns on write-ahead logging, then creates what is missing in one write transaction,
// checking again under the lock so that two processes opening a new file at once do not
// race. Opening a complete registry takes no write lock.
void prepare_schema(db::SQLite& db, const std::string& path) {
  bool incomplete = check_schema(db, path);
  db.exec_script("PRAGMA journal_mode=WAL");
  if (!incomplete) return;
  db::Transaction transaction(db);
  if (check_schema(db, path)) {
    db.exec_script(datamodel::registry_schema_sql());
    migrate_schema(db);
    db.exec_script("PRAGMA user_version = " + std::to_string(datamodel::kRegistrySchemaVersion));
  }
  transaction.commit();
}

std::shared_ptr<RegistrySqlSession> open_session(const std::string& path,
                                                 const SQLiteRegistryOptions& options) {
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  if (error) {
    throw ApplicationException("REGISTRY-OPEN-FAILED",
                               "Cannot create the directory of " + path + ": " + error.message());
  }
  try {
    db::SQLiteOptions sqlite_options;
    sqlite_options.wal = false;  // turned on once the file is known to be a registry
    sqlite_options.busy_timeout_ms = options.busy_timeout_ms;
    db::SQLite db = db::SQLite::open(path, sqlite_options);
    prepare_schema(db, path);
    return std::make_shared<RegistrySqlSession>(std::move(db));
  } catch (const db::SQLiteError& failure) {
    refuse_file(path, failure);
  }
}

// A stored depth as an integer: int unchanged, float cut toward zero, text of digits
// parsed.
std::int64_t depth_of(const Value& depth) {
  if (depth.is_int64()) return depth.as_int();
  if (depth.is_bool()) return depth.as_bool() ? 1 : 0;
  if (depth.is_float()) return static_cast<std::int64_t>(depth.as_float());
  if (depth.is_str()) {
    std::string_view text = depth.as_str();
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos &&
        text.size() < 19) {
      return std::stoll(std::string(text));
    }
    throw pycompat::ValueError("invalid literal for int() with base 10: " + depth.repr());
  }
  throw pycompat::TypeError("a dependency depth must be a number, not " +
                            std::string(depth.type_name()));
}

}  // namespace

SQLiteRegistryStore::SQLiteRegistryStore(const std::string& db_path,
                                         const SQLiteRegistryOptions& options)
    : SQLAlchemyRegistryStore(open_session(resolve_registry_path(db_path), options)),
      db_path_(resolve_registry_path(db_path)) {}

SQLiteRegistryStore::~SQLiteRegistryStore() = default;

std::vector<std::string> SQLiteRegistryStore::get_downstream_of(const std::string& name,
                                                                int max_depth) {
  return std::move(get_downstream_of_each({name}, max_depth).front());
}

std::vector<std::vector<std::string>> SQLiteRegistryStore::get_downstream_of_each(
    const std::vector<std::string>& names, int max_depth) {
  RegistrySqlSession& db = session();
  // The place of each name asked in the answer; each record is read once for all of them.
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t i = 0; i < names.size(); ++i) position.emplace(names[i], i);
  std::vector<std::vector<std::string>> kept(names.size());
  {
    db::Statement& select = db.statement("SELECT id, dependencies FROM features_computed");
    {
      while (select.step()) {
        if (select.column_is_null(1)) continue;
        Value dependencies = pycompat::loads(select.column_text(1));
        if (!dependencies.is_dict()) {
          // Only a map can be asked for the depth of a name; another value that holds one
          // of the names cannot be read, one that holds none names no dependency.
          bool holds_name = false;
          for (const std::string& name : names) {
            if (dependencies.is_list()) {
              for (const Value& item : dependencies.as_list()) holds_name |= item == Value(name);
            } else if (dependencies.is_str()) {
              holds_name |= dependencies.as_str().find(name) != std::string_view::npos;
            }
          }
          if (holds_name) {
            throw pycompat::TypeError("stored dependencies must be a dict, not " +
                                      std::string(dependencies.type_name()));
          }
          continue;
        }
        std::optional<std::int64_t> max_dep_depth;
        for (const auto& entry : dependencies.as_dict()) {
          if (!entry.key.is_str()) continue;
          const auto at = position.find(entry.key.as_str());
          if (at == position.end()) continue;
          if (!max_dep_depth) {
            for (const auto& e : dependencies.as_dict()) {
              std::int64_t depth = depth_of(e.value);
              if (!max_dep_depth || depth > *max_dep_depth) max_dep_depth = depth;
            }
          }
          if (*max_dep_depth - depth_of(entry.value) < max_depth)
            kept[at->second].push_back(select.column_text(0));
        }
      }
    }
    select.reset();
  }
  std::vector<std::vector<std::string>> out(names.size());
  std::unordered_map<std::string, std::optional<std::string>> name_of_id;
  db::Statement& lookup = db.statement("SELECT name FROM features WHERE id = ? LIMIT 1");
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (const std::string& id : kept[i]) {
      auto [at, added] = name_of_id.try_emplace(id);
      if (added) {
        lookup.bind(1, id);
        if (lookup.step()) at->second = lookup.column_text(0);
        lookup.reset();
      }
      if (at->second) out[i].push_back(*at->second);
    }
  }
  // A name asked twice gets the readers of its first place.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (const std::size_t first = position.at(names[i]); first != i) out[i] = out[first];
  }
  return out;
}

void SQLiteRegistryStore::_update_position(const std::string& feature_name,
                                           const Value& new_position) {
  db::Statement& update =
      session().statement("UPDATE features SET position = :position WHERE name = :name");
  datamodel::bind_value(update, update.parameter_index(":position"), new_position);
  update.bind(update.parameter_index(":name"), feature_name);
  update.run();
}

void SQLiteRegistryStore::_check_session_integrity(const std::string&, int) {}

void SQLiteRegistryStore::close() { session().close(); }

}  // namespace lumora::registry
