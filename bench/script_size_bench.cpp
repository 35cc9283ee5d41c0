// The parse road on scripts of 1 KB to 1 MB, in plain and debug mode: time and peak heap
// memory per input byte, which must stay flat as the script grows. The script repeats one
// short statement, "SELECT 1 AS A;" (the form whose cost per byte is highest) or
// `SELECT UNNEST(a) AS "v";`; each iteration parses a new text (the numbers or the column
// names differ), so that no memo flatters it.
//
// Peak memory is the largest number of heap bytes in use at once during one parse, above
// what was in use before it, counted by this program's operator new and delete; the result
// is what the returned actions still hold after the parse, a part of the peak.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "lumora/_engine/components/parser/parse_entry.hpp"

namespace {

std::atomic<std::int64_t> in_use{0};
std::atomic<std::int64_t> peak{0};

void count(std::int64_t bytes) {
  const std::int64_t now = in_use.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  count(static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  count(-static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace lp = lumora::parser;

// `form` 0: "SELECT 1 AS A;", 1: `SELECT UNNEST(a) AS "v";`.
std::string script(std::size_t bytes, int variant, int form) {
  std::string text;
  text.reserve(bytes + 32);
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string number = std::to_string(i % 1000 + variant);
    text += form == 0 ? "SELECT " + number + " AS A;" : "SELECT UNNEST(a" + number + ") AS \"v\";";
  }
  return text;
}

void BM_ScriptSize(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const int form = static_cast<int>(state.range(2));
  lp::ParserOpts opts;
  opts.debug = state.range(1) != 0;
  if (!lp::parse_actions(script(1024, 0, form), opts).is_success()) {
    std::fprintf(stderr, "the script does not parse\n");
    std::abort();
  }
  std::int64_t worst_peak = 0;
  std::int64_t kept = 0;
  double nanoseconds = 0;
  int variant = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string text = script(bytes, ++variant, form);
    const std::int64_t before = in_use.load();
    peak = before;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    {
      lp::ParseActionsResult result = lp::parse_actions(text, opts);
      benchmark::DoNotOptimize(result);
      state.PauseTiming();
      kept = std::max(kept, in_use.load() - before);
      state.ResumeTiming();
    }
    nanoseconds +=
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    worst_peak = std::max(worst_peak, peak.load() - before);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["peak_bytes_per_byte"] =
      static_cast<double>(worst_peak) / static_cast<double>(bytes);
  // What the result itself holds (the actions), of the peak.
  state.counters["result_bytes_per_byte"] = static_cast<double>(kept) / static_cast<double>(bytes);
  state.counters["ns_per_byte"] =
      nanoseconds / static_cast<double>(state.iterations()) / static_cast<double>(bytes);
}

// Debug mode stops at 100 KB: its trace of a megabyte script takes gigabytes.
BENCHMARK(BM_ScriptSize)
    ->ArgsProduct({{1 << 10, 10 << 10, 100 << 10, 1 << 20}, {0}, {0, 1}})
    ->ArgsProduct({{1 << 10, 10 << 10, 100 << 10}, {1}, {0, 1}})
    ->ArgNames({"bytes", "debug", "unnest"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Nested input: N nested CASE expressions, or an AND chain of N terms, in plain and debug
// mode. Time, memory and (in debug mode) the trace must grow linearly with N.
std::string nested_case(int depth) {
  std::string text = "SELECT ";
  for (int i = 0; i < depth; ++i) text += "CASE WHEN " + std::to_string(i) + " > 1 THEN ";
  text += "1";
  for (int i = 0; i < depth; ++i) text += " ELSE 0 END";
  return text + " AS X";
}

std::string and_chain(int terms) {
  std::string text = "SELECT ";
  for (int i = 0; i < terms; ++i) text += (i > 0 ? " AND " : "") + std::to_string(i) + " > 1";
  return text + " AS X";
}

void BM_Nested(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string text = state.range(1) == 0 ? nested_case(n) : and_chain(n);
  lp::ParserOpts opts;
  opts.debug = state.range(2) != 0;
  std::int64_t worst_peak = 0;
  std::size_t log_bytes = 0;
  for (auto _ : state) {
    const std::int64_t before = in_use.load();
    peak = before;
    lp::ParseActionsResult result = lp::parse_actions(text, opts);
    if (!result.is_success()) state.SkipWithError("the text does not parse");
    if (result.is_success() && result.unwrap().debug_logs) {
      log_bytes = result.unwrap().debug_logs->size();
    }
    benchmark::DoNotOptimize(result);
    worst_peak = std::max(worst_peak, peak.load() - before);
  }
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.counters["log_bytes"] = static_cast<double>(log_bytes);
  state.counters["peak_bytes"] = static_cast<double>(worst_peak);
}

BENCHMARK(BM_Nested)
    ->ArgsProduct({{25, 50, 100, 200}, {0}, {0, 1}})
    ->ArgsProduct({{250, 500, 1000, 2000}, {1}, {0, 1}})
    ->ArgNames({"n", "and_chain", "debug"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
