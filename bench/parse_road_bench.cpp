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
//   Lex               the lexer alone.
// Every benchmark warms the prediction caches first; times are wall-clock times, since
// parses may run on a worker thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "OmrelLexer.h"
#include "antlr4-runtime.h"
#include "lumora/_engine/components/parser/native_tree.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/native_parser/ast_builder.hpp"

namespace {

namespace np = lumora::native_parser;
namespace lp = lumora::parser;

// One statement of the corpus; `i` varies the names and numbers.
std::string statement(int i) {
  const std::string n = std::to_string(i);
  return "SELECT ROUND(PRICE_" + n + " * 1.25, 2) AS GROSS_" + n +
         ",\n  CASE WHEN QTY > 10 THEN 'BULK' WHEN QTY > 1 THEN 'SOME' ELSE 'ONE' END AS SIZE_" +
         n + ",\n  CAST(CREATED_AT AS DATE) AS DAY_" + n + ",\n  COALESCE(DISCOUNT, 0) + TAX_" + n +
         " AS EXTRA_" + n + ",\n  UPPER(TRIM(NAME)) || '-' || CAST(ID AS VARCHAR) AS LABEL_" + n +
         ",\n  PRICE_" + n + " >= 100 AND QTY <> 0 AS BIG_" + n + ",\n  ABS(SCORE - " + n +
         ".5) / 3 AS DISTANCE_" + n + ",\n  LEAST(A, B, C) * GREATEST(D, E) AS SPREAD_" + n +
         ",\n  CASE STATUS WHEN 'OPEN' THEN 1 ELSE 0 END AS IS_OPEN_" + n +
         ",\n  REGION IN ('EU', 'US', 'APAC') AS KNOWN_REGION_" + n +
         ",\n  CAST(AMOUNT AS DECIMAL(10, 2)) - 7 AS NET_" + n +
         ",\n  LENGTH(NOTE) BETWEEN 1 AND 200 AS HAS_NOTE_" + n;
}

// `comments`: each statement gets a leading line comment and a trailing one on its first
// item.
std::string script(int statements, bool comments = false) {
  std::string text;
  for (int i = 0; i < statements; ++i) {
    if (i > 0) text += ";\n";
    std::string one = statement(i);
    if (comments) {
      one = "-- statement " + std::to_string(i) + "\n" + one;
      one.insert(one.find(",\n") + 1, " -- gross price");
    }
    text += one;
  }
  return text;
}

void count_bytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["KB"] = static_cast<double>(text.size()) / 1024.0;
}

void parse_actions_bench(benchmark::State& state, bool debug, bool comments = false) {
  const std::string text = script(static_cast<int>(state.range(0)), comments);
  lp::ParserOpts opts;
  opts.debug = debug;
  const lp::ParseActionsResult first = lp::parse_actions(text, opts);
  if (!first.is_success()) {
    std::fprintf(stderr, "the corpus does not parse: %s\n", first.failure().message().c_str());
    std::abort();
  }
  for (auto _ : state) {
    lp::ParseActionsResult result = lp::parse_actions(text, opts);
    benchmark::DoNotOptimize(result);
  }
  count_bytes(state, text);
}

void BM_ParseActions(benchmark::State& state) { parse_actions_bench(state, false); }
void BM_ParseActionsDebug(benchmark::State& state) { parse_actions_bench(state, true); }
// Two comments per statement: 50 statements hold 100.
void BM_ParseActionsComments(benchmark::State& state) { parse_actions_bench(state, false, true); }

void builder_bench(benchmark::State& state, np::Prediction prediction, bool keep,
                   bool records = true) {
  const std::string text = script(static_cast<int>(state.range(0)));
  np::ASTBuilder builder;
  const np::ParseResult first = builder.parse(text, "multiStatement");
  if (!first.errors.empty()) {
    std::fprintf(stderr, "the corpus does not parse: %s\n", first.errors.front().message.c_str());
    std::abort();
  }
  std::size_t nodes = 0;
  for (auto _ : state) {
    if (keep) {
      np::ASTBuilder::ParsedTree kept =
          builder.parseKeepingTree(text, "multiStatement", false, true, prediction, records);
      nodes = kept.result.nodes.size();
      benchmark::DoNotOptimize(kept);
    } else {
      np::ParseResult result = builder.parse(text, "multiStatement", false, true, prediction);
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

void BM_Lex(benchmark::State& state) {
  const std::string text = script(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    antlr4::ANTLRInputStream input(text);
    omrel::OmrelLexer lexer(&input);
    antlr4::CommonTokenStream tokens(&lexer);
    tokens.fill();
    benchmark::DoNotOptimize(tokens.size());
  }
  count_bytes(state, text);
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

}  // namespace
