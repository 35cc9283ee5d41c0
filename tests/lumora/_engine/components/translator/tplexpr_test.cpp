#include "lumora/_engine/components/translator/stages/tplexpr.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/common/template_values.hpp"
#include "lumora/_engine/components/translator/stages/query.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/registry/sqlite_backend.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "pycompat/ops.hpp"

namespace {

using translator_test::code_of;
using translator_test::feature;
namespace dm = lumora::datamodel;
using dm::ExprPtr;
using dm::Feature;
using lumora::shared::LanguageEnum;
using lumora::translator::FunctionTemplate;
using lumora::translator::Tplexpr;
using lumora::translator::tplexpr_factory;
using lumora::translator::TplexprOptions;
using pycompat::Value;

ExprPtr bigint(long long v) { return dm::Expression::LiteralBigint(v); }
ExprPtr id(std::string name) { return dm::Expression::Identifier(std::move(name)); }

// The catalogue's templates, as a getter gives them.
FunctionTemplate catalogue(std::string_view function) {
  static const std::map<std::string, std::string, std::less<>> templates = {
      {"ADD", "({{ tplexpr(p('a')) }} + {{ tplexpr(p('b')) }})"},
      {"CAST_TO", "CAST({{ tplexpr(p('a')) }} AS {{ gt(identifier) }})"},
      {"OPT",
       "{{ try_tplexpr(p('a')) }}|{{ try_tplexpr(p('c')) }}|{{ ne(p('c')) }}|"
       "{{ gto(p('arr')).is_array() }}|{{ gtf(p('a')) }}|{{ wi('x', 'y') }}|{{ function }}"},
      {"INPUT", "SHOULD_NOT_EXPAND"},
      {"TRANSFORM_L", "tl"},
      // One operand written again and with other options in the same render.
      {"WRITE_AGAIN",
       "{{ tplexpr(p('a')) }}|{{ tplexpr(p('a'), 1) }}|"
       "{{ tplexpr(p('a'), force_display_recursively=True) }}|{{ tplexpr(p('a')) }}"},
      {"AT_LAYER_1", "{{ tplexpr(p('a'), 1) }}"},
      {"NESTED_QUERY", "{{ qluh('SELECT 1', 'r') }}"},
  };
  // A template of texts, prints and ifs alone is written without the engine; each of these has
  // a twin that the engine renders (its body inside an if), which must write the same.
  static const std::map<std::string, std::string, std::less<>> flat = {
      {"TYPED",
       "CAST({{ tplexpr(p('a')) }} AS {{ get_data_type_string(gt(identifier), language) }})"},
      {"NAMES", "{{ function }}/{{ identifier }}/{{ signature }}/{{ 7 }}|{{ wi(identifier) }}"},
      {"NO_PARAM", "x\n{{ tplexpr(p('nope')) }}"},
      {"NOT_CALLABLE", "x\n{{ signature(1) }}"},
      {"NO_GLOBAL", "x\n{{ no_such_global(identifier) }}"},
      {"BRANCHED",
       "{% if p('a').is_literal() %}lit{% elif ne(p('a')) %}{{ p('a').get_value() }}:"
       "{{ wi(p('a').get_value()) }}{% else %}none{% endif %}"},
      {"NO_METHOD", "x\n{{ identifier.no_such_method() }}"},
      {"TEST_FAILS", "x\n{% if signature(1) %}y{% endif %}"},
      // An and or an or gives the operand whose truth decides, the right one only read when
      // the left one does not decide.
      {"LOGIC",
       "{% if ne(p('a')) and not p('a').is_literal() %}A{% endif %}"
       "{% if p('a').is_literal() or ne(p('a')) %}B{% endif %}"
       "{% if p('a').is_literal() and signature(1) %}C{% elif ne(p('a')) or signature(1) %}D"
       "{% endif %}|{{ p('a').is_literal() or function }}|{{ ne(p('a')) and function }}|"
       "{{ p('a').is_literal() and signature(1) }}|{{ not ne(p('a')) }}"},
      {"LOGIC_FAILS", "x\n{% if ne(p('a')) and not signature(1) %}y{% endif %}"},
      // A sum, and the text of an operand as a value.
      {"SUMS",
       "{{ wi('(' + tplexpr(p('a')) + ')') }}|{{ function + '!' }}"
       "{% if p('a').is_literal() or tplexpr(p('a')) %}|T{% endif %}"},
      {"ADD_FAILS", "{{ wi('x') }}\n{{ function + 1 }}"},
      {"ADD_PARAM_FAILS", "x\n{{ function + tplexpr(p('nope')) }}"},
  };
  if (const auto it = flat.find(function); it != flat.end()) return it->second;
  if (function.ends_with("_ENGINE"))
    if (const auto it = flat.find(function.substr(0, function.size() - 7)); it != flat.end())
      return "{% if true %}" + it->second + "{% endif %}";
  if (function == "UNNEST") return lumora::shared::TemplateCompiled("[*** UNNEST ***]");
  if (function == "UNNEST_TEXT") return std::string("[*** UNNEST ***]");
  const auto it = templates.find(function);
  if (it == templates.end()) return std::monostate{};
  return it->second;
}

// A getter of the catalogue's templates that gives `function` the catalogue's own `source` and
// "NEAR_" followed by `function` the `near` twin, a template one character off that must take
// the engine's road.
std::function<FunctionTemplate(std::string_view)> with_near_twin(std::string function,
                                                                 std::string source,
                                                                 std::string near) {
  return [function = std::move(function), source = std::move(source),
          near = std::move(near)](std::string_view asked) -> FunctionTemplate {
    if (asked == function) return source;
    if (asked.starts_with("NEAR_") && asked.substr(5) == function) return near;
    return catalogue(asked);
  };
}

// What the renderer writes for the feature `name`: the text or the error, then the error of
// each "Error rendering template" record logged.
std::string written_or_refused(const Tplexpr& t, const std::string& name, bool name_alone = false) {
  const lumora::shared::LogCapture capture;
  std::string out;
  try {
    if (name_alone)
      t.write_feature(name, {}, out);
    else
      out = t(*id(name));
  } catch (const std::exception& e) {
    out = std::string("error: ") + e.what();
  }
  for (const auto& record : capture.find("Error rendering template"))
    out += " [logged: " + *lumora::shared::log_field(record, "error") + "]";
  return out;
}

// written_or_refused in a request of its own, in debug mode (where the engine renders every
// template) or outside it.
std::string written_in_request(const Tplexpr& t, const std::string& name, bool debug_mode) {
  lumora::shared::RequestContext context;
  const lumora::shared::RequestContextScope in_request(context);
  context.debug_mode = debug_mode;
  lumora::shared::set_output_data_stack("r");
  return written_or_refused(t, name);
}

dm::LocalFeatures request() {
  const dm::TypePtr bigint_t = dm::make_scalar("BIGINT");
  std::vector<std::pair<dm::FeatureName, Feature>> all;
  auto add = [&](Feature f) { all.emplace_back(f.name, f); };
  add(feature("IN_A", "INPUT", {}, bigint_t));
  add(feature("SUM_F", "ADD", {{"a", id("IN_A")}, {"b", bigint(2)}}, bigint_t));
  add(feature("NESTED", "ADD", {{"a", id("SUM_F")}, {"b", id("IN_A")}}, bigint_t));
  add(feature("CASTED", "CAST_TO", {{"a", id("IN_A")}}, dm::make_scalar("DOUBLE")));
  add(feature("OPTIONAL", "OPT",
              {{"a", bigint(1)},
               {"c", dm::Expression::Empty()},
               {"arr", dm::ArrayExpr({bigint(1)}, dm::make_array(bigint_t))}},
              bigint_t));
  add(feature("AGAIN", "WRITE_AGAIN", {{"a", id("IN_A")}}, bigint_t));
  for (const char* f :
       {"TYPED", "NAMES", "NO_PARAM", "NOT_CALLABLE", "NO_GLOBAL", "BRANCHED", "NO_METHOD",
        "TEST_FAILS", "LOGIC", "LOGIC_FAILS", "SUMS", "ADD_FAILS", "ADD_PARAM_FAILS"}) {
    add(feature(f, f, {{"a", id("NESTED")}}, bigint_t));
    add(feature(std::string(f) + "_ENGINE", std::string(f) + "_ENGINE", {{"a", id("NESTED")}},
                bigint_t));
  }
  add(feature("UN", "UNNEST", {}));
  add(feature("UN_TEXT", "UNNEST_TEXT", {}));
  add(feature("NO_TEMPLATE", "MISSING_FN", {}));
  add(feature("city", "INPUT_TRANSFORM_L", {}));
  add(feature("ZONE", "INPUT_TRANSFORM_L", {}));
  add(feature("aREA", "INPUT_TRANSFORM_L", {}));
  add(feature(
      "ENTITY_KS", "KEYSET",
      {{"entity", id("CUSTOMER")},
       {"query", dm::Expression::LiteralVarchar("SELECT * FROM (VALUES (1), (2), (3)) AS t(k)")}}));
  dm::LocalFeatures lf(std::move(all));
  lf.set_compilation_target(LanguageEnum::DUCKDB);
  return lf;
}

TEST(Tplexpr, RendersNodesAndExpandsFormulas) {
  const dm::LocalFeatures lf = request();
  const Tplexpr t = tplexpr_factory(lf, std::nullopt, std::nullopt,
                                    std::map<std::string, std::int64_t>{{"IN_A", 1}}, catalogue);
  TplexprOptions forced;
  forced.forced_explicit_nodes = {"SUM_F"};
  TplexprOptions unchecked;
  unchecked.check_explicit_node = false;
  TplexprOptions layer1;
  layer1.layer = 1;
  struct Case {
    ExprPtr node;
    TplexprOptions options;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {dm::Expression::Empty(), {}, ""},
      {dm::ArrayExpr({}), {}, "ARRAY[]"},
      {dm::ArrayExpr({bigint(1), dm::Expression::LiteralVarchar("it's"), id("IN_A")}),
       {},
       "ARRAY[1,'it''s',\"IN_A\"]"},
      {id("NOT_A_FEATURE"), unchecked, "\"NOT_A_FEATURE\""},
      // IN_A lives on layer 1: named at layer 0, expanded on its own layer.
      {id("SUM_F"), {}, "(\"IN_A\" + 2)"},
      {id("NESTED"), {}, "((\"IN_A\" + 2) + \"IN_A\")"},
      {id("NESTED"), forced, "(\"SUM_F\" + \"IN_A\")"},
      {id("IN_A"), layer1, "SHOULD_NOT_EXPAND"},
      {id("CASTED"), {}, "CAST(\"IN_A\" AS DOUBLE)"},
      {id("OPTIONAL"), {}, "Some(1)|None|False|True|BIGINT|\"xy\"|OPT"},
      {id("UN_TEXT"), {}, "[*** UNNEST ***]"},
      // Each write of an operand follows its own options, however often it is written.
      {id("AGAIN"), {}, "\"IN_A\"|SHOULD_NOT_EXPAND|SHOULD_NOT_EXPAND|\"IN_A\""},
      // TRANSFORM_L input fields are named in lower case, whatever the other rules say.
      {id("CITY"), {}, "\"city\""},
      // A field is found by the name as written, its upper case, its lower case, else
      // ignoring case.
      {id("city"), {}, "\"city\""},
      {id("zone"), {}, "\"zone\""},
      {id("Area"), {}, "\"area\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t(*c.node, c.options), c.expected) << c.node->repr();
    // A name written alone is written as its identifier expression is.
    if (!c.node->is_identifier()) continue;
    std::string by_name;
    t.write_feature(c.node->get_value_str(), c.options, by_name);
    EXPECT_EQ(by_name, c.expected) << c.node->repr();
  }

  // Explicit nodes are named while the check is on; forced ones always; a forced display
  // expands them anyway.
  const Tplexpr explicit_t = tplexpr_factory(
      lf, LanguageEnum::TRINO, std::vector<std::string>{"SUM_F"}, std::nullopt, catalogue);
  EXPECT_EQ(explicit_t(*id("SUM_F")), "\"SUM_F\"");
  EXPECT_EQ(explicit_t(*id("SUM_F"), unchecked), "(SHOULD_NOT_EXPAND + 2)");
  TplexprOptions force;
  force.force_display_recursively = true;
  EXPECT_EQ(explicit_t(*id("SUM_F"), force), "(SHOULD_NOT_EXPAND + 2)");
}

// A name that only the request's registry store holds is a feature: it is expanded from
// its registry definition.
TEST(Tplexpr, RegistryFeaturesAreExpanded) {
  const std::string path = ::testing::TempDir() + "tplexpr_registry.db";
  std::remove(path.c_str());
  auto store = std::make_shared<lumora::registry::SQLiteRegistryStore>(path);
  {
    dm::FeatureArgs args;
    args.name = "a.b.reg_f";
    args.function = "ADD";
    args.id = dm::new_feature_id();
    args.feature_type = dm::make_scalar("BIGINT");
    args.properties = Value::dict({{"mode_temporary", "PERSISTENT"}, {"mode_overwrite", "NORMAL"}});
    args.params.set("a", bigint(40));
    args.params.set("b", bigint(2));
    dm::Feature f = dm::create_feature_or_raise(std::move(args));
    f.dependencies = dm::DependencyDepths{};
    dm::LocalFeatures persisted;
    persisted.set("a.b.reg_f", std::move(f));
    store->persist_features(persisted);
    store->commit();
  }
  {
    lumora::shared::RegistryStoreScope scope(store);
    const dm::LocalFeatures lf = request();
    const Tplexpr t = tplexpr_factory(lf, std::nullopt, std::nullopt, std::nullopt, catalogue);
    EXPECT_EQ(t(*id("a.b.reg_f")), "(40 + 2)");
    EXPECT_EQ(t(*id("a.b.missing")), "\"a.b.missing\"");
  }
  // The file and its journal files go once the store is closed.
  store.reset();
  for (const char* end : {"", "-wal", "-shm"}) std::remove((path + end).c_str());
}

// The catalogue's templates, whose facts a thread keeps across renderers, follow each
// renderer's own dialect and availability check, whatever a renderer before it met.
TEST(Tplexpr, CatalogueTemplatesFollowEachRenderersDialectAndAvailability) {
  std::vector<std::pair<dm::FeatureName, Feature>> all;
  all.emplace_back("IN_J", feature("IN_J", "INPUT", {}, dm::make_scalar("VARCHAR")));
  all.emplace_back("JT",
                   feature("JT", "JSON_TYPE", {{"expr", id("IN_J")}}, dm::make_scalar("VARCHAR")));
  const dm::LocalFeatures lf(std::move(all));
  auto render = [&lf](LanguageEnum language) {
    return tplexpr_factory(lf, language, std::nullopt,
                           std::map<std::string, std::int64_t>{{"IN_J", 1}},
                           lumora::translator::function_template_getter(language))(*id("JT"));
  };
  auto refused = [&] { (void)render(LanguageEnum::DATAFUSION); };
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(render(LanguageEnum::DUCKDB), "json_type(\"IN_J\")");
    EXPECT_EQ(render(LanguageEnum::TRINO), "JSON_TYPE(\"IN_J\")");
    EXPECT_EQ(code_of(refused), "FUNCTION-NOT-AVAILABLE_1");
    {
      const lumora::shared::SkipFunctionAvailability skip;
      EXPECT_NE(code_of(refused), "FUNCTION-NOT-AVAILABLE_1");
    }
    EXPECT_EQ(code_of(refused), "FUNCTION-NOT-AVAILABLE_1");
  }
}

// A template of texts, prints and ifs alone writes what the engine writes for it: the same
// text, or the same error with the line of its statement.
TEST(Tplexpr, FlatTemplatesWriteWhatTheEngineWrites) {
  const dm::LocalFeatures lf = request();
  const Tplexpr t = tplexpr_factory(lf, std::nullopt, std::nullopt, std::nullopt, catalogue);
  const auto written = [&t](const std::string& name) { return written_or_refused(t, name); };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TYPED", "CAST(((SHOULD_NOT_EXPAND + 2) + SHOULD_NOT_EXPAND) AS BIGINT)"},
      {"NAMES", "NAMES/NAMES/None/7|\"NAMES\""},
      {"NO_PARAM",
       "error: PARAM-NOT-FOUND: get_feature_param: param_name='nope' of feature_name='NO_PARAM' "
       "not found in feature.params.keys()=dict_keys(['a'])"},
      {"NOT_CALLABLE", "error: 'NoneType' object is not callable (line 2)"},
      {"NO_GLOBAL", "error: 'no_such_global' is undefined (line 2)"},
      {"BRANCHED", "NESTED:\"NESTED\""},
      {"NO_METHOD", "error: 'str object' has no attribute 'no_such_method' (line 2)"},
      {"TEST_FAILS", "error: 'NoneType' object is not callable (line 2)"},
      {"LOGIC", "ABD|LOGIC|LOGIC|False|False"},
      {"LOGIC_FAILS", "error: 'NoneType' object is not callable (line 2)"},
      {"SUMS", "\"(((SHOULD_NOT_EXPAND + 2) + SHOULD_NOT_EXPAND))\"|SUMS!|T"},
      {"ADD_FAILS", "error: can only concatenate str (not \"int\") to str (line 2)"},
      {"ADD_PARAM_FAILS",
       "error: PARAM-NOT-FOUND: get_feature_param: param_name='nope' of "
       "feature_name='ADD_PARAM_FAILS' not found in feature.params.keys()=dict_keys(['a'])"},
  };
  for (const auto& [name, expected_text] : cases) {
    std::string expected = expected_text;
    // Each error is logged once, by the template whose statement let it out.
    if (expected.starts_with("error: ")) expected += " [logged: " + expected.substr(7) + "]";
    EXPECT_EQ(written(name), expected) << name;
    // The name written alone reads its identifier as the identifier expression gives it.
    EXPECT_EQ(written_or_refused(t, name, true), expected) << name;
    EXPECT_EQ(written_or_refused(t, name + "_ENGINE", true), written(name + "_ENGINE")) << name;
    // The twin's own name in its text is the only difference.
    std::string engine = written(name + "_ENGINE");
    for (std::size_t at = engine.find(name + "_ENGINE"); at != std::string::npos;
         at = engine.find(name + "_ENGINE", at))
      engine.erase(at + name.size(), 7);
    EXPECT_EQ(engine, expected) << name;
  }
}

