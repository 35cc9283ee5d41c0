// Warm time of whole requests that produce SQL: a selection with WHERE, ORDER BY and
// LIMIT over a constant and N comparisons, through the request entry, on both emitters.
#include <benchmark/benchmark.h>

#include <string>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace {

using lumora::shared::LanguageEnum;
using lumora::shared::SqlEmitter;

// The whole request road of a selection with WHERE, ORDER BY and LIMIT over constants
// and comparisons, with N selected comparisons.
std::string comparisons(int n) {
  std::string text = "WITH X := 3 SELECT X";
  for (int i = 0; i < n; ++i) text += ", X > " + std::to_string(i) + " AS F" + std::to_string(i);
  return text + " WHERE X > 1 ORDER BY X DESC LIMIT 5";
}

void BM_Request(benchmark::State& state, SqlEmitter emitter) {
  const std::string text = comparisons(static_cast<int>(state.range(0)));
  auto once = [&] {
    lumora::shared::reset_context_vars();
    lumora::shared::set_user_context(lumora::shared::IdentityCtx{"bench", "local", {}});
    benchmark::DoNotOptimize(
        lumora::orchestrator::query_lu_helper({.query = text,
                                               .language = LanguageEnum::DUCKDB,
                                               .emitter = emitter,
                                               .reference = "default"}));
  };
  once();
  for (auto _ : state) once();
}

BENCHMARK_CAPTURE(BM_Request, jinja, SqlEmitter::JINJA)
    ->Arg(1)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Request, sqlglot, SqlEmitter::SQLGLOT)
    ->Arg(1)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace
