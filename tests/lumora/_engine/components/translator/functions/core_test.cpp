// The core chapter: the records the rest of the compiler reads, VALUE, ALIAS and VERSION on
// both emitters in every dialect (run in DuckDB), and the order of registration.
#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/config.hpp"
#include "lumora/_engine/shared/server_lifecycle.hpp"
#include "lumora/_engine/version.hpp"

namespace {

namespace dm = lumora::datamodel;
using catalogue_test::Call;
using catalogue_test::Query;
using lumora::shared::DataTypeEnum;
using lumora::shared::FunctionCategoryEnum;
using lumora::shared::LanguageEnum;

// Joins the kinds with single spaces, so a table row can state them as one string, in order and
// with repeats: two DYNAMIC_FULL entries give "DYNAMIC_FULL DYNAMIC_FULL". A config without the
// list and one with an empty list both give "", so the table cannot tell these two apart.
std::string kinds_text(const dm::FunctionConfig& fn) {
  std::string out;
  for (auto k : fn.evaluation_kind.value_or(std::vector<lumora::shared::EvaluationKindEnum>{})) {
    if (!out.empty()) out += ' ';
    out += lumora::shared::enum_name(k);
  }
  return out;
}

// Joins parameter names the way kinds_text joins kinds: base and inputs become "base inputs". An
// absent list again reads as "".
std::string positions_text(const dm::FunctionConfig& fn) {
  std::string out;
  for (const std::string& p : fn.positions.value_or(std::vector<std::string>{})) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// What typing, evaluation and the emitters read of each record, in registration order.
TEST(CoreFunctions, RecordsInRegistrationOrder) {
  // One expected registry record. Where positions are given, kinds holds one entry for each of
  // them in the same order, so a parameter added to a row needs a word in both strings.
  struct Case {
    const char* name;
    FunctionCategoryEnum category;
    bool operator_form;
    const char* positions;
    const char* kinds;
    const char* inference;
    bool sql;                          // a template and a tree builder; otherwise neither
    std::optional<int> display_order;  // of the documentation; none: no display order
    bool documented;
    std::size_t playgrounds;
  };
  using C = FunctionCategoryEnum;
  const std::vector<Case> cases = {
      {"ENTITY", C::CORE_SEMANTICS, false, "", "", "STATIC", false, 100, true, 1},
      {"INPUT", C::CORE_SEMANTICS, true, "type", "COMPILE_TIME", "DYNAMIC", false, 200, true, 1},
      {"INPUT_TRANSFORM_L",
       C::INTERNAL,
       false,
       "type",
       "COMPILE_TIME",
       "DYNAMIC",
       false,
       {},
       false,
       0},
      {"INPUT_PARAMETER",
       C::INTERNAL,
       false,
       "position",
       "DYNAMIC_FULL",
       "STATIC",
       false,
       {},
       false,
       0},
      {"VALUE", C::INTERNAL, false, "value", "DYNAMIC_FULL", "DYNAMIC", true, {}, false, 0},
      {"ALIAS", C::INTERNAL, false, "feature", "DYNAMIC_FULL", "DYNAMIC", true, {}, false, 0},
      {"VERSION", C::METADATA, false, "", "", "DYNAMIC", true, 500, true, 1},
      {"UDF", C::CORE_FUNCTIONS, true, "param_names signatures impl_dialects impl_sqls",
       "DYNAMIC_FULL DYNAMIC_FULL DYNAMIC_FULL DYNAMIC_FULL", "DYNAMIC", false, 500, true, 1},
      {"VARIANT", C::CORE_FUNCTIONS, true, "base origin replacement",
       "DYNAMIC_FULL DYNAMIC_FULL DYNAMIC_FULL", "DYNAMIC", false, 300, true, 2},
      {"MACRO", C::CORE_FUNCTIONS, true, "base inputs", "DYNAMIC_FULL DYNAMIC_FULL", "DYNAMIC",
       false, 400, true, 1},
      {"POTENTIAL-MACRO-OR-UDF",
       C::INTERNAL,
       true,
       "function",
       "DYNAMIC_FULL",
       "DYNAMIC",
       false,
       {},
       false,
       0},
      {"PREPARED_STATEMENT", C::METADATA, true, "base inputs positions logging_level",
       "DYNAMIC_FULL DYNAMIC_FULL DYNAMIC_FULL DYNAMIC_FULL", "DYNAMIC", false, 200, true, 0},
      {"EVAL_CONST",
       C::METAPROGRAMMING,
       true,
       "formula type",
       "DYNAMIC_FULL DYNAMIC_FULL",
       "DYNAMIC",
       false,
       {},
       true,
       0},
  };
  // The table lists part of the registry. The loop keeps the registered names that the table
  // knows, in registry order, so functions registered in between do not disturb the test, while a
  // swap of two listed ones does.
  const auto functions = dm::get_function_registry()->functions();
  std::vector<std::string> order;
  for (const auto& [name, config] : *functions) {
    if (std::any_of(cases.begin(), cases.end(), [&](const Case& c) { return name == c.name; }))
      order.push_back(name);
  }
  // Must stop the test on a mismatch: the loop below indexes order by the table's positions and
  // dereferences the result of find without testing it.
  ASSERT_EQ(order.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(order[i], c.name);
    const dm::FunctionConfigPtr fn = *functions->find(c.name);
    EXPECT_EQ(fn->category, c.category) << c.name;
    EXPECT_EQ(fn->has_operator_form, c.operator_form) << c.name;
    EXPECT_EQ(positions_text(*fn), c.positions) << c.name;
    EXPECT_EQ(kinds_text(*fn), c.kinds) << c.name;
    EXPECT_EQ(lumora::shared::enum_name(fn->inference_mode), c.inference) << c.name;
    // Every entry has the generic key; only the three that compile by themselves fill it.
    const dm::TemplateSlot* slot = fn->templates.find(LanguageEnum::SQL);
    // The slot has to exist even where it holds nothing: an empty slot is a std::monostate, and
    // the next line dereferences the pointer to look at it.
    ASSERT_TRUE(slot) << c.name;
    EXPECT_EQ(!std::holds_alternative<std::monostate>(*slot), c.sql) << c.name;
    // A field of the rows a TRANSFORM reads is a column on the tree road, without a template.
    const bool tree_column = std::string_view(c.name) == "INPUT_TRANSFORM_L";
    // Expected true for VALUE, ALIAS and VERSION, which have a template as well, and for
    // INPUT_TRANSFORM_L, which has a builder alone.
    EXPECT_EQ(static_cast<bool>(fn->sqlglot_builder), c.sql || tree_column) << c.name;
    EXPECT_EQ(fn->doc.has_value(), c.documented) << c.name;
    // The order can be read only where documentation exists. EVAL_CONST shows the case between: it
    // is documented and still has no display order.
    if (fn->doc) {
      EXPECT_EQ(fn->doc->display_order, c.display_order) << c.name;
    }
    EXPECT_EQ(fn->authored_slt_playgrounds.size(), c.playgrounds) << c.name;
  }
}

TEST(CoreFunctions, Signatures) {
  const auto functions = dm::get_function_registry()->functions();
  // Dereferences the lookup directly, so a name passed here must be registered.
  const auto record = [&](const char* name) { return *functions->find(name); };
  const dm::FunctionConfigPtr entity = record("ENTITY");
  ASSERT_EQ(entity->signatures.size(), 1u);
  EXPECT_EQ(entity->signatures[0].first, dm::SignatureKey{DataTypeEnum::ENTITY});
  // A numbered parameter: a BIGINT position standing for any scalar type, in group order.
  std::vector<dm::SignatureKey> keys;
  // Vector equality compares position by position, so this checks the order of the eight
  // signatures as well as their content; a reordered group fails even when no type is missing.
  for (const auto& [key, value] : record("INPUT_PARAMETER")->signatures) keys.push_back(key);
  std::vector<dm::SignatureKey> expected;
  for (DataTypeEnum t :
       {DataTypeEnum::BIGINT, DataTypeEnum::DOUBLE, DataTypeEnum::DECIMAL, DataTypeEnum::VARCHAR,
        DataTypeEnum::BOOLEAN, DataTypeEnum::DATE, DataTypeEnum::JSON, DataTypeEnum::ROW})
    expected.push_back({DataTypeEnum::BIGINT, t});
  EXPECT_EQ(keys, expected);
  // These four are registered with no signatures at all, which is a different state from ENTITY's
  // single one.
  for (const char* name : {"INPUT", "INPUT_TRANSFORM_L", "VERSION", "UDF"})
    EXPECT_TRUE(record(name)->signatures.empty()) << name;
  // Only the logging level of a prepared statement is optional.
  const auto& params = record("PREPARED_STATEMENT")->doc->signatures.at(0).parameters;
  // One comparison checks both directions: logging_level must be optional, and another parameter
  // marked optional fails too, with its name in the message.
  for (const dm::DocParam& p : params) EXPECT_EQ(p.optional, p.name == "logging_level") << p.name;
  EXPECT_EQ(params.back().type, "FEATURE");
  // The version note names the package version.
  EXPECT_NE(record("VERSION")->doc->notes.at(0).find(std::string("(currently `") +
                                                     lumora::version() + "`)"),
            std::string::npos);
}

// VALUE and ALIAS are exactly their argument; no wrapper of their own.
TEST(CoreFunctions, ValueAndAliasAreTheirArgument) {
  const dm::TypePtr boolean = dm::make_scalar("BOOLEAN");
  // G is a computed feature and not a column, so the alias A has to bring in G's whole expression.
  // V reads a column and L a literal, the other two kinds of argument tested here.
  const Query q(
      {{"c1", boolean}, {"c2", boolean}},
      {{"G",
        "AND",
        {{"expr1", dm::Expression::Identifier("c1")}, {"expr2", dm::Expression::Identifier("c2")}},
        boolean},
       {"V", "VALUE", {{"value", dm::Expression::Identifier("c1")}}, boolean},
       {"L", "VALUE", {{"value", dm::Expression::LiteralBigint(42)}}, dm::make_scalar("BIGINT")},
       {"A", "ALIAS", {{"feature", dm::Expression::Identifier("G")}}, boolean}});
  // Both emitters' expected texts for one feature in one language; the tests name the feature
  // because this query defines four.
  struct Case {
    const char* feature;
    LanguageEnum language;
    const char* tree;
    const char* templ;
  };
  const std::vector<Case> cases = {
      {"V", LanguageEnum::DUCKDB, "\"c1\"", "\"c1\""},
      {"V", LanguageEnum::TRINO, "\"c1\"", "\"c1\""},
      {"L", LanguageEnum::BIGQUERY, "42", "42"},
      {"A", LanguageEnum::DUCKDB, "(\"c1\" AND \"c2\")", "(\"c1\" AND \"c2\")"},
      {"A", LanguageEnum::DATAFUSION, "(\"c1\" AND \"c2\")", "(\"c1\" AND \"c2\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(q.tree_sql(c.feature, c.language), c.tree) << c.feature;
    EXPECT_EQ(q.template_sql(c.feature, c.language), c.templ) << c.feature;
  }
}

// VERSION: the version row cast to its row type; reloaded_at is NULL off a workstation.
TEST(CoreFunctions, VersionRowInEveryDialect) {
  const dm::TypePtr varchar = dm::make_scalar("VARCHAR");
  const Query q(
      {}, {{"F", "VERSION", {}, dm::make_row({{"version", varchar}, {"reloaded_at", varchar}})}});
  // The package version is read at run time and quoted here as an SQL string, so a new version
  // number needs no edit in the expected texts.
  const std::string v = std::string("'") + lumora::version() + "'";
  struct Case {
    LanguageEnum language;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {LanguageEnum::DUCKDB,
       "CAST(ROW(" + v + ", NULL) AS STRUCT(\"version\" TEXT, \"reloaded_at\" TEXT))"},
      {LanguageEnum::TRINO,
       "CAST(ROW(" + v + ", NULL) AS ROW(version VARCHAR, reloaded_at VARCHAR))"},
      {LanguageEnum::BIGQUERY,
       "CAST(STRUCT(" + v + ", NULL) AS STRUCT<version STRING, reloaded_at STRING>)"},
      {LanguageEnum::DATAFUSION,
       "CAST(named_struct('version', " + v +
           ", 'reloaded_at', NULL) AS STRUCT<\"version\" VARCHAR, \"reloaded_at\" VARCHAR>)"},
  };
  // The exact text is compared for the tree road alone; the template road is checked by its value
  // in DuckDB just below, where a different spelling of the same row may pass.
  for (const Case& c : cases) EXPECT_EQ(q.tree_sql("F", c.language), c.expected);
  // The row as DuckDB prints it, with the version bare. This part expects the NULL form of
  // reloaded_at, so it has to run before is_dev is switched on.
  const std::string row =
      std::string("{'version': ") + lumora::version() + ", 'reloaded_at': NULL}";
  EXPECT_EQ(catalogue_test::run_duckdb(q.tree_sql("F", LanguageEnum::DUCKDB)), row);
  EXPECT_EQ(catalogue_test::run_duckdb(q.template_sql("F", LanguageEnum::DUCKDB)), row);
  // On a development workstation the row carries the time the application became ready,
  // read anew on every call.
  auto& dev = lumora::shared::settings().is_dev;
  // is_dev belongs to the process-wide settings, so the old value is kept and put back at the end;
  // otherwise tests that run later in the same process would see a workstation.
  const bool was_dev = dev.load();
  dev.store(true);
  // Has to come before the time is read: the next statement formats the moment recorded here, and
  // the SQL must carry that same moment.
  lumora::shared::mark_application_ready();
  const std::string ready =
      lumora::shared::format_utc_timestamp(lumora::shared::application_ready_at_unix());
  const std::string dev_row =
      std::string("{'version': ") + lumora::version() + ", 'reloaded_at': '" + ready + "'}";
  EXPECT_EQ(catalogue_test::run_duckdb(q.tree_sql("F", LanguageEnum::DUCKDB)), dev_row);
  EXPECT_EQ(catalogue_test::run_duckdb(q.template_sql("F", LanguageEnum::DUCKDB)), dev_row);
  // On Trino the row is not run, so it is enough that the quoted time occurs somewhere in the SQL.
  EXPECT_NE(q.tree_sql("F", LanguageEnum::TRINO).find("'" + ready + "'"), std::string::npos);
  // The checks above are EXPECTs, which do not leave the function when they fail, so a failed
  // comparison still reaches this restore.
  dev.store(was_dev);
}

// The metaprogramming entries carry only their parameter names and stay out of listings.
TEST(MetaprogrammingFunctions, RecordsAreNotPublic) {
  struct Case {
    const char* name;
    FunctionCategoryEnum category;
    const char* positions;
  };
  for (const Case& c :
       std::vector<Case>{{"EVAL_AS_LITERAL", FunctionCategoryEnum::METAPROGRAMMING, "expr"},
                         {"CONST_DEFINITION", FunctionCategoryEnum::INTERNAL, "name value"}}) {
    const dm::FunctionConfigPtr fn = dm::get_function_registry()->get_function(c.name);
    // Ends the test for an unregistered name, since the lines below dereference the pointer.
    ASSERT_TRUE(fn) << c.name;
    EXPECT_EQ(fn->category, c.category);
    EXPECT_EQ(positions_text(*fn), c.positions);
    EXPECT_TRUE(fn->has_operator_form);
    EXPECT_FALSE(fn->sqlglot_builder);
    // The generic SQL key is present but holds std::monostate. With no builder either, neither
    // emitter has anything of its own for these two entries.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*fn->templates.find(LanguageEnum::SQL)));
    EXPECT_FALSE(dm::is_function_public(*fn)) << c.name;
  }
}

}  // namespace
