// The window chapter of the catalogue: its entries, their documentation, and the SQL that
// window calls compile to on each dialect and emitter (DuckDB's results are checked by the
// catalogue's example runner and the end-to-end cases).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/components/orchestrator/orchestrator.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/model/dependencies.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/text.hpp"
#include "pycompat/value.hpp"
#include "support/compile_outcome.hpp"
#include "support/sql_guard.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace inference = lumora::translator::inference;
namespace shared = lumora::shared;
using pycompat::Value;
using shared::LanguageEnum;
using shared::SqlEmitter;

const dm::FunctionRegistry& registry() { return dm::get_global_function_registry(); }

std::vector<std::string> window_names(bool operators) {
  std::vector<std::string> names;
  const auto add = [&](const std::string& name) {
    if (name.starts_with("WF_")) names.push_back(name);
  };
  if (operators) {
    for (const auto& [name, config] : registry().operator_map()) add(name);
  } else {
    for (const auto& [name, config] : registry().function_map()) add(name);
  }
  return names;
}

TEST(WindowEntries, RegisteredInCatalogueOrderWithTheirDepartures) {
  const std::vector<std::string> functions = window_names(false);
  const std::vector<std::string> operators = window_names(true);
  ASSERT_EQ(functions.size(), 42U);
  ASSERT_EQ(operators.size(), 42U);
  EXPECT_EQ(functions.front(), "WF_LEAD");
  EXPECT_EQ(functions[3], "WF_RANK_DENSE");
  EXPECT_EQ(functions[33], "WF_NTH_VALUE");
  EXPECT_EQ(functions[34], "WF_PRODUCT");
  EXPECT_EQ(functions.back(), "WF_STRING_AGG");
  for (std::size_t i = 0; i < functions.size(); ++i) EXPECT_EQ(operators[i], functions[i] + "_OP");

  for (const char* alias : {"WF_ARBITRARY", "WF_ARG_MIN", "WF_ARG_MAX"}) {
    EXPECT_TRUE(registry().is_function_registered_or_alias(alias)) << alias;
  }
  EXPECT_EQ(registry().get_canonical_function_name("WF_ARG_MAX"), "WF_MAX_BY");

  const auto fn = [](const char* name) { return registry().get_function(name); };
  EXPECT_FALSE(dm::is_function_public(*fn("WF_LEAD")));
  EXPECT_TRUE(fn("WF_APPROX_DISTINCT")->doc->has_tag(dm::Tag::NO_EXAMPLES));
  EXPECT_FALSE(fn("WF_SUM")->doc->has_tag(dm::Tag::NO_EXAMPLES));
  EXPECT_TRUE(fn("WF_MIN_BY")->denylist.has_value());
  EXPECT_EQ(fn("WF_MEDIAN")->linked_operators, std::vector<std::string>{"WF_MEDIAN_OP"});
  EXPECT_EQ(fn("WF_MEDIAN")->templates.size(), 1U);
  EXPECT_EQ(fn("WF_LEAD")->templates.size(), 4U);
  EXPECT_EQ(fn("WF_LEAD")->positions->size(), 14U);
  const auto op = [](const char* name) { return *registry().operator_map().find(name); };
  EXPECT_EQ(op("WF_MAX_BY_OP")->linked_functions, std::vector<std::string>{"WF_MAX_BY"});
  EXPECT_TRUE(op("WF_SUM_OP")->linked_functions.empty());
  EXPECT_EQ(op("WF_RANK_DENSE_OP")->category,
            shared::FunctionCategoryEnum::WINDOW_FUNCTION_NUMBERING);
  EXPECT_EQ(op("WF_STRING_AGG_OP")->doc->display_order, 680);
  EXPECT_EQ(op("WF_LEAD_OP")->doc->see_also,
            std::vector<std::string>{"[OVER clause](/docs/omrel/syntax_reference/over_clause)"});
  // The third MIN_BY example is headed by a label.
  const dm::ExampleList& examples = op("WF_MIN_BY_OP")->examples;
  ASSERT_EQ(examples.size(), 4U);
  EXPECT_EQ(std::get<dm::ExamplesLabel>(examples[2]).name, "num_values");
}

// Every function entry reads the same 14 positions, five of them as arrays.
TEST(WindowEntries, PositionsAndEvaluationKinds) {
  const dm::FunctionConfigPtr lead = registry().get_function("WF_LEAD");
  ASSERT_TRUE(lead->positions && lead->evaluation_kind);
  const std::vector<std::string>& positions = *lead->positions;
  EXPECT_EQ(positions.front(), "expressions");
  EXPECT_EQ(positions.back(), "nulls_handling");
  const auto& kinds = *lead->evaluation_kind;
  ASSERT_EQ(kinds.size(), positions.size());
  std::vector<std::size_t> arrays;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == shared::EvaluationKindEnum::DYNAMIC_ARRAY) arrays.push_back(i);
  }
  EXPECT_EQ(arrays, (std::vector<std::size_t>{0, 4, 5, 6, 7}));
  for (const std::string& name : window_names(false)) {
    const dm::FunctionConfigPtr fn = registry().get_function(name);
    EXPECT_EQ(fn->positions, lead->positions) << name;
    EXPECT_EQ(fn->evaluation_kind, lead->evaluation_kind) << name;
    EXPECT_EQ(fn->inference_mode, shared::InferenceModeEnum::DYNAMIC) << name;
    EXPECT_TRUE(fn->sqlglot_builder) << name;
  }
}

// A call is typed by the result rule its record names; a record naming none, or a rule
// the typing does not know, would leave every call of it untyped at request time.
TEST(WindowEntries, EveryAggregateAndWindowNamesAKnownResultRule) {
  const std::span<const std::string_view> rules = inference::result_rules();
  std::size_t checked = 0;
  for (const auto& [name, fn] : registry().function_map()) {
    if (!name.starts_with("WF_") && !name.starts_with("AGG_")) continue;
    ++checked;
    ASSERT_TRUE(fn->result_rule) << name;
    EXPECT_NE(std::find(rules.begin(), rules.end(), *fn->result_rule), rules.end())
        << name << ": " << *fn->result_rule;
    if (name.starts_with("AGG_")) {
      EXPECT_FALSE(fn->window_argument_counts) << name;
    }
  }
  EXPECT_GT(checked, 0U);
}

