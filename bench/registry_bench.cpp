// The registry store on a file of 10 000 stored features: listing them (the entity-input
// listing and the downstream walk read every row) and looking up 1 000 by name.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::registry::PersistItem;
using lumora::registry::SQLiteRegistryStore;
using pycompat::Value;

// Lookups step through the features by kFeatures / kLookups = 10, so kLookups must not exceed
// kFeatures: a step of 0 would ask for feature 0 every time.
constexpr int kFeatures = 10000;
constexpr int kLookups = 1000;

// The namespace repeats every 50 features but the full index ends the name, so names stay unique:
// 123 gives "bench.ns23.f123".
std::string feature_name(int i) {
  return "bench.ns" + std::to_string(i % 50) + ".f" + std::to_string(i);
}

PersistItem bench_item(int i) {
  PersistItem item;
  item.feature_name = feature_name(i);
  item.insert_mode = "NORMAL";
  // Zeros pad the index to the 12 digits of a UUID's last group: 42 ends in "000000000042". The
  // index must not be negative, as its sign would land among the digits.
  item.feature.id = "00000000-0000-4000-8000-" + std::string(12 - std::to_string(i).size(), '0') +
                    std::to_string(i);
  item.feature.name = item.feature_name;
  item.feature.function = "INPUT";
  item.feature.status = "ACTIVE";
  item.feature.params = Value::dict(
      {{"source", Value::dict({{"kind", "IDENTIFIER"}, {"value", "bench.sources.s"}})}});
  item.computed.id = item.feature.id;
  item.computed.datatype = Value("BIGINT#E" + std::to_string(i % 10));
  // Each feature after the first names its predecessor and feature 0, so the rows form one long
  // chain in which feature 0 also has a direct edge to nearly every other row.
  item.computed.dependencies =
      i == 0 ? Value::dict() : Value::dict({{feature_name(i - 1), 1}, {feature_name(0), 2}});
  return item;
}

// One registry file for the whole run.
const std::string& registry_file() {
  // The initialiser of a function-local static runs once, on the first call, so whichever
  // benchmark asks first builds the file and later calls only return its path.
  static const std::string path = [] {
    std::string dir =
        (fs::temp_directory_path() / ("lumora-bench-" + std::to_string(getpid()))).string();
    fs::remove_all(dir);
    std::string file = dir + "/registry.db";
    SQLiteRegistryStore store(file);
    std::vector<PersistItem> items;
    for (int i = 0; i < kFeatures; ++i) items.push_back(bench_item(i));
    store.persist_feature_rows(items);
    store.commit();
    std::atexit([] { fs::remove_all(fs::path(registry_file()).parent_path()); });
    return file;
  }();
  return path;
}

void BM_PersistFeatures(benchmark::State& state) {
  std::vector<PersistItem> items;
  for (int i = 0; i < kFeatures; ++i) items.push_back(bench_item(i));
  std::string dir =
      (fs::temp_directory_path() / ("lumora-bench-w-" + std::to_string(getpid()))).string();
  for (auto _ : state) {
    // Each round starts from an empty directory, and deleting and opening are untimed. The store
    // is local to the loop body, so its destructor runs after timing resumes and counts towards
    // the round.
    state.PauseTiming();
    fs::remove_all(dir);
    SQLiteRegistryStore store(dir + "/r.db");
    state.ResumeTiming();
    store.persist_feature_rows(items);
    store.commit();
  }
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * kFeatures);
}
BENCHMARK(BM_PersistFeatures)->Unit(benchmark::kMillisecond);

void BM_ListEntityInputs(benchmark::State& state) {
  // Opened before the loop, so neither building the file nor opening the store is timed, and all
  // rounds share one store.
  SQLiteRegistryStore store(registry_file());
  for (auto _ : state) benchmark::DoNotOptimize(store.get_entity_input_features());
  state.SetItemsProcessed(state.iterations() * kFeatures);
}
BENCHMARK(BM_ListEntityInputs)->Unit(benchmark::kMillisecond);

