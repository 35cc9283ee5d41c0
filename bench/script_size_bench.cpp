// The parse road on scripts of 1 KB to 1 MB, in plain and debug mode: time and peak heap
// memory per input byte, which must stay flat as the script grows. The script repeats one
// short statement, "SELECT 1 AS A;" (the form whose cost per byte is highest),
// `SELECT UNNEST(a) AS "v";`, or the first with a line comment after it (in plain mode only: a
// script with comments is parsed whole, its comments attached to the whole tree); each
// iteration parses a new text (the numbers or the column names differ), so that no memo
// flatters it.
//
// Peak memory is the largest number of heap bytes in use at once during one parse, above
// what was in use before it, counted by this program's operator new and delete in one parse
// before the timed ones (which run uncounted); the result is what the returned actions still
// hold after the parse, a part of the peak. The time is that of the parse and of releasing
// its result; release_ns_per_byte is the release alone.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>
#include <string>

#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "pycompat/value.hpp"

namespace {

// Whether allocations are counted now (they are only while a benchmark measures memory).
std::atomic<bool> counting{false};
std::atomic<std::int64_t> in_use{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::int64_t> blocks{0};  // allocations alive
// Allocations alive by usable size, in steps of 8 bytes (the last step: 1 KB and more).
constexpr std::size_t kSizeSteps = 129;
std::atomic<std::int64_t> by_size[kSizeSteps];

void count(std::int64_t bytes) {
  blocks.fetch_add(bytes > 0 ? 1 : -1, std::memory_order_relaxed);
  const auto step = std::min<std::size_t>(static_cast<std::size_t>(bytes < 0 ? -bytes : bytes) / 8,
                                          kSizeSteps - 1);
  by_size[step].fetch_add(bytes > 0 ? 1 : -1, std::memory_order_relaxed);
  const std::int64_t now = in_use.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

// Every form of operator new and delete is replaced: the allocator linked into the programs
// replaces the array forms itself, and an array allocation left to it would go uncounted.
namespace {

void* counted_new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed))
    count(static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}
void* counted_new_aligned(std::size_t size, std::align_val_t align) {
  const auto alignment = static_cast<std::size_t>(align);
  void* p = std::aligned_alloc(
      alignment, (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment);
  if (p == nullptr) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed))
    count(static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}
void counted_delete(void* p) noexcept {
  if (p == nullptr) return;
  if (counting.load(std::memory_order_relaxed))
    count(-static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return counted_new_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return counted_new_aligned(size, align);
}
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }

namespace {

namespace lp = lumora::parser;

// One statement of a script of the form `form`: 0 "SELECT 1 AS A;", 1 `SELECT UNNEST(a1) AS
// "v";`, 2 "SELECT 1 AS A; -- 1" and a line break (a script with comments, parsed whole).
std::string statement(int form, const std::string& number) {
  switch (form) {
    case 0:
      return "SELECT " + number + " AS A;";
    case 1:
      return "SELECT UNNEST(a" + number + ") AS \"v\";";
    default:
      return "SELECT " + number + " AS A; -- " + number + "\n";
  }
}

std::string script(std::size_t bytes, int variant, int form) {
  std::string text;
  text.reserve(bytes + 32);
  for (int i = 0; text.size() < bytes; ++i)
    text += statement(form, std::to_string(i % 1000 + variant));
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
  // The memory of one parse, counted; the timed parses below run without the counting,
  // which would slow every allocation.
  std::int64_t worst_peak = 0;
  std::int64_t kept = 0;
  {
    const std::string text = script(bytes, 0, form);
    counting = true;
    const std::int64_t before = in_use.load();
    peak = before;
    {
      lp::ParseActionsResult result = lp::parse_actions(text, opts);
      benchmark::DoNotOptimize(result);
      kept = in_use.load() - before;
    }
    worst_peak = peak.load() - before;
    counting = false;
  }
  double parse_ns = 0;
  double release_ns = 0;
  int variant = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string text = script(bytes, ++variant, form);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point parsed;
    {
      lp::ParseActionsResult result = lp::parse_actions(text, opts);
      benchmark::DoNotOptimize(result);
      parsed = std::chrono::steady_clock::now();
    }
    const auto released = std::chrono::steady_clock::now();
    parse_ns += std::chrono::duration<double, std::nano>(parsed - start).count();
    release_ns += std::chrono::duration<double, std::nano>(released - parsed).count();
  }
  const double total_bytes = static_cast<double>(state.iterations() * bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["peak_bytes_per_byte"] =
      static_cast<double>(worst_peak) / static_cast<double>(bytes);
  // What the result itself holds (the actions), of the peak.
  state.counters["result_bytes_per_byte"] = static_cast<double>(kept) / static_cast<double>(bytes);
  // The parse and the release of its result, together and the release alone.
  state.counters["ns_per_byte"] = (parse_ns + release_ns) / total_bytes;
  state.counters["release_ns_per_byte"] = release_ns / total_bytes;
}

// Debug mode stops at 100 KB: its trace of a megabyte script takes gigabytes.
BENCHMARK(BM_ScriptSize)
    ->ArgsProduct({{1 << 10, 10 << 10, 100 << 10, 1 << 20}, {0}, {0, 1, 2}})
    ->ArgsProduct({{1 << 10, 10 << 10, 100 << 10}, {1}, {0, 1}})
    ->ArgNames({"bytes", "debug", "form"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// What the actions of one statement hold, over a script of 1000 statements of a form: the
// heap bytes and allocations that the result keeps per statement (counted by this program's
// operator new), and the values in it per statement: dictionaries, their entries, lists and
// tuples and their items, and strings (each object counted once however often it is shared;
// a string shared by every statement, as the interned keys are, counts for none).
struct Census {
  std::set<const void*> seen;
  double dicts = 0, entries = 0, sequences = 0, items = 0, strs = 0, str_bytes = 0, ints = 0;

  void add(const pycompat::Value& value) {
    if (value.is_str()) {
      const std::string_view text = value.as_str();
      if (!text.empty() && seen.insert(text.data()).second) {
        ++strs;
        str_bytes += static_cast<double>(text.size());
      }
    } else if (value.is_int()) {
      ++ints;
    } else if (value.is_dict()) {
      const pycompat::Dict& dict = value.as_dict();
      if (!seen.insert(&dict).second) return;
      ++dicts;
      for (const pycompat::DictEntry& entry : dict) {
        ++entries;
        add(entry.key);
        add(entry.value);
      }
    } else if (value.is_list() || value.is_tuple()) {
      const void* identity = value.is_list() ? static_cast<const void*>(&value.as_list())
                                             : static_cast<const void*>(&value.as_tuple());
      if (!seen.insert(identity).second) return;
      ++sequences;
      auto walk = [&](const auto& sequence) {
        for (const pycompat::Value& item : sequence) {
          ++items;
          add(item);
        }
      };
      if (value.is_list()) {
        walk(value.as_list());
      } else {
        walk(value.as_tuple());
      }
    }
  }
};

void BM_ActionCost(benchmark::State& state) {
  constexpr int kStatements = 1000;
  const int form = static_cast<int>(state.range(0));
  std::string text;
  for (int i = 0; i < kStatements; ++i) text += statement(form, std::to_string(i));
  lp::ParserOpts opts;
  double bytes = 0;
  double allocations = 0;
  double actions = 0;
  Census census;
  // A first parse of other texts, uncounted: what a process keeps after its first parse
  // (caches) is not the statements'.
  {
    std::string warm;
    for (int i = 0; i < kStatements; ++i) warm += statement(form, std::to_string(i + 7000));
    benchmark::DoNotOptimize(lp::parse_actions(warm, opts));
  }
  std::int64_t sizes_before[kSizeSteps];
  std::int64_t sizes_kept[kSizeSteps] = {};
  counting = true;
  for (auto _ : state) {
    const std::int64_t bytes_before = in_use.load();
    const std::int64_t blocks_before = blocks.load();
    for (std::size_t i = 0; i < kSizeSteps; ++i) sizes_before[i] = by_size[i].load();
    lp::ParseActionsResult result = lp::parse_actions(text, opts);
    if (!result.is_success()) {
      state.SkipWithError("the script does not parse");
      break;
    }
    state.PauseTiming();
    bytes = static_cast<double>(in_use.load() - bytes_before);
    allocations = static_cast<double>(blocks.load() - blocks_before);
    for (std::size_t i = 0; i < kSizeSteps; ++i)
      sizes_kept[i] = by_size[i].load() - sizes_before[i];
    census = Census();
    actions = 0;
    for (const lp::AntlrAction& action : *result.unwrap().actions) {
      ++actions;
      census.add(action.data);
    }
    state.ResumeTiming();
  }
  counting = false;
  const double n = kStatements;
  state.counters["bytes_per_statement"] = bytes / n;
  state.counters["allocations_per_statement"] = allocations / n;
  state.counters["actions_per_statement"] = actions / n;
  state.counters["dicts"] = census.dicts / n;
  state.counters["dict_entries"] = census.entries / n;
  state.counters["lists_tuples"] = census.sequences / n;
  state.counters["items"] = census.items / n;
  state.counters["strs"] = census.strs / n;
  state.counters["str_bytes"] = census.str_bytes / n;
  state.counters["ints"] = census.ints / n;
  // The allocations the result keeps per statement by usable size (on standard error).
  std::fprintf(stderr, "form %d: allocations kept per statement by usable size:", form);
  for (std::size_t i = 0; i < kSizeSteps; ++i)
    if (sizes_kept[i] >= kStatements / 10)
      std::fprintf(stderr, " %zu%s:%.2f", i * 8, i + 1 == kSizeSteps ? "+" : "",
                   static_cast<double>(sizes_kept[i]) / n);
  std::fprintf(stderr, "\n");
}

BENCHMARK(BM_ActionCost)
    ->ArgNames({"form"})
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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
  counting = true;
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
  counting = false;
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