// A call is typed by the type rule its record names: an id the rule table does not hold
// would refuse every call of the function, and a rule no record names is dead. The
// aggregate and window records name the rule of their kind, which types them from their
// result rule.
TEST(CatalogueRecords, EveryInferenceRuleIsKnownAndEveryRuleIsNamed) {
  std::set<std::string_view> named;
  for (const auto& [name, fn] : registry().function_map()) {
    if (name.starts_with("WF_")) {
      EXPECT_EQ(fn->inference_rule, "window") << name;
    }
    if (name.starts_with("AGG_")) {
      EXPECT_EQ(fn->inference_rule, "aggregate") << name;
    }
    if (!fn->inference_rule) continue;
    EXPECT_NE(inference::find_inference_rule(*fn->inference_rule), nullptr)
        << name << ": " << *fn->inference_rule;
    named.insert(*fn->inference_rule);
  }
  for (const inference::NamedRule& rule : inference::inference_handlers())
    EXPECT_TRUE(named.contains(rule.name)) << rule.name;
}

// A feature's direct dependencies are found by the rule its function's record names; an
// id the rule table does not hold would refuse every feature defined by the function.
TEST(CatalogueRecords, EveryDependencyRuleIsKnown) {
  std::size_t named = 0;
  for (const auto& [name, fn] : registry().function_map()) {
    if (!fn->dependency_rule) continue;
    ++named;
    EXPECT_TRUE(lumora::translator::is_dependency_rule(*fn->dependency_rule))
        << name << ": " << *fn->dependency_rule;
  }
  EXPECT_GT(named, 0U);
}

TEST(WindowDocumentation, DisplayNamesAndDiagrams) {
  const std::string over =
      " OVER ([PARTITION BY expr [, ...]] [ORDER BY sort_item [, ...]] [ROWS|RANGE|GROUPS frame])";
  struct Case {
    const char* op;
    const char* display;
    const char* diagram_head;  // the text diagram up to its OVER text
  };
  const std::vector<Case> cases = {
      {"WF_RANK_DENSE_OP", "DENSE_RANK() OVER ...", "DENSE_RANK() [WITHIN (WHERE condition)]"},
      {"WF_LAG_OP", "LAG() OVER ...",
       "LAG(expr [, offset [, default_value]]) [WITHIN (WHERE condition)]"},
      {"WF_NTILE_OP", "NTILE() OVER ...", "NTILE(expr) [WITHIN (WHERE condition)]"},
      {"WF_MIN_BY_OP", "MIN_BY() OVER ...",
       "MIN_BY(expr, key) [FILTER (WHERE condition) | WITHIN (WHERE condition)]"},
      {"WF_COUNT_OP", "COUNT() OVER ...",
       "COUNT([DISTINCT] expr | *) [FILTER (WHERE condition) | WITHIN (WHERE condition)]"},
      {"WF_BOOL_AND_OP", "BOOL_AND() OVER ...",
       "BOOL_AND(expr) [FILTER (WHERE condition) | WITHIN (WHERE condition)]"},
  };
  const auto op = [](const char* name) { return *registry().operator_map().find(name); };
  for (const Case& c : cases) {
    EXPECT_EQ(op(c.op)->display_name, c.display);
    EXPECT_EQ(op(c.op)->doc->text_diagram, c.diagram_head + over);
  }
  const std::string railroad = *op("WF_RANK_DENSE_OP")->doc->railroad_diagram;
  EXPECT_TRUE(
      railroad.starts_with("\nDiagram(\n  Sequence(\n    Terminal(\"DENSE_RANK\"),\n"
                           "    Terminal(\"(\"),Terminal(\")\"),\n"));
  EXPECT_TRUE(railroad.ends_with("    Terminal(\")\"),\n  )\n)"));
  EXPECT_NE(op("WF_CORR_OP")
                ->doc->railroad_diagram->find(
                    "Terminal(\"(\"),NonTerminal('expr_y'), Terminal(','), NonTerminal('expr_x'),"
                    "Terminal(\")\"),"),
            std::string::npos);
}

