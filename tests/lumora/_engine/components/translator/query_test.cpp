/*
 * Compiles a small fixed set of features into SQL and checks the text, the stages registered on
 * the way and, for DuckDB, the rows that come back. The suite's setup registers fixture functions
 * once; the features name those functions, and a query attributes object says what to select,
 * filter and order. Whole queries go through the query entry, while the tests of single stages
 * call a stage compiler directly with layers set by hand and a plan they can inspect. Several
 * tests write the same stage or query in two ways, such as in and out of debug mode or by template
 * and by tree, and require equal results. The features are rebuilt for each compilation, so a test
 * may change its own copy.
 */
#include "lumora/_engine/components/translator/stages/query.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/model/core.hpp"
#include "lumora/_engine/components/translator/trees/expr.hpp"
#include "lumora/_engine/components/translator/trees/render.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/datamodel/types/Type.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "lumora/_engine/shared/context_vars.hpp"
#include "lumora/_engine/shared/debug/collect.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/parser.hpp"
#include "support/sql_guard.hpp"

namespace {

namespace dm = lumora::datamodel;
using dm::ExprPtr;
using lumora::shared::CteTypeEnum;
using lumora::shared::LanguageEnum;
using lumora::translator::create_query;
using lumora::translator::CreateQueryArgs;
using lumora::translator::StageParams;
using lumora::translator::StagePlan;
using pycompat::Value;
using translator_test::code_of;

ExprPtr id(std::string n) { return dm::Expression::Identifier(std::move(n)); }
ExprPtr num(long long v) { return dm::Expression::LiteralBigint(v); }

// The rows of the inline table every selection below reads; the binding is a final node
// of every selection, so the table also carries a column under its name.
constexpr const char* kRows =
    "(SELECT * FROM (VALUES (1, 'a', 10, 0), (2, 'a', 20, 0), (3, 'b', 30, 0), (4, 'b', 40, 0)) AS "
    "t(\"ID\", "
    "\"GRP\", \"AMOUNT\", \"ROWS\"))";

// Builds a function record whose one template is stored under SQL, whatever dialect is compiled
// later. Without a `tree` the record has an empty tree builder, as ARRAY_MERGE_JOIN_FN does.
dm::FunctionConfig fn(std::string name, lumora::shared::FunctionCategoryEnum category,
                      std::vector<std::string> positions, std::string sql,
                      dm::SqlglotBuilder tree = {}) {
  dm::FunctionConfig c;
  c.name = std::move(name);
  c.category = category;
  c.positions = std::move(positions);
  c.templates.set(LanguageEnum::SQL, std::move(sql));
  c.sqlglot_builder = std::move(tree);
  return c;
}

// The record with the dependency rule the catalogue's record of its name gives.
dm::FunctionConfig ruled(dm::FunctionConfig c, const char* rule) {
  c.dependency_rule = rule;
  return c;
}

// The record marked as a table binding, as the catalogue's record of its name is.
dm::FunctionConfig binding(dm::FunctionConfig c) {
  c.binding = true;
  c.table_binding = true;
  return c;
}

// The record with the stage kind the catalogue's record of its name gives.
dm::FunctionConfig staged(dm::FunctionConfig c, const char* kind) {
  c.stage_kind = kind;
  return c;
}

// The tree road's builders of the fixture functions: the same SQL as their templates.
using Build = lumora::sqlg::SqlgBuild;
// Drops the first and last characters of `sql` without looking at them, so the text must be
// wrapped in one outer pair of parentheses: "(SELECT 1)" becomes "SELECT 1".
dm::SqlglotBuilder rows_tree(std::string sql) {
  // The inline table without its outer parentheses.
  return [inner = sql.substr(1, sql.size() - 2)](const Build& b) {
    // DuckDB's struct literals of the merge rows have no form in the other dialects:
    // there the rows come from a table.
    if (b.ctx.base_language != LanguageEnum::DUCKDB && inner.find('{') != std::string::npos)
      return sqltree::parse_one("SELECT * FROM merge_rows", "duckdb");
    // Parsed inside the builder, at each build, and not once when the record is made.
    return sqltree::parse_one(inner, "duckdb");
  };
}
// The parentheses match those in the SQL templates, so that a product nested in another formula
// keeps its grouping on both roads.
dm::SqlglotBuilder binary_tree(sqltree::Kind kind) {
  return [kind](const Build& b) {
    return sqltree::paren(sqltree::binary(kind, b.recurse(b.p("a")), b.recurse(b.p("b"))));
  };
}

// Rows whose two arrays of rows merge on the field "id" per key K.
constexpr const char* kMergeRows =
    "(SELECT * FROM (VALUES (1, [{'id': 1, 'a': 'x'}, {'id': 2, 'a': 'y'}], [{'id': 2, 'b': 20}, "
    "{'id': 3, 'b': 30}], "
    "[{'rid': 2, 'c': 20}, {'rid': 3, 'c': 30}], 0, 10), (2, [{'id': 5, 'a': 'z'}], [{'id': 5, "
    "'b': "
    "50}, {'id': 5, 'b': 51}], "
    "[{'rid': 5, 'c': 50}, {'rid': 5, 'c': 51}], 0, 20)) AS t(\"K\", \"ARR1\", \"ARR2\", \"ARR3\", "
    "\"MROWS\", \"A\"))";

// Runs as the loader of the test's catalogue module. A function needs both a template and a tree
// builder to give the same rows on both roads, so a change to one has to be made in the other as
// well.
void load_chapter() {
  using C = lumora::shared::FunctionCategoryEnum;
  using sqltree::Kind;
  // Gives the merge tests their rows. Like BIND_VALUES it is a table binding, but its features
  // find no dependencies, so MROWS needs no array to bind.
  dm::register_function(binding(ruled(
      fn("BIND_COLUMNS", C::MATH_ROUNDING, {}, kMergeRows, rows_tree(kMergeRows)), "no_edge")));
  dm::register_function(fn("EQ", C::MATH_ROUNDING, {"a", "b"},
                           "({{ tplexpr(p('a')) }} = {{ tplexpr(p('b')) }})",
                           binary_tree(Kind::EQ)));
  // The template text is a marker and no SQL. The stage kind sends the feature to the merge
  // compiler, which writes several CTEs instead of one expression.
  dm::register_function(
      staged(ruled(fn("ARRAY_MERGE_JOIN_FN", C::MATH_ROUNDING,
                      {"expressions", "joined", "feature_keys", "on"}, "NOT_RENDERED"),
                   "array_merge_join"),
             "merge_join"));
  dm::register_function(binding(ruled(
      fn("BIND_VALUES", C::MATH_ROUNDING, {"array"}, kRows, rows_tree(kRows)), "bind_values")));
  // Writes the name of the feature itself and ignores `src`: a feature called ID becomes the
  // column "ID". The `src` argument is there for the dependency, which places the column after the
  // binding it reads.
  dm::register_function(fn("COL", C::MATH_ROUNDING, {"src"}, "{{ wi(identifier) }}",
                           [](const Build& b) { return b.col(b.identifier); }));
  dm::register_function(fn("MUL", C::MATH_ROUNDING, {"a", "b"},
                           "({{ tplexpr(p('a')) }} * {{ tplexpr(p('b')) }})",
                           binary_tree(Kind::Mul)));
  dm::register_function(fn("GT", C::MATH_ROUNDING, {"a", "b"},
                           "({{ tplexpr(p('a')) }} > {{ tplexpr(p('b')) }})",
                           binary_tree(Kind::GT)));
  // The one function here in the GROUP_BY category, which is what makes a feature an aggregate;
  // the others are refused inside AGGREGATE. The template writes the sum alone, and the GROUP BY
  // clause comes from the aggregate stage.
  dm::register_function(fn("SUM", C::GROUP_BY, {"expr", "group_by", "where", "order_by"},
                           "SUM({{ tplexpr(p('expr')) }})", [](const Build& b) {
                             return lumora::sqlg::sqlg_func("SUM", {b.recurse(b.p("expr"))});
                           }));
  // The functions of the requests whose features find their dependencies by a rule of
  // their own, with the rule and the stage kind the catalogue's record names.
  struct Ruled {
    const char* name;
    const char* rule;
    // Null when the function has no stage kind, as for VALUE.
    const char* kind;
  };
  for (const Ruled& r :
       std::initializer_list<Ruled>{{"INPUT", "no_edge", "input"},
                                    {"INPUT_TRANSFORM_L", "no_edge", "input"},
                                    {"VALUE", "value", nullptr},
                                    {"EXTEND", "extend", "extend"},
                                    {"RELATED", "related", "related"},
                                    {"AGGREGATE", "aggregate_features", "aggregate"}}) {
    // These records carry no template and no positions: the dependency rule and the stage kind are
    // all that the features of this set need from them.
    dm::FunctionConfig c;
    c.name = r.name;
    c.dependency_rule = r.rule;
    if (r.kind != nullptr) c.stage_kind = r.kind;
    dm::register_function(std::move(c));
  }
}

class Query : public ::testing::Test {
 protected:
  // GoogleTest calls this again for each repetition of the suite in the same process, while the
  // registration is process-wide; the once flag keeps the functions from being registered twice.
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, [] {
      dm::use_catalogue_modules_for_testing({{"tests.query_chapter", {&load_chapter}}});
      lumora::translator::install_feature_model_hooks();
    });
  }
  // Declared before the scope that refers to it: members are built in this order and destroyed in
  // reverse, so the scope ends while its context still exists. Each test gets a new pair, so a
  // debug mode set in one test does not reach the next.
  lumora::shared::RequestContext context_;
  lumora::shared::RequestContextScope scope_{context_};
};

