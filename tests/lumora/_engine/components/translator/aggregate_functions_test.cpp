// The aggregate chapter of the catalogue: its records, its SQL templates and SQL trees per
// dialect, and the DuckDB SQL of both run over small VALUES tables.
#include "lumora/_engine/components/translator/catalogue/sql/aggregate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "functions/catalogue_fixture.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/stages/tplexpr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "pycompat/value.hpp"
#include "sqltree/builders.hpp"
#include "support/sql_guard.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace fns = lumora::translator::functions;
using dm::ExprPtr;
using lumora::shared::DataTypeEnum;
using lumora::shared::LanguageEnum;
using pycompat::Value;

// Takes the engine's own type name, such as BIGINT or DOUBLE. Names a dialect uses for the same
// type, such as INT64 or FLOAT64, belong in the expected SQL texts, where the rendering puts them.
dm::TypePtr scalar(const char* name) { return dm::make_scalar(name); }

// A column c<i> of the row source, typed.
ExprPtr col(int i, const char* type) {
  // The number ties an expression to its data: run() names the values of a row c1, c2, ... from
  // left to right, so col(2, ...) reads the second value of each row string.
  return dm::Expression::Identifier("c" + std::to_string(i), scalar(type));
}
ExprPtr bigint(long long v) { return dm::Expression::LiteralBigint(v); }
ExprPtr flag(bool v) { return dm::Expression::LiteralBoolean(v); }
ExprPtr text(const char* v) { return dm::Expression::LiteralVarchar(v); }
// The type is given explicitly because this goes through the general literal constructor;
// quantiles such as 0.5 are passed this way.
ExprPtr dbl(double v) { return dm::Expression::Literal(Value(v), DataTypeEnum::DOUBLE); }
// The ordering parameters are parallel lists: entry i of order_by_asc_desc and of order_by_nulls
// belongs to key i of order_by, so a key without a word still needs a none() in its place.
ExprPtr list(std::vector<ExprPtr> items) { return dm::ArrayExpr(std::move(items)); }

// One aggregate call: the feature F defined by `function` over the columns it names,
// every position the entry declares filled (absent ones empty).
struct Call {
  // The registry name with its AGG_ prefix, for example AGG_SUM. The statistic tables leave it
  // empty in a shared Call and fill it in on a copy.
  std::string function;
  // Parameter names with their values, in an order that does not matter, because query_of() sorts
  // them into the declared positions. A name that matches no declared position never reaches the
  // query, so check the spelling when a parameter seems to have no effect.
  std::vector<std::pair<std::string, ExprPtr>> params;
  // The result type of the feature, which in most expected texts is the target of the outer CAST.
  // The forms with num_values return a list, so they need array_of() here.
  dm::TypePtr type;
};

// The query of one call: the columns it names (each an input of its own type) and F.
catalogue_test::Query query_of(const Call& call) {
  // The registry entry supplies the list of positions, which is dereferenced below, so the
  // function has to be registered and to declare its positions.
  const auto config = lumora::registry::get_function_config(call.function);
  std::vector<std::pair<std::string, ExprPtr>> params;
  std::vector<std::pair<std::string, dm::TypePtr>> columns;
  // Collects the columns an argument reads. A lambda cannot refer to itself by name, so it
  // receives itself as `self` in order to recurse. It descends into arrays alone: an order_by list
  // of c1 and c2 yields both, while a column nested in another kind of expression would not be
  // declared.
  const auto note_columns = [&](const ExprPtr& e, const auto& self) -> void {
    if (e->is_identifier()) {
      const std::string name(e->get_value().as_str());
      // A column read by several parameters is declared once, with the type of its first use in
      // position order. An ARRAY_AGG over c1 ordered by c1 therefore has a single input c1.
      for (const auto& c : columns)
        if (c.first == name) return;
      columns.emplace_back(name, e->get_type());
    }
    // Lists are how order_by passes its keys; a key that no other parameter reads, such as c2 in a
    // STRING_AGG over c1, is found through this branch.
    if (e->is_array())
      for (const ExprPtr& inner : e->get_inner_exprs()) self(inner, self);
  };
  // Walks the declared positions instead of the call's own parameters, so the feature gets one
  // value per position in registry order. AGG_COUNT declares 4 positions: a call that gives just
  // `where` is passed that condition and three empty expressions.
  for (const std::string& position : *config->positions) {
    ExprPtr value = dm::Expression::Empty();
    // The loop does not stop at a match, so if a call names a parameter twice the later value is
    // used.
    for (const auto& [name, expr] : call.params)
      if (name == position) value = expr;
    note_columns(value, note_columns);
    params.emplace_back(position, value);
  }
  // The feature is named F here. tree() and template_sql() look it up by that name, and the
  // refusal messages quote it as "feature F".
  return catalogue_test::Query(std::move(columns), {{"F", call.function, params, call.type}});
}

// The names used for rendering come from the engine's own mapping, so the tests print a tree under
// the same dialect name as the engine does.
std::string dialect_of(LanguageEnum language) { return lumora::sqlg::dialect_name(language); }

// The tree of F for a language, rendered in `render_as` (the language's own dialect when
// empty).
std::string tree_sql(const Call& call, LanguageEnum language, std::string render_as = "") {
  // The language decides which tree is built, and render_as decides how it is printed. Building
  // for BIGQUERY and printing as "duckdb" keeps BigQuery's way of folding a condition but gives
  // SQL that DuckDB can execute.
  return query_of(call)
      .tree("F", language)
      ->sql(render_as.empty() ? dialect_of(language) : render_as);
}

// The text of F's template for a language.
std::string text_sql(const Call& call, LanguageEnum language) {
  // Squeezing does not remove the single spaces a template leaves behind, so expected template
  // texts contain forms such as `FILTER (WHERE "c2") , 2`. A tree's text has to be squeezed too
  // before the two are compared.
  return translator_test::squeeze(query_of(call).template_sql("F", language));
}

// The value of an aggregate expression over rows of the columns c1, c2, ...
std::string run(const std::string& sql, const std::vector<std::string>& rows, int columns) {
  // Opened on the first call and kept for the later ones. The statements sent through it are
  // SELECTs over inline VALUES, so one case leaves no tables behind for the next.
  static lumora::db::DuckDB db = lumora::db::DuckDB::open();
  std::string names;
  // For columns = 3 this builds "c1, c2, c3". The count must match the number of values in each
  // row string, or DuckDB rejects the alias list.
  for (int i = 1; i <= columns; ++i) names += (i > 1 ? ", c" : "c") + std::to_string(i);
  std::string values;
  // Rows "1, true" and "2, false" become "(1, true), (2, false)". At least one row is needed,
  // since VALUES with nothing after it does not parse; an empty input is tested with rows whose
  // condition is false.
  for (const std::string& row : rows) values += (values.empty() ? "(" : ", (") + row + ")";
  // The cast to VARCHAR lets one string comparison serve every result type: a list reads "[5, 3]",
  // a boolean "false", a double "2.0". The parentheses keep the cast on the whole expression when
  // it does not end in a CAST of its own, as with a sliced ARRAY_AGG.
  const auto result =
      db.query("SELECT (" + sql + ")::VARCHAR FROM (VALUES " + values + ") AS t(" + names + ")");
  // An aggregate without GROUP BY gives exactly one row, even when its filter keeps nothing, so
  // the first cell is present.
  const Value& v = result.rows.at(0).at(0);
  // SQL NULL is mapped to the text NULL, which lets a table of expected strings ask for it
  // directly.
  return v.is_none() ? std::string("NULL") : std::string(v.as_str());
}

// Sort directions and NULL placements are KEYWORD literals, a different type from the VARCHAR
// literals that text() makes for values such as a delimiter.
ExprPtr keyword(const char* word) {
  return dm::Expression::Literal(Value(word), DataTypeEnum::KEYWORD);
}
// Stands for a parameter or list entry that is not given. Inside an ordering list it holds the
// place, so that later entries still line up with their keys.
ExprPtr none() { return dm::Expression::Empty(); }
dm::TypePtr array_of(const char* name) { return dm::make_array(scalar(name)); }

// The catalogue holds AGGREGATE and one operator and one function entry per aggregate,
// with the shape every pair shares.
TEST(AggregateCatalogue, RegistersEveryEntryPair) {
  using C = lumora::shared::FunctionCategoryEnum;
  // The expected values for one base name. `category` is checked on both the function and the
  // operator, `display_order` on the operator's documentation, and `positions` against two
  // parallel lists of the function.
  struct Row {
    const char* base;
    C category;
    int display_order;
    std::size_t positions;
  };
  // The position counts show the families: 3 for the plain one-operand aggregates, one more for a
  // second operand, a count or a flag, 5 for MAX_BY and MIN_BY, 7 for STRING_AGG and 9 for
  // ARRAY_AGG.
  const std::vector<Row> rows = {
      {"ANY_VALUE", C::GROUP_BY_COLLECTION, 100, 3},
      {"ARRAY_AGG", C::GROUP_BY_COLLECTION, 100, 9},
      {"AVG", C::GROUP_BY_NUMERIC, 200, 3},
      {"BOOL_AND", C::GROUP_BY_BOOLEAN, 200, 3},
      {"BOOL_OR", C::GROUP_BY_BOOLEAN, 300, 3},
      {"COUNT", C::GROUP_BY_COUNTING, 100, 4},
      {"COUNT_IF", C::GROUP_BY_COUNTING, 200, 3},
      {"MAX", C::GROUP_BY_NUMERIC, 300, 4},
      {"MIN", C::GROUP_BY_NUMERIC, 300, 4},
      {"MAX_BY", C::GROUP_BY_COLLECTION, 400, 5},
      {"MIN_BY", C::GROUP_BY_COLLECTION, 300, 5},
      {"SUM", C::GROUP_BY_NUMERIC, 100, 3},
      {"APPROX_DISTINCT", C::GROUP_BY_COUNTING, 400, 4},
      {"STDDEV_POP", C::GROUP_BY_STATISTICAL, 100, 3},
      {"STDDEV_SAMP", C::GROUP_BY_STATISTICAL, 200, 3},
      {"VAR_POP", C::GROUP_BY_STATISTICAL, 300, 3},
      {"VAR_SAMP", C::GROUP_BY_STATISTICAL, 400, 3},
      {"CORR", C::GROUP_BY_STATISTICAL, 500, 4},
      {"COVAR_POP", C::GROUP_BY_STATISTICAL, 600, 4},
      {"COVAR_SAMP", C::GROUP_BY_STATISTICAL, 700, 4},
      {"REGR_SLOPE", C::GROUP_BY_STATISTICAL, 800, 4},
      {"REGR_INTERCEPT", C::GROUP_BY_STATISTICAL, 900, 4},
      {"REGR_R2", C::GROUP_BY_STATISTICAL, 1000, 4},
      {"APPROX_PERCENTILE", C::GROUP_BY_STATISTICAL, 1100, 4},
      {"PRODUCT", C::GROUP_BY_NUMERIC, 1150, 3},
      {"MEDIAN", C::GROUP_BY_STATISTICAL, 1160, 3},
      {"QUANTILE_CONT", C::GROUP_BY_STATISTICAL, 1170, 4},
      {"QUANTILE_DISC", C::GROUP_BY_STATISTICAL, 1180, 4},
      {"BIT_AND", C::GROUP_BY_NUMERIC, 1190, 3},
      {"BIT_OR", C::GROUP_BY_NUMERIC, 1200, 3},
      {"BIT_XOR", C::GROUP_BY_NUMERIC, 1210, 3},
      {"STRING_AGG", C::GROUP_BY_COLLECTION, 1220, 7},
  };
  // Guards against a row being dropped from the table by accident. The loop looks up what the
  // table lists, so a newly registered aggregate is checked here once it has a row and this number
  // is raised.
  ASSERT_EQ(rows.size(), 32u);
  const auto registry = dm::get_function_registry();
  const auto operators = registry->operators();
  for (const Row& r : rows) {
    const std::string base = r.base;
    // The function entry is AGG_ plus the base name, and the operator entry adds _OP to that: SUM
    // gives AGG_SUM and AGG_SUM_OP.
    const auto fn = registry->get_function("AGG_" + base);
    // An ASSERT, because the following checks dereference the entry; a missing one ends the test
    // with its name instead of crashing it.
    ASSERT_TRUE(fn) << base;
    EXPECT_EQ(fn->category, r.category) << base;
    EXPECT_TRUE(fn->has_operator_form) << base;
    EXPECT_EQ(fn->positions->size(), r.positions) << base;
    // Evaluation kinds are matched to positions by index, so the two lists must have the same
    // length. Adding a position means adding its kind.
    EXPECT_EQ(fn->evaluation_kind->size(), r.positions) << base;
    EXPECT_TRUE(fn->doc->has_tag(dm::Tag::SKIP_DOC_GENERATION) &&
                fn->doc->has_tag(dm::Tag::NO_EXAMPLES))
        << base;
    // The examples belong to the operator entry alone: the function's list must be empty here, and
    // the operator's must not be a few lines below.
    EXPECT_TRUE(fn->examples.empty()) << base;
    EXPECT_TRUE(fn->sqlglot_builder) << base;
    EXPECT_TRUE(lumora::registry::is_aggregate_function("AGG_" + base)) << base;
    // find() gives a pointer to the stored entry, null when the name is unknown, which is why the
    // entry is reached through a double dereference afterwards.
    const auto* op = operators->find("AGG_" + base + "_OP");
    ASSERT_TRUE(op) << base;
    EXPECT_EQ((*op)->display_name, base + "() GROUP BY ...");
    EXPECT_EQ((*op)->category, r.category) << base;
    EXPECT_EQ((*op)->doc->display_order, r.display_order) << base;
    EXPECT_FALSE((*op)->examples.empty()) << base;
    // Every text diagram ends with the optional FILTER and GROUP BY lines.
    const std::string& diagram = *(*op)->doc->text_diagram;
    // The leading spaces are part of the check: one before the FILTER line and two before the
    // GROUP BY line.
    EXPECT_TRUE(diagram.ends_with(
        "\n [ FILTER (WHERE condition) ]\n  [ GROUP BY feature [, feature ...] ]"))
        << base;
    EXPECT_TRUE(diagram.starts_with(base + "(")) << base;
  }
  // AGGREGATE itself is looked up without the AGG_ prefix. It takes the grouping keys and the
  // features, and it has no tree builder, in contrast to the entries above, which must all have
  // one.
  const auto internal = registry->get_function("AGGREGATE");
  ASSERT_TRUE(internal);
  EXPECT_EQ(internal->category, C::INTERNAL);
  EXPECT_EQ(*internal->positions, (std::vector<std::string>{"group_by", "features"}));
  EXPECT_FALSE(internal->sqlglot_builder);
  // The lower-case agg_arg_max is deliberate input: it must resolve to the upper-case AGG_MAX_BY,
  // so alias lookup has to ignore case.
  for (const auto& [alias, canonical] :
       std::vector<std::pair<std::string, std::string>>{{"AGG_ARBITRARY", "AGG_ANY_VALUE"},
                                                        {"agg_arg_max", "AGG_MAX_BY"},
                                                        {"AGG_ARG_MIN", "AGG_MIN_BY"}}) {
    EXPECT_EQ(registry->get_canonical_function_name(alias), canonical);
  }
}