// The builder's own dialect gates, which stand behind the availability lists: a call whose
// only argument is the column c1 and whose other positions are empty.
TEST(WindowBuilder, DialectGates) {
  // The tree's SQL, or "CODE: message" of the refusal.
  const auto tree_of = [](const char* function, LanguageEnum language, int arguments = 1) {
    std::vector<std::pair<std::string, dm::ExprPtr>> params;
    for (const std::string& position : *registry().get_function(function)->positions) {
      std::vector<dm::ExprPtr> args;
      for (int i = 1; i <= arguments; ++i) {
        args.push_back(
            dm::Expression::Identifier("c" + std::to_string(i), dm::make_scalar("BIGINT")));
      }
      params.emplace_back(position, position == "expressions" ? dm::ArrayExpr(std::move(args))
                                                              : dm::Expression::Empty());
    }
    const catalogue_test::Query query(
        {{"c1", dm::make_scalar("BIGINT")}, {"c2", dm::make_scalar("BIGINT")}},
        {{"F", function, params, dm::make_scalar("BIGINT")}});
    // Past the availability lists, which refuse these calls first.
    const shared::SkipFunctionAvailability skip;
    std::string sql;
    const std::string error =
        catalogue_test::user_error_of([&] { sql = query.tree_sql("F", language); });
    return sql.empty() ? error : sql;
  };
  const auto tree_error = tree_of;
  EXPECT_EQ(tree_error("WF_MEDIAN", LanguageEnum::BIGQUERY),
            "WINDOW-NOT-SUPPORTED-DIALECT: MEDIAN() OVER ... is only available on DuckDB and "
            "Trino; got BIGQUERY when defining feature F.");
  // Trino is admitted: its own forms of the DuckDB-only aggregates.
  // Trino's approx_percentile is no median: the window's values are sorted and interpolated
  // among, as the aggregate does.
  EXPECT_EQ(tree_of("WF_MEDIAN", LanguageEnum::TRINO),
            "CAST(element_at(ARRAY_SORT(ARRAY_AGG(CAST(\"c1\" AS DOUBLE)) OVER ()), "
            "CAST(FLOOR(((0.5) * (NULLIF(COUNT(CAST(\"c1\" AS DOUBLE)) OVER (), 0) - 1))) AS "
            "BIGINT) + 1) + (((0.5) * (NULLIF(COUNT(CAST(\"c1\" AS DOUBLE)) OVER (), 0) - 1)) - "
            "FLOOR(((0.5) * (NULLIF(COUNT(CAST(\"c1\" AS DOUBLE)) OVER (), 0) - 1)))) * "
            "(element_at(ARRAY_SORT(ARRAY_AGG(CAST(\"c1\" AS DOUBLE)) OVER ()), "
            "CAST(CEIL(((0.5) * (NULLIF(COUNT(CAST(\"c1\" AS DOUBLE)) OVER (), 0) - 1))) AS "
            "BIGINT) + 1) - element_at(ARRAY_SORT(ARRAY_AGG(CAST(\"c1\" AS DOUBLE)) OVER ()), "
            "CAST(FLOOR(((0.5) * (NULLIF(COUNT(CAST(\"c1\" AS DOUBLE)) OVER (), 0) - 1))) AS "
            "BIGINT) + 1)) AS BIGINT)");
  EXPECT_EQ(
      tree_of("WF_QUANTILE_DISC", LanguageEnum::TRINO, 2),
      "CAST(element_at(ARRAY_SORT(ARRAY_AGG(\"c1\") OVER ()), GREATEST(CAST(CEIL((CAST(\"c2\" "
      "AS DOUBLE)) * NULLIF(COUNT(\"c1\") OVER (), 0)) AS BIGINT), 1)) AS BIGINT)");
  EXPECT_EQ(tree_of("WF_PRODUCT", LanguageEnum::TRINO),
            "reduce_agg(\"c1\", CAST(1 AS BIGINT), (a, b) -> a * b, (a, b) -> a * b) OVER ()");

  // Trino's STRING_AGG would have to order its values inside the windowed call.
  EXPECT_EQ(tree_error("WF_STRING_AGG", LanguageEnum::TRINO, 2),
            "WINDOW-ORDERED-AGGREGATE-NOT-SUPPORTED-DIALECT: STRING_AGG() OVER (...) cannot "
            "collect its values in order on Trino, which takes no ORDER BY inside a windowed "
            "aggregate, when defining feature F.");

  EXPECT_EQ(tree_error("WF_MAX_BY", LanguageEnum::DATAFUSION),
            "WINDOW-MAX-MIN-BY-NOT-SUPPORTED-DIALECT: MAX_BY() OVER ... is not available on "
            "DataFusion 50.3; got DATAFUSION when defining feature F.");
}

// --- the SQL of window calls through the request entry

class WindowSql : public ::testing::Test {
 protected:
  void SetUp() override { lumora::orchestrator::install_translator_services(); }
  void TearDown() override { shared::reset_context_vars(); }

  // The request's SQL with runs of blanks squeezed to one, or "error CODE"; with `record`, a
  // BigQuery or DataFusion text is also handed to the dialect parser check.
  static std::string sql(const std::string& definition, LanguageEnum language, SqlEmitter emitter,
                         bool record = false) {
    const std::string query = "WITH K := INPUT(BIGINT), V := INPUT(BIGINT), F := " + definition +
                              " SELECT F FOR (K, V) := BIND_COLUMNS(k, v FROM CSV(k,v\n1,2\n3,4))";
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"window", "local", Value()});
    try {
      const Value response = lumora::orchestrator::query_lu_helper(
          {.query = query, .language = language, .emitter = emitter, .reference = "default"});
      const std::string text = lumora::testing_support::default_sql(response);
      if (record) lumora::testing_support::record_dialect_text(language, query, text);
      std::string out;
      for (char ch : text) {
        const bool blank = ch == ' ' || ch == '\n' || ch == '\t';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : ch;
      }
      return out;
    } catch (const shared::LumoraError& e) {
      return "error " + e.code();
    }
  }
};