// Returns a new set by value on each call, which lets tests replace parameters or add features
// without affecting one another. The set holds features for all selections; a query picks its own
// through the final and intermediary nodes.
dm::LocalFeatures selection_features() {
  using translator_test::feature;
  const dm::TypePtr bigint = dm::make_scalar("BIGINT");
  std::vector<std::pair<dm::FeatureName, dm::Feature>> all;
  // Takes the key from the feature itself, so the key in the set and the feature's name cannot
  // differ.
  auto add = [&](dm::Feature f) { all.emplace_back(f.name, f); };
  // The bound value is a plain 0 and does not reach the rows: the BIND_VALUES template is the
  // fixed table kRows and does not read its `array` argument.
  add(feature("ROWS_DATA", "VALUE", {{"value", num(0)}}));
  add(feature("ROWS", "BIND_VALUES",
              {{"features", dm::ArrayExpr({})}, {"array", id("ROWS_DATA")}}));
  add(feature("ID", "COL", {{"src", id("ROWS")}}, bigint));
  add(feature("GRP", "COL", {{"src", id("ROWS")}}, dm::make_scalar("VARCHAR")));
  add(feature("AMOUNT", "COL", {{"src", id("ROWS")}}, bigint));
  // Over the four rows this gives 20, 40, 60 and 80.
  add(feature("DOUBLED", "MUL", {{"a", id("AMOUNT")}, {"b", num(2)}}, bigint));
  // False for the first row (10 > 15) and true for the other three, so a filter on it removes
  // exactly ID 1.
  add(feature("BIG", "GT", {{"a", id("AMOUNT")}, {"b", num(15)}}, dm::make_scalar("BOOLEAN")));
  // Sums 10 + 20 = 30 for group a and 30 + 40 = 70 for group b. The empty `where` and `order_by`
  // stand for clauses that are not given.
  add(feature("TOTAL", "SUM",
              {{"expr", id("AMOUNT")},
               {"group_by", dm::ArrayExpr({id("GRP")})},
               {"where", dm::Expression::Empty()},
               {"order_by", dm::Expression::Empty()}},
              bigint));
  // Reads an aggregate, so it has to be computed on a layer after the one that groups: 60 for a
  // and 140 for b.
  add(feature("DOUBLE_TOTAL", "MUL", {{"a", id("TOTAL")}, {"b", num(2)}}, bigint));
  const dm::TypePtr varchar = dm::make_scalar("VARCHAR");
  const dm::TypePtr arr1 =
      dm::make_array(dm::make_row({dm::RowField("id", bigint), dm::RowField("a", varchar)}));
  const dm::TypePtr arr2 =
      dm::make_array(dm::make_row({dm::RowField("id", bigint), dm::RowField("b", bigint)}));
  add(feature("MROWS", "BIND_COLUMNS", {{"features", dm::ArrayExpr({})}}));
  add(feature("K", "COL", {{"src", id("MROWS")}}, bigint));
  add(feature("ARR1", "COL", {{"src", id("MROWS")}}, arr1));
  add(feature("ARR2", "COL", {{"src", id("MROWS")}}, arr2));
  // Carried through a merge beside the element field "a".
  add(feature("A", "COL", {{"src", id("MROWS")}}, bigint));
  // Merges on a field shared by both arrays, so the result type holds that field once, followed by
  // the other fields of each side. The join field is given as ID while the row fields are called
  // id; the merge has to match them regardless of case.
  add(feature("M", "ARRAY_MERGE_JOIN_FN",
              {{"expressions", dm::Expression::IdentifierList({"ARR1", "ARR2"})},
               {"joined", dm::Expression::LiteralFieldList({"ID"})},
               {"feature_keys", dm::Expression::IdentifierList({"K"})},
               {"on", dm::Expression::Empty()}},
              dm::make_array(dm::make_row({dm::RowField("id", bigint), dm::RowField("a", varchar),
                                           dm::RowField("b", bigint)}))));
  // Sums the ID values and does not count them: 1 + 2 = 3 for group a and 3 + 4 = 7 for group b.
  add(feature("COUNT_IDS", "SUM",
              {{"expr", id("ID")},
               {"group_by", dm::ArrayExpr({id("GRP")})},
               {"where", dm::Expression::Empty()},
               {"order_by", dm::Expression::Empty()}},
              bigint));
  add(feature("BOTH", "AGGREGATE",
              {{"features", dm::Expression::IdentifierList({"TOTAL", "COUNT_IDS"})},
               {"group_by", dm::ArrayExpr({id("GRP")})}}));
  // Mixes an aggregate with DOUBLED, which is a plain product, so that the aggregate stage has
  // something to refuse.
  add(feature("NOT_AGG", "AGGREGATE",
              {{"features", dm::Expression::IdentifierList({"TOTAL", "DOUBLED"})},
               {"group_by", dm::ArrayExpr({})}}));
  // Names its key rid and not id, so the predicate of M_ON can tell the two sides apart without a
  // qualifier.
  const dm::TypePtr arr3 =
      dm::make_array(dm::make_row({dm::RowField("rid", bigint), dm::RowField("c", bigint)}));
  add(feature("ARR3", "COL", {{"src", id("MROWS")}}, arr3));
  // Here id and rid are fields of the array elements and not features of the set. They are written
  // as plain quoted columns, giving ("id" = "rid") in the join.
  add(feature("PRED", "EQ", {{"a", id("id")}, {"b", id("rid")}}, dm::make_scalar("BOOLEAN")));
  // The merge by predicate: `joined` is empty and `on` holds the condition. Because no field is
  // shared, the result type keeps both id and rid.
  add(feature(
      "M_ON", "ARRAY_MERGE_JOIN_FN",
      {{"expressions", dm::Expression::IdentifierList({"ARR1", "ARR3"})},
       {"joined", dm::ArrayExpr({})},
       {"feature_keys", dm::Expression::IdentifierList({"K"})},
       {"on", id("PRED")},
       {"fields", dm::ArrayExpr({})}},
      dm::make_array(dm::make_row({dm::RowField("id", bigint), dm::RowField("a", varchar),
                                   dm::RowField("rid", bigint), dm::RowField("c", bigint)}))));
  // An EXTEND over the bound rows: its stage has a compiler of its own.
  add(feature("EXT", "EXTEND",
              {{"base", id("ID")},
               {"add", dm::Expression::Empty()},
               {"on", dm::Expression::Empty()},
               {"on_condition", dm::Expression::Empty()},
               {"binding_features", dm::ArrayExpr({})}},
              dm::make_row({dm::RowField("id", bigint)})));
  dm::LocalFeatures lf(std::move(all));
  // The starting target for every test. The dialect of a query is given separately in
  // CreateQueryArgs, and the tree road sets the target again together with its emitter.
  lf.set_compilation_target(LanguageEnum::DUCKDB);
  return lf;
}

// Opens a database for each call and creates no tables in it, so the SQL has to bring its rows
// inline, as kRows and kMergeRows do.
std::vector<std::vector<Value>> run(const std::string& sql) {
  lumora::db::DuckDB db = lumora::db::DuckDB::open();
  return db.query(sql).rows;
}

// The final nodes must hold more than the selected names: also the binding and any feature that
// the filter or a later formula reads, such as BIG or TOTAL. Columns needed on the way and not at
// the end, such as AMOUNT, go into `intermediary`.
std::string compile(dm::QueryAttributes& qa, const std::vector<std::string>& final_nodes,
                    LanguageEnum language, StagePlan* plan = nullptr,
                    const std::vector<std::string>& intermediary = {}, bool debug_mode = false) {
  dm::LocalFeatures lf = selection_features();
  lf.set_final_nodes(final_nodes);
  lf.intermediary_nodes() = intermediary;
  CreateQueryArgs args;
  args.language = language;
  args.reference = "q";
  // Null compiles a whole query. With a plan from the caller the compilation is nested: its stages
  // are registered on that plan and the return value is a fragment, without the START_OF_QUERY and
  // END_OF_QUERY comments.
  args.stage_plan = plan;
  args.debug_mode = debug_mode;
  return create_query(&qa, lf, args);
}