// The entries whose records differ from the plain shape.
TEST(AggregateCatalogue, RecordsThatDifferFromThePlainShape) {
  using K = lumora::shared::EvaluationKindEnum;
  const auto registry = dm::get_function_registry();
  const auto array_agg = registry->get_function("AGG_ARRAY_AGG");
  // The denylist is optional, so its presence is asserted before it is dereferenced on the next
  // line.
  ASSERT_TRUE(array_agg->denylist);
  // BigQuery is the one dialect denied. This agrees with UnservedDialectsAreRefused, where
  // ARRAY_AGG on BigQuery is answered with FUNCTION-NOT-AVAILABLE and not with a code about
  // aggregates.
  EXPECT_EQ(*array_agg->denylist, dm::DialectTokens{LanguageEnum::BIGQUERY});
  EXPECT_EQ(array_agg->inference_mode, lumora::shared::InferenceModeEnum::UNSPECIFIED);
  EXPECT_EQ(registry->get_function("AGG_SUM")->inference_mode,
            lumora::shared::InferenceModeEnum::DYNAMIC);
  // Index 1 is the second declared position of MIN_BY, read from the list that runs parallel to
  // the positions.
  EXPECT_EQ((*registry->get_function("AGG_MIN_BY")->evaluation_kind)[1], K::DYNAMIC_ARRAY);
  // The compile-time parameters, per dialect.
  const auto overrides = [&](const char* name) {
    // Flattens the nested map to strings of the form LANGUAGE:parameter:KIND, for instance
    // DUCKDB:quantile:COMPILE_TIME. The strings are kept in map order, so the expected vectors
    // below check the order of the dialects as well as the content.
    std::vector<std::string> out;
    const auto fn = registry->get_function(name);
    // An entry without overrides gives an empty vector, so a lost override shows up as a readable
    // difference instead of a bad dereference.
    if (!fn->evaluation_kind_overrides) return out;
    for (const auto& [language, kinds] : *fn->evaluation_kind_overrides)
      for (const auto& [param, kind] : kinds)
        out.push_back(std::string(lumora::shared::enum_name(language)) + ":" + param + ":" +
                      std::string(lumora::shared::enum_name(kind)));
    return out;
  };
  EXPECT_EQ(overrides("AGG_QUANTILE_CONT"),
            (std::vector<std::string>{"DUCKDB:quantile:COMPILE_TIME",
                                      "DATAFUSION:quantile:COMPILE_TIME"}));
  // DuckDB's and DataFusion's discrete and approximate quantiles take a constant alone, as
  // their continuous quantile does.
  EXPECT_EQ(overrides("AGG_QUANTILE_DISC"),
            (std::vector<std::string>{"DUCKDB:quantile:COMPILE_TIME",
                                      "DATAFUSION:quantile:COMPILE_TIME"}));
  EXPECT_EQ(overrides("AGG_APPROX_PERCENTILE"),
            (std::vector<std::string>{"DUCKDB:percentile:COMPILE_TIME",
                                      "DATAFUSION:percentile:COMPILE_TIME"}));
  // STRING_AGG needs a constant delimiter on all four dialects, whereas the quantiles above are
  // restricted on DuckDB and DataFusion and leave Trino out.
  EXPECT_EQ(overrides("AGG_STRING_AGG"),
            (std::vector<std::string>{
                "DUCKDB:delimiter:COMPILE_TIME", "DATAFUSION:delimiter:COMPILE_TIME",
                "TRINO:delimiter:COMPILE_TIME", "BIGQUERY:delimiter:COMPILE_TIME"}));
  // PRODUCT carries DuckDB's template and, for the others, the tree road's form; the plain
  // entries four, in a fixed order.
  EXPECT_EQ(registry->get_function("AGG_PRODUCT")->templates.size(), 4u);
  // The keys are copied into a vector because their order is being tested, not just their
  // presence: Trino, DuckDB, DataFusion, BigQuery.
  std::vector<LanguageEnum> keys;
  for (const auto& [language, slot] : registry->get_function("AGG_AVG")->templates.entries())
    keys.push_back(language);
  EXPECT_EQ(keys, (std::vector<LanguageEnum>{LanguageEnum::TRINO, LanguageEnum::DUCKDB,
                                             LanguageEnum::DATAFUSION, LanguageEnum::BIGQUERY}));
  // ARRAY_AGG of a hashable type T is ARRAY<T>, and only hashable types are declared.
  for (const auto& [key, value] : array_agg->signatures) {
    // A signature key holds one type per position followed by the return type. ARRAY_AGG has 9
    // positions, hence 10 elements, with key[0] the type of the first operand and key.back() the
    // result.
    ASSERT_EQ(key.size(), 10u);
    EXPECT_TRUE(key[0] == DataTypeEnum::BIGINT || key[0] == DataTypeEnum::VARCHAR);
    EXPECT_EQ(key.back(), lumora::shared::type_to_typelist(key[0]));
  }
  // The loop above passes without checking anything if the map is empty, so this line is what
  // requires signatures to exist.
  EXPECT_FALSE(array_agg->signatures.empty());
  // These are the signatures with a list as result: a BIGINT operand, for example, has to return
  // ARRAY<BIGINT>.
  for (const auto& [key, value] : fns::signatures_min_max_values())
    EXPECT_EQ(key.back(), lumora::shared::type_to_typelist(key[0]));
  // Here the result has the type of the first operand itself and not a list of it, in contrast to
  // the loop above.
  for (const auto& [key, value] : fns::signatures_min_max_by_values()) {
    EXPECT_EQ(key.back(), key[0]);
    EXPECT_EQ(key[4], DataTypeEnum::BIGINT);
  }
  // The top-N examples sit behind a label; the first AVG examples carry a precision.
  const auto operators = registry->operators();
  const auto& max_examples = (*operators->find("AGG_MAX_OP"))->examples;
  // Asserted before indexing. The list mixes labels and examples in a variant, and std::get throws
  // if the entry at an index is of the other kind, so inserting an example shifts what the next
  // lines expect.
  ASSERT_EQ(max_examples.size(), 3u);
  EXPECT_EQ(std::get<dm::ExamplesLabel>(max_examples[1]).name, "num_values");
  EXPECT_EQ(std::get<dm::Example>(max_examples[2]).slt_schema_type, "ARRAY<BIGINT>");
  const auto& avg = std::get<dm::Example>((*operators->find("AGG_AVG_OP"))->examples[0]);
  EXPECT_EQ(avg.out.precision, 5);
}