TEST_F(WindowSql, PredicatesNullsAndCastsPerDialect) {
  struct Case {
    const char* definition;
    LanguageEnum language;
    std::optional<SqlEmitter> emitter;  // both when none
    const char* expected;               // a piece of the SQL, or "error CODE"
  };
  using L = LanguageEnum;
  constexpr auto tree = SqlEmitter::SQLGLOT;
  constexpr auto text = SqlEmitter::JINJA;
  const std::vector<Case> cases = {
      // DuckDB writes a FILTER clause and casts the whole expression.
      {"SUM(V) FILTER (WHERE K > 1) OVER (ORDER BY K)", L::DUCKDB, tree,
       R"(CAST(SUM("V") FILTER(WHERE "K" > 1) OVER (ORDER BY "K") AS BIGINT))"},
      {"SUM(V) FILTER (WHERE K > 1) OVER (ORDER BY K)", L::DUCKDB, text,
       R"(CAST(SUM("V") FILTER (WHERE ("K" > 1) ) OVER ( ORDER BY "K") AS BIGINT))"},
      // Trino and BigQuery fold the condition into the value.
      {"SUM(V) FILTER (WHERE K > 1) OVER (ORDER BY K)", L::TRINO, tree,
       R"(SUM(IF("K" > 1, "V", NULL)) OVER (ORDER BY "K"))"},
      {"SUM(V) FILTER (WHERE K > 1) OVER (ORDER BY K)", L::BIGQUERY, tree,
       "SUM(IF(`K` > 1, `V`, NULL)) OVER (ORDER BY `K` NULLS LAST)"},
      {"SUM(V) FILTER (WHERE K > 1) OVER (ORDER BY K)", L::BIGQUERY, text,
       "SUM(IF( (`K` > 1) , `V`, NULL)) OVER ( ORDER BY `K` NULLS LAST)"},
      // DataFusion takes no FILTER clause on a window call, nor has it IF: folded as CASE WHEN
      // on both roads, the template writing the tree's text.
      {"SUM(V) FILTER (WHERE K > 1) OVER (ORDER BY K)", L::DATAFUSION, std::nullopt,
       R"(cast(sum(case when "k" > 1 then "v" else null end) over (order by "k") as bigint))"},
      {"LAG(V) OVER (ORDER BY K)", L::DATAFUSION, tree, R"(cast(lag("v") over (order by "k")"},
      // Trino's ANY_VALUE is recent: both roads name its ARBITRARY, the template road as the
      // tree road, where it wrote ANY_VALUE.
      {"ANY_VALUE(V) OVER (ORDER BY K)", L::TRINO, std::nullopt, R"(ARBITRARY("V") OVER ()"},
      {"ANY_VALUE(V) WITHIN (WHERE K > 1) OVER (ORDER BY K)", L::TRINO, std::nullopt,
       R"(THEN ARBITRARY("V") OVER ()"},
      // Nor has it ANY_VALUE or COUNT_IF: both roads write FIRST_VALUE and a counted CASE.
      {"ANY_VALUE(V) OVER (ORDER BY K)", L::DATAFUSION, std::nullopt, R"(cast(first_value("v")"},
      {"COUNT_IF(V > 2) OVER (ORDER BY K)", L::DATAFUSION, std::nullopt, R"(count(case when)"},
      // A counted star under a folded condition counts IF(condition, 1, NULL).
      {"COUNT(*) FILTER (WHERE K > 1) OVER (ORDER BY K)", L::TRINO, tree,
       R"(COUNT(IF("K" > 1, 1, NULL)) OVER)"},
      {"COUNT(*) FILTER (WHERE K > 1) OVER (ORDER BY K)", L::DATAFUSION, std::nullopt,
       R"(count(case when "k" > 1 then 1 else null end) over)"},
      // COUNT_IF counts the kept rows whose condition holds: 0 over a frame that keeps none.
      {"COUNT_IF(V > 2) FILTER (WHERE K > 1) OVER (ORDER BY K)", L::TRINO, tree,
       R"(COUNT(IF("K" > 1, IF("V" > 2, 1, NULL), NULL)) OVER)"},
      // WITHIN partitions by its condition first; the DuckDB cast encloses the CASE, the
      // DataFusion cast sits inside it.
      {"LAG(V) WITHIN (WHERE K > 1) OVER (PARTITION BY V ORDER BY K)", L::DUCKDB, tree,
       R"(CAST(CASE WHEN "K" > 1 THEN LAG("V") OVER (PARTITION BY "K" > 1, "V" ORDER BY "K") END AS BIGINT))"},
      {"LAG(V) WITHIN (WHERE K > 1) OVER (ORDER BY K)", L::DATAFUSION, tree,
       R"(case when "k" > 1 then cast(lag("v") over (partition by "k" > 1 order by "k")"},
      {"LAG(V) WITHIN (WHERE K > 1) OVER (ORDER BY K)", L::TRINO, text,
       R"(THEN LAG("V") OVER (PARTITION BY ("K" > 1) ORDER BY "K") END)"},
      // NULLS handling, frames, DISTINCT.
      {"LAG(V, 1 IGNORE NULLS) OVER (ORDER BY K)", L::DUCKDB, std::nullopt,
       "LAG(\"V\", 1 IGNORE NULLS)"},
      // Trino writes the NULLS handling after the call's parentheses, BigQuery inside them;
      // BigQuery takes none on LAG or LEAD and no GROUPS frame, refused on both roads.
      {"FIRST_VALUE(V RESPECT NULLS) OVER (ORDER BY K)", L::TRINO, std::nullopt,
       R"(FIRST_VALUE("V") RESPECT NULLS OVER)"},
      {"LEAD(V, 1 IGNORE NULLS) WITHIN (WHERE K > 1) OVER (ORDER BY K)", L::TRINO, std::nullopt,
       R"(THEN LEAD("V", 1) IGNORE NULLS OVER (PARTITION BY)"},
      {"LAST_VALUE(V IGNORE NULLS) OVER (ORDER BY K)", L::BIGQUERY, std::nullopt,
       "LAST_VALUE(`V` IGNORE NULLS) OVER ("},
      {"LAG(V IGNORE NULLS) OVER (ORDER BY K)", L::BIGQUERY, std::nullopt,
       "error WINDOW-NULLS-HANDLING-NOT-SUPPORTED-DIALECT"},
      {"LEAD(V, 1 RESPECT NULLS) OVER (ORDER BY K)", L::BIGQUERY, std::nullopt,
       "error WINDOW-NULLS-HANDLING-NOT-SUPPORTED-DIALECT"},
      {"SUM(V) OVER (ORDER BY K GROUPS BETWEEN 1 PRECEDING AND CURRENT ROW)", L::BIGQUERY,
       std::nullopt, "error WINDOW-FRAME-NOT-SUPPORTED-DIALECT"},
      {"SUM(V) OVER (ORDER BY K GROUPS BETWEEN 1 PRECEDING AND CURRENT ROW)", L::TRINO,
       std::nullopt, "GROUPS BETWEEN 1 PRECEDING AND CURRENT ROW)"},
      // BigQuery measures a RANGE offset from a numeric key only: over a TIMESTAMP or a DATE
      // key it is refused on both roads, where a frame without an offset takes any key.
      {"SUM(V) OVER (ORDER BY CAST(CAST(K AS VARCHAR) AS TIMESTAMP) RANGE BETWEEN INTERVAL '12 "
       "hours' PRECEDING AND CURRENT ROW)",
       L::BIGQUERY, std::nullopt, "error WINDOW-FRAME-NOT-SUPPORTED-DIALECT"},
      {"SUM(V) OVER (ORDER BY CAST(CAST(K AS VARCHAR) AS DATE) RANGE BETWEEN CURRENT ROW AND 1 "
       "FOLLOWING)",
       L::BIGQUERY, std::nullopt, "error WINDOW-FRAME-NOT-SUPPORTED-DIALECT"},
      {"SUM(V) OVER (ORDER BY CAST(CAST(K AS VARCHAR) AS TIMESTAMP) RANGE BETWEEN UNBOUNDED "
       "PRECEDING AND CURRENT ROW)",
       L::BIGQUERY, std::nullopt, "RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)"},
      {"SUM(V) OVER (ORDER BY K RANGE BETWEEN 1 PRECEDING AND CURRENT ROW)", L::BIGQUERY,
       std::nullopt, "NULLS LAST RANGE BETWEEN 1 PRECEDING AND CURRENT ROW)"},
      // BigQuery and DataFusion take a constant frame offset only; DuckDB reads one per row.
      {"SUM(V) OVER (ORDER BY K ROWS BETWEEN V PRECEDING AND CURRENT ROW)", L::BIGQUERY,
       std::nullopt, "error WINDOW-FRAME-NOT-SUPPORTED-DIALECT"},
      {"SUM(V) OVER (ORDER BY K RANGE BETWEEN CURRENT ROW AND K + 1 FOLLOWING)", L::DATAFUSION,
       std::nullopt, "error WINDOW-FRAME-NOT-SUPPORTED-DIALECT"},
      {"SUM(V) OVER (ORDER BY K ROWS BETWEEN V PRECEDING AND CURRENT ROW)", L::DUCKDB, std::nullopt,
       R"(ROWS BETWEEN "V" PRECEDING AND CURRENT ROW)"},
      {"SUM(V) OVER (ORDER BY K ROWS BETWEEN 2 PRECEDING AND CURRENT ROW)", L::DATAFUSION,
       std::nullopt, "rows between 2 preceding and current row)"},
      // DataFusion reads a frame offset only as a number written out: a constant formula of
      // integers is folded to it on both roads, where cast(1 + 1 as bigint) was written.
      {"SUM(V) OVER (ORDER BY K ROWS BETWEEN 1 + 1 PRECEDING AND (1) FOLLOWING)", L::DATAFUSION,
       std::nullopt, "rows between 2 preceding and 1 following)"},
      {"SUM(V) OVER (ORDER BY K RANGE BETWEEN -(-2) PRECEDING AND ABS(-3) FOLLOWING)",
       L::DATAFUSION, std::nullopt, "range between 2 preceding and 3 following)"},
      {"SUM(V) OVER (ORDER BY K ROWS BETWEEN 1 + 1 PRECEDING AND CURRENT ROW)", L::DUCKDB,
       std::nullopt, "ROWS BETWEEN CAST(1 + 1 AS BIGINT) PRECEDING AND CURRENT ROW)"},
      {"SUM(V) OVER (ORDER BY CAST(CAST(K AS VARCHAR) AS TIMESTAMP) RANGE BETWEEN INTERVAL '12 "
       "hours' PRECEDING AND CURRENT ROW)",
       L::TRINO, tree, "RANGE BETWEEN INTERVAL '0 12:0:0.0' DAY TO SECOND PRECEDING"},
      {"SUM(V) OVER (ORDER BY K ROWS BETWEEN 1 PRECEDING AND UNBOUNDED FOLLOWING)", L::TRINO,
       std::nullopt, "ROWS BETWEEN 1 PRECEDING AND UNBOUNDED FOLLOWING)"},
      {"SUM(V) OVER (ORDER BY K ROWS UNBOUNDED PRECEDING)", L::TRINO, std::nullopt,
       R"("K" ROWS UNBOUNDED PRECEDING))"},
      {"COUNT(DISTINCT V) OVER ()", L::DUCKDB, std::nullopt, R"(COUNT(DISTINCT "V") OVER ())"},
      {"ARRAY_AGG(DISTINCT V) OVER (ORDER BY K)", L::DUCKDB, std::nullopt,
       R"(ARRAY_AGG(DISTINCT "V") OVER ()"},
      // Trino takes neither DISTINCT nor an ORDER BY inside a windowed aggregate, and an
      // unordered ARRAY_AGG could give the window's values in any order.
      {"COUNT(DISTINCT V) OVER ()", L::TRINO, std::nullopt,
       "error WINDOW-DISTINCT-NOT-SUPPORTED-DIALECT"},
      {"ARRAY_AGG(DISTINCT V) OVER (PARTITION BY K)", L::TRINO, std::nullopt,
       "error WINDOW-DISTINCT-NOT-SUPPORTED-DIALECT"},
      {"ARRAY_AGG(V) OVER (ORDER BY K DESC)", L::TRINO, std::nullopt,
       "error WINDOW-ORDERED-AGGREGATE-NOT-SUPPORTED-DIALECT"},
      {"ARRAY_AGG(V) FILTER (WHERE K > 1) OVER (ORDER BY K)", L::TRINO, std::nullopt,
       "error WINDOW-ORDERED-AGGREGATE-NOT-SUPPORTED-DIALECT"},
      {"ARRAY_AGG(V) WITHIN (WHERE K > 1) OVER (ORDER BY K DESC, V NULLS FIRST)", L::TRINO,
       std::nullopt, "error WINDOW-ORDERED-AGGREGATE-NOT-SUPPORTED-DIALECT"},
      {"ARRAY_AGG(V) OVER (PARTITION BY K)", L::TRINO, std::nullopt,
       R"(ARRAY_AGG("V") OVER (PARTITION BY "K"))"},
      // Dialect rewrites of the tree road.
      {"ARRAY_AGG(V) FILTER (WHERE K > 1) OVER (PARTITION BY V)", L::TRINO, tree,
       R"(r -> (r IS NOT NULL) ) ) = 0 THEN NULL ELSE TRANSFORM( FILTER( ARRAY_AGG(IF("K" > 1, ROW("V"), NULL)) OVER (PARTITION BY "V"), r -> (r IS NOT NULL) ), r -> r[1] ) END)"},
      // BigQuery ignores the NULLs of the rows the condition dropped. Its arrays hold no NULL
      // element, so a row whose frame holds a kept row's NULL raises an error, where the NULL
      // would silently go missing; only such a row: the error in the value itself failed the
      // query for a kept NULL that lies in no frame. Both roads write the tree's text.
      {"ARRAY_AGG(V) FILTER (WHERE K > 1) OVER (ORDER BY K)", L::BIGQUERY, std::nullopt,
       "CASE WHEN COUNT(IF(`K` > 1, IF(`V` IS NULL, 1, NULL), NULL)) OVER (ORDER BY `K` NULLS "
       "LAST) > 0 THEN ERROR("},
      {"ARRAY_AGG(V) FILTER (WHERE K > 1) OVER (ORDER BY K)", L::BIGQUERY, std::nullopt,
       "ELSE ARRAY_AGG(IF(`K` > 1, `V`, NULL) IGNORE NULLS) OVER (ORDER BY `K` NULLS LAST) END"},
      {"CORR(V, K) OVER (ORDER BY K)", L::DATAFUSION, tree,
       R"(case when count("v") over (order by "k") < 2 then null else corr("v", "k") over (order by "k") end)"},
      {"QUANTILE_DISC(V, 0.5e0) OVER (ORDER BY K)", L::DUCKDB, tree,
       "QUANTILE_DISC(\"V\", CAST('0.5' AS DOUBLE)) OVER"},
      {"QUANTILE_DISC(V, 0.5e0) OVER (ORDER BY K)", L::DUCKDB, text,
       "QUANTILE_DISC(\"V\", CAST(DOUBLE '0.5' AS DOUBLE)) OVER"},
      // The regressions composed of windowed aggregates, with their predicate.
      {"REGR_SLOPE(V, K) FILTER (WHERE K > 1) OVER (ORDER BY K)", L::BIGQUERY, std::nullopt,
       "/ NULLIF(VAR_POP(IF("},
      {"REGR_SLOPE(V, K) WITHIN (WHERE K > 1) OVER (ORDER BY K)", L::BIGQUERY, tree,
       "CASE WHEN `K` > 1 THEN COVAR_POP(`V`, `K`) OVER (PARTITION BY `K` > 1 ORDER BY `K` NULLS "
       "LAST) / NULLIF(VAR_POP(`K`) OVER (PARTITION BY `K` > 1"},
      {"REGR_R2(V, K) OVER (ORDER BY K)", L::TRINO, tree,
       R"(POWER(CORR("V", "K") OVER (ORDER BY "K"), 2))"},
      // Trino has no REGR_R2: the template road squares CORR as the tree road does.
      {"REGR_R2(V, K) FILTER (WHERE K > 1) OVER (ORDER BY K)", L::TRINO, text, "POWER(CORR(IF("},
      {"REGR_INTERCEPT(V, K) OVER ()", L::BIGQUERY, tree,
       "AVG(`V`) OVER () - (COVAR_POP(`V`, `K`) OVER () / NULLIF(VAR_POP(`K`) OVER (), 0)) * "
       "AVG(`K`) OVER ()"},
      // A call outside its function's argument count is the user's error on both roads.
      {"NTH_VALUE(V) OVER (ORDER BY K)", L::DUCKDB, std::nullopt, "error WINDOW-ARGUMENT-COUNT"},
      {"RANK(V) OVER (ORDER BY K)", L::TRINO, std::nullopt, "error WINDOW-ARGUMENT-COUNT"},
      {"MIN_BY(V, K, 2, 3) OVER (ORDER BY K)", L::DUCKDB, std::nullopt,
       "error WINDOW-ARGUMENT-COUNT"},
      // Refusals: the availability lists first, the builder's gates behind them.
      {"MEDIAN(V) OVER (ORDER BY K)", L::BIGQUERY, std::nullopt, "error FUNCTION-NOT-AVAILABLE_2"},
      {"MIN_BY(V, K) OVER (ORDER BY K)", L::DATAFUSION, std::nullopt,
       "error FUNCTION-NOT-AVAILABLE_2"},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : {tree, text}) {
      if (c.emitter && *c.emitter != emitter) continue;
      const std::string got = sql(c.definition, c.language, emitter);
      EXPECT_NE(got.find(c.expected), std::string::npos)
          << c.definition << " " << shared::enum_name(c.language) << " "
          << shared::enum_name(emitter) << "\n  expected: " << c.expected << "\n  in: " << got;
    }
  }
}

