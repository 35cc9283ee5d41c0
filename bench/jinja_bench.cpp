// Compile and render costs of the template engine on typical SQL snippets.

#include <benchmark/benchmark.h>

#include "jinja/environment.hpp"
#include "pycompat/ops.hpp"

namespace {

using jinja::Value;

// With the values set in environment(), "where" is present and the conditional branch is taken.
// The text rendered is: FILTER (WHERE x > 1) COALESCE(a.b, 0).
const char* kSnippet =
    "{% if ne(p('where')) %}FILTER (WHERE {{ tplexpr(p('where')) }}){% endif %} "
    "COALESCE({{ tplexpr(p('expr')) }}, {{ tplexpr(p('default')) }})";

// The separator is left out after the last field. Two fields named Field0 and Field1 would give:
// ROW("field0" BIGINT, "field1" BIGINT).
const char* kLoop =
    "ROW({% for field in fields %}\"{{ field.name | lower }}\" {{ field.field_type }}"
    "{{ ', ' if not loop.last }}{% endfor %})";

// The environment of the benchmarks, with host functions standing for the engine's.
jinja::Environment& environment() {
  // One environment is shared by all benchmarks here. The second static registers the functions on
  // the first call only, before the reference is returned to anyone.
  static jinja::Environment env;
  static const bool ready = [] {
    Value params = Value::dict({{"where", "x > 1"}, {"expr", "a.b"}, {"default", "0"}});
    // The dictionary is captured by value because the local variable is gone once the initialiser
    // returns, while the function lives on in the environment.
    env.add_function(
        "p", [params](pycompat::Args a, pycompat::KwArgs) { return params.as_dict().get(a[0]); });
    env.add_function("tplexpr", [](pycompat::Args a, pycompat::KwArgs) { return a[0]; });
    // Only None counts as absent; an empty string would still take the branch.
    env.add_function("ne",
                     [](pycompat::Args a, pycompat::KwArgs) { return Value(!a[0].is_none()); });
    return true;
  }();
  (void)ready;
  return env;
}

void BM_CompileSnippet(benchmark::State& state) {
  jinja::Environment& env = environment();
  for (auto _ : state) benchmark::DoNotOptimize(env.from_string(kSnippet));
}
BENCHMARK(BM_CompileSnippet);

void BM_RenderSnippet(benchmark::State& state) {
  jinja::Template t = environment().from_string(kSnippet);
  // Empty on purpose: the snippet gets its values through p(), not from the render variables.
  Value vars = Value::dict();
  for (auto _ : state) benchmark::DoNotOptimize(t.render(vars));
}
BENCHMARK(BM_RenderSnippet);

void BM_RenderLoop(benchmark::State& state) {
  jinja::Template t = environment().from_string(kLoop);
  std::vector<Value> fields;
  for (int i = 0; i < 5; ++i)
    fields.push_back(
        Value::dict({{"name", "Field" + std::to_string(i)}, {"field_type", "BIGINT"}}));
  Value vars = Value::dict({{"fields", Value::list(fields)}});
  for (auto _ : state) benchmark::DoNotOptimize(t.render(vars));
}
BENCHMARK(BM_RenderLoop);

}  // namespace
