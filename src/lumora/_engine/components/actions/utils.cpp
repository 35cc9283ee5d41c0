/*
 * Runs auxiliary SQL in sandboxed in-memory DuckDB connections and returns the rows as lists of
 * dictionaries. A query takes the request's connection or a new local one, and run_records
 * executes it, turning failures into coded exceptions. The request's connection is kept in the
 * request context and holds copies of the registry tables, so it does not see registry changes
 * made after the copying. Registry rows and caller records both enter DuckDB through load_table,
 * as bound parameters.
 */
#include "lumora/_engine/components/actions/utils.hpp"

#include <algorithm>

#include <cctype>
#include <chrono>
#include <new>
#include <optional>
#include <vector>

#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/components/translator/stages/fetch.hpp"
#include "lumora/_engine/datamodel/features/models.hpp"
#include "lumora/_engine/db/sqlite.hpp"
#include "lumora/_engine/shared/config.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/utils.hpp"
#include "pycompat/json.hpp"

namespace lumora::actions {

using pycompat::Value;
using shared::ApplicationException;

namespace {

// Doubling an inner quote keeps it part of the name: a"b becomes "a""b". SQLite and DuckDB share
// this rule, so the result serves both.
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A value DuckDB takes as a parameter: None, bool, int, float, str and bytes as they
// are, anything else as its JSON text.
Value bindable(const Value& v) {
  if (v.is_none() || v.is_bool() || v.is_int64() || v.is_float() || v.is_str() || v.is_bytes()) {
    return v;
  }
  // A list such as [1, 2] becomes one string here, and duckdb_type_of then gives VARCHAR for it.
  return Value(pycompat::dumps(v));
}

// Expects a value that bindable has already converted. None also ends at VARCHAR, which is why
// query_dict_with_duckdb does not ask for a column's type until it meets a value other than None.
std::string duckdb_type_of(const Value& v) {
  if (v.is_bool()) return "BOOLEAN";
  if (v.is_int64()) return "BIGINT";
  if (v.is_float()) return "DOUBLE";
  if (v.is_bytes()) return "BLOB";
  return "VARCHAR";
}

// Creates `table` with `columns` and fills it with `rows`, every value bound.
void load_table(db::DuckDB& duck, const std::string& table, const std::vector<std::string>& columns,
                const std::vector<std::string>& types,
                const std::vector<std::vector<Value>>& rows) {
  // The table name is spliced in unquoted, so that "registry_db.FEATURES" is read as schema and
  // table; callers pass fixed names. Column names come from data and are quoted. `types` runs
  // parallel to `columns`, and at least one column is needed for valid SQL.
  std::string create = "CREATE TABLE " + table + " (";
  std::string insert = "INSERT INTO " + table + " VALUES (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    create += (i ? ", " : "") + quote_identifier(columns[i]) + " " + types[i];
    insert += i ? ", ?" : "?";
  }
  duck.execute(create + ")");
  insert += ")";
  // Rows go in batches of one statement each, in one transaction: a statement and a
  // commit per row cost more than the rows themselves.
  constexpr std::size_t kBatch = 256;
  // The placeholder group of one row, cut from the finished statement: with two columns the insert
  // ends in "VALUES (?, ?)" and this is "(?, ?)".
  const std::string one_row = insert.substr(insert.find("VALUES ") + 7);
  // An exception from here on skips the COMMIT. Both callers then drop the whole connection, so a
  // partly filled table is never queried.
  duck.execute("BEGIN TRANSACTION");
  for (std::size_t start = 0; start < rows.size(); start += kBatch) {
    // 600 rows give the batches 0-256, 256-512 and 512-600; without rows the loop does not run and
    // the table stays empty.
    const std::size_t end = std::min(rows.size(), start + kBatch);
    std::string batch = insert;
    std::vector<Value> params;
    params.reserve((end - start) * columns.size());
    for (std::size_t r = start; r < end; ++r) {
      if (r > start) batch += ", " + one_row;
      // Parameters are matched to placeholders by position, row after row, so each row must hold
      // exactly one value per column, in column order.
      params.insert(params.end(), rows[r].begin(), rows[r].end());
    }
    duck.query(batch, params);
  }
  duck.execute("COMMIT");
}

// Matches parts of the declared type, and the first hit decides: TINYINT and BIGINT both contain
// INT and give BIGINT. Whatever matches nothing, such as TEXT, NUMERIC or an empty declaration,
// becomes VARCHAR.
std::string duckdb_type_of_sqlite(std::string declared) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values.
  for (char& c : declared) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (declared.find("INT") != std::string::npos) return "BIGINT";
  if (declared.find("REAL") != std::string::npos || declared.find("FLOA") != std::string::npos ||
      declared.find("DOUB") != std::string::npos) {
    return "DOUBLE";
  }
  if (declared.find("BLOB") != std::string::npos) return "BLOB";
  if (declared.find("BOOL") != std::string::npos) return "BOOLEAN";
  return "VARCHAR";
}