// BigQuery's windowed ARRAY_AGG ... FILTER answers as DuckDB's, a frame that keeps no row
// NULL, and fails only where a frame holds a kept row's NULL, which no BigQuery array can
// hold in a result: a kept NULL that lies in no frame failed the query. Both roads' texts
// run in DuckDB with IGNORE NULLS written as a FILTER on the value, which like BigQuery's
// gives NULL for a frame where no value is left (its documented answer for no input row).
TEST_F(WindowSql, BigQueryFilteredArrayAggregateFailsOnlyWhereAFrameHoldsAKeptNull) {
  struct Case {
    const char* rows;  // the CSV rows of K and V
    const char* condition;
    const char* frame;
    bool fails;  // on BigQuery, where DuckDB holds NULL in an array
  };
  const Case cases[] = {
      // Row 3's NULL is kept, but no frame of 5 to 3 rows before holds it.
      {"1,10\n2,5\n3,NULL\n4,7", "K > 1", "ROWS BETWEEN 5 PRECEDING AND 3 PRECEDING", false},
      {"1,10\n2,5\n3,NULL\n4,7", "K > 1", "ROWS BETWEEN 1 PRECEDING AND 1 PRECEDING", true},
      {"1,10\n2,5\n3,NULL\n4,7", "V > 6", "ROWS BETWEEN 1 PRECEDING AND CURRENT ROW", false},
      {"1,10\n2,5\n3,20\n4,7", "V > 8", "ROWS BETWEEN 1 PRECEDING AND CURRENT ROW", false},
  };
  const std::regex expression(R"(SELECT ((?:(?!SELECT).)*?) AS `F`)");
  const std::regex ignored(R"(ARRAY_AGG\(\s*(IF\(.*?\))\s*IGNORE NULLS\))");
  for (const Case& c : cases) {
    const std::string definition = std::string("ARRAY_AGG(V) FILTER (WHERE ") + c.condition +
                                   ") OVER (ORDER BY K " + c.frame + ")";
    const std::string query = "WITH K := INPUT(BIGINT), V := INPUT(BIGINT), F := " + definition +
                              " SELECT K, F FOR (K, V) := BIND_COLUMNS(k, v FROM CSV(k,v\n" +
                              c.rows + "))";
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"window", "local", Value()});
    lumora::db::DuckDB duck = lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
    const auto expected =
        duck.query("SELECT * FROM (" +
                   lumora::testing_support::default_sql(
                       lumora::orchestrator::query_lu_helper({.query = query,
                                                              .language = LanguageEnum::DUCKDB,
                                                              .emitter = SqlEmitter::SQLGLOT,
                                                              .reference = "default"})) +
                   ") ORDER BY 1")
            .rows;
    std::string values;
    for (const std::string_view row : pycompat::split(c.rows, "\n"))
      values += std::string(values.empty() ? "" : ", ") + "(" + std::string(row) + ")";
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(definition + " " + std::string(shared::enum_name(emitter)));
      const std::string text = sql(definition, LanguageEnum::BIGQUERY, emitter, true);
      std::smatch found;
      ASSERT_TRUE(std::regex_search(text, found, expression)) << text;
      std::string f = std::regex_replace(found[1].str(), ignored,
                                         "ARRAY_AGG($1) FILTER (WHERE $1 IS NOT NULL)");
      std::replace(f.begin(), f.end(), '`', '"');
      f = std::regex_replace(f, std::regex(R"(\bERROR\()"), "error(");
      try {
        const auto got = duck.query("SELECT \"K\", " + f + " AS \"F\" FROM (VALUES " + values +
                                    ") AS t(\"K\", \"V\") ORDER BY 1")
                             .rows;
        EXPECT_FALSE(c.fails) << "no error: " << f;
        EXPECT_EQ(got, expected) << f;
      } catch (const std::exception& e) {
        EXPECT_TRUE(c.fails) << e.what() << "\n" << f;
        EXPECT_NE(std::string(e.what()).find("a BigQuery array cannot hold"), std::string::npos);
      }
    }
  }
}

