// The accessors of function configurations, over a small fixture chapter that this test
// program loads as the process-wide catalogue.

#include <gtest/gtest.h>

#include "support/udf_compiler.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/datamodel/test_support.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace lumora::registry {
namespace {

using datamodel::FunctionConfig;
using shared::EvaluationKindEnum;
using shared::FunctionCategoryEnum;
using shared::LanguageEnum;
using E = shared::EvaluationKindEnum;
using L = shared::LanguageEnum;
using pycompat::Value;

// --- the fixture chapter ---------------------------------------------------------------

FunctionConfig make(std::string name, std::optional<FunctionCategoryEnum> category) {
  // Sets just the name and category. What a fixture function leaves unset is itself tested, for
  // example AGG_ALL without positions, signatures or templates.
  FunctionConfig c;
  c.name = std::move(name);
  c.category = category;
  return c;
}

// Each function below differs in the one trait that some test needs. Adding or removing one
// changes the count of nine checked in LoadsAsTheCatalogue.
void load_fixture_chapter() {
  FunctionConfig count = make("COUNT_IT", FunctionCategoryEnum::GROUP_BY_COUNTING);
  // The alias is written in lower case on purpose: a later test resolves "CNT" to COUNT_IT.
  count.aliases = std::vector<std::string>{"cnt"};
  count.positions = std::vector<std::string>{"expr", "quantile"};
  count.evaluation_kind = std::vector<E>{E::DYNAMIC_FULL, E::DYNAMIC_FULL};
  // The override is keyed by position name, not index: on DUCKDB the second argument, quantile,
  // becomes COMPILE_TIME while expr keeps its general kind.
  count.evaluation_kind_overrides =
      datamodel::EvaluationKindOverrides{{L::DUCKDB, {{"quantile", E::COMPILE_TIME}}}};
  count.inference_mode = shared::InferenceModeEnum::DYNAMIC;
  datamodel::add_signature(count.signatures,
                           {shared::DataTypeEnum::BIGINT, shared::DataTypeEnum::DOUBLE});
  count.templates = {{L::DUCKDB, std::string("count_duck({{ x }})")},
                     {L::SQL, std::string("COUNT({{ x }})")}};
  // The label is an entry of the list like the example, so the details of this function show two
  // examples.
  count.examples = {
      datamodel::examples_label("Basics"),
      datamodel::example("COUNT_IT(1)", "1", {Value(1), shared::DataTypeEnum::BIGINT}, "one")};
  datamodel::register_function(std::move(count));

  datamodel::register_function(make("AGG_ALL", FunctionCategoryEnum::GROUP_BY));
  // The two geospatial functions share a family, but this one also counts as aggregate-like and
  // ST_AREA does not.
  datamodel::register_function(make("ST_UNION_AGG", FunctionCategoryEnum::GEOSPATIAL_AGGREGATION));
  datamodel::register_function(make("ST_AREA", FunctionCategoryEnum::GEOSPATIAL_MEASUREMENT));

  FunctionConfig lag = make("LAG_IT", FunctionCategoryEnum::WINDOW_FUNCTION_OFFSET);
  lag.positions = std::vector<std::string>{"a", "b", "c"};
  // An empty entry differs from a missing one. DUCKDB is listed without a template, so the lookup
  // returns the placeholder there and does not fall back to the generic SQL text.
  lag.templates = {{L::DUCKDB, std::monostate{}}, {L::SQL, std::string("LAG({{ a }})")}};
  datamodel::register_function(std::move(lag));

  FunctionConfig nocat = make("NO_CATEGORY", std::nullopt);
  nocat.templates = {{L::DUCKDB, std::string("x")}};
  nocat.positions = std::vector<std::string>{"a", "b"};
  // Three kinds for two positions, so that a test can see when the list is cut to the number of
  // positions.
  nocat.evaluation_kind = std::vector<E>{E::LITERAL, E::COMPILE_TIME, E::DYNAMIC_ARRAY};
  // "zzz" matches neither position, so this override replaces no kind; its presence for TRINO is
  // still enough to shorten the result to two entries.
  nocat.evaluation_kind_overrides =
      datamodel::EvaluationKindOverrides{{L::TRINO, {{"zzz", E::LITERAL}}}};
  datamodel::register_function(std::move(nocat));

  FunctionConfig trino_only = make("TRINO_ONLY", FunctionCategoryEnum::STRING_HASH);
  // TRINO alone is allowed, yet a DUCKDB template exists below. A refusal on DUCKDB therefore
  // comes from the availability check and not from a missing template.
  trino_only.allowlist = datamodel::DialectTokens{L::TRINO};
  trino_only.templates = {{L::DUCKDB, std::string("duck()")}, {L::SQL, std::string("generic()")}};
  datamodel::register_function(std::move(trino_only));

  FunctionConfig duck_only = make("DUCK_ONLY", FunctionCategoryEnum::STRING_HASH);
  // Mixes spellings and repeats a dialect, to show that tokens are normalized and duplicates
  // dropped when the list is read.
  duck_only.allowlist = datamodel::DialectTokens{"duckdb", "Trino", "duckdb"};
  duck_only.denylist = datamodel::DialectTokens{L::BIGQUERY};
  duck_only.templates = {{L::SQL, std::monostate{}}};
  datamodel::register_function(std::move(duck_only));

  FunctionConfig bad = make("BAD_LISTS", FunctionCategoryEnum::STRING_HASH);
  // SQL is not accepted in these lists, but registration succeeds. The error appears when the list
  // is read, which lets the other functions load normally.
  bad.denylist = datamodel::DialectTokens{L::SQL};
  datamodel::register_function(std::move(bad));

  datamodel::register_operator(datamodel::OperatorConfig{.name = "||"});
}

// The initializer runs before main starts the tests, so the fixture chapter is in place before the
// global registry is first used. Later the replacement would be refused, as the first test shows.
const bool fixture_installed = [] {
  datamodel::use_catalogue_modules_for_testing(
      {{"tests.fixture_chapter", {&load_fixture_chapter}}});
  return true;
}();

// --- tests -----------------------------------------------------------------------------

TEST(FixtureChapter, LoadsAsTheCatalogue) {
  ASSERT_TRUE(fixture_installed);
  // The count covers the nine functions; the operator registered by the chapter is not included.
  datamodel::RegistryStats stats = datamodel::initialize_global_registry();
  EXPECT_EQ(stats.function_count, 9);
  EXPECT_EQ(stats.module_count, 1);
  EXPECT_EQ(datamodel::get_global_function_registry().get_canonical_function_name("CNT"),
            "COUNT_IT");
  // Once the registry has been built the set of modules is fixed, so a second replacement fails
  // even with an empty list.
  EXPECT_ERROR_CODE(datamodel::use_catalogue_modules_for_testing({}), "ApplicationException",
                    "FUNCTION-REGISTRY-IN-USE");
}

TEST(Accessors, ConfigurationAndDetails) {
  FunctionConfigPtr c = get_function_config("COUNT_IT");
  EXPECT_EQ(
      c, datamodel::get_global_function_registry().get_function("COUNT_IT"));  // the stored record
  // The name must match exactly here: "count_it" is not found although COUNT_IT exists.
  EXPECT_ERROR(get_function_config("count_it"), "UserException", "FUNCTION-REGISTRY-NAME-NOT-FOUND",
               "Function count_it not found.");
  Value details = get_function_details("COUNT_IT");
  EXPECT_EQ(details.as_dict().at(Value("name")), Value("COUNT_IT"));
  // The languages appear as their enum names and the templates as source text, so the details can
  // be shown without compiled objects.
  EXPECT_EQ(details.as_dict().at(Value("templates")).repr(),
            "{'DUCKDB': 'count_duck({{ x }})', 'SQL': 'COUNT({{ x }})'}");
  EXPECT_EQ(details.as_dict().find("doc"), nullptr);                       // None is dropped
  EXPECT_NE(details.as_dict().find("has_operator_form"), nullptr);         // False stays
  EXPECT_NE(details.as_dict().find("authored_slt_playgrounds"), nullptr);  // empty stays
  EXPECT_EQ(details.as_dict().at(Value("examples")).as_list().size(), 2u);
}

TEST(Accessors, CategoryFamiliesAndKinds) {
  // The three answers are independent columns: ST_UNION_AGG is aggregate-like without being an
  // aggregate, and a function without a category is none of them.
  struct Case {
    std::string name;
    bool aggregate, aggregate_like, window;
  };
  const std::vector<Case> cases = {
      {"COUNT_IT", true, true, false},      {"AGG_ALL", true, true, false},
      {"ST_UNION_AGG", false, true, false}, {"ST_AREA", false, false, false},
      {"LAG_IT", false, false, true},       {"NO_CATEGORY", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_aggregate_function(c.name), c.aggregate) << c.name;
    EXPECT_EQ(is_aggregate_like_function(c.name), c.aggregate_like) << c.name;
    EXPECT_EQ(is_window_function(c.name), c.window) << c.name;
  }
  // The family is coarser than the category: GROUP_BY_COUNTING is reported as GROUP_BY.
  EXPECT_EQ(get_function_category_family("COUNT_IT"), "GROUP_BY");
  EXPECT_EQ(get_function_category_family("ST_AREA"), "GEOSPATIAL");
  // Passing true turns a missing category into an empty result. The same flag also covers an
  // unknown function name further down.
  EXPECT_EQ(get_function_category_family("NO_CATEGORY", true), std::nullopt);
  EXPECT_ERROR(get_function_category_family("NO_CATEGORY"), "ApplicationException",
               "CAN-T-FIND-ATTRIBUTE-CATEGORY",
               "Can't find attribute 'category' for function_name='NO_CATEGORY'");
  // Unknown names: the two family tests answer false, the others fail.
  EXPECT_FALSE(is_aggregate_function("UNKNOWN"));
  EXPECT_FALSE(is_window_function("UNKNOWN"));
  EXPECT_EQ(get_function_category_family("UNKNOWN", true), std::nullopt);
  // Unlike its two neighbours above, this test does not treat an unknown name as false, so callers
  // must be ready for the error.
  EXPECT_ERROR_CODE(is_aggregate_like_function("UNKNOWN"), "UserException",
                    "FUNCTION-REGISTRY-NAME-NOT-FOUND");
  EXPECT_ERROR_CODE(get_function_category_family("UNKNOWN"), "UserException",
                    "FUNCTION-REGISTRY-NAME-NOT-FOUND");
}

TEST(Accessors, PositionsModesKindsAndSignatures) {
  EXPECT_EQ(get_function_positions("COUNT_IT"), (std::vector<std::string>{"expr", "quantile"}));
  // Undeclared positions are reported as no value, which keeps them distinct from a declared empty
  // list.
  EXPECT_EQ(get_function_positions("AGG_ALL"), std::nullopt);
  EXPECT_EQ(get_function_inference_mode("COUNT_IT"), shared::InferenceModeEnum::DYNAMIC);

  struct Case {
    std::string name;
    std::optional<L> language;
    std::vector<E> expected;
  };
  // The kinds declared for a function are the base, and an override applies just for its own
  // language. Without declared kinds each position counts as DYNAMIC_FULL, so LAG_IT gives three;
  // with neither kinds nor positions, as in AGG_ALL, the list is empty.
  const std::vector<Case> cases = {
      {"COUNT_IT", L::DUCKDB, {E::DYNAMIC_FULL, E::COMPILE_TIME}},
      {"COUNT_IT", L::TRINO, {E::DYNAMIC_FULL, E::DYNAMIC_FULL}},
      {"COUNT_IT", std::nullopt, {E::DYNAMIC_FULL, E::DYNAMIC_FULL}},
      {"COUNT_IT", L::OMREL, {E::DYNAMIC_FULL, E::DYNAMIC_FULL}},
      {"COUNT_IT", L::POSTGRES, {E::DYNAMIC_FULL, E::DYNAMIC_FULL}},
      {"LAG_IT", std::nullopt, {E::DYNAMIC_FULL, E::DYNAMIC_FULL, E::DYNAMIC_FULL}},
      {"AGG_ALL", L::DUCKDB, {}},
      // Three kinds for two positions: all three without an applicable override, two with one.
      {"NO_CATEGORY", std::nullopt, {E::LITERAL, E::COMPILE_TIME, E::DYNAMIC_ARRAY}},
      {"NO_CATEGORY", L::DUCKDB, {E::LITERAL, E::COMPILE_TIME, E::DYNAMIC_ARRAY}},
      {"NO_CATEGORY", L::TRINO, {E::LITERAL, E::COMPILE_TIME}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_function_evaluation_kind(c.name, c.language), c.expected) << c.name;
  }
  // The caller owns the list.
  std::vector<E> kinds = get_function_evaluation_kind("COUNT_IT");
  kinds.clear();
  EXPECT_EQ(get_function_evaluation_kind("COUNT_IT").size(), 2u);

  EXPECT_TRUE(has_function_signatures("COUNT_IT"));
  const std::vector<datamodel::SignatureKey> expected_signatures = {
      {shared::DataTypeEnum::BIGINT, shared::DataTypeEnum::DOUBLE}};
  EXPECT_EQ(get_function_signatures("COUNT_IT"), expected_signatures);
  EXPECT_FALSE(has_function_signatures("AGG_ALL"));
  // Callers should ask has_function_signatures first, since a function without signatures raises
  // an error here instead of giving an empty list.
  EXPECT_ERROR(get_function_signatures("AGG_ALL"), "ApplicationException",
               "CAN-T-FIND-ATTRIBUTE-SIGNATURES",
               "Can't find attribute 'signatures' for function_name='AGG_ALL'");
}

TEST(Accessors, TemplatesWithFallbackAndPlaceholder) {
  struct Case {
    std::string name;
    L language;
    std::string rendered;
  };
  // A dialect's own template wins, then the generic SQL one is used. LAG_IT on TRINO renders as
  // "LAG()" because the variable a is not supplied and renders as nothing. DUCK_ONLY on TRINO
  // falls back to an SQL entry that is itself empty, so it gives the placeholder.
  const std::vector<Case> cases = {
      {"COUNT_IT", L::DUCKDB, "count_duck(v)"},
      {"COUNT_IT", L::TRINO, "COUNT(v)"},
      {"COUNT_IT", L::SQL, "COUNT(v)"},
      {"COUNT_IT", L::QUERYPLAN, "COUNT(v)"},
      {"LAG_IT", L::DUCKDB, "'[*** TEMPLATE NOT AVAILABLE FOR LAG_IT ***]'"},
      {"LAG_IT", L::TRINO, "LAG()"},
      {"DUCK_ONLY", L::TRINO, "'[*** TEMPLATE NOT AVAILABLE FOR DUCK_ONLY ***]'"},
  };
  for (const Case& c : cases) {
    const shared::TemplateCompiled found = get_function_template(c.name, c.language);
    EXPECT_EQ(found.render({{"x", "v"}}), c.rendered)
        << c.name << " " << shared::enum_name(c.language);
    // The renderers tell the placeholder from a template whatever the template's text.
    EXPECT_EQ(is_placeholder_template(found), c.rendered.starts_with("'[***"))
        << c.name << " " << shared::enum_name(c.language);
  }
  // A template that merely begins with the placeholder's wording is still an ordinary template, so
  // the check cannot rest on a text prefix.
  EXPECT_FALSE(is_placeholder_template(
      shared::TemplateCompiled("'[*** TEMPLATE NOT AVAILABLE FOR X ***]' || {{ x }}")));
  EXPECT_EQ(get_function_template_duckdb("COUNT_IT").render({{"x", "v"}}), "count_duck(v)");
  EXPECT_EQ(get_function_template_trino("COUNT_IT").source(), "COUNT({{ x }})");
  EXPECT_EQ(get_function_template_bigquery("COUNT_IT").source(), "COUNT({{ x }})");
  EXPECT_EQ(get_function_template_datafusion("COUNT_IT").source(), "COUNT({{ x }})");
  EXPECT_EQ(get_function_template_postgres("COUNT_IT").source(), "COUNT({{ x }})");
  EXPECT_EQ(get_function_template_sqlite("COUNT_IT").source(), "COUNT({{ x }})");
  EXPECT_EQ(get_function_template_queryplan("COUNT_IT").source(), "COUNT({{ x }})");
  // With neither a TRINO nor an SQL entry there is nothing to return, which is an error; the
  // placeholder is reserved for entries that are present but empty.
  EXPECT_ERROR(get_function_template("NO_CATEGORY", L::TRINO), "UserException", "NO-TEMPLATE-FOUND",
               "No SQL template is registered for NO_CATEGORY() in dialect TRINO (including "
               "generic SQL fallback).");
  EXPECT_ERROR(get_function_template("AGG_ALL", L::SQL), "UserException", "NO-TEMPLATE-FOUND",
               "No SQL template is registered for AGG_ALL() in dialect SQL (including generic SQL "
               "fallback).");
}

TEST(Accessors, AvailabilityEnforcement) {
  // Fetching a template includes the availability check, so the existing DUCKDB text is not
  // returned.
  EXPECT_ERROR(get_function_template("TRINO_ONLY", L::DUCKDB), "UserException",
               "FUNCTION-NOT-AVAILABLE_1", "TRINO_ONLY() requires the TRINO backend; got DUCKDB.");
  // BIGQUERY is on the denylist and also absent from the allowlist. The message is the one for a
  // denied dialect, not the "requires" wording.
  EXPECT_ERROR(ensure_function_available_for_language("DUCK_ONLY", L::BIGQUERY), "UserException",
               "FUNCTION-NOT-AVAILABLE_1",
               "DUCK_ONLY() is not supported with the BIGQUERY backend.");
  // DATAFUSION appears in the message as SERVING, so the text shown to users differs from the enum
  // name.
  EXPECT_ERROR(ensure_function_available_for_language("TRINO_ONLY", L::DATAFUSION), "UserException",
               "FUNCTION-NOT-AVAILABLE_1", "TRINO_ONLY() requires the TRINO backend; got SERVING.");
  // None of these languages is on the allowlist, yet none is refused: the restriction does not
  // apply to them.
  for (L language : {L::SQL, L::POSTGRES, L::SQLITE, L::QUERYPLAN, L::OMREL, L::SNOWFLAKE}) {
    EXPECT_NO_THROW(ensure_function_available_for_language("TRINO_ONLY", language));
  }
  EXPECT_NO_THROW(ensure_function_available_for_language("TRINO_ONLY", L::TRINO));
  {
    // While this object lives the check is skipped altogether, so even an unregistered name
    // passes. The same calls fail again after the block, which shows that the setting is restored.
    shared::SkipFunctionAvailability skip;
    EXPECT_EQ(get_function_template("TRINO_ONLY", L::DUCKDB).render(Value::dict()), "duck()");
    EXPECT_NO_THROW(ensure_function_available_for_language("NOT_A_FUNCTION", L::DUCKDB));
  }
  EXPECT_ERROR_CODE(ensure_function_available_for_language("TRINO_ONLY", L::DUCKDB),
                    "UserException", "FUNCTION-NOT-AVAILABLE_1");
  EXPECT_ERROR_CODE(ensure_function_available_for_language("NOT_A_FUNCTION", L::DUCKDB),
                    "UserException", "FUNCTION-REGISTRY-NAME-NOT-FOUND");

  // The list had three tokens, "duckdb", "Trino" and "duckdb"; two languages remain, in order of
  // first appearance.
  EXPECT_EQ(get_function_allowlist("DUCK_ONLY"), (std::vector<L>{L::DUCKDB, L::TRINO}));
  EXPECT_EQ(get_function_restrictions("DUCK_ONLY"), (std::vector<std::string>{"DUCKDB", "TRINO"}));
  EXPECT_EQ(get_function_denylist("DUCK_ONLY"), std::vector<L>{L::BIGQUERY});
  EXPECT_TRUE(get_function_allowlist("COUNT_IT").empty());
  EXPECT_TRUE(get_function_restrictions("COUNT_IT").empty());
  EXPECT_ERROR(get_function_denylist("BAD_LISTS"), "ValueError", "",
               "allowlist/denylist only accept base SQL dialects (DUCKDB, TRINO, BIGQUERY, "
               "DATAFUSION); got SQL.");
  EXPECT_ERROR_CODE(ensure_function_available_for_language("BAD_LISTS", L::DUCKDB), "ValueError",
                    "");
  // OMREL is not subject to the restriction, so the invalid denylist causes no error here, while
  // DUCKDB just above does raise it.
  EXPECT_NO_THROW(ensure_function_available_for_language("BAD_LISTS", L::OMREL));
}

TEST(Accessors, SeeTheRequestsOwnFunctions) {
  datamodel::LocalFunctionRegistryScope request;
  // Reuses a catalogue name on purpose. The parameter is given as "v" and stored as "V", which the
  // positions and the template below both show.
  request.registry()->add_function_from_udf_definition("COUNT_IT", {"v"}, {{"BIGINT", "BIGINT"}},
                                                       {{"duckdb", "v + 1"}});
  // The request's function shadows the catalogue's for every accessor.
  EXPECT_EQ(get_function_category_family("COUNT_IT"), "UDF");
  EXPECT_FALSE(is_aggregate_function("COUNT_IT"));
  EXPECT_EQ(get_function_positions("COUNT_IT"), std::vector<std::string>{"V"});
  // The parameter and the whole body are each put in parentheses, so "v + 1" becomes ((V) + 1) and
  // keeps its meaning when an argument or the surrounding expression has other operators.
  EXPECT_EQ(get_function_template("COUNT_IT", L::DUCKDB).source(),
            "{{ '((' }}{{ tplexpr(p('V')) }}{{ ') + 1)' }}");
  // The shadowing is complete: the catalogue's COUNT_IT has an SQL fallback that would serve
  // TRINO, but it is not consulted for the request's function.
  EXPECT_ERROR_CODE(get_function_template("COUNT_IT", L::TRINO), "UserException",
                    "NO-TEMPLATE-FOUND");
  EXPECT_TRUE(is_window_function("LAG_IT"));  // catalogue functions stay visible
}

TEST(Accessors, RequestFunctionsDoNotLeakPastTheRequest) {
  {
    // The function belongs to this scope. It is found inside the block, and the same lookup fails
    // once the scope has been destroyed.
    datamodel::LocalFunctionRegistryScope request;
    request.registry()->add_function_from_udf_definition("ONLY_HERE", {"v"}, {{"INT", "INT"}},
                                                         {{"trino", "v"}});
    EXPECT_NO_THROW(get_function_config("ONLY_HERE"));
  }
  EXPECT_ERROR_CODE(get_function_config("ONLY_HERE"), "UserException",
                    "FUNCTION-REGISTRY-NAME-NOT-FOUND");
}

}  // namespace
}  // namespace lumora::registry