// The DuckDB SQL of both roads, template and tree, over rows of the columns c1, c2, ...
TEST(AggregateSql, DuckDbTemplateAndTreeComputeTheAggregate) {
  // One call with its input rows. `expected` is the text run() returns, that is, DuckDB's VARCHAR
  // form of the result.
  struct Case {
    Call call;
    std::vector<std::string> rows;
    const char* expected;
  };
  // The column types fix the row layout for most cases: c1 is the BIGINT value and c2 the BOOLEAN
  // condition. Cases that need other types build their own columns with col().
  const ExprPtr x = col(1, "BIGINT");
  const ExprPtr w = col(2, "BOOLEAN");
  // Leaves the condition out although the rows still carry a c2. The same rows can then be used
  // with and without a filter, and a template that applied a filter by itself would give a
  // different number.
  const auto one = [&](const char* function, const char* type) {
    return Call{function, {{"expr", x}}, scalar(type)};
  };
  const auto filtered = [&](const char* function, const char* type) {
    return Call{function, {{"expr", x}, {"where", w}}, scalar(type)};
  };
  // The sum is 1 + 2 + 4 = 7 without a condition and 1 + 4 = 5 with it. COUNT(c1) is 3 because of
  // the NULL, and the count of rows whose c2 is true is also 3, this time including the row that
  // holds the NULL.
  const std::vector<std::string> values = {"1, true", "2, false", "NULL, true", "4, true"};
  // c1 is x and c2 is y, with y = 2x exactly. The correlation is therefore 1 and the intercept 0.
  // The sample covariance is ((-1)(-2) + 0 + (1)(2)) / 2 = 2.
  const std::vector<std::string> pairs = {"1, 2", "2, 4", "3, 6"};
  // The second value is the key. The largest key, 3, belongs to 'a'; the two smallest, 1 and 2,
  // belong to 'b' and 'c', which gives "[b, c]" for MIN_BY with a count of 2.
  const std::vector<std::string> labels = {"'a', 3", "'b', 1", "'c', 2"};
  const Call y_x = {
      "", {{"expr_y", col(2, "DOUBLE")}, {"expr_x", col(1, "DOUBLE")}}, scalar("DOUBLE")};
  // Copies the shared operands and fills in the name, so the statistics are checked with the same
  // operand assignment.
  const auto statistic = [&](const char* function) {
    Call c = y_x;
    c.function = function;
    return c;
  };
  // Some of the numbers: for 1, 2, 3, 4 the squared deviations from 2.5 add up to 5, so VAR_POP is
  // 5 / 4 = 1.25, VAR_SAMP 5 / 3 and STDDEV_POP the root of 1.25. In binary 3 is 011 and 5 is 101,
  // which gives 001 = 1 for AND, 111 = 7 for OR and 110 = 6 for XOR. The filtered QUANTILE_DISC
  // sees 1, 3, 4 and returns the second, 3.0. ARRAY_AGG over 1 to 5 gives [2, 3] for limit 2 with
  // offset 1, and [4, 5] for offset 3 alone.
  const std::vector<Case> cases = {
      {one("AGG_SUM", "BIGINT"), values, "7"},
      {filtered("AGG_SUM", "BIGINT"), values, "5"},
      {one("AGG_AVG", "DOUBLE"), {"1, true", "NULL, true", "3, true"}, "2.0"},
      {{"AGG_AVG", {{"expr", col(1, "DATE")}}, scalar("DATE")},
       {"DATE '2024-01-01'", "DATE '2024-01-02'", "DATE '2024-01-03'"},
       "2024-01-02"},
      {{"AGG_AVG", {{"expr", col(1, "TIMESTAMP")}}, scalar("TIMESTAMP")},
       {"TIMESTAMP '2024-01-01 10:00:00'", "TIMESTAMP '2024-01-03 10:00:00'"},
       "2024-01-02 10:00:00"},
      // COUNT: NULLs skipped, the star counts rows, DISTINCT only when the flag is true.
      {one("AGG_COUNT", "BIGINT"), values, "3"},
      {{"AGG_COUNT", {{"where", w}}, scalar("BIGINT")}, values, "3"},
      {{"AGG_COUNT", {{"expr", x}, {"is_distinct", flag(true)}}, scalar("BIGINT")},
       {"1, true", "1, true", "2, true"},
       "2"},
      {{"AGG_COUNT", {{"expr", x}, {"is_distinct", flag(false)}}, scalar("BIGINT")},
       {"1, true", "1, true", "2, true"},
       "3"},
      {{"AGG_COUNT_IF", {{"expr", w}}, scalar("BIGINT")}, values, "3"},
      {{"AGG_BOOL_AND", {{"expr", w}}, scalar("BOOLEAN")}, values, "false"},
      {{"AGG_BOOL_OR", {{"expr", w}, {"where", w}}, scalar("BOOLEAN")}, values, "true"},
      {{"AGG_ANY_VALUE", {{"expr", x}}, scalar("BIGINT")}, {"1, true", "1, true"}, "1"},
      {one("AGG_MAX", "BIGINT"), values, "4"},
      {{"AGG_MAX", {{"expr", x}, {"num_values", bigint(2)}}, array_of("BIGINT")},
       {"1, true", "5, true", "3, true"},
       "[5, 3]"},
      {{"AGG_MIN", {{"expr", x}, {"num_values", bigint(2)}, {"where", w}}, array_of("BIGINT")},
       {"1, false", "5, true", "3, true"},
       "[3, 5]"},
      {{"AGG_MAX_BY",
        {{"expr", col(1, "VARCHAR")}, {"expr_min_max", col(2, "BIGINT")}},
        scalar("VARCHAR")},
       labels,
       "a"},
      {{"AGG_MIN_BY",
        {{"expr", col(1, "VARCHAR")},
         {"expr_min_max", col(2, "BIGINT")},
         {"num_values", bigint(2)}},
        array_of("VARCHAR")},
       labels,
       "[b, c]"},
      {one("AGG_APPROX_DISTINCT", "BIGINT"), {"1, true", "2, true", "2, true"}, "2"},
      {one("AGG_VAR_POP", "DOUBLE"), {"1, true", "2, true", "3, true", "4, true"}, "1.25"},
      {one("AGG_VAR_SAMP", "DOUBLE"),
       {"1, true", "2, true", "3, true", "4, true"},
       "1.6666666666666667"},
      {one("AGG_STDDEV_POP", "DOUBLE"),
       {"1, true", "2, true", "3, true", "4, true"},
       "1.118033988749895"},
      {statistic("AGG_CORR"), pairs, "1.0"},
      {statistic("AGG_COVAR_SAMP"), pairs, "2.0"},
      // The dependent operand first: y = 2x has slope 2, not 0.5.
      {statistic("AGG_REGR_SLOPE"), pairs, "2.0"},
      {statistic("AGG_REGR_INTERCEPT"), pairs, "0.0"},
      {statistic("AGG_REGR_R2"), pairs, "1.0"},
      {{"AGG_APPROX_PERCENTILE", {{"expr", x}, {"percentile", dbl(0.5)}}, scalar("BIGINT")},
       {"1, true", "2, true", "3, true", "4, true", "5, true"},
       "3"},
      {filtered("AGG_PRODUCT", "BIGINT"), {"2, true", "3, true", "5, false", "4, true"}, "24"},
      {{"AGG_MEDIAN", {{"expr", col(1, "DOUBLE")}}, scalar("DOUBLE")},
       {"1.0, true", "2.0, true", "9.0, true"},
       "2.0"},
      {{"AGG_QUANTILE_CONT", {{"expr", col(1, "DATE")}, {"quantile", dbl(0.5)}}, scalar("DATE")},
       {"DATE '2024-01-01'", "DATE '2024-01-02'", "DATE '2024-01-03'"},
       "2024-01-02"},
      {{"AGG_QUANTILE_DISC",
        {{"expr", col(1, "DOUBLE")}, {"quantile", dbl(0.5)}, {"where", w}},
        scalar("DOUBLE")},
       {"1.0, true", "2.0, false", "3.0, true", "4.0, true"},
       "3.0"},
      {one("AGG_BIT_AND", "BIGINT"), {"3, true", "5, true"}, "1"},
      {one("AGG_BIT_OR", "BIGINT"), {"3, true", "5, true"}, "7"},
      {one("AGG_BIT_XOR", "BIGINT"), {"3, true", "5, true"}, "6"},
      {{"AGG_STRING_AGG",
        {{"expr", col(1, "VARCHAR")},
         {"delimiter", text("|")},
         {"order_by", list({col(2, "BIGINT")})},
         {"order_by_asc_desc", list({none()})},
         {"order_by_nulls", list({none()})}},
        scalar("VARCHAR")},
       {"'b', 2", "'a', 1"},
       "a|b"},
      // ARRAY_AGG: DISTINCT inside the ordering, the filter before the slice.
      {{"AGG_ARRAY_AGG",
        {{"expr", x},
         {"is_distinct", flag(true)},
         {"order_by", list({x})},
         {"order_by_asc_desc", list({keyword("desc")})},
         {"order_by_nulls", list({none()})},
         {"where", w},
         {"limit", bigint(2)}},
        array_of("BIGINT")},
       {"1, true", "2, false", "3, true", "3, true", "4, true"},
       "[4, 3]"},
      // The offset takes effect, with and without a limit.
      {{"AGG_ARRAY_AGG",
        {{"expr", x},
         {"order_by", list({x})},
         {"order_by_asc_desc", list({none()})},
         {"order_by_nulls", list({none()})},
         {"limit", bigint(2)},
         {"offset", bigint(1)}},
        array_of("BIGINT")},
       {"3, true", "1, true", "5, true", "2, true", "4, true"},
       "[2, 3]"},
      {{"AGG_ARRAY_AGG",
        {{"expr", x},
         {"order_by", list({x})},
         {"order_by_asc_desc", list({none()})},
         {"order_by_nulls", list({none()})},
         {"offset", bigint(3)}},
        array_of("BIGINT")},
       {"3, true", "1, true", "5, true", "2, true", "4, true"},
       "[4, 5]"},
  };
  // Both roads are executed and compared with the same literal result, not with each other's text,
  // so they may spell the SQL differently.
  for (const Case& c : cases) {
    // The number of columns is read from the first row: "DATE '2024-01-01'" has no comma and means
    // one column, anything with a comma means two. A case with three columns, or a comma inside a
    // one-column literal, would need a different rule.
    const int columns = c.rows.front().find(',') == std::string::npos ? 1 : 2;
    const std::string tree = tree_sql(c.call, LanguageEnum::DUCKDB);
    // The generated SQL is added to the failure message, because the result alone does not show
    // how the call was translated.
    EXPECT_EQ(run(tree, c.rows, columns), c.expected) << c.call.function << ": " << tree;
    const std::string template_sql = text_sql(c.call, LanguageEnum::DUCKDB);
    EXPECT_EQ(run(template_sql, c.rows, columns), c.expected)
        << c.call.function << ": " << template_sql;
  }
}

// DataFusion and BigQuery take no FILTER clause: their trees fold the condition into the
// values. Rendered for DuckDB, they give what the FILTER form gives, NULLs included.
TEST(AggregateSql, FoldedConditionsGiveTheFilteredResult) {
  // Declared types for c1 and c2. The rows have four values, so each run() below passes 4 even for
  // calls that read a single column.
  const ExprPtr x = col(1, "BIGINT");
  const ExprPtr w = col(2, "BOOLEAN");
  // c1 the value, c2 the condition, c3 an ordering key, c4 a condition no row meets.
  const std::vector<std::string> rows = {
      "1, true, 5, false", "NULL, true, 1, false", "2, false, 9, false", "2, true, NULL, false",
      "7, NULL, 3, false", "-3, true, 4, false",   "8, true, 2, false"};
  // The condition keeps the c1 values 1, NULL, 2, -3 and 8, and drops the rows where it is false
  // or NULL. Their sum is 8, the count of kept rows 5, the count of values 4 and the product -48.
  // MIN with a count of 5 has four values to return: [-3, 1, 2, 8]. MAX_BY also loses the 2, whose
  // key is NULL, and returns [1, -3, 8] for the keys 5, 4 and 2.
  const std::vector<Call> calls = {
      {"AGG_SUM", {{"expr", x}, {"where", w}}, scalar("BIGINT")},
      {"AGG_AVG", {{"expr", x}, {"where", w}}, scalar("DOUBLE")},
      {"AGG_COUNT", {{"where", w}}, scalar("BIGINT")},
      {"AGG_COUNT", {{"expr", x}, {"where", w}}, scalar("BIGINT")},
      {"AGG_COUNT", {{"expr", x}, {"is_distinct", flag(true)}, {"where", w}}, scalar("BIGINT")},
      {"AGG_MIN", {{"expr", x}, {"where", w}}, scalar("BIGINT")},
      {"AGG_MAX", {{"expr", x}, {"num_values", bigint(2)}, {"where", w}}, array_of("BIGINT")},
      // More values asked for than pass the condition: no NULL stands in for the others.
      {"AGG_MIN", {{"expr", x}, {"num_values", bigint(5)}, {"where", w}}, array_of("BIGINT")},
      {"AGG_MAX_BY",
       {{"expr", x}, {"expr_min_max", col(3, "BIGINT")}, {"num_values", bigint(5)}, {"where", w}},
       array_of("BIGINT")},
      {"AGG_MIN",
       {{"expr", x}, {"num_values", bigint(2)}, {"where", col(4, "BOOLEAN")}},
       array_of("BIGINT")},
      {"AGG_BOOL_OR", {{"expr", w}, {"where", w}}, scalar("BOOLEAN")},
      {"AGG_VAR_SAMP", {{"expr", x}, {"where", w}}, scalar("DOUBLE")},
      {"AGG_APPROX_DISTINCT", {{"expr", x}, {"where", w}}, scalar("BIGINT")},
      {"AGG_PRODUCT", {{"expr", x}, {"where", w}}, scalar("BIGINT")},
  };
  for (const Call& c : calls) {
    // The expected value is computed, not written down: DuckDB's tree with its FILTER clause is
    // the reference. Its own results are pinned to literals in
    // DuckDbTemplateAndTreeComputeTheAggregate.
    const std::string expected = run(tree_sql(c, LanguageEnum::DUCKDB), rows, 4);
    for (LanguageEnum language : {LanguageEnum::DATAFUSION, LanguageEnum::BIGQUERY}) {
      // BigQuery refuses PRODUCT and the forms with a count.
      const bool counted = std::any_of(c.params.begin(), c.params.end(),
                                       [](const auto& p) { return p.first == "num_values"; });
      // These combinations throw while the tree is being built, so they cannot be run here; the
      // refusals themselves are checked in the tests further down.
      if (language == LanguageEnum::BIGQUERY && (counted || c.function == "AGG_PRODUCT")) continue;
      // Builds the tree for the language under test but prints it for DuckDB, so that the folded
      // form can be executed on the same rows as the reference.
      const std::string sql = tree_sql(c, language, "duckdb");
      // Without this check a tree that still used FILTER would pass, since DuckDB accepts the
      // clause and would return the right value.
      EXPECT_EQ(sql.find("FILTER"), std::string::npos) << sql;
      EXPECT_EQ(run(sql, rows, 4), expected)
          << c.function << " " << dialect_of(language) << ": " << sql;
    }
  }
  // The statistics composed of plain aggregates on BigQuery, each carrying the condition.
  const std::vector<std::string> points = {"1, 2, true", "2, 4, true", "3, 6, true", "4, 0, false",
                                           "5, 1, NULL"};
  // The three kept points (1, 2), (2, 4) and (3, 6) lie on y = 2x, while the rows with a false or
  // NULL condition lie off it. The population covariance is 4/3 and the variance of x is 2/3, so
  // the slope is 2 and the intercept 4 - 2 * 2 = 0. If one of the composed aggregates missed the
  // condition, the result would change.
  for (const char* function : {"AGG_REGR_SLOPE", "AGG_REGR_INTERCEPT", "AGG_REGR_R2"}) {
    const Call c{
        function,
        {{"expr_y", col(2, "DOUBLE")}, {"expr_x", col(1, "DOUBLE")}, {"where", col(3, "BOOLEAN")}},
        scalar("DOUBLE")};
    const std::string expected = run(tree_sql(c, LanguageEnum::DUCKDB), points, 3);
    const std::string sql = tree_sql(c, LanguageEnum::BIGQUERY, "duckdb");
    // The values are compared as printed, so the composed formula has to agree with DuckDB's own
    // function in each printed digit.
    EXPECT_EQ(run(sql, points, 3), expected) << function << ": " << sql;
  }
}