// ARRAY_AGG ... FILTER over a window keeps exactly the values of the rows the condition keeps,
// NULLs among them, as DuckDB's FILTER clause does: Trino's emulation once removed every NULL
// (a partition holding NULL and 4 gave [4]), and DataFusion's template folded the condition
// into the value, adding a NULL for every row it dropped. DataFusion takes no FILTER clause on
// a window call: its arrays of one element per kept row are flattened. The Trino and
// DataFusion texts run in DuckDB with their array functions and type names written as
// DuckDB's.
TEST_F(WindowSql, FilteredArrayAggregateKeepsExactlyThePassingValues) {
  const std::string query =
      "WITH K := INPUT(BIGINT), V := INPUT(BIGINT), F := ARRAY_AGG(V) FILTER (WHERE V IS NULL OR V "
      "> 1) OVER (PARTITION BY K) SELECT K, V, F FOR (K, V) := BIND_COLUMNS(k, v "
      "FROM CSV(k,v\n1,2\n1,NULL\n1,1\n2,1))";
  const auto rows = [&](LanguageEnum language, SqlEmitter emitter) {
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"window", "local", Value()});
    std::string text = lumora::testing_support::default_sql(lumora::orchestrator::query_lu_helper(
        {.query = query, .language = language, .emitter = emitter, .reference = "default"}));
    if (language == LanguageEnum::DATAFUSION) {
      EXPECT_FALSE(std::regex_search(text, std::regex(R"(filter\s*\(\s*where)", std::regex::icase)))
          << text;
    }
    text = std::regex_replace(text, std::regex(R"(\btransform\()", std::regex::icase),
                              "list_transform(");
    text = std::regex_replace(text, std::regex(R"(\bcardinality\()", std::regex::icase), "len(");
    text = std::regex_replace(text, std::regex(R"(\bfilter\((?!\s*where))", std::regex::icase),
                              "list_filter(");
    text = std::regex_replace(text, std::regex(R"(array<bigint>)"), "bigint[]");
    text = std::regex_replace(text, std::regex(R"(\bmake_array\()"), "list_value(");
    lumora::db::DuckDB duck = lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
    auto got = duck.query("SELECT * FROM (" + text + ") ORDER BY 1, 2 NULLS LAST").rows;
    return got;
  };
  const auto expected = rows(LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
  ASSERT_EQ(expected.size(), 4U);
  EXPECT_EQ(expected[0][2], Value::list({Value(2), Value()}));
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION}) {
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      EXPECT_EQ(rows(language, emitter), expected)
          << shared::enum_name(language) << " " << shared::enum_name(emitter);
    }
  }
}

