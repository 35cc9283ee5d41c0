// Rendering per dialect, the DataFusion dialect and the post-processing of SQL text.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lumora/_engine/components/translator/trees/dialects/datafusion.hpp"
#include "lumora/_engine/components/translator/trees/render.hpp"
#include "lumora/_engine/components/translator/trees/sqlg_postprocess.hpp"
#include "lumora/_engine/shared/exceptions.hpp"
#include "sqltree/builders.hpp"
#include "sqltree/datatype.hpp"
#include "sqltree/parser.hpp"

using namespace lumora::sqlg;
using lumora::shared::LanguageEnum;
using sqltree::parse_one;

// A NOT in front of IS NULL becomes one parenthesised IS NOT NULL, with the same text in all three
// dialects. The last case marks the limit: NOT over a parenthesised test, over IS TRUE or over a
// bare column stays as written.
TEST(SqlgRender, WritesNotIsNullAsOneTest) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"SELECT * FROM t WHERE NOT x IS NULL", "SELECT * FROM t WHERE (x IS NOT NULL)"},
      {"SELECT * FROM t WHERE a = 1 AND NOT x IS NULL",
       "SELECT * FROM t WHERE a = 1 AND (x IS NOT NULL)"},
      {"SELECT NOT (x IS NULL), NOT x IS TRUE, NOT a",
       "SELECT NOT (x IS NULL), NOT x IS TRUE, NOT a"},
  };
  for (const auto& [in, out] : cases) {
    auto tree = parse_one(in, "duckdb");
    // One tree is rendered three times, so a rendering that changed it would show up in the text
    // of the next dialect.
    for (const char* d : {"duckdb", "trino", "datafusion"})
      EXPECT_EQ(sqlglot_expression_to_sql(*tree, d, false), out) << d;
  }
  // A tree without NOT ... IS NULL renders exactly as Node::sql does. Leaving out the third
  // argument equals passing true to Node::sql, the pretty form; the cases above pass false to get
  // one line.
  auto plain = parse_one("SELECT a FROM t WHERE b > 1");
  EXPECT_EQ(sqlglot_expression_to_sql(*plain, "duckdb"), plain->sql("duckdb", true));
  // An unknown dialect name is an error and does not fall back to some default dialect.
  EXPECT_THROW(sqlglot_expression_to_sql(*plain, "nosuch"), sqltree::SqlTreeError);
}

