// Translation of parser output for a request of 200 features (each defined from the one
// before it, under an aliased USE): collecting the parser features of the defining
// statements, the FOR-clause and duplicate checks and the absolute names. The parse itself
// happens once, outside the measured loop. Also the feature lookup of every name of a
// 200-feature local set, and the suggestions for a misspelled function name. Two parts of
// the translation are measured alone: the collection step (which shares the parser's
// dictionaries) and the bare shallow copy of the parser's 800 feature dictionaries that
// their dictionary forms cost. The feature construction (name map,
// identifier map, definitions, local features and comment passes) is measured alone and
// as part of the whole translation entry, at 200, 400 and 800 features to show that it
// grows linearly.
#include <benchmark/benchmark.h>

#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/translator/translation/antlr.hpp"
#include "translation_request.hpp"

namespace dm = lumora::datamodel;
namespace t = lumora::translator;
using pycompat::Value;

namespace {

constexpr int kFeatures = 200;

std::string request_text(int features = kFeatures) {
  return lumora::bench::translation_request_text(features);
}

void BM_TranslateNames200(benchmark::State& state) {
  const lumora::parser::ParseQueryOutput parsed = lumora::parser::parse_query(request_text());
  std::vector<lumora::parser::AntlrAction> actions;
  Value globals = Value::dict();
  for (const Value& a : parsed.actions.as_list().items()) {
    actions.push_back(lumora::parser::AntlrAction::from_dict(a));
    if (a.as_dict().get(Value("action_type")) == Value("USE_GLOBAL_PROPERTIES")) {
      globals = a.as_dict().get(Value("properties"));
    }
  }
  for (auto _ : state) {
    Value features = t::get_antlr_features_from_antlr_actions(actions, globals);
    t::_validate_for_clause_only_bind_assignments(features);
    t::validate_no_duplicate_feature_definitions(features);
    t::add_absolute_names_to_antlr_features(features);
    benchmark::DoNotOptimize(features);
  }
}
BENCHMARK(BM_TranslateNames200)->Unit(benchmark::kMicrosecond);

void BM_LookupAll200(benchmark::State& state) {
  dm::LocalFeatures lf;
  for (int i = 0; i < kFeatures; ++i) {
    const std::string name = "F" + std::to_string(i);
    dm::FeatureArgs args;
    args.name = name;
    args.function = "ADD";
    lf.set(name, dm::create_feature_or_raise(std::move(args)));
  }
  for (auto _ : state) {
    for (int i = 0; i < kFeatures; ++i) {
      benchmark::DoNotOptimize(&lumora::registry::get_feature("F" + std::to_string(i), lf));
    }
  }
}
BENCHMARK(BM_LookupAll200)->Unit(benchmark::kMicrosecond);

void BM_SuggestFunctionNames(benchmark::State& state) {
  dm::LocalFeatures lf;
  for (auto _ : state)
    benchmark::DoNotOptimize(lumora::registry::suggest_similar_function_names("SUMM", lf));
}
BENCHMARK(BM_SuggestFunctionNames)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {
void BM_CollectOnly200(benchmark::State& state) {
  const lumora::parser::ParseQueryOutput parsed = lumora::parser::parse_query(request_text());
  std::vector<lumora::parser::AntlrAction> actions;
  for (const Value& a : parsed.actions.as_list().items())
    actions.push_back(lumora::parser::AntlrAction::from_dict(a));
  std::size_t n = 0, keys = 0;
  for (auto _ : state) {
    t::CollectedFeatures features = t::collect_parser_features(actions, Value::dict());
    n = features.entries().size();
    keys = 0;
    for (const t::CollectedFeature& f : features.entries()) keys += f.dict.as_dict().size();
    benchmark::DoNotOptimize(features);
  }
  state.counters["features"] = static_cast<double>(n);
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_CollectOnly200)->Unit(benchmark::kMicrosecond);
}  // namespace

namespace {
void BM_CopyOnly800(benchmark::State& state) {
  const lumora::parser::ParseQueryOutput parsed = lumora::parser::parse_query(request_text());
  std::vector<Value> dicts;
  for (const Value& a : parsed.actions.as_list().items()) {
    const Value* f = a.as_dict().find("features");
    if (f && f->is_list())
      for (const Value& d : f->as_list().items())
        if (d.is_dict()) dicts.push_back(d);
  }
  for (auto _ : state) {
    std::vector<Value> out;
    out.reserve(dicts.size());
    for (const Value& d : dicts) out.push_back(d.shallow_copy());
    benchmark::DoNotOptimize(out);
  }
  state.counters["dicts"] = static_cast<double>(dicts.size());
}
BENCHMARK(BM_CopyOnly800)->Unit(benchmark::kMicrosecond);
}  // namespace

namespace {
lumora::parser::AntlrActions parsed_actions(int features) {
  return lumora::bench::translation_request_actions(features);
}

Value global_properties(const lumora::parser::AntlrActions& actions) {
  return lumora::bench::translation_global_properties(actions);
}

void BM_ConstructFeatures(benchmark::State& state) {
  const lumora::parser::AntlrActions actions = parsed_actions(static_cast<int>(state.range(0)));
  Value features =
      t::get_antlr_features_from_antlr_actions(actions.list(), global_properties(actions));
  t::add_absolute_names_to_antlr_features(features);
  for (auto _ : state) {
    t::ConstructedFeatures built = t::get_features_from_antlr_features(features, Value::list());
    benchmark::DoNotOptimize(built);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ConstructFeatures)
    ->Arg(200)
    ->Arg(400)
    ->Arg(800)
    ->Complexity()
    ->Unit(benchmark::kMicrosecond);

void BM_TranslationEntry(benchmark::State& state) {
  lumora::parser::AntlrActions actions = parsed_actions(static_cast<int>(state.range(0)));
  const Value globals = global_properties(actions);
  for (auto _ : state) {
    t::FeatureDetails details = t::get_feature_details_from_antlr_actions(actions, globals);
    benchmark::DoNotOptimize(details);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TranslationEntry)
    ->Arg(200)
    ->Arg(400)
    ->Arg(800)
    ->Complexity()
    ->Unit(benchmark::kMicrosecond);
}  // namespace
