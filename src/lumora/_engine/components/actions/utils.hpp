#pragma once
// The embedded DuckDB for auxiliary work (registry listings, catalogue filters, constant
// evaluation), and the text-level post-processing of SQL emitted through templates.
//
// Every connection here evaluates text that users can influence, so every one is
// sandboxed: no file or network access, no extension installs, settings locked. The
// registry reaches DuckDB without file access: its tables are read with our SQLite
// layer and handed to DuckDB as the tables of the schema `registry_db`.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/backend_profile.hpp"
#include "lumora/_engine/shared/enums.hpp"
#include "pycompat/value.hpp"

namespace lumora::actions {

// The schema of the registry tables: "registry_db".
std::string get_registry_db_prefix();

// The request's connection, created on first use with the registry tables
// `registry_db.FEATURES`, `registry_db.FEATURES_COMPUTED` and the empty
// `registry_db.access_users`, read from the store's file or, for a store of another kind,
// through its session. Fails with "SQLITE_BACKEND_NOT_INITIALIZED" without a registry
// store and "DATABASE_CONNECTION_FAILED" when the registry cannot be read.
std::shared_ptr<db::DuckDB> setup_duckdb_connection();
// A new private in-memory connection (sandboxed).
db::DuckDB setup_duckdb_connection_local();

// The rows of `sql` as a list of dictionaries (column name to value), in result order.
// A failing query gives "DUCKDB-QUERY-FAILED".
pycompat::Value query_duckdb(std::string_view sql);
pycompat::Value query_duckdb_local(std::string_view sql);
// Runs `sql` over `records` (a list of dictionaries) exposed as the table `data_table`.
pycompat::Value query_dict_with_duckdb(const pycompat::Value& records, std::string_view sql);

// Arrays of a result as plain lists: a dictionary gives a new dictionary with its values
// converted, a list or tuple a new list of its converted items; any other value is itself.
pycompat::Value numpy_to_python_type(const pycompat::Value& obj);

// Lower-cases DataFusion SQL outside quotes; template SQL at "flat_collapsed_opt" also
// gets the library optimisation of SQL text.
std::string postprocess_query_sql(shared::LanguageEnum language, std::string_view query_sql,
                                  std::optional<shared::SqlEmitter> emitter,
                                  std::string_view optimize = "default");

}  // namespace lumora::actions
