// Parse plus export time of the native parser, per KB of query text.
#include <benchmark/benchmark.h>

#include <string>

#include "lumora/_engine/native_parser/ast_builder.hpp"

namespace {

namespace np = lumora::native_parser;

// A request of `statements` statements with comments, in the shape users write.
std::string request(int statements) {
  std::string text;
  for (int i = 0; i < statements; ++i) {
    text += "-- statement " + std::to_string(i) + "\n";
    text += "SELECT 1 + 2 * 3, 'text', (4 - 5) / 6; /* block */\n";
  }
  return text;
}

void BM_ParseAndExport(benchmark::State& state) {
  const std::string text = request(static_cast<int>(state.range(0)));
  np::ASTBuilder builder;
  size_t nodes = 0;
  for (auto _ : state) {
    np::ParseResult result = builder.parse(text, "multiStatement");
    nodes = result.nodes.size();
    benchmark::DoNotOptimize(result);
  }
  const double kilobytes = static_cast<double>(text.size()) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["KB"] = kilobytes;
  // Seconds per KB, shown in the benchmark's time unit.
  state.counters["time_per_KB"] =
      benchmark::Counter(kilobytes * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseAndExport)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
