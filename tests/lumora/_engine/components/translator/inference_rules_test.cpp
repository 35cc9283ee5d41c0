// The type rules, through the driver: arithmetic, ROUND, CAST, comparisons, the
// conditional forms, constructors, aggregates and the simple functions.

#include "inference_fixture.hpp"
#include "lumora/_engine/components/translator/analysis/inference/rules.hpp"
#include "lumora/_engine/shared/text_map.hpp"

using namespace lumora::testing;
namespace inf = lumora::translator::inference;
using lumora::shared::ApplicationException;

namespace {

// Checks the type that inference gives a feature, the signature it records, and the code or
// wording of the refusal when operands do not fit. Tests build a small LocalFeatures set out of
// typed inputs and one or more features under test, then ask inferred() for a type or
// infer_error() for the exception. Two tests call a rule directly with an InferenceContext, where
// the rule's own answer matters rather than the driver's. Many cases are table rows of type texts,
// and many messages are compared in full, so rewording a diagnostic means changing the expectation
// here too.
struct BinaryCase {
  const char* function;
  const char* left;
  const char* right;
  // The type text that inferred() should return, which is also the tail of the expected signature.
  // It stays empty in the table where the rule is expected to give no type at all.
  const char* expected;
};

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class InferenceRules : public InferenceTest {};

// Builds the smallest set for a two-operand function: inputs a and b with the given types, and x
// applying the function to them. The parameters are named expr1 and expr2, as the arithmetic and
// comparison cases need. A comparison's digits parameter is not included, so those tests set it on
// x afterwards.
LocalFeatures binary_set(const std::string& function, const std::string& left,
                         const std::string& right) {
  return features({typed_input("a", left), typed_input("b", right),
                   feature("x", function, {{"expr1", id("a")}, {"expr2", id("b")}})});
}

TEST_F(InferenceRules, ArithmeticResultTypes) {
  // For ADD and SUBTRACT with a DECIMAL, an integer counts as a DECIMAL of scale 0, INT with 10
  // digits and BIGINT with 20. The result keeps the larger count of digits before the point and
  // the larger scale, plus one digit for a carry: INT + DECIMAL(10,2) is max(10, 8) + 2 + 1 = 13,
  // and BIGINT - DECIMAL(4,1) is 20 + 1 + 1 = 22. MULTIPLY adds widths and scales, 10 + 5 and 2 +
  // 3. MODULO keeps the smaller whole part and the larger scale, min(8, 2) + 3 = 5.
  const BinaryCase cases[] = {
      {"ADD", "INT", "DECIMAL(10,2)", "DECIMAL(13,2)"},
      {"MULTIPLY", "DECIMAL(10,2)", "DECIMAL(5,3)", "DECIMAL(15,5)"},
      {"SUBTRACT", "BIGINT", "DECIMAL(4,1)", "DECIMAL(22,1)"},
      {"MODULO", "DECIMAL(10,2)", "DECIMAL(5,3)", "DECIMAL(5,3)"},
      {"ADD", "DECIMAL(38,10)", "DECIMAL(38,10)", "DECIMAL(38,10)"},
      // Widths stop at 38 and a scale never exceeds its width (a product of scales past 38,
      // or of 38 over operands with digits before the point, is refused).
      {"MULTIPLY", "DECIMAL(19,19)", "DECIMAL(19,19)", "DECIMAL(38,38)"},
      {"ADD", "INT", "BIGINT", "BIGINT"},
      {"MODULO", "SMALLINT", "TINYINT", "SMALLINT"},
      {"ADD", "FLOAT", "FLOAT", "FLOAT"},
      {"MULTIPLY", "FLOAT", "DOUBLE", "DOUBLE"},
      {"MULTIPLY", "INTERVAL", "INT", "INTERVAL"},
      {"MULTIPLY", "BIGINT", "INTERVAL", "INTERVAL"},
      {"DIVIDE_TYPE", "INT", "DECIMAL(10,2)", "INT"},
      {"TRY_DIVIDE_TYPE", "DECIMAL(10,2)", "INT", "DECIMAL(10,2)"},
  };
  for (const BinaryCase& c : cases) {
    LocalFeatures lf = binary_set(c.function, c.left, c.right);
    // The operands go into the failure text because several rows share a function, and the
    // expected type alone would not tell which row broke.
    EXPECT_EQ(inferred(lf, "x"), c.expected) << c.function << " " << c.left << " " << c.right;
    // Inference also writes a signature onto the feature itself, here the function name,
    // ".custom." and the result type, such as "ADD.custom.BIGINT". It is read from the same set
    // after inferred() has run, since that call is what fills it in.
    EXPECT_EQ(*lf.at("x").signature, std::string(c.function) + ".custom." + c.expected);
  }
}

TEST_F(InferenceRules, ArithmeticLeavesMixedFamiliesToSignatures) {
  // These pairs lie just beside ones the rule does answer: INTERVAL times INT has a type but
  // INTERVAL times DOUBLE does not, and FLOAT mixes with DOUBLE while INT and DECIMAL do not.
  const BinaryCase cases[] = {{"ADD", "INT", "DOUBLE", ""},
                              {"ADD", "DATE", "INTERVAL", ""},
                              {"MULTIPLY", "INTERVAL", "DOUBLE", ""},
                              {"ADD", "DECIMAL(5,2)", "DOUBLE", ""}};
  for (const BinaryCase& c : cases) {
    LocalFeatures lf = binary_set(c.function, c.left, c.right);
    // The rule is called without the driver, because what counts is that it declines. Through the
    // driver, a declined answer could not be told apart from a type or a refusal that came from a
    // later step.
    inf::InferenceContext ctx("x", c.function, lf.at("x"), lf,
                              lumora::shared::LanguageEnum::DUCKDB);
    // A false result means "no answer from this rule", which differs from a refusal: a refusal
    // would leave the call as an exception and fail the test.
    EXPECT_FALSE(inf::rules::_infer_arithmetic(ctx)) << c.left << " " << c.right;
  }
}

TEST_F(InferenceRules, ConstantArithmeticOverflow) {
  struct Case {
    const char* function;
    ExprPtr left;
    ExprPtr right;
    const char* text;  // empty: no overflow
  };
  // The largest BIGINT. Its square does not fit in 64 bits, so the overflow check cannot simply
  // multiply in long long and look at the result.
  const long long big = 9223372036854775807LL;
  // The limit is that of the result type, not of the operands. 65536 * 32768 is 2147483648, one
  // past the INT maximum, and is refused. TINYINT 127 + INT 1 is 128, which is past TINYINT but
  // fits the INT result, so it passes. The MODULO and the second SUBTRACT row show that an operand
  // at the limit is fine as long as the result stays inside.
  const Case cases[] = {
      {"ADD", lit(2147483647, "INT"), lit(1, "INT"), "2147483647 + 1 overflows INT"},
      {"MULTIPLY", lit(65536, "INT"), lit(32768, "INT"), "65536 * 32768 overflows INT"},
      {"SUBTRACT", lit(-2147483648LL, "INT"), lit(1, "INT"), "-2147483648 - 1 overflows INT"},
      {"MULTIPLY", lit(big, "BIGINT"), lit(big, "BIGINT"),
       "9223372036854775807 * 9223372036854775807 overflows BIGINT"},
      {"SUBTRACT", lit(2147483647, "INT"), lit(1, "INT"), ""},
      {"MODULO", lit(2147483647, "INT"), lit(2, "INT"), ""},
      {"ADD", lit(127, "TINYINT"), lit(1, "INT"), ""},  // INT result
  };
  for (const Case& c : cases) {
    LocalFeatures lf =
        features({feature("x", c.function, {{"expr1", c.left}, {"expr2", c.right}})});
    // The text doubles as the switch between the two outcomes: an empty one means that inference
    // must succeed, and the message checks below are skipped.
    if (std::string(c.text).empty()) {
      EXPECT_NO_THROW(inferred(lf, "x")) << c.function;
      continue;
    }
    const auto e = infer_error(lf, "x");
    EXPECT_EQ(e.code(), "CONSTANT-ARITHMETIC-OVERFLOW");
    // The operands and the operator appear in the message as written, not the value computed, so
    // the text can be built even where the result has no 64-bit form.
    EXPECT_EQ(e.message(),
              "Constant expression " + std::string(c.text) + " when defining feature x.");
  }
}

TEST_F(InferenceRules, ConstantOverflowFollowsNamedConstants) {
  // The left operand is two names away from its literal: x reads c2, c2 reads c1, and c1 holds
  // 2147483647. The check has to follow the whole chain; stopping after one step would find only
  // another reference and miss the overflow.
  LocalFeatures lf =
      features({feature("c1", "VALUE", {{"value", lit(2147483647, "INT")}}),
                feature("c2", "VALUE", {{"value", id("c1")}}),
                feature("x", "ADD", {{"expr1", id("c2")}, {"expr2", lit(1, "INT")}})});
  EXPECT_EQ(infer_error(lf, "x").code(), "CONSTANT-ARITHMETIC-OVERFLOW");
}

TEST_F(InferenceRules, Round) {
  struct Case {
    const char* type;
    ExprPtr digits;
    const char* expected;
  };
  // Digits before the point are kept first, and the scale takes what is left of 38. DECIMAL(10,4)
  // to 12 places keeps 6 whole digits and becomes DECIMAL(18,12). DECIMAL(38,4) has 34 whole
  // digits, so the scale stays 38 - 34 = 4. DECIMAL(2,1) to 100 places has one whole digit and
  // ends at scale 37. No digits or a negative count give scale 0, and digits known only at run
  // time, as with n, leave the type as it was.
  const Case cases[] = {
      {"DECIMAL(10,4)", empty(), "DECIMAL(10,0)"},
      {"DECIMAL(10,4)", lit(2, "BIGINT"), "DECIMAL(10,2)"},
      {"DECIMAL(10,4)", lit(-3, "BIGINT"), "DECIMAL(10,0)"},
      {"DECIMAL(10,4)", id("n"), "DECIMAL(10,4)"},
      // More places widen the type by as many digits, so that the digits before the point
      // stay, up to the 38 digits a DECIMAL holds.
      {"DECIMAL(10,4)", lit(12, "BIGINT"), "DECIMAL(18,12)"},
      {"DECIMAL(30,4)", lit(12, "BIGINT"), "DECIMAL(38,12)"},
      {"DECIMAL(38,4)", lit(12, "BIGINT"), "DECIMAL(38,4)"},
      {"DECIMAL(2,1)", lit(100, "BIGINT"), "DECIMAL(38,37)"},
      {"DOUBLE", lit(2, "BIGINT"), "DOUBLE"},
      {"INT", empty(), "INT"},
  };
  for (const Case& c : cases) {
    // The input n is present in each set although only one row refers to it, so that all rows can
    // share this construction.
    LocalFeatures lf = features({typed_input("v", c.type), typed_input("n", "BIGINT"),
                                 feature("x", "ROUND", {{"expr", id("v")}, {"digits", c.digits}})});
    EXPECT_EQ(inferred(lf, "x"), c.expected) << c.type;
  }
  // Both arguments are wrong here, a VARCHAR value and DOUBLE digits. The expected code names the
  // value, which pins the order of the checks: the expression is judged before the digits.
  LocalFeatures text = features({typed_input("v", "VARCHAR"), typed_input("d", "DOUBLE"),
                                 feature("x", "ROUND", {{"expr", id("v")}, {"digits", id("d")}})});
  EXPECT_EQ(infer_error(text, "x").code(), "ROUND-EXPR-NOT-NUMERIC");
  // With a numeric value the same DOUBLE digits are now reached and refused on their own.
  LocalFeatures dbl = features({typed_input("v", "DOUBLE"), typed_input("d", "DOUBLE"),
                                feature("x", "ROUND", {{"expr", id("v")}, {"digits", id("d")}})});
  EXPECT_EQ(infer_error(dbl, "x").code(), "ROUND-DIGITS-NOT-INTEGER");
}

// Builds a set holding just x, a cast of the given expression to the given type. It suits literals
// and NULL; a cast of a named value needs that value in the set as well, so such tests build their
// own.
LocalFeatures cast_set(const std::string& function, ExprPtr value, const std::string& target) {
  return features(
      {feature("x", function, {{"expr", std::move(value)}, {"as_type", type_of(target)}})});
}

TEST_F(InferenceRules, CastLiteralRange) {
  struct Case {
    const char* function;
    long long value;
    const char* target;
    bool refused;
  };
  // TINYINT runs from -128 to 127, and the rows sit on both sides of each end. UNSAFE_CAST gives
  // no way round the range check, while TRY_CAST accepts the same 300 and still has the type
  // TINYINT.
  const Case cases[] = {{"CAST", 300, "TINYINT", true},      {"UNSAFE_CAST", 300, "TINYINT", true},
                        {"TRY_CAST", 300, "TINYINT", false}, {"CAST", 127, "TINYINT", false},
                        {"CAST", 128, "TINYINT", true},      {"CAST", -128, "TINYINT", false},
                        {"CAST", -129, "TINYINT", true},     {"CAST", 40000, "SMALLINT", true}};
  for (const Case& c : cases) {
    LocalFeatures lf = cast_set(c.function, lit(c.value, "INT"), c.target);
    if (!c.refused) {
      EXPECT_EQ(inferred(lf, "x"), c.target);
      continue;
    }
    const auto e = infer_error(lf, "x");
    EXPECT_EQ(e.code(), "LITERAL-OUT-OF-RANGE");
    EXPECT_EQ(e.message(), "Literal " + std::to_string(c.value) + " does not fit the target type " +
                               c.target + " when defining feature x.");
  }
  // The literal stands behind the name c, and the range check still finds it, as the overflow
  // check does for arithmetic.
  LocalFeatures named =
      features({feature("c", "VALUE", {{"value", lit(300, "INT")}}),
                feature("x", "CAST", {{"expr", id("c")}, {"as_type", type_of("TINYINT")}})});
  EXPECT_EQ(infer_error(named, "x").code(), "LITERAL-OUT-OF-RANGE");
}

TEST_F(InferenceRules, CastPairs) {
  struct Case {
    const char* function;
    const char* source;
    const char* target;
    const char* code;  // empty: accepted with the target type
  };
  // Containers are judged by what they hold. ARRAY<VARCHAR> to ARRAY<ARRAY<BIGINT>> passes because
  // VARCHAR to ARRAY<BIGINT> does, while ARRAY<BIGINT> to ARRAY<ARRAY<BIGINT>> fails with the
  // scalar code, because the pair that fails is BIGINT to ARRAY<BIGINT>. The same happens inside a
  // ROW. Gaining or losing the #customer entity needs UNSAFE_CAST, but casting to the identical
  // entity type does not. BINARY to itself passes although VARCHAR to BINARY is refused.
  const Case cases[] = {
      {"CAST", "INT", "DECIMAL(10,2)", ""},
      {"CAST", "DECIMAL(18,4)", "DECIMAL(10,2)", ""},
      {"CAST", "VARCHAR", "DATE", ""},
      {"CAST", "ARRAY<BIGINT>", "JSON", ""},
      {"CAST", "ARRAY<BIGINT>", "ARRAY<VARCHAR>", ""},
      {"CAST", "VARCHAR", "ARRAY<BIGINT>", ""},
      {"CAST", "ARRAY<VARCHAR>", "ARRAY<ARRAY<BIGINT>>", ""},
      {"CAST", "BIGINT", "ARRAY<BIGINT>", "CAST-INVALID-PAIR-SCALAR"},
      {"CAST", "ARRAY<BIGINT>", "ARRAY<ARRAY<BIGINT>>", "CAST-INVALID-PAIR-SCALAR"},
      {"CAST", "ROW<a BIGINT>", "ROW<a ROW<b BIGINT>>", "CAST-INVALID-PAIR-SCALAR"},
      {"CAST", "ARRAY<BIGINT>", "VARCHAR", "CAST-INVALID-PAIR-ARRAY"},
      {"CAST", "ARRAY<ROW<a BIGINT>>", "ARRAY<BIGINT>", "CAST-INVALID-PAIR-ARRAY-OF-ROWS"},
      {"CAST", "ROW<a BIGINT>", "VARCHAR", "CAST-INVALID-PAIR-ROW"},
      {"CAST", "VARCHAR", "BINARY", "CAST-TYPE-NOT-SUPPORTED"},
      {"CAST", "BINARY", "BINARY", ""},
      {"CAST", "BIGINT", "UNSPECIFIED", "CAST-AS-TYPE-UNSPECIFIED"},
      {"CAST", "BIGINT#customer", "BIGINT", "CHANGE-ENTITY-TYPE-NEEDS-UNSAFE"},
      {"CAST", "BIGINT", "BIGINT#customer", "CHANGE-ENTITY-TYPE-NEEDS-UNSAFE"},
      {"UNSAFE_CAST", "BIGINT#customer", "DATE", ""},
      {"CAST", "BIGINT#customer", "BIGINT#customer", ""},
  };
  for (const Case& c : cases) {
    // The customer entity is part of each set so that type texts such as BIGINT#customer refer to
    // something defined there.
    LocalFeatures lf =
        features({typed_input("v", c.source), entity("customer"),
                  feature("x", c.function, {{"expr", id("v")}, {"as_type", type_of(c.target)}})});
    if (std::string(c.code).empty()) {
      // The target is parsed and written out again before comparing, so that the row's spelling of
      // the type need not match the serialized form letter for letter.
      EXPECT_EQ(inferred(lf, "x"), T(c.target)->serialize(lumora::shared::LanguageEnum::OMREL))
          << c.source << " -> " << c.target;
    } else {
      EXPECT_EQ(infer_error(lf, "x").code(), c.code) << c.source << " -> " << c.target;
    }
  }
  // An untyped NULL has no source type to pair with the target, yet the cast is accepted and takes
  // the target type. This is what the mixed-type messages advise with NULL::BIGINT.
  LocalFeatures untyped = cast_set("CAST", null_lit(), "BIGINT");
  EXPECT_EQ(inferred(untyped, "x"), "BIGINT");
}

TEST_F(InferenceRules, CastRefusalListsTheRegisteredTargets) {
  // The message lists the scalar targets registered for the source, in a fixed order. VARCHAR to
  // ARRAY<BIGINT> is accepted elsewhere in these tests but does not appear in the list.
  // Registering another conversion from VARCHAR, or reordering them, changes this text.
  LocalFeatures lf =
      features({typed_input("v", "VARCHAR"),
                feature("x", "CAST", {{"expr", id("v")}, {"as_type", type_of("BOOLEAN")}})});
  const auto e = infer_error(lf, "x");
  EXPECT_EQ(e.code(), "CAST-INVALID-PAIR-OTHER");
  EXPECT_EQ(
      e.message(),
      "CAST() only supports registered scalar conversion pairs; converting VARCHAR to BOOLEAN "
      "is not supported when defining feature x; for VARCHAR the compiler allows casting to "
      "DATE, TIMESTAMP, BITSTRING, DECIMAL, TINYINT, SMALLINT, INT, BIGINT, FLOAT, DOUBLE.");
  // With no registered target there is nothing to list, so the message ends in a different clause
  // instead of an empty list.
  LocalFeatures none =
      features({typed_input("v", "BOOLEAN"),
                feature("x", "CAST", {{"expr", id("v")}, {"as_type", type_of("BIGINT")}})});
  EXPECT_TRUE(infer_error(none, "x").message().ends_with(
      "; the compiler registers no CAST() conversions whose source type is BOOLEAN."));
}

TEST_F(InferenceRules, CastTargetMustBeCompileTime) {
  // The input t has the type TYPE, so its kind is right, but its value is not known while
  // compiling, and the result type of a cast must be. The message speaks of CAST() for TRY_CAST as
  // well.
  LocalFeatures lf =
      features({typed_input("v", "BIGINT"), typed_input("t", "TYPE"),
                feature("x", "TRY_CAST", {{"expr", id("v")}, {"as_type", id("t")}})});
  const auto e = infer_error(lf, "x");
  EXPECT_EQ(e.code(), "EVALUATION-KIND-NOT-COMPILE-TIME");
  EXPECT_TRUE(
      e.message().starts_with("In CAST(), parameter 'as_type' must be a compile-time type"));
}

TEST_F(InferenceRules, Comparisons) {
  LocalFeatures mixed = binary_set("LESS_THAN", "INT", "DOUBLE");
  // binary_set() leaves digits out. An empty value stands for a comparison written without a
  // precision.
  mixed.at("x").params.set("digits", empty());
  const auto e = infer_error(mixed, "x");
  EXPECT_EQ(e.code(), "COMPARISON-BINARY-TYPES-NOT-SAME");
  EXPECT_EQ(e.message(),
            "Comparison LESS_THAN() requires both operands to have the same type when "
            "defining feature x; got INT and DOUBLE.");

  // INT against DECIMAL passes where INT against DOUBLE did not: exact numeric types may be
  // compared with each other, but not with a floating one.
  LocalFeatures dec = binary_set("EQUALS", "INT", "DECIMAL(12,4)");
  dec.at("x").params.set("digits", empty());
  EXPECT_EQ(inferred(dec, "x"), "BOOLEAN");

  // Comparing two DOUBLE values without digits is allowed but leaves a warning. The warnings
  // gather in the fixture's context, so they have to be read after this inference has run.
  LocalFeatures doubles = binary_set("LESS_THAN", "DOUBLE", "DOUBLE");
  doubles.at("x").params.set("digits", empty());
  EXPECT_EQ(inferred(doubles, "x"), "BOOLEAN");
  const std::string warnings = context_.output_data.repr();
  EXPECT_NE(warnings.find("COMPARISON-DIGITS-DEFAULT-SQL"), std::string::npos);
  EXPECT_NE(warnings.find("Mention explicitly in the comparison <.N (e.g. <.3)"),
            std::string::npos);

  // Both values lie just outside what the rule accepts, one too large and one negative. A new set
  // is built for each, so that no result of the first run is left on the feature.
  for (long long digits : {16LL, -1LL}) {
    LocalFeatures out = binary_set("LESS_THAN", "DOUBLE", "DOUBLE");
    out.at("x").params.set("digits", lit(digits, "BIGINT"));
    EXPECT_EQ(infer_error(out, "x").code(), "COMPARISON-BINARY-DIGITS-OUT-OF-RANGE");
  }
  // Digits make sense for floating operands; on VARCHAR even a value within the range is refused,
  // because the parameter has to be empty there.
  LocalFeatures text = binary_set("EQUALS", "VARCHAR", "VARCHAR");
  text.at("x").params.set("digits", lit(3, "BIGINT"));
  EXPECT_EQ(infer_error(text, "x").code(), "COMPARISON-BINARY-DIGITS-NOT-EMPTY");
}

TEST_F(InferenceRules, ComparisonFamilies) {
  // Accepted and refused features share one set, so these checks rely on inference of one name not
  // failing over its broken neighbours. The same holds for the larger sets in the tests below.
  LocalFeatures lf = features({
      typed_input("i", "INT"),
      typed_input("b", "BIGINT"),
      typed_input("s", "VARCHAR"),
      typed_input("d", "DECIMAL(3,1)"),
      feature("g", "GREATEST_FN", {{"exprs", array({id("i"), id("b"), null_lit()})}}),
      feature("g1", "GREATEST_FN", {{"exprs", array({id("i")})}}),
      feature("gm", "GREATEST_FN", {{"exprs", array({id("i"), id("s")})}}),
      feature("c", "CLAMP", {{"low", id("d")}, {"high", id("d")}, {"value", id("i")}}),
      feature("n", "IS_NULL", {{"expr", id("i")}, {"type", type_of("BIGINT")}}),
      feature("btw", "BETWEEN",
              {{"expr", id("i")}, {"lower", id("s")}, {"upper", id("s")}, {"digits", empty()}}),
      feature("chain", "COMPARE_CHAIN",
              {{"left", id("i")},
               {"rights", array({id("b"), id("s")})},
               {"operators", array({text("LESS_THAN"), text("LESS_THAN")})},
               {"digits", array({})}}),
  });
  EXPECT_EQ(inferred(lf, "g"), "BIGINT");
  // The common type of INT and DECIMAL(3,1) needs 10 digits before the point and 1 after it, hence
  // DECIMAL(11,1). Unlike ADD there is no carry digit, since CLAMP returns one of its arguments.
  EXPECT_EQ(inferred(lf, "c"), "DECIMAL(11,1)");
  const auto few = infer_error(lf, "g1");
  EXPECT_EQ(few.code(), "COMPARISON-TOO-FEW-EXPRS");
  EXPECT_EQ(few.message(),
            "GREATEST() requires at least two arguments when defining feature g1; got 1.");
  EXPECT_EQ(infer_error(lf, "gm").code(), "OPERATOR-VARIADIC-MIXED-ARGUMENT-TYPES");
  // The type parameter says BIGINT while the expression is INT. Although the two can be compared,
  // a type stated explicitly must match exactly.
  EXPECT_EQ(infer_error(lf, "n").code(), "COMPARISON-EXPLICIT-TYPE-MISMATCH");
  EXPECT_EQ(infer_error(lf, "btw").code(), "COMPARISON-BETWEEN-TYPES-NOT-SAME");
  // A chain is checked link by link: i with b, then b with s. INT and BIGINT pass, so the refusal
  // names the second link, and positions count from 0.
  const auto chain = infer_error(lf, "chain");
  EXPECT_EQ(chain.code(), "COMPARISON-CHAIN-TYPES-NOT-SAME");
  EXPECT_NE(chain.message().find("pair at position 1 has BIGINT and VARCHAR (operator LESS_THAN)"),
            std::string::npos);
}

TEST_F(InferenceRules, Conditionals) {
  LocalFeatures lf = features({
      typed_input("c", "BOOLEAN"),
      typed_input("i", "INT"),
      typed_input("b", "BIGINT"),
      typed_input("s", "VARCHAR"),
      feature("case1", "CASE_WHEN",
              {{"when", array({id("c")})}, {"then", array({id("i")})}, {"else", id("b")}}),
      feature(
          "case_null", "CASE_WHEN",
          {{"when", array({id("c")})}, {"then", array({lit(1, "BIGINT")})}, {"else", null_lit()}}),
      feature("case_len", "CASE_WHEN",
              {{"when", array({id("c"), id("c")})},
               {"then", array({id("i"), id("i"), id("i")})},
               {"else", empty()}}),
      feature("if1", "IF",
              {{"condition", id("i")}, {"true_value", id("i")}, {"false_value", empty()}}),
      feature("co", "COALESCE_FN", {{"values", array({null_lit(), id("i"), id("b")})}}),
      feature("co_null", "COALESCE_FN", {{"values", array({null_lit()})}}),
      feature("nif", "NULLIF", {{"expr", id("b")}, {"value", null_lit()}}),
  });
  // Integer branches of different width are brought to the wider type, so INT and BIGINT give
  // BIGINT.
  EXPECT_EQ(inferred(lf, "case1"), "BIGINT");
  // An untyped NULL counts as a type of its own in CASE WHEN and is not absorbed by the other
  // branches. The message therefore adds how to cast it.
  const auto mixed = infer_error(lf, "case_null");
  EXPECT_EQ(mixed.code(), "CASE-WHEN-MIXED-TYPES");
  EXPECT_EQ(mixed.message(),
            "CASE WHEN branches must all have the same type when defining feature case_null: "
            "['BIGINT', 'UNSPECIFIED'] Untyped NULL literals are UNSPECIFIED; cast them to match "
            "the other branches (for example NULL::BIGINT).");
  EXPECT_TRUE(infer_error(lf, "case_len").message().ends_with(" (got 2 when vs 3 then)."));
  EXPECT_EQ(infer_error(lf, "if1").message(),
            "IF() condition must be BOOLEAN when defining feature if1; got INT.");
  // COALESCE, unlike CASE WHEN, passes over untyped NULLs and takes the common type of the rest.
  // With nothing but NULLs there is no type to take, and the result stays UNSPECIFIED.
  EXPECT_EQ(inferred(lf, "co"), "BIGINT");
  EXPECT_EQ(inferred(lf, "co_null"), "UNSPECIFIED");
  // NULLIF is strict as well: BIGINT against an untyped NULL is a mismatch.
  EXPECT_TRUE(infer_error(lf, "nif").message().starts_with(
      "NULLIF() expr and value must have the same type: "));
}

TEST_F(InferenceRules, Constructors) {
  LocalFeatures lf = features({
      typed_input("i", "INT"),
      typed_input("b", "BIGINT"),
      typed_input("s", "VARCHAR"),
      typed_input("UNNAMED_FEATURE_1AB2CD", "BIGINT"),
      feature("arr", "ARRAY_CONSTRUCTOR", {{"expressions", array({id("i"), id("b")})}}),
      feature("arr0", "ARRAY_CONSTRUCTOR", {{"expressions", array({})}}),
      feature("mixed", "ARRAY_CONSTRUCTOR", {{"expressions", array({id("b"), id("s")})}}),
      feature("with_null", "ARRAY_CONSTRUCTOR", {{"expressions", array({null_lit(), id("b")})}}),
      feature(
          "row", "ROW_CONSTRUCTOR",
          {{"expressions", array({id("b"), id("s")})}, {"fields", array({text("a"), text("b")})}}),
      feature("dup", "ROW_CONSTRUCTOR",
              {{"expressions", array({id("b"), id("s"), id("i"), id("b")})},
               {"fields", array({text("b"), text("a"), text("b"), text("a")})}}),
      // Fields without a written name: a named value names its field, a generated one not.
      feature("bare", "ROW_CONSTRUCTOR",
              {{"expressions", array({id("UNNAMED_FEATURE_1AB2CD"), id("s")})},
               {"fields", array({null_lit(), null_lit()})}}),
  });
  // The generated name is replaced by field_ and its position counted from 1, while s gives its
  // own name to the second field. A generated name showing up in the type would make it depend on
  // how the feature was numbered.
  EXPECT_EQ(inferred(lf, "bare"), "ROW<field_1 BIGINT, s VARCHAR>");
  EXPECT_EQ(inferred(lf, "arr"), "ARRAY<BIGINT>");
  // An empty array is accepted without an element type, whereas a NULL beside a BIGINT element is
  // refused below.
  EXPECT_EQ(inferred(lf, "arr0"), "ARRAY<UNSPECIFIED>");
  EXPECT_EQ(inferred(lf, "row"), "ROW<a BIGINT, b VARCHAR>");
  const auto mixed = infer_error(lf, "mixed");
  EXPECT_EQ(mixed.code(), "ARRAY-CONSTRUCTOR-MIXED-TYPES");
  EXPECT_EQ(mixed.message(),
            "Array constructor elements must share the same type family when defining feature "
            "mixed: ['BIGINT', 'VARCHAR']");
  EXPECT_TRUE(infer_error(lf, "with_null")
                  .message()
                  .ends_with("['UNSPECIFIED', 'BIGINT'] Untyped NULL literals are UNSPECIFIED; "
                             "cast them to match the "
                             "other branches (for example NULL::BIGINT)."));
  // The names were repeated in the order b, a but are reported as a, b, so the list is sorted and
  // does not depend on how the fields were written.
  EXPECT_EQ(infer_error(lf, "dup").message(),
            "ROW() field names must be unique when defining feature dup; duplicated: a, b.");
}

TEST_F(InferenceRules, AggregatesAndWindows) {
  LocalFeatures lf = features({
      typed_input("d", "DECIMAL(10,2)"),
      typed_input("i", "INT"),
      typed_input("s", "VARCHAR"),
      typed_input("w", "BIGINT"),
      typed_input("f", "DOUBLE"),
      feature(
          "sum_d", "AGG_SUM",
          {{"expr", id("d")}, {"group_by", empty()}, {"where", empty()}, {"is_distinct", empty()}}),
      feature(
          "sum_i", "AGG_SUM",
          {{"expr", id("i")}, {"group_by", empty()}, {"where", empty()}, {"is_distinct", empty()}}),
      feature(
          "sum_s", "AGG_SUM",
          {{"expr", id("s")}, {"group_by", empty()}, {"where", empty()}, {"is_distinct", empty()}}),
      feature(
          "sum_where", "AGG_SUM",
          {{"expr", id("i")}, {"group_by", empty()}, {"where", id("i")}, {"is_distinct", empty()}}),
      feature("sum_dbl_key", "AGG_SUM",
              {{"expr", id("i")},
               {"group_by", array({id("f")})},
               {"where", empty()},
               {"is_distinct", empty()}}),
      feature("count_distinct", "AGG_COUNT",
              {{"expr", empty()},
               {"group_by", empty()},
               {"where", empty()},
               {"is_distinct", lumora::datamodel::Expression::LiteralBoolean(true)}}),
      feature("corr", "AGG_CORR",
              {{"expr_x", id("w")},
               {"expr_y", id("f")},
               {"group_by", empty()},
               {"where", empty()},
               {"is_distinct", empty()}}),
      feature("lag", "WF_LAG",
              {{"expressions", array({})},
               {"partition_by", empty()},
               {"where", empty()},
               {"predicate_kind", empty()},
               {"is_distinct", empty()}}),
      feature("rn", "WF_ROW_NUMBER",
              {{"expressions", array({})},
               {"partition_by", empty()},
               {"where", empty()},
               {"predicate_kind", empty()},
               {"is_distinct", empty()}}),
      feature("wmax", "WF_MAX",
              {{"expressions", array({id("w"), id("w")})},
               {"partition_by", empty()},
               {"where", empty()},
               {"predicate_kind", empty()},
               {"is_distinct", empty()}}),
      feature("rn_filter", "WF_ROW_NUMBER",
              {{"expressions", array({})},
               {"partition_by", empty()},
               {"where", empty()},
               {"predicate_kind", text("FILTER")},
               {"is_distinct", empty()}}),
  });
  // A sum outgrows its input, so DECIMAL(10,2) is widened to the full 38 digits with its scale
  // kept, and INT becomes BIGINT.
  EXPECT_EQ(inferred(lf, "sum_d"), "DECIMAL(38,2)");
  EXPECT_EQ(inferred(lf, "sum_i"), "BIGINT");
  EXPECT_EQ(inferred(lf, "corr"), "DOUBLE");
  EXPECT_EQ(inferred(lf, "rn"), "BIGINT");
  // The two expressions are BIGINT, and the window function returns an array of that type.
  // WF_ROW_NUMBER takes no expressions and gives a plain BIGINT, while WF_LAG with none is
  // refused.
  EXPECT_EQ(inferred(lf, "wmax"), "ARRAY<BIGINT>");
  EXPECT_EQ(infer_error(lf, "sum_s").message(),
            "The aggregate function AGG_SUM used when defining feature sum_s requires a numeric "
            "argument; got VARCHAR.");
  EXPECT_EQ(infer_error(lf, "sum_where").code(), "AGGREGATE-WHERE-NOT-BOOLEAN_2");
  // The message names the key f rather than the aggregated expression, because the fault lies in
  // the grouping; the summed INT would be fine by itself.
  EXPECT_EQ(infer_error(lf, "sum_dbl_key").message(),
            "Cannot use feature f as a GROUP BY key when defining feature sum_dbl_key: DOUBLE is "
            "not allowed for grouping keys.");
  // COUNT may go without an expression, but DISTINCT then has nothing to tell apart, so the
  // combination is refused.
  EXPECT_EQ(infer_error(lf, "count_distinct").code(), "AGGREGATE-COUNT-DISTINCT-NEEDS-EXPR");
  EXPECT_EQ(infer_error(lf, "lag").code(), "WINDOW-EXPRESSIONS-REQUIRED");
  // The same function is accepted above without a predicate kind; FILTER is what makes it fail, as
  // ROW_NUMBER is not an aggregate.
  EXPECT_EQ(infer_error(lf, "rn_filter").code(), "WINDOW-FILTER-NON-AGGREGATE-2");
}

TEST_F(InferenceRules, SimpleFunctionsAndSources) {
  LocalFeatures lf = features({
      typed_input("i", "INT"),
      typed_input("dt", "DATE"),
      feature("v", "VALUE", {{"value", id("i")}}),
      feature("nul", "NULL", {{"type", empty()}}),
      feature("nul_date", "NULL", {{"type", type_of("DATE")}}),
      feature("seq", "SEQUENCE", {{"start", id("i")}, {"stop", id("i")}, {"step", empty()}}),
      feature("seq_nostop", "SEQUENCE", {{"start", id("i")}, {"stop", empty()}, {"step", empty()}}),
      feature("seq_date", "SEQUENCE", {{"start", id("dt")}, {"stop", id("dt")}, {"step", id("i")}}),
      // Bounds of another kind than the start: the databases' series functions refuse them.
      typed_input("s", "VARCHAR"),
      feature("seq_text_stop", "SEQUENCE",
              {{"start", id("i")}, {"stop", id("s")}, {"step", empty()}}),
      feature("seq_text_step", "SEQUENCE",
              {{"start", id("i")}, {"stop", id("i")}, {"step", id("s")}}),
      feature("seq_date_int_stop", "SEQUENCE",
              {{"start", id("dt")}, {"stop", id("i")}, {"step", empty()}}),
      feature("seq_text_start", "SEQUENCE",
              {{"start", id("s")}, {"stop", id("i")}, {"step", empty()}}),
      feature("seq_null_stop", "SEQUENCE",
              {{"start", id("i")}, {"stop", null_lit()}, {"step", empty()}}),
      feature("http", "SOURCE_HTTP"),
      feature("neg", "UNARY_MINUS", {{"expr", null_lit()}}),
  });
  EXPECT_EQ(inferred(lf, "v"), "INT");
  EXPECT_EQ(inferred(lf, "nul"), "UNSPECIFIED");
  EXPECT_EQ(inferred(lf, "nul_date"), "DATE");
  EXPECT_EQ(inferred(lf, "seq"), "ARRAY<INT>");
  EXPECT_EQ(inferred(lf, "http"), "HTTPSOURCE");
  // Negating an untyped NULL passes its lack of a type on instead of refusing it.
  EXPECT_EQ(inferred(lf, "neg"), "UNSPECIFIED");
  // An omitted stop differs from a NULL one: empty() is refused here, while null_lit() is accepted
  // at the end of this test.
  EXPECT_EQ(infer_error(lf, "seq_nostop").code(), "SEQUENCE-STOP-EMPTY");
  // The kind of the start decides what the other bounds may be: a DATE start asks for an INTERVAL
  // step, an INT start for an integer stop and step.
  EXPECT_EQ(infer_error(lf, "seq_date").message(),
            "SEQUENCE() requires an INTERVAL step when start is a DATE or TIMESTAMP when defining "
            "feature seq_date; got INT.");
  EXPECT_EQ(infer_error(lf, "seq_text_stop").message(),
            "SEQUENCE() requires an integer stop when start is INT when defining feature "
            "seq_text_stop; got VARCHAR.");
  EXPECT_EQ(infer_error(lf, "seq_text_step").message(),
            "SEQUENCE() requires an integer step when start is INT when defining feature "
            "seq_text_step; got VARCHAR.");
  EXPECT_EQ(infer_error(lf, "seq_date_int_stop").message(),
            "SEQUENCE() requires a DATE or TIMESTAMP stop when start is DATE when defining feature "
            "seq_date_int_stop; got INT.");
  EXPECT_EQ(infer_error(lf, "seq_text_start").message(),
            "SEQUENCE() requires a number, DATE or TIMESTAMP start when defining feature "
            "seq_text_start; got VARCHAR.");
  // The untyped NULL has no kind that could clash with the INT start, so the element type comes
  // from the start alone.
  EXPECT_EQ(inferred(lf, "seq_null_stop"), "ARRAY<INT>");
}

// The row of a source's bound features takes each field's type from the catalogue's feature
// of its name: the one given last under a repeated name. A name the catalogue lacks is looked
// up as a feature lookup does, and its refusal lists the catalogue's names.
TEST_F(InferenceRules, ExternalWithBindingsReadsTheCatalogue) {
  // Makes a feature that carries its type with it as a literal, in contrast to id(), which refers
  // to one by name. The catalogue entries are given this way, so they need not be local features
  // of the set.
  const auto typed = [](const std::string& name, const std::string& type) {
    Feature f = feature(name, "INPUT");
    f.feature_type = T(type);
    return lumora::datamodel::Expression::LiteralFeature(std::move(f));
  };
  LocalFeatures lf = features({
      feature("x", "EXTERNAL_WITH_BINDINGS",
              {{"features", array({id("b"), typed("a", "INT")})},
               {"catalog", array({typed("a", "INT"), typed("b", "BIGINT"), typed("a", "DATE")})}}),
      feature("missing", "EXTERNAL_WITH_BINDINGS",
              {{"features", array({id("b"), id("c")})},
               {"catalog", array({typed("a", "INT"), typed("b", "BIGINT")})}}),
  });
  // The rule is called directly, so the answer is the row type it computes from the two lists.
  inf::InferenceContext ctx("x", "EXTERNAL_WITH_BINDINGS", lf.at("x"), lf,
                            lumora::shared::LanguageEnum::DUCKDB);
  const inf::RuleResult answer = inf::rules::_infer_external_with_bindings(ctx);
  // Stops the test when the rule gives no answer, since the next line reads the type through it.
  ASSERT_TRUE(answer);
  // Field order follows the features list, b before a. The bound feature a says INT about itself,
  // but the catalogue's last a is a DATE, and that one wins.
  EXPECT_EQ(inf::type_text(answer->first), "ROW<b BIGINT, a DATE>");
  inf::InferenceContext missing("missing", "EXTERNAL_WITH_BINDINGS", lf.at("missing"), lf,
                                lumora::shared::LanguageEnum::DUCKDB);
  try {
    inf::rules::_infer_external_with_bindings(missing);
    // Reached only if the call returns. Without it a missing refusal would pass unnoticed, because
    // the expectations stand in the catch block.
    ADD_FAILURE() << "no refusal of a name the catalogue lacks";
  } catch (const lumora::shared::UserException& e) {
    EXPECT_EQ(e.code(), "REGISTRY-FEATURE-NOT-FOUND");
    EXPECT_NE(e.message().find("available local features: a, b"), std::string::npos) << e.message();
  }
}

// The driver finds a function's facts by the slot of its name among those met lately on the
// thread: a name sharing another's slot gets its own record (its own rule) all the same.
TEST_F(InferenceRules, FunctionsMetInOneSlotKeepTheirOwnFacts) {
  // The test means something only while the two names collide among 64 slots. If the hash or the
  // names change, this stops the test rather than letting it pass without a collision.
  ASSERT_EQ(lumora::shared::recent_slot("TWIN_AI", 64), lumora::shared::recent_slot("TWIN_BI", 64));
  // The second round meets the names again after each has already claimed the slot, so a record
  // left there by the other function is covered as well as a first lookup.
  for (int run = 0; run < 2; ++run) {
    LocalFeatures lf =
        features({typed_input("i", "INT"), feature("a", "TWIN_AI", {{"type", type_of("DATE")}}),
                  feature("b", "TWIN_BI", {{"value", id("i")}})});
    // The two functions read different parameters and give different types, so using the wrong
    // record would show in the result.
    EXPECT_EQ(inferred(lf, "a"), "DATE");
    EXPECT_EQ(inferred(lf, "b"), "INT");
    EXPECT_EQ(*lf.at("b").signature, "TWIN_BI.custom.INT");
  }
}

TEST_F(InferenceRules, CalendarFormatAndRowParts) {
  LocalFeatures lf = features({
      typed_input("d", "DATE"),
      typed_input("ts", "TIMESTAMP"),
      typed_input("tz", "TIMESTAMPTZ"),
      typed_input("iv", "INTERVAL"),
      typed_input("s", "VARCHAR"),
      typed_input("arr", "ARRAY<BIGINT>"),
      typed_input("ymd", "ROW<day BIGINT, month BIGINT, year BIGINT>"),
      typed_input("ym_hour", "ROW<year BIGINT, month BIGINT, hour BIGINT>"),
      typed_input("stamp_row",
                  "ROW<year BIGINT, month BIGINT, day BIGINT, hour BIGINT, minute BIGINT, second "
                  "BIGINT, microsecond BIGINT>"),
      feature("last", "LAST_DAY_OF", {{"date", id("d")}, {"unit", text(" Quarter ")}}),
      feature("last_day", "LAST_DAY_OF", {{"date", id("d")}, {"unit", text("day")}}),
      feature("days_week", "DAYS_IN", {{"date", id("d")}, {"unit", text("week")}}),
      feature("seq", "DATE_SEQUENCE",
              {{"start", id("d")}, {"interval", id("iv")}, {"count", lit(3, "INT")}}),
      feature("local", "UTC_TO_LOCAL", {{"timestamp", id("ts")}, {"timezone", id("s")}}),
      feature("local_tz", "UTC_TO_LOCAL", {{"timestamp", id("tz")}, {"timezone", id("s")}}),
      feature("fmt", "FORMAT_FN",
              {{"format_string", id("s")}, {"values", array({id("d"), id("s")})}}),
      feature("fmt_arr", "FORMAT_FN",
              {{"format_string", id("s")}, {"values", array({id("s"), id("arr")})}}),
      feature("base10", "TO_BASE", {{"expr", lit(5, "BIGINT")}, {"base", lit(10, "BIGINT")}}),
      feature("date", "MAKE_DATE", {{"row", id("ymd")}}),
      feature("date_bad", "MAKE_DATE", {{"row", id("ym_hour")}}),
      feature("stamp", "MAKE_TIMESTAMP", {{"row", id("stamp_row")}}),
  });
  // The unit is trimmed and compared without regard to case, so " Quarter " is accepted. The
  // refusal below prints 'DAY' for "day", the normalized form.
  EXPECT_EQ(inferred(lf, "last"), "TIMESTAMP");
  EXPECT_TRUE(infer_error(lf, "last_day").message().ends_with("; got 'DAY'."));
  EXPECT_EQ(infer_error(lf, "days_week").code(), "DAYS-IN-UNIT-NOT-ALLOWED");
  // The elements are TIMESTAMP although the start is a DATE; LAST_DAY_OF also turns a DATE into a
  // TIMESTAMP.
  EXPECT_EQ(inferred(lf, "seq"), "ARRAY<TIMESTAMP>");
  // The input has to be a plain TIMESTAMP and the result is a TIMESTAMPTZ. A value that already
  // has a zone is refused, so the function cannot be applied twice in a row.
  EXPECT_EQ(inferred(lf, "local"), "TIMESTAMPTZ");
  EXPECT_EQ(infer_error(lf, "local_tz").code(), "UTC-TO-LOCAL-TS-TYPE");
  EXPECT_EQ(inferred(lf, "fmt"), "VARCHAR");
  EXPECT_EQ(infer_error(lf, "fmt_arr").code(), "FORMAT-VALUE-ARGS-MUST-BE-SCALAR");
  EXPECT_EQ(inferred(lf, "base10"), "VARCHAR");
  // The row lists day, month, year, so fields are matched by name and not by position.
  EXPECT_EQ(inferred(lf, "date"), "DATE");
  EXPECT_EQ(inferred(lf, "stamp"), "TIMESTAMP");
  // The required names stand in calendar order, but those received are sorted: the row was
  // declared as year, month, hour and is reported as hour, month, year.
  EXPECT_EQ(infer_error(lf, "date_bad").message(),
            "MAKE_DATE() requires the ROW argument to use exactly these field names: year, month, "
            "day; got hour, month, year when defining feature date_bad. Missing: day. Unexpected: "
            "hour.");
  LocalFeatures bq = features(
      {feature("x", "TO_BASE", {{"expr", lit(5, "BIGINT")}, {"base", lit(10, "BIGINT")}})});
  // The target must be set before inference, because the same TO_BASE call with radix 10 was
  // accepted above and is refused only for BigQuery.
  bq.set_compilation_target(lumora::shared::LanguageEnum::BIGQUERY);
  EXPECT_EQ(infer_error(bq, "x").message(),
            "TO_BASE() radix must be 2, 8, or 16 on BigQuery when defining feature x; got 10.");
}

}  // namespace
