// Layering of large dependency maps: a chain (one node per layer) and a wide graph (one
// root under many independent nodes), each through the topological layering alone and
// through the whole road of bounds, plan and validation.
#include <benchmark/benchmark.h>

#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/model/dag/layers.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

using namespace lumora::translator::dag;
namespace dm = lumora::datamodel;

namespace {

std::string node(long i) { return "feature_" + std::to_string(i); }

// Each entry maps a node to the nodes it depends on. With n = 3, feature_2 needs feature_1 and
// feature_1 needs feature_0, so there are as many layers as nodes.
DependencyMap chain(long n) {
  DependencyMap m;
  m.set(node(0), {});
  for (long i = 1; i < n; ++i) m.set(node(i), {node(i - 1)});
  return m;
}

// All nodes but feature_0 depend on feature_0 alone, so for n above 1 there are two layers, the
// second holding n - 1 nodes.
DependencyMap wide(long n) {
  DependencyMap m;
  m.set(node(0), {});
  for (long i = 1; i < n; ++i) m.set(node(i), {node(0)});
  return m;
}

// The map is built once outside the loop, so only the layering is timed.
void run_layers(benchmark::State& state, DependencyMap (*make)(long)) {
  const DependencyMap m = make(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(get_topological_layers(m));
  state.SetComplexityN(state.range(0));
}

void run_road(benchmark::State& state, DependencyMap (*make)(long)) {
  const DependencyMap m = make(state.range(0));
  // Only the last node is final. In the chain it depends on all the others; in the wide map it
  // needs just feature_0, so the remaining n - 2 nodes lie outside what the final node requires.
  const std::vector<std::string> finals{node(state.range(0) - 1)};
  for (auto _ : state) {
    // The steps feed one another: the bounds give the plan its minimum and maximum layers, and
    // also the artificial dependencies, which are expanded against the same map for the
    // validation.
    const LayerBounds b = compute_layer_bounds(m, finals);
    const LayerPlan plan =
        create_layer_plan(b.min_layers, b.max_layers_natural, b.max_layers_final);
    // Kept in a named variable because validation receives its address. The cost of the expansion
    // is part of the measured time.
    const DependencyMap artificial = b.artificial.expand(m);
    benchmark::DoNotOptimize(validate_layer_plan(plan, m, finals, &artificial));
  }
  state.SetComplexityN(state.range(0));
}

dm::Feature make_feature(std::string name, std::string function,
                         std::vector<std::pair<std::string, dm::ExprPtr>> params) {
  dm::FeatureArgs args;
  args.name = std::move(name);
  args.function = std::move(function);
  for (auto& [k, v] : params) args.params.set(std::move(k), std::move(v));
  return dm::create_feature_or_raise(std::move(args));
}

// Features over one INPUT: a chain (each the sum of the one before and 1), or a wide set
// (each over the INPUT alone), every one of them a final node when `all_final`.
void load_chapter() {
  dm::FunctionConfig add;
  add.name = "ADD";
  add.category = lumora::shared::FunctionCategoryEnum::MATH_ROUNDING;
  // The names must match the parameters "a" and "b" that run_entry sets on its ADD features.
  add.positions = std::vector<std::string>{"a", "b"};
  dm::register_function(std::move(add));
}

void run_entry(benchmark::State& state, bool chain) {
  // A static initialiser runs once per process, so the chain and wide benchmarks share one
  // installed catalogue however often they are called.
  static const bool catalogue = [] {
    dm::use_catalogue_modules_for_testing({{"bench.layering_chapter", {&load_chapter}}});
    return true;
  }();
  (void)catalogue;
  const long n = state.range(0);
  lumora::shared::RequestContext context;
  lumora::shared::RequestContextScope scope(context);
  for (auto _ : state) {
    // The feature set and the list of finals are rebuilt for every iteration with the clock
    // stopped, so each timed call gets newly created features and the building does not count.
    state.PauseTiming();
    std::vector<std::pair<dm::FeatureName, dm::Feature>> list;
    list.emplace_back(node(0), make_feature(node(0), "INPUT", {}));
    std::vector<std::string> finals;
    for (long i = 1; i < n; ++i) {
      const std::string from = chain ? node(i - 1) : node(0);
      list.emplace_back(node(i), make_feature(node(i), "ADD",
                                              {{"a", dm::IdentifierExpr(from)},
                                               {"b", dm::Expression::LiteralBigint(1)}}));
      // In the wide set every ADD feature is final: with n = 4 these are feature_1, feature_2 and
      // feature_3. In the chain only feature_3 is, added after the loop. The INPUT is not listed
      // in either case.
      if (!chain) finals.push_back(node(i));
    }
    if (chain) finals.push_back(node(n - 1));
    dm::LocalFeatures lf(std::move(list));
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        lumora::translator::compute_features_per_layer(finals, lf, {}, {}, nullptr, false));
  }
  state.SetComplexityN(n);
}

void BM_LayeringEntryChain(benchmark::State& s) { run_entry(s, true); }
void BM_LayeringEntryWide(benchmark::State& s) { run_entry(s, false); }

void BM_LayersChain(benchmark::State& s) { run_layers(s, chain); }
void BM_LayersWide(benchmark::State& s) { run_layers(s, wide); }
void BM_LayerRoadChain(benchmark::State& s) { run_road(s, chain); }
void BM_LayerRoadWide(benchmark::State& s) { run_road(s, wide); }

}  // namespace

// Sizes run 100, 1000, 10000, 100000, and the curve is fitted to the node counts reported through
// SetComplexityN.
BENCHMARK(BM_LayersChain)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_LayersWide)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_LayerRoadChain)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_LayerRoadWide)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
// The entry benchmarks work on real features instead of bare names and stop at 10000, which leaves
// three sizes for the fit.
BENCHMARK(BM_LayeringEntryChain)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_LayeringEntryWide)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
