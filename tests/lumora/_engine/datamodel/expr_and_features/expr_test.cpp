// Expressions: kinds, value readers, inner expressions, names, the JSON form.

#include <gtest/gtest.h>

#include "lumora/_engine/datamodel/expr_and_features/classes.hpp"
#include "lumora/_engine/datamodel/test_support.hpp"

namespace lumora::datamodel {
namespace {

using pycompat::Value;
using shared::DataTypeEnum;

// Checks expressions from their makers through their readers to their JSON form, then the helpers
// for feature names, decimal texts and stored intervals. Table-driven tests build one expression
// or text per row and run the same checks over the rows, adding a label or the input to a failure
// so that the row can be told apart. Tests that resolve names build a small feature set and pass
// it to the reader, because an identifier by itself knows only its name and an optional type. The
// tests share no fixture, so they can run in any order.
TEST(Expr, KindTestsAndValueReaders) {
  // Exactly one of the five flags is true in each row, so the kinds are checked as mutually
  // exclusive. A new row has to keep the order literal, identifier, empty, array, row.
  struct Case {
    const char* label;
    ExprPtr expr;
    bool literal, identifier, empty, array, row;
    std::string value_str;
    // An empty optional means the expression names no feature. The varchar "x" has the text "x"
    // but no feature name, while an identifier and a feature literal give one.
    std::optional<FeatureName> feature_name;
  };
  Feature inline_feature = create_feature_or_raise({.name = "LOCAL.inner", .function = "VALUE"});
  const std::vector<Case> cases = {
      {"identifier", Expression::Identifier("LOCAL.a"), false, true, false, false, false, "LOCAL.a",
       "LOCAL.a"},
      {"varchar", Expression::LiteralVarchar("x"), true, false, false, false, false, "x", {}},
      {"bigint", Expression::LiteralBigint(7), true, false, false, false, false, "7", {}},
      {"boolean", Expression::LiteralBoolean(false), true, false, false, false, false, "False", {}},
      {"null",
       LiteralExpr(make_scalar("VARCHAR"), Value()),
       true,
       false,
       false,
       false,
       false,
       "",
       {}},
      {"type",
       Expression::LiteralType(make_array(make_scalar("BIGINT"))),
       true,
       false,
       false,
       false,
       false,
       "ARRAY<BIGINT>",
       {}},
      {"feature", Expression::LiteralFeature(inline_feature), true, false, false, false, false,
       "LOCAL.inner", "LOCAL.inner"},
      {"empty", Expression::Empty(), false, false, true, false, false, "", {}},
      {"array", Expression::IdentifierList({"a", "b"}), false, false, false, true, false, "", {}},
      {"row", RowExpr({Expression::LiteralBigint(1)}), false, false, false, false, true, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.expr->is_literal(), c.literal);
    EXPECT_EQ(c.expr->is_identifier(), c.identifier);
    EXPECT_EQ(c.expr->is_empty(), c.empty);
    EXPECT_EQ(c.expr->is_not_empty(), !c.empty);
    // The conversion is applied to the expression, not to the pointer. A non-null pointer to an
    // empty expression would itself test true, so code that forgets the dereference gets the wrong
    // answer.
    EXPECT_EQ(static_cast<bool>(*c.expr), !c.empty);
    EXPECT_EQ(c.expr->is_array(), c.array);
    EXPECT_EQ(c.expr->is_row(), c.row);
    // The text follows Python's spelling, so false reads "False". A null literal, an empty
    // expression, an array and a row all read as "", so this text cannot tell them apart.
    EXPECT_EQ(c.expr->get_value_str(), c.value_str);
    EXPECT_EQ(c.expr->get_value_feature_name(), c.feature_name);
  }
}

TEST(Expr, IdentifierReaderRefusesOtherKinds) {
  EXPECT_EQ(Expression::Identifier("n")->get_value_identifier(), "n");
  // The message spells out the kind, type and value of the refused expression, so a change to that
  // printed form breaks this check as well.
  EXPECT_ERROR(Expression::LiteralBigint(1)->get_value_identifier(), "ApplicationException",
               "EXPR-NOT-AN-IDENTIFIER",
               "expr = Expr(kind=ExpressionTypeEnum.LITERAL, type=BIGINT, value=1) is not an "
               "identifier.");
}

TEST(Expr, IntegerAndBooleanReaders) {
  EXPECT_EQ(Expression::LiteralBigint(-3)->get_value_int(), -3);
  // Blanks around the digits are ignored, so " 42 " reads as 42.
  EXPECT_EQ(Expression::LiteralVarchar(" 42 ")->get_value_int(), 42);
  // The error type tells two failures apart: a text literal that holds no number is a ValueError,
  // while an expression of an unsuitable kind or type is a TypeError.
  EXPECT_ERROR_CODE(Expression::LiteralVarchar("x")->get_value_int(), "ValueError", "");
  EXPECT_ERROR_CODE(Expression::Identifier("a")->get_value_int(), "TypeError", "");
  // A boolean is refused as an integer, although Python's own int(True) gives 1. The other
  // direction is open: the integer 0 reads as false below.
  EXPECT_ERROR_CODE(Expression::LiteralBoolean(true)->get_value_int(), "TypeError", "");
  EXPECT_TRUE(Expression::LiteralBoolean(true)->get_value_bool());
  EXPECT_FALSE(Expression::LiteralBigint(0)->get_value_bool());
}

TEST(Expr, TypesComeFromTheExpressionOrTheNamedFeature) {
  LocalFeatures lf;
  Feature f = create_feature_or_raise({.name = "a", .function = "INPUT"});
  f.feature_type = make_scalar("BIGINT", {.entity = "users"});
  // The feature is moved into the set, so f must not be read after this line. The checks below
  // fetch the stored object from lf instead.
  lf.set("a", std::move(f));
  ExprPtr id = Expression::Identifier("a");
  // The identifier was made without a type and no set is given, so there is nothing to take a type
  // from. The result is null, not an error.
  EXPECT_EQ(id->get_type(), nullptr);
  EXPECT_EQ(id->get_type(&lf)->serialize(shared::LanguageEnum::OMREL), "BIGINT#users");
  EXPECT_EQ(Expression::Identifier("absent")->get_type(&lf), nullptr);
  // The literal's type describes the literal itself, so it is FEATURE whatever the type of the
  // feature inside it.
  EXPECT_EQ(Expression::LiteralFeature(create_feature_or_raise({.name = "i", .function = "VALUE"}))
                ->get_type()
                ->serialize(shared::LanguageEnum::OMREL),
            "FEATURE");
  // Pointers are compared: the reader returns the very object the set holds, not an equal copy.
  EXPECT_EQ(id->get_value_feature(&lf).get(), lf.get("a"));
  EXPECT_EQ(id->get_value_feature(), nullptr);

  // A new type gives a new expression; the old one keeps its own.
  ExprPtr typed = id->with_type(make_scalar("INT"));
  EXPECT_TRUE(typed->has_type());
  EXPECT_FALSE(id->has_type());
  // The type takes part in equality, so two identifiers with the same name differ once one of them
  // is typed.
  EXPECT_FALSE(*typed == *id);
}

TEST(Expr, InnerExpressionsAndValuesInWrittenOrder) {
  ExprPtr arr = ArrayExpr({Expression::Identifier("b"), Expression::LiteralBigint(2),
                           Expression::LiteralType(make_scalar("DATE")), Expression::Empty(),
                           ArrayExpr({Expression::LiteralVarchar("z")})});
  // The nested array counts as one element, which makes five and not a flattened count.
  ASSERT_EQ(arr->get_inner_exprs().size(), 5u);
  EXPECT_EQ(&arr->get_inner_exprs(), &arr->get_inner_exprs());  // the expression's own list
  // Identifiers and types turn into their text, the empty expression into None, and the inner
  // array into a list of its own, so positions match those of the written elements.
  EXPECT_EQ(Value::list(arr->get_inner_values()).repr(), "['b', 2, 'DATE', None, ['z']]");
  EXPECT_TRUE(Expression::Identifier("a")->get_inner_exprs().empty());
  EXPECT_TRUE(Expression::Empty()->get_inner_exprs().empty());
}

// Given the feature set, an identifier of an array constructor stands for its elements; any
// other identifier, and one read without the set, has none.
TEST(Expr, AnArrayConstructorIdentifierHasItsElements) {
  // Kept in a variable so that the address of its element list can be compared with what the
  // identifier returns.
  const ExprPtr elements = ArrayExpr({Expression::LiteralBigint(1), Expression::LiteralBigint(2)});
  LocalFeatures lf(
      {{"ARR", create_feature_or_raise({.name = "ARR",
                                        .function = "ARRAY_CONSTRUCTOR",
                                        .params = Params({{"expressions", elements}})})},
       {"V", create_feature_or_raise({.name = "V", .function = "VALUE"})}});
  // Equal addresses show that the lookup goes through the feature's "expressions" parameter and
  // returns that array's own list without copying it.
  EXPECT_EQ(&Expression::Identifier("ARR")->get_inner_exprs(&lf), &elements->get_inner_exprs());
  EXPECT_TRUE(Expression::Identifier("ARR")->get_inner_exprs().empty());
  EXPECT_TRUE(Expression::Identifier("V")->get_inner_exprs(&lf).empty());
  EXPECT_TRUE(Expression::Identifier("NOPE")->get_inner_exprs(&lf).empty());
}

// Untyped identifiers and empty expressions are shared once made (expressions are
// immutable): an identifier made again names its own name whatever the names made between
// (many more than the identifiers kept, so that names meet in the same slots), and a typed
// one keeps its type.
TEST(Expr, SharedMakersGiveTheExpressionAsked) {
  // Even numbers give short names such as F0, odd ones names of 27 characters or more such as
  // UNNAMED_FEATURE_LONG_NAME_1, so both lengths pass through the maker.
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i)
    names.push_back((i % 2 == 0 ? "F" : "UNNAMED_FEATURE_LONG_NAME_") + std::to_string(i));
  // In the second round each name is asked for again after the 299 others, so a slot reused
  // without comparing the full name would return the wrong identifier.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& name : names) {
      const ExprPtr id = Expression::Identifier(name);
      ASSERT_TRUE(id->is_identifier());
      EXPECT_EQ(id->get_value_identifier(), name);
      EXPECT_FALSE(id->has_type());
    }
  }
  const ExprPtr first = Expression::Identifier("SAME");
  // This compares pointers: asking twice in a row gives the same object, not merely an equal one.
  EXPECT_EQ(Expression::Identifier("SAME"), first);
  const ExprPtr typed = Expression::Identifier("SAME", make_scalar("BIGINT"));
  EXPECT_NE(typed, first);
  EXPECT_EQ(typed->get_type()->serialize(shared::LanguageEnum::OMREL), "BIGINT");
  // Asked after the typed identifier was made, this shows that a typed one does not take the place
  // of the shared untyped one under the same name.
  EXPECT_FALSE(Expression::Identifier("SAME")->has_type());
  EXPECT_EQ(Expression::Empty(), Expression::Empty());
  const ExprPtr typed_empty = Expression::Empty(make_scalar("VARCHAR"));
  EXPECT_TRUE(typed_empty->is_empty());
  EXPECT_EQ(typed_empty->get_type()->serialize(shared::LanguageEnum::OMREL), "VARCHAR");
  EXPECT_FALSE(Expression::Empty()->has_type());
}