// A flat template's get_data_type_string(gt(identifier), language) is spelt by the writer only
// while the global of that name is the function the environment installed: another value
// under the name is called, as the engine calls it.
TEST(Tplexpr, DataTypeTextIsSpeltOnlyByTheInstalledFunction) {
  const dm::LocalFeatures lf = request();
  const Tplexpr t = tplexpr_factory(lf, std::nullopt, std::nullopt, std::nullopt, catalogue);
  const std::string cast = "CAST(((SHOULD_NOT_EXPAND + 2) + SHOULD_NOT_EXPAND) AS ";
  EXPECT_EQ(t(*id("TYPED")), cast + "BIGINT)");
  jinja::Environment& env = lumora::shared::jinja_env();
  env.add_global("get_data_type_string", Value::function("get_data_type_string", [](auto, auto) {
                   return Value("OTHER");
                 }));
  const std::string replaced = t(*id("TYPED"));
  const std::string replaced_engine = t(*id("TYPED_ENGINE"));
  env.add_global("get_data_type_string", lumora::shared::data_type_string_function());
  EXPECT_EQ(replaced, cast + "OTHER)");
  EXPECT_EQ(replaced_engine, cast + "OTHER)");
  EXPECT_EQ(t(*id("TYPED")), cast + "BIGINT)");
}

