// The binding chapter: the tree builders of BIND_VALUES, BIND_SQL, BIND_SQL_OR,
// BIND_COLUMNS and EXTRACT_FROM_TABLE per dialect (DuckDB output run in DuckDB), the
// adaptation of authored SQL for Trino, and the records of the chapter.
#include "lumora/_engine/components/translator/catalogue/sql/bind.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lumora/_engine/components/translator/fixtures.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"
#include "lumora/_engine/components/translator/stages/tplexpr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/db/duckdb.hpp"
#include "pycompat/value.hpp"
#include "sqltree/builders.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace fns = lumora::translator::functions;
using dm::ExprPtr;
using lumora::shared::DataTypeEnum;
using lumora::shared::LanguageEnum;
using pycompat::Value;

// These type pointers are built during static initialization, before a test body runs, and the
// tests below share them, so they are declared const.
const dm::TypePtr kBigint = dm::make_scalar("BIGINT");
const dm::TypePtr kVarchar = dm::make_scalar("VARCHAR");

ExprPtr bigint(long long v) { return dm::Expression::LiteralBigint(v); }
ExprPtr text(std::string v) { return dm::Expression::LiteralVarchar(std::move(v)); }
// Stands for an argument the caller left out. The builders take it as absent: an empty step counts
// by 1, and an empty ordinality passes where a literal true is refused.
ExprPtr empty() { return dm::Expression::Empty(); }
ExprPtr names(const std::vector<std::string>& n) { return dm::Expression::IdentifierList(n); }
// The array type is given outright instead of being left to the elements, so the literal is typed
// as an array of BIGINT even for an empty list.
ExprPtr bigint_array(const std::vector<long long>& values) {
  std::vector<ExprPtr> elements;
  for (long long v : values) elements.push_back(bigint(v));
  return dm::ArrayExpr(std::move(elements), dm::make_array(kBigint));
}

// A request's features: the binding "F" and the features it names, for one language.
struct Fixture {
  // The members are initialized in declaration order, lf, ctx, build, and each later one uses the
  // one before. The comma expression sets the compilation target on lf first and then yields lf,
  // so ctx is constructed from features that already know their language. The same language is
  // passed twice to ctx. Reordering the members would read one before it is constructed.
  Fixture(LanguageEnum language, std::vector<std::pair<dm::FeatureName, dm::Feature>> features,
          std::vector<dm::FeatureName> explicit_nodes = {})
      : lf(std::move(features)),
        ctx((lf.set_compilation_target(language), lf), language, language,
            std::move(explicit_nodes)),
        build("F", ctx, 0) {
    // Runs in the constructor body, so the dialects are in place before a test calls a builder or
    // renders a tree through sql().
    lumora::sqlg::ensure_sqlg_dialects();
  }
  // Renders a tree in the dialect of the fixture's own language, so one builder call can be
  // compared as text across dialects.
  std::string sql(const sqltree::NodePtr& node) const {
    return node->sql(lumora::sqlg::dialect_name(ctx.base_language));
  }
  // Keep this order of the three members: the constructor's initializers depend on it.
  dm::LocalFeatures lf;
  lumora::sqlg::SqlgContext ctx;
  lumora::sqlg::SqlgBuild build;
};

// The type stays null for the binding features below, which give none; INPUT and array-valued
// features pass theirs, because the builders pick the scalar or the row form from it.
dm::Feature feature(std::string name, std::string function,
                    std::vector<std::pair<std::string, ExprPtr>> params,
                    dm::TypePtr type = nullptr) {
  return translator_test::feature(std::move(name), std::move(function), std::move(params),
                                  std::move(type));
}

// The feature is named F because Fixture and template_sql both look up that name. A null
// ordinality becomes the empty expression, so a test that does not care about it passes nothing.
dm::Feature bind_values(ExprPtr array, std::vector<std::string> bound,
                        ExprPtr ordinality = nullptr) {
  return feature("F", "BIND_VALUES",
                 {{"array", std::move(array)},
                  {"features", names(bound)},
                  {"ordinality", ordinality ? std::move(ordinality) : empty()},
                  {"scalar", dm::Expression::LiteralBoolean(false)},
                  {"nested", dm::Expression::LiteralBoolean(false)}});
}

// An input has no parameters; its declared type is what matters here. A BIGINT input takes a
// scalar element, while an input of ROW type takes a whole row and supplies the field names of the
// result.
dm::Feature input(std::string name, dm::TypePtr type) {
  return feature(std::move(name), "INPUT", {}, std::move(type));
}

// One database is opened on first use and shared by the tests in this process. They run plain
// SELECTs on it and create no tables, so their order does not matter.
lumora::db::DuckDB& duck() {
  static lumora::db::DuckDB db = lumora::db::DuckDB::open();
  return db;
}

// The rows of a query, each row its values as text ("NULL" for none), one text per row.
std::vector<std::string> rows_of(const std::string& sql) {
  // Rows keep the order in which DuckDB returns them, and the comparisons depend on that order. A
  // row (1, 'x') becomes the text 1|x.
  std::vector<std::string> out;
  for (const auto& row : duck().query(sql).rows) {
    std::string line;
    for (const Value& v : row) {
      if (!line.empty()) line += "|";
      // A missing value is written as NULL here so that it stays visible in the joined text.
      line += v.is_none() ? std::string("NULL") : v.str();
    }
    out.push_back(line);
  }
  return out;
}

// Compares the exact text for five dialects, then runs the DuckDB text, since equal text alone
// would not show that the engine accepts it.
TEST(BindValues, ScalarFormPerDialect) {
  struct Case {
    LanguageEnum language;
    const char* expected;
  };
  // The same array 1, 2, 3 is bound to X throughout, so the differences come from the dialect
  // alone. SQLite has no UNNEST, so there the elements become the rows of a VALUES list and the
  // column is reached by its default name column1.
  const std::vector<Case> cases = {
      {LanguageEnum::DUCKDB, "SELECT \"X\" FROM UNNEST([1, 2, 3]) AS t(\"X\")"},
      {LanguageEnum::TRINO, "SELECT \"X\" FROM UNNEST(ARRAY[1, 2, 3]) AS t(\"X\")"},
      // BigQuery names the element itself; DataFusion folds quoted names to lower case.
      {LanguageEnum::BIGQUERY, "SELECT `X` FROM UNNEST([1, 2, 3]) AS `X`"},
      {LanguageEnum::DATAFUSION,
       "SELECT \"x\" FROM (SELECT UNNEST(MAKE_ARRAY(1, 2, 3)) AS \"x\") AS t"},
      {LanguageEnum::SQLITE, "SELECT t.column1 AS \"X\" FROM (VALUES (1), (2), (3)) AS t"},
  };
  for (const Case& c : cases) {
    // X must be among the features because the builder looks up the type of the feature it binds.
    Fixture f(c.language,
              {{"X", input("X", kBigint)}, {"F", bind_values(bigint_array({1, 2, 3}), {"X"})}});
    EXPECT_EQ(f.sql(fns::sqlg_bind_values(f.build)), c.expected)
        << lumora::shared::enum_name(c.language);
  }
  // A fresh fixture for the run in DuckDB; the expected text of the other dialects is compared but
  // not executed.
  Fixture duck_fixture(LanguageEnum::DUCKDB, {{"X", input("X", kBigint)},
                                              {"F", bind_values(bigint_array({1, 2, 3}), {"X"})}});
  EXPECT_EQ(rows_of(duck_fixture.sql(fns::sqlg_bind_values(duck_fixture.build))),
            (std::vector<std::string>{"1", "2", "3"}));
}

