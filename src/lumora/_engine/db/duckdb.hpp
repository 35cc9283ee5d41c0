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

#include <chrono>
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
// A statement stopped because it ran longer than the connection's time limit.
class DuckDBTimeLimitExceeded : public DuckDBException {
 public:
  using DuckDBException::DuckDBException;
};
// A statement that needed more memory than the connection's memory limit.
class DuckDBMemoryLimitExceeded : public DuckDBException {
 public:
  using DuckDBException::DuckDBException;
};

// The resources a sandboxed connection may use.
struct SandboxLimits {
  std::string memory_limit = "512MB";  // DuckDB's memory_limit setting
  int threads = 1;
  std::chrono::milliseconds time_limit{10000};  // per statement; zero: none
};

struct DuckDBOptions {
  // Reading and writing files, network and extension installs (the DuckDB setting
  // enable_external_access). The connection that evaluates user-written text turns it off.
  bool external_access = true;
  // Freezes every setting after opening, so that SQL cannot change them.
  bool lock_configuration = false;
  // Further settings, applied at open time in this order.
  std::vector<std::pair<std::string, std::string>> settings;
  // The longest a statement may run before it is interrupted (DuckDBTimeLimitExceeded);
  // zero: no limit.
  std::chrono::milliseconds time_limit{0};

  // The options of a connection that evaluates text written by users: no external access,
  // settings locked, memory and threads bounded, no spilling to disk, and a time limit.
  static DuckDBOptions sandboxed(const SandboxLimits& limits = {}) {
    DuckDBOptions options;
    options.external_access = false;
    options.lock_configuration = true;
    if (!limits.memory_limit.empty())
      options.settings.emplace_back("memory_limit", limits.memory_limit);
    if (limits.threads > 0)
      options.settings.emplace_back("threads", std::to_string(limits.threads));
    options.settings.emplace_back("temp_directory", "");
    // Constant folding evaluates expressions while the plan is optimised, outside the memory
    // limit and out of reach of an interrupt: evaluation happens in execution instead.
    // (Statistics propagation goes with it: it expects folded constants.)
    options.settings.emplace_back("disabled_optimizers",
                                  "expression_rewriter,statistics_propagation");
    options.time_limit = limits.time_limit;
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
