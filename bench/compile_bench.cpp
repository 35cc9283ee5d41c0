// Warm compile time of the queries in bench/queries/ through the request entry, per
// emitter and dialect (report the median of the repetitions), a generated selection of
// 200 derived features, and the time from start-up to the first compiled request. Each
// query is timed as a text seen before (compile/..., whose parse the request entry keeps) and
// on DuckDB as a text new to the process at each run (compile_new/...).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace {

using lumora::shared::LanguageEnum;
using lumora::shared::SqlEmitter;

void compile_once(const std::string& text, LanguageEnum language, SqlEmitter emitter) {
  lumora::shared::reset_context_vars();
  lumora::shared::set_user_context(lumora::shared::IdentityCtx{"bench", "local", {}});
  lumora::orchestrator::QueryArgs args{
      .query = text, .language = language, .emitter = emitter, .reference = "default"};
  benchmark::DoNotOptimize(lumora::orchestrator::query_lu_helper(args));
}

std::string generated_selection(int features) {
  std::string text = "SELECT INPUT(BIGINT) AS ID, INPUT(BIGINT) AS X";
  for (int i = 0; i < features; ++i) {
    text += ", X + " + std::to_string(i) + " AS F" + std::to_string(i);
  }
  return text + " FOR (ID, X) := BIND_COLUMNS(ID, X FROM CSV(id,x\n1,2\n2,3))";
}

// The first request of the process, engine start-up (hooks) included; runs once.
void BM_StartupToFirstCompile(benchmark::State& state, std::string text) {
  for (auto _ : state) {
    lumora::translator::install_feature_model_hooks();
    try {
      compile_once(text, LanguageEnum::DUCKDB, SqlEmitter::JINJA);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
}

void BM_Compile(benchmark::State& state, std::string text, LanguageEnum language,
                SqlEmitter emitter) {
  // A query this build cannot compile yet (a later step missing) is reported, not timed.
  try {
    compile_once(text, language, emitter);  // warm
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) compile_once(text, language, emitter);
}

// The same request as a text new to the process at each run: its number in binary after the
// first word, a blank for a 0 and a tab for a 1, 32 of them, which the preprocessing leaves, so
// that the kept parses miss while the work and the compiled text stay as they are.
void BM_CompileNew(benchmark::State& state, std::string text, LanguageEnum language,
                   SqlEmitter emitter) {
  const std::size_t first_space = text.find(' ');
  std::uint32_t run = 0;
  auto next = [&] {
    std::string marked = text;
    std::string counter(32, ' ');
    ++run;
    for (std::size_t bit = 0; bit < counter.size(); ++bit)
      if ((run >> bit & 1U) != 0) counter[bit] = '\t';
    marked.insert(first_space == std::string::npos ? 0 : first_space, counter);
    return marked;
  };
  try {
    compile_once(next(), language, emitter);  // warm
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const std::string fresh = next();
    state.ResumeTiming();
    compile_once(fresh, language, emitter);
  }
}

struct Registration {
  Registration() {
    std::vector<std::pair<std::string, std::string>> queries;
    std::filesystem::path dir = LUMORA_BENCH_QUERIES;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".omrel") continue;
      std::ifstream in(entry.path());
      queries.emplace_back(entry.path().stem().string(),
                           std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::sort(queries.begin(), queries.end());
    queries.emplace_back("generated_200", generated_selection(200));

    benchmark::RegisterBenchmark("startup_to_first_compile", BM_StartupToFirstCompile,
                                 queries.front().second)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    const std::pair<LanguageEnum, const char*> languages[] = {
        {LanguageEnum::DUCKDB, "duckdb"},
        {LanguageEnum::TRINO, "trino"},
        {LanguageEnum::BIGQUERY, "bigquery"},
        {LanguageEnum::DATAFUSION, "datafusion"}};
    const std::pair<SqlEmitter, const char*> emitters[] = {{SqlEmitter::SQLGLOT, "sqlglot"},
                                                           {SqlEmitter::JINJA, "jinja"}};
    for (const auto& [name, text] : queries) {
      for (const auto& [emitter, emitter_name] : emitters) {
        for (const auto& [language, language_name] : languages) {
          benchmark::RegisterBenchmark(
              ("compile/" + name + "/" + emitter_name + "/" + language_name).c_str(), BM_Compile,
              text, language, emitter)
              ->Repetitions(5)
              ->ReportAggregatesOnly(true)
              ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(
            ("compile_new/" + name + "/" + emitter_name + "/duckdb").c_str(), BM_CompileNew, text,
            LanguageEnum::DUCKDB, emitter)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
} registration;

}  // namespace
