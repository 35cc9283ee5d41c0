#pragma once
// A thin, safe layer over SQLite's C API: a connection, prepared statements whose
// values are always bound as parameters (never spliced into SQL text), and
// transactions as scopes.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::db {

// An error reported by SQLite: its result code and its message.
class SQLiteError : public std::runtime_error {
 public:
  SQLiteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

struct SQLiteOptions {
  bool read_only = false;
  bool create = true;          // create the file when it does not exist
  bool wal = true;             // journal in write-ahead-log mode (ignored when read-only)
  int busy_timeout_ms = 5000;  // how long a writer waits for a lock held elsewhere
};

// One SQLite value as read from a column.
struct SQLiteValue {
  enum class Kind { Null, Integer, Real, Text, Blob };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;  // text (UTF-8) or blob

  bool is_null() const { return kind == Kind::Null; }
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in SQLite.
  Statement& bind_null(int index);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind_blob(int index, std::string_view bytes);
  // Binds by name (":name", "@name" or "$name", as written in the SQL).
  int parameter_index(const char* name) const;

  // Advances to the next row; false when the statement is done.
  bool step();
  // Runs a statement that returns no rows to its end.
  void run();
  // Clears the bindings and rewinds, so the statement can run again.
  void reset();

  int column_count() const;
  std::string column_name(int column) const;
  SQLiteValue column(int column) const;
  bool column_is_null(int column) const;
  std::int64_t column_int(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;

 private:
  friend class SQLite;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void check(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class SQLite {
 public:
  static SQLite open(const std::string& path, const SQLiteOptions& options = {});
  SQLite(SQLite&& other) noexcept;
  SQLite& operator=(SQLite&& other) noexcept;
  SQLite(const SQLite&) = delete;
  SQLite& operator=(const SQLite&) = delete;
  ~SQLite();

  // Prepares one statement; text after it is refused, so that a value can never smuggle
  // in a second statement.
  Statement prepare(std::string_view sql);
  // Runs fixed SQL of the program (schema statements); never give it user values.
  void exec_script(const std::string& sql);
  std::string journal_mode();
  std::int64_t last_insert_rowid() const;
  int changes() const;
  sqlite3* handle() const { return db_; }
  // Closes the connection now (the destructor does it otherwise); statements prepared
  // on it must be gone first.
  void close();

 private:
  explicit SQLite(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A transaction as a scope: BEGIN IMMEDIATE on entry; commit() ends it, and leaving
// the scope without commit() rolls it back.
class Transaction {
 public:
  explicit Transaction(SQLite& db);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();
  void rollback();

 private:
  SQLite& db_;
  bool open_ = true;
};

}  // namespace lumora::db