// Debug mode records every render of a function template, a flat one too: the flat
// template and its twin record as many renders and write the same text.
TEST(Tplexpr, DebugModeRecordsFlatTemplatesAsRenders) {
  const dm::LocalFeatures lf = request();
  const Tplexpr t = tplexpr_factory(lf, std::nullopt, std::nullopt, std::nullopt, catalogue);
  lumora::shared::RequestContext context;
  const lumora::shared::RequestContextScope in_request(context);
  context.debug_mode = true;
  lumora::shared::set_output_data_stack("r");
  EXPECT_EQ(t(*id("TYPED")), "CAST(((SHOULD_NOT_EXPAND + 2) + SHOULD_NOT_EXPAND) AS BIGINT)");
  const std::int64_t flat = context.jinja_trace_seq;
  EXPECT_EQ(t(*id("TYPED_ENGINE")),
            "CAST(((SHOULD_NOT_EXPAND + 2) + SHOULD_NOT_EXPAND) AS BIGINT)");
  EXPECT_EQ(flat, 5);  // TYPED, NESTED, SUM_F and IN_A twice
  EXPECT_EQ(context.jinja_trace_seq - flat, flat);
}

// The catalogue's template of BIND_SQL is written without the template engine outside debug
// mode: each binding gives the text, the error and the logged render error that the engine's
// render gives, in each dialect; a template that differs from it in one word is still the
// engine's.
TEST(Tplexpr, BindSqlWritesWhatItsTemplateRenders) {
  const std::string source = lumora::registry::get_function_template_duckdb("BIND_SQL").source();
  ASSERT_TRUE(lumora::translator::is_bind_sql_template(source));
  std::string near = source;
  near.replace(near.find("AS t2"), 5, "AS t3");
  ASSERT_FALSE(lumora::translator::is_bind_sql_template(near));
  const auto getter = with_near_twin("BIND_SQL", source, near);
  const ExprPtr sql = dm::Expression::LiteralVarchar("SELECT 1 AS a");
  const ExprPtr bound = dm::ArrayExpr({id("IN_A"), id("SUM_F")});
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, ExprPtr>> params;
  };
  const std::vector<Case> cases = {
      // The query a feature whose template writes others.
      {"TWO", {{"features", bound}, {"query", id("NESTED")}}},
      {"ONE", {{"features", dm::ArrayExpr({id("IN_A")})}, {"query", sql}}},
      {"NONE", {{"features", dm::ArrayExpr({})}, {"query", id("IN_A")}}},
      {"NO_QUERY", {{"features", bound}}},
      {"NO_FEATURES", {{"query", sql}}},
      {"QUERY_FAILS", {{"features", bound}, {"query", id("NO_PARAM")}}},
      {"QUERY_ADD_FAILS", {{"features", bound}, {"query", id("ADD_FAILS")}}},
  };
  dm::LocalFeatures lf = request();
  const dm::TypePtr bigint_t = dm::make_scalar("BIGINT");
  for (const Case& c : cases) {
    lf.set(c.name, feature(c.name, "BIND_SQL", c.params, bigint_t));
    const std::string near_name = std::string("NEAR_") + c.name;
    lf.set(near_name, feature(near_name, "NEAR_BIND_SQL", c.params, bigint_t));
  }
  const auto written = written_in_request;
  for (const LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY}) {
    const Tplexpr t = tplexpr_factory(lf, language, std::nullopt, std::nullopt, getter);
    for (const Case& c : cases) {
      EXPECT_EQ(written(t, c.name, false), written(t, c.name, true)) << c.name;
      const std::string near_name = std::string("NEAR_") + c.name;
      EXPECT_EQ(written(t, near_name, false), written(t, near_name, true)) << c.name;
    }
  }
  const Tplexpr t = tplexpr_factory(lf, LanguageEnum::DUCKDB, std::nullopt, std::nullopt, getter);
  EXPECT_EQ(written(t, "TWO", false),
            "(\n                SELECT t2.\"IN_A\", t2.\"SUM_F\"\n"
            "                FROM (((SHOULD_NOT_EXPAND + 2) + SHOULD_NOT_EXPAND))\n"
            "                AS t2\n            )");
}