// The nodes in the table are built by hand, so a mismatch points at the DataFusion generator and
// not at the parser.
TEST(SqlgDataFusion, GoldenRenderings) {
  ensure_sqlg_dialects();
  using namespace sqltree;
  auto col = [](const char* n) { return column(n); };
  // The shift is written as a multiplication by a power of two, 1 * POWER(2, 3) = 8, with casts to
  // BIGINT around both the power and the product.
  NodePtr shifted = binary(Kind::BitwiseLeftShift, number_literal(1), number_literal(3));
  NodePtr sort = Node::make(Kind::SortArray);
  sort->put(Key::this_, col("a"));
  sort->put(Key::asc, false_());
  sort->put(Key::nulls_first, true_());
  // Neither asc nor nulls_first is set here, and the defaults must still be spelt out as 'ASC' and
  // 'NULLS LAST'.
  NodePtr sort_default = Node::make(Kind::SortArray);
  sort_default->put(Key::this_, col("a"));
  // The operands change places in the output: this_ = a and expression = b give DATE_DIFF(unit, b,
  // a). Without a unit the text gets 'day'.
  NodePtr diff = Node::make(Kind::DateDiff);
  diff->put(Key::this_, col("a"));
  diff->put(Key::expression, col("b"));
  // The unit goes on a copy, because diff itself must stay without one for the 'day' case. A given
  // unit keeps its letter case: 'MONTH'.
  NodePtr diff_month = diff->copy();
  diff_month->put(Key::unit, var("MONTH"));
  // Three ways to name a member: the key of a PropertyEQ, an alias, and none at all. The unnamed
  // column x takes its position counted from 1, hence 'field_3'.
  NodePtr st = Node::make(Kind::Struct);
  st->put(Key::expressions,
          NodeList{binary(Kind::PropertyEQ, to_identifier("k"), number_literal(1)),
                   alias_(number_literal(2), "b"), col("x")});
  // The CASE around array_contains makes a NULL search value yield NULL, whatever the function
  // itself would answer.
  NodePtr contains = Node::make(Kind::ArrayContains);
  contains->put(Key::this_, col("arr"));
  contains->put(Key::expression, col("v"));
  NodePtr slice = Node::make(Kind::ArraySlice);
  slice->put(Key::this_, col("arr"));
  slice->put(Key::start, number_literal(1));
  slice->put(Key::end, number_literal(2));
  // Among the identifiers, quoted names fold to lower case and double an inner quote, while
  // unquoted ones pass through untouched, even the keyword select. In MAKE_ARRAY a comparison gets
  // parentheses and a plain column does not.
  const std::vector<std::pair<NodePtr, const char*>> cases = {
      {func("ISINF", {col("x")}), "ISINF(x)"},
      {func("SIGN", {col("x")}), "SIGNUM(x)"},
      {func("MEDIAN", {col("x")}), "MEDIAN(x)"},
      {func("ANY_VALUE", {col("x")}), "FIRST_VALUE(x)"},
      {diff, "DATE_DIFF('day', b, a)"},
      {diff_month, "DATE_DIFF('MONTH', b, a)"},
      {lambda({"x"}, binary(Kind::Add, col("x"), number_literal(1))), "(x) -> x + 1"},
      {shifted, "CAST((1) * (CAST(POWER(2, 3) AS BIGINT)) AS BIGINT)"},
      {contains, "CASE WHEN v IS NULL THEN NULL ELSE array_contains(arr, v) END"},
      {slice, "ARRAY_SLICE(arr, 1, 2)"},
      {array({eq(col("a"), col("b")), col("c")}), "MAKE_ARRAY((a = b), c)"},
      {array({}), "MAKE_ARRAY()"},
      {sort, "ARRAY_SORT(a, 'DESC', 'NULLS FIRST')"},
      {sort_default, "ARRAY_SORT(a, 'ASC', 'NULLS LAST')"},
      {st, "NAMED_STRUCT('k', 1, 'b', 2, 'field_3', x)"},
      {try_cast(col("x"), DataType::make(Type::BIGINT)), "TRY_CAST(x AS BIGINT)"},
      {DataType::array_of(DataType::make(Type::TEXT)), "ARRAY<VARCHAR>"},
      {DataType::array_of(DataType::array_of(DataType::make(Type::TEXT))), "ARRAY<ARRAY<VARCHAR>>"},
      {DataType::array_of(DataType::make(Type::DOUBLE)), "ARRAY<DOUBLE>"},
      {DataType::make(Type::ARRAY), "ARRAY"},
      {DataType::make(Type::FLOAT), "FLOAT"},
      {DataType::make(Type::TIMESTAMPTZ), "TIMESTAMPTZ"},
      {DataType::struct_of({{"a", DataType::make(Type::BIGINT)}}), "STRUCT<a BIGINT>"},
      {to_identifier("MyCol", true), "\"mycol\""},
      {to_identifier("MyCol", false), "MyCol"},
      {to_identifier("select", false), "select"},
      {to_identifier("a\"b", true), "\"a\"\"b\""},
      {interval(string_literal("1"), "DAY"), "INTERVAL '1' DAY"},
  };
  for (const auto& [node, expected] : cases) EXPECT_EQ(node->sql("datafusion"), expected);
  // DataFusion text reads as Postgres text, with STRUCT as a type word.
  EXPECT_EQ(parse_one("SELECT CAST(x AS STRUCT(a INT))", "datafusion")->sql("datafusion"),
            "SELECT CAST(x AS STRUCT<a INT>)");
}

TEST(SqlgDataFusion, RefusesQuotedNamesThatFoldTogether) {
  ensure_sqlg_dialects();
  auto tree = parse_one("SELECT \"Total\", \"total\" FROM t", "duckdb");
  // EXPECT_THROW would not give access to the message, so the exception is caught by hand; FAIL()
  // covers the path where nothing is thrown.
  try {
    tree->sql("datafusion");
    FAIL();
  } catch (const sqltree::UnsupportedError& e) {
    // The message must quote both names as the query spelt them, since their folded forms are
    // identical and would not tell the reader which columns clash.
    EXPECT_NE(std::string(e.what()).find("\"Total\" and \"total\""), std::string::npos) << e.what();
  }
  // The same spelling used twice is no clash: both uses fold to the one name "total".
  EXPECT_EQ(parse_one("SELECT \"Total\", \"Total\" AS x FROM t")->sql("datafusion"),
            "SELECT \"total\", \"total\" AS x FROM t");
  // A STRUCT member names a field of its type, not a column: "id" beside a column "ID"
  // stands; two members that fold together do not.
  EXPECT_EQ(parse_one("SELECT CAST(\"ID\" AS STRUCT(\"id\" INT)) FROM t")->sql("datafusion"),
            "SELECT CAST(\"id\" AS STRUCT<\"id\" INT>) FROM t");
  EXPECT_THROW(
      parse_one("SELECT CAST(x AS STRUCT(\"Id\" INT, \"id\" INT)) FROM t")->sql("datafusion"),
      sqltree::UnsupportedError);
}

