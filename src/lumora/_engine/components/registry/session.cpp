/*
 * Wraps one SQLite connection and tracks whether its open transaction is a read or a write one.
 * begin() replaces a read transaction with a write one, and savepoints nest inside the write
 * transaction. SQLite's autocommit state tells whether a transaction is open; reading_ only tells
 * which kind it is.
 */
#include "lumora/_engine/components/registry/session.hpp"

#include <utility>

#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::registry {

bool is_busy_error(const db::SQLiteError& error) {
  // Extended result codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
  // 517 & 0xff is 5, SQLITE_BUSY.
  int primary = error.code() & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

void rethrow_registry_error(const db::SQLiteError& error) {
  if (is_busy_error(error)) {
    throw shared::ApplicationException(
        "REGISTRY-BUSY",
        std::string("The registry database is busy: another process holds its write lock (") +
            error.what() + "). Try again later.");
  }
  throw error;
}

RegistrySqlSession::RegistrySqlSession(db::SQLite connection) : db_(std::move(connection)) {}

RegistrySqlSession::~RegistrySqlSession() {
  try {
    close();
  } catch (...) {
    // Closing in a destructor cannot report; SQLite releases the file either way.
  }
}

db::SQLite& RegistrySqlSession::connection() {
  if (!open_) throw shared::ApplicationException("REGISTRY-CLOSED", "The registry store is closed");
  return db_;
}

db::Statement& RegistrySqlSession::statement(std::string_view sql) {
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    found = statements_.emplace(std::string(sql), connection().prepare(sql)).first;
  }
  // The same text gives the same statement, so asking for it again restarts a read still in
  // progress. Map nodes do not move, so the reference holds until close().
  found->second.reset();
  return found->second;
}

bool RegistrySqlSession::in_transaction() const {
  return open_ && sqlite3_get_autocommit(db_.handle()) == 0;
}

void RegistrySqlSession::begin() {
  if (in_transaction()) {
    // A write transaction is already open, so the work joins it.
    if (!reading_) return;
    end_read();
  }
  try {
    connection().exec_script("BEGIN IMMEDIATE");
  } catch (const db::SQLiteError& error) {
    rethrow_registry_error(error);
  }
}

bool RegistrySqlSession::begin_read() {
  if (!open_ || in_transaction()) return false;
  try {
    db_.exec_script("BEGIN");
    // A deferred transaction takes its snapshot at its first read.
    db::Statement& read = statement("SELECT count(*) FROM sqlite_master");
    read.step();
    // Ends the cursor but not the transaction, which keeps the snapshot.
    read.reset();
  } catch (const db::SQLiteError& error) {
    if (in_transaction()) db_.exec_script("ROLLBACK");
    rethrow_registry_error(error);
  }
  reading_ = true;
  return true;
}

void RegistrySqlSession::end_read() {
  if (!reading_) return;
  // Cleared first, so the flag is off even if COMMIT throws.
  reading_ = false;
  if (in_transaction()) db_.exec_script("COMMIT");
}

void RegistrySqlSession::commit() {
  reading_ = false;
  if (!in_transaction()) return;
  try {
    db_.exec_script("COMMIT");
  } catch (const db::SQLiteError& error) {
    rethrow_registry_error(error);
  }
}

void RegistrySqlSession::rollback() {
  reading_ = false;
  if (!in_transaction()) return;
  db_.exec_script("ROLLBACK");
}

void RegistrySqlSession::close() {
  if (!open_) return;
  // Statements go before the connection, which SQLite does not fully close while any are
  // unfinalized.
  statements_.clear();
  reading_ = false;
  if (in_transaction()) {
    try {
      db_.exec_script("ROLLBACK");
    } catch (const db::SQLiteError&) {
      // The connection is closed next; SQLite discards the transaction with it.
    }
  }
  open_ = false;
  db_.close();
}

RegistrySqlSession::Savepoint::Savepoint(RegistrySqlSession& session)
    : session_(session), name_("lumora_sp_" + std::to_string(++session.savepoint_counter_)) {
  // Without an open transaction, SAVEPOINT would start a deferred one of its own, without the
  // write lock.
  session_.begin();
  session_.connection().exec_script("SAVEPOINT " + name_);
}

RegistrySqlSession::Savepoint::~Savepoint() {
  if (!open_) return;
  try {
    rollback();
    // ROLLBACK TO leaves the savepoint on SQLite's stack, so it still has to be released.
    release();
  } catch (...) {
    // A savepoint that SQLite already dropped (its transaction ended) has nothing left.
  }
}

void RegistrySqlSession::Savepoint::release() {
  if (!open_) return;
  open_ = false;
  if (session_.in_transaction()) session_.connection().exec_script("RELEASE " + name_);
}

void RegistrySqlSession::Savepoint::rollback() {
  if (!open_ || !session_.in_transaction()) return;
  session_.connection().exec_script("ROLLBACK TO " + name_);
}

}  // namespace lumora::registry
