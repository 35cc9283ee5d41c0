// Warm time of the SQL driver alone: the query of a selection over a hand-built feature
// set (an inline table, its columns and N formulas over them) on both roads, from the
// features to the rendered SQL text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tests/lumora/_engine/components/actions/selection_fixture.hpp"
#include "lumora/_engine/components/translator/stages/fetch.hpp"

namespace {

namespace dm = lumora::datamodel;
using lumora::shared::LanguageEnum;
using lumora::shared::SqlEmitter;

void BM_Fetch(benchmark::State& state, SqlEmitter emitter) {
  selection_fixture::install();
  lumora::shared::RequestContext context;
  lumora::shared::RequestContextScope scope(context);
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> selected = {"ID"};
  auto base = selection_fixture::features(emitter);
  for (int i = 0; i < n; ++i) {
    const std::string name = "F" + std::to_string(i);
    base->set(dm::FeatureName(name),
              selection_fixture::feature(
                  name, "MUL",
                  {{"a", selection_fixture::id("AMOUNT")}, {"b", dm::Expression::LiteralBigint(i)}},
                  dm::make_scalar("BIGINT")));
    selected.push_back(name);
  }
  std::vector<std::string> finals = selected;
  finals.push_back("ROWS");
  base->set_final_nodes(finals);
  const dm::QueryAttributes qa = dm::query_attributes_for_select(selected);
  for (auto _ : state) {
    dm::LocalFeatures specific = base->clone();
    benchmark::DoNotOptimize(
        lumora::translator::fetch_sql_query({.query_attributes = &qa,
                                             .local_features_specific = &specific,
                                             .language = LanguageEnum::DUCKDB}));
  }
}

BENCHMARK_CAPTURE(BM_Fetch, jinja, SqlEmitter::JINJA)
    ->Arg(10)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fetch, sqlglot, SqlEmitter::SQLGLOT)
    ->Arg(10)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace
