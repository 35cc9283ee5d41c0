// Layering of large dependency maps: a chain (one node per layer) and a wide graph (one
// root under many independent nodes), each through the topological layering alone and
// through the whole road of bounds, plan and validation.
#include <benchmark/benchmark.h>

#include "lumora/_engine/components/translator/dag/layers.hpp"

using namespace lumora::translator::dag;

namespace {

std::string node(long i) { return "feature_" + std::to_string(i); }

DependencyMap chain(long n) {
  DependencyMap m;
  m.set(node(0), {});
  for (long i = 1; i < n; ++i) m.set(node(i), {node(i - 1)});
  return m;
}

DependencyMap wide(long n) {
  DependencyMap m;
  m.set(node(0), {});
  for (long i = 1; i < n; ++i) m.set(node(i), {node(0)});
  return m;
}

void run_layers(benchmark::State& state, DependencyMap (*make)(long)) {
  const DependencyMap m = make(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(get_topological_layers(m));
  state.SetComplexityN(state.range(0));
}

void run_road(benchmark::State& state, DependencyMap (*make)(long)) {
  const DependencyMap m = make(state.range(0));
  const std::vector<std::string> finals{node(state.range(0) - 1)};
  for (auto _ : state) {
    const LayerBounds b = compute_layer_bounds(m, finals);
    const LayerPlan plan = create_layer_plan(b.min_layers, b.max_layers_natural, b.max_layers_final);
    benchmark::DoNotOptimize(validate_layer_plan(plan, m, finals, &b.artificial_deps));
  }
  state.SetComplexityN(state.range(0));
}

void BM_LayersChain(benchmark::State& s) { run_layers(s, chain); }
void BM_LayersWide(benchmark::State& s) { run_layers(s, wide); }
void BM_LayerRoadChain(benchmark::State& s) { run_road(s, chain); }
void BM_LayerRoadWide(benchmark::State& s) { run_road(s, wide); }

}  // namespace

BENCHMARK(BM_LayersChain)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_LayersWide)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_LayerRoadChain)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_LayerRoadWide)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMillisecond)->Complexity();
