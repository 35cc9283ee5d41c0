#pragma once
// The registry store on a local SQLite file (embedded or local mode): one user, no
// row-level security. The file is kept in write-ahead-log mode so that readers (the
// request's DuckDB connection among them) proceed while the store writes.
//
// Opening checks the file before using it: a file that is not an SQLite database, a
// database of another application, a registry whose tables lack the store's columns or
// one written by a newer schema is refused with a clear application error.

#include <memory>
#include <string>
#include <vector>

#include "lumora/_engine/components/registry/store_base.hpp"

namespace lumora::registry {

inline constexpr const char* kDefaultRegistryPath = "~/.lumora/registry.db";

struct SQLiteRegistryOptions {
  // How long a writer waits for another process's write lock before "REGISTRY-BUSY".
  int busy_timeout_ms = 5000;
};

class SQLiteRegistryStore : public SQLAlchemyRegistryStore {
 public:
  explicit SQLiteRegistryStore(const std::string& db_path = kDefaultRegistryPath,
                               const SQLiteRegistryOptions& options = {});
  ~SQLiteRegistryStore() override;

  std::vector<std::string> get_downstream_of(const std::string& name, int max_depth = 99) override;
  std::vector<std::vector<std::string>> get_downstream_of_each(
      const std::vector<std::string>& names, int max_depth = 99) override;
  void _update_position(const std::string& feature_name,
                        const pycompat::Value& new_position) override;
  void _check_session_integrity(const std::string& feature_name,
                                int expected_identity_map_count) override;
  // Closes the session (rolling back what is uncommitted) and the connection.
  void close();

  // The absolute, resolved path of the database file.
  const std::string& db_path() const { return db_path_; }

 private:
  std::string db_path_;
};

// The absolute form of a registry path: a leading "~" is the home directory, relative
// paths resolve against the current directory, symbolic links are followed.
std::string resolve_registry_path(const std::string& db_path);

}  // namespace lumora::registry
