#include <benchmark/benchmark.h>

#include "lumora/_engine/version.hpp"

// Placeholder until the request entry exists: measures the call overhead floor.
static void BM_Version(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lumora::version());
}
BENCHMARK(BM_Version);