// CAST_PG's DuckDB template is written without the template engine outside debug mode when
// its operand's type is read without side effects and is neither an interval, a row nor an
// array of rows: each cast gives the text, the error and the logged render error that the
// engine's render gives; a template that differs from it in one character is still the
// engine's.
TEST(Tplexpr, CastPgWritesWhatItsTemplateRenders) {
  const std::string source = lumora::registry::get_function_template_duckdb("CAST_PG").source();
  ASSERT_TRUE(lumora::translator::is_cast_pg_template(source));
  std::string near = source;
  near.replace(near.rfind("CAST("), 5, "CAST (");
  ASSERT_FALSE(lumora::translator::is_cast_pg_template(near));
  const auto getter = with_near_twin("CAST_PG", source, near);
  const dm::TypePtr bigint_t = dm::make_scalar("BIGINT");
  const dm::TypePtr row_t =
      dm::make_row({dm::RowField("a", bigint_t), dm::RowField("B", bigint_t)});
  const ExprPtr varchar = dm::TypeLiteralExpr(dm::make_scalar("VARCHAR"));
  const ExprPtr to_row = dm::TypeLiteralExpr(row_t);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, ExprPtr>> params;
  };
  const std::vector<Case> cases = {
      {"OF_INPUT", {{"expr", id("IN_A")}, {"as_type", varchar}}},
      {"OF_NESTED", {{"expr", id("NESTED")}, {"as_type", varchar}}},
      {"OF_LITERAL", {{"expr", bigint(3)}, {"as_type", varchar}}},
      {"OF_ARRAY",
       {{"expr", dm::ArrayExpr({bigint(1)}, dm::make_array(bigint_t))}, {"as_type", varchar}}},
      // The other branches, and operands whose type the engine alone looks up or lacks.
      {"OF_INTERVAL", {{"expr", id("IVL")}, {"as_type", varchar}}},
      {"OF_INTERVAL_TO_BIGINT", {{"expr", id("IVL")}, {"as_type", dm::TypeLiteralExpr(bigint_t)}}},
      {"OF_ROW", {{"expr", id("ROW_F")}, {"as_type", to_row}}},
      {"OF_ROWS",
       {{"expr", id("ROWS_F")}, {"as_type", dm::TypeLiteralExpr(dm::make_array(row_t))}}},
      {"OF_UNTYPED", {{"expr", id("UNTYPED")}, {"as_type", varchar}}},
      {"OF_ELSEWHERE", {{"expr", id("NOT_IN_SET")}, {"as_type", varchar}}},
      {"OF_UNTYPED_LITERAL", {{"expr", dm::ArrayExpr({bigint(1)})}, {"as_type", varchar}}},
      {"NO_EXPR", {{"as_type", varchar}}},
      {"NO_AS_TYPE", {{"expr", id("IN_A")}}},
      {"EXPR_FAILS", {{"expr", id("NO_PARAM")}, {"as_type", varchar}}},
      {"EXPR_ADD_FAILS", {{"expr", id("ADD_FAILS")}, {"as_type", varchar}}},
      {"AS_TYPE_FAILS", {{"expr", id("IN_A")}, {"as_type", id("NO_PARAM")}}},
  };
  dm::LocalFeatures lf = request();
  lf.set("IVL", feature("IVL", "INPUT", {}, dm::make_scalar("INTERVAL")));
  lf.set("ROW_F", feature("ROW_F", "INPUT", {}, row_t));
  lf.set("ROWS_F", feature("ROWS_F", "INPUT", {}, dm::make_array(row_t)));
  lf.set("UNTYPED", feature("UNTYPED", "INPUT", {}));
  for (const Case& c : cases) {
    lf.set(c.name, feature(c.name, "CAST_PG", c.params, bigint_t));
    const std::string near_name = std::string("NEAR_") + c.name;
    lf.set(near_name, feature(near_name, "NEAR_CAST_PG", c.params, bigint_t));
  }
  const auto written = written_in_request;
  const Tplexpr t = tplexpr_factory(lf, LanguageEnum::DUCKDB, std::nullopt, std::nullopt, getter);
  for (const Case& c : cases) {
    EXPECT_EQ(written(t, c.name, false), written(t, c.name, true)) << c.name;
    const std::string near_name = std::string("NEAR_") + c.name;
    EXPECT_EQ(written(t, near_name, false), written(t, near_name, true)) << c.name;
  }
  EXPECT_EQ(written(t, "OF_NESTED", false),
            "CAST(((SHOULD_NOT_EXPAND + 2) + SHOULD_NOT_EXPAND) AS VARCHAR)");
  EXPECT_TRUE(written(t, "OF_INTERVAL", false).starts_with("/* Convert INTERVAL to VARCHAR */"));
  EXPECT_TRUE(written(t, "OF_ROW", false).starts_with("CAST(CASE WHEN "));
}