// DataFusion has no product aggregate; its form is exact for zeros and negatives, and
// rounds to a whole number only for integer results.
TEST(AggregateSql, DataFusionProductIsExact) {
  // `type` is the result type of the call and also selects the type of the input column below.
  struct Case {
    std::vector<std::string> rows;
    dm::TypePtr type;
    const char* expected;
  };
  // DECIMAL(10, 4): the four decimals show in the expected texts, where 1.5 * 2.5 reads "3.7500".
  dm::ScalarTypeOptions ten_four;
  ten_four.width = 10;
  ten_four.scale = 4;
  const dm::TypePtr decimal = dm::make_scalar("DECIMAL", ten_four);
  // The cases vary the sign, the zeros and the NULLs. Three negatives give -6 and two give 6, so
  // the sign must follow how many there are. A zero that is filtered out must not turn the product
  // into 0. With no value left, whether from NULLs or from the condition, the result is NULL and
  // not the empty product 1.
  const std::vector<Case> cases = {
      {{"2, true", "3, true", "4, true"}, scalar("BIGINT"), "24"},
      {{"0, true", "-2, true", "3, true"}, scalar("BIGINT"), "0"},
      {{"-2, true", "3, true"}, scalar("BIGINT"), "-6"},
      {{"-2, true", "-3, true", "-1, true"}, scalar("BIGINT"), "-6"},
      {{"-2, true", "-3, true", "0, false"}, scalar("BIGINT"), "6"},
      {{"1.5, true", "2.5, true"}, decimal, "3.7500"},
      {{"0.5, true", "0.5, true", "-0.5, true"}, decimal, "-0.1250"},
      {{"NULL, true", "NULL, true"}, scalar("BIGINT"), "NULL"},
      {{"NULL, true", "5, true"}, scalar("BIGINT"), "5"},
      {{"9, false"}, scalar("BIGINT"), "NULL"},
  };
  for (const Case& c : cases) {
    // The cases with a DECIMAL result have fractional inputs and read c1 as DOUBLE; the rest read
    // it as BIGINT. The condition is passed in each case, including those where it is true for all
    // rows.
    const Call call{
        "AGG_PRODUCT",
        {{"expr", col(1, c.type == decimal ? "DOUBLE" : "BIGINT")}, {"where", col(2, "BOOLEAN")}},
        c.type};
    const std::string sql = tree_sql(call, LanguageEnum::DATAFUSION, "duckdb");
    EXPECT_EQ(run(sql, c.rows, 2), c.expected) << c.rows.front() << ": " << sql;
  }
}

// The aggregates whose template road has no form of its own for a dialect write the tree
// road's: on BigQuery both roads refuse them with the tree road's code, on DataFusion
// PRODUCT compiles on both.
TEST(AggregateSql, TemplateRoadAnswersAsTheTreeRoadWhereItHasNoFormOfItsOwn) {
  // The columns serve to build the SQL; nothing in this test is executed, so there are no rows.
  const ExprPtr x = col(1, "BIGINT");
  const ExprPtr w = col(2, "BOOLEAN");
  // Each call with the exact code expected from both roads. PRODUCT and the two quantiles have
  // codes of their own, while MEDIAN and the forms with a count share the general aggregate code.
  const std::vector<std::pair<Call, const char*>> bigquery = {
      {{"AGG_PRODUCT", {{"expr", x}, {"where", w}}, scalar("BIGINT")},
       "PRODUCT-NOT-SUPPORTED-DIALECT"},
      {{"AGG_MEDIAN", {{"expr", col(1, "DOUBLE")}}, scalar("DOUBLE")},
       "AGGREGATE-NOT-SUPPORTED-DIALECT"},
      {{"AGG_QUANTILE_CONT",
        {{"expr", col(1, "DOUBLE")}, {"quantile", dbl(0.5)}},
        scalar("DOUBLE")},
       "QUANTILE-NOT-SUPPORTED-DIALECT"},
      {{"AGG_QUANTILE_DISC", {{"expr", x}, {"quantile", dbl(0.5)}}, scalar("BIGINT")},
       "QUANTILE-NOT-SUPPORTED-DIALECT"},
      // BigQuery's MIN, MAX, MIN_BY and MAX_BY take no count.
      {{"AGG_MAX", {{"expr", x}, {"num_values", bigint(2)}}, array_of("BIGINT")},
       "AGGREGATE-NOT-SUPPORTED-DIALECT"},
      {{"AGG_MIN", {{"expr", x}, {"num_values", bigint(2)}, {"where", w}}, array_of("BIGINT")},
       "AGGREGATE-NOT-SUPPORTED-DIALECT"},
      {{"AGG_MAX_BY",
        {{"expr", x}, {"expr_min_max", col(2, "BIGINT")}, {"num_values", bigint(2)}},
        array_of("BIGINT")},
       "AGGREGATE-NOT-SUPPORTED-DIALECT"},
      {{"AGG_MIN_BY",
        {{"expr", x}, {"expr_min_max", col(2, "BIGINT")}, {"num_values", bigint(2)}},
        array_of("BIGINT")},
       "AGGREGATE-NOT-SUPPORTED-DIALECT"},
  };
  for (const auto& [call, code] : bigquery) {
    // The flag picks the road, and the failure message names it, so a refusal missing on one side
    // can be told from one missing on both.
    for (bool tree : {true, false}) {
      try {
        // The SQL is discarded, because the exception is the result under test. An exception of
        // another type is not caught here and makes the test fail through gtest.
        tree ? tree_sql(call, LanguageEnum::BIGQUERY) : text_sql(call, LanguageEnum::BIGQUERY);
        // Reached when nothing was thrown. ADD_FAILURE does not leave the test, so the remaining
        // calls are still tried.
        ADD_FAILURE() << call.function << " was not refused";
      } catch (const lumora::shared::UserException& e) {
        EXPECT_EQ(e.code(), code) << call.function << (tree ? " [tree]" : " [template]");
      }
    }
  }
  // The tree's text is squeezed as well, since text_sql() squeezes its own; otherwise the
  // comparison would depend on spacing.
  const Call product{"AGG_PRODUCT", {{"expr", x}, {"where", w}}, scalar("BIGINT")};
  EXPECT_EQ(text_sql(product, LanguageEnum::DATAFUSION),
            translator_test::squeeze(tree_sql(product, LanguageEnum::DATAFUSION)));
}

// DataFusion has no IF, ANY_VALUE, COUNT_IF, MAX_BY or MIN_BY, and its MIN and MAX take no
// count: where the template wrote them (a condition folded as IF(c, x, NULL), the
// aggregates by name) it writes the tree's text, which folds the condition as CASE WHEN
// and builds the others from FIRST_VALUE, COUNT and ARRAY_AGG. An unconditioned SUM keeps
// its own template. The texts go to the parser check.
TEST(AggregateSql, DataFusionTemplateWritesOnlyFunctionsDataFusionHas) {
  // c1 is the value, c2 the condition and c3 the sorting key or second operand. The SQL is
  // compared and recorded but not executed, so the types need no matching rows.
  const ExprPtr x = col(1, "BIGINT");
  const ExprPtr w = col(2, "BOOLEAN");
  const ExprPtr k = col(3, "BIGINT");
  const std::vector<Call> calls = {
      {"AGG_SUM", {{"expr", x}, {"where", w}}, scalar("BIGINT")},
      {"AGG_COUNT", {{"where", w}}, scalar("BIGINT")},
      {"AGG_CORR", {{"expr_y", x}, {"expr_x", k}, {"where", w}}, scalar("DOUBLE")},
      {"AGG_QUANTILE_DISC", {{"expr", x}, {"quantile", dbl(0.5)}, {"where", w}}, scalar("BIGINT")},
      {"AGG_STRING_AGG",
       {{"expr", col(4, "VARCHAR")}, {"delimiter", text(",")}, {"where", w}},
       scalar("VARCHAR")},
      {"AGG_ANY_VALUE", {{"expr", x}}, scalar("BIGINT")},
      {"AGG_COUNT_IF", {{"expr", w}}, scalar("BIGINT")},
      {"AGG_MAX_BY", {{"expr", x}, {"expr_min_max", k}}, scalar("BIGINT")},
      {"AGG_MIN_BY", {{"expr", x}, {"expr_min_max", k}, {"where", w}}, scalar("BIGINT")},
      {"AGG_MAX", {{"expr", x}, {"num_values", bigint(2)}}, array_of("BIGINT")},
      {"AGG_MIN", {{"expr", x}, {"num_values", bigint(2)}}, array_of("BIGINT")},
  };
  for (const Call& c : calls) {
    // Adds the function name to the messages of the checks in this iteration that do not print it
    // themselves, such as the comparison of the two texts.
    SCOPED_TRACE(c.function);
    const std::string tree = translator_test::squeeze(tree_sql(c, LanguageEnum::DATAFUSION));
    const std::string text = text_sql(c, LanguageEnum::DATAFUSION);
    // The forbidden names are looked for in both texts, including those of MAX_BY and MIN_BY,
    // which are exempt from the comparison further down.
    for (const std::string& sql : {tree, text}) {
      for (const std::string name : {"IF(", "ANY_VALUE(", "COUNT_IF(", "MAX_BY(", "MIN_BY("}) {
        // A hit counts as a call unless a letter, digit or underscore stands before it. NULLIF(
        // contains IF( but has an L in front and is accepted, while "(IF(" is not. COUNT_IF(
        // passes the search for IF( and is caught by its own entry in the list. Searching on from
        // at + 1 moves past the current hit.
        for (std::size_t at = sql.find(name); at != std::string::npos; at = sql.find(name, at + 1))
          EXPECT_TRUE(at > 0 && (std::isalnum(sql[at - 1]) || sql[at - 1] == '_'))
              << "calls " << name << ": " << sql;
      }
      // Records a complete statement, since an aggregate expression alone could not be parsed as a
      // query.
      lumora::testing_support::record_dialect_text(LanguageEnum::DATAFUSION, c.function,
                                                   "SELECT " + sql + " FROM t");
    }
    // The template writes the tree's text (its IS NOT NULL printed in the other order).
    if (c.function != "AGG_MAX_BY" && c.function != "AGG_MIN_BY") {
      // The two exempt functions differ in spelling: for the value's NULL test the tree prints
      // `NOT "c1" IS NULL`, while the template prints `("c1" IS NOT NULL)`.
      EXPECT_EQ(text, tree);
    }
  }
  // With no condition there is nothing to fold, so the expected text is a bare SUM inside the
  // CAST.
  const Call plain{"AGG_SUM", {{"expr", x}}, scalar("BIGINT")};
  EXPECT_EQ(text_sql(plain, LanguageEnum::DATAFUSION), "CAST(SUM(\"c1\") AS BIGINT)");
}

