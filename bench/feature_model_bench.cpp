// The feature set of a typical request (50 features with a few parameters each): building
// it, deep copies, lookups by name and the JSON form of debug artefacts.

#include <benchmark/benchmark.h>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"

namespace dm = lumora::datamodel;

namespace {

// Each feature reads the one before: LOCAL.f3 has x = LOCAL.f2 and y = 3. LOCAL.f0 reads LOCAL.in,
// a name that the set itself does not hold.
dm::LocalFeatures typical_request(int n) {
  dm::LocalFeatures lf;
  for (int i = 0; i < n; ++i) {
    std::string name = "LOCAL.f";
    name += std::to_string(i);
    dm::Params params;
    params.set("x",
               dm::Expression::Identifier(i == 0 ? "LOCAL.in" : "LOCAL.f" + std::to_string(i - 1)));
    params.set("y", dm::Expression::LiteralBigint(i));
    // The parameter is set to an explicit empty expression, so every feature carries three
    // entries, not two.
    params.set("where", dm::Expression::Empty());
    dm::Feature f = dm::create_feature_or_raise(
        {.name = name,
         .function = "ADD",
         .params = std::move(params),
         .meta = pycompat::Value::dict({{"position_info", pycompat::Value::list({i, 1, i, 20})}})});
    lf.set(name, std::move(f));
  }
  return lf;
}

// The time includes formatting the names and creating each feature, not just the inserts into the
// set.
void BM_BuildFeatureSet(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(typical_request(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_BuildFeatureSet)->Arg(50);

// The clone is a temporary, so its destruction falls inside the timed loop as well.
void BM_CloneFeatureSet(benchmark::State& state) {
  dm::LocalFeatures lf = typical_request(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(lf.clone());
}
BENCHMARK(BM_CloneFeatureSet)->Arg(50)->Arg(500);

// The names are collected before the timing starts. One iteration looks up all of them, so the
// reported time covers 50 or 500 lookups and must be divided to get the cost of one.
void BM_LookupEveryFeature(benchmark::State& state) {
  dm::LocalFeatures lf = typical_request(static_cast<int>(state.range(0)));
  std::vector<std::string> names = lf.keys();
  for (auto _ : state) {
    for (const std::string& n : names) benchmark::DoNotOptimize(lf.get(n));
  }
}
BENCHMARK(BM_LookupEveryFeature)->Arg(50)->Arg(500);

void BM_FeatureSetJson(benchmark::State& state) {
  dm::LocalFeatures lf = typical_request(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(lf.to_dict());
}
BENCHMARK(BM_FeatureSetJson)->Arg(50);

}  // namespace