// EXTRACT's template is written without the template engine on DuckDB outside debug mode when
// it extracts one field or position of an operand whose type is read without side effects:
// each extract gives the text, the error and the logged render error that the engine's render
// gives, in every language; a template that differs from it in one character is still the
// engine's.
TEST(Tplexpr, ExtractWritesWhatItsTemplateRenders) {
  const std::string source = lumora::registry::get_function_template_duckdb("EXTRACT").source();
  ASSERT_TRUE(lumora::translator::is_extract_template(source));
  std::string near = source;
  near.replace(near.rfind(" as "), 4, " AS ");
  ASSERT_FALSE(lumora::translator::is_extract_template(near));
  const auto getter = with_near_twin("EXTRACT", source, near);
  const dm::TypePtr bigint_t = dm::make_scalar("BIGINT");
  const dm::TypePtr row_t =
      dm::make_row({dm::RowField("a", bigint_t), dm::RowField("Big", bigint_t)});
  const ExprPtr empty = dm::Expression::Empty();
  const ExprPtr field = dm::Expression::LiteralField("Big");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, ExprPtr>> params;
    dm::TypePtr type;
  };
  const std::vector<Case> cases = {
      {"OF_ROW", {{"base", id("ROW_F")}, {"positions", empty}, {"fields", field}}, bigint_t},
      {"OF_NESTED", {{"base", id("NESTED")}, {"positions", empty}, {"fields", field}}, bigint_t},
      {"AT_POSITION",
       {{"base", id("ROW_F")}, {"positions", bigint(2)}, {"fields", empty}},
       bigint_t},
      {"AT_NOTHING", {{"base", id("NESTED")}, {"positions", empty}, {"fields", empty}}, bigint_t},
      {"OF_ROWS",
       {{"base", id("ROWS_F")}, {"positions", empty}, {"fields", field}},
       dm::make_array(bigint_t)},
      {"OF_ROWS_AT_POSITION",
       {{"base", id("ROWS_F")}, {"positions", bigint(1)}, {"fields", empty}},
       dm::make_array(bigint_t)},
      {"OF_ROW_LITERAL",
       {{"base", dm::RowExpr({bigint(1)}, dm::make_row({dm::RowField("a", bigint_t)}))},
        {"positions", empty},
        {"fields", dm::Expression::LiteralField("a")}},
       bigint_t},
      {"UNTYPED_RESULT", {{"base", id("ROW_F")}, {"positions", empty}, {"fields", field}}, nullptr},
      // The other branches, and operands whose type the engine alone looks up or lacks.
      {"AT_POSITIONS",
       {{"base", id("ROW_F")},
        {"positions", dm::ArrayExpr({bigint(1), bigint(2)})},
        {"fields", dm::ArrayExpr({empty, empty})},
        {"as_fields", dm::ArrayExpr({empty, empty})}},
       row_t},
      {"OF_UNTYPED", {{"base", id("UNTYPED")}, {"positions", empty}, {"fields", field}}, bigint_t},
      {"OF_ELSEWHERE",
       {{"base", id("NOT_IN_SET")}, {"positions", empty}, {"fields", field}},
       bigint_t},
      {"NO_BASE", {{"positions", empty}, {"fields", field}}, bigint_t},
      {"NO_POSITIONS", {{"base", id("ROW_F")}, {"fields", field}}, bigint_t},
      {"NO_FIELDS", {{"base", id("ROW_F")}, {"positions", empty}}, bigint_t},
      {"BASE_FAILS", {{"base", id("NO_PARAM")}, {"positions", empty}, {"fields", field}}, bigint_t},
      {"BASE_ADD_FAILS",
       {{"base", id("ADD_FAILS")}, {"positions", empty}, {"fields", field}},
       bigint_t},
      {"POSITION_FAILS",
       {{"base", id("ROW_F")}, {"positions", id("NO_PARAM")}, {"fields", empty}},
       bigint_t},
  };
  dm::LocalFeatures lf = request();
  lf.set("ROW_F", feature("ROW_F", "INPUT", {}, row_t));
  lf.set("ROWS_F", feature("ROWS_F", "INPUT", {}, dm::make_array(row_t)));
  lf.set("UNTYPED", feature("UNTYPED", "INPUT", {}));
  for (const Case& c : cases) {
    lf.set(c.name, feature(c.name, "EXTRACT", c.params, c.type));
    const std::string near_name = std::string("NEAR_") + c.name;
    lf.set(near_name, feature(near_name, "NEAR_EXTRACT", c.params, c.type));
  }
  const auto written = written_in_request;
  for (const LanguageEnum language :
       {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
    const Tplexpr t = tplexpr_factory(lf, language, std::nullopt, std::nullopt, getter);
    for (const Case& c : cases) {
      EXPECT_EQ(written(t, c.name, false), written(t, c.name, true)) << c.name;
      const std::string near_name = std::string("NEAR_") + c.name;
      EXPECT_EQ(written(t, near_name, false), written(t, near_name, true)) << c.name;
    }
  }
  const Tplexpr t = tplexpr_factory(lf, LanguageEnum::DUCKDB, std::nullopt, std::nullopt, getter);
  EXPECT_EQ(written(t, "OF_NESTED", false),
            "CAST(((SHOULD_NOT_EXPAND + 2) + SHOULD_NOT_EXPAND).\"big\" as BIGINT)");
  EXPECT_EQ(written(t, "AT_POSITION", false),
            "CAST(struct_extract_at(SHOULD_NOT_EXPAND, 2) as BIGINT)");
  EXPECT_EQ(written(t, "OF_ROWS", false),
            "CAST(LIST_TRANSFORM(SHOULD_NOT_EXPAND, x -> x['big']) as BIGINT[])");
}