// Follows one query through filter, order and limit on the template road, checking both its frame
// and its rows.
TEST_F(Query, PlainFormulasFilterOrderAndLimitRunInDuckDB) {
  dm::QueryAttributes qa = dm::query_attributes_for_select({"ID", "DOUBLED"});
  qa.where = id("BIG");
  qa.order_by = dm::Expression::IdentifierList({"ID"});
  // An empty entry means that the key at this position has no direction of its own; the list of
  // NULLS placements works the same way.
  qa.order_by_asc_desc = dm::ArrayExpr({dm::Expression::Empty()});
  qa.order_by_nulls = dm::ArrayExpr({dm::Expression::Empty()});
  qa.limit = num(2);
  // BIG is read by the WHERE and ROWS is the binding, so both are final nodes although neither is
  // selected.
  const std::string sql = compile(qa, {"ID", "DOUBLED", "BIG", "ROWS"}, LanguageEnum::DUCKDB);
  ASSERT_TRUE(sql.starts_with("/* START_OF_QUERY reference: q */\n\nWITH\nkeys_rows AS (\n"))
      << sql;
  EXPECT_TRUE(sql.ends_with("\n\n/* END_OF_QUERY reference: q */\n")) << sql;
  // Stages refer to one another by placeholder tokens while the query is being built; a finished
  // query must have each replaced by a real CTE name.
  EXPECT_EQ(sql.find("__CTEPH_"), std::string::npos) << sql;
  const auto rows = run(sql);
  // The filter keeps IDs 2, 3 and 4, and the limit of 2 cuts the last, leaving (2, 20 * 2) and (3,
  // 30 * 2).
  ASSERT_EQ(rows.size(), 2u) << sql;
  EXPECT_EQ(rows[0][0].as_int(), 2);
  EXPECT_EQ(rows[0][1].as_int(), 40);
  EXPECT_EQ(rows[1][0].as_int(), 3);
  EXPECT_EQ(rows[1][1].as_int(), 60);
}

TEST_F(Query, AggregateRunsInDuckDB) {
  dm::QueryAttributes qa = dm::query_attributes_for_select({"GRP", "DOUBLE_TOTAL"});
  qa.order_by = dm::Expression::IdentifierList({"GRP"});
  // AMOUNT is what TOTAL sums, but it has several values per group and cannot stand in the result,
  // so it is passed as an intermediary node.
  const std::string sql = compile(qa, {"GRP", "DOUBLE_TOTAL", "TOTAL", "ROWS"},
                                  LanguageEnum::DUCKDB, nullptr, {"AMOUNT"});
  EXPECT_NE(sql.find("aggregate_total"), std::string::npos) << sql;
  const auto rows = run(sql);
  // One row per group, with the sum doubled after grouping: (10 + 20) * 2 = 60 and (30 + 40) * 2 =
  // 140.
  ASSERT_EQ(rows.size(), 2u) << sql;
  EXPECT_EQ(rows[0][0].str(), "a");
  EXPECT_EQ(rows[0][1].as_int(), 60);
  EXPECT_EQ(rows[1][0].str(), "b");
  EXPECT_EQ(rows[1][1].as_int(), 140);
}

