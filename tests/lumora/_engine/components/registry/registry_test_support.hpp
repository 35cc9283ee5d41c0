#pragma once
// Shared helpers of the registry store tests: a temporary directory per test and rows
// made from a name.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace registry_test {

namespace fs = std::filesystem;
using lumora::registry::PersistItem;
using pycompat::Value;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lumora-registry-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A persistable feature named `name`: id "id:<name>", the given function, type text
// and dependency map.
inline PersistItem item(const std::string& name, const std::string& mode = "NORMAL",
                        const std::string& datatype = "BIGINT", Value dependencies = Value::dict(),
                        const std::string& function = "ADD") {
  PersistItem out;
  out.feature_name = name;
  out.insert_mode = mode;
  out.feature.id = "id:" + name;
  out.feature.name = name;
  out.feature.function = function;
  out.feature.status = "DEV";
  out.feature.params = Value::dict({{"x", Value::dict({{"kind", "IDENTIFIER"}, {"value", "y"}})}});
  out.computed.id = out.feature.id;
  out.computed.datatype = Value(datatype);
  out.computed.dependencies = std::move(dependencies);
  return out;
}

// The UserException that `f` raises (a test failure when it raises none).
template <class F>
lumora::shared::UserException user_error(F&& f) {
  try {
    f();
  } catch (const lumora::shared::UserException& error) {
    return error;
  }
  ADD_FAILURE() << "no UserException";
  return lumora::shared::UserException("NONE", "");
}

}  // namespace registry_test
