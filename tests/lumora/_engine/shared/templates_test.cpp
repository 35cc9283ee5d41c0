#include <gtest/gtest.h>

#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/enum_base.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/jinja.hpp"
#include "lumora/_engine/shared/logging.hpp"

using namespace lumora::shared;
using pycompat::Value;

namespace {

class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override { set_output_data_stack("req"); }
  RequestContext context_;
  RequestContextScope scope_{context_};
};

}  // namespace

TEST_F(TemplateTest, CompiledOncePerSource) {
  std::size_t before = template_cache_size();
  TemplateCompiled a("{{ x }} + {{ y }}");
  TemplateCompiled b("{{ x }} + {{ y }}");
  TemplateCompiled c("{{ x }} +  {{ y }}");
  EXPECT_EQ(template_cache_size(), before + 2);
  EXPECT_EQ(a.template_hash(), b.template_hash());
  EXPECT_EQ(a.template_hash().size(), 64u);
  EXPECT_EQ(a.render({{"x", 1}, {"y", "z"}}), "1 + z");
  EXPECT_EQ(TemplateCompiled("[{{ missing }}]\n").render(Value::dict()), "[]");
}

TEST_F(TemplateTest, Globals) {
  EXPECT_EQ(TemplateCompiled("{{ get_data_type_string('INT', language) }}")
                .render({{"language", "DUCKDB"}}),
            "INTEGER");
  EXPECT_EQ(TemplateCompiled("{{ get_data_type_string('BIGINT', 'BIGQUERY') }}|{{ abs(-3) }}")
                .render(Value::dict()),
            "INT64|3");
  EXPECT_EQ(TemplateCompiled("{{ remove_quotes('\"a\\'b\"') }}").render(Value::dict()), "a''b");
  EXPECT_EQ(get_data_type_string("GEOM_POINT", "DUCKDB"), "GEOMETRY");
  EXPECT_EQ(get_data_type_string("BIGINT", "DUCKDB"), "BIGINT");
  EXPECT_EQ(get_data_type_string("INT", "OMREL"), "INT");
  EXPECT_THROW(get_data_type_string("INT", "duckdb"), EnumValueInvalid);
}

TEST_F(TemplateTest, TracesRendersInDebugMode) {
  TemplateCompiled t("{{ v }}");
  t.render({{"v", 1}});
  EXPECT_EQ(context_.jinja_trace_seq, 0);
  EXPECT_TRUE(context_.output_data.is_none());

  context_.debug_mode = true;
  Value fn = Value::function("helper", [](pycompat::Args, pycompat::KwArgs) { return Value(); });
  for (int i = 0; i < 3; ++i) t.render({{"v", std::string(600, 'x')}, {"f", fn}, {"n", i}});
  const Value& traces = *get_output_data().as_dict().find("req")->as_dict().find("jinja_trace");
  ASSERT_EQ(traces.as_list().size(), 3u);
  const pycompat::Dict& third = traces.as_list()[2].as_dict();
  EXPECT_EQ(third.find("seq")->as_int(), 3);
  EXPECT_EQ(third.find("template_hash")->as_str(), t.template_hash().substr(0, 12));
  EXPECT_EQ(third.find("args_non_serializable")->repr(), "['f']");
  EXPECT_EQ(third.find("args")->as_dict().find("n")->as_str(), "2");
  std::string shown(third.find("args")->as_dict().find("v")->as_str());
  EXPECT_EQ(shown, "'" + std::string(499, 'x') + "\u2026");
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
  EXPECT_THROW(TemplateCompiled("{% if %}"), std::exception);
}