// The expected SQL lies in golden/<name>.sql; LUMORA_UPDATE_GOLDEN=1 rewrites it.
void expect_golden(const std::string& name, const std::string& sql) {
  // Relative to the working directory, so the test has to be run from the directory that holds
  // tests/.
  const std::string path = "tests/lumora/_engine/components/translator/golden/" + name + ".sql";
  // Tests whether the variable is present and not what it holds, so a value of 0 rewrites the
  // files too. In this mode nothing is compared.
  if (std::getenv("LUMORA_UPDATE_GOLDEN") != nullptr) {
    // Binary mode on writing and reading keeps line ends as they are, so the comparison is byte
    // for byte on every platform.
    std::ofstream(path, std::ios::binary) << sql;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // A failed ASSERT returns from this helper and not from the calling test, so a loop over
  // dialects goes on to its next file.
  ASSERT_TRUE(in.good()) << path;
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function named `expected`.
  const std::string expected((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  EXPECT_EQ(sql, expected) << path;
}

// The expected SQL of each dialect lies in golden/; LUMORA_UPDATE_GOLDEN=1 rewrites it.
TEST_F(Query, GoldenSqlPerDialect) {
  for (const LanguageEnum language :
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
    dm::QueryAttributes qa = dm::query_attributes_for_select({"GRP", "TOTAL"});
    qa.order_by = dm::Expression::IdentifierList({"GRP"});
    // LIMIT and OFFSET are both set because dialects take them in different orders: Trino wants
    // OFFSET first, BigQuery wants LIMIT first.
    qa.limit = num(5);
    qa.offset = num(1);
    const std::string sql = compile(qa, {"GRP", "TOTAL", "ROWS"}, language, nullptr, {"AMOUNT"});
    const std::string name = "query_" + std::string(lumora::shared::enum_name(language));
    lumora::testing_support::record_dialect_text(language, "golden " + name, sql);
    expect_golden(name, sql);
  }
}

TEST_F(Query, RefusalsAndNestedPlans) {
  dm::QueryAttributes qa = dm::query_attributes_for_select({"ID"});
  // Two different refusals: one code for a language that is known but not implemented, another for
  // a language that queries do not support.
  EXPECT_EQ(code_of([&] { compile(qa, {"ID"}, LanguageEnum::OMREL); }), "LANGUAGE-NOT-IMPLEMENTED");
  EXPECT_EQ(code_of([&] { compile(qa, {"ID"}, LanguageEnum::POSTGRES); }),
            "LANGUAGE-NOT-SUPPORTED");
  dm::LocalFeatures lf = selection_features();
  // Missing query attributes have to give a coded error and not a null dereference.
  EXPECT_EQ(code_of([&] { create_query(nullptr, lf); }), "QUERY-ATTRIBUTES-NOT-SET");

  // Two aggregates are never computed on one layer: each has a stage of its own, and the
  // second carries the first through its groups.
  dm::QueryAttributes two = dm::query_attributes_for_select({"GRP", "TOTAL", "COUNT_IDS"});
  two.order_by = dm::Expression::IdentifierList({"GRP"});
  const std::string two_sql = compile(two, {"GRP", "TOTAL", "COUNT_IDS", "ROWS"},
                                      LanguageEnum::DUCKDB, nullptr, {"AMOUNT", "GRP", "ID"});
  // Rows are compared as printed text, which checks the values and their order at once: group a
  // has 10 + 20 and 1 + 2, group b has 30 + 40 and 3 + 4.
  std::vector<std::string> two_rows;
  for (const auto& row : run(two_sql)) two_rows.push_back(Value::list(row).repr());
  EXPECT_EQ(two_rows, (std::vector<std::string>{"['a', 30, 3]", "['b', 70, 7]"})) << two_sql;

  StagePlan plan;
  const std::string nested = compile(qa, {"ID", "ROWS"}, LanguageEnum::DUCKDB, &plan);
  // A nested compilation registers on the caller's plan and returns its legacy fragments,
  // which name the CTEs by prefix and layer and read them through tokens of that plan.
  EXPECT_EQ(plan.size(), 2u);
  EXPECT_NE(nested.find("WITH\nCTE_"), std::string::npos) << nested;
  // The fragment still holds tokens, and only the plan that issued them can turn them into names,
  // so the fragment and the plan have to be kept together.
  EXPECT_EQ(plan.replace_placeholders(nested).find("__CTEPH_"), std::string::npos) << nested;
  EXPECT_TRUE(plan.assemble_flat().starts_with("WITH\nkeys_rows AS (\n")) << plan.assemble_flat();
}

}  // namespace

namespace {

// Stage parameters over the fixture features for one stage, without a driver.
struct StageFixture {
  dm::LocalFeatures lf = selection_features();
  dm::QueryAttributes qa = dm::query_attributes_for_select({"ID"});
  StagePlan plan;
  StageParams params;

  explicit StageFixture(std::int64_t layer, std::int64_t last_layer, bool root,
                        LanguageEnum language = LanguageEnum::DUCKDB) {
    // The renderer starts with no options and no layers. The lookup lambda copies `language`,
    // because the shared renderer keeps it after the constructor's argument is gone.
    params.tplexpr =
        std::make_shared<lumora::translator::Tplexpr>(lumora::translator::tplexpr_factory(
            lf, language, std::vector<std::string>{}, std::map<std::string, std::int64_t>{},
            [language](std::string_view f) -> lumora::translator::FunctionTemplate {
              return lumora::registry::get_function_template(f, language);
            }));
    // The parameters point into this object, so a fixture must not be copied or moved. Tests may
    // assign new contents to `lf` or `qa` in place; the pointers then see the new contents.
    params.local_features = &lf;
    params.query_attributes = &qa;
    params.language = language;
    // A fixed prefix makes the expected text predictable: layer 1 is written as CTE_AB12CD34_1 and
    // read by other stages through the token __CTEPH_AB12CD34_1__.
    params.cte_prefix = "CTE_AB12CD34_";
    params.stage_plan = &plan;
    // Decides what a stage compiler returns. In the root plan it registers its CTEs and returns an
    // empty string; otherwise it registers them and also returns the legacy fragment.
    params.is_root_stage_plan = root;
    params.layer = layer;
    params.last_layer = last_layer;
    // Empty by default; the tests of the standard stages fill in the features to be written.
    params.nodes = dm::ArrayExpr({});
  }
};

// What a stage compiler gives: its fragment, the bodies it registers in its plan, the error it
// raises and the records it logs.
struct StageWritten {
  std::string fragment;
  std::string body;
  // The what() text of the exception, or empty when none was thrown. After an exception, fragment
  // and body keep whatever had been assigned before it.
  std::string error;
  std::string logged;
};

// The registered bodies of a plan, in order, each followed by "|".
std::string plan_bodies(const StagePlan& plan) {
  std::string out;
  for (const auto& [name, node] : plan.nodes().entries()) out += node.sql_body + "|";
  return out;
}

// What `compile` writes into a StageWritten in debug mode (where the stage templates are
// rendered by the template engine) or outside it, its error and log records included.
template <class Compile>
StageWritten stage_written(lumora::shared::RequestContext& context, bool debug_mode,
                           Compile&& compile) {
  // The context must be the one that is current for the request, as the compilers read the mode
  // from there and not from an argument. The tests pass the context of their own fixture.
  context.debug_mode = debug_mode;
  StageWritten out;
  {
    // The capture lives in an inner block, so it covers the compilation and the reading of its
    // records and nothing after that.
    const lumora::shared::LogCapture capture;
    try {
      compile(out);
    } catch (const std::exception& e) {
      out.error = e.what();
    }
    for (const lumora::shared::LogRecord& record : capture.records()) out.logged += record.render();
  }
  // Reached after an error as well, since the catch above keeps it from leaving; the next
  // compilation therefore starts outside debug mode.
  context.debug_mode = false;
  return out;
}

// A stage written without the template engine gives all that the engine's render gives.
void expect_written_as_rendered(const StageWritten& written, const StageWritten& engine,
                                const std::string& label) {
  // Four separate expectations, so a mismatch in one part still shows the state of the others.
  EXPECT_EQ(written.fragment, engine.fragment) << label;
  EXPECT_EQ(written.body, engine.body) << label;
  EXPECT_EQ(written.error, engine.error) << label;
  EXPECT_EQ(written.logged, engine.logged) << label;
}

// A selected feature of the set that still computes POTENTIAL-MACRO-OR-UDF is warned about
// before the query is laid out; the set's other features, and one it holds unselected, are not.
TEST_F(Query, SelectedPotentialMacroIsWarnedAbout) {
  struct Case {
    std::vector<std::string> select;
    std::vector<std::string> warned;
  };
  const Case cases[] = {{{"ID", "PM"}, {"PM"}}, {{"PM", "DOUBLED"}, {"PM"}}, {{"ID"}, {}}};
  for (const Case& c : cases) {
    dm::LocalFeatures lf = selection_features();
    // Added in every case, also where the selection is ID alone; that case shows that holding the
    // feature is not enough to be warned about.
    lf.set("PM", translator_test::feature("PM", "POTENTIAL-MACRO-OR-UDF", {}));
    lf.set_final_nodes(c.select);
    dm::QueryAttributes qa = dm::query_attributes_for_select(c.select);
    CreateQueryArgs args;
    args.language = LanguageEnum::DUCKDB;
    args.reference = "q";
    lumora::shared::LogCapture capture;
    // What follows the warning (the macro is never laid out) does not matter here.
    try {
      create_query(&qa, lf, args);
    } catch (const std::exception&) {
    }
    std::vector<std::string> warned;
    for (const lumora::shared::LogRecord& record : capture.records()) {
      if (record.event.ends_with(" cannot be returned in a select statement!"))
        warned.push_back(record.event.substr(8, record.event.find(' ', 8) - 8));
    }
    EXPECT_EQ(warned, c.warned) << c.select.front();
  }
}

// One source is returned as it stands, without a SELECT around it; several are joined as a cross
// product.
TEST_F(Query, KeysAndInputsCrossJoin) {
  using lumora::translator::_render_keys_cross_join;
  EXPECT_EQ(_render_keys_cross_join({"(SELECT 1)"}), "(SELECT 1)");
  EXPECT_EQ(_render_keys_cross_join({"(SELECT 1)", "(SELECT 2)"}),
            "SELECT *\nFROM (SELECT 1) AS _keys_0\nCROSS JOIN (SELECT 2) AS _keys_1");
  // A plain table name gets no alias, but a subquery does, even when blanks come before its
  // parenthesis. The number is the position in the list and not a count of aliases, so the second
  // source is _keys_1 although no _keys_0 exists.
  EXPECT_EQ(_render_keys_cross_join({"tbl", " \n(SELECT 2)"}),
            "SELECT *\nFROM tbl\nCROSS JOIN  \n(SELECT 2) AS _keys_1");

  StageFixture f(0, 2, false);
  lumora::translator::QueryPlanStage stage;
  // The name is given twice on purpose: duplicates are not removed, so one binding yields two
  // sources and the cross join with _keys_1 can be checked.
  stage.fields_or_features_to_compute = {"ROWS", "ROWS"};
  const std::string fragment = lumora::translator::query_keys_and_inputs(f.params, stage, f.lf);
  EXPECT_TRUE(fragment.starts_with("CTE_AB12CD34_0 AS (\nSELECT *\nFROM (SELECT")) << fragment;
  EXPECT_TRUE(fragment.ends_with(") AS _keys_1\n), \n")) << fragment;
  ASSERT_EQ(f.plan.size(), 1u);
  EXPECT_EQ(f.plan.nodes().find("keys")->cte_type, CteTypeEnum::KEYS_AND_INPUTS);
  // In the root compilation the CTE is registered and nothing is returned.
  StageFixture root(2, 2, true);
  EXPECT_EQ(lumora::translator::query_keys_and_inputs(root.params, stage, root.lf), "");
  EXPECT_EQ(root.plan.size(), 1u);
}

// The fixed values made once give the same template values as those made at each call,
// in the same order, and a stage's copy still shows its own stage fields.
TEST_F(Query, FixedStageValuesMatchValuesMadeEachTime) {
  StageFixture f(1, 2, false);
  f.params.identifiers = {"ID"};
  f.params.query_path = "path";
  // Taken before fix_values is called, so that it shows the values as made at each call.
  const pycompat::Value each = f.params.values();
  f.params.fix_values();
  const pycompat::Value fixed = f.params.values();
  // Has to stop the test on a mismatch: the loop below moves a second iterator in step and would
  // run past the end if the sizes differed.
  ASSERT_EQ(each.as_dict().size(), fixed.as_dict().size());
  auto a = each.as_dict().begin();
  for (const auto& e : fixed.as_dict()) {
    EXPECT_EQ(a->key.repr(), e.key.repr());
    // A callable is checked by its key alone and its text is left out of the comparison.
    if (!e.value.is_callable()) {
      EXPECT_EQ(a->value.repr(), e.value.repr()) << e.key.repr();
    }
    ++a;
  }
  // The copy is made after the values were fixed and then changed. Its own layer, identifiers and
  // feature name must win over the fixed ones, while last_layer, left alone, still comes from the
  // original.
  StageParams stage = f.params;
  stage.layer = 2;
  stage.identifiers = {"DOUBLED"};
  stage.feature_name_for_stage = "DOUBLED";
  const pycompat::Value values = stage.values();
  EXPECT_EQ(values.as_dict().find("layer")->repr(), "2");
  EXPECT_EQ(values.as_dict().find("identifiers")->repr(), "['DOUBLED']");
  EXPECT_EQ(values.as_dict().find("feature_name_for_stage")->repr(), "'DOUBLED'");
  EXPECT_EQ(values.as_dict().find("last_layer")->repr(), "2");
}

// A node that the layer's WHERE computes is written when the selection or the stage of the
// next layer reports it, and left out otherwise (the stage of its own layer does not count).
TEST_F(Query, StandardWritesAWhereNodeThatTheNextLayerReports) {
  struct Case {
    std::vector<std::string> own_report;
    std::vector<std::string> next_report;
    bool written;
  };
  const Case cases[] = {
      {{}, {"BIG"}, true},
      {{"BIG"}, {}, false},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    StageFixture f(1, 2, false);
    f.params.nodes = dm::Expression::IdentifierList({"DOUBLED", "BIG"});
    f.params.where_by_layer[1] = dm::ArrayExpr({id("BIG")});
    // Three entries, so that the plan has a stage for layer 1 and one for layer 2, the next layer
    // that is asked what it reports.
    f.params.query_plan.resize(3);
    f.params.query_plan[1].fields_or_features_to_report = c.own_report;
    f.params.query_plan[2].fields_or_features_to_report = c.next_report;
    const std::string fragment = lumora::translator::query_standard(f.params, f.lf);
    EXPECT_NE(fragment.find("SELECT\n\n\t(\"AMOUNT\" * 2), \n"), std::string::npos) << fragment;
    // The search includes the line breaks and the tab of an entry in the select list, because the
    // same formula also belongs to this layer's WHERE and would be a false match.
    EXPECT_EQ(fragment.find("\n\t(\"AMOUNT\" > 15)\n") != std::string::npos, c.written) << fragment;
  }
}

// Outside debug mode a standard stage is written without the template engine: it gives the
// fragment, the registered body, the error and the logs that the engine's render of its
// template gives (debug mode renders it), over each layer, WHERE and kind of stage values.
TEST_F(Query, StandardStageWritesWhatItsTemplateRenders) {
  struct Case {
    std::int64_t layer;
    std::int64_t last_layer;
    bool root;
    bool fixed;
    ExprPtr where;
  };
  // A null `where` leaves the layer without an entry, while an empty array gives it an entry with
  // no predicates; both have to be tried. The last case filters on a name that the set does not
  // hold, so whatever comes of it, an error included, must be the same both ways.
  const Case cases[] = {
      {0, 2, false, false, nullptr},
      {1, 2, false, true, dm::ArrayExpr({id("BIG")})},
      {2, 2, true, false, dm::ArrayExpr({id("BIG"), id("DOUBLED")})},
      {1, 1, false, true, dm::ArrayExpr({id("BIG"), id("DOUBLED")})},
      {1, 2, false, false, dm::ArrayExpr({})},
      {1, 2, true, true, dm::ArrayExpr({id("NO_SUCH_FEATURE")})},
  };
  for (const Case& c : cases) {
    // Builds a new fixture at each call, so the two runs share neither a plan nor any features
    // that the first may have changed.
    auto write = [&](bool debug_mode) {
      return stage_written(context_, debug_mode, [&](StageWritten& out) {
        StageFixture f(c.layer, c.last_layer, c.root);
        f.params.nodes = dm::Expression::IdentifierList({"ID", "DOUBLED", "BIG"});
        if (c.where) f.params.where_by_layer[c.layer] = c.where;
        if (c.fixed) f.params.fix_values();
        out.fragment = lumora::translator::query_standard(f.params, f.lf);
        out.body = plan_bodies(f.plan);
      });
    };
    const StageWritten engine = write(true);
    const std::string label = "layer " + std::to_string(c.layer) + " of " +
                              std::to_string(c.last_layer) + (c.where ? " " + c.where->repr() : "");
    expect_written_as_rendered(write(false), engine, label);
    // Guards against both ways agreeing on a missing filter: where there are predicates and no
    // error, the engine's own text must contain a WHERE.
    if (c.where && !c.where->get_inner_exprs().empty() && engine.error.empty()) {
      EXPECT_NE(engine.body.find("WHERE \n"), std::string::npos) << engine.body;
    }
  }
}

// The same for the final stage, over the selection's WHERE, ordering keys (with and without a
// direction or NULLS placement, and lists of them shorter than the keys), LIMIT and OFFSET
// (left out for an array transform's body), the reference and the root plan.
TEST_F(Query, FinalStageWritesWhatItsTemplateRenders) {
  // Directions and NULLS placements are literals of the KEYWORD type, which are meant to be
  // written as bare words and not as quoted strings.
  const auto keyword = [](const char* word) {
    return dm::Expression::Literal(Value(word), lumora::shared::DataTypeEnum::KEYWORD);
  };
  struct Case {
    ExprPtr where;
    ExprPtr order_by;
    ExprPtr directions;
    ExprPtr nulls;
    ExprPtr limit;
    ExprPtr offset;
    std::vector<std::string> options;
    std::optional<std::string> reference;
    bool root;
  };
  // The second case orders by two keys with one direction, so AMOUNT has none, and gives a NULLS
  // placement to AMOUNT alone; its reference contains the mark that ends a SQL comment. The fourth
  // uses empty expressions where the first uses null, and has an OFFSET without a LIMIT. The last
  // filters on a name that is not in the set.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}, std::nullopt, false},
      {id("BIG"),
       dm::ArrayExpr({id("ID"), id("AMOUNT")}),
       dm::ArrayExpr({keyword("DESC")}),
       dm::ArrayExpr({dm::Expression::Empty(), keyword("LAST")}),
       num(10),
       num(5),
       {},
       "ref */",
       true},
      {nullptr,
       dm::ArrayExpr({id("ID")}),
       dm::ArrayExpr({}),
       nullptr,
       num(10),
       num(5),
       {"transform_u"},
       "q",
       false},
      {dm::Expression::Empty(),
       dm::Expression::Empty(),
       nullptr,
       nullptr,
       dm::Expression::Empty(),
       num(1),
       {},
       "q",
       true},
      {id("NO_SUCH_FEATURE"), nullptr, nullptr, nullptr, nullptr, nullptr, {}, "q", true},
  };
  for (const Case& c : cases) {
    auto write = [&](bool debug_mode) {
      return stage_written(context_, debug_mode, [&](StageWritten& out) {
        StageFixture f(2, 2, c.root);
        // Set directly on the fixture's attributes, which the stage reads through the pointer in
        // its parameters.
        f.qa.where = c.where;
        f.qa.order_by = c.order_by;
        f.qa.order_by_asc_desc = c.directions;
        f.qa.order_by_nulls = c.nulls;
        f.qa.limit = c.limit;
        f.qa.offset = c.offset;
        out.fragment = lumora::translator::query_final(f.params, c.options, c.reference);
        out.body = plan_bodies(f.plan);
      });
    };
    expect_written_as_rendered(write(false), write(true),
                               c.reference.value_or("no reference") + (c.root ? " root" : ""));
  }
}

// The same for the aggregate stage over the query's fixed values: carried columns (one of them
// also a group key), group keys or a grand total, the first layer and another, the root plan,
// and an AGGREGATE of several features, whose aggregation is rendered.
TEST_F(Query, AggregateStageWritesWhatItsTemplatesRender) {
  struct Case {
    std::string feature;
    std::vector<std::string> carried;
    std::int64_t layer;
    bool root;
  };
  // GRP is both carried and a group key of TOTAL, while ID has several values in each group. GRAND
  // has no group keys and so sums the whole table.
  const Case cases[] = {
      {"TOTAL", {"GRP", "ID"}, 1, false}, {"TOTAL", {}, 0, true},    {"GRAND", {}, 1, false},
      {"GRAND", {"ID"}, 0, false},        {"BOTH", {"ID"}, 1, true},
  };
  for (const Case& c : cases) {
    auto write = [&](bool debug_mode) {
      return stage_written(context_, debug_mode, [&](StageWritten& out) {
        StageFixture f(c.layer, 2, c.root);
        f.lf.set("GRAND", translator_test::feature("GRAND", "SUM",
                                                   {{"expr", id("AMOUNT")},
                                                    {"group_by", dm::Expression::Empty()},
                                                    {"where", dm::Expression::Empty()},
                                                    {"order_by", dm::Expression::Empty()}},
                                                   dm::make_scalar("BIGINT")));
        // Called after the fixture is complete, so that the fixed values are made from its final
        // state.
        f.params.fix_values();
        out.fragment = lumora::translator::query_aggregate(c.feature, f.lf, f.params, c.carried);
        out.body = plan_bodies(f.plan);
      });
    };
    const StageWritten engine = write(true);
    expect_written_as_rendered(write(false), engine, c.feature);
    // The comparison above would also pass if both ways failed with the same message; this rules
    // that out.
    EXPECT_EQ(engine.error, "") << c.feature;
  }
}

TEST_F(Query, StandardArrayFilterAndLegacyFragments) {
  StageFixture f(1, 1, false);
  // The option marks the body of an array transform, where the rows of the query are the elements
  // of an array and not rows of a table.
  f.lf.options().push_back("transform_a");
  f.params.nodes = dm::Expression::IdentifierList({"DOUBLED", "BIG"});
  f.params.where_by_layer[1] = dm::ArrayExpr({id("BIG"), id("DOUBLED")});
  const std::string fragment = lumora::translator::query_standard_array(f.params, f.lf, {"ID"});
  // The elements are computed first and filtered afterwards, so the predicates name fields of the
  // finished element, x."BIG", and do not repeat the formulas. Several predicates are joined with
  // AND.
  EXPECT_NE(fragment.find("), x -> x.\"BIG\" AND x.\"DOUBLED\") as \"intermediary_array\"\n"),
            std::string::npos)
      << fragment;
  EXPECT_NE(fragment.find("FROM __CTEPH_AB12CD34_0__"), std::string::npos) << fragment;
  EXPECT_TRUE(
      fragment.starts_with("CTE_AB12CD34_1 AS (\nSELECT\n    \"ID\", \n    FILTER(LIST_TRANSFORM("))
      << fragment;
  // This is the last layer (1 of 1), so the fragment ends without a comma. A stage before the last
  // layer, like the generic one below, ends in "), " and a line break so that the next CTE can
  // follow.
  EXPECT_TRUE(fragment.ends_with("\n    \n)")) << fragment;

  StageFixture g(0, 3, false);
  g.params.nodes = dm::Expression::IdentifierList({"DOUBLED"});
  EXPECT_EQ(lumora::translator::query_generic(g.params, g.lf, {}),
            "CTE_AB12CD34_0 AS (\n/* GENERIC */\n(\"AMOUNT\" * 2)\n), \n");

  StageFixture s(4, 4, false);
  EXPECT_EQ(lumora::translator::query_source_array(s.params),
            "CTE_AB12CD34_4 AS (\nSELECT * FROM CTE_AB12CD34_3_source_transform\n)");
  // The SQL text reads only the transform of layer 3, yet layer 3 itself is recorded as a
  // dependency too.
  EXPECT_EQ(
      s.plan.nodes().find("source_arr")->depends_on,
      (std::vector<std::string>{"__CTEPH_AB12CD34_3_source_transform__", "__CTEPH_AB12CD34_3__"}));
}

TEST_F(Query, AggregateStructsAndRefusals) {
  // A carried column with several values in a group keeps its rows, each joined to its
  // group's total; one with a value per group (a key) is grouped by.
  StageFixture trino(1, 2, false, LanguageEnum::TRINO);
  const std::string rows =
      lumora::translator::query_aggregate("TOTAL", trino.lf, trino.params, {"ID"});
  EXPECT_NE(rows.find("FROM __CTEPH_AB12CD34_0__ AS _rows\nJOIN "), std::string::npos) << rows;
  const std::string fragment =
      lumora::translator::query_aggregate("TOTAL", trino.lf, trino.params, {"GRP"});
  // The aggregation is a CTE of its own, and the layer's CTE then reads the group key and the
  // total from it. Later layers can thus go on referring to the layer by its number.
  EXPECT_TRUE(fragment.starts_with("CTE_AB12CD34_1_aggregation AS (\nSELECT")) << fragment;
  EXPECT_NE(fragment.find("FROM CTE_AB12CD34_1_aggregation\n), \n"), std::string::npos) << fragment;
  EXPECT_NE(fragment.find("GROUP BY\n    \n    \"GRP\"\n\n), \nCTE_AB12CD34_1 AS "
                          "(\nSELECT\n    \n    \"GRP\", \"TOTAL\"\n"),
            std::string::npos)
      << fragment;

  StageFixture bad(1, 1, true);
  // Replaces the array of group keys with a plain number in this fixture's own copy of the
  // features.
  bad.lf.at("TOTAL").params.set("group_by", num(3));
  EXPECT_EQ(code_of([&] { lumora::translator::query_aggregate("TOTAL", bad.lf, bad.params); }),
            "AGGREGATE-GROUP-BY-NOT-ARRAY");
  // A stage kind without a compiler stops the compilation with a code.
  StageFixture err(0, 0, true);
  err.params.cte_type = CteTypeEnum::EMPTY;
  try {
    lumora::translator::query_error(err.params);
    FAIL();
  } catch (const lumora::shared::ApplicationException& e) {
    EXPECT_EQ(e.code(), "CTE-TYPE-HAS-NO-TREATMENT");
    // Requires the message to end with this sentence: the place where it is found must equal the
    // total length minus the sentence's length. Text in front of it is allowed.
    EXPECT_EQ(std::string(e.what()).find(
                  "cte_type=<CteTypeEnum.EMPTY: 'EMPTY'> has no associated treatment."),
              std::string(e.what()).size() -
                  std::string("cte_type=<CteTypeEnum.EMPTY: 'EMPTY'> has no associated treatment.")
                      .size());
  }
  EXPECT_EQ(err.plan.size(), 0u);
}

TEST_F(Query, StageKindsFiltersAndFormulas) {
  dm::LocalFeatures lf = selection_features();
  // Gives the layer on which each feature is computed. On a later layer the same feature is only
  // passed on.
  dm::OrderedMap<std::int64_t> min{{"ROWS", 0}, {"ID", 1}, {"TOTAL", 2}, {"DOUBLED", 1}};
  using lumora::translator::compute_query_plan_stage;
  struct Case {
    std::vector<std::string> names;
    std::int64_t layer;
    std::vector<std::string> options;
    CteTypeEnum kind;
  };
  // The kind follows from what the layer computes and not from all the names it holds: TOTAL with
  // ID on layer 2 is an aggregate, because ID was computed on layer 1. A transform option turns
  // the kind into its array form.
  const std::vector<Case> cases = {
      {{"ROWS"}, 0, {}, CteTypeEnum::KEYS_AND_INPUTS},
      {{"ID", "DOUBLED", "ROWS"}, 1, {}, CteTypeEnum::STANDARD},
      {{"ID", "ROWS"}, 2, {"transform_a"}, CteTypeEnum::STANDARD_ARRAY},
      {{"TOTAL", "ID"}, 2, {}, CteTypeEnum::AGGREGATE},
      {{"TOTAL"}, 2, {"transform_a"}, CteTypeEnum::AGGREGATE_ARRAY},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compute_query_plan_stage(c.layer, c.names, c.options, min, lf).cte_type, c.kind);
  // ROWS belongs to layer 0, so on layer 1 it is reported and not computed, and its function does
  // not appear among the layer's functions.
  const auto stage = compute_query_plan_stage(1, {"ID", "ROWS", "DOUBLED"}, {}, min, lf);
  EXPECT_EQ(stage.fields_or_features_to_compute, (std::vector<std::string>{"ID", "DOUBLED"}));
  EXPECT_EQ(stage.fields_or_features_to_report, std::vector<std::string>{"ROWS"});
  EXPECT_EQ(stage.layer_functions, (std::vector<std::string>{"COL", "MUL"}));
  EXPECT_EQ(code_of([&] { compute_query_plan_stage(0, {}, {}, min, lf); }),
            "NO-FIELDS-OR-FEATURES-TO-COMPUTE-OR-REPORT");

  using lumora::translator::get_where_by_layer;
  // Outside an array transform no layer takes the filter, not even the one of its feature. With
  // the transform option added below, the filter lands on layer 2, where TOTAL is computed.
  EXPECT_TRUE(get_where_by_layer(min, id("TOTAL"), lf).at(2)->is_empty());
  lf.options().push_back("transform_a");
  const auto where = get_where_by_layer(min, id("TOTAL"), lf);
  // One entry for each layer from 0 to 2, with those that have no filter holding an empty
  // expression, so a lookup by layer succeeds for each of them.
  EXPECT_EQ(where.size(), 3u);
  EXPECT_TRUE(where.at(2)->is_array());
  EXPECT_TRUE(where.at(1)->is_empty());
  // A name without a layer leaves the filters empty and raises no error, while a null expression
  // is refused with a code.
  EXPECT_TRUE(get_where_by_layer(min, id("NOT_LAYERED"), lf).at(2)->is_empty());
  EXPECT_EQ(code_of([&] { get_where_by_layer(min, nullptr, lf); }), "GET-WHERE-BY-LAYER-NOT-EXPR");

  // The formula of a feature is its query-language text.
  EXPECT_EQ(*lumora::translator::create_formula({"ID"}, lf).find("ID"), "COL(ROWS)");
  EXPECT_TRUE(lumora::translator::create_formula({}, lf).empty());
  std::vector<std::string> ctes;
  // An empty fragment is dropped. Stages of a root plan return an empty string, which would
  // otherwise leave a gap in the joined text.
  lumora::translator::_append_legacy_cte_fragment(ctes, "");
  lumora::translator::_append_legacy_cte_fragment(ctes, "x");
  EXPECT_EQ(ctes, std::vector<std::string>{"x"});
}

}  // namespace

namespace {

TEST_F(Query, SourceStageRegistersOnThePreviousLayer) {
  using translator_test::feature;
  std::vector<std::pair<dm::FeatureName, dm::Feature>> all;
  // A binding that carries its own query text. It is placed inside the catalogue of BWS as a
  // literal feature and is not a feature of the set itself.
  dm::Feature bv = feature("B", "BIND_VALUES",
                           {{"features", dm::Expression::IdentifierList({"X"})},
                            {"query", dm::Expression::LiteralVarchar("SELECT 1 AS \"X\"")},
                            {"scalar", dm::Expression::Empty()},
                            {"nested", dm::Expression::Empty()}});
  all.emplace_back("BWS", feature("BWS", "SOURCE_BINDING",
                                  {{"catalog", dm::ArrayExpr({dm::Expression::LiteralFeature(bv)})},
                                   {"sources", dm::Expression::IdentifierList({"B"})}}));
  StageFixture f(3, 3, false);
  // Assigns new contents to the fixture's own object, so the pointer held by the parameters stays
  // valid.
  f.lf = dm::LocalFeatures(std::move(all));
  f.params.identifiers = {"BWS"};
  lumora::translator::QueryPlanStage stage;
  stage.fields_or_features_to_compute = {"BWS"};
  const std::string fragment = lumora::translator::query_source(f.params, stage, f.lf);
  EXPECT_TRUE(fragment.starts_with("CTE_AB12CD34_3 AS (\n")) << fragment;
  EXPECT_TRUE(fragment.ends_with("\n)")) << fragment;
  ASSERT_EQ(f.plan.size(), 1u);
  // Layer 3 depends on layer 2, the one directly before it, even though the bound query reads no
  // table.
  EXPECT_EQ(f.plan.nodes().entries().front().second.depends_on,
            std::vector<std::string>{"__CTEPH_AB12CD34_2__"});

  // The table is written as EXTERNAL_COLUMNS writes its own: TABLE( emps ) reads emps.
  using lumora::translator::validation_table_sql;
  const auto duckdb = lumora::shared::LanguageEnum::DUCKDB;
  // The name is parsed and written again in DuckDB's form: outer blanks go, backticks become
  // double quotes, and a doubled quote inside a quoted name stays doubled.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"shop.users", "shop.users"},
           {"\"my db\".\"t\"\"x\"", "\"my db\".\"t\"\"x\""},
           {"t", "t"},
           {" emps ", "emps"},
           {"`a b`.c", "\"a b\".c"}})
    EXPECT_EQ(validation_table_sql(in, duckdb), out) << in;
  // Whatever is not a complete table name gets the same code: a second statement, an empty part
  // between or after dots, an empty text, a subquery and a quote left open.
  for (const char* bad : {"t; DROP TABLE x", "a..b", "", "a.", "(SELECT 1)", "\"open"})
    EXPECT_EQ(code_of([&] { validation_table_sql(bad, duckdb); }),
              "VALIDATION-SOURCE-TABLE-NOT-A-NAME")
        << bad;
}

}  // namespace

