// Instructions per run of the translation and compile cases, for a run under callgrind:
//
//   valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=out
//       build/bin/translation_count CASE [ITERATIONS]    (one command line)
//
// or scripts/translation_instructions.py [CASE ...]. Each case runs twice to warm up, then
// ITERATIONS times counted. The cases are those of bench_translation (entry200, entry400,
// construct200, collect200: the same request of features each defined from the one
// before) and of bench_compile on DuckDB (compile_<query>_<emitter>, and
// compile_<query>_<emitter>_new for the same query as a text new to the process at each run,
// which the kept parses cannot serve).
// Without callgrind the program prints the wall time per run, which on a loaded machine is only a
// rough figure.
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/translator/translation/antlr.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "translation_request.hpp"

namespace {

namespace t = lumora::translator;
using pycompat::Value;
using Step = std::function<void()>;

using lumora::bench::translation_global_properties;
using lumora::bench::translation_request_actions;

Step entry(int features) {
  auto actions =
      std::make_shared<lumora::parser::AntlrActions>(translation_request_actions(features));
  auto globals = std::make_shared<Value>(translation_global_properties(*actions));
  return [actions, globals] {
    t::FeatureDetails details = t::get_feature_details_from_antlr_actions(*actions, *globals);
    if (details.local_features == nullptr) std::exit(1);
  };
}

Step construct(int features) {
  const lumora::parser::AntlrActions actions = translation_request_actions(features);
  auto collected = std::make_shared<Value>(t::get_antlr_features_from_antlr_actions(
      actions.list(), translation_global_properties(actions)));
  t::add_absolute_names_to_antlr_features(*collected);
  return [collected] {
    t::ConstructedFeatures built = t::get_features_from_antlr_features(*collected, Value::list());
    if (built.local_features == nullptr) std::exit(1);
  };
}

Step collect(int features) {
  auto actions =
      std::make_shared<lumora::parser::AntlrActions>(translation_request_actions(features));
  return [actions] {
    t::CollectedFeatures collected = t::collect_parser_features(actions->list(), Value::dict());
    if (collected.entries().empty()) std::exit(1);
  };
}

void compile_once(const std::string& text, lumora::shared::SqlEmitter emitter) {
  lumora::shared::reset_context_vars();
  lumora::shared::set_user_context(lumora::shared::IdentityCtx{"bench", "local", {}});
  lumora::orchestrator::QueryArgs args{.query = text,
                                       .language = lumora::shared::LanguageEnum::DUCKDB,
                                       .emitter = emitter,
                                       .reference = "default"};
  lumora::orchestrator::query_lu_helper(args);
}

Step compile(std::string text, lumora::shared::SqlEmitter emitter) {
  return [text = std::move(text), emitter] { compile_once(text, emitter); };
}

// The same request as a text the process has not compiled before: each run writes its number
// in binary after the first word, a blank for a 0 and a tab for a 1, 32 of them. The blanks
// survive the preprocessing, so the parse meets a text it has not kept, while every run lexes
// the same bytes at the same positions and compiles to the same text (a comment would be
// attached to a feature, and a literal would change the text compiled); the figure is that
// of a request new to the process.
Step compile_new(std::string text, lumora::shared::SqlEmitter emitter) {
  const std::size_t first_space = text.find(' ');
  if (first_space == std::string::npos) std::exit(1);
  return [text = std::move(text), emitter, first_space, run = std::uint32_t{0}]() mutable {
    ++run;
    std::string marked = text;
    std::string counter(32, ' ');
    for (std::size_t bit = 0; bit < counter.size(); ++bit)
      if ((run >> bit & 1U) != 0) counter[bit] = '\t';
    marked.insert(first_space, counter);
    compile_once(marked, emitter);
  };
}

std::string generated_selection(int features) {
  std::string text = "SELECT INPUT(BIGINT) AS ID, INPUT(BIGINT) AS X";
  for (int i = 0; i < features; ++i)
    text += ", X + " + std::to_string(i) + " AS F" + std::to_string(i);
  return text + " FOR (ID, X) := BIND_COLUMNS(ID, X FROM CSV(id,x\n1,2\n2,3))";
}

// Case name to a maker of its step (made only for the case run).
std::map<std::string, std::function<Step()>> cases() {
  std::map<std::string, std::function<Step()>> out = {
      {"entry200", [] { return entry(200); }},
      {"entry400", [] { return entry(400); }},
      {"construct200", [] { return construct(200); }},
      {"collect200", [] { return collect(200); }},
  };
  std::map<std::string, std::string> queries;
  for (const auto& file : std::filesystem::directory_iterator(LUMORA_BENCH_QUERIES)) {
    if (file.path().extension() != ".omrel") continue;
    std::ifstream in(file.path());
    queries[file.path().stem().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  queries["generated_200"] = generated_selection(200);
  queries["generated_400"] = generated_selection(400);
  for (const auto& [name, text] : queries) {
    out["compile_" + name + "_sqlglot"] = [text] {
      return compile(text, lumora::shared::SqlEmitter::SQLGLOT);
    };
    out["compile_" + name + "_jinja"] = [text] {
      return compile(text, lumora::shared::SqlEmitter::JINJA);
    };
    out["compile_" + name + "_sqlglot_new"] = [text] {
      return compile_new(text, lumora::shared::SqlEmitter::SQLGLOT);
    };
    out["compile_" + name + "_jinja_new"] = [text] {
      return compile_new(text, lumora::shared::SqlEmitter::JINJA);
    };
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const auto all = cases();
  if (argc < 2 || all.count(argv[1]) == 0) {
    std::fprintf(stderr, "usage: translation_count CASE [ITERATIONS]; cases:");
    for (const auto& [name, _] : all) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  const int iterations = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const Step step = all.at(argv[1])();
  step();
  step();
  const auto start = std::chrono::steady_clock::now();
  CALLGRIND_START_INSTRUMENTATION;
  for (int i = 0; i < iterations; ++i) step();
  CALLGRIND_STOP_INSTRUMENTATION;
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %.1f us per run\n", argv[1], us / iterations);
  return 0;
}