// Copies one registry table into `registry_db`.
void copy_registry_table(db::SQLite& registry, db::DuckDB& duck, std::string_view source,
                         std::string_view target) {
  std::vector<std::string> columns;
  std::vector<std::string> types;
  {
    db::Statement info = registry.prepare("SELECT name, type FROM pragma_table_info(?)");
    info.bind(1, source);
    while (info.step()) {
      columns.push_back(info.column_text(0));
      types.push_back(duckdb_type_of_sqlite(info.column_text(1)));
    }
  }
  if (columns.empty()) throw std::runtime_error("no table " + std::string(source));
  std::vector<std::vector<Value>> rows;
  db::Statement select = registry.prepare("SELECT * FROM " + quote_identifier(source));
  while (select.step()) {
    std::vector<Value> row;
    for (int c = 0; c < select.column_count(); ++c) {
      db::SQLiteValue v = select.column(c);
      // SQLite types each value, not the column, so the stored kind decides here. A BOOLEAN column
      // holding 0 or 1 yields integers, which DuckDB converts on insert to the column type chosen
      // above.
      switch (v.kind) {
        case db::SQLiteValue::Kind::Null:
          row.emplace_back();
          break;
        case db::SQLiteValue::Kind::Integer:
          row.emplace_back(select.column_int(c));
          break;
        case db::SQLiteValue::Kind::Real:
          row.emplace_back(select.column_double(c));
          break;
        case db::SQLiteValue::Kind::Text:
          row.emplace_back(std::string_view(v.bytes));
          break;
        case db::SQLiteValue::Kind::Blob:
          row.push_back(Value::bytes(v.bytes));
          break;
      }
    }
    rows.push_back(std::move(row));
  }
  load_table(duck, "registry_db." + std::string(target), columns, types, rows);
}

Value records_of(const db::QueryResult& result) {
  Value out = Value::list();
  for (const auto& row : result.rows) {
    Value record = Value::dict();
    for (std::size_t i = 0; i < result.columns.size() && i < row.size(); ++i) {
      // If two result columns share a name, the later value replaces the earlier one in the
      // record.
      record.as_dict().set(Value(result.columns[i].name), row[i]);
    }
    out.as_list().append(record);
  }
  return out;
}

// Returns the exception for the caller to throw. The SQL and the error stand in the message and
// again as separate detail entries, so code can read them without parsing text.
ApplicationException query_failed(std::string_view sql, std::string_view error) {
  return ApplicationException(
      "DUCKDB-QUERY-FAILED",
      "An error occurred in the generated DuckDB query.\n\nQuery:\n" + std::string(sql) +
          "\n\nError:\n" + std::string(error),
      Value(), Value::dict({{"sql_query", Value(sql)}, {"error_details", Value(error)}}));
}

// A statement over the evaluating connection's limits is the request's own doing: a user
// error that names the limit and the setting that raises it.
shared::UserException limit_exceeded(std::string code, std::string_view what,
                                     std::string_view variable, std::string_view error) {
  return shared::UserException(
      std::move(code),
      "Evaluating a compile-time expression " + std::string(what) + " (" + std::string(error) +
          "). Simplify the expression, or raise the limit with the environment variable " +
          std::string(variable) + ".");
}