// BigQuery's own BIT_AND, BIT_OR and BIT_XOR, the condition folded into the value, on both
// roads: each text, run in DuckDB (backticks read as quotes, INT64 as BIGINT), gives what
// DuckDB's aggregate gives, NULL where no row is kept; the texts go to the parser check.
TEST(AggregateSql, BigqueryBitAggregatesGiveWhatDuckDbGives) {
  const ExprPtr x = col(1, "BIGINT");
  const ExprPtr w = col(2, "BOOLEAN");
  // 12, 10 and 7 are 1100, 1010 and 0111. With the condition, 12 and 10 give AND 8, OR 14 and XOR
  // 6; without it the 7 joins in and the results are 0, 15 and 1, so a lost condition shows for
  // all three functions. The second table has no row that passes the condition, so its filtered
  // results are NULL.
  const std::vector<std::vector<std::string>> tables = {
      {"12, true", "10, true", "NULL, true", "7, false"},
      {"12, false", "NULL, NULL"},
  };
  // Rewrites just the spelling, on a copy of the text. INT64 is five characters long, hence
  // replace(at, 5, ...), and the search can resume at the same place because the inserted BIGINT
  // does not contain INT64.
  const auto in_duckdb = [](std::string sql) {
    std::replace(sql.begin(), sql.end(), '`', '"');
    for (std::size_t at = sql.find("INT64"); at != std::string::npos; at = sql.find("INT64", at))
      sql.replace(at, 5, "BIGINT");
    return sql;
  };
  for (const char* function : {"AGG_BIT_AND", "AGG_BIT_OR", "AGG_BIT_XOR"}) {
    // The unfiltered variant leaves `where` out of the call altogether instead of passing a
    // condition that is true.
    for (bool filtered : {false, true}) {
      std::vector<std::pair<std::string, ExprPtr>> params = {{"expr", x}};
      if (filtered) params.emplace_back("where", w);
      const Call call{function, params, scalar("BIGINT")};
      // Rendered in BigQuery's own dialect, unlike the folded-condition test above, which prints
      // the tree for DuckDB. The text executed below is thus the text meant for BigQuery, apart
      // from quotes and type names.
      const std::string tree = tree_sql(call, LanguageEnum::BIGQUERY);
      const std::string text = text_sql(call, LanguageEnum::BIGQUERY);
      EXPECT_EQ(translator_test::squeeze(tree), text) << function;
      // The name given to the record distinguishes the two variants, which otherwise share the
      // function name.
      lumora::testing_support::record_dialect_text(
          LanguageEnum::BIGQUERY, std::string(function) + (filtered ? " filtered" : ""),
          "SELECT " + tree + " FROM t");
      for (const std::vector<std::string>& rows : tables) {
        // The tree alone needs executing, since the template's text has just been compared with
        // the squeezed tree. The reference is DuckDB's own aggregate over the same rows.
        EXPECT_EQ(run(in_duckdb(tree), rows, 2), run(tree_sql(call, LanguageEnum::DUCKDB), rows, 2))
            << tree;
      }
    }
  }
}

// BigQuery's STRING_AGG, which has no FILTER clause, folds the condition into the value and
// orders NULL keys last as DuckDB does, on both roads: each text, run in DuckDB (backticks
// read as quotes), joins what DuckDB's own STRING_AGG joins.
TEST(AggregateSql, BigqueryStringAggJoinsWhatDuckDbJoins) {
  // c1 is the text, c2 the condition and c3 the ordering key. With the condition the rows a (3),
  // NULL (2), c (NULL) and d (0) are kept: ascending they join to "d|a|c" and descending to
  // "a|d|c". In both directions c comes last because its key is NULL.
  const ExprPtr v = col(1, "VARCHAR");
  const ExprPtr w = col(2, "BOOLEAN");
  const ExprPtr k = col(3, "BIGINT");
  const std::vector<std::string> rows = {"'a', true, 3",    "'b', false, 1", "NULL, true, 2",
                                         "'c', true, NULL", "'d', true, 0",  "'e', NULL, 5"};
  // Builds a call ordered by c3. A null `where` means the parameter is left out, and a `direction`
  // of none() means that no sort word is given.
  const auto ordered = [&](ExprPtr direction, ExprPtr where) {
    std::vector<std::pair<std::string, ExprPtr>> params = {{"expr", v},
                                                           {"delimiter", text("|")},
                                                           {"order_by", list({k})},
                                                           {"order_by_asc_desc", list({direction})},
                                                           {"order_by_nulls", list({none()})}};
    if (where) params.emplace_back("where", where);
    return Call{"AGG_STRING_AGG", params, scalar("VARCHAR")};
  };
  // The third call has no condition, so all rows take part: "d|b|a|e|c", with the NULL text
  // skipped and the NULL key at the end. It also gives "asc" as an explicit word, where the first
  // call gives none.
  const std::vector<Call> calls = {
      ordered(none(), w),
      ordered(keyword("desc"), w),
      ordered(keyword("asc"), nullptr),
  };
  const auto in_duckdb = [](std::string sql) {
    std::replace(sql.begin(), sql.end(), '`', '"');
    return sql;
  };
  for (const Call& c : calls) {
    // Taken from DuckDB's own tree once per call, and then compared with both of BigQuery's texts.
    const std::string expected = run(tree_sql(c, LanguageEnum::DUCKDB), rows, 3);
    for (const std::string& sql :
         {tree_sql(c, LanguageEnum::BIGQUERY), text_sql(c, LanguageEnum::BIGQUERY)}) {
      EXPECT_EQ(sql.find("FILTER"), std::string::npos) << sql;
      // The text of each road is executed, not compared with the other, so the two may differ in
      // spacing as long as they join the same string.
      EXPECT_EQ(run(in_duckdb(sql), rows, 3), expected) << sql;
    }
  }
}

// Trino's continuous quantile of time stamps interpolates whole microseconds, on both roads:
// its text is run in DuckDB with the Trino functions it calls written as DuckDB macros of
// their documented meaning (date_diff counts whole units elapsed, to_unixtime gives seconds
// as a DOUBLE, a BIGINT divided by a BIGINT is truncated towards zero).
TEST(AggregateSql, TrinoTimestampQuantileIsExactToTheMicrosecond) {
  // Separate from the connection in run(), because the macros must exist before a query uses them.
  // The initialising lambda runs once, so each CREATE MACRO is executed a single time.
  static lumora::db::DuckDB db = [] {
    lumora::db::DuckDB d = lumora::db::DuckDB::open();
    // The t_ prefix keeps three macros apart from DuckDB functions of the same name; datesub,
    // unlike DuckDB's date_diff, counts complete units. t_date_add ignores its unit and adds
    // seconds, so it stands in for Trino's function with the unit 'second' alone. The two timezone
    // macros return the time stamp unchanged, and from_unixtime_nanos drops to whole microseconds
    // by integer division.
    for (const char* macro : {
             "CREATE MACRO t_date_diff(u, a, b) AS datesub(u, a, b)",
             "CREATE MACRO t_date_add(u, n, t) AS t + to_seconds(n)",
             "CREATE MACRO t_element_at(a, i) AS a[i]",
             "CREATE MACRO with_timezone(t, z) AS t",
             "CREATE MACRO at_timezone(t, z) AS t",
             "CREATE MACRO to_unixtime(t) AS epoch_us(t) / 1e6",
             "CREATE MACRO from_unixtime_nanos(n) AS make_timestamp(CAST(n // 1000 AS BIGINT))",
         }) {
      d.query(macro);
    }
    return d;
  }();
  // Turns Trino's spelling into something DuckDB can run with the macros above. It must be applied
  // once to a text: a second pass would add another t_ to the names.
  const auto in_duckdb = [](std::string sql) {
    for (const char* name : {"date_diff(", "date_add(", "element_at("}) {
      // After the insertion the name itself starts at at + 2, so the search continues at at + 3;
      // starting any earlier would find the same name again and loop forever.
      for (std::size_t at = sql.find(name); at != std::string::npos; at = sql.find(name, at + 3)) {
        sql.insert(at, "t_");
      }
    }
    for (std::size_t at = sql.find("TIMESTAMP(6)"); at != std::string::npos;
         at = sql.find("TIMESTAMP(6)", at)) {
      // TIMESTAMP has nine letters, so the three characters erased at at + 9 are the "(6)", which
      // leaves a plain TIMESTAMP.
      sql.erase(at + 9, 3);
    }
    for (std::size_t at = sql.find(" / 1000000,"); at != std::string::npos;
         at = sql.find(" / 1000000,", at + 3)) {
      // Makes " / 1000000," into " // 1000000,". In Trino a BIGINT divided by a BIGINT stays a
      // BIGINT, while DuckDB's single slash gives a DOUBLE; the double slash is its integer
      // division.
      sql.insert(at + 1, "/");
    }
    return sql;
  };
  // `values` holds the time stamps without the TIMESTAMP keyword, which is added when the VALUES
  // list is built.
  struct Case {
    std::vector<std::string> values;
    double quantile;
    const char* expected;
  };
  // In microseconds: 1 and 2 at 0.5 give 1.5, which rounds to 2. For three values at 0.25 the
  // position is 0.25 * 2 = 0.5, halfway between 1 and 4, so 2.5 rounds to 3 and the third value
  // plays no part. The pair around 1970 is -1 and 3, with 1 in the middle. In the year 1500,
  // 500000 and 500003 give 500001.5, which becomes 500002.
  const std::vector<Case> cases = {
      {{"2024-01-01 00:00:00.000001", "2024-01-01 00:00:00.000002"},
       0.5,
       "2024-01-01 00:00:00.000002"},
      {{"2024-01-01 00:00:00.000001", "2024-01-01 00:00:00.000004", "2024-01-01 00:00:00.9"},
       0.25,
       "2024-01-01 00:00:00.000003"},
      {{"1969-12-31 23:59:59.999999", "1970-01-01 00:00:00.000003"},
       0.5,
       "1970-01-01 00:00:00.000001"},
      {{"2024-03-01 10:00:00.123457", "2024-03-01 10:00:00.123457"},
       0.9,
       "2024-03-01 10:00:00.123457"},
      // Past 2262-04-11 the nanoseconds since the epoch leave BIGINT; long before 1970 the
      // rest of a second is negative.
      {{"3000-01-01 00:00:00", "3000-01-01 00:00:00.000008"}, 0.5, "3000-01-01 00:00:00.000004"},
      {{"1500-06-01 00:00:00.5", "1500-06-01 00:00:00.500003"}, 0.5, "1500-06-01 00:00:00.500002"},
  };
  for (const Case& c : cases) {
    const Call call{"AGG_QUANTILE_CONT",
                    {{"expr", col(1, "TIMESTAMP")}, {"quantile", dbl(c.quantile)}},
                    scalar("TIMESTAMP")};
    // The list is built here and not by run(), because the query has to go to the connection that
    // has the macros.
    std::string values;
    for (const std::string& v : c.values) {
      values += (values.empty() ? "(TIMESTAMP '" : ", (TIMESTAMP '") + v + "')";
    }
    // DuckDB's own quantile gives the same value.
    const auto result_of = [&](const std::string& sql) {
      const auto result =
          db.query("SELECT (" + sql + ")::VARCHAR FROM (VALUES " + values + ") AS t(c1)");
      return std::string(result.rows.at(0).at(0).as_str());
    };
    // Checks the written expectation against DuckDB's own quantile first, so that a wrong literal
    // is not mistaken for a wrong Trino form.
    EXPECT_EQ(result_of(tree_sql(call, LanguageEnum::DUCKDB)), c.expected);
    // The tree is built for Trino and printed for DuckDB, while the template gives Trino's own
    // text. Both pass through in_duckdb(), whose rewrites leave a text alone where their search
    // strings do not occur.
    for (const std::string& sql :
         {tree_sql(call, LanguageEnum::TRINO, "duckdb"), text_sql(call, LanguageEnum::TRINO)}) {
      // A difference counted in milliseconds would lose these cases: time stamps 3 microseconds
      // apart are 0 milliseconds apart, and the interpolation would return the lower one.
      EXPECT_EQ(sql.find("millisecond"), std::string::npos) << sql;
      EXPECT_EQ(result_of(in_duckdb(sql)), c.expected) << sql;
    }
  }
}

