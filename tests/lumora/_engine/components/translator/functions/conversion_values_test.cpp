// The value constructors (NULL, EMPTY, PARENTHESIZED, the backtick constructor) and the
// type reports TYPEOF and SQLTYPEOF on both emitters; DuckDB output runs in DuckDB.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_fixture.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace {

namespace dm = lumora::datamodel;
using catalogue_test::Call;
using catalogue_test::Query;
using catalogue_test::run_duckdb;
using dm::ExprPtr;
using lumora::shared::LanguageEnum;

// These type constants are built during static initialization, so make_scalar must work without
// set-up done in main or in a test body.
const dm::TypePtr kBigint = dm::make_scalar("BIGINT");
const dm::TypePtr kVarchar = dm::make_scalar("VARCHAR");

ExprPtr id(const char* name) { return dm::Expression::Identifier(name); }

// Both emitters, every dialect: the SQL of feature F.
struct DialectSql {
  // The pointers own nothing. Text built at run time must outlive the expect_sql call that reads
  // it, which a temporary inside the same full expression does.
  LanguageEnum language;
  const char* tree;
  const char* text;
};

// Looks the feature up by the fixed name F, so a Query passed here must define a call of that
// name; a second feature, such as P below, has to be checked by hand. EXPECT rather than ASSERT
// lets the remaining dialects still be compared after one fails, and the language name in the
// message tells which one it was.
void expect_sql(const Query& q, const std::vector<DialectSql>& cases) {
  for (const DialectSql& c : cases) {
    const std::string name(lumora::shared::enum_name(c.language));
    EXPECT_EQ(q.tree_sql("F", c.language), c.tree) << name << " tree";
    EXPECT_EQ(q.template_sql("F", c.language), c.text) << name << " template";
  }
}

TEST(NullConstructor, TypedNullCastsToTheFeatureType) {
  const Query q({}, {{"F", "NULL", {{"type", dm::Expression::LiteralType(kBigint)}}, kBigint}});
  expect_sql(q, {{LanguageEnum::DUCKDB, "CAST(NULL AS BIGINT)", "CAST(NULL AS BIGINT)"},
                 {LanguageEnum::TRINO, "CAST(NULL AS BIGINT)", "CAST(NULL AS BIGINT)"},
                 {LanguageEnum::BIGQUERY, "CAST(NULL AS INT64)", "CAST(NULL AS INT64)"}});
  // Equal text alone would not show that the SQL runs: DuckDB evaluates the cast and reports the
  // type the NULL really has.
  EXPECT_EQ(run_duckdb("SELECT typeof(" + q.tree_sql("F", LanguageEnum::DUCKDB) + ")"), "BIGINT");
}

TEST(NullConstructor, UntypedNullIsVarcharOrBigQueryString) {
  // An Empty expression as the type parameter is how this test writes a NULL without a type; the
  // feature's own type is then UNSPECIFIED rather than a guessed one.
  const Query q(
      {}, {{"F", "NULL", {{"type", dm::Expression::Empty()}}, dm::make_scalar("UNSPECIFIED")}});
  const char* comment = " /* NULL::UNSPECIFIED is by convention VARCHAR */";
  // The roads differ here: the DuckDB tree writes TEXT, DuckDB's alias of VARCHAR, and carries no
  // comment, while the template appends the comment in all three dialects. The c_str() pointers
  // stay valid because their temporary strings live until this whole call ends.
  expect_sql(q, {{LanguageEnum::DUCKDB, "CAST(NULL AS TEXT)",
                  (std::string("CAST(NULL AS VARCHAR)") + comment).c_str()},
                 {LanguageEnum::TRINO, "CAST(NULL AS VARCHAR)",
                  (std::string("CAST(NULL AS VARCHAR)") + comment).c_str()},
                 {LanguageEnum::BIGQUERY, "CAST(NULL AS STRING)",
                  (std::string("CAST(NULL AS STRING)") + comment).c_str()}});
  // Runs the template form, so DuckDB also has to accept the trailing comment inside typeof's
  // parentheses.
  EXPECT_EQ(run_duckdb("SELECT typeof(" + q.template_sql("F", LanguageEnum::DUCKDB) + ")"),
            "VARCHAR");
}