TEST(Tplexpr, TransformLExpansionIsRepeatedAtEachWrite) {
  // Expanding a TRANSFORM_L infers its fields, which may record warnings: a second write
  // of the same operand expands it again.
  dm::LocalFeatures lf = request();
  lf.set("TL", feature("TL", "TRANSFORM_L", {}, dm::make_scalar("BIGINT")));
  lf.set("AGAIN_TL",
         feature("AGAIN_TL", "WRITE_AGAIN", {{"a", id("TL")}}, dm::make_scalar("BIGINT")));
  auto& service = lumora::translator::tplexpr_services().transform_l_local_fields;
  const auto saved = service;
  int expansions = 0;
  service = [&expansions](std::string_view, const dm::LocalFeatures&) {
    ++expansions;
    return std::make_shared<dm::LocalFeatures>();
  };
  const Tplexpr t = tplexpr_factory(lf, std::nullopt, std::nullopt, std::nullopt, catalogue);
  EXPECT_EQ(t(*id("AGAIN_TL")), "tl|tl|tl|tl");
  EXPECT_EQ(expansions, 4);
  service = saved;
}

// Inside a stage's render the features that function templates expand through the stage's
// renderer are written once for each name and options, while the set holds the same features:
// another layer, another renderer, a feature stored anew or a nested query is written again.
TEST(Tplexpr, StageRenderKeepsExpandedWritesWhileTheirInputsStay) {
  dm::LocalFeatures lf = request();
  const dm::TypePtr bigint_t = dm::make_scalar("BIGINT");
  lf.set("PLUS_1", feature("PLUS_1", "ADD", {{"a", id("SUM_F")}, {"b", bigint(1)}}, bigint_t));
  lf.set("PLUS_3", feature("PLUS_3", "ADD", {{"a", id("SUM_F")}, {"b", bigint(3)}}, bigint_t));
  lf.set("UP", feature("UP", "AT_LAYER_1", {{"a", id("LATER")}}, bigint_t));
  lf.set("LATER", feature("LATER", "ADD", {{"a", id("IN_A")}, {"b", bigint(4)}}, bigint_t));
  lf.set("LATER_1", feature("LATER_1", "ADD", {{"a", id("LATER")}, {"b", bigint(1)}}, bigint_t));
  lf.set("NOT_YET_1",
         feature("NOT_YET_1", "ADD", {{"a", id("NOT_YET")}, {"b", bigint(1)}}, bigint_t));
  lf.set("NOT_YET_2",
         feature("NOT_YET_2", "ADD", {{"a", id("NOT_YET")}, {"b", bigint(2)}}, bigint_t));
  lf.set("Q", feature("Q", "NESTED_QUERY", {}, bigint_t));
  lf.set("Q_1", feature("Q_1", "ADD", {{"a", id("Q")}, {"b", bigint(1)}}, bigint_t));
  lf.set("Q_2", feature("Q_2", "ADD", {{"a", id("Q")}, {"b", bigint(2)}}, bigint_t));
  const std::map<std::string, std::int64_t> layers{{"IN_A", 1}, {"LATER", 1}};
  const Tplexpr t =
      tplexpr_factory(lf, LanguageEnum::DUCKDB, std::vector<std::string>{}, layers, catalogue);
  const Tplexpr named = tplexpr_factory(lf, LanguageEnum::DUCKDB, std::vector<std::string>{"SUM_F"},
                                        layers, catalogue);
  auto edit_sum_f = [&lf](long long b) { lf.get("SUM_F")->params.set("b", bigint(b)); };
  const lumora::translator::KeptStageWrites kept(t);
  EXPECT_EQ(t(*id("PLUS_1")), "((\"IN_A\" + 2) + 1)");
  // An edit in place, which no render makes, shows which write is answered from the kept text.
  edit_sum_f(5);
  EXPECT_EQ(t(*id("PLUS_3")), "((\"IN_A\" + 2) + 3)");
  // Another renderer writes its own text.
  EXPECT_EQ(named(*id("PLUS_3")), "(\"SUM_F\" + 3)");
  // A feature stored anew is written again.
  lf.set("SUM_F", feature("SUM_F", "ADD", {{"a", id("IN_A")}, {"b", bigint(7)}}, bigint_t));
  EXPECT_EQ(t(*id("PLUS_3")), "((\"IN_A\" + 7) + 3)");
  // Expanded on its own layer, named on another.
  EXPECT_EQ(t(*id("UP")), "(\"IN_A\" + 4)");
  EXPECT_EQ(t(*id("LATER_1")), "(\"LATER\" + 1)");
  // A name written as a column is kept under its own options: on its own layer it is
  // expanded again.
  EXPECT_EQ(t(*id("UP")), "(\"IN_A\" + 4)");
  // A name that no feature holds is written as a column until the set holds a feature of it.
  EXPECT_EQ(t(*id("NOT_YET_1")), "(\"NOT_YET\" + 1)");
  lf.set("NOT_YET", feature("NOT_YET", "ADD", {{"a", id("IN_A")}, {"b", bigint(5)}}, bigint_t));
  EXPECT_EQ(t(*id("NOT_YET_2")), "((\"IN_A\" + 5) + 2)");
  // A nested query is compiled at each write.
  auto& services = lumora::translator::tplexpr_services();
  const lumora::translator::TplexprServices saved = services;
  int compiled = 0;
  services.safe_query_lu_helper = [&compiled](std::string_view, LanguageEnum,
                                              lumora::shared::SqlEmitter, std::string_view,
                                              std::string_view) {
    ++compiled;
    return Value::dict({{"query_sql", "SELECT 1"}});
  };
  services.get_details_from_response = [](const Value& response) { return response; };
  EXPECT_EQ(t(*id("Q_1")), "(SELECT 1 + 1)");
  EXPECT_EQ(t(*id("Q_2")), "(SELECT 1 + 2)");
  EXPECT_EQ(compiled, 2);
  services = saved;
}