// Handlers go from narrow to broad: std::bad_alloc is itself a std::exception and, placed after
// the last handler, would be reported as a failed query. Building the records happens inside the
// try as well, so running out of memory while copying a large result counts as the memory limit.
Value run_records(db::DuckDB& duck, std::string_view sql) {
  try {
    return records_of(duck.query(sql));
  } catch (const db::DuckDBTimeLimitExceeded& e) {
    throw limit_exceeded("EVALUATION-TIME-LIMIT-EXCEEDED", "ran longer than its time limit",
                         "LUMORA_EVAL_TIMEOUT_MS", e.what());
  } catch (const db::DuckDBMemoryLimitExceeded& e) {
    throw limit_exceeded("EVALUATION-MEMORY-LIMIT-EXCEEDED", "needed more memory than its limit",
                         "LUMORA_EVAL_MEMORY_MB", e.what());
  } catch (const std::bad_alloc&) {
    throw limit_exceeded("EVALUATION-MEMORY-LIMIT-EXCEEDED", "needed more memory than its limit",
                         "LUMORA_EVAL_MEMORY_MB", "out of memory reading its result");
  } catch (const std::exception& e) {
    throw query_failed(sql, e.what());
  }
}

}  // namespace

std::string get_registry_db_prefix() { return "registry_db"; }

// The settings are read at each call, so a changed limit applies to connections opened later,
// while a request's stored connection keeps the limits it was opened with. A setting of 512 gives
// the memory limit "512MB".
db::DuckDB setup_duckdb_connection_local() {
  const shared::Settings& settings = shared::settings();
  db::SandboxLimits limits;
  limits.memory_limit = std::to_string(settings.eval_memory_mb.load()) + "MB";
  limits.threads = static_cast<int>(settings.eval_threads.load());
  limits.time_limit = std::chrono::milliseconds(settings.eval_timeout_ms.load());
  return db::DuckDB::open("", db::DuckDBOptions::sandboxed(limits));
}

std::shared_ptr<db::DuckDB> setup_duckdb_connection() {
  shared::RequestContext& context = shared::current_context();
  if (context.duckdb_connection) return context.duckdb_connection;
  const std::shared_ptr<registry::RegistryStore> store = shared::get_registry_store();
  if (!store) {
    throw ApplicationException("SQLITE_BACKEND_NOT_INITIALIZED",
                               "SQLite store has not been initialized yet.");
  }
  // A store on a file is read through a read-only connection of its own; any other store
  // (one over a session its owner opened) through its session, which holds the same
  // tables, so that its features are listed as a file's are.
  const auto* file_store = dynamic_cast<const registry::SQLiteRegistryStore*>(store.get());
  // Opened before the try block, so a failure to open DuckDB keeps its own error and is not
  // reported as an unreadable registry.
  auto duck = std::make_shared<db::DuckDB>(setup_duckdb_connection_local());
  try {
    // Declared ahead of the reference below, which may point into it; it must stay open until both
    // tables are copied.
    std::optional<db::SQLite> own;
    if (file_store != nullptr) {
      own.emplace(db::SQLite::open(file_store->db_path(),
                                   db::SQLiteOptions{.read_only = true, .create = false}));
    }
    db::SQLite& registry = own ? *own : store->session().connection();
    // The schema has to exist before the copies, because load_table creates its tables inside it.
    duck->execute("CREATE SCHEMA IF NOT EXISTS registry_db");
    copy_registry_table(registry, *duck, datamodel::kFeaturesTable, "FEATURES");
    copy_registry_table(registry, *duck, datamodel::kFeaturesComputedTable, "FEATURES_COMPUTED");
    // The casts give the view two typed columns and WHERE FALSE removes its only row, so queries
    // that name it still resolve and find no users.
    duck->execute(
        "CREATE VIEW registry_db.access_users AS\n"
        "               SELECT CAST(NULL AS VARCHAR) AS id, CAST(NULL AS VARCHAR) AS email "
        "WHERE FALSE");
  } catch (const std::exception&) {
    throw ApplicationException(
        "DATABASE_CONNECTION_FAILED",
        file_store != nullptr
            ? "Could not attach SQLite database at " + file_store->db_path() + "."
            : std::string("Could not read the registry tables of the registry store."));
  }
  // Stored only once everything is loaded: after a failure the context stays empty and the next
  // call starts over.
  context.duckdb_connection = duck;
  return duck;
}