TEST(EmptyAndParenthesized, KeepTheirSqlForms) {
  // EMPTY yields a string literal that spells its own call, not a NULL, so its value can be told
  // from a missing one. PARENTHESIZED keeps its brackets even around a bare column.
  const Query q({{"c1", kBigint}}, {{"F", "EMPTY", {}, dm::make_scalar("EMPTY")},
                                    {"P", "PARENTHESIZED", {{"expr", id("c1")}}, kBigint}});
  expect_sql(q, {{LanguageEnum::DUCKDB, "'EMPTY()'", "'EMPTY()'"},
                 {LanguageEnum::DATAFUSION, "'EMPTY()'", "'EMPTY()'"}});
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO}) {
    EXPECT_EQ(q.tree_sql("P", language), "(\"c1\")");
    EXPECT_EQ(q.template_sql("P", language), "(\"c1\")");
  }
}

// A backtick value is its text on both roads, in every dialect: the tree road refused it.
TEST(BacktickConstructor, WritesItsTextOnBothRoads) {
  // The apostrophe is the point of this value: written unescaped it would end the literal early.
  // Three dialects double it, while BigQuery puts a backslash before it, so the C++ text 'it\\'s'
  // stands for the SQL 'it\'s'.
  const Query q({}, {{"F",
                      "BACKTICK_CONSTRUCTOR",
                      {{"value", dm::Expression::LiteralVarchar("it's")}},
                      kVarchar}});
  expect_sql(q, {{LanguageEnum::DUCKDB, "'it''s'", "'it''s'"},
                 {LanguageEnum::TRINO, "'it''s'", "'it''s'"},
                 {LanguageEnum::BIGQUERY, "'it\\'s'", "'it\\'s'"},
                 {LanguageEnum::DATAFUSION, "'it''s'", "'it''s'"}});
}

// TYPEOF is a compile-time constant: no type function reaches the SQL.
TEST(Typeof, WritesTheQueryLanguageTypeAsAConstant) {
  struct Case {
    dm::TypePtr type;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {kBigint, "'BIGINT'"},
      {dm::make_array(kBigint), "'ARRAY<BIGINT>'"},
      {dm::make_row({dm::RowField{"a", kVarchar}}), "'ROW<a VARCHAR>'"},
      {dm::make_scalar("UNSPECIFIED"), "'UNSPECIFIED'"},
  };
  // The call stays the same and the column's declared type changes. One expected text serves the
  // four languages, so BigQuery too must answer BIGINT here and not its own INT64.
  for (const Case& c : cases) {
    const Query q({{"c1", c.type}}, {{"F", "TYPEOF", {{"expr", id("c1")}}, kVarchar}});
    for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY,
                                  LanguageEnum::DATAFUSION}) {
      EXPECT_EQ(q.tree_sql("F", language), c.expected);
      EXPECT_EQ(q.template_sql("F", language), c.expected);
    }
  }
}

TEST(Sqltypeof, AsksTheTargetForItsOwnTypeName) {
  const Query q({{"c1", dm::make_array(kBigint)}},
                {{"F", "SQLTYPEOF", {{"expr", id("c1")}}, kVarchar}});
  // The second argument gives the SQL value bound to c1. The answer is DuckDB's spelling BIGINT[],
  // where TYPEOF of the same type gives ARRAY<BIGINT>.
  EXPECT_EQ(run_duckdb(q.tree_sql("F", LanguageEnum::DUCKDB), {"[1, 2]::BIGINT[]"}), "BIGINT[]");
  EXPECT_EQ(run_duckdb(q.template_sql("F", LanguageEnum::DUCKDB), {"[1, 2]::BIGINT[]"}),
            "BIGINT[]");
  // Trino's names come out in upper case; DataFusion's function is arrow_typeof.
  EXPECT_EQ(q.template_sql("F", LanguageEnum::TRINO), "UPPER(TYPEOF(\"c1\"))");
  EXPECT_EQ(q.tree_sql("F", LanguageEnum::DATAFUSION), "ARROW_TYPEOF(\"c1\")");
}

}  // namespace