// An ORDER BY term without NULLS FIRST or LAST puts NULLs last in either direction, as
// DuckDB does, on both roads: BigQuery, which puts them first in ascending order, and
// DataFusion, which puts them first in descending order, are told NULLS LAST, in window
// calls (both branches of a WITHIN), ordered aggregates and the packing of a TRANSFORM; a
// placement the request states is kept.
TEST_F(WindowSql, UnstatedNullsPlacementIsLastOnBothRoads) {
  struct Case {
    const char* definition;
    LanguageEnum language;
    std::optional<SqlEmitter> emitter;  // both when none
    const char* expected;               // a piece of the SQL
  };
  using L = LanguageEnum;
  const std::vector<Case> cases = {
      {"RANK() OVER (ORDER BY K)", L::BIGQUERY, std::nullopt, "ORDER BY `K` NULLS LAST)"},
      {"RANK() OVER (ORDER BY K DESC)", L::BIGQUERY, std::nullopt, "ORDER BY `K` DESC)"},
      {"RANK() OVER (ORDER BY K desc)", L::DATAFUSION, std::nullopt,
       R"(order by "k" desc nulls last))"},
      {"RANK() OVER (ORDER BY K)", L::DATAFUSION, std::nullopt, R"(order by "k"))"},
      {"RANK() OVER (ORDER BY K DESC)", L::DUCKDB, std::nullopt, R"(ORDER BY "K" DESC))"},
      {"RANK() OVER (ORDER BY K)", L::TRINO, std::nullopt, R"(ORDER BY "K"))"},
      {"LAG(V) WITHIN (WHERE K > 1) OVER (ORDER BY K)", L::BIGQUERY, std::nullopt,
       "ORDER BY `K` NULLS LAST)"},
      {"FIRST_VALUE(V) OVER (PARTITION BY V ORDER BY K DESC, V)", L::DATAFUSION, std::nullopt,
       R"(order by "k" desc nulls last, "v")"},
      {"ARRAY_AGG(V ORDER BY K DESC)", L::DATAFUSION, std::nullopt,
       R"("v" order by "k" desc nulls last)"},
      {"ARRAY[ROW(K AS i), ROW(NULL::BIGINT AS i)].TRANSFORM(SELECT i ORDER BY i DESC)",
       L::DATAFUSION, std::nullopt, R"(order by "i" desc nulls last, "xord")"},
      // A stated placement is written as the request states it.
      {"RANK() OVER (ORDER BY K NULLS FIRST)", L::BIGQUERY, SqlEmitter::JINJA,
       "ORDER BY `K` NULLS FIRST)"},
      {"RANK() OVER (ORDER BY K DESC NULLS FIRST)", L::DATAFUSION, SqlEmitter::JINJA,
       R"(order by "k" desc nulls first))"},
      {"RANK() OVER (ORDER BY K DESC NULLS LAST)", L::BIGQUERY, SqlEmitter::JINJA,
       "ORDER BY `K` DESC NULLS LAST)"},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      if (c.emitter && *c.emitter != emitter) continue;
      const std::string got = sql(c.definition, c.language, emitter, true);
      EXPECT_NE(got.find(c.expected), std::string::npos)
          << c.definition << " " << shared::enum_name(c.language) << " "
          << shared::enum_name(emitter) << "\n  expected: " << c.expected << "\n  in: " << got;
    }
  }
}

}  // namespace