// Setup runs outside run_records, so its errors keep their own codes. Whatever the SQL creates
// stays on the shared connection for later queries of the request.
Value query_duckdb(std::string_view sql) {
  std::shared_ptr<db::DuckDB> duck = setup_duckdb_connection();
  return run_records(*duck, sql);
}

// The connection ends with the call: the registry tables are not present, and nothing one call
// creates is there for the next.
Value query_duckdb_local(std::string_view sql) {
  db::DuckDB duck = setup_duckdb_connection_local();
  return run_records(duck, sql);
}

// Makes two passes over the records, first for column names and types, then for rows. [{"a":
// None}, {"a": 1, "b": [2]}] gives a BIGINT and b VARCHAR, with the rows (NULL, NULL) and (1,
// "[2]").
Value query_dict_with_duckdb(const Value& records, std::string_view sql) {
  db::DuckDB duck = setup_duckdb_connection_local();
  try {
    // Columns: every key in the order first seen; a column's type is that of its first
    // value that is not None.
    std::vector<std::string> columns;
    std::vector<std::string> types;
    if (!records.is_list()) throw std::invalid_argument("data_dict must be a list of records");
    for (const Value& record : records.as_list()) {
      if (!record.is_dict()) throw std::invalid_argument("data_dict must be a list of records");
      for (const auto& entry : record.as_dict()) {
        std::string name = entry.key.is_str() ? std::string(entry.key.as_str()) : entry.key.repr();
        std::size_t i = 0;
        while (i < columns.size() && columns[i] != name) ++i;
        if (i == columns.size()) {
          columns.push_back(name);
          types.emplace_back();
        }
        // An empty string marks a type not yet known. Once set it stays, so later values of
        // another kind must convert to it on insert.
        if (types[i].empty() && !entry.value.is_none())
          types[i] = duckdb_type_of(bindable(entry.value));
      }
    }
    // Columns that held nothing but None still need a type for CREATE TABLE.
    for (std::string& type : types) {
      if (type.empty()) type = "VARCHAR";
    }
    std::vector<std::vector<Value>> rows;
    for (const Value& record : records.as_list()) {
      std::vector<Value> row;
      for (const std::string& name : columns) {
        const Value* v = record.as_dict().find(std::string_view(name));
        row.push_back(v ? bindable(*v) : Value());
      }
      rows.push_back(std::move(row));
    }
    // A table needs at least one column, so records without any keys get a placeholder column and
    // no rows; the query can still name data_table.
    if (columns.empty()) {
      duck.execute("CREATE TABLE data_table (\"index\" BIGINT)");
    } else {
      load_table(duck, "data_table", columns, types, rows);
    }
  } catch (const std::exception& e) {
    // Malformed records and loading errors are reported under the caller's SQL too, although it
    // has not run yet.
    throw query_failed(sql, e.what());
  }
  // Stands outside the try block, so the exceptions run_records has already coded are not wrapped
  // a second time.
  return run_records(duck, sql);
}

// Recurses through every level and leaves dictionary keys as they are: {"a": (1, (2, 3))} becomes
// {"a": [1, [2, 3]]}.
Value numpy_to_python_type(const Value& obj) {
  if (obj.is_dict()) {
    Value out = Value::dict();
    for (const auto& entry : obj.as_dict())
      out.as_dict().set(entry.key, numpy_to_python_type(entry.value));
    return out;
  }
  if (obj.is_list() || obj.is_tuple()) {
    Value out = Value::list();
    for (const Value& item : obj.items()) out.as_list().append(numpy_to_python_type(item));
    return out;
  }
  return obj;
}

std::string postprocess_query_sql(shared::LanguageEnum language, std::string_view query_sql,
                                  std::optional<shared::SqlEmitter> emitter,
                                  std::string_view optimize) {
  // The emitter is dereferenced below, so a missing one is refused first; no default is assumed.
  if (!emitter) throw ApplicationException("EMITTER-REQUIRED", "Emitter must be provided");
  return translator::postprocess_sql_text(language, std::string(query_sql), *emitter, optimize);
}

}  // namespace lumora::actions
