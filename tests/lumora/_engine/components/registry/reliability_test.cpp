// The registry file under failure: opening files that are not registries, a writer
// killed in the middle of a persist, and two writer processes at once.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "registry_test_support.hpp"

using lumora::registry::PersistItem;
using lumora::registry::SQLiteRegistryOptions;
using lumora::registry::SQLiteRegistryStore;
using lumora::shared::ApplicationException;
using registry_test::item;
using registry_test::TempDir;

namespace fs = std::filesystem;

namespace {

// Gives `size` items named after the batch and their index: batch(2, 20) runs from b2.ns.f0 to
// b2.ns.f19. Ids follow from names, so different numbers never collide. A number must not be
// committed twice to one file, because the default NORMAL mode refuses a name that exists.
std::vector<PersistItem> batch(int number, int size) {
  std::vector<PersistItem> out;
  for (int i = 0; i < size; ++i) {
    out.push_back(item("b" + std::to_string(number) + ".ns.f" + std::to_string(i)));
  }
  return out;
}

// Returns the first column of the first row, or -1 when the query yields no row, a value that no
// count can have.
std::int64_t scalar_int(lumora::db::SQLite& db, const std::string& sql) {
  lumora::db::Statement s = db.prepare(sql);
  return s.step() ? s.column_int(0) : -1;
}

// Opens the file on its own connection and checks that it is whole.
void expect_sound_file(const std::string& path, std::int64_t batch_size) {
  lumora::db::SQLite db = lumora::db::SQLite::open(path);
  lumora::db::Statement check = db.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.step());
  EXPECT_EQ(check.column_text(0), "ok");
  std::int64_t features = scalar_int(db, "SELECT count(*) FROM features");
  // Each feature has one row in each table, so unequal counts mean that a feature was stored by
  // half.
  EXPECT_EQ(features, scalar_int(db, "SELECT count(*) FROM features_computed"));
  // This holds only if all batches in the file have the same size. With batches of 25, a count of
  // 50 passes and 60 fails.
  EXPECT_EQ(features % batch_size, 0) << features << " rows: a batch was cut";
}

// Binary mode keeps the bytes as given, and the stream is flushed and closed on return, before the
// caller opens the file.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The forked writers call this first. It changes the level in the child only, since a fork has its
// own copy of the process memory.
void quiet_logs() { lumora::shared::set_log_level(lumora::shared::LogLevel::Error); }

}  // namespace

// --- opening ----------------------------------------------------------------------------

TEST(RegistryOpen, NewFileHasBothTablesInWalMode) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  // The directory "sub" does not exist yet, so the store has to create it behind the link.
  std::string through_link = (dir.path() / "link" / "sub" / "r.db").string();
  {
    SQLiteRegistryStore store(through_link);
    // The reported path has the link resolved. The expected side is made canonical too, because
    // the system's temporary directory may itself be reached through a link.
    EXPECT_EQ(store.db_path(), fs::canonical(dir.path() / "real").string() + "/sub/r.db");
    store.persist_feature_rows({item("a.b.c")});
    store.commit();
  }
  // WAL mode is recorded in the database file, so a connection that does not ask for it still
  // reports it.
  lumora::db::SQLite db = lumora::db::SQLite::open(through_link, {.wal = false});
  EXPECT_EQ(db.journal_mode(), "wal");
  lumora::db::Statement tables = db.prepare(
      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
      "WHERE type = 'table' ORDER BY name)");
  ASSERT_TRUE(tables.step());
  EXPECT_EQ(tables.column_text(0), "features,features_computed");
  // Opening again keeps the rows.
  SQLiteRegistryStore again(through_link);
  EXPECT_TRUE(again.find_feature_rows("a.b.c").has_value());
}

TEST(RegistryOpen, DefaultPathIsInTheHomeDirectory) {
  TempDir dir;
  // The value is copied at once, because the setenv below may invalidate the pointer that getenv
  // returned.
  std::string previous = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", dir.path().c_str(), 1);
  {
    SQLiteRegistryStore store;
    EXPECT_EQ(store.db_path(), fs::canonical(dir.path()).string() + "/.lumora/registry.db");
  }
  EXPECT_TRUE(fs::exists(dir.path() / ".lumora" / "registry.db"));
  // The environment belongs to the whole process, so later tests would otherwise see the deleted
  // directory as home.
  setenv("HOME", previous.c_str(), 1);
}