// The trees of the other dialects, as golden SQL.
TEST(AggregateSql, TreeGoldenSqlPerDialect) {
  // c1 is used as BIGINT (x) and as VARCHAR (v), c2 as BOOLEAN (w) and as BIGINT (k). That works
  // because nothing is executed and each call is consistent in itself. c3 is the condition where
  // c2 is already an operand.
  const ExprPtr x = col(1, "BIGINT");
  dm::ScalarTypeOptions ten_two;
  ten_two.width = 10;
  ten_two.scale = 2;
  const dm::TypePtr decimal_10_2 = dm::make_scalar("DECIMAL", ten_two);
  const ExprPtr w = col(2, "BOOLEAN");
  const ExprPtr v = col(1, "VARCHAR");
  const ExprPtr k = col(2, "BIGINT");
  const ExprPtr c3 = col(3, "BOOLEAN");
  // Here y is c1 and x is c2, the reverse of the DuckDB test above. In the expected texts the
  // dependent operand comes first, as in REGR_SLOPE("c1", "c2"), and the variance under the slope
  // is taken over c2.
  const Call y_x{"",
                 {{"expr_y", col(1, "DOUBLE")}, {"expr_x", col(2, "DOUBLE")}, {"where", c3}},
                 scalar("DOUBLE")};
  const auto statistic = [&](const char* function) {
    Call c = y_x;
    c.function = function;
    return c;
  };
  // `expected` is the complete rendered text in the dialect of `language`, so quoting, type names
  // and spacing all count.
  struct Case {
    Call call;
    LanguageEnum language;
    const char* expected;
  };
  // The long MEDIAN and QUANTILE_CONT texts interpolate: with p = q * (n - 1) they take sorted
  // elements FLOOR(p) + 1 and CEIL(p) + 1 and add the fraction of p times their difference. For n
  // = 4 and q = 0.5, p is 1.5, so elements 2 and 3 are averaged. NULLIF(COUNT(...), 0) makes the
  // position, and so the result, NULL when there is no value. The top-N forms use COUNT(...) > 0
  // for the same purpose and LEAST to keep the slice from reaching the NULLs sorted last.
  const std::vector<Case> cases = {
      {{"AGG_SUM", {{"expr", x}, {"where", w}}, scalar("BIGINT")},
       LanguageEnum::TRINO,
       "CAST(SUM(\"c1\") FILTER(WHERE \"c2\") AS BIGINT)"},
      {{"AGG_SUM", {{"expr", x}, {"where", w}}, scalar("BIGINT")},
       LanguageEnum::BIGQUERY,
       "CAST(SUM(IF(`c2`, `c1`, NULL)) AS INT64)"},
      {{"AGG_SUM", {{"expr", x}}, scalar("BIGINT")},
       LanguageEnum::DATAFUSION,
       "CAST(SUM(\"c1\") AS BIGINT)"},
      {{"AGG_COUNT", {{"where", w}}, scalar("BIGINT")},
       LanguageEnum::DATAFUSION,
       "CAST(COUNT(CASE WHEN \"c2\" THEN 1 ELSE NULL END) AS BIGINT)"},
      {{"AGG_COUNT", {{"expr", x}, {"is_distinct", flag(true)}, {"where", w}}, scalar("BIGINT")},
       LanguageEnum::BIGQUERY,
       "CAST(COUNT(DISTINCT IF(`c2`, `c1`, NULL)) AS INT64)"},
      {{"AGG_BOOL_AND", {{"expr", w}}, scalar("BOOLEAN")},
       LanguageEnum::BIGQUERY,
       "CAST(LOGICAL_AND(`c2`) AS BOOL)"},
      // The top-N forms on DataFusion: sorted and sliced, or ordered inside ARRAY_AGG.
      {{"AGG_MIN", {{"expr", x}, {"num_values", bigint(3)}}, array_of("BIGINT")},
       LanguageEnum::DATAFUSION,
       "CAST(CASE WHEN COUNT(\"c1\") > 0 THEN ARRAY_SLICE(array_sort(ARRAY_AGG(\"c1\"), 'ASC', "
       "'NULLS LAST'), 1, LEAST(3, COUNT(\"c1\"))) END AS ARRAY<BIGINT>)"},
      {{"AGG_MAX", {{"expr", x}, {"num_values", bigint(2)}}, array_of("BIGINT")},
       LanguageEnum::TRINO,
       "CAST(MAX(\"c1\", 2) AS ARRAY(BIGINT))"},
      {{"AGG_MAX_BY", {{"expr", v}, {"expr_min_max", k}}, scalar("VARCHAR")},
       LanguageEnum::DATAFUSION,
       "CAST(FIRST_VALUE(\"c1\" ORDER BY CASE WHEN NOT \"c1\" IS NULL THEN \"c2\" END DESC NULLS "
       "LAST) AS VARCHAR)"},
      {{"AGG_ANY_VALUE", {{"expr", x}, {"where", w}}, scalar("BIGINT")},
       LanguageEnum::DATAFUSION,
       "CAST(FIRST_VALUE(CASE WHEN \"c2\" THEN \"c1\" ELSE NULL END ORDER BY CASE WHEN \"c2\" "
       "THEN \"c1\" ELSE NULL END IS NULL) AS BIGINT)"},
      {{"AGG_MIN_BY",
        {{"expr", v}, {"expr_min_max", k}, {"num_values", bigint(2)}},
        array_of("VARCHAR")},
       LanguageEnum::DATAFUSION,
       "CAST(CASE WHEN COUNT(CASE WHEN NOT \"c1\" IS NULL THEN \"c2\" END) > 0 THEN "
       "ARRAY_SLICE(ARRAY_AGG(\"c1\" ORDER BY CASE WHEN NOT \"c1\" IS NULL THEN \"c2\" END), 1, "
       "LEAST(2, COUNT(CASE WHEN NOT \"c1\" IS NULL THEN \"c2\" END))) END AS ARRAY<VARCHAR>)"},
      {{"AGG_AVG", {{"expr", col(1, "DATE")}, {"where", w}}, scalar("DATE")},
       LanguageEnum::DATAFUSION,
       "CAST(CAST(AVG(CAST(CASE WHEN \"c2\" THEN \"c1\" ELSE NULL END AS BIGINT)) AS BIGINT) AS "
       "DATE)"},
      {statistic("AGG_COVAR_POP"), LanguageEnum::TRINO,
       "CAST(COVAR_POP(CAST(\"c1\" AS DOUBLE), CAST(\"c2\" AS DOUBLE)) FILTER(WHERE \"c3\") AS "
       "DOUBLE)"},
      {statistic("AGG_CORR"), LanguageEnum::DATAFUSION,
       "CAST(CORR(CASE WHEN \"c3\" THEN \"c1\" ELSE NULL END, CASE WHEN \"c3\" THEN \"c2\" ELSE "
       "NULL END) AS DOUBLE)"},
      {statistic("AGG_REGR_SLOPE"), LanguageEnum::BIGQUERY,
       "CAST(COVAR_POP(IF(`c3`, `c1`, NULL), IF(`c3`, `c2`, NULL)) / NULLIF(VAR_POP(IF(`c3`, "
       "`c2`, NULL)), 0) AS FLOAT64)"},
      {statistic("AGG_REGR_R2"), LanguageEnum::TRINO,
       "CAST(POWER(CORR(\"c1\", \"c2\") FILTER(WHERE \"c3\"), 2) AS DOUBLE)"},
      {statistic("AGG_REGR_SLOPE"), LanguageEnum::TRINO,
       "CAST(REGR_SLOPE(\"c1\", \"c2\") FILTER(WHERE \"c3\") AS DOUBLE)"},
      {{"AGG_PRODUCT", {{"expr", x}, {"where", w}}, scalar("BIGINT")},
       LanguageEnum::TRINO,
       "CAST(reduce_agg(\"c1\", CAST(1 AS BIGINT), (a, b) -> a * b, (a, b) -> a * b) "
       "FILTER(WHERE \"c2\") AS BIGINT)"},
      // A DECIMAL product is taken in DOUBLE, as DuckDB's is: a * b of two DECIMALs is wider
      // than the state, and a DECIMAL state would round each partial product.
      {{"AGG_PRODUCT",
        {{"expr", dm::Expression::Identifier("c1", decimal_10_2)}, {"where", w}},
        decimal_10_2},
       LanguageEnum::TRINO,
       "CAST(reduce_agg(CAST(\"c1\" AS DOUBLE), CAST(1 AS DOUBLE), (a, b) -> a * b, (a, b) -> "
       "a * b) FILTER(WHERE \"c2\") AS DECIMAL(10, 2))"},
      {{"AGG_MEDIAN", {{"expr", col(1, "DOUBLE")}, {"where", w}}, scalar("DOUBLE")},
       LanguageEnum::TRINO,
       "CAST(element_at(ARRAY_SORT(ARRAY_AGG(CAST(\"c1\" AS DOUBLE)) FILTER(WHERE \"c2\")), "
       "CAST(FLOOR(((0.5) * (NULLIF(COUNT(CAST(\"c1\" AS DOUBLE)) FILTER(WHERE \"c2\"), 0) - 1))) "
       "AS BIGINT) + 1) + (((0.5) * (NULLIF(COUNT(CAST(\"c1\" AS DOUBLE)) FILTER(WHERE \"c2\"), 0) "
       "- 1)) - FLOOR(((0.5) * (NULLIF(COUNT(CAST(\"c1\" AS DOUBLE)) FILTER(WHERE \"c2\"), 0) - "
       "1)))) * (element_at(ARRAY_SORT(ARRAY_AGG(CAST(\"c1\" AS DOUBLE)) FILTER(WHERE \"c2\")), "
       "CAST(CEIL(((0.5) * (NULLIF(COUNT(CAST(\"c1\" AS DOUBLE)) FILTER(WHERE \"c2\"), 0) - 1))) "
       "AS BIGINT) + 1) - element_at(ARRAY_SORT(ARRAY_AGG(CAST(\"c1\" AS DOUBLE)) FILTER(WHERE "
       "\"c2\")), CAST(FLOOR(((0.5) * (NULLIF(COUNT(CAST(\"c1\" AS DOUBLE)) FILTER(WHERE \"c2\"), "
       "0) - 1))) AS BIGINT) + 1)) AS DOUBLE)"},
      {{"AGG_BIT_XOR", {{"expr", x}}, scalar("BIGINT")},
       LanguageEnum::TRINO,
       "CAST(BITWISE_XOR_AGG(\"c1\") AS BIGINT)"},
      {{"AGG_APPROX_PERCENTILE",
        {{"expr", x}, {"percentile", bigint(1)}, {"where", w}},
        scalar("BIGINT")},
       LanguageEnum::BIGQUERY,
       "CAST(APPROX_QUANTILES(IF(`c2`, `c1`, NULL), 100)[OFFSET(CAST(1 * 100 AS INT64))] AS "
       "INT64)"},
      {{"AGG_APPROX_PERCENTILE", {{"expr", x}, {"percentile", bigint(1)}}, scalar("BIGINT")},
       LanguageEnum::DATAFUSION,
       "CAST(APPROX_PERCENTILE_CONT(\"c1\", 1) AS BIGINT)"},
      {{"AGG_QUANTILE_DISC", {{"expr", x}, {"quantile", bigint(1)}}, scalar("BIGINT")},
       LanguageEnum::TRINO,
       "CAST(element_at(ARRAY_SORT(ARRAY_AGG(\"c1\")), GREATEST(CAST(CEIL((CAST(1 AS DOUBLE)) * "
       "NULLIF(COUNT(\"c1\"), 0)) AS BIGINT), 1)) AS BIGINT)"},
      {{"AGG_QUANTILE_CONT",
        {{"expr", x}, {"quantile", bigint(1)}, {"where", w}},
        scalar("BIGINT")},
       LanguageEnum::DATAFUSION,
       "CAST(array_element(ARRAY_SORT(ARRAY_AGG(CASE WHEN \"c2\" THEN CAST(\"c1\" AS DOUBLE) ELSE "
       "NULL END), 'ASC', 'NULLS LAST'), CAST(FLOOR(((CAST(1 AS DOUBLE)) * (NULLIF(COUNT(CASE WHEN "
       "\"c2\" THEN CAST(\"c1\" AS DOUBLE) ELSE NULL END), 0) - 1))) AS BIGINT) + 1) + (((CAST(1 "
       "AS DOUBLE)) * (NULLIF(COUNT(CASE WHEN \"c2\" THEN CAST(\"c1\" AS DOUBLE) ELSE NULL END), "
       "0) - 1)) - FLOOR(((CAST(1 AS DOUBLE)) * (NULLIF(COUNT(CASE WHEN \"c2\" THEN CAST(\"c1\" AS "
       "DOUBLE) ELSE NULL END), 0) - 1)))) * (array_element(ARRAY_SORT(ARRAY_AGG(CASE WHEN \"c2\" "
       "THEN CAST(\"c1\" AS DOUBLE) ELSE NULL END), 'ASC', 'NULLS LAST'), CAST(CEIL(((CAST(1 AS "
       "DOUBLE)) * (NULLIF(COUNT(CASE WHEN \"c2\" THEN CAST(\"c1\" AS DOUBLE) ELSE NULL END), 0) - "
       "1))) AS BIGINT) + 1) - array_element(ARRAY_SORT(ARRAY_AGG(CASE WHEN \"c2\" THEN "
       "CAST(\"c1\" AS DOUBLE) ELSE NULL END), 'ASC', 'NULLS LAST'), CAST(FLOOR(((CAST(1 AS "
       "DOUBLE)) * (NULLIF(COUNT(CASE WHEN \"c2\" THEN CAST(\"c1\" AS DOUBLE) ELSE NULL END), 0) - "
       "1))) AS BIGINT) + 1)) AS BIGINT)"},
      // STRING_AGG: Trino collects the values that are not NULL in order (by the value itself
      // without ORDER BY) and joins them.
      {{"AGG_STRING_AGG",
        {{"expr", v}, {"delimiter", text(", ")}, {"where", c3}},
        scalar("VARCHAR")},
       LanguageEnum::TRINO,
       "CAST(ARRAY_JOIN(ARRAY_AGG(\"c1\" ORDER BY \"c1\") FILTER(WHERE \"c3\" AND NOT \"c1\" IS "
       "NULL), ', ') AS VARCHAR)"},
      {{"AGG_STRING_AGG",
        {{"expr", v},
         {"delimiter", text(", ")},
         {"order_by", list({k})},
         {"order_by_asc_desc", list({keyword("DESC")})},
         {"order_by_nulls", list({keyword("first")})},
         {"where", c3}},
        scalar("VARCHAR")},
       LanguageEnum::DATAFUSION,
       "CAST(STRING_AGG(CASE WHEN \"c3\" THEN \"c1\" ELSE NULL END, ', ' ORDER BY \"c2\" DESC) "
       "AS VARCHAR)"},
      // ARRAY_AGG keeps its FILTER clause and is not cast; Trino's SLICE takes a length.
      {{"AGG_ARRAY_AGG",
        {{"expr", x}, {"where", w}, {"limit", bigint(2)}, {"offset", bigint(1)}},
        array_of("BIGINT")},
       LanguageEnum::TRINO,
       "SLICE(ARRAY_AGG(\"c1\") FILTER(WHERE \"c2\"), 1 + 1, 2)"},
      {{"AGG_ARRAY_AGG", {{"expr", x}, {"offset", bigint(1)}}, array_of("BIGINT")},
       LanguageEnum::DATAFUSION,
       "ARRAY_SLICE(ARRAY_AGG(\"c1\"), 1 + 1, -1)"},
  };
  // On slices: the offset counts from 0 and arrays from 1, hence the start 1 + 1 for an offset of
  // 1. Trino's SLICE then takes the length 2, while DataFusion's ARRAY_SLICE takes an end
  // position, where -1 means the last element.
  for (const Case& c : cases) {
    EXPECT_EQ(tree_sql(c.call, c.language), c.expected)
        << c.call.function << " " << dialect_of(c.language);
  }
}

