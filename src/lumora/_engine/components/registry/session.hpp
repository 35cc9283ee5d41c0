#pragma once
// The registry's SQL session: one SQLite connection with the transaction the store's
// writing operations work in. The first write of a request opens the transaction
// (BEGIN IMMEDIATE, so a second writer waits for the lock up to the busy timeout
// instead of failing half-way); it stays open until the owner of the request commits
// or rolls it back. Statements run at once, so `flush` has nothing to write. Before it, a
// request reads the file in one read transaction, so that it never reads one feature as
// one writer left it and another as the next writer left it.
//
// Each feature's work runs in a savepoint: undoing one feature's failed write never
// discards the work of the features before it.

#include <map>
#include <string>
#include <string_view>

#include "lumora/_engine/db/sqlite.hpp"

namespace lumora::registry {

class RegistrySqlSession {
 public:
  explicit RegistrySqlSession(db::SQLite connection);
  RegistrySqlSession(const RegistrySqlSession&) = delete;
  RegistrySqlSession& operator=(const RegistrySqlSession&) = delete;
  ~RegistrySqlSession();

  // A prepared statement of fixed SQL text, kept for the life of the session and reset
  // before it is handed out. Values are always bound, never written into the text.
  db::Statement& statement(std::string_view sql);

  // Opens the write transaction unless one is open; an open read transaction ends first, so
  // that the write reads the file as the last writer left it. A lock held elsewhere beyond
  // the busy timeout is the application error "REGISTRY-BUSY".
  void begin();
  // Opens a read transaction and takes its snapshot of the file at once, unless a transaction
  // is open: every read until end_read() sees the same committed state, whatever other
  // writers commit meanwhile. Answers whether it opened one.
  bool begin_read();
  // Ends the read transaction begin_read() opened (nothing when none is open).
  void end_read();
  bool in_transaction() const;
  void flush() {}
  // Commits the open transaction (nothing when none is open).
  void commit();
  // Rolls the open transaction back (nothing when none is open).
  void rollback();
  // Rolls back what is open and closes the connection; the session is unusable after.
  void close();
  bool closed() const { return !open_; }

  db::SQLite& connection();

  // A savepoint as a scope: leaving it without release() undoes what was done inside.
  class Savepoint {
   public:
    explicit Savepoint(RegistrySqlSession& session);
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    ~Savepoint();
    // Keeps what was done inside (it becomes part of the enclosing transaction).
    void release();
    // Undoes what was done inside; the savepoint stays usable.
    void rollback();

   private:
    RegistrySqlSession& session_;
    std::string name_;
    bool open_ = true;
  };

 private:
  db::SQLite db_;
  bool open_ = true;
  // Whether the open transaction is the read transaction of begin_read().
  bool reading_ = false;
  int savepoint_counter_ = 0;
  std::map<std::string, db::Statement, std::less<>> statements_;
};

// Turns SQLite's lock errors into the application error "REGISTRY-BUSY"; other errors
// are thrown unchanged.
[[noreturn]] void rethrow_registry_error(const db::SQLiteError& error);
bool is_busy_error(const db::SQLiteError& error);

}  // namespace lumora::registry
