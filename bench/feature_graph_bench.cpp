// Freezing feature graphs of growing size: a chain (each feature over the one before) and
// a wide set (many features over a few inputs, one output over all of them), in the
// lightweight and the full construction, and the EXPLAIN JSON of the frozen graph.
#include <benchmark/benchmark.h>

#include <mutex>

#include "lumora/_engine/components/translator/model/feature_graph.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

using namespace lumora::datamodel;
using lumora::translator::FeatureGraph;
using lumora::translator::FeatureGraphOptions;

namespace {

// A catalogue with the one function the shapes use.
void install_catalogue() {
  // The benchmark library can call one benchmark function several times while it settles on an
  // iteration count, and each of those calls comes through here. The flag makes the catalogue
  // replacement happen on the first call only, for the life of the process.
  static std::once_flag once;
  std::call_once(once, [] {
    lumora::datamodel::use_catalogue_modules_for_testing(
        {{"bench.feature_graph", {[] {
            FunctionConfig add;
            add.name = "ADD";
            add.category = lumora::shared::FunctionCategoryEnum::MATH_ROUNDING;
            // The position name has to match what make() writes: it names the first argument "p0".
            add.positions = {"p0"};
            register_function(add);
          }}}});
  });
}

std::string name(long i) { return "feature_" + std::to_string(i); }

// Arguments are named by their index, so args[0] is stored as "p0", args[1] as "p1" and so on. The
// shapes below pass one argument to ADD and none to INPUT, which fits the single position that ADD
// declares.
Feature make(std::string feature_name, std::string function, std::vector<ExprPtr> args) {
  FeatureArgs a;
  a.name = std::move(feature_name);
  a.function = std::move(function);
  for (std::size_t i = 0; i < args.size(); ++i) a.params.set("p" + std::to_string(i), args[i]);
  return create_feature_or_raise(std::move(a));
}

// Needs n of at least 1. With n = 3, feature_0 is an INPUT, feature_1 reads feature_0 and
// feature_2 reads feature_1. Only feature_2 is final, yet it reaches every other feature, so the
// depth of the graph grows with n.
LocalFeatures chain(long n) {
  std::vector<std::pair<FeatureName, Feature>> list;
  list.emplace_back(name(0), make(name(0), "INPUT", {}));
  for (long i = 1; i < n; ++i)
    list.emplace_back(name(i), make(name(i), "ADD", {IdentifierExpr(name(i - 1))}));
  LocalFeatures lf(std::move(list));
  lf.set_final_nodes({name(n - 1)});
  return lf;
}

// Needs n above 4, since the first four names go to the inputs and the last name to the output.
// With n = 100, feature_4 to feature_98 each read one input (feature_6 reads feature_2, as 6 % 4
// is 2) and feature_99 reads all 95 of them. The depth stays at three however large n gets.
LocalFeatures wide(long n) {
  std::vector<std::pair<FeatureName, Feature>> list;
  for (long i = 0; i < 4; ++i) list.emplace_back(name(i), make(name(i), "INPUT", {}));
  std::vector<ExprPtr> all;
  for (long i = 4; i < n - 1; ++i) {
    list.emplace_back(name(i), make(name(i), "ADD", {IdentifierExpr(name(i % 4))}));
    all.push_back(IdentifierExpr(name(i)));
  }
  // The references travel inside one array expression because ADD has just one position to hold
  // them.
  list.emplace_back(name(n - 1), make(name(n - 1), "ADD", {ArrayExpr(std::move(all))}));
  LocalFeatures lf(std::move(list));
  lf.set_final_nodes({name(n - 1)});
  return lf;
}

// The shape is built once, before the timed loop, so that an iteration measures the freeze alone.
// The request context is put in scope first and stays there until the function returns, covering
// both the building and the freezing.
void run_freeze(benchmark::State& state, LocalFeatures (*shape)(long), bool lightweight) {
  lumora::shared::RequestContext context;
  lumora::shared::RequestContextScope scope(context);
  install_catalogue();
  LocalFeatures lf = shape(state.range(0));
  FeatureGraphOptions options;
  options.lightweight = lightweight;
  options.stage = "base";
  for (auto _ : state) benchmark::DoNotOptimize(FeatureGraph::from_local_features(lf, options));
  // Complexity() at the registrations fits its curve against this value, so it must be the feature
  // count that was really built.
  state.SetComplexityN(state.range(0));
}

void BM_FreezeLightChain(benchmark::State& s) { run_freeze(s, chain, true); }
void BM_FreezeLightWide(benchmark::State& s) { run_freeze(s, wide, true); }
void BM_FreezeFullChain(benchmark::State& s) { run_freeze(s, chain, false); }
void BM_FreezeFullWide(benchmark::State& s) { run_freeze(s, wide, false); }

// The graph is frozen once outside the loop, with default options rather than those of run_freeze,
// and only the JSON form is timed.
void BM_ExplainJsonChain(benchmark::State& state) {
  lumora::shared::RequestContext context;
  lumora::shared::RequestContextScope scope(context);
  install_catalogue();
  LocalFeatures lf = chain(state.range(0));
  const FeatureGraph graph = FeatureGraph::from_local_features(lf);
  for (auto _ : state) benchmark::DoNotOptimize(graph.explain_json());
  state.SetComplexityN(state.range(0));
}

}  // namespace

// The multiplier of 10 gives four sizes: 100, 1000, 10000 and 100000.
BENCHMARK(BM_FreezeLightChain)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
// The wide shape ends at 10000, so its curve is fitted over three sizes instead of four.
BENCHMARK(BM_FreezeLightWide)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_FreezeFullChain)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_FreezeFullWide)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ExplainJsonChain)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
