#include "lumora/_engine/db/duckdb_api.hpp"

#include <dlfcn.h>

#include <string>

#include "lumora/_engine/db/duckdb.hpp"

namespace lumora::db {

namespace {

constexpr const char* kDuckDbLibrary = "libduckdb.so";

struct Loaded {
  DuckDbApi api;
  std::string error;
};

Loaded load() {
  Loaded loaded;
  // Local binding: DuckDB's own symbols stay out of the process's global namespace. The
  // library of the build tree first, then by name through the run path.
  void* handle = nullptr;
#ifdef LUMORA_DUCKDB_LIBRARY_PATH
  handle = dlopen(LUMORA_DUCKDB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
#endif
  if (handle == nullptr) handle = dlopen(kDuckDbLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    loaded.error = std::string("cannot load the DuckDB library ") + kDuckDbLibrary + ": " +
                   (why != nullptr ? why : "unknown error");
    return loaded;
  }
#define LUMORA_DUCKDB_RESOLVE(name)                                            \
  loaded.api.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (loaded.api.name == nullptr && loaded.error.empty()) {                    \
    loaded.error = std::string("the DuckDB library has no function ") + #name; \
  }
  LUMORA_DUCKDB_FUNCTIONS(LUMORA_DUCKDB_RESOLVE)
#undef LUMORA_DUCKDB_RESOLVE
  // The library stays loaded for the life of the process (connections may outlive any
  // one user).
  return loaded;
}

}  // namespace

const DuckDbApi& duckdb_api() {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) throw DuckDBException(loaded.error);
  return loaded.api;
}

}  // namespace lumora::db
