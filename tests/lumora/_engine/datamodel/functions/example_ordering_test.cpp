// Documentation examples and the display order of function categories.

#include <gtest/gtest.h>

#include "lumora/_engine/datamodel/functions/example.hpp"
#include "lumora/_engine/datamodel/functions/ordering.hpp"
#include "lumora/_engine/datamodel/test_support.hpp"

namespace lumora::datamodel {
namespace {

using shared::DataTypeEnum;
using C = shared::FunctionCategoryEnum;
using pycompat::Value;

// Checks how function documentation is prepared: example() turns a loosely given output into text
// with an optional type and an optional precision, and the ordering helpers give each function
// category its position and its title. Tables of cases drive the accepted outputs and the
// positions, while refusals are checked by exception class and code and, in several cases, the
// full message. The tests share no state.
TEST(Examples, BringTheOutputIntoOneShape) {
  struct Case {
    ExampleOutSpec out;
    ExampleOut expected;
  };
  // Values turn into text in Python's spelling: nullptr becomes "NULL" and true becomes "True". A
  // nullptr in the type or precision place means absent, and a bare string carries neither.
  const std::vector<Case> cases = {
      {{Value(42), DataTypeEnum::BIGINT}, {"42", DataTypeEnum::BIGINT, std::nullopt}},
      {{"2E0", DataTypeEnum::DOUBLE, Value(5)}, {"2E0", DataTypeEnum::DOUBLE, 5}},
      {{nullptr, DataTypeEnum::VARCHAR}, {"NULL", DataTypeEnum::VARCHAR, std::nullopt}},
      {{Value(1.5), nullptr}, {"1.5", std::nullopt, std::nullopt}},
      {{Value(true), DataTypeEnum::BOOLEAN, nullptr},
       {"True", DataTypeEnum::BOOLEAN, std::nullopt}},
      {"plain text", {"plain text", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(example("F(1)", "1", c.out, "note").out, c.expected);
  }
  Example e = example("CALL", "ORL", {"1", DataTypeEnum::INT}, "n",
                      {.onlyif = std::vector<std::string>{"duckdb"}, .slt_schema_type = " INT "});
  EXPECT_EQ(e.onlyif, std::vector<std::string>{"duckdb"});
  EXPECT_TRUE(e.skipif.empty());
  EXPECT_EQ(e.slt_schema_type, " INT ");  // kept as given
  EXPECT_EQ(examples_label().name, "");
  // Labels and examples share one list, so examples_only() has to drop the two labels and keep the
  // single example.
  ExampleList list = {examples_label("Basics"), e, examples_label("Edge cases")};
  EXPECT_EQ(examples_only(list).size(), 1u);
}

TEST(Examples, RefuseMalformedOutputs) {
  EXPECT_ERROR(example("c", "o", ExampleOutSpec::tuple({Value(1)}), "n"), "ApplicationException",
               "INVALID-OUT-TUPLE-LENGTH", "Invalid out tuple length: 1, expected 2 or 3");
  EXPECT_ERROR(example("c", "o", ExampleOutSpec::tuple({}), "n"), "ApplicationException",
               "INVALID-OUT-TUPLE-LENGTH", "Invalid out tuple length: 0, expected 2 or 3");
  EXPECT_ERROR(example("c", "o", {Value(1), DataTypeEnum::INT, Value(1), Value(2)}, "n"),
               "ApplicationException", "INVALID-OUT-TUPLE-LENGTH",
               "Invalid out tuple length: 4, expected 2 or 3");
  // The tuple length is accepted here, so the members' types decide: the text "INT" is no
  // DataTypeEnum, and the text "3" is no numeric precision.
  EXPECT_ERROR_CODE(example("c", "o", {Value(1), Value("INT")}, "n"), "TypeError", "");
  EXPECT_ERROR_CODE(example("c", "o", {Value(1), DataTypeEnum::INT, Value("3")}, "n"), "TypeError",
                    "");

  const std::string no_dtype =
      "slt_schema_type is set but `out` has no DataTypeEnum \u2014 use a typed (value, "
      "DataTypeEnum) or (value, "
      "DataTypeEnum, precision) tuple, or omit slt_schema_type.";
  EXPECT_ERROR(example("c", "o", "text", "n", {.slt_schema_type = "BIGINT"}),
               "ApplicationException", "SLT-SCHEMA-DTYPE-MISMATCH", no_dtype);
  // A blank schema type counts as not given, so an output without a type passes here although
  // "BIGINT" with the same output is refused.
  EXPECT_NO_THROW(example("c", "o", "text", "n", {.slt_schema_type = "   "}));
  // The comparison ignores the surrounding spaces, even though the stored value keeps them.
  EXPECT_NO_THROW(example("c", "o", {"a", DataTypeEnum::ARRAYVARCHAR}, "n",
                          {.slt_schema_type = " ARRAY<VARCHAR> "}));
  EXPECT_ERROR(example("c", "o", {"1", DataTypeEnum::INT}, "n", {.slt_schema_type = "BIGINT"}),
               "ApplicationException", "SLT-SCHEMA-DTYPE-MISMATCH",
               "slt_schema_type 'BIGINT' does not match `out` type DataTypeEnum.INT: expected "
               "'INT' (dtype.display_name).");
  // Letter case counts: "bigint" is not the display name of BIGINT.
  EXPECT_ERROR_CODE(
      example("c", "o", {"1", DataTypeEnum::BIGINT}, "n", {.slt_schema_type = "bigint"}),
      "ApplicationException", "SLT-SCHEMA-DTYPE-MISMATCH");
}

TEST(DisplayOrder, PositionsAndFallbacks) {
  struct Case {
    C member;
    int member_order, category_order, subcategory_order;
  };
  using S = shared::FunctionSubcategoryEnum;
  // Listed members take positions 0 to 71, so 72 is the fallback for a member outside the display
  // list, and 17 is the category fallback. The two are independent: GROUP_BY falls back to 72 as a
  // member but still has category 13. ARRAY_OF_ROWS and ARRAY_OF_ROWS_INDEXING share category 12
  // and subcategory 1, and only their member positions 55 and 56 separate them.
  const std::vector<Case> cases = {
      {C::CORE_SEMANTICS, 0, 0, 5},
      {C::JSON, 43, 9, 0},
      {C::BUSINESS_SIMULATIONS, 71, 16, 4},
      {C::GEOSPATIAL_PREDICATE, 72, 17, 0},
      {C::UDF, 72, 17, 0},
      {C::GROUP_BY, 72, 13, 4},
      {C::GROUP_BY_STATISTICAL, 72, 13, 4},
      {C::ARRAY_OF_ROWS_INDEXING, 56, 12, 1},
      {C::ARRAY_OF_ROWS, 55, 12, 1},
      {C::ARRAY_SET_OPERATIONS, 47, 10, 10},
      {C::MATH_ROUNDING, 13, 5, 11},
      {C::STRING_HASH, 72, 7, 10},
      {C::DATE_AND_TIME_EXTRACTION, 37, 8, 9},
      {C::CONDITIONAL, 7, 2, 0},
      {C::INTERNAL, 72, 17, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_member_display_order(c.member), c.member_order) << shared::enum_name(c.member);
    EXPECT_EQ(get_category_display_order(c.member), c.category_order)
        << shared::enum_name(c.member);
    EXPECT_EQ(get_subcategory_display_order(c.member, S::DEFAULT), c.subcategory_order)
        << shared::enum_name(c.member);
  }
  std::vector<C> order = get_display_order();
  EXPECT_EQ(order.size(), 72u);
  // The caller owns the returned vector: adding UDF to it must not make the next call return 73
  // entries.
  order.push_back(C::UDF);
  EXPECT_EQ(get_display_order().size(), 72u);
}

TEST(DisplayOrder, SubcategoryTitles) {
  EXPECT_EQ(subcategory_display_title(C::DATE_AND_TIME_DATE_TIMESTAMP_ARITHMETIC),
            "Date/timestamp arithmetic");
  // The group's prefix is dropped and the rest is title-cased, so STRING_SEARCH_STRING gives
  // "Search String". Names such as CONDITIONAL and ARRAY_OF_ROWS keep all their words, and the
  // date arithmetic title above does not follow the title-case pattern.
  EXPECT_EQ(subcategory_display_title(C::STRING_SEARCH_STRING), "Search String");
  EXPECT_EQ(subcategory_display_title(C::MATH_SIGN_AND_ABSOLUTE), "Sign And Absolute");
  EXPECT_EQ(subcategory_display_title(C::CONDITIONAL), "Conditional");
  EXPECT_EQ(subcategory_display_title(C::ARRAY_OF_ROWS), "Array Of Rows");
  EXPECT_EQ(subcategory_display_title(C::METAPROGRAMMING_NON_DETERMINISTIC), "Non Deterministic");
}

}  // namespace
}  // namespace lumora::datamodel
