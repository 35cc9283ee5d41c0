// LIKE, IN lists and the chained comparison: both lowerings run in DuckDB over typed
// columns, their SQL per dialect, and the refusals of the tree builders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_call_fixture.hpp"
#include "lumora/_engine/components/translator/analysis/inference.hpp"
#include "lumora/_engine/components/translator/catalogue/sql/comparison.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"

namespace {

namespace dm = lumora::datamodel;
using catalogue_test::CatalogueCall;
using dm::ExprPtr;
using lumora::shared::DataTypeEnum;
using lumora::shared::LanguageEnum;
using pycompat::Value;

dm::TypePtr t(const char* name) { return dm::make_scalar(name); }
// Columns are named c1, c2 and so on; the run values below fill them in that order.
ExprPtr col(int i, dm::TypePtr type) {
  return dm::Expression::Identifier("c" + std::to_string(i), std::move(type));
}
ExprPtr text(std::string v) { return dm::Expression::LiteralVarchar(std::move(v)); }
ExprPtr bigint(long long v) { return dm::Expression::LiteralBigint(v); }
// A NULL candidate that still has a type: the value is the word NULL and the declared type is
// BIGINT.
ExprPtr null_bigint() { return dm::Expression::Literal(Value("NULL"), DataTypeEnum::BIGINT); }
ExprPtr array(std::vector<ExprPtr> items) { return dm::ArrayExpr(std::move(items)); }
const dm::TypePtr kBool = dm::make_scalar("BOOLEAN");

// A null escape becomes an Empty expression, so the parameter is present but carries nothing. The
// type list has one entry per column, c1 and c2, and does not grow when an escape literal is
// passed.
CatalogueCall like(const char* function, ExprPtr escape) {
  return {function,
          {t("VARCHAR"), t("VARCHAR")},
          {{"expr1", col(1, t("VARCHAR"))},
           {"expr2", col(2, t("VARCHAR"))},
           {"escape", escape ? escape : dm::Expression::Empty()}},
          kBool};
}

// Only the probe is a column, so one type and one run value are enough however long the list is.
// Composite cases pass c1 itself as the candidate, which compares the value with itself.
CatalogueCall in_list(const char* function, dm::TypePtr probe, std::vector<ExprPtr> candidates) {
  return {
      function, {probe}, {{"expr", col(1, probe)}, {"list_of_exprs", array(candidates)}}, kBool};
}

// left op1 c2 op2 c3 ... over columns of one type; digits per operator (null for none).
CatalogueCall chain(dm::TypePtr type, std::vector<const char*> operators,
                    std::vector<ExprPtr> digits = {}, std::size_t rights = 0) {
  // Zero means one right operand per operator, so a shortage has to be requested with a nonzero
  // count below the number of operators.
  if (rights == 0) rights = operators.size();
  CatalogueCall c{"COMPARE_CHAIN", std::vector<dm::TypePtr>(rights + 1, type), {}, kBool};
  std::vector<ExprPtr> ops, rs;
  for (const char* op : operators) ops.push_back(text(op));
  // c1 is the left side, so right operands start at c2: two operators yield c1 op1 c2 op2 c3, and
  // the middle column serves both comparisons.
  for (std::size_t i = 0; i < rights; ++i) rs.push_back(col(static_cast<int>(i) + 2, type));
  // Null entries become Empty but keep their position, so later digits still line up with their
  // operators: {null, 2} leaves the first comparison plain and rounds the second. The list is not
  // padded to the operator count.
  for (ExprPtr& d : digits)
    if (!d) d = dm::Expression::Empty();
  c.params = {{"left", col(1, type)},
              {"operators", array(ops)},
              {"rights", array(rs)},
              {"digits", array(digits)}};
  return c;
}

// values holds one SQL expression per column, c1 first. expected is the result as text, with a SQL
// NULL written as NULL, so unknown and false stay distinct.
struct RunCase {
  CatalogueCall call;
  std::vector<std::string> values;
  const char* expected;
};

TEST(ComparisonLikeInChain, BothRoadsRunInDuckDb) {
  const auto dbl = t("DOUBLE");
  const auto row = dm::make_row({{"a", t("BIGINT")}, {"b", t("BIGINT")}});
  // The row itself is not NULL, only its second field, so it exercises the guard that looks inside
  // a composite.
  const std::string row_null = "{'a': 1, 'b': NULL}::STRUCT(a BIGINT, b BIGINT)";
  // 2 in (1, NULL, 3) is NULL because no candidate matches and one is unknown. With two digits,
  // 1.001 and 1.004 both become 1.00, so < fails but = holds. With digits {null, 2} the first pair
  // is compared plainly and holds, then 1.004 and 1.0041 both become 1.00 and the chain is false.
  // With {2} over EQUALS and LESS_THAN, 1.00 = 1.00 holds and 1.001 < 1.0011 is not rounded to two
  // digits, so it holds too.
  const std::vector<RunCase> cases = {
      {like("LIKE", nullptr), {"'hello'", "'h_llo'"}, "true"},
      {like("LIKE", nullptr), {"'hello'", "'HELLO'"}, "false"},
      {like("LIKE", nullptr), {"NULL::VARCHAR", "'x'"}, "NULL"},
      // The backslash escapes a wildcard unless another escape is given.
      {like("LIKE", nullptr), {"'100%'", "'100\\%'"}, "true"},
      {like("LIKE", nullptr), {"'abc'", "'a\\_c'"}, "false"},
      {like("LIKE", text("!")), {"'a_c'", "'a!_c'"}, "true"},
      {like("LIKE", text("!")), {"'abc'", "'a!_c'"}, "false"},
      // NOT LIKE negates LIKE with the same escape.
      {like("NOT_LIKE", nullptr), {"'abc'", "'a\\_c'"}, "true"},
      {like("NOT_LIKE", text("!")), {"'a_c'", "'a!_c'"}, "false"},
      {like("NOT_LIKE", nullptr), {"'hello'", "NULL::VARCHAR"}, "NULL"},
      {in_list("IN_LIST", t("BIGINT"), {bigint(1), bigint(3), bigint(7), bigint(9)}),
       {"7"},
       "true"},
      {in_list("IN_LIST", t("BIGINT"), {bigint(1), null_bigint(), bigint(3)}), {"2"}, "NULL"},
      {in_list("IN_LIST", t("BIGINT"), {bigint(1), bigint(2)}), {"NULL::BIGINT"}, "NULL"},
      {in_list("NOT_IN_LIST", t("BIGINT"), {bigint(1), bigint(2), bigint(3)}), {"2"}, "false"},
      {in_list("NOT_IN_LIST", t("VARCHAR"), {text("apple"), text("banana")}), {"'grape'"}, "true"},
      // Composites: a NULL inside either side makes the comparison NULL.
      {in_list("IN_LIST", row, {col(1, row)}), {row_null}, "NULL"},
      {in_list("NOT_IN_LIST", row, {col(1, row)}), {row_null}, "NULL"},
      {in_list("IN_LIST", row, {col(1, row)}),
       {"{'a': 1, 'b': 2}::STRUCT(a BIGINT, b BIGINT)"},
       "true"},
      {chain(t("BIGINT"), {"LESS_THAN", "LESS_THAN"}), {"1", "2", "3"}, "true"},
      {chain(t("BIGINT"), {"LESS_THAN", "GREATER_THAN"}), {"1", "2", "3"}, "false"},
      {chain(t("BIGINT"), {"LESS_THAN", "EQUALS"}), {"1", "2", "2"}, "true"},
      {chain(t("BIGINT"), {"LESS_THAN", "LESS_THAN"}), {"1", "NULL", "3"}, "NULL"},
      {chain(t("VARCHAR"), {"LESS_THAN", "LESS_THAN"}), {"'a'", "'b'", "'c'"}, "true"},
      // Floats: NaN is NULL; digits compare rounded; a shorter digits list leaves the rest
      // plain; an empty digits element counts as none.
      {chain(dbl, {"LESS_THAN"}), {"'nan'", "1"}, "NULL"},
      {chain(dbl, {"LESS_THAN", "LESS_THAN_OR_EQUALS"}, {bigint(2)}),
       {"1.001", "1.004", "2"},
       "false"},
      {chain(dbl, {"LESS_THAN", "LESS_THAN"}, {nullptr, bigint(2)}),
       {"1.001", "1.004", "1.0041"},
       "false"},
      {chain(dbl, {"EQUALS", "LESS_THAN"}, {bigint(2)}), {"1.004", "1.001", "1.0011"}, "true"},
      {chain(dbl, {"LESS_THAN"}), {"1e300", "'inf'"}, "true"},
      {chain(row, {"LESS_THAN"}),
       {row_null, "{'a': 2, 'b': 0}::STRUCT(a BIGINT, b BIGINT)"},
       "NULL"},
      {chain(row, {"EQUALS"}), {row_null, row_null}, "NULL"},
      {chain(row, {"LESS_THAN", "LESS_THAN"}),
       {"{'a': 1, 'b': 1}::STRUCT(a BIGINT, b BIGINT)",
        "{'a': 1, 'b': 2}::STRUCT(a BIGINT, b BIGINT)",
        "{'a': 2, 'b': 0}::STRUCT(a BIGINT, b BIGINT)"},
       "true"},
  };
  // The tree and the template must both give the one expected value, so a change made to only one
  // of them shows up here.
  for (const RunCase& c : cases)
    catalogue_test::expect_both_roads_in_duckdb(c.call, c.values, c.expected);
}

// The comparison templates guard composites as the trees do: NULL when a side is or holds a
// NULL, even when the sides differ elsewhere.
TEST(ComparisonLikeInChain, CompositeTemplatesAgreeWithTrees) {
  const auto row = dm::make_row({{"a", t("BIGINT")}, {"b", t("BIGINT")}});
  const auto arr = dm::make_array(t("BIGINT"));
  const auto binary = [](const char* function, dm::TypePtr type) {
    return CatalogueCall{
        function,
        {type, type},
        {{"expr1", col(1, type)}, {"expr2", col(2, type)}, {"digits", dm::Expression::Empty()}},
        kBool};
  };
  // Run values read tested value, lower bound, upper bound.
  const auto between = [](const char* function, dm::TypePtr type) {
    return CatalogueCall{function,
                         {type, type, type},
                         {{"expr", col(1, type)},
                          {"lower", col(2, type)},
                          {"upper", col(3, type)},
                          {"digits", dm::Expression::Empty()}},
                         kBool};
  };
  // The names give fields a and b in order, with n for NULL: r1n is {1, NULL}.
  const std::string r1n = "{'a': 1, 'b': NULL}::STRUCT(a BIGINT, b BIGINT)";
  const std::string r22 = "{'a': 2, 'b': 2}::STRUCT(a BIGINT, b BIGINT)";
  const std::string r00 = "{'a': 0, 'b': 0}::STRUCT(a BIGINT, b BIGINT)";
  // r1n and r22 already differ at a (1 and 2), yet EQUALS is NULL because b is NULL on one side.
  // BETWEEN judges its bounds apart: r22 from r00 to r1n is true AND NULL, so NULL; r00 from r22
  // to r1n fails the lower bound, and false AND NULL is false, which NOT_BETWEEN turns into true.
  const std::vector<RunCase> cases = {
      {binary("EQUALS", row), {r1n, r1n}, "NULL"},
      {binary("EQUALS", row), {r1n, r22}, "NULL"},
      {binary("EQUALS", row), {r22, r22}, "true"},
      {binary("NOT_EQUALS", arr), {"[1, NULL]", "[2, 3]"}, "NULL"},
      {binary("LESS_THAN", arr), {"[1, 2]", "[1, 3]"}, "true"},
      {binary("GREATER_THAN_OR_EQUALS", row), {r22, r1n}, "NULL"},
      {between("BETWEEN", row), {r22, r00, r22}, "true"},
      {between("BETWEEN", row), {r22, r00, r1n}, "NULL"},
      // One conjunct FALSE decides, whatever the other side holds.
      {between("BETWEEN", row), {r00, r22, r1n}, "false"},
      {between("NOT_BETWEEN", row), {r00, r22, r1n}, "true"},
  };
  // The loop checks values; the exact string after it fixes the shape of the guard. Whole operands
  // are tested first, then field a of each, and the direct equality is reached only when none of
  // them is NULL.
  for (const RunCase& c : cases)
    catalogue_test::expect_both_roads_in_duckdb(c.call, c.values, c.expected);
  // Trino compares composites with the same guard.
  EXPECT_EQ(catalogue_test::template_sql(binary("EQUALS", dm::make_row({{"a", t("BIGINT")}})),
                                         LanguageEnum::TRINO),
            "CASE WHEN (\"c1\") IS NULL OR (\"c2\") IS NULL THEN CAST(NULL AS BOOLEAN) WHEN "
            "(\"c1\").a IS NULL OR (\"c2\").a IS NULL THEN CAST(NULL AS BOOLEAN) ELSE "
            "(\"c1\" = \"c2\") END");
}

// Strings are compared exactly, so spacing and parentheses count. The two roads spell one test
// differently: the tree writes a leading NOT and <>, the template an infix NOT and !=.
TEST(ComparisonLikeInChain, GoldenSqlPerDialect) {
  struct Case {
    CatalogueCall call;
    LanguageEnum language;
    const char* tree;
    const char* text;
  };
  const auto dbl = t("DOUBLE");
  // The branches of a float comparison run in order: NaN on either side gives NULL, an infinity is
  // compared as it stands, and a value that does not fit the decimal falls back to the raw
  // comparison. The template's plain CAST in ELSE relies on this order, since the trial casts of
  // both sides have succeeded by then. The scale is 15 without digits; digits of 2 give
  // BIGNUMERIC(38, 2).
  const std::vector<Case> cases = {
      {like("LIKE", nullptr), LanguageEnum::TRINO, "\"c1\" LIKE \"c2\" ESCAPE '\\'",
       "(\"c1\" LIKE \"c2\" ESCAPE '\\')"},
      // BigQuery has no ESCAPE clause; the backslash is its escape.
      {like("LIKE", nullptr), LanguageEnum::BIGQUERY, "`c1` LIKE `c2`", "(`c1` LIKE `c2`)"},
      // The escape argument is a string literal, quoted once.
      {like("NOT_LIKE", text("!")), LanguageEnum::DATAFUSION, "NOT \"c1\" LIKE \"c2\" ESCAPE '!'",
       "(\"c1\" NOT LIKE \"c2\" ESCAPE '!')"},
      {in_list("NOT_IN_LIST", t("BIGINT"), {bigint(1), bigint(2)}), LanguageEnum::BIGQUERY,
       "NOT `c1` IN (1, 2)", "(`c1` NOT IN (1, 2))"},
      {chain(t("BIGINT"), {"LESS_THAN", "NOT_EQUALS"}), LanguageEnum::TRINO,
       "\"c1\" < \"c2\" AND \"c2\" <> \"c3\"", "(\"c1\" < \"c2\") AND (\"c2\" != \"c3\")"},
      // Trino and BigQuery spell the NaN and infinity tests and the typed NULL their way.
      {chain(dbl, {"GREATER_THAN"}), LanguageEnum::TRINO,
       "CASE WHEN IS_NAN(\"c1\") OR IS_NAN(\"c2\") THEN CAST(NULL AS BOOLEAN) WHEN "
       "IS_INFINITE(\"c1\") OR IS_INFINITE(\"c2\") THEN \"c1\" > \"c2\" WHEN TRY_CAST(\"c1\" AS "
       "DECIMAL(38, 15)) IS NULL OR TRY_CAST(\"c2\" AS DECIMAL(38, 15)) IS NULL THEN \"c1\" > "
       "\"c2\" ELSE TRY_CAST(\"c1\" AS DECIMAL(38, 15)) > TRY_CAST(\"c2\" AS DECIMAL(38, 15)) END",
       "CASE WHEN is_nan(\"c1\") OR is_nan(\"c2\") THEN CAST(NULL AS BOOLEAN) WHEN "
       "is_infinite(\"c1\") OR is_infinite(\"c2\") THEN (\"c1\" > \"c2\") WHEN TRY_CAST(\"c1\" AS "
       "DECIMAL(38, 15)) IS NULL OR TRY_CAST(\"c2\" AS DECIMAL(38, 15)) IS NULL THEN (\"c1\" > "
       "\"c2\") ELSE (CAST(\"c1\" AS DECIMAL(38, 15)) > CAST(\"c2\" AS DECIMAL(38, 15))) END"},
      {chain(dbl, {"GREATER_THAN"}, {bigint(2)}), LanguageEnum::BIGQUERY,
       "CASE WHEN IS_NAN(`c1`) OR IS_NAN(`c2`) THEN CAST(NULL AS BOOL) WHEN IS_INF(`c1`) OR "
       "IS_INF(`c2`) THEN `c1` > `c2` WHEN SAFE_CAST(`c1` AS BIGNUMERIC(38, 2)) IS NULL OR "
       "SAFE_CAST(`c2` AS BIGNUMERIC(38, 2)) IS NULL THEN `c1` > `c2` ELSE SAFE_CAST(`c1` AS "
       "BIGNUMERIC(38, 2)) > SAFE_CAST(`c2` AS BIGNUMERIC(38, 2)) END",
       "CASE WHEN IS_NAN(`c1`) OR IS_NAN(`c2`) THEN CAST(NULL AS BOOL) WHEN IS_INF(`c1`) OR "
       "IS_INF(`c2`) THEN (`c1` > `c2`) WHEN SAFE_CAST(`c1` AS BIGNUMERIC(38,2)) IS NULL OR "
       "SAFE_CAST(`c2` AS BIGNUMERIC(38,2)) IS NULL THEN (`c1` > `c2`) ELSE (CAST(`c1` AS "
       "BIGNUMERIC(38,2)) > CAST(`c2` AS BIGNUMERIC(38,2))) END"},
  };
  for (const Case& c : cases) {
    const std::string language(lumora::shared::enum_name(c.language));
    EXPECT_EQ(catalogue_test::tree_sql(c.call, c.language), c.tree)
        << c.call.function << " " << language;
    EXPECT_EQ(catalogue_test::template_sql(c.call, c.language), c.text)
        << c.call.function << " " << language;
  }
}

TEST(ComparisonLikeInChain, Refusals) {
  const auto row = dm::make_row({{"a", t("BIGINT")}});
  // language applies to the tree builder. The NOT_LIKE row sets BigQuery, which has no ESCAPE
  // clause to carry a custom character; the other rows keep the DuckDB default.
  struct Case {
    CatalogueCall call;
    const char* tree_code;
    const char* template_code;  // null: the template renders
    LanguageEnum language = LanguageEnum::DUCKDB;
  };
  // LIKE is a registered function but not an operator the chain accepts.
  CatalogueCall unknown = chain(t("BIGINT"), {"LIKE"});
  // The last row asks for one right operand with two operators: only c2 exists, so the second
  // comparison has nothing on its right.
  const std::vector<Case> cases = {
      {in_list("IN_LIST", row, {}), "IN-LIST-EMPTY", nullptr},
      {like("NOT_LIKE", text("!")), "NOT_LIKE-ESCAPE-NOT-SUPPORTED-DIALECT", nullptr,
       LanguageEnum::BIGQUERY},
      {in_list("NOT_IN_LIST", row, {}), "IN-LIST-EMPTY", nullptr},
      {chain(t("BIGINT"), {}), "COMPARE-CHAIN-EMPTY", nullptr},
      {unknown, "COMPARE-CHAIN-UNKNOWN-OP", nullptr},
      // Fewer operands than operators is refused on both roads.
      {chain(t("BIGINT"), {"LESS_THAN", "LESS_THAN"}, {}, 1), "COMPARE-CHAIN-OPERAND-MISSING",
       "TPLEXPR-MUST-BE-AN-EXPR"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(translator_test::code_of([&] { catalogue_test::tree_sql(c.call, c.language); }),
              c.tree_code)
        << c.call.function;
    // A null template_code skips this half. The others render for DuckDB whatever the row's
    // language.
    if (c.template_code) {
      EXPECT_EQ(translator_test::code_of(
                    [&] { catalogue_test::template_sql(c.call, LanguageEnum::DUCKDB); }),
                c.template_code)
          << c.call.function;
    }
  }
}

// The records type the calls: each yields a BOOLEAN.
TEST(ComparisonLikeInChain, CallsAreTypedByTheRecords) {
  const auto row = dm::make_row({{"a", t("BIGINT")}});
  // Each call is taken by value because the elements of the braced list are const and the body
  // changes one field.
  for (CatalogueCall c :
       {like("LIKE", nullptr), like("NOT_LIKE", text("!")),
        in_list("IN_LIST", t("BIGINT"), {bigint(1), bigint(2)}),
        in_list("NOT_IN_LIST", t("VARCHAR"), {text("a")}), in_list("IN_LIST", row, {col(1, row)}),
        chain(t("DOUBLE"), {"LESS_THAN", "EQUALS"}, {bigint(2)})}) {
    // The helpers preset BOOLEAN as the result. Without this reset the type read back below could
    // be that preset instead of the inferred one.
    c.result = nullptr;
    // The call becomes a feature named F, the one name handed to inference, which fills in lf for
    // the lookup afterwards.
    dm::LocalFeatures lf = catalogue_test::call_features(c, LanguageEnum::DUCKDB);
    lumora::translator::inference::compute_local_features_with_inferred_attributes({"F"}, lf,
                                                                                   false);
    EXPECT_EQ(lf.at("F").feature_type->serialize(LanguageEnum::OMREL), "BOOLEAN") << c.function;
  }
}

TEST(ComparisonLikeInChain, Records) {
  auto registry = dm::get_function_registry();
  // Function and operator records must name each other and nothing else: LIKE lists exactly
  // LIKE_OP, and LIKE_OP lists exactly LIKE.
  for (const char* name : {"LIKE", "NOT_LIKE", "IN_LIST", "NOT_IN_LIST"}) {
    const auto fn = registry->get_function(name);
    ASSERT_TRUE(fn) << name;
    const std::string op = std::string(name) + "_OP";
    EXPECT_EQ(fn->linked_operators, std::vector<std::string>{op});
    const auto* oper = registry->operators()->find(op);
    ASSERT_TRUE(oper) << op;
    EXPECT_EQ((*oper)->linked_functions, std::vector<std::string>{name});
    EXPECT_TRUE(fn->sqlglot_builder) << name;
  }
  // The escape is optional: a signature with and one without it.
  EXPECT_EQ(registry->get_function("LIKE")->signatures.size(), 2u);
  // The count is exact, so adding or dropping a signature means changing this number too.
  EXPECT_EQ(registry->get_function("IN_LIST")->signatures.size(), 8u);
  const auto chain_fn = registry->get_function("COMPARE_CHAIN");
  EXPECT_EQ(chain_fn->category, lumora::shared::FunctionCategoryEnum::INTERNAL);
  EXPECT_FALSE(chain_fn->doc.has_value());
  // The diagram is compared character by character, indentation and trailing commas included. The
  // lookup is dereferenced without a check because the loop above has already asserted this entry.
  EXPECT_EQ((*registry->operators()->find("NOT_IN_LIST_OP"))->doc->railroad_diagram,
            "Diagram(\n  Sequence(\n    NonTerminal(\"expr\"),\n    Terminal(\"NOT IN\"),\n    "
            "Terminal(\"(\"),\n    Sequence(\n      NonTerminal(\"value\"),\n      "
            "Terminal(\",\"),\n    ),\n    Terminal(\")\"),\n  )\n)");
}

}  // namespace