namespace {

// Checks the element merge by its rows. It is written as a chain of CTEs named after the feature,
// of which the first and two numbered ones are looked up.
TEST_F(Query, ArrayMergeJoinRunsInDuckDB) {
  dm::QueryAttributes qa = dm::query_attributes_for_select({"K", "M"});
  qa.order_by = dm::Expression::IdentifierList({"K"});
  const std::string sql =
      compile(qa, {"K", "M", "MROWS"}, LanguageEnum::DUCKDB, nullptr, {"ARR1", "ARR2"});
  for (const char* name : {"merge_join_m AS", "merge_join_m_2 AS", "merge_join_m_5 AS"})
    EXPECT_NE(sql.find(name), std::string::npos) << sql;
  const auto rows = run(sql);
  ASSERT_EQ(rows.size(), 2u) << sql;
  // The merge keeps each left element: id 1 has no partner and gets an empty b, id 2 takes 20, and
  // id 3, which is on the right side alone, is dropped.
  EXPECT_EQ(rows[0][1].repr(), "[{'id': 1, 'a': 'x', 'b': None}, {'id': 2, 'a': 'y', 'b': 20}]")
      << sql;
  // One left element with two partners becomes two elements, one for each value of b.
  EXPECT_EQ(rows[1][1].repr(), "[{'id': 5, 'a': 'z', 'b': 50}, {'id': 5, 'a': 'z', 'b': 51}]")
      << sql;
}

}  // namespace

