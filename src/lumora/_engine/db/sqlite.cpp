/*
 * Wraps SQLite's C calls so that each handle has one owner and failures surface as SQLiteError. A
 * connection comes from open, prepare turns SQL text into a Statement, and values are bound, rows
 * stepped through and columns read from the current row. A Statement keeps a plain pointer to its
 * connection for error messages, so the connection must stay open while it is in use. Transaction
 * runs its BEGIN, COMMIT and ROLLBACK through the same connection's exec_script.
 */
#include "lumora/_engine/db/sqlite.hpp"

#include <utility>

namespace lumora::db {
namespace {

// sqlite3_errmsg describes the latest call on the connection, so this must run before any other
// call on it.
[[noreturn]] void fail(sqlite3* db, int rc) {
  throw SQLiteError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// The old statement is finalized before the new one is taken; without the self-check, a self-move
// would finalize the handle it keeps.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check(int rc) const {
  if (rc != SQLITE_OK) fail(db_, rc);
}

Statement& Statement::bind_null(int index) {
  check(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go away
  // before step().
  check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

int Statement::parameter_index(const char* name) const {
  int index = sqlite3_bind_parameter_index(stmt_, name);
  // Parameters count from 1, so 0 can only mean that the name was not found.
  if (index == 0) throw SQLiteError(SQLITE_RANGE, std::string("no parameter named ") + name);
  return index;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc);
}

void Statement::run() {
  while (step()) {
  }
  reset();
}

void Statement::reset() {
  // The result is ignored because sqlite3_reset repeats the error of the last step, which step()
  // has already thrown.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::column_int(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  // The size is asked for after the text, since reading a number or blob as text converts it and
  // can change its length.
  int size = sqlite3_column_bytes(stmt_, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
              : std::string();
}

SQLiteValue Statement::column(int column) const {
  SQLiteValue value;
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      value.kind = SQLiteValue::Kind::Integer;
      value.integer = sqlite3_column_int64(stmt_, column);
      break;
    case SQLITE_FLOAT:
      value.kind = SQLiteValue::Kind::Real;
      value.real = sqlite3_column_double(stmt_, column);
      break;
    case SQLITE_TEXT:
      value.kind = SQLiteValue::Kind::Text;
      value.bytes = column_text(column);
      break;
    case SQLITE_BLOB: {
      value.kind = SQLiteValue::Kind::Blob;
      const void* data = sqlite3_column_blob(stmt_, column);
      int size = sqlite3_column_bytes(stmt_, column);
      // SQLite returns a null pointer for a zero-length blob; the value then stays of kind Blob
      // with empty bytes.
      if (data) value.bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
      break;
    }
    default:
      break;
  }
  return value;
}

SQLite SQLite::open(const std::string& path, const SQLiteOptions& options) {
  // NOMUTEX drops the per-connection lock, so two threads must not use one connection or its
  // statements at the same time.
  int flags = SQLITE_OPEN_NOMUTEX;
  flags |= options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (!options.read_only && options.create) flags |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; the
    // message is copied first.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw SQLiteError(rc, "cannot open " + path + ": " + message);
  }
  SQLite conn(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, options.busy_timeout_ms);
  if (options.wal && !options.read_only) {
    Statement pragma = conn.prepare("PRAGMA journal_mode=WAL");
    pragma.step();
  }
  return conn;
}

SQLite::SQLite(SQLite&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SQLite& SQLite::operator=(SQLite&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

SQLite::~SQLite() { sqlite3_close_v2(db_); }

void SQLite::close() {
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

Statement SQLite::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) fail(db_, rc);
  // Wrapped before the checks below, so that their exceptions finalize the statement.
  Statement statement(db_, stmt);
  if (!stmt) throw SQLiteError(SQLITE_MISUSE, "empty SQL statement");
  // For "SELECT 1; SELECT 2" the tail starts at offset 9 of 18, leaving " SELECT 2", which is
  // refused; "SELECT 1;" followed by a newline passes. A comment after the semicolon is refused
  // too.
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    throw SQLiteError(SQLITE_MISUSE, "only one SQL statement can be prepared at a time");
  }
  return statement;
}

void SQLite::exec_script(const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw SQLiteError(rc, message);
  }
}

std::string SQLite::journal_mode() {
  Statement pragma = prepare("PRAGMA journal_mode");
  return pragma.step() ? pragma.column_text(0) : std::string();
}

std::int64_t SQLite::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int SQLite::changes() const { return sqlite3_changes(db_); }

// IMMEDIATE takes the write lock here, so waiting for another writer happens now rather than at
// the first write.
Transaction::Transaction(SQLite& db) : db_(db) { db_.exec_script("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (open_) {
    try {
      db_.exec_script("ROLLBACK");
    } catch (...) {
      // A failed rollback leaves nothing to undo: SQLite has already ended the transaction.
    }
  }
}

void Transaction::commit() {
  db_.exec_script("COMMIT");
  // Cleared only after COMMIT succeeds: if it throws, for instance on a busy database, the
  // destructor still rolls back.
  open_ = false;
}

void Transaction::rollback() {
  // Cleared first, so that a ROLLBACK that throws is not tried again by the destructor.
  open_ = false;
  db_.exec_script("ROLLBACK");
}

}  // namespace lumora::db