void BM_DownstreamWalk(benchmark::State& state) {
  SQLiteRegistryStore store(registry_file());
  // The walk starts mid-chain at feature 5000, which leaves features 5001 to 9999 downstream, 4
  // 999 in all. The item rate below still counts all 10 000 stored rows.
  for (auto _ : state)
    benchmark::DoNotOptimize(store.get_downstream_of(feature_name(kFeatures / 2)));
  state.SetItemsProcessed(state.iterations() * kFeatures);
}
BENCHMARK(BM_DownstreamWalk)->Unit(benchmark::kMillisecond);

// 1 000 names, each read from the file and rebuilt into a feature (a fresh store per
// round, so nothing is cached).
void BM_LookupByName(benchmark::State& state) {
  // Builds the file ahead of the loop, also when this benchmark is the only one run.
  registry_file();
  std::unique_ptr<SQLiteRegistryStore> store;
  for (auto _ : state) {
    state.PauseTiming();
    // The old store is destroyed while the timer is paused and before its successor opens the same
    // file; holding it outside the loop keeps its destructor out of the timed part.
    store.reset();
    store = std::make_unique<SQLiteRegistryStore>(registry_file());
    state.ResumeTiming();
    for (int i = 0; i < kLookups; ++i) {
      benchmark::DoNotOptimize(store->get_feature(feature_name(i * (kFeatures / kLookups))));
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_LookupByName)->Unit(benchmark::kMillisecond);

void BM_LookupByNameCached(benchmark::State& state) {
  SQLiteRegistryStore store(registry_file());
  // An untimed pass over the same 1 000 names, so the timed rounds only repeat lookups this store
  // has already served.
  for (int i = 0; i < kLookups; ++i) store.get_feature(feature_name(i * (kFeatures / kLookups)));
  for (auto _ : state) {
    for (int i = 0; i < kLookups; ++i) {
      benchmark::DoNotOptimize(store.get_feature(feature_name(i * (kFeatures / kLookups))));
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_LookupByNameCached)->Unit(benchmark::kMicrosecond);

// A request that selects the last of a chain of stored features (f0 an INPUT, each next
// one the one before plus 1), the chain `state.range(0)` long: the request loads the
// features one after another, as each reads the one before.
void BM_RequestReadsStoredChain(benchmark::State& state) {
  namespace orchestrator = lumora::orchestrator;
  namespace shared = lumora::shared;
  const int length = static_cast<int>(state.range(0));
  const std::string dir =
      (fs::temp_directory_path() / ("lumora-bench-chain-" + std::to_string(getpid()))).string();
  fs::remove_all(dir);
  const std::string file = dir + "/r.db";
  // Each request opens its own store on the file, so definitions reach later requests through the
  // file. The reset comes first because the identity and store set after it must stay in force.
  const auto request = [&](const std::string& query) {
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"bench", "local", Value()});
    shared::RegistryStoreScope scope(std::make_shared<SQLiteRegistryStore>(file));
    return orchestrator::query_lu_helper({.query = query,
                                          .language = shared::LanguageEnum::DUCKDB,
                                          .emitter = shared::SqlEmitter::JINJA,
                                          .reference = "default"});
  };
  // Batches must run in ascending order: for a length of 1000 the second one starts with f500,
  // which reads f499 stored by the first.
  for (int start = 0; start < length; start += 500) {
    std::string query = "CREATE FEATURES AS SELECT ";
    for (int i = start; i < std::min(length, start + 500); ++i) {
      if (i > start) query += ", ";
      query += i == 0
                   ? std::string("lu.c.f0 := INPUT(BIGINT)")
                   : "lu.c.f" + std::to_string(i) + " := lu.c.f" + std::to_string(i - 1) + " + 1";
    }
    request(query);
  }
  // Binding 5 to f0 makes the last feature 5 + (length - 1), so a length of 100 selects f99 = 104.
  const std::string selection =
      "SELECT lu.c.f" + std::to_string(length - 1) + " FOR lu.c.f0 := BIND_VALUES(ARRAY(5))";
  // Opening a fresh store is part of the timed request here, unlike in the lookup benchmarks.
  for (auto _ : state) benchmark::DoNotOptimize(request(selection));
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * length);
}
// Length 1 selects the bound input itself, which shows the cost of a request with no chain to
// follow.
BENCHMARK(BM_RequestReadsStoredChain)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
