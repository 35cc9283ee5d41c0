#pragma once
// Helpers of the suites that compare compiled requests with hand-written queries: the rows a
// compiled request's SQL gives in DuckDB, and registry files that live as long as the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/compile_request.hpp"
#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "pycompat/value.hpp"

namespace lumora::e2e {

// A suite of `Case`s run against tables made once in an in-memory DuckDB: a suite's
// SetUpTestSuite calls `open` with the statements that make them.
template <class Case>
class OverTables : public ::testing::TestWithParam<Case> {
 protected:
  static void open(const char* tables) {
    translator::install_feature_model_hooks();
    duck_.emplace(db::DuckDB::open("", db::DuckDBOptions::sandboxed()));
    duck_->execute(tables);
  }
  static void TearDownTestSuite() { duck_.reset(); }
  static inline std::optional<db::DuckDB> duck_;
};

// The SQL of `out` run in `duck` gives `expected`; a refusal, a response without SQL and a
// query the database refuses each fail the test with what went wrong.
inline void expect_rows(db::DuckDB& duck, const Outcome& out,
                        const std::vector<std::vector<pycompat::Value>>& expected) {
  if (out.error) {
    ADD_FAILURE() << *out.error << ": " << out.message;
    return;
  }
  const pycompat::Value* sql = testing_support::default_query_sql(out.response);
  if (!sql) {
    ADD_FAILURE() << "no SQL in the response";
    return;
  }
  try {
    EXPECT_EQ(duck.query(sql->as_str()).rows, expected) << sql->as_str();
  } catch (const db::DuckDBException& error) {
    ADD_FAILURE() << error.what() << "\n" << sql->as_str();
  }
}

// `request` compiled for DuckDB on both emitters at the levels none, flat and
// flat_collapsed_opt gives `expected` each time (see `expect_rows`).
inline void expect_rows_on_both_roads(db::DuckDB& duck, const char* request,
                                      const std::vector<std::vector<pycompat::Value>>& expected,
                                      const char* reference = "default") {
  constexpr shared::SqlEmitter kEmitters[] = {shared::SqlEmitter::SQLGLOT,
                                              shared::SqlEmitter::JINJA};
  constexpr const char* kLevels[] = {"none", "flat", "flat_collapsed_opt"};
  for (shared::SqlEmitter emitter : kEmitters) {
    for (const char* level : kLevels) {
      SCOPED_TRACE(std::string(shared::enum_value(emitter)) + " " + level);
      expect_rows(duck,
                  compile_request(request, shared::LanguageEnum::DUCKDB, emitter, level, reference),
                  expected);
    }
  }
}

// A scenario (its `request`, `expected_sql` and `stored`) gives the rows of its hand-written
// query on both emitters at each level, with the store `store()` makes open where it is stored.
template <class Scenario, class Store>
void expect_scenario_rows(db::DuckDB& duck, const Scenario& s, Store store) {
  const std::vector<std::vector<pycompat::Value>> expected = duck.query(s.expected_sql).rows;
  ASSERT_FALSE(expected.empty()) << "the hand-written query gives no row";
  std::optional<shared::RegistryStoreScope> registry;
  if (s.stored) registry.emplace(store());
  expect_rows_on_both_roads(duck, s.request, expected);
}

// Each scenario compiles for Trino, BigQuery and DataFusion on both emitters to SQL, or is
// refused with a coded error (see `DialectSweep`), with `store()` open where it is stored; the
// Trino texts run over `tables`.
template <class Scenarios, class Store>
void expect_scenarios_in_every_dialect(const Scenarios& scenarios, Store store,
                                       const char* tables) {
  db::DuckDB duck = db::DuckDB::open("", db::DuckDBOptions::sandboxed());
  duck.execute(tables);
  DialectSweep sweep;
  sweep.duck = &duck;
  for (const auto& s : scenarios) {
    std::optional<shared::RegistryStoreScope> registry;
    if (s.stored) registry.emplace(store());
    sweep.run(s.name, s.request, "default", std::nullopt, std::nullopt);
  }
  EXPECT_TRUE(sweep.failures.empty()) << sweep.report();
}

// A registry file of this process named after `name`, removed when it is made and when it
// goes (with SQLite's journal files).
struct ProcessRegistryFile {
  std::string path;
  explicit ProcessRegistryFile(const std::string& name)
      : path(::testing::TempDir() + "/" + name + "_" + std::to_string(::getpid()) + ".db") {
    remove();
  }
  ~ProcessRegistryFile() { remove(); }
  void remove() const {
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path + end);
  }
};

// A registry store over the file at `path` holding what the requests create, each compiled
// on its own in turn (a CREATE persists at most one MACRO).
inline std::shared_ptr<registry::SQLiteRegistryStore> registry_holding(
    const std::string& path, std::initializer_list<const char*> requests) {
  auto store = std::make_shared<registry::SQLiteRegistryStore>(path);
  shared::RegistryStoreScope scope(store);
  for (const char* request : requests) {
    const Outcome out = compile_request(request, shared::LanguageEnum::DUCKDB,
                                        shared::SqlEmitter::JINJA, "default");
    EXPECT_FALSE(out.error) << out.message;
  }
  return store;
}
inline std::shared_ptr<registry::SQLiteRegistryStore> registry_holding(const std::string& path,
                                                                       const char* statements) {
  return registry_holding(path, {statements});
}

}  // namespace lumora::e2e