// The templates of the other dialects, as golden SQL.
TEST(AggregateSql, TemplateGoldenSqlPerDialect) {
  // c1 is the value and c2 the condition throughout this test; a second operand or a sorting key
  // is c3.
  const ExprPtr x = col(1, "BIGINT");
  const ExprPtr w = col(2, "BOOLEAN");
  struct Case {
    Call call;
    LanguageEnum language;
    const char* expected;
  };
  // The expected text spells out intercept = AVG(y) - slope * AVG(x), with the slope as covariance
  // over variance. The condition has to be folded into each operand of each aggregate, so that
  // they all see the same rows.
  const Call y_x{"AGG_REGR_INTERCEPT",
                 {{"expr_y", col(1, "DOUBLE")}, {"expr_x", col(3, "DOUBLE")}, {"where", w}},
                 scalar("DOUBLE")};
  // Templates write `FILTER (WHERE` with a space where trees print `FILTER(WHERE`, and they keep
  // spaces left between their blocks, as in `SLICE( ARRAY_AGG( "c1" )`. An AGG_COUNT with no
  // parameters becomes COUNT(*), and is_distinct = false gives the same text as leaving the flag
  // out. DataFusion's APPROX_DISTINCT is written as an exact COUNT(DISTINCT ...).
  const std::vector<Case> cases = {
      {{"AGG_AVG", {{"expr", x}, {"where", w}}, scalar("DOUBLE")},
       LanguageEnum::TRINO,
       "CAST(AVG(\"c1\") FILTER (WHERE \"c2\") AS DOUBLE)"},
      {{"AGG_AVG", {{"expr", x}, {"where", w}}, scalar("DOUBLE")},
       LanguageEnum::DATAFUSION,
       "CAST(AVG(CASE WHEN \"c2\" THEN \"c1\" ELSE NULL END) AS DOUBLE)"},
      // Trino's ANY_VALUE is recent: the template names its ARBITRARY, as the tree does.
      {{"AGG_ANY_VALUE", {{"expr", x}, {"where", w}}, scalar("BIGINT")},
       LanguageEnum::TRINO,
       "CAST(ARBITRARY(\"c1\") FILTER (WHERE \"c2\") AS BIGINT)"},
      {{"AGG_AVG", {{"expr", x}}, scalar("DOUBLE")},
       LanguageEnum::BIGQUERY,
       "CAST(AVG(`c1`) AS FLOAT64)"},
      {{"AGG_COUNT_IF", {{"expr", w}, {"where", w}}, scalar("BIGINT")},
       LanguageEnum::BIGQUERY,
       "CAST(COUNTIF(IF(`c2`, `c2`, NULL)) AS INT64)"},
      {{"AGG_COUNT", {{"where", w}}, scalar("BIGINT")},
       LanguageEnum::DATAFUSION,
       "CAST(COUNT(CASE WHEN \"c2\" THEN 1 ELSE NULL END) AS BIGINT)"},
      {{"AGG_COUNT", {}, scalar("BIGINT")}, LanguageEnum::BIGQUERY, "CAST(COUNT(*) AS INT64)"},
      {{"AGG_APPROX_DISTINCT", {{"expr", x}, {"precision", bigint(12)}}, scalar("BIGINT")},
       LanguageEnum::TRINO,
       "CAST(approx_distinct(\"c1\", 12) AS BIGINT)"},
      {{"AGG_APPROX_DISTINCT", {{"expr", x}, {"where", w}}, scalar("BIGINT")},
       LanguageEnum::DATAFUSION,
       "CAST(COUNT(DISTINCT CASE WHEN \"c2\" THEN \"c1\" ELSE NULL END) AS BIGINT)"},
      {{"AGG_MIN_BY",
        {{"expr", x}, {"expr_min_max", col(3, "BIGINT")}, {"num_values", bigint(2)}, {"where", w}},
        array_of("BIGINT")},
       LanguageEnum::DATAFUSION,
       "CAST(CASE WHEN COUNT(CASE WHEN (CASE WHEN \"c2\" THEN \"c1\" ELSE NULL END IS NOT NULL) "
       "THEN CASE WHEN \"c2\" THEN \"c3\" ELSE NULL END END) > 0 THEN ARRAY_SLICE(ARRAY_AGG(CASE "
       "WHEN \"c2\" THEN \"c1\" ELSE NULL END ORDER BY CASE WHEN (CASE WHEN \"c2\" THEN \"c1\" "
       "ELSE NULL END IS NOT NULL) THEN CASE WHEN \"c2\" THEN \"c3\" ELSE NULL END END), 1, "
       "LEAST(2, COUNT(CASE WHEN (CASE WHEN \"c2\" THEN \"c1\" ELSE NULL END IS NOT NULL) THEN "
       "CASE WHEN \"c2\" THEN \"c3\" ELSE NULL END END))) END AS ARRAY<BIGINT>)"},
      {y_x, LanguageEnum::BIGQUERY,
       "CAST(AVG(IF(`c2`, `c1`, NULL)) - (COVAR_POP(IF(`c2`, `c1`, NULL), IF(`c2`, `c3`, NULL)) / "
       "NULLIF(VAR_POP(IF(`c2`, `c3`, NULL)), 0)) * AVG(IF(`c2`, `c3`, NULL)) AS FLOAT64)"},
      {{"AGG_REGR_R2",
        {{"expr_y", col(1, "DOUBLE")}, {"expr_x", col(3, "DOUBLE")}, {"where", w}},
        scalar("DOUBLE")},
       LanguageEnum::TRINO,
       "CAST(POWER(CORR(\"c1\", \"c3\") FILTER (WHERE \"c2\") , 2) AS DOUBLE)"},
      {{"AGG_APPROX_PERCENTILE", {{"expr", x}, {"percentile", bigint(1)}}, scalar("BIGINT")},
       LanguageEnum::BIGQUERY,
       "CAST(APPROX_QUANTILES(`c1`, 100)[OFFSET(CAST(1 * 100 AS INT64))] AS INT64)"},
      {{"AGG_APPROX_PERCENTILE",
        {{"expr", x}, {"percentile", bigint(1)}, {"where", w}},
        scalar("BIGINT")},
       LanguageEnum::TRINO,
       "CAST(APPROX_PERCENTILE(\"c1\", CAST(1 AS REAL)) FILTER (WHERE \"c2\") AS BIGINT)"},
      {{"AGG_ARRAY_AGG", {{"expr", x}, {"where", w}, {"limit", bigint(2)}}, array_of("BIGINT")},
       LanguageEnum::TRINO,
       "SLICE( ARRAY_AGG( \"c1\" ) FILTER (WHERE \"c2\") , 1, 2)"},
      {{"AGG_ARRAY_AGG", {{"expr", x}, {"is_distinct", flag(false)}}, array_of("BIGINT")},
       LanguageEnum::DATAFUSION,
       "ARRAY_AGG( \"c1\" )"},
  };
  for (const Case& c : cases) {
    // Compared after squeezing, so a change in a template that affects layout alone may leave
    // these texts as they are, while a change in wording or in a remaining space does not.
    EXPECT_EQ(text_sql(c.call, c.language), c.expected)
        << c.call.function << " " << dialect_of(c.language);
  }
}