TEST(Expr, FeatureNamesOfAnExpression) {
  Feature inner = create_feature_or_raise({.name = "LOCAL.v", .function = "VALUE"});
  ExprPtr e = ArrayExpr({Expression::Identifier("a"), Expression::LiteralBigint(1),
                         RowExpr({Expression::Identifier("b"), Expression::LiteralFeature(inner)}),
                         Expression::Identifier("a")});
  // The walk goes depth first in written order and keeps duplicates: "a" appears twice, the row
  // contributes "b" and "LOCAL.v", and the number 1 adds nothing. A caller that needs distinct
  // names must remove the repeats.
  EXPECT_EQ(expr_to_feature_names(e), (std::vector<FeatureName>{"a", "b", "LOCAL.v", "a"}));
  EXPECT_TRUE(expr_to_feature_names(nullptr).empty());
  ExprPtr list = feature_names_to_expr({"x", "y"});
  EXPECT_EQ(expr_to_feature_names(list), (std::vector<FeatureName>{"x", "y"}));
  EXPECT_TRUE(list->is_array());
}

TEST(Expr, StylisticDetailsAreKeptButNotCompared) {
  ExprPtr plain = Expression::Identifier("a");
  ExprPtr quoted = plain->with_stylistic_details(Value::dict({{"quote_style", "BACKTICK"}}));
  EXPECT_EQ(quoted->stylistic_details().repr(), "{'quote_style': 'BACKTICK'}");
  EXPECT_TRUE(plain->stylistic_details().is_none());
  // Because equality skips these details, comparing two expressions cannot reveal that only the
  // quoting changed.
  EXPECT_TRUE(*plain == *quoted);
}

