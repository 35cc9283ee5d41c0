// Random and mutated template sources only ever raise the engine's own errors: no
// crash, no hang, no foreign exception.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jinja/environment.hpp"

namespace {

using jinja::Value;

// Supplies the well-formed sources that the fuzz loop edits. The built-in ones mix loops, macros,
// namespaces, raw blocks, slices and filters, so a small edit tends to land inside working syntax
// and can reach the parser's later stages or the renderer.
std::vector<std::string> seed_corpus() {
  std::vector<std::string> corpus = {
      "{% for x in xs if x %}{{ loop.index }}{{ x|default('d') }}{% else %}e{% endfor %}",
      "{% macro m(a, b=2) %}{{ a ~ b }}{{ caller() if caller }}{% endmacro %}{% call m(1) %}c{% "
      "endcall %}",
      "{% set ns = namespace(v=1) %}{% set ns.v = ns.v * 2 %}{{ ns.v }}{{ d.a[0:2] }}{{ d['b'] is "
      "none }}",
      "{{- s|upper|replace('A', 'b')|trim -}} {# c #} {% raw %}{{ x }}{% endraw %}",
      "{{ (1, 2)[0] + -3 ** 2 // 4 % 5 }}{{ 'a' if n > 1 else 'b' }}{{ [1, "
      "2]|map('string')|join(',') }}",
      "{% filter upper %}{% with a = xs|length %}{{ a }}{% endwith %}{% endfilter %}{{ "
      "range(3)|list|sum }}",
      "{% for k, v in d.items() recursive %}{{ k }}{% if v is mapping %}{{ loop(v.items()) }}{% "
      "endif %}{% endfor %}",
  };
  std::ifstream in("tests/jinja/data/templates.json");
  // The path is relative, so these cases load only when the working directory contains it;
  // otherwise the built-in sources serve alone. Entries 0, 7, 14 and so on are taken until the
  // corpus holds 150 sources.
  if (in) {
    std::stringstream s;
    s << in.rdbuf();
    nlohmann::json cases = nlohmann::json::parse(s.str());
    for (std::size_t i = 0; i < cases.size() && corpus.size() < 150; i += 7)
      corpus.push_back(cases[i]["template"].get<std::string>());
  }
  return corpus;
}

// The names match those used by the seeds and the fragments, so many edited sources still find
// data. The list "xs" mixes numbers, text, none and a list, which lets filters that compare or add
// items fail on types. "self" is a plain list.
Value fuzz_values() {
  Value self_ref = Value::list({1, "a"});
  return Value::dict({
      {"xs", Value::list({0, 1, "two", Value(), Value::list({3})})},
      {"d", Value::dict({{"a", "abc"}, {"b", Value()}, {"c", Value::dict({{"x", 1}})}})},
      {"s", "text with Ünïcode \xF0\x9F\x98\x80"},
      {"n", 2},
      {"f", 1.5},
      {"big", Value(pycompat::BigInt::parse("123456789012345678901234567890"))},
      {"self", self_ref},
  });
}

const char* const kFragments[] = {
    "{{",
    "}}",
    "{%",
    "%}",
    "{#",
    "#}",
    "-",
    "+",
    "(",
    ")",
    "[",
    "]",
    "{",
    "}",
    "'",
    "\"",
    "|",
    ".",
    ",",
    ":",
    "~",
    "*",
    "**",
    "/",
    "//",
    "%",
    "=",
    "==",
    "!=",
    "<",
    ">",
    " ",
    "\n",
    "\\",
    "\\u12",
    "\\x",
    "if ",
    "else ",
    "elif ",
    "endif",
    "for ",
    "in ",
    "endfor",
    "set ",
    "macro ",
    "endmacro",
    "call ",
    "endcall",
    "raw",
    "endraw",
    "loop",
    "loop.index",
    "not ",
    "and ",
    "or ",
    "is ",
    "none",
    "true",
    "xs",
    "d",
    "s",
    "n",
    "self",
    "big",
    "1",
    "0x",
    "1e",
    "1_",
    "9999999999999999999999",
    "caller",
    "namespace(",
    "range(",
    "|join",
    "|sort",
    "|int",
    "|round(",
    "|indent(",
    "|tojson",
    "|batch(",
    "|slice(",
    "|map(",
    "|selectattr(",
    "|default",
    "|first",
    "|last",
    "|format(",
    "recursive",
    "\xC3\xA9",
    "\xFF",
    "\x00",
};

TEST(Fuzz, OnlyEngineErrors) {
  jinja::Environment env;
  std::vector<std::string> corpus = seed_corpus();
  Value values = fuzz_values();
  // The fixed seed repeats the same run with a given standard library, so a failing source can be
  // found again.
  std::mt19937 rng(20240613);
  // Gives an index from 0 to n - 1. With n of 0 the upper bound would wrap around, so callers must
  // pass at least 1.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const std::size_t n_fragments = sizeof(kFragments) / sizeof(kFragments[0]);
  int rendered = 0, failed = 0;
  for (int iteration = 0; iteration < 6000; ++iteration) {
    std::string source;
    // One iteration in five, 1200 of 6000, joins 1 to 30 random fragments; the other 4800 make 1
    // to 4 edits to a corpus entry.
    if (iteration % 5 == 0) {
      int parts = static_cast<int>(pick(30)) + 1;
      for (int i = 0; i < parts; ++i) source += kFragments[pick(n_fragments)];
    } else {
      source = corpus[pick(corpus.size())];
      int edits = static_cast<int>(pick(4)) + 1;
      // An erase can leave nothing, and then pick(source.size()) would have no valid range.
      for (int e = 0; e < edits && !source.empty(); ++e) {
        std::size_t at = pick(source.size());
        switch (pick(3)) {
          case 0:
            // Erases 1 to 6 bytes; std::string cuts the count off at the end of the text.
            source.erase(at, pick(6) + 1);
            break;
          case 1:
            source.insert(at, kFragments[pick(n_fragments)]);
            break;
          default:
            source.replace(at, 1, kFragments[pick(n_fragments)]);
            break;
        }
      }
    }
    // Compiling and rendering share one try block, since either may reject the source. The handler
    // for the engine's type comes first so that the general one sees only foreign exceptions.
    try {
      std::string out = env.from_string(source).render(values);
      ++rendered;
    } catch (const jinja::TemplateError& e) {
      EXPECT_FALSE(e.kind().empty()) << source;
      ++failed;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "foreign exception " << e.what() << " for source: " << source;
    }
  }
  // Both floors keep the test meaningful: without them it would also pass if every source were
  // rejected.
  EXPECT_GT(rendered, 100);
  EXPECT_GT(failed, 100);
}

TEST(Fuzz, DeepNestingIsAnErrorNotACrash) {
  jinja::Environment env;
  // Compiling alone must raise the error here, before any render; running out of stack would end
  // the whole test process instead.
  std::string deep = "{{ " + std::string(100000, '(') + "1" + std::string(100000, ')') + " }}";
  EXPECT_THROW(env.from_string(deep), jinja::TemplateSyntaxError);
  std::string blocks;
  for (int i = 0; i < 20000; ++i) blocks += "{% if true %}";
  EXPECT_THROW(env.from_string(blocks), jinja::TemplateSyntaxError);
}

}  // namespace