TEST(Tplexpr, Refusals) {
  const dm::LocalFeatures lf = request();
  const dm::LocalFeatures bare;
  const Tplexpr t = tplexpr_factory(lf, std::nullopt, std::nullopt, std::nullopt, catalogue);
  const Tplexpr no_getter = tplexpr_factory(lf);
  const Tplexpr no_language = tplexpr_factory(bare);
  const ExprPtr row = dm::RowExpr({bigint(1)});
  const ExprPtr catalog = dm::make_expr(lumora::shared::ExpressionTypeEnum::CATALOG);
  struct Case {
    std::function<void()> call;
    const char* code;
  };
  const std::vector<Case> cases = {
      {[&] { no_language(*bigint(1)); }, "TPLEXPR-LANGUAGE-REQUIRED"},
      {[&] { t(*row); }, "TPLEXPR-SHOULD-NOT-BE-ROW"},
      {[&] { t(*catalog); }, "SQL-GEN-NODE-NOT-LITERAL-OR-IDENTIFIER"},
      {[&] { no_getter(*id("SUM_F")); }, "TPLEXPR-TEMPLATE-FACTORY-REQUIRED"},
      {[&] { t(*id("NO_TEMPLATE")); }, "TPLEXPR-CANNOT-FIND-TEMPLATE"},
      {[&] { t(*id("UN")); }, "EARLY-SQL-EVALUATION-FAILURE"},
      {[&] {
         TplexprOptions force;
         force.force_display_recursively = true;
         t(*id("NOT_A_FEATURE"), force);
       },
       "REGISTRY-FEATURE-NOT-FOUND"},
  };
  for (const Case& c : cases) EXPECT_EQ(code_of(c.call), c.code);

  // From a template, a list or a plain value is no node.
  const Value fn = t.to_value();
  const Value list = Value::list({Value(1)});
  EXPECT_EQ(code_of([&] { pycompat::call(fn, pycompat::Args(&list, 1)); }),
            "TPLEXPR-SHOULD-NOT-BE-A-LIST");
  const Value plain(3);
  EXPECT_EQ(code_of([&] { pycompat::call(fn, pycompat::Args(&plain, 1)); }),
            "TPLEXPR-MUST-BE-AN-EXPR");
}

