// Type inference of a 200-feature request: 20 typed inputs and 180 features over them
// (arithmetic, casts, comparisons, conditionals and array constructors), typed from
// scratch. Each iteration types a fresh copy of the set (the copy is made outside the
// timed part and also measured on its own).
#include <benchmark/benchmark.h>

#include <mutex>

#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

using namespace lumora;
using datamodel::ExprPtr;
using datamodel::Feature;
using datamodel::LocalFeatures;

namespace {

// The position names are a contract with request(), which sets its parameters under the same
// names. All functions are registered with the PARTIAL inference mode.
void load_chapter() {
  auto add = [](std::string name, std::vector<std::string> positions) {
    datamodel::FunctionConfig c;
    c.name = std::move(name);
    c.positions = std::move(positions);
    c.inference_mode = shared::InferenceModeEnum::PARTIAL;
    datamodel::register_function(std::move(c));
  };
  add("INPUT", {"type"});
  for (const char* f : {"ADD", "SUBTRACT", "MULTIPLY"}) add(f, {"expr1", "expr2"});
  add("LESS_THAN", {"expr1", "expr2", "digits"});
  add("CAST", {"expr", "as_type"});
  add("IF", {"condition", "true_value", "false_value"});
  add("ARRAY_CONSTRUCTOR", {"expressions"});
}

// The parameters arrive by value, so the loop may move names and expressions out of the caller's
// list without touching anything the caller still holds.
Feature make(std::string name, std::string function,
             std::vector<std::pair<std::string, ExprPtr>> params) {
  datamodel::FeatureArgs args;
  args.name = std::move(name);
  args.function = std::move(function);
  for (auto& [k, v] : params) args.params.set(std::move(k), std::move(v));
  return datamodel::create_feature_or_raise(std::move(args));
}

// Every feature refers only to names placed earlier in the list.
LocalFeatures request() {
  std::vector<std::pair<datamodel::FeatureName, Feature>> list;
  const char* types[] = {"INT", "BIGINT", "DECIMAL(10,2)", "SMALLINT"};
  for (int i = 0; i < 20; ++i) {
    const std::string name = "in_" + std::to_string(i);
    // The four types repeat over the inputs: in_0 is INT, in_1 BIGINT, in_2 DECIMAL(10,2), in_3
    // SMALLINT, and in_4 is INT again.
    Feature f =
        make(name, "INPUT",
             {{"type", datamodel::TypeLiteralExpr(datamodel::deserialize_type(types[i % 4]))}});
    list.emplace_back(name, std::move(f));
  }
  auto id = [](const std::string& n) { return datamodel::IdentifierExpr(n); };
  for (int i = 0; i < 180; ++i) {
    const std::string name = "f_" + std::to_string(i);
    // The first 20 features read inputs and the rest read the feature 20 places back, which makes
    // nine levels: f_47 reads f_27, which reads f_7, which reads in_7. As 20 is a multiple of 5,
    // both ends of such a link have the same function, so casts apply to casts and arrays nest in
    // arrays (f_24 holds two f_4).
    const std::string a = i < 20 ? "in_" + std::to_string(i) : "f_" + std::to_string(i - 20);
    // The index is always a multiple of 4, so this input is always an INT. It depends only on i %
    // 5: each ADD gets in_4 and each MULTIPLY gets in_8. The other functions do not use it.
    const std::string b = "in_" + std::to_string((i * 4 + 4) % 20);
    Feature f;
    switch (i % 5) {
      case 0:
        f = make(name, "ADD", {{"expr1", id(a)}, {"expr2", id(b)}});
        break;
      case 1:
        f = make(name, "MULTIPLY", {{"expr1", id(a)}, {"expr2", id(b)}});
        break;
      case 2:
        f = make(name, "CAST",
                 {{"expr", id(a)},
                  {"as_type", datamodel::TypeLiteralExpr(datamodel::deserialize_type("VARCHAR"))}});
        break;
      case 3:
        // Both sides are the same feature, so the compared types agree whatever that feature turns
        // out to be. The third declared position is filled with an empty expression.
        f = make(name, "LESS_THAN",
                 {{"expr1", id(a)}, {"expr2", id(a)}, {"digits", datamodel::EmptyExpr()}});
        break;
      default:
        // Using one feature twice gives the array elements a common type at every nesting level.
        f = make(name, "ARRAY_CONSTRUCTOR",
                 {{"expressions", datamodel::ArrayExpr({id(a), id(a)})}});
        break;
    }
    list.emplace_back(name, std::move(f));
  }
  return LocalFeatures(std::move(list));
}

std::vector<std::string> all_names(const LocalFeatures& lf) { return lf.keys(); }

// Both benchmarks call this before request(), so the functions are in the catalogue when features
// are created; the flag keeps repeated calls from installing it again.
void setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    datamodel::use_catalogue_modules_for_testing({{"bench.inference", {&load_chapter}}});
  });
}

// Gives the cost of the copy that BM_Infer200 makes with its clock stopped.
void BM_Copy200(benchmark::State& state) {
  setup();
  const LocalFeatures base = request();
  for (auto _ : state) benchmark::DoNotOptimize(base.clone());
}

void BM_Infer200(benchmark::State& state) {
  setup();
  shared::RequestContext context;
  // The context gets its own empty function registry before the scope makes it current.
  context.local_function_registry = std::make_shared<datamodel::LocalFunctionRegistry>();
  shared::RequestContextScope scope(context);
  const LocalFeatures base = request();
  // The names come from the base set and serve every iteration, since each clone holds the same
  // names.
  const std::vector<std::string> names = all_names(base);
  for (auto _ : state) {
    // Inference works on the copy, so base stays untyped and no iteration starts from the types
    // found by an earlier one.
    state.PauseTiming();
    LocalFeatures lf = base.clone();
    state.ResumeTiming();
    translator::inference::compute_local_features_with_inferred_attributes(names, lf, false);
    benchmark::DoNotOptimize(lf.size());
  }
}

}  // namespace

BENCHMARK(BM_Copy200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Infer200)->Unit(benchmark::kMicrosecond);
// This defines main, so only one source file of a program may contain it.
BENCHMARK_MAIN();