// The elements of the SQLite VALUES list: literal arrays, constructors and literal
// integer sequences; anything computed at run time is refused.
TEST(BindValues, SqliteElementSearch) {
  // Builds S as an array-valued feature. The bounds are expressions and not numbers, so that cases
  // can pass a DOUBLE, a boolean or the empty step.
  const auto sequence = [](ExprPtr start, ExprPtr stop, ExprPtr step) {
    return feature("S", "SEQUENCE", {{"start", start}, {"stop", stop}, {"step", step}},
                   dm::make_array(kBigint));
  };
  // F refers to S by name, so the builder has to follow the reference to the feature's definition
  // to find the elements. The name must agree with the feature S and the explicit node in the
  // fixture below.
  const ExprPtr seq_ref = dm::Expression::Identifier("S", dm::make_array(kBigint));
  struct Case {
    const char* name;
    dm::Feature array_feature;
    // Two words are markers and not SQL: none means that the sequence has no elements, bound means
    // that it has exactly the permitted maximum.
    const char* expected;  // the VALUES rows, or the error code
  };
  // The stop is included when a step lands on it: 1 to 10 by 3 gives 1, 4, 7, 10, and 5 to 1 by -2
  // gives 5, 3, 1. A DOUBLE 3.0 counts as the integer 3, but 2.5 and the boolean true are refused.
  // From INT64_MAX down to INT64_MIN there are 2^64 elements, a count that does not fit in 64
  // bits, so the length check has to cope with that span and still report the sequence as too
  // long.
  const std::vector<Case> cases = {
      {"plain", sequence(bigint(1), bigint(5), empty()), "(1), (2), (3), (4), (5)"},
      {"step 3", sequence(bigint(1), bigint(10), bigint(3)), "(1), (4), (7), (10)"},
      {"down", sequence(bigint(5), bigint(1), bigint(-2)), "(5), (3), (1)"},
      {"integral float start",
       sequence(dm::Expression::Literal(Value(3.0), DataTypeEnum::DOUBLE), bigint(4), empty()),
       "(3), (4)"},
      {"step 0", sequence(bigint(1), bigint(5), bigint(0)), "BIND-VALUES-ARRAY-ELEMENTS-REQUIRED"},
      {"fractional start",
       sequence(dm::Expression::Literal(Value(2.5), DataTypeEnum::DOUBLE), bigint(4), empty()),
       "BIND-VALUES-ARRAY-ELEMENTS-REQUIRED"},
      {"boolean start", sequence(dm::Expression::LiteralBoolean(true), bigint(4), empty()),
       "BIND-VALUES-ARRAY-ELEMENTS-REQUIRED"},
      {"start beyond stop", sequence(bigint(3), bigint(1), empty()), "none"},
      {"huge", sequence(bigint(0), bigint(INT64_MAX), empty()), "BIND-VALUES-SEQUENCE-TOO-LONG"},
      {"huge down", sequence(bigint(INT64_MAX), bigint(INT64_MIN), bigint(-1)),
       "BIND-VALUES-SEQUENCE-TOO-LONG"},
      {"at the bound", sequence(bigint(1), bigint(fns::kMaxSequenceExpansion), empty()), "bound"},
      {"constructor",
       feature("S", "ARRAY_CONSTRUCTOR", {{"expressions", dm::ArrayExpr({bigint(7), bigint(8)})}},
               dm::make_array(kBigint)),
       "(7), (8)"},
      {"computed",
       feature("S", "ARRAY_AGG", {{"expr", dm::Expression::Identifier("X")}},
               dm::make_array(kBigint)),
       "BIND-VALUES-ARRAY-ELEMENTS-REQUIRED"},
  };
  for (const Case& c : cases) {
    // Each case gets its own fixture, because S has a different definition each time while F and X
    // stay the same.
    Fixture f(
        LanguageEnum::SQLITE,
        {{"X", input("X", kBigint)}, {"S", c.array_feature}, {"F", bind_values(seq_ref, {"X"})}},
        {"S"});
    // Assigned inside the lambda, so it stays empty when the builder throws. Rendering happens in
    // there too, so a refusal raised at that stage would be reported as a code as well.
    std::string sql;
    const std::string code =
        translator_test::code_of([&] { sql = f.sql(fns::sqlg_bind_values(f.build)); });
    // A non-empty code means that the build was refused. A case that expected rows fails here too,
    // because its expected text is not that code.
    if (!code.empty()) {
      EXPECT_EQ(code, c.expected) << c.name;
    } else if (std::string(c.expected) == "none") {
      // A VALUES list needs at least one row, so an empty sequence is written as a SELECT that
      // yields none. The column X is still there for whatever reads the result.
      EXPECT_EQ(sql, "SELECT NULL AS \"X\" WHERE FALSE") << c.name;
    } else if (std::string(c.expected) == "bound") {
      // Looks for the last row and the parenthesis that closes the list, rather than spelling out
      // 100000 rows. It shows that a sequence of exactly the maximum length is still expanded; the
      // limit is inclusive.
      EXPECT_NE(sql.find("(100000))"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(sql, std::string("SELECT t.column1 AS \"X\" FROM (VALUES ") + c.expected + ") AS t")
          << c.name;
    }
  }
}

// An array of rows can be bound in two ways: one feature per field, as with A and B, or one
// feature of ROW type that takes the whole element, as with R.
TEST(BindValues, RowFormPerDialect) {
  const dm::TypePtr rows_t = dm::make_array(dm::make_row({{"a", kBigint}, {"b", kVarchar}}));
  // Has the same field types in the same order as the element type but other names. Fields are
  // matched by position, so a becomes id and b becomes label, and the expected texts show that
  // renaming.
  const dm::TypePtr r_t = dm::make_row({{"id", kBigint}, {"label", kVarchar}});
  const ExprPtr rows = dm::Expression::Identifier("ROWS", rows_t);
  struct Case {
    LanguageEnum language;
    std::vector<std::string> bound;
    // One column serves both outcomes, since the expected SQL starts with SELECT and cannot be
    // mistaken for a code.
    const char* expected;  // SQL or error code
  };
  // In the DuckDB and DataFusion forms of R, the CASE keeps a NULL element as a NULL row; without
  // it the struct would be built from NULL fields and would no longer be NULL itself. DataFusion
  // also shows folded names, "rows" and "r". The last two cases are refusals: SQLite has no row
  // form here, and three features cannot be filled from two fields.
  const std::vector<Case> cases = {
      {LanguageEnum::DUCKDB,
       {"A", "B"},
       "SELECT _bind.\"t\"['a'] AS \"A\", _bind.\"t\"['b'] AS \"B\" FROM (SELECT UNNEST(\"ROWS\") "
       "AS \"t\") AS _bind"},
      {LanguageEnum::DUCKDB,
       {"R"},
       "SELECT CASE WHEN _bind.\"t\" IS NULL THEN NULL ELSE {'id': _bind.\"t\"['a'], 'label': "
       "_bind.\"t\"['b']} END AS \"R\" FROM (SELECT UNNEST(\"ROWS\") AS \"t\") AS _bind"},
      {LanguageEnum::DATAFUSION,
       {"R"},
       "SELECT CASE WHEN _bind.\"t\" IS NULL THEN NULL ELSE NAMED_STRUCT('id', _bind.\"t\"['a'], "
       "'label', _bind.\"t\"['b']) END AS \"r\" FROM (SELECT UNNEST(\"rows\") AS \"t\") AS _bind"},
      {LanguageEnum::TRINO,
       {"A", "B"},
       "SELECT \"A\", \"B\" FROM UNNEST(\"ROWS\") AS t(\"A\", \"B\")"},
      // Each row wrapped in a row of one field: the UNNEST spreads a row into its fields, so
      // that a NULL row read back from its fields was a row of NULLs.
      {LanguageEnum::TRINO,
       {"R"},
       "SELECT CAST(\"R\" AS ROW(id BIGINT, label VARCHAR)) AS \"R\" FROM "
       "UNNEST(TRANSFORM(\"ROWS\", _lu_r -> ROW(_lu_r))) AS t(\"R\")"},
      {LanguageEnum::BIGQUERY,
       {"A", "B"},
       "SELECT _lu_row.`a` AS `A`, _lu_row.`b` AS `B` FROM UNNEST(`ROWS`) AS _lu_row"},
      {LanguageEnum::BIGQUERY,
       {"R"},
       "SELECT STRUCT(_lu_row.`a` AS id, _lu_row.`b` AS label) AS `R` FROM UNNEST(`ROWS`) AS "
       "_lu_row"},
      {LanguageEnum::SQLITE, {"A", "B"}, "BIND-VALUES-ROW-NOT-SUPPORTED-DIALECT"},
      {LanguageEnum::DUCKDB, {"A", "B", "C"}, "BIND-VALUES-ROW-FIELD-COUNT-MISMATCH"},
  };
  for (const Case& c : cases) {
    // C is there for the field-count case alone. The expected SQL reads ROWS as a column by its
    // name, so the array's contents play no part in the text.
    Fixture f(c.language,
              {{"A", input("A", kBigint)},
               {"B", input("B", kVarchar)},
               {"C", input("C", kVarchar)},
               {"R", input("R", r_t)},
               {"ROWS", input("ROWS", rows_t)},
               {"F", bind_values(rows, c.bound)}},
              {"ROWS"});
    std::string sql;
    const std::string code =
        translator_test::code_of([&] { sql = f.sql(fns::sqlg_bind_values(f.build)); });
    EXPECT_EQ(code.empty() ? sql : code, c.expected) << lumora::shared::enum_name(c.language);
  }
  // The DuckDB forms read the rows' fields by position into the bound features.
  for (const auto& bound : std::vector<std::vector<std::string>>{{"A", "B"}, {"R"}}) {
    // The same two binding forms are built again for DuckDB, this time to be run against real
    // rows.
    Fixture f(LanguageEnum::DUCKDB,
              {{"A", input("A", kBigint)},
               {"B", input("B", kVarchar)},
               {"R", input("R", r_t)},
               {"ROWS", input("ROWS", rows_t)},
               {"F", bind_values(rows, bound)}},
              {"ROWS"});
    const std::string sql = f.sql(fns::sqlg_bind_values(f.build));
    // Two bound features give two columns per row, joined as 1|x. One ROW feature gives one struct
    // column, printed with the field names of R and not those of the source.
    const std::vector<std::string> expected =
        bound.size() == 2
            ? std::vector<std::string>{"1|x", "2|y"}
            : std::vector<std::string>{"{'id': 1, 'label': 'x'}", "{'id': 2, 'label': 'y'}"};
    // The generated SQL mentions ROWS as a free column. A derived table of one row supplies it,
    // and LATERAL lets the subquery see it; without LATERAL, the name would not be offered to the
    // subquery as a column of its neighbour. The parentheses are added here because the tree
    // renders a bare SELECT.
    EXPECT_EQ(
        rows_of("SELECT b.* FROM (SELECT [{'a': 1, 'b': 'x'}, {'a': 2, 'b': 'y'}] AS \"ROWS\") "
                "AS src, LATERAL (" +
                sql + ") AS b"),
        expected);
  }
}

// The DuckDB SQL of "F" through its function's template; ROWS and A name columns.
std::string template_sql(dm::LocalFeatures& lf) {
  // Changes the caller's features: the target stays set to DuckDB afterwards. It is set before the
  // factory reads them.
  lf.set_compilation_target(LanguageEnum::DUCKDB);
  const auto t = lumora::translator::tplexpr_factory(
      lf, LanguageEnum::DUCKDB, std::nullopt,
      std::map<std::string, std::int64_t>{{"ROWS", 1}, {"A", 1}},
      [](std::string_view name) -> lumora::translator::FunctionTemplate {
        // Templates come from the function registry for the same language as the target, so the
        // test exercises the registered templates and not copies of them.
        return lumora::registry::get_function_template(name, LanguageEnum::DUCKDB);
      });
  // The result can stand directly after FROM or LATERAL; unlike the tree builders' output, callers
  // add no parentheses around it.
  return t(*dm::Expression::Identifier("F"));
}

// The template road binds the same rows as the trees do.
TEST(BindValues, DuckDbTemplatesBindTheSameRows) {
  // Types and data match those of the tree test above, so equal expected rows mean that both ways
  // of producing SQL agree.
  const dm::TypePtr rows_t = dm::make_array(dm::make_row({{"a", kBigint}, {"b", kVarchar}}));
  const dm::TypePtr r_t = dm::make_row({{"id", kBigint}, {"label", kVarchar}});
  const ExprPtr rows = dm::Expression::Identifier("ROWS", rows_t);
  struct Case {
    ExprPtr array;
    std::vector<std::string> bound;
    std::vector<std::string> expected;
  };
  // The first case uses a literal array and ignores the ROWS column. The source has a single row,
  // so the lateral join does not repeat the elements 4 and 5.
  const std::vector<Case> cases = {
      {bigint_array({4, 5}), {"A"}, {"4", "5"}},
      {rows, {"A", "B"}, {"1|x", "2|y"}},
      {rows, {"R"}, {"{'id': 1, 'label': 'x'}", "{'id': 2, 'label': 'y'}"}},
  };
  for (const Case& c : cases) {
    // Built without a Fixture, since the template way needs the features alone and no builder
    // context.
    dm::LocalFeatures lf({{"A", input("A", kBigint)},
                          {"B", input("B", kVarchar)},
                          {"R", input("R", r_t)},
                          {"ROWS", input("ROWS", rows_t)},
                          {"F", bind_values(c.array, c.bound)}});
    const std::string sql = template_sql(lf);
    EXPECT_EQ(
        rows_of("SELECT b.* FROM (SELECT [{'a': 1, 'b': 'x'}, {'a': 2, 'b': 'y'}] AS \"ROWS\") "
                "AS src, LATERAL " +
                sql + " AS b"),
        c.expected)
        << sql;
  }
}

// A scalar element has no fields to spread over X and Y, so a second bound feature is an error and
// not a second copy of the value.
TEST(BindValues, ScalarArrayBindsOneFeature) {
  Fixture f(LanguageEnum::DUCKDB, {{"X", input("X", kBigint)},
                                   {"Y", input("Y", kBigint)},
                                   {"F", bind_values(bigint_array({1, 2}), {"X", "Y"})}});
  // The tree is not rendered: the refusal comes from building it.
  EXPECT_EQ(translator_test::code_of([&] { fns::sqlg_bind_values(f.build); }),
            "BIND-VALUES-SCALAR-MULTIPLE-FEATURES");
}

// A row-number column no feature would receive is refused (the type rule refuses it too,
// before either road).
TEST(BindValues, OrdinalityIsRefusedUnlessFalse) {
  // An explicit false and an omitted argument behave the same; both expect the empty code, which
  // means that nothing was thrown. Literal true is the one value here that is refused.
  for (const auto& [ordinality, expected] : std::vector<std::pair<ExprPtr, std::string>>{
           {dm::Expression::LiteralBoolean(true), "BIND-VALUES-ORDINALITY-NOT-SUPPORTED"},
           {dm::Expression::LiteralBoolean(false), ""},
           {empty(), ""}}) {
    Fixture f(LanguageEnum::DUCKDB, {{"X", input("X", kBigint)},
                                     {"F", bind_values(bigint_array({1}), {"X"}, ordinality)}});
    EXPECT_EQ(translator_test::code_of([&] { fns::sqlg_bind_values(f.build); }), expected);
  }
}

// Takes the query as an expression and not as a string, because the tests also pass a reference or
// a literal of type QUERY.
dm::Feature bind_sql(ExprPtr query, std::vector<std::string> bound) {
  return feature("F", "BIND_SQL",
                 {{"query", std::move(query)}, {"features", names(bound)}, {"nested", empty()}});
}

// The outer SELECT fixes the columns of the result: the query may return more of them, and in
// another order, than the binding asks for.
TEST(BindSql, ProjectsTheBoundFeaturesInWrittenOrder) {
  struct Case {
    LanguageEnum language;
    const char* query;
    std::vector<std::string> bound;
    const char* expected;
  };
  // In the first case the query yields A, B, C and the binding lists B, A, so B comes first and C
  // is dropped. The DataFusion query writes its alias in lower case to match the folded name "a"
  // in the projection. The inner query text comes through unchanged in these cases.
  const std::vector<Case> cases = {
      {LanguageEnum::DUCKDB,
       "SELECT 1 AS A, 2 AS B, 3 AS C",
       {"B", "A"},
       "SELECT t2.\"B\" AS \"B\", t2.\"A\" AS \"A\" FROM (SELECT 1 AS A, 2 AS B, 3 AS C) AS t2"},
      {LanguageEnum::TRINO,
       "SELECT x AS A FROM s.t",
       {"A"},
       "SELECT t2.\"A\" AS \"A\" FROM (SELECT x AS A FROM s.t) AS t2"},
      {LanguageEnum::BIGQUERY,
       "SELECT x AS A FROM `p.d.t`",
       {"A"},
       "SELECT t2.`A` AS `A` FROM (SELECT x AS A FROM `p.d.t`) AS t2"},
      {LanguageEnum::DATAFUSION,
       "SELECT x AS a FROM t",
       {"A"},
       "SELECT t2.\"a\" AS \"a\" FROM (SELECT x AS a FROM t) AS t2"},
  };
  for (const Case& c : cases) {
    Fixture f(c.language, {{"A", input("A", kBigint)},
                           {"B", input("B", kBigint)},
                           {"F", bind_sql(text(c.query), c.bound)}});
    EXPECT_EQ(f.sql(fns::sqlg_bind_sql(f.build)), c.expected);
  }
  Fixture f(LanguageEnum::DUCKDB,
            {{"A", input("A", kBigint)},
             {"B", input("B", kBigint)},
             {"F", bind_sql(text("SELECT 1 AS A, 2 AS B, 3 AS C"), {"B", "A"})}});
  // The value of B, 2, comes before the value of A, 1, which confirms the written order in the
  // data as well as in the text.
  EXPECT_EQ(rows_of(f.sql(fns::sqlg_bind_sql(f.build))), std::vector<std::string>{"2|1"});
}

TEST(BindSql, Refusals) {
  struct Case {
    const char* name;
    dm::Feature binding;
    const char* code;
  };
  // Builds an OR binding with A as its bound feature, so that cases differ only in the queries and
  // in the tables given for them.
  const auto sql_or = [](std::vector<ExprPtr> queries, ExprPtr tables) {
    return feature("F", "BIND_SQL_OR",
                   {{"queries", dm::ArrayExpr(std::move(queries))},
                    {"tables_per_query", std::move(tables)},
                    {"features", names({"A"})},
                    {"keyset_name", empty()},
                    {"nested", empty()}});
  };
  // In the broken-alternative case the first query is readable and the second is not. It is
  // refused even though the first is the one emitted, so the other alternatives are read too. In
  // the last case two queries meet a list of one table, and the two lengths must agree when tables
  // are given; an empty tables argument skips that check, as the cases before it reach their own
  // errors.
  const std::vector<Case> cases = {
      {"reference", bind_sql(dm::Expression::Identifier("A"), {"A"}), "BIND-SQL-LITERAL-REQUIRED"},
      {"unreadable", bind_sql(text("SELECT 'open"), {"A"}), "BIND-SQL-SYNTAX-ERROR"},
      {"or empty", sql_or({}, empty()), "BIND-SQL-OR-EMPTY"},
      {"or reference first", sql_or({dm::Expression::Identifier("A")}, empty()),
       "BIND-SQL-LITERAL-REQUIRED"},
      {"or broken alternative", sql_or({text("SELECT 1 AS A"), text("SELECT (")}, empty()),
       "BIND-SQL-SYNTAX-ERROR"},
      {"or tables mismatch",
       sql_or({text("SELECT 1 AS A"), text("SELECT 2 AS A")}, dm::ArrayExpr({text("t")})),
       "BIND-SQL-OR-TABLES-MISMATCH"},
  };
  for (const Case& c : cases) {
    Fixture f(LanguageEnum::DUCKDB, {{"A", input("A", kBigint)}, {"F", c.binding}});
    // The builder is picked from the feature's own function name, so one table of cases can cover
    // both functions.
    const auto builder =
        c.binding.function == "BIND_SQL" ? &fns::sqlg_bind_sql : &fns::sqlg_bind_sql_or;
    EXPECT_EQ(translator_test::code_of([&] { builder(f.build); }), c.code) << c.name;
  }
  // A readable list emits its first query; the syntax error names its position.
  Fixture ok(LanguageEnum::DUCKDB, {{"A", input("A", kBigint)},
                                    {"F", sql_or({text("SELECT 1 AS A"), text("SELECT 2 AS A")},
                                                 dm::ArrayExpr({text("t"), text("u")}))}});
  // The first alternative returns 1 and the second 2, so the row tells which query was emitted.
  EXPECT_EQ(rows_of(ok.sql(fns::sqlg_bind_sql_or(ok.build))), std::vector<std::string>{"1"});
  Fixture bad(LanguageEnum::DUCKDB,
              {{"A", input("A", kBigint)}, {"F", bind_sql(text("SELECT\n  'open"), {"A"})}});
  // The exception is caught by hand because the message text is needed here, not just the code.
  // FAIL returns from the test if nothing was thrown.
  try {
    fns::sqlg_bind_sql(bad.build);
    FAIL();
  } catch (const lumora::shared::UserException& e) {
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
  }
}

// A query text read again gives the tree read the first time, apart from whatever a caller
// did to an earlier one; a text the reader refuses is refused again at the same position.
TEST(BindSql, ReadAgain) {
  // The query is readable, so this half looks at the independence of two trees; the second half
  // looks at repeated errors.
  Fixture f(LanguageEnum::DUCKDB,
            {{"A", input("A", kBigint)}, {"F", bind_sql(text("SELECT 7 AS A FROM t"), {"A"})}});
  const ExprPtr query = f.build.p("query");
  sqltree::NodePtr first = fns::sqlg_sql_subquery_from_literal(f.build, query);
  // The text is taken before the tree is changed, otherwise there would be nothing unaltered to
  // compare with.
  const std::string written = f.sql(first);
  // The edited tree is dropped on purpose. If the reader handed out one shared node for equal
  // texts, a column, filter or limit added in place would turn up in the next read.
  first->select({sqltree::column("B")})->where(sqltree::column("C"))->limit(1);
  EXPECT_EQ(f.sql(fns::sqlg_sql_subquery_from_literal(f.build, query)), written);
  // Pins the text itself, since two equally wrong reads would satisfy the comparison above.
  EXPECT_EQ(written, "SELECT 7 AS A FROM t");

  Fixture bad(LanguageEnum::DUCKDB,
              {{"A", input("A", kBigint)}, {"F", bind_sql(text("SELECT 1,\n  (2"), {"A"})}});
  std::vector<std::string> messages;
  // The same fixture is read twice, so the second pass meets a text that has been refused once
  // before. ADD_FAILURE does not leave the test, so both passes run even if the first does not
  // throw.
  for (int i = 0; i < 2; ++i) {
    try {
      fns::sqlg_bind_sql(bad.build);
      ADD_FAILURE() << "read " << i;
    } catch (const lumora::shared::UserException& e) {
      messages.emplace_back(e.what());
    }
  }
  // Fatal on purpose: the lines below index both messages.
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_EQ(messages[0], messages[1]);
  EXPECT_NE(messages[0].find("line 2"), std::string::npos) << messages[0];
}

// The columns and the bound features are paired by position, so the first column feeds the first
// feature. kind is TABLE or SQL and says how the content is to be read: as a table name or as a
// query.
dm::Feature bind_columns(const char* kind, ExprPtr content, std::vector<std::string> columns,
                         std::vector<std::string> bound) {
  std::vector<ExprPtr> column_exprs;
  for (const std::string& c : columns) column_exprs.push_back(text(c));
  return feature("F", "BIND_COLUMNS",
                 {{"columns", dm::ArrayExpr(std::move(column_exprs))},
                  {"source_type", text(kind)},
                  {"source_content", std::move(content)},
                  {"features", names(bound)},
                  {"nested", empty()}});
}

// Covers both kinds of source with the same columns and features, so the SELECT list stays
// comparable and the FROM part is what varies.
TEST(BindColumns, TableAndSqlSources) {
  struct Case {
    LanguageEnum language;
    const char* kind;
    const char* content;
    const char* expected;  // SQL or error code
  };
  // Amount feeds x and B feeds Y. The source columns come out in lower case, while the aliases
  // keep their case except in DataFusion, where Y becomes y. The BigQuery name holds one
  // backslash, which is doubled in the output because a backslash starts an escape inside
  // backticks. The two invalid names have an empty part between dots and a quote that is not
  // closed.
  const std::vector<Case> cases = {
      {LanguageEnum::DUCKDB, "TABLE", "s.t",
       "SELECT _source.\"amount\" AS \"x\", _source.\"b\" AS \"Y\" FROM s.t AS _source"},
      {LanguageEnum::DUCKDB, "TABLE", "\"d\".\"t\"",
       "SELECT _source.\"amount\" AS \"x\", _source.\"b\" AS \"Y\" FROM \"d\".\"t\" AS _source"},
      // A name is only ever a name: what is not a plain word stays quoted.
      {LanguageEnum::DUCKDB, "TABLE", "\"my t; DROP TABLE x\"",
       "SELECT _source.\"amount\" AS \"x\", _source.\"b\" AS \"Y\" FROM \"my t; DROP TABLE x\" AS "
       "_source"},
      {LanguageEnum::TRINO, "TABLE", "c.s.t",
       "SELECT _source.\"amount\" AS \"x\", _source.\"b\" AS \"Y\" FROM c.s.t AS _source"},
      {LanguageEnum::BIGQUERY, "TABLE", "p.d.t",
       "SELECT _source.`amount` AS `x`, _source.`b` AS `Y` FROM p.d.t AS _source"},
      // BigQuery table names are case-sensitive: a quoted part keeps its case in backticks.
      {LanguageEnum::BIGQUERY, "TABLE", "p.\"My\\Set\".MixedCase",
       "SELECT _source.`amount` AS `x`, _source.`b` AS `Y` FROM p.`My\\\\Set`.MixedCase AS "
       "_source"},
      {LanguageEnum::DATAFUSION, "TABLE", "s.t",
       "SELECT _source.\"amount\" AS \"x\", _source.\"b\" AS \"y\" FROM s.t AS _source"},
      {LanguageEnum::DUCKDB, "TABLE", "a..b", "BIND-COLUMNS-TABLE-NAME-INVALID"},
      {LanguageEnum::DUCKDB, "TABLE", "\"open", "BIND-COLUMNS-TABLE-NAME-INVALID"},
      {LanguageEnum::DUCKDB, "SQL", "SELECT 1 AS amount, 2 AS b",
       "SELECT _source.\"amount\" AS \"x\", _source.\"b\" AS \"Y\" FROM (SELECT 1 AS amount, 2 AS "
       "b) AS _source"},
      {LanguageEnum::TRINO, "SQL", "SELECT 1 AS amount, 'q' AS b",
       "SELECT _source.\"amount\" AS \"x\", _source.\"b\" AS \"Y\" FROM (SELECT 1 AS amount, 'q' "
       "AS b) AS _source"},
  };
  for (const Case& c : cases) {
    Fixture f(c.language,
              {{"x", input("x", kBigint)},
               {"Y", input("Y", kBigint)},
               {"F", bind_columns(c.kind, text(c.content), {"Amount", "B"}, {"x", "Y"})}});
    // Stays empty when the builder refuses; the comparison below then uses the code.
    std::string sql;
    const std::string code =
        translator_test::code_of([&] { sql = f.sql(fns::sqlg_bind_columns(f.build)); });
    EXPECT_EQ(code.empty() ? sql : code, c.expected) << c.content;
  }
  // Runs the SQL form to show that the lower-case column names find the query's columns: amount
  // gives 1 and b gives 2.
  Fixture run(LanguageEnum::DUCKDB, {{"x", input("x", kBigint)},
                                     {"Y", input("Y", kBigint)},
                                     {"F", bind_columns("SQL", text("SELECT 1 AS amount, 2 AS b"),
                                                        {"Amount", "B"}, {"x", "Y"})}});
  EXPECT_EQ(rows_of(run.sql(fns::sqlg_bind_columns(run.build))), std::vector<std::string>{"1|2"});

  // The SQL text has to be known when the tree is built, so a reference to a feature is refused
  // even though x exists.
  Fixture not_literal(LanguageEnum::DUCKDB,
                      {{"x", input("x", kBigint)},
                       {"F", bind_columns("SQL", dm::Expression::Identifier("x"), {"a"}, {"x"})}});
  EXPECT_EQ(translator_test::code_of([&] { fns::sqlg_bind_columns(not_literal.build); }),
            "BIND-COLUMNS-SQL-LITERAL-REQUIRED");
  // Two columns for one feature leave a column without a receiver, so the pairing by position is
  // refused instead of being cut short.
  Fixture counts(
      LanguageEnum::DUCKDB,
      {{"x", input("x", kBigint)}, {"F", bind_columns("TABLE", text("t"), {"a", "b"}, {"x"})}});
  EXPECT_EQ(translator_test::code_of([&] { fns::sqlg_bind_columns(counts.build); }),
            "BIND-COLUMNS-COUNT-MISMATCH");
}

// The template road writes a TABLE source as a table name: quoted parts as quoted
// identifiers with the name as written, plain parts as written; a text that is no table
// name is refused, so no text of it is spliced into the SQL.
TEST(BindColumns, TemplateWritesATableNameOnlyAsATableName) {
  struct Case {
    const char* content;
    const char* from;  // or the code of the refusal
  };
  // A doubled quote inside a quoted part stands for one quote character and is doubled again on
  // output, so the part still ends where it should. In the text with a semicolon, the plain part
  // is not a word, so the whole name is refused.
  const std::vector<Case> cases = {
      {"s.t", "FROM s.t"},
      {"\"d\".\"MixedCase\"", "FROM \"d\".\"MixedCase\""},
      {"\"a\"\"b\".c", "FROM \"a\"\"b\".c"},
      {"t; DROP TABLE x", "TABLE-NAME-NOT-VALID"},
      {"\"open", "TABLE-NAME-NOT-VALID"},
  };
  for (const Case& c : cases) {
    dm::LocalFeatures lf(
        {{"x", input("x", kBigint)}, {"F", bind_columns("TABLE", text(c.content), {"a"}, {"x"})}});
    std::string sql;
    const std::string code = translator_test::code_of([&] { sql = template_sql(lf); });
    // On refusal sql is empty, so the text checks are skipped. A case that expected a FROM clause
    // but was refused fails on the comparison inside.
    if (!code.empty()) {
      EXPECT_EQ(code, c.from) << c.content;
      continue;
    }
    // Checks fragments and not the whole text, so the layout of the template around them may
    // change without breaking the test.
    EXPECT_NE(sql.find("SELECT \"a\" as \"x\""), std::string::npos) << sql;
    EXPECT_NE(sql.find(c.from), std::string::npos) << sql;
  }
}

// Runs the templates of both functions. The generated text is placed straight after FROM, which
// also checks that it is a complete table expression.
TEST(BindSql, DuckDbTemplatesRun) {
  // The column is given as A while the query names it a; DuckDB compares identifiers without
  // regard to case.
  dm::LocalFeatures columns({{"x", input("x", kBigint)},
                             {"F", bind_columns("SQL", text("SELECT 1 AS a"), {"A"}, {"x"})}});
  EXPECT_EQ(rows_of("SELECT * FROM " + template_sql(columns)), std::vector<std::string>{"1"});
  // The parser gives the query as a QUERY literal, which templates write as it is.
  dm::LocalFeatures sql(
      {{"A", input("A", kBigint)},
       {"F", bind_sql(dm::Expression::Literal(Value("SELECT 1 AS A, 2 AS B"), DataTypeEnum::QUERY),
                      {"A"})}});
  // The query returns A and B, but the single value 1 shows that the template projects the bound
  // feature alone.
  EXPECT_EQ(rows_of("SELECT * FROM " + template_sql(sql)), std::vector<std::string>{"1"});
}

TEST(BindColumns, SqlTheReaderCannotFollowGoesToTheEngineAsWritten) {
  // DuckDB reads this (a LIMIT in percent); the tree reader need not, and nothing in it is
  // rewritten.
  const char* query = "SELECT a FROM (SELECT 1 AS a) LIMIT 100%";
  // The query is passed as an ordinary text literal, the same way as a query the reader can
  // follow.
  Fixture f(LanguageEnum::DUCKDB,
            {{"x", input("x", kBigint)}, {"F", bind_columns("SQL", text(query), {"a"}, {"x"})}});
  const std::string sql = f.sql(fns::sqlg_bind_columns(f.build));
  // Searches for the whole query as one piece, so a change of spacing or letter case inside it
  // would fail.
  EXPECT_NE(sql.find(query), std::string::npos) << sql;
  // The engine accepts the text, and 100 percent of a single row is that row.
  EXPECT_EQ(rows_of(sql), std::vector<std::string>{"1"});
}

// This builder yields an expression for one column and not a query, which is why nothing is run
// here.
TEST(ExtractFromTable, PerDialect) {
  const dm::TypePtr row_t = dm::make_row({{"a", kBigint}});
  struct Case {
    LanguageEnum language;
    dm::TypePtr type;
    const char* expected;
  };
  // The plain cases are a cast to the dialect's own type name, so BIGINT becomes INT64 in
  // BigQuery, while SQLite takes the column without a cast. For rows DataFusion rebuilds the
  // struct and casts field by field; for an array of rows it does so per element. The NULL test
  // appears at both levels, so a NULL array and a NULL element inside an array each stay NULL.
  const std::vector<Case> cases = {
      {LanguageEnum::DUCKDB, kBigint, "CAST(\"v\" AS BIGINT)"},
      {LanguageEnum::TRINO, kVarchar, "CAST(\"v\" AS VARCHAR)"},
      {LanguageEnum::BIGQUERY, kBigint, "CAST(`v` AS INT64)"},
      {LanguageEnum::SQLITE, kBigint, "\"v\""},
      {LanguageEnum::DATAFUSION, kBigint, "CAST(\"v\" AS BIGINT)"},
      {LanguageEnum::DATAFUSION, row_t,
       "CASE WHEN \"v\" IS NULL THEN NULL ELSE NAMED_STRUCT('a', CAST(\"v\"['a'] AS BIGINT)) END"},
      {LanguageEnum::DATAFUSION, dm::make_array(row_t),
       "CASE WHEN \"v\" IS NULL THEN NULL ELSE ARRAY_TRANSFORM(\"v\", (x) -> CASE WHEN x IS NULL "
       "THEN NULL ELSE NAMED_STRUCT('a', CAST(x['a'] AS BIGINT)) END) END"},
  };
  for (const Case& c : cases) {
    // The type argument is left empty, so the type in the expected cast comes from the declaration
    // of v.
    Fixture f(c.language, {{"v", input("v", c.type)},
                           {"F", feature("F", "EXTRACT_FROM_TABLE",
                                         {{"table", text("t")},
                                          {"feature", dm::Expression::Identifier("v")},
                                          {"type", empty()},
                                          {"source", empty()}})}});
    EXPECT_EQ(f.sql(fns::sqlg_extract_from_table(f.build)), c.expected)
        << lumora::shared::enum_name(c.language);
  }
}

// Authored SQL may contain structs in a notation Trino lacks; the adaptation turns such a struct
// into a ROW cast to the type of the feature it feeds. The column list and the feature list are
// paired by position.
TEST(AuthoredBindSql, TrinoRewritesStructsOfRowFeatures) {
  const dm::TypePtr payload_t =
      dm::make_row({{"id", kBigint}, {"name", kVarchar}, {"score", dm::make_scalar("DOUBLE")}});
  // P has a ROW type and S a scalar one, so the same alias mechanism can be tried with a feature
  // that can take a struct and with one that cannot.
  dm::LocalFeatures lf({{"P", input("P", payload_t)}, {"S", input("S", kBigint)}});
  struct Case {
    const char* sql;
    std::vector<std::string> columns, features;
    const char* expected;
  };
  // In the first case the fields of P are id, name, score: id gives 1, NAME matches name and gives
  // 'x', score is missing and becomes NULL, and extra has no field to go to. The alias MyCol finds
  // the column mycol regardless of case. A ROW of two values does not match three fields, so it is
  // left alone. The lower-case select comes out in capitals, since for Trino the text is parsed
  // and written again.
  const std::vector<Case> cases = {
      // Values in field order, a missing field NULL, an unknown one dropped, names by case.
      {"SELECT {'NAME': 'x', 'id': 1, 'extra': 2} AS MyCol",
       {"mycol"},
       {"P"},
       "SELECT CAST(ROW(1, 'x', NULL) AS ROW(id BIGINT, name VARCHAR, score DOUBLE)) AS \"MyCol\""},
      // ROW(...) gives its values by position; one of another length is left as written.
      {"SELECT ROW(1, 'x', s) AS MyCol",
       {"mycol"},
       {"P"},
       "SELECT CAST(ROW(1, 'x', s) AS ROW(id BIGINT, name VARCHAR, score DOUBLE)) AS \"MyCol\""},
      {"SELECT ROW(1, 'x') AS MyCol", {"mycol"}, {"P"}, "SELECT ROW(1, 'x') AS MyCol"},
      {"select 1 as a, 'q' AS \"B\"", {}, {}, "SELECT 1 AS a, 'q' AS \"B\""},
      // A struct that feeds no ROW feature has no Trino type: an unbound alias, a scalar
      // feature, a struct inside another expression.
      {"SELECT {'id': 1} AS other", {"mycol"}, {"P"}, "BIND-SQL-NOT-TRANSLATABLE"},
      {"SELECT {'id': 1} AS s", {"s"}, {"S"}, "BIND-SQL-NOT-TRANSLATABLE"},
      {"SELECT [{'id': 1}] AS p", {"p"}, {"P"}, "BIND-SQL-NOT-TRANSLATABLE"},
      {"SELECT (((", {}, {}, "BIND-SQL-NOT-TRANSLATABLE"},
  };
  for (const Case& c : cases) {
    std::string sql;
    const std::string code = translator_test::code_of([&] {
      // The columns and features vary per case, while lf is shared and supplies their types.
      sql = fns::adapt_authored_bind_sql_source(c.sql, c.columns, c.features, LanguageEnum::TRINO,
                                                lf);
    });
    EXPECT_EQ(code.empty() ? sql : code, c.expected) << c.sql;
  }
  // BIND_COLUMNS over such a source reads the adapted text again as Trino.
  {
    // Joins the two steps: the struct is adapted first, then the result becomes the source
    // subquery of BIND_COLUMNS. The query gives two of the three fields, so score appears as NULL
    // inside the cast.
    Fixture f(LanguageEnum::TRINO,
              {{"P", input("P", payload_t)},
               {"F", bind_columns("SQL", text("SELECT {'id': 1, 'name': 'x'} AS payload"),
                                  {"payload"}, {"P"})}});
    EXPECT_EQ(f.sql(fns::sqlg_bind_columns(f.build)),
              "SELECT _source.\"payload\" AS \"P\" FROM (SELECT CAST(ROW(1, 'x', NULL) AS ROW(id "
              "BIGINT, name VARCHAR, score DOUBLE)) AS \"payload\") AS _source");
  }
  // Every other target keeps the text, readable or not, whatever the lists.
  EXPECT_EQ(fns::adapt_authored_bind_sql_source("SELECT (((", {"a"}, {}, LanguageEnum::DUCKDB, lf),
            "SELECT (((");
  // One column and no feature cannot be paired, so Trino refuses. The call just above passes lists
  // of the same unequal lengths for DuckDB and still gets its text back, so the length check
  // belongs to the Trino path.
  EXPECT_EQ(translator_test::code_of([&] {
              fns::adapt_authored_bind_sql_source("SELECT 1 AS a", {"a"}, {}, LanguageEnum::TRINO,
                                                  lf);
            }),
            "BIND-SQL-COLUMNS-FEATURES-MISMATCH");
}

// Guards the registered facts that other code looks up by name: argument order, documentation
// order and whether a tree builder exists.
TEST(BindRecords, EntriesOfTheChapter) {
  auto registry = dm::get_function_registry();
  struct Case {
    const char* name;
    std::vector<std::string> positions;
    int order;
    bool builder;
    bool skip_doc;
  };
  // The positions are the argument order of a call, so moving a name changes how calls are read.
  // Display orders are not unique: BIND_VALUE and KEYSET both have 100, so the order alone does
  // not identify an entry.
  const std::vector<Case> cases = {
      {"BIND_VALUE", {"value", "features", "nested"}, 100, false, false},
      {"BIND_VALUES", {"array", "features", "ordinality", "scalar", "nested"}, 200, true, false},
      {"BIND_COLUMNS",
       {"columns", "source_type", "source_content", "features", "nested"},
       300,
       true,
       false},
      {"BIND_SQL", {"query", "features", "nested"}, 400, true, true},
      {"BIND_SQL_OR",
       {"queries", "tables_per_query", "features", "keyset_name", "nested"},
       500,
       true,
       true},
      {"KEYSET", {"entity", "query", "legacy_arg1", "legacy_arg2"}, 100, false, false},
      {"KEYSET_GROUP", {"members"}, 110, false, false},
      {"BIND_KEYSET", {"keyset_or_source", "params", "features", "nested"}, 600, false, true},
  };
  for (const Case& c : cases) {
    const auto fn = registry->get_function(c.name);
    // Stops the test when a name is missing, because the lines below dereference the entry.
    ASSERT_TRUE(fn) << c.name;
    EXPECT_EQ(*fn->positions, c.positions) << c.name;
    // There is one evaluation kind per position, so adding a parameter to a function means
    // extending both lists.
    EXPECT_EQ(fn->evaluation_kind->size(), c.positions.size()) << c.name;
    EXPECT_EQ(fn->doc->display_order, c.order) << c.name;
    // The builder is tested for presence alone; what it produces is covered by the tests above.
    EXPECT_EQ(static_cast<bool>(fn->sqlglot_builder), c.builder) << c.name;
    EXPECT_EQ(fn->doc->has_tag(dm::Tag::SKIP_DOC_GENERATION), c.skip_doc) << c.name;
  }
  // BIND_VALUE has a template slot of none (no fallback); BIND_VALUES no generic one.
  const auto bind_value = registry->get_function("BIND_VALUE");
  // A slot that exists but holds nothing differs from a slot that is absent. BIND_VALUE has the
  // first for generic SQL and BIND_VALUES the second, so the two checks look at different things
  // and cannot be merged.
  const dm::TemplateSlot* slot = bind_value->templates.find(LanguageEnum::SQL);
  ASSERT_TRUE(slot);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*slot));
  EXPECT_FALSE(registry->get_function("BIND_VALUES")->templates.contains(LanguageEnum::SQL));
  // EXTRACT_FROM_TABLE has no documentation record, so code that walks the registry must test doc
  // before reading it.
  EXPECT_FALSE(registry->get_function("EXTRACT_FROM_TABLE")->doc);
  // Kept in a local so that it outlives op, which is obtained from it.
  const auto ops = registry->operators();
  const auto* op = ops->find("BIND_KEYSET_OP");
  ASSERT_TRUE(op);
  EXPECT_EQ((*op)->display_name, "@BIND_KEYSET");
  // The order of the linked functions is part of the comparison, so swapping the two would fail.
  EXPECT_EQ((*op)->linked_functions, (std::vector<std::string>{"KEYSET", "KEYSET_GROUP"}));
}

}  // namespace
