// The parse road of a request, step by step, on scripts of 1, 10 and 50 statements, each a
// SELECT of a dozen expressions with function calls, CASE, casts and comparisons:
//   ParseActions      the whole road (clean, parse, export, comments, listener), as the
//                     compiler runs it outside debug mode;
//   ParseActionsDebug the same in debug mode (full LL prediction, trace, debug listener);
//   ParseActionsComments the whole road over the scripts with two comments per statement;
//   BuilderFullLL     the exporter as Python calls it (full LL prediction, warnings);
//   BuilderTwoStage   the exporter with two-stage prediction;
//   KeepingTree       the exporter with two-stage prediction, keeping the runtime's tree;
//   ParseOnly         the same without node records (lex, parse, hidden tokens);
//   Lex               the parse road's lexer alone.
//   ParseSmallSelect  the whole road over a SELECT of about 100 bytes;
//   ParseWideSelect   the whole road over a selection of 200 items.
// Every benchmark warms the prediction caches first and parses a new text (other names and
// numbers) on each iteration; times are wall-clock times, since parses may run on a worker
// thread. parse_road_count counts the instructions of the same cases under callgrind.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"
#include "lumora/_engine/native_parser/direct_lexer.hpp"
#include "lumora/_engine/native_parser/grammar_lexer.hpp"
#include "parse_road_corpus.hpp"

namespace {

namespace np = lumora::native_parser;
namespace lp = lumora::parser;

namespace lb = lumora::bench;

// Texts of one shape with different names and numbers: each iteration parses the next, so
// that no cache of earlier results flatters a benchmark.
constexpr int kVariants = 64;
template <class Make>
std::vector<std::string> variants(Make make) {
  std::vector<std::string> texts;
  for (int v = 0; v < kVariants; ++v) texts.push_back(make(v));
  return texts;
}

void count_bytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["KB"] = static_cast<double>(text.size()) / 1024.0;
}

void parse_actions_bench(benchmark::State& state, const std::vector<std::string>& texts,
                         bool debug) {
  lp::ParserOpts opts;
  opts.debug = debug;
  const lp::ParseActionsResult first = lp::parse_actions(texts.front(), opts);
  if (!first.is_success()) {
    std::fprintf(stderr, "the corpus does not parse: %s\n", first.failure().message().c_str());
    std::abort();
  }
  std::size_t next = 1;
  double release_ns = 0;
  for (auto _ : state) {
    std::chrono::steady_clock::time_point parsed;
    {
      lp::ParseActionsResult result = lp::parse_actions(texts[next++ % texts.size()], opts);
      benchmark::DoNotOptimize(result);
      parsed = std::chrono::steady_clock::now();
    }
    release_ns +=
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - parsed).count();
  }
  count_bytes(state, texts.front());
  // Of the time per parse, the release of its result (the actions), in microseconds.
  state.counters["release_us"] = release_ns / 1000.0 / static_cast<double>(state.iterations());
}

std::vector<std::string> scripts(benchmark::State& state, bool comments) {
  const int statements = static_cast<int>(state.range(0));
  return variants([&](int v) { return lb::road_script(statements, comments, v); });
}

void BM_ParseActions(benchmark::State& state) {
  parse_actions_bench(state, scripts(state, false), false);
}
void BM_ParseActionsDebug(benchmark::State& state) {
  parse_actions_bench(state, scripts(state, false), true);
}
// Two comments per statement: 50 statements hold 100.
void BM_ParseActionsComments(benchmark::State& state) {
  parse_actions_bench(state, scripts(state, true), false);
}
// A SELECT of about 100 bytes, and a selection of 200 items.
void BM_ParseSmallSelect(benchmark::State& state) {
  parse_actions_bench(state, variants([](int v) { return lb::small_select(v); }), false);
}
void BM_ParseWideSelect(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  parse_actions_bench(state, variants([&](int v) { return lb::wide_select(items, v); }), false);
}

void builder_bench(benchmark::State& state, np::Prediction prediction, bool keep,
                   bool records = true) {
  const std::vector<std::string> texts = scripts(state, false);
  const std::string& text = texts.front();
  np::ASTBuilder builder;
  const np::ParseResult first = builder.parse(text, "multiStatement");
  if (!first.errors.empty()) {
    std::fprintf(stderr, "the corpus does not parse: %s\n", first.errors.front().message.c_str());
    std::abort();
  }
  std::size_t nodes = 0;
  std::size_t next = 1;
  for (auto _ : state) {
    const std::string& one = texts[next++ % texts.size()];
    if (keep) {
      np::ASTBuilder::ParsedTree kept =
          builder.parseKeepingTree(one, "multiStatement", false, true, prediction, records);
      nodes = kept.result.nodes.size();
      benchmark::DoNotOptimize(kept);
    } else {
      np::ParseResult result = builder.parse(one, "multiStatement", false, true, prediction);
      nodes = result.nodes.size();
      benchmark::DoNotOptimize(result);
    }
  }
  count_bytes(state, text);
  state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_BuilderFullLL(benchmark::State& state) {
  builder_bench(state, np::Prediction::FullLL, false);
}
void BM_BuilderTwoStage(benchmark::State& state) {
  builder_bench(state, np::Prediction::TwoStage, false);
}
void BM_KeepingTree(benchmark::State& state) {
  builder_bench(state, np::Prediction::TwoStage, true);
}
void BM_ParseOnly(benchmark::State& state) {
  builder_bench(state, np::Prediction::TwoStage, true, false);
}

// The lexer of the parse road, or the generated lexer with its guard, over the road's token
// stream.
template <class Lexer>
void lex_bench(benchmark::State& state) {
  const std::vector<std::string> texts = scripts(state, false);
  const std::string& text = texts.front();
  std::size_t next = 0;
  for (auto _ : state) {
    antlr4::ANTLRInputStream input(texts[next++ % texts.size()]);
    Lexer lexer(&input);
    lumora::native_parser::NumberingTokenStream tokens(&lexer);
    tokens.fill();
    benchmark::DoNotOptimize(tokens.size());
  }
  count_bytes(state, text);
}
void BM_Lex(benchmark::State& state) { lex_bench<lumora::native_parser::DirectOmrelLexer>(state); }
void BM_LexGenerated(benchmark::State& state) {
  lex_bench<lumora::native_parser::GuardedOmrelLexer>(state);
}

#define ROAD_BENCHMARK(name) \
  BENCHMARK(name)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond)->UseRealTime()

ROAD_BENCHMARK(BM_ParseActions);
ROAD_BENCHMARK(BM_ParseActionsDebug);
ROAD_BENCHMARK(BM_ParseActionsComments);
ROAD_BENCHMARK(BM_BuilderFullLL);
ROAD_BENCHMARK(BM_BuilderTwoStage);
ROAD_BENCHMARK(BM_KeepingTree);
ROAD_BENCHMARK(BM_ParseOnly);
ROAD_BENCHMARK(BM_Lex);
ROAD_BENCHMARK(BM_LexGenerated);
BENCHMARK(BM_ParseSmallSelect)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ParseWideSelect)->Arg(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