// The dialects a builder cannot serve are refused through the feature being defined.
TEST(AggregateSql, UnservedDialectsAreRefused) {
  const ExprPtr x = col(1, "BIGINT");
  // `code` is compared as a prefix. A null `message` means that the text is not checked for that
  // case.
  struct Case {
    Call call;
    LanguageEnum language;
    const char* code;
    const char* message;
  };
  // Most cases use BigQuery. STRING_AGG is served on all four main dialects, so SQLite is used to
  // obtain its refusal. ARRAY_AGG is refused because BigQuery is on its denylist, and so its code
  // is not one about aggregates.
  const std::vector<Case> cases = {
      {{"AGG_MEDIAN", {{"expr", x}}, scalar("DOUBLE")},
       LanguageEnum::BIGQUERY,
       "AGGREGATE-NOT-SUPPORTED-DIALECT",
       "MEDIAN() is only available on DuckDB, Trino, and DataFusion; got BIGQUERY when defining "
       "feature F."},
      {{"AGG_PRODUCT", {{"expr", x}}, scalar("BIGINT")},
       LanguageEnum::BIGQUERY,
       "PRODUCT-NOT-SUPPORTED-DIALECT",
       "PRODUCT() is only available on DuckDB and Trino; got BIGQUERY when defining feature F."},
      {{"AGG_QUANTILE_DISC", {{"expr", x}, {"quantile", dbl(0.5)}}, scalar("BIGINT")},
       LanguageEnum::BIGQUERY,
       "QUANTILE-NOT-SUPPORTED-DIALECT",
       "quantile_disc() is only available on DuckDB, Trino, and DataFusion; got BIGQUERY when "
       "defining feature F."},
      {{"AGG_MAX", {{"expr", x}, {"num_values", bigint(2)}}, array_of("BIGINT")},
       LanguageEnum::BIGQUERY,
       "AGGREGATE-NOT-SUPPORTED-DIALECT",
       "MAX() with a count is only available on DuckDB, Trino, and DataFusion; got BIGQUERY when "
       "defining feature F."},
      {{"AGG_MIN_BY",
        {{"expr", x}, {"expr_min_max", col(2, "BIGINT")}, {"num_values", bigint(2)}},
        array_of("BIGINT")},
       LanguageEnum::BIGQUERY,
       "AGGREGATE-NOT-SUPPORTED-DIALECT",
       nullptr},
      {{"AGG_STRING_AGG", {{"expr", x}, {"delimiter", text(",")}}, scalar("VARCHAR")},
       LanguageEnum::SQLITE,
       "STRING-AGG-NOT-SUPPORTED-DIALECT",
       nullptr},
      {{"AGG_ARRAY_AGG", {{"expr", x}}, array_of("BIGINT")},
       LanguageEnum::BIGQUERY,
       "FUNCTION-NOT-AVAILABLE",
       nullptr},
  };
  for (const Case& c : cases) {
    try {
      // The returned SQL is ignored; building the tree is expected to throw before there is a
      // text.
      tree_sql(c.call, c.language);
      ADD_FAILURE() << c.call.function << " was not refused";
    } catch (const lumora::shared::UserException& e) {
      // Accepts a code that continues after the expected text, in contrast to the exact comparison
      // in the test of the two roads.
      EXPECT_TRUE(e.code().starts_with(c.code)) << e.code();
      // The guard is needed because a null `message` marks a case without an expected text and
      // must not be compared as a string.
      if (c.message) {
        EXPECT_EQ(e.message(), c.message);
      }
      // The refusals that come from a builder must name the feature in their extensions, and F is
      // the name query_of() gives it. The denylist case is left out of this check.
      if (std::string(c.code) != "FUNCTION-NOT-AVAILABLE") {
        EXPECT_EQ(e.extensions().as_dict().at(Value("feature_name")), Value("F"));
      }
    }
  }
}

// Calls the node factory directly, without a registry entry or a query, and so reaches inputs that
// a catalogue call would not produce: a name without a plain node and an operand list that is too
// short. The last part checks the ordering terms through a full ARRAY_AGG call.
TEST(AggregatePrimitives, NodesTermsAndUnservedNames) {
  // Names with builders of their own have no plain node.
  const std::string code =
      translator_test::code_of([] { fns::sqlg_agg_node("COUNT", {sqltree::column("x")}); });
  EXPECT_EQ(code, "AGGREGATE-FN-NOT-IMPLEMENTED");
  // Repeats the call to read the message, since the helper above returns just the code. If nothing
  // were thrown here the block would pass silently; the code check before it covers that.
  try {
    fns::sqlg_agg_node("COUNT", {sqltree::column("x")});
  } catch (const lumora::shared::ApplicationException& e) {
    EXPECT_EQ(e.message(), "SQL emission has no aggregate builder for base function 'COUNT'.");
  }
  // A list shorter than the name reads is refused, not read past.
  EXPECT_EQ(translator_test::code_of([] { fns::sqlg_agg_node("CORR", {sqltree::column("y")}); }),
            "AGGREGATE-OPERANDS-MISSING");
  // `operands` says how many of the columns a, b and c are passed, from the left: 2 gives (a, b).
  struct NodeCase {
    const char* base;
    std::size_t operands;
    const char* expected;
  };
  // Some names change when printed for DuckDB: VAR_SAMP becomes VARIANCE and MAX_BY becomes
  // ARG_MAX. MIN with two operands and MAX_BY with three are the forms with a count.
  for (const NodeCase& c : std::vector<NodeCase>{{"VAR_SAMP", 1, "VARIANCE(a)"},
                                                 {"VAR_POP", 1, "VAR_POP(a)"},
                                                 {"MIN", 2, "MIN(a, b)"},
                                                 {"MAX_BY", 2, "ARG_MAX(a, b)"},
                                                 {"MAX_BY", 3, "ARG_MAX(a, b, c)"},
                                                 {"PRODUCT", 1, "product(a)"},
                                                 {"CORR", 2, "CORR(a, b)"}}) {
    sqltree::NodeList args;
    // Stops adding once the requested number is reached, so the operands keep the order a, b, c.
    for (const char* name : {"a", "b", "c"})
      if (args.size() < c.operands) args.push_back(sqltree::column(name));
    // The columns print without quotes here, because they are made directly from the bare names
    // and not from the engine's identifiers as in the golden texts.
    EXPECT_EQ(fns::sqlg_agg_node(c.base, args)->sql("duckdb"), c.expected) << c.base;
  }
  // Ordering terms: DESC and FIRST in any case; any other word (or none) is ascending with
  // NULLs last.
  const Call call{"AGG_ARRAY_AGG",
                  {{"expr", col(1, "BIGINT")},
                   {"order_by", list({col(1, "BIGINT"), col(2, "BIGINT"), col(3, "BIGINT")})},
                   {"order_by_asc_desc", list({keyword("desc"), keyword("up"), none()})},
                   {"order_by_nulls", list({keyword("LAST"), keyword("first"), none()})}},
                  array_of("BIGINT")};
  // The first key has DESC with NULLs last, which is DuckDB's default and therefore not printed.
  // For the second, "up" is no known direction and counts as ascending, while "first" must be
  // printed. The third has two empty entries and appears as the bare column.
  EXPECT_EQ(tree_sql(call, LanguageEnum::DUCKDB),
            "ARRAY_AGG(\"c1\" ORDER BY \"c1\" DESC, \"c2\" NULLS FIRST, \"c3\")");
}

TEST(AggregateText, TemplatesAndDiagrams) {
  const auto registry = dm::get_function_registry();
  // Returns the source of a template before rendering, or an empty string when the language has no
  // slot. The slot is a variant, and std::get throws if it holds something other than a compiled
  // template, so this suits entries with a template text.
  const auto text_of = [&](const char* name, LanguageEnum language) {
    const dm::TemplateSlot* slot = registry->get_function(name)->templates.find(language);
    return slot ? std::get<lumora::shared::TemplateCompiled>(*slot).source() : std::string();
  };
  EXPECT_EQ(text_of("AGG_AVG", LanguageEnum::DUCKDB),
            "CAST(AVG({{ tplexpr(p('expr')) }}) {% if ne(p('where')) %}FILTER (WHERE {{ "
            "tplexpr(p('where')) }}) {% endif %} AS {{ gt(identifier) }})");
  // With a condition the whole template hands over to tree_sql(), which is why the DataFusion
  // texts match the trees in the tests above. Without one it writes its own AVG and first casts a
  // DECIMAL operand to DOUBLE.
  EXPECT_EQ(text_of("AGG_AVG", LanguageEnum::DATAFUSION),
            "{% if ne(p('where')) %}{{ tree_sql() }}{% else %}{%- set _x = ('CAST(' ~ "
            "tplexpr(p('expr')) ~ ' AS DOUBLE)') if gto(p('expr')).is_decimal() else "
            "tplexpr(p('expr')) -%}CAST(AVG({{ _x }}) AS {{ gt(identifier) }}){% endif %}");
  // Snowflake is not among the four languages of the plain entries, so this exercises the empty
  // result of text_of().
  EXPECT_EQ(text_of("AGG_AVG", LanguageEnum::SNOWFLAKE), "");
  EXPECT_EQ((*registry->operators()->find("AGG_AVG_OP"))->doc->text_diagram,
            "AVG(expr)\n [ FILTER (WHERE condition) ]\n  [ GROUP BY feature [, feature ...] ]");
  const std::string sum = fns::generate_aggregation_railroad("SUM");
  // Counts lines as newlines plus one. The text begins with a newline, so the 24 include an empty
  // first line, and it does not end with one, as the check of its last characters confirms.
  EXPECT_EQ(std::count(sum.begin(), sum.end(), '\n') + 1, 24);
  EXPECT_TRUE(sum.starts_with("\nDiagram(\n  Sequence(\n    Terminal(\"SUM\"),"));
  EXPECT_TRUE(sum.ends_with("\n  )\n)"));
  const std::string string_agg = fns::generate_aggregation_railroad_string_agg();
  // The ordering clause comes right after the delimiter and sits in a Choice with Skip, which
  // marks it as optional in the diagram.
  EXPECT_NE(string_agg.find("    NonTerminal(\"delimiter\"),\n    Choice(0, Skip(),\n      "
                            "Sequence(\n        Terminal(\"ORDER\"),"),
            std::string::npos);
  // The two-operand diagram names expr_y before expr_x, the same order in which the generated SQL
  // passes them.
  EXPECT_NE(fns::generate_aggregation_railroad_two_args("CORR").find(
                "NonTerminal(\"expr_y\"),\n    Terminal(\",\"),\n    NonTerminal(\"expr_x\"),"),
            std::string::npos);
}

}  // namespace