TEST(SqlgPostprocess, StripsCommentsOutsideQuotedText) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/* debug */ SELECT 1", " SELECT 1"},
      {"SELECT '/* kept */' AS \"a /* b */\"", "SELECT '/* kept */' AS \"a /* b */\""},
      {"SELECT 'it''s /* x */' /* y */", "SELECT 'it''s /* x */' "},
      {"SELECT 1 -- a /* b\n, 2 /* c */", "SELECT 1 -- a /* b\n, 2 "},
      {"SELECT 1 /* open", "SELECT 1 /* open"},
      {"SELECT /* a /* b */ 1 */", "SELECT  1 */"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_sql_comments(in), out) << in;
}

TEST(SqlgPostprocess, OptimisesPrettyPrintsAndTranspiles) {
  std::string sql =
      "/* provenance */ WITH unused AS (SELECT 1 AS x) SELECT a FROM t WHERE TRUE AND b = 1";
  EXPECT_EQ(sqlg_optimize(LanguageEnum::DUCKDB, sql), "SELECT\n  a\nFROM t\nWHERE\n  b = 1");
  // Text that does not parse comes back untouched, with even its comment still there.
  EXPECT_EQ(sqlg_optimize(LanguageEnum::DUCKDB, "/* c */ SELECT ((("), "/* c */ SELECT (((");
  // Of several statements only the first is printed.
  EXPECT_EQ(sqlglot_pretty_print(LanguageEnum::DUCKDB, "SELECT 1; SELECT 2"), "SELECT\n  1");
  EXPECT_EQ(sqlglot_transpile(LanguageEnum::DUCKDB, LanguageEnum::TRINO, "SELECT LIST_VALUE(1)"),
            sqltree::parse_one("SELECT LIST_VALUE(1)", "duckdb")->sql("trino", true));
  // The unary plus turns each lambda into a plain function pointer; without it the three would
  // have different types and could not share one braced list.
  for (auto call :
       {+[] { sqlg_optimize(LanguageEnum::QUERYPLAN, "SELECT 1"); },
        +[] { sqlglot_pretty_print(LanguageEnum::QUERYPLAN, "SELECT 1"); },
        +[] { sqlglot_transpile(LanguageEnum::DUCKDB, LanguageEnum::QUERYPLAN, "SELECT 1"); }})
    EXPECT_THROW(call(), lumora::shared::ApplicationException);
}

TEST(SqlgPostprocess, WritesTheOptimisationLogOnlyWhenSwitchedOn) {
  auto dir = std::filesystem::temp_directory_path() / "sqlg_optimize_log_test";
  std::filesystem::remove_all(dir);
  // This run comes before the log is switched on, so the single file counted below must stem from
  // the second run.
  sqlg_optimize(LanguageEnum::DUCKDB, "SELECT 1");
  set_optimization_log(true, dir.string());
  // The two blanks make the input 9 characters long, and the pretty output "SELECT\n  1" has 10: a
  // reduction of 9 - 10 = -1, or -1/9 = -11.1%.
  sqlg_optimize(LanguageEnum::DUCKDB, "SELECT  1");
  // The switch outlives the calls it affects, so it is turned off before an assertion can leave
  // the test early.
  set_optimization_log(false);
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  // ASSERT stops the test here, because files[0] must not be read when the list is empty.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].filename().string().find("_duckdb.sql"), std::string::npos);
  std::ifstream in(files[0]);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.substr(0, text.find("\n\n")),
            "-- dialect: duckdb\n-- original length: 9 chars\n-- optimized length: 10 chars\n"
            "-- reduction: -1 chars (-11.1%)");
  std::filesystem::remove_all(dir);
}