// Trino takes no FILTER clause on a window call: every windowed aggregate with a FILTER is
// written on the template road as on the tree road, the condition folded into the arguments,
// where the template wrote agg(x) FILTER (WHERE c) OVER (...). The feature's expression of
// the template road is the tree road's, white space aside.
TEST_F(WindowSql, TrinoFilteredWindowAggregatesFoldTheConditionOnBothRoads) {
  const char* const calls[] = {"SUM(V)",
                               "AVG(V)",
                               "MIN(V)",
                               "MAX(V)",
                               "COUNT(V)",
                               "COUNT(*)",
                               "ANY_VALUE(V)",
                               "APPROX_DISTINCT(V)",
                               "ARRAY_AGG(V)",
                               "BOOL_AND(V > 2)",
                               "BOOL_OR(V > 2)",
                               "COUNT_IF(V > 2)",
                               "MIN_BY(V, K)",
                               "MAX_BY(V, K)",
                               "STDDEV_POP(V)",
                               "STDDEV_SAMP(V)",
                               "VAR_POP(V)",
                               "VAR_SAMP(V)",
                               "CORR(V, K)",
                               "COVAR_POP(V, K)",
                               "COVAR_SAMP(V, K)",
                               "REGR_SLOPE(V, K)",
                               "REGR_INTERCEPT(V, K)"};
  const std::regex filter(R"(FILTER\s*\(\s*WHERE)", std::regex::icase);
  const auto unspaced = [](std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\t'; });
    return text;
  };
  for (const char* call : calls) {
    const std::string definition =
        std::string(call) + " FILTER (WHERE K > 1) OVER (PARTITION BY V)";
    const std::string tree = sql(definition, LanguageEnum::TRINO, SqlEmitter::SQLGLOT);
    const std::string text = sql(definition, LanguageEnum::TRINO, SqlEmitter::JINJA);
    ASSERT_EQ(text.rfind("error", 0), std::string::npos) << definition << ": " << text;
    EXPECT_FALSE(std::regex_search(tree, filter)) << definition << ": " << tree;
    EXPECT_FALSE(std::regex_search(text, filter)) << definition << ": " << text;
    EXPECT_NE(text.find("IF(\"K\" > 1, "), std::string::npos) << definition << ": " << text;
    const std::string bare = unspaced(text);
    const std::size_t item = bare.find("AS\"F\"FROMstep_");
    ASSERT_NE(item, std::string::npos) << text;
    const std::size_t from = bare.rfind("SELECT", item) + 6;
    EXPECT_NE(unspaced(tree).find(bare.substr(from, item - from) + "AS\"F\""), std::string::npos)
        << definition << ":\n"
        << text << "\n"
        << tree;
  }
}

// The Trino texts of both roads give DuckDB's rows for a FILTER over a moving frame, with a
// NULL value and frames that keep no row, run in DuckDB, which knows Trino's IF, COUNT_IF,
// MAX_BY and BOOL_AND (its ARBITRARY, unlike Trino's, may pick a NULL: ANY_VALUE is left out).
TEST_F(WindowSql, TrinoFilteredWindowAggregatesGiveDuckdbRows) {
  const auto rows = [](const std::string& call, LanguageEnum language, SqlEmitter emitter) {
    const std::string query =
        "WITH K := INPUT(BIGINT), V := INPUT(BIGINT), F := " + call +
        " FILTER (WHERE K > 2) OVER (ORDER BY K ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) "
        "SELECT K, F FOR (K, V) := BIND_COLUMNS(k, v FROM "
        "CSV(k,v\n1,2\n2,NULL\n3,5\n4,NULL\n5,7\n6,1))";
    shared::reset_context_vars();
    shared::set_user_context(shared::IdentityCtx{"window", "local", Value()});
    const std::string text =
        lumora::testing_support::default_sql(lumora::orchestrator::query_lu_helper(
            {.query = query, .language = language, .emitter = emitter, .reference = "default"}));
    lumora::db::DuckDB duck = lumora::db::DuckDB::open("", lumora::db::DuckDBOptions::sandboxed());
    return duck.query("SELECT * FROM (" + text + ") ORDER BY 1").rows;
  };
  for (const char* call : {"SUM(V)", "AVG(V)", "MIN(V)", "COUNT(*)", "COUNT(V)", "COUNT_IF(V > 2)",
                           "BOOL_AND(V > 2)", "MAX_BY(V, K)", "VAR_SAMP(V)"}) {
    const auto expected = rows(call, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
    ASSERT_EQ(expected.size(), 6U) << call;
    for (const SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      EXPECT_EQ(rows(call, LanguageEnum::TRINO, emitter), expected)
          << call << " " << shared::enum_name(emitter);
    }
  }
}