// A long list is answered from its hashed table, with or without the hash given; a short
// one by its names alone.
TEST(Tplexpr, ExplicitNodesAnswerLongAndShortLists) {
  using lumora::translator::ExplicitNodes;
  std::vector<std::string> long_names;
  for (int i = 0; i < 300; ++i) long_names.push_back("F" + std::to_string(i));
  long_names.push_back("F7");  // a repeated name
  const ExplicitNodes many(long_names);
  const ExplicitNodes few({"A", "B"});
  for (const std::string& name : long_names) {
    EXPECT_TRUE(many.contains(name)) << name;
    EXPECT_TRUE(many.contains(name, ExplicitNodes::key_hash(name))) << name;
  }
  for (const std::string name : {"F300", "F-1", "f7", "", "A"}) {
    EXPECT_FALSE(many.contains(name)) << name;
    EXPECT_FALSE(many.contains(name, ExplicitNodes::key_hash(name))) << name;
  }
  EXPECT_TRUE(few.contains("B", ExplicitNodes::key_hash("B")));
  EXPECT_FALSE(few.contains("C"));
}

TEST(Tplexpr, TypeAccessorsResolveNamesAndNodes) {
  auto lf = std::make_shared<const dm::LocalFeatures>(request());
  const Value gt = lumora::translator::get_type_factory(LanguageEnum::DUCKDB, "Object", lf);
  const Value gto = lumora::translator::get_type_factory(LanguageEnum::TRINO, "object", lf);
  const Value name("CASTED");
  const Value ident = lumora::translator::expr_value(id("CASTED"));
  EXPECT_EQ(pycompat::call(gt, pycompat::Args(&name, 1)), Value("DOUBLE"));
  const Value a = pycompat::call(gto, pycompat::Args(&name, 1));
  const Value b = pycompat::call(gto, pycompat::Args(&ident, 1));
  EXPECT_EQ(a, b);
  const Value call_node =
      lumora::translator::expr_value(dm::make_expr(lumora::shared::ExpressionTypeEnum::CATALOG));
  try {
    pycompat::call(gto, pycompat::Args(&call_node, 1));
    ADD_FAILURE();
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "TYPE-RESOLUTION-NODE-NOT-LITERAL-OR-IDENTIFIER");
    EXPECT_EQ(e.message(),
              "Type resolution only accepts a literal or a feature identifier; got expression kind "
              "CATALOG.");
  }
}

// One type callable asked about several types, each more than once and with and without
// parameters, gives each its own text every time.
TEST(Tplexpr, TypeTextsFollowEachNodesType) {
  auto lf = std::make_shared<const dm::LocalFeatures>(request());
  const Value gt = lumora::translator::get_type_factory(LanguageEnum::DUCKDB, "str", lf);
  auto text_of = [&gt](const Value& node, std::optional<bool> include = std::nullopt) {
    std::vector<Value> args = {node};
    if (include) args.emplace_back(*include);
    return pycompat::call(gt, pycompat::Args(args.data(), args.size())).str();
  };
  const struct {
    Value node;
    std::optional<bool> include;
    std::string expected;
  } cases[] = {
      {Value("IN_A"), std::nullopt, "BIGINT"},
      {Value("CASTED"), std::nullopt, "DOUBLE"},
      {Value("IN_A"), std::nullopt, "BIGINT"},
      {lumora::translator::expr_value(bigint(3)), std::nullopt, "BIGINT"},
      {Value("CASTED"), false, "DOUBLE"},
      {Value("CASTED"), std::nullopt, "DOUBLE"},
  };
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& c : cases) EXPECT_EQ(text_of(c.node, c.include), c.expected) << pass;
}

TEST(Tplexpr, BindKeysQueryReadsTheRequestsKeySet) {
  const dm::LocalFeatures lf = request();
  const std::string sql = lumora::translator::get_bind_keys_query(
      *id("CUSTOMER"), *bigint(2), *dm::Expression::LiteralVarchar("FIRST"),
      *dm::Expression::LiteralVarchar("line\nbreak"), *dm::Expression::LiteralVarchar("x"),
      *dm::Expression::LiteralVarchar("2024-01-31"), LanguageEnum::DUCKDB, lf);
  EXPECT_EQ(
      sql.rfind("\n        --  language= <LanguageEnum.DUCKDB: 'DUCKDB'> for entity=CUSTOMER, "
                "quantity=2, quantity_type=FIRST, selection_type=line break, ",
                0),
      0u)
      << sql;
  auto db = lumora::db::DuckDB::open();
  const auto result = db.query(sql);
  EXPECT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(code_of([&] {
              lumora::translator::get_bind_keys_query(*id("OTHER"), *bigint(2), *bigint(0),
                                                      *bigint(0), *bigint(0), *bigint(0),
                                                      LanguageEnum::DUCKDB, lf);
            }),
            "BIND-KEYS-KEYSET-NOT-FOUND");
}

TEST(Tplexpr, NestedQueryHelperReadsRecordedReferences) {
  try {
    lumora::translator::query_lu_helper(std::nullopt, "x", LanguageEnum::DUCKDB,
                                        lumora::shared::SqlEmitter::JINJA, false);
    ADD_FAILURE();
  } catch (const lumora::shared::ApplicationException& e) {
    EXPECT_EQ(e.code(), "REFERENCE-NOT-FOUND");
    EXPECT_EQ(e.message(), "Reference default.x not found in list(response.keys())=[]");
  }
  EXPECT_EQ(code_of([] {
              lumora::translator::query_lu_helper(std::string("SELECT 1"), "x",
                                                  LanguageEnum::DUCKDB,
                                                  lumora::shared::SqlEmitter::JINJA, false);
            }),
            "NESTED-QUERY-ENTRY-NOT-AVAILABLE");
}

}  // namespace