namespace {

// AGGREGATE() of several aggregates packs them into one struct value of the dialect.
TEST_F(Query, AggregateOfSeveralFeaturesPerDialect) {
  // Trino's ROW has no field names of its own, so it is cast to a named type; the other dialects
  // name the fields as they build the value. DuckDB and DataFusion write the names in lower case
  // here.
  const std::vector<std::pair<LanguageEnum, std::string>> cases = {
      {LanguageEnum::DUCKDB,
       "STRUCT_PACK(\n            \"total\" := SUM(\"AMOUNT\"),\n\t\"count_ids\" := SUM(\"ID\")\n  "
       "      )"},
      {LanguageEnum::TRINO,
       "CAST(ROW(\n            SUM(\"AMOUNT\"),\n\tSUM(\"ID\")\n        ) AS ROW(\n            "
       "\"TOTAL\" BIGINT,\n\t"
       "\"COUNT_IDS\" BIGINT\n        ))"},
      {LanguageEnum::BIGQUERY,
       "STRUCT(\n            SUM(`AMOUNT`) AS TOTAL,\n\tSUM(`ID`) AS COUNT_IDS\n        )"},
      {LanguageEnum::DATAFUSION,
       "named_struct(\n            'total', SUM(\"AMOUNT\"),\n\t'count_ids', SUM(\"ID\")\n        "
       ")"},
  };
  for (const auto& [language, expected] : cases) {
    StageFixture f(1, 1, true, language);
    EXPECT_EQ(lumora::translator::query_aggregate("BOTH", f.lf, f.params), "");
    // The first registered node holds the aggregation with the struct, and the last is the layer's
    // CTE, which must depend on it.
    const std::string body = f.plan.nodes().entries().front().second.sql_body;
    EXPECT_NE(body.find(expected), std::string::npos) << body;
    EXPECT_EQ(f.plan.nodes().entries().back().second.depends_on,
              std::vector<std::string>{"__CTEPH_AB12CD34_1_aggregation__"});
  }
  StageFixture f(1, 1, true);
  // The check of the functions comes before any registration, so a refused aggregate leaves the
  // plan empty.
  EXPECT_EQ(code_of([&] { lumora::translator::query_aggregate("NOT_AGG", f.lf, f.params); }),
            "ONLY-AGGREGATE-FUNCTIONS-ALLOWED");
  EXPECT_EQ(f.plan.size(), 0u);
}

}  // namespace