TEST(Expr, JsonFormOfEveryKindRoundTrips) {
  Feature inner = create_feature_or_raise({.name = "LOCAL.v",
                                           .function = "VALUE",
                                           .params = {{"value", Expression::LiteralBigint(3)}}});
  struct Case {
    ExprPtr expr;
    std::string json;
  };
  // The shape depends on the kind: "type" is written for literals, and an empty expression has no
  // "value". A type literal is stored as its text, such as 'ROW<id BIGINT>', and parsed again on
  // reading.
  const std::vector<Case> cases = {
      {Expression::Identifier("a"), "{'kind': 'IDENTIFIER', 'value': 'a'}"},
      {Expression::Empty(), "{'kind': 'EMPTY'}"},
      {Expression::Literal(Value(1.5), DataTypeEnum::DOUBLE),
       "{'kind': 'LITERAL', 'type': 'DOUBLE', 'value': 1.5}"},
      {Expression::LiteralTimestampTZ("2024-01-01 00:00:00+01"),
       "{'kind': 'LITERAL', 'type': 'TIMESTAMPTZ', 'value': '2024-01-01 00:00:00+01'}"},
      {Expression::LiteralType(make_row({RowField("id", make_scalar("BIGINT"))})),
       "{'kind': 'LITERAL', 'type': 'TYPE', 'value': 'ROW<id BIGINT>'}"},
      {RowExpr({Expression::LiteralBigint(1), Expression::Identifier("b")}),
       "{'kind': 'ROW', 'value': [{'kind': 'LITERAL', 'type': 'BIGINT', 'value': 1}, {'kind': "
       "'IDENTIFIER', 'value': 'b'}]}"},
      {make_expr(shared::ExpressionTypeEnum::CATALOG, nullptr, Value("cat")),
       "{'kind': 'CATALOG', 'value': 'cat'}"},
  };
  for (const Case& c : cases) {
    Value json = expr_to_json(c.expr);
    // The printed dictionary is compared as text, which also fixes the order of its keys.
    EXPECT_EQ(json.repr(), c.json);
    EXPECT_TRUE(*json_to_expr(json) == *c.expr) << c.json;
  }
  // A feature literal holds the whole feature dictionary and reads back to an equal one.
  ExprPtr lit = Expression::LiteralFeature(inner);
  Value json = expr_to_json(lit);
  EXPECT_EQ(json.as_dict().find("type")->repr(), "'FEATURE'");
  EXPECT_EQ(json.as_dict().find("value")->as_dict().find("name")->repr(), "'LOCAL.v'");
  ExprPtr back = json_to_expr(json);
  // Stops the test here if the kind is wrong, since the next line dereferences the feature
  // pointer.
  ASSERT_TRUE(back->is_feature_literal());
  EXPECT_TRUE(*back->get_value_feature() == inner);

  // A missing "kind" and an unknown one are told apart by their codes.
  EXPECT_ERROR_CODE(json_to_expr(Value::dict({{"value", 1}})), "ApplicationException",
                    "EXPR-NOT-SUPPORTED");
  EXPECT_ERROR_CODE(json_to_expr(Value::dict({{"kind", "NOPE"}})), "ApplicationException",
                    "TYPE-NOT-SUPPORTED");
}

