#pragma once
// A thin layer over DuckDB's C API: an in-memory (or file) database with one
// connection, queries whose results are read into rows of pycompat values, and
// prepared statements whose values are always bound as parameters.
//
// Results read as Python's DuckDB client reads them: integers of every width (HUGEINT
// and UBIGINT as big integers where needed), DECIMAL as Decimal, DOUBLE and FLOAT as
// float, VARCHAR/ENUM/UUID/TIME as str, BLOB as bytes, DATE as date, TIMESTAMP as
// datetime, INTERVAL as timedelta (a month counts 30 days), LIST and ARRAY as list,
// STRUCT and MAP as dict, UNION as its member's value, NULL as None.

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pycompat/value.hpp"

namespace lumora::db {

// An error reported by DuckDB, with its message as DuckDB wrote it.
class DuckDBException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DuckDBOptions {
  // Reading and writing files, network and extension installs (the DuckDB setting
  // enable_external_access). The connection that evaluates user-written text turns it off.
  bool external_access = true;
  // Freezes every setting after opening, so that SQL cannot change them.
  bool lock_configuration = false;
  // Further settings, applied at open time in this order.
  std::vector<std::pair<std::string, std::string>> settings;

  // The options of a connection that evaluates text written by users.
  static DuckDBOptions sandboxed() {
    DuckDBOptions options;
    options.external_access = false;
    options.lock_configuration = true;
    return options;
  }
};

struct Column {
  std::string name;
  std::string type;  // DuckDB's type text, e.g. "INTEGER", "DECIMAL(18,3)", "STRUCT(a INTEGER)"
};

struct QueryResult {
  std::vector<Column> columns;
  std::vector<std::vector<pycompat::Value>> rows;

  // The values of one column, by name (std::out_of_range when absent).
  std::vector<pycompat::Value> column(std::string_view name) const;
};

class DuckDB {
 public:
  // An in-memory database ("" or ":memory:") or a database file.
  static DuckDB open(const std::string& path = "", const DuckDBOptions& options = {});

  DuckDB(DuckDB&&) noexcept;
  DuckDB& operator=(DuckDB&&) noexcept;
  DuckDB(const DuckDB&) = delete;
  DuckDB& operator=(const DuckDB&) = delete;
  ~DuckDB();

  // Runs SQL of the program (one or more statements) and returns the last result.
  QueryResult query(std::string_view sql);
  // Runs one statement with its `?` or `$n` parameters bound to `params` (None, bool,
  // int, float, str, bytes; other kinds are refused).
  QueryResult query(std::string_view sql, std::span<const pycompat::Value> params);
  void execute(std::string_view sql) { query(sql); }
  // Prepares one statement without running it: DuckDB binds every name, type and function,
  // so SQL it would reject fails here with its message (DuckDBException).
  void prepare(std::string_view sql);

 private:
  struct Handles;
  explicit DuckDB(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

}  // namespace lumora::db