TEST(RegistryOpen, FilesThatAreNoRegistryAreRefused) {
  TempDir dir;
  std::string random_bytes(4096, '\0');
  // The pattern is the same on each run and starts with the bytes 7, 138, 13, which is not the
  // header that a SQLite file begins with.
  for (std::size_t i = 0; i < random_bytes.size(); ++i)
    random_bytes[i] = static_cast<char>(i * 131 + 7);
  // The cases differ in how far the file resembles a registry: no database at all, a database with
  // foreign tables, a features table with other columns, and a version number that is too high.
  // The last has no tables, so its version alone must stop it from being taken for a new file.
  struct Case {
    const char* name;
    std::string setup_sql;  // empty: the file holds `random_bytes`
    const char* code;
  } cases[] = {
      {"random", "", "REGISTRY-NOT-A-DATABASE"},
      {"other-app", "CREATE TABLE accounts (id INTEGER, owner TEXT)", "REGISTRY-NOT-A-REGISTRY"},
      {"wrong-columns", "CREATE TABLE features (id TEXT, label TEXT)", "REGISTRY-SCHEMA-MISMATCH"},
      {"newer", "PRAGMA user_version = 7", "REGISTRY-SCHEMA-TOO-NEW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(std::string(c.name) + ".db");
    if (c.setup_sql.empty()) {
      write_file(path, random_bytes);
    } else {
      // The temporary connection is destroyed at the end of this statement, before the bytes are
      // read for the comparison.
      lumora::db::SQLite::open(path, {.wal = false}).exec_script(c.setup_sql);
    }
    std::string before = read_file(path);
    try {
      SQLiteRegistryStore store(path);
      ADD_FAILURE() << "opened";
    } catch (const ApplicationException& error) {
      EXPECT_EQ(error.code(), c.code);
      EXPECT_NE(error.message().find(path), std::string::npos) << error.message();
    }
    EXPECT_TRUE(read_file(path) == before) << "the refused file was changed";
  }
}

// --- a writer killed mid-persist ----------------------------------------------------------

// The child persists half a batch, tells the parent and waits; the kill lands inside the
// request. None of the batch may be visible afterwards.
TEST(RegistryCrash, KilledInsideARequestLeavesNothing) {
  TempDir dir;
  std::string path = dir.file("r.db");
  {
    // The block closes this store before the fork, since an SQLite connection must not be carried
    // into a child process.
    SQLiteRegistryStore seed(path);
    seed.persist_feature_rows(batch(1, 10));
    seed.commit();
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    quiet_logs();
    SQLiteRegistryStore store(path);
    std::vector<PersistItem> items = batch(2, 20);
    store.persist_feature_rows({items.begin(), items.begin() + 10});
    char byte = 'x';
    // The byte tells the parent that ten rows are written but not committed. The kill may then
    // land before, during or after the second half; no commit follows in any case.
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    store.persist_feature_rows({items.begin() + 10, items.end()});
    // Keeps the process alive with its transaction open until the signal arrives.
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  kill(child, SIGKILL);
  int status = 0;
  // Waiting reaps the child and makes sure it is gone, with its file locks, before the parent
  // opens the file.
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(WIFSIGNALED(status));
  expect_sound_file(path, 10);
  SQLiteRegistryStore after(path);
  EXPECT_TRUE(after.find_feature_rows("b1.ns.f0").has_value());
  // The row count alone cannot show this: ten leaked rows beside the ten seeded ones would still
  // be a multiple of ten.
  EXPECT_FALSE(after.find_feature_rows("b2.ns.f0").has_value());
  // The next writer works.
  after.persist_feature_rows(batch(3, 10));
  after.commit();
  expect_sound_file(path, 10);
}

// The child commits batch after batch; kills at varied moments (inside a batch, inside a
// commit) never leave part of a batch.
TEST(RegistryCrash, KilledAtAnyMomentKeepsWholeBatches) {
  TempDir dir;
  std::string path = dir.file("r.db");
  { SQLiteRegistryStore create(path); }
  constexpr int kBatch = 25;
  for (int round = 0; round < 4; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      quiet_logs();
      SQLiteRegistryStore store(path);
      // The loop has no end, so the writer is expected to stop by the signal alone.
      for (int n = 0;; ++n) {
        // The offset keeps names apart between rounds that share the file: round 2 starts at
        // b200000, which no earlier round reaches.
        store.persist_feature_rows(batch(round * 100000 + n, kBatch));
        store.commit();
      }
    }
    // The delays are 40, 77, 114 and 151 milliseconds, so the kills fall at different points of
    // the writer's work.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 37 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own";
    expect_sound_file(path, kBatch);
  }
  lumora::db::SQLite db = lumora::db::SQLite::open(path);
  // An empty file would pass the batch check, as 0 is a multiple of 25. This shows that something
  // was committed at all.
  EXPECT_GT(scalar_int(db, "SELECT count(*) FROM features"), 0);
}

// --- two writers at once ------------------------------------------------------------------

// Each child runs transactions that hold the write lock a while; each transaction either
// commits or fails with "REGISTRY-BUSY" after about the busy timeout, never later.
TEST(RegistryConcurrency, TwoWritersNeverCorruptAndFailOnlyWithBusy) {
  TempDir dir;
  std::string path = dir.file("r.db");
  { SQLiteRegistryStore create(path); }
  constexpr int kBatch = 5;
  constexpr int kRounds = 12;
  constexpr int kTimeoutMs = 100;
  // Holds plain integers only, so the child can send it through the pipe as raw bytes to a parent
  // running the same program.
  struct Tally {
    int committed = 0;
    int busy = 0;
    int slowest_busy_ms = 0;
  };
  int pipes[2][2];
  pid_t children[2];
  for (int w = 0; w < 2; ++w) {
    ASSERT_EQ(pipe(pipes[w]), 0);
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      quiet_logs();
      Tally tally;
      int exit_code = 0;
      try {
        std::unique_ptr<SQLiteRegistryStore> store;
        // Both children open the file at the same time, so opening itself can meet a lock. Busy is
        // retried until it succeeds; another error ends the child with code 3.
        while (!store) {
          try {
            store = std::make_unique<SQLiteRegistryStore>(path, SQLiteRegistryOptions{kTimeoutMs});
          } catch (const ApplicationException& error) {
            if (error.code() != "REGISTRY-BUSY") throw;
          }
        }
        for (int r = 0; r < kRounds; ++r) {
          auto start = std::chrono::steady_clock::now();
          try {
            // Writer 1 in round 3 uses b1003, so the writers never clash over names. Rounds 3, 7
            // and 11 then hold the lock for 250 ms, against a timeout of 100 ms.
            store->persist_feature_rows(batch(w * 1000 + r, kBatch));
            // Hold the lock a while; now and then longer than the other's busy timeout.
            std::this_thread::sleep_for(std::chrono::milliseconds(r % 4 == 3 ? 250 : 20));
            store->commit();
            ++tally.committed;
          } catch (const ApplicationException& error) {
            if (error.code() != "REGISTRY-BUSY") throw;
            // Ends the failed transaction so that the next round starts afresh. The batch is not
            // tried again; the round counts as busy.
            store->rollback();
            int waited = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
            tally.busy++;
            tally.slowest_busy_ms = std::max(tally.slowest_busy_ms, waited);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));  // let the other in
        }
      } catch (...) {
        exit_code = 3;
      }
      if (write(pipes[w][1], &tally, sizeof tally) != sizeof tally) exit_code = 4;
      // Leaves without returning into the test framework, of which the child holds a copy.
      _exit(exit_code);
    }
  }
  int committed = 0;
  for (int w = 0; w < 2; ++w) {
    int status = 0;
    // The child can exit before its tally is read, because a few integers fit in the pipe's
    // buffer.
    waitpid(children[w], &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a writer failed with another error";
    Tally tally;
    ASSERT_EQ(read(pipes[w][0], &tally, sizeof tally), static_cast<ssize_t>(sizeof tally));
    close(pipes[w][0]);
    close(pipes[w][1]);
    // A round ends either committed or busy, so a smaller sum would mean a lost round.
    EXPECT_EQ(tally.committed + tally.busy, kRounds);
    EXPECT_LT(tally.slowest_busy_ms, kTimeoutMs + 2000) << "the busy wait was not bounded";
    committed += tally.committed;
    RecordProperty("writer" + std::to_string(w) + "_busy", tally.busy);
  }
  EXPECT_GT(committed, 0);
  EXPECT_LT(committed, 2 * kRounds) << "the long holds should have made some writer busy";
  expect_sound_file(path, kBatch);
  lumora::db::SQLite db = lumora::db::SQLite::open(path);
  // Exact equality shows that busy rounds left no rows behind and that reported commits are all
  // there: 20 commits give 100 rows.
  EXPECT_EQ(scalar_int(db, "SELECT count(*) FROM features"), committed * kBatch);
}