namespace {

TEST_F(Query, DebugModeRecordsThePlanAndHeadsEachNestedStage) {
  // Set on the request's context in addition to the argument passed to `compile` below.
  context_.debug_mode = true;
  dm::QueryAttributes qa = dm::query_attributes_for_select({"ID"});
  const std::string root = compile(qa, {"ID", "ROWS"}, LanguageEnum::DUCKDB, nullptr, {}, true);
  // Read straight after the root compilation, so the records are not mixed with those of the
  // nested one below.
  const std::string artefacts = lumora::shared::get_output_data().repr();
  for (const char* key :
       {"'stage_plan_explain': 'StagePlan (3 nodes):", "'stage_plan_assembled'", "'query_plan'"})
    EXPECT_NE(artefacts.find(key), std::string::npos) << key;
  // The debug text must still be a query that runs. Without a filter it returns all four rows of
  // kRows.
  EXPECT_EQ(lumora::db::DuckDB::open().query(root).rows.size(), 4u) << root;

  StagePlan plan;
  const std::string nested = compile(qa, {"ID", "ROWS"}, LanguageEnum::DUCKDB, &plan, {}, true);
  EXPECT_NE(
      nested.find(
          "/*\n    reference = q [stage.layer = 0]\n    stage.layer_functions = ['BIND_VALUES'] => "
          "<CteTypeEnum.KEYS_AND_INPUTS: 'KEYS_AND_INPUTS'>\n"),
      std::string::npos)
      << nested;
}

}  // namespace

namespace {

// The array form of the final stage sorts, cuts and re-packs the elements of each row's
// intermediary array: every ordering key with its direction, and OFFSET with LIMIT.
TEST_F(Query, FinalArrayOrdersAndCutsTheElements) {
  // One layer in the root plan, so the stage returns an empty string and its SQL is read from the
  // plan.
  StageFixture f(0, 0, true);
  f.qa = dm::query_attributes_for_select({"ID"});
  f.qa.order_by = dm::Expression::IdentifierList({"GRP", "ID"});
  f.qa.order_by_asc_desc = dm::ArrayExpr(
      {dm::Expression::Empty(),
       dm::Expression::Literal(Value("DESC"), lumora::shared::DataTypeEnum::KEYWORD)});
  f.qa.limit = num(2);
  f.qa.offset = num(1);
  EXPECT_EQ(lumora::translator::query_final_array(f.params, {"GRP"}), "");
  const std::string body = f.plan.nodes().entries().front().second.sql_body;
  // DuckDB slices count from 1 and include both ends, so OFFSET 1 with LIMIT 2 becomes [1 + 1:1 +
  // 2], which is the elements 2 and 3.
  for (const char* part :
       {"SELECT\n            \n\t\"GRP\", \n            LIST_TRANSFORM(\n",
        "SELECT LIST(x ORDER BY x.\"GRP\", x.\"ID\" DESC)",
        "intermediary_array  -- No having clause",
        ") AS _elements(x)\n                )[1 + 1:1 + 2],", "FROM __CTEPH_AB12CD34_0__"})
    EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
  // The ordering and the cut run as written.
  const auto rows =
      run("SELECT (SELECT LIST(x ORDER BY x.\"GRP\", x.\"ID\" DESC) FROM UNNEST([{'ID': 1, 'GRP': "
          "'a'}, "
          "{'ID': 2, 'GRP': 'a'}, {'ID': 3, 'GRP': 'b'}, {'ID': 4, 'GRP': 'a'}]) AS "
          "_elements(x))[1 + 1:1 + 2] AS r");
  ASSERT_EQ(rows.size(), 1u);
  // Ordered by group and then by descending ID, the elements are 4, 2, 1 (group a) and 3 (group
  // b); taking the second and third leaves 2 and 1.
  EXPECT_EQ(rows[0][0].repr(), "[{'ID': 2, 'GRP': 'a'}, {'ID': 1, 'GRP': 'a'}]");
}

}  // namespace