TEST(Expr, MakersRefuseMissingParts) {
  // A null element is refused when the array is made. An element without a value is written as an
  // empty expression instead.
  EXPECT_ERROR_CODE(ArrayExpr({nullptr}), "ApplicationException", "EXPR-MUST-BE-AN-EXPR");
  EXPECT_ERROR_CODE(TypeLiteralExpr(nullptr), "ApplicationException", "EXPR-TYPE-REQUIRED");
}

TEST(FeatureNames, CanonicalFormAndAbsoluteNames) {
  struct Case {
    std::string written, canonical;
  };
  // Quotes are removed part by part and a doubled quote inside them becomes one, so "`we``ird`"
  // gives "we`ird". An opening quote that is not closed is left as text, and letter case is kept.
  const std::vector<Case> cases = {
      {"a.b", "a.b"},
      {"`a`.b", "a.b"},
      {"\"a\".\"b\"", "a.b"},
      {"`we``ird`", "we`ird"},
      {"\"x\"\"y\"", "x\"y"},
      {"`open", "`open"},
      {"Mixed.Case", "Mixed.Case"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(standardize_identifier(c.written), c.canonical) << c.written;

  EXPECT_TRUE(is_absolute_feature_name("LU.ns.f"));
  EXPECT_TRUE(is_absolute_feature_name("LOCAL.f"));
  // The prefix alone is not enough; a name must follow it.
  EXPECT_FALSE(is_absolute_feature_name("LOCAL."));
  EXPECT_FALSE(is_absolute_feature_name("f"));
  EXPECT_EQ(strip_local_prefix("LOCAL.f"), "f");
  EXPECT_EQ(strip_local_prefix("LU.ns.f"), "LU.ns.f");
  // The namespace is what stands between "LU." and the last dot. "LU.f" has nothing there, so it
  // yields no value rather than an empty text.
  EXPECT_EQ(feature_name_namespace("LU.a.b.f"), "a.b");
  EXPECT_EQ(feature_name_namespace("LU.f"), std::nullopt);
  EXPECT_EQ(feature_name_namespace("LOCAL.a.f"), std::nullopt);
}

TEST(Values, DecimalParametersOfExactDecimals) {
  struct Case {
    std::string text;
    std::int64_t width, scale;
  };
  // Width counts digits after the exponent is applied, and scale those after the point. "1.5e2" is
  // 150, so (3, 0), and "007.1" drops its leading zeros, so (2, 1). Trailing zeros count: "12.50"
  // is (4, 2). Width is at least the scale, as in "-0.001" with (3, 3).
  const std::vector<Case> cases = {{"12.50", 4, 2}, {"-0.001", 3, 3}, {"1.5e2", 3, 0},
                                   {"0", 1, 0},     {"007.1", 2, 1},  {"1E-3", 3, 3},
                                   {".5", 1, 1},    {"100", 3, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(get_decimal_params_from_value(c.text), std::make_pair(c.width, c.scale)) << c.text;
  }
  for (const char* bad : {"", "abc", "1.2.3", "1e", "--1"})
    EXPECT_ERROR_CODE(get_decimal_params_from_value(bad), "ApplicationException",
                      "DECIMAL-VALUE-INVALID");
}

TEST(Values, StoredIntervals) {
  // A list shorter than nine parts is filled with zeros at the end, so stored values are matched
  // to parts by position from the front.
  EXPECT_EQ(deserialize_interval(Value::list({1, 2, 3})).parts,
            (std::array<std::int64_t, 9>{1, 2, 3, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(deserialize_interval(Value::list({0, 0, -1, 0, 0, -30})).parts[5], -30);
  // Ten values exceed the nine parts and are refused, not cut off.
  EXPECT_ERROR_CODE(deserialize_interval(Value::list({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})),
                    "ApplicationException", "INTERVAL-VALUE-INVALID");
  EXPECT_ERROR_CODE(deserialize_interval(Value::list({1.5})), "ApplicationException",
                    "INTERVAL-VALUE-INVALID");
  EXPECT_ERROR_CODE(deserialize_interval(Value("1 day")), "ApplicationException",
                    "INTERVAL-VALUE-INVALID");
}

}  // namespace
}  // namespace lumora::datamodel
