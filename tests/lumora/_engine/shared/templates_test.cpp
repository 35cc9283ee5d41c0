/*
 * Renders small Jinja templates through TemplateCompiled and checks the text, the shared compile
 * cache, the debug trace and the error paths. Construction only stores the source; compiling waits
 * for the first call to compiled() or render(), so a bad source surfaces there. The fixture gives
 * each test a fresh request context, which the trace tests switch to debug mode and then read back
 * under the "req" key. The cache outlives a single test, so its size is compared with a count
 * taken beforehand.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "jinja/error.hpp"

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/logging.hpp"

using namespace lumora::shared;
using pycompat::Value;

namespace {

// scope_ refers to context_, so context_ must stay declared first: members are built in this order
// and destroyed in reverse, which ends the scope while the context still exists.
class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override { set_output_data_stack("req"); }
  RequestContext context_;
  RequestContextScope scope_{context_};
};

}  // namespace

TEST_F(TemplateTest, CompiledOncePerSourceOnFirstUse) {
  std::size_t before = template_cache_size();
  TemplateCompiled a("{{ x }} + {{ y }}");
  TemplateCompiled b("{{ x }} + {{ y }}");
  // One extra space makes this a different source: a and b share one cache entry and c adds a
  // second, hence before + 2 below.
  TemplateCompiled c("{{ x }} +  {{ y }}");
  EXPECT_EQ(template_cache_size(), before);  // nothing compiled before its first use
  const TemplateCompiled copy = a;
  EXPECT_EQ(&copy.compiled(), &a.compiled());  // copies share the compiled template
  b.compiled();
  c.compiled();
  EXPECT_EQ(template_cache_size(), before + 2);
  EXPECT_EQ(a.template_hash(), b.template_hash());
  EXPECT_EQ(a.template_hash().size(), 64u);
  EXPECT_EQ(a.render({{"x", 1}, {"y", "z"}}), "1 + z");
  // An undefined name renders as nothing and the single trailing newline is dropped.
  EXPECT_EQ(TemplateCompiled("[{{ missing }}]\n").render(Value::dict()), "[]");
}

TEST_F(TemplateTest, Globals) {
  EXPECT_EQ(TemplateCompiled("{{ get_data_type_string('INT', language) }}")
                .render({{"language", "DUCKDB"}}),
            "INTEGER");
  EXPECT_EQ(TemplateCompiled("{{ get_data_type_string('BIGINT', 'BIGQUERY') }}|{{ abs(-3) }}")
                .render(Value::dict()),
            "INT64|3");
  // Jinja first turns \' into a plain quote; the function then strips the outer double quotes and
  // doubles the inner single one.
  EXPECT_EQ(TemplateCompiled("{{ remove_quotes('\"a\\'b\"') }}").render(Value::dict()), "a''b");
  EXPECT_EQ(get_data_type_string("GEOM_POINT", "DUCKDB"), "GEOMETRY");
  EXPECT_EQ(get_data_type_string("BIGINT", "DUCKDB"), "BIGINT");
  EXPECT_EQ(get_data_type_string("INT", "OMREL"), "INT");
  // Engine names are matched by case: the lowercase spelling throws instead of falling back.
  EXPECT_THROW(get_data_type_string("INT", "duckdb"), EnumValueInvalid);
}

TEST_F(TemplateTest, TracesRendersInDebugMode) {
  TemplateCompiled t("{{ v }}");
  t.render({{"v", 1}});
  EXPECT_EQ(context_.jinja_trace_seq, 0);
  EXPECT_TRUE(context_.output_data.is_none());

  context_.debug_mode = true;
  Value fn = Value::function("helper", [](pycompat::Args, pycompat::KwArgs) { return Value(); });
  // The sequence starts at 1, so the render with n = 2 is recorded as seq 3.
  for (int i = 0; i < 3; ++i) t.render({{"v", std::string(600, 'x')}, {"f", fn}, {"n", i}});
  const Value& traces = *get_output_data().as_dict().find("req")->as_dict().find("jinja_trace");
  ASSERT_EQ(traces.as_list().size(), 3u);
  const pycompat::Dict& third = traces.as_list()[2].as_dict();
  EXPECT_EQ(third.find("seq")->as_int(), 3);
  EXPECT_EQ(third.find("template_hash")->as_str(), t.template_hash().substr(0, 12));
  EXPECT_EQ(third.find("args_non_serializable")->repr(), "['f']");
  EXPECT_EQ(third.find("args")->as_dict().find("n")->as_str(), "2");
  std::string shown(third.find("args")->as_dict().find("v")->as_str());
  // Arguments are traced as repr text cut to 500 characters: the opening quote plus 499 x's, then
  // an ellipsis, so the closing quote is lost.
  EXPECT_EQ(shown, "'" + std::string(499, 'x') + "\u2026");
}

TEST_F(TemplateTest, RenderOverABaseTracesTheMergedValues) {
  // The trace of a render over a base is that of the base updated with the values: the
  // base's keys in their order (a key of both with the value's value), then the new keys.
  TemplateCompiled t("{{ a }}{{ b }}{{ c }}");
  // The values win over the base: a becomes 4, b stays 2 and c is added, which renders "423".
  const Value base = Value::dict({{Value("a"), Value(1)}, {Value("b"), Value(2)}});
  const Value own = Value::dict({{Value("c"), Value(3)}, {Value("a"), Value(4)}});
  context_.debug_mode = true;
  EXPECT_EQ(t.render(own, base), "423");
  EXPECT_EQ(t.render({{"a", 4}, {"b", 2}, {"c", 3}}), "423");
  const Value& traces = *get_output_data().as_dict().find("req")->as_dict().find("jinja_trace");
  ASSERT_EQ(traces.as_list().size(), 2u);
  EXPECT_EQ(traces.as_list()[0].as_dict().find("args")->repr(), "{'a': '4', 'b': '2', 'c': '3'}");
  EXPECT_EQ(traces.as_list()[0].as_dict().find("args")->repr(),
            traces.as_list()[1].as_dict().find("args")->repr());
}

TEST_F(TemplateTest, RenderErrorsAreLoggedOnceAndRethrown) {
  LogCapture capture;
  TemplateCompiled t("{{ remove_quotes(1) }}");
  try {
    t.render(Value::dict());
    FAIL();
  } catch (const std::exception&) {
  }
  auto records = capture.find("Error rendering template");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(*log_field(records[0], "template"), "{{ remove_quotes(1) }}");
}

// A source that is no template is accepted when made and refused at every use, with the
// line and the offending text.
TEST_F(TemplateTest, SyntaxErrorsAtFirstUseWithLineAndText) {
  const TemplateCompiled broken("ok\n{{ x }}\n{{ x | no_such_filter }}");
  // The second pass shows that a failed compile is reported again, not remembered as done.
  for (int use = 0; use < 2; ++use) {
    try {
      broken.render(Value::dict());
      FAIL() << "rendered a broken template";
    } catch (const jinja::TemplateSyntaxError& e) {
      EXPECT_EQ(e.line(), 3);
      EXPECT_NE(std::string(e.what()).find("no_such_filter"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(broken.compiled(), jinja::TemplateSyntaxError);
}

// Threads that render one template for the first time at once all get its output.
TEST_F(TemplateTest, FirstUseFromManyThreads) {
  const TemplateCompiled t("{% for i in range(n) %}{{ i }}{% endfor %}");
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> outputs(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    threads.emplace_back([&t, &outputs, i] { outputs[i] = t.compiled().render({{"n", 3}}); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& output : outputs) EXPECT_EQ(output, "012");
}