namespace {

TEST_F(Query, ArrayMergeOnPredicateRunsInDuckDB) {
  dm::QueryAttributes qa = dm::query_attributes_for_select({"K", "M_ON"});
  qa.order_by = dm::Expression::IdentifierList({"K"});
  const std::string sql =
      compile(qa, {"K", "M_ON", "MROWS"}, LanguageEnum::DUCKDB, nullptr, {"ARR1", "ARR3"});
  // Each left element meets the right elements of its own row only.
  EXPECT_NE(sql.find("ON l.array_merge_key_0 IS NOT DISTINCT FROM r.array_merge_key_0 AND "
                     "((\"id\" = \"rid\"))"),
            std::string::npos)
      << sql;
  const auto rows = run(sql);
  ASSERT_EQ(rows.size(), 2u) << sql;
  // As in the merge by field, a left element without a partner stays and has its right fields
  // empty. Both id and rid appear, since the predicate joins two separate fields.
  EXPECT_EQ(rows[0][1].repr(),
            "[{'id': 1, 'a': 'x', 'rid': None, 'c': None}, {'id': 2, 'a': 'y', 'rid': 2, 'c': 20}]")
      << sql;
  EXPECT_EQ(rows[1][1].repr(),
            "[{'id': 5, 'a': 'z', 'rid': 5, 'c': 50}, {'id': 5, 'a': 'z', 'rid': 5, 'c': 51}]");

  dm::LocalFeatures lf = selection_features();
  const dm::TypePtr type = lumora::translator::compute_array_merge_on_predicate_type("M_ON", lf);
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(type->is_boolean());
  // M merges by field and has an empty `on`, so there is no predicate whose type could be
  // computed.
  EXPECT_EQ(lumora::translator::compute_array_merge_on_predicate_type("M", lf), nullptr);
  StageFixture f(1, 1, true);
  // A predicate compares exactly two sides, so a third array has to be refused, and before
  // anything is put on the plan.
  f.lf.at("M_ON").params.set("expressions",
                             dm::Expression::IdentifierList({"ARR1", "ARR2", "ARR3"}));
  try {
    lumora::translator::query_array_merge_join("M_ON", f.params, f.lf, {});
    ADD_FAILURE() << "no error";
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "ARRAY-MERGE-ON-ARITY");
    EXPECT_TRUE(std::string(e.what()).ends_with("; got 3.")) << e.what();
  }
  EXPECT_EQ(f.plan.size(), 0u);
}

}  // namespace

namespace {

TEST_F(Query, PlanDisplayAndLayerFilterRefusal) {
  dm::QueryAttributes qa = dm::query_attributes_for_select({"ID"});
  // This language gives a readable description of the plan and not SQL, so the comments that frame
  // a query are absent.
  const std::string display = compile(qa, {"ID", "ROWS"}, LanguageEnum::QUERYPLAN);
  EXPECT_TRUE(display.starts_with("\n\n        -- PARAMETERS\n        query_attributes = "))
      << display;
  EXPECT_NE(display.find("        ROWS -> BIND_VALUES\n"), std::string::npos) << display;
  EXPECT_EQ(display.find("START_OF_QUERY"), std::string::npos);

  // Inside an array transform body the filter lands on the layer of its feature, which
  // only a standard stage accepts.
  dm::LocalFeatures lf = selection_features();
  lf.set_final_nodes({"ID", "ROWS"});
  lf.options().push_back("transform_a");
  // ROWS is computed on layer 0 by the keys stage, which cannot hold a WHERE. The compilation has
  // to stop with an error that names the layer and the feature, and not leave the filter out.
  qa.where = id("ROWS");
  CreateQueryArgs args;
  args.language = LanguageEnum::DUCKDB;
  try {
    create_query(&qa, lf, args);
    ADD_FAILURE() << "no error";
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "WHERE-FOR-THIS-LAYER-NOT-EMPTY");
    EXPECT_NE(std::string(e.what()).find(
                  "layer 0 uses CTE type KEYS AND INPUTS, which does not accept WHERE "
                  "predicates on this stage when defining feature ROWS."),
              std::string::npos)
        << e.what();
  }
}

}  // namespace

namespace {

// Both roads on the same selections: the tree road's DuckDB SQL gives the rows of the
// template road's; its Trino and BigQuery SQL is golden.
struct Selection {
  std::string name;
  std::vector<std::string> select, final_nodes, intermediary;
  // A plain function pointer, so the lambdas that fill it cannot capture anything. It runs at each
  // compilation and builds its expressions anew.
  void (*clauses)(dm::QueryAttributes&);
};

// Built on the first call and kept, so references to its entries stay valid. The order matters:
// the refusal checks take the first entry, and the golden files hold the entries in this sequence.
const std::vector<Selection>& selections() {
  static const std::vector<Selection> all = {
      {"plain",
       {"ID", "DOUBLED"},
       {"ID", "DOUBLED", "BIG", "ROWS"},
       {},
       [](dm::QueryAttributes& qa) {
         // The filter leaves IDs 4, 3 and 2 in descending order; the offset skips 4, so the rows
         // are (3, 60) and (2, 40).
         qa.where = id("BIG");
         qa.order_by = dm::Expression::IdentifierList({"ID"});
         qa.order_by_asc_desc = dm::ArrayExpr(
             {dm::Expression::Literal(Value("DESC"), lumora::shared::DataTypeEnum::KEYWORD)});
         qa.limit = num(2);
         qa.offset = num(1);
       }},
      {"aggregate",
       {"GRP", "DOUBLE_TOTAL"},
       {"GRP", "DOUBLE_TOTAL", "TOTAL", "ROWS"},
       {"AMOUNT"},
       [](dm::QueryAttributes& qa) { qa.order_by = dm::Expression::IdentifierList({"GRP"}); }},
      {"merge",
       {"K", "M"},
       {"K", "M", "MROWS"},
       {"ARR1", "ARR2"},
       [](dm::QueryAttributes& qa) { qa.order_by = dm::Expression::IdentifierList({"K"}); }},
      {"merge_renamed",
       {"K", "A", "M"},
       {"K", "A", "M", "MROWS"},
       {"ARR1", "ARR2"},
       [](dm::QueryAttributes& qa) { qa.order_by = dm::Expression::IdentifierList({"K"}); }},
      {"merge_on",
       {"K", "M_ON"},
       {"K", "M_ON", "MROWS"},
       {"ARR1", "ARR3"},
       [](dm::QueryAttributes& qa) { qa.order_by = dm::Expression::IdentifierList({"K"}); }},
  };
  return all;
}

// The selection's query on the tree road (its features asking for the tree emitter and
// the tree entry called) or on the template road; the two flags apart for the refusals.
std::string compile_road(const Selection& s, LanguageEnum language, bool tree,
                         std::optional<bool> tree_entry = std::nullopt) {
  dm::QueryAttributes qa = dm::query_attributes_for_select(s.select);
  s.clauses(qa);
  dm::LocalFeatures lf = selection_features();
  // Asks the features for the tree emitter. Without this call they keep the target that
  // selection_features set.
  if (tree) lf.set_compilation_target(language, lumora::shared::SqlEmitter::SQLGLOT);
  lf.set_final_nodes(s.final_nodes);
  lf.intermediary_nodes() = s.intermediary;
  CreateQueryArgs args;
  args.language = language;
  // The entry normally follows the road. Passing `tree_entry` separately pairs one road's entry
  // with the other road's features, which both entries must refuse.
  if (!tree_entry.value_or(tree)) return create_query(&qa, lf, args);
  // The tree is free of text until here; the printer then writes it in the given dialect.
  return lumora::sqlg::sqlglot_expression_to_sql(
      *lumora::translator::create_query_tree(&qa, lf, args), lumora::sqlg::dialect_name(language));
}

std::vector<std::string> printed_rows(const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& row : run(sql)) out.push_back(Value::list(row).repr());
  return out;
}

TEST_F(Query, TreeRoadGivesTheTemplateRoadsRows) {
  for (const Selection& s : selections()) {
    const std::string tree = compile_road(s, LanguageEnum::DUCKDB, true);
    const std::vector<std::string> rows = printed_rows(tree);
    // Two empty results would also be equal, so the rows of the tree road are required to exist
    // before they are compared.
    EXPECT_FALSE(rows.empty()) << s.name;
    EXPECT_EQ(rows, printed_rows(compile_road(s, LanguageEnum::DUCKDB, false))) << s.name << "\n"
                                                                                << tree;
  }
  // Each road's entry refuses the other road's emitter.
  const Selection& plain = selections().front();
  // Features set up for templates handed to the tree entry; the check after it is the reverse
  // pairing.
  EXPECT_EQ(code_of([&] { compile_road(plain, LanguageEnum::DUCKDB, false, true); }),
            "SQL-TREE-EMITTER-REQUIRED");
  EXPECT_EQ(code_of([&] { compile_road(plain, LanguageEnum::DUCKDB, true, false); }),
            "SQL-TREE-ASSEMBLY-NOT-AVAILABLE");
}

TEST_F(Query, TreeRoadGoldenSql) {
  // This SQL is compared as text and not run: outside DuckDB the merge rows come from a table
  // named merge_rows, which these tests do not create.
  for (const LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
    std::string sql;
    for (const Selection& s : selections()) {
      const std::string text = compile_road(s, language, true);
      lumora::testing_support::record_dialect_text(language, "golden tree " + s.name, text);
      // All selections of one dialect share one golden file, each under a comment line with its
      // name, so adding or moving a selection changes the file for both dialects.
      sql += "-- " + s.name + "\n" + text + "\n\n";
    }
    expect_golden("query_tree_" + std::string(lumora::shared::enum_name(language)), sql);
  }
}

}  // namespace
