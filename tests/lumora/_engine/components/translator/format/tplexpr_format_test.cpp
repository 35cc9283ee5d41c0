// The expression formatter over hand-made feature sets: node kinds, literals and names,
// inlined anonymous features with their comments, display forms, parentheses, chains and
// calls, and the comments written inside calls.
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumora/_engine/components/registry/features.hpp"
#include "format_fixture.hpp"

namespace {

namespace dm = lumora::datamodel;
using namespace lumora::format;
using namespace format_test;
using dm::ExprPtr;
using lumora::shared::ChainingOperatorEnum;
using lumora::shared::StylisticFormEnum;
using pycompat::Value;
using translator_test::code_of;

class TplexprFormat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { format_test::register_test_hooks(); }
};

TEST_F(TplexprFormat, NodeKinds) {
  Set s;
  EXPECT_EQ(code_of([&] { s.print(nullptr); }), "FORMAT-TPLEXPR-MUST-BE-AN-EXPR");
  EXPECT_EQ(code_of([&] { s.print(dm::RowExpr({num(1)})); }),
            "FORMAT-TPLEXPR-LITERAL-OR-IDENTIFIER-REQUIRED");
  EXPECT_EQ(s.print(dm::Expression::Empty()), "");
  EXPECT_EQ(s.print(dm::ArrayExpr({num(1), num(2), num(3)})), "ARRAY[1, 2, 3]");
  // An array without elements is still an array, never the empty document.
  EXPECT_EQ(s.print(dm::ArrayExpr({})), "ARRAY[]");
  EXPECT_EQ(s.print(dm::ArrayExpr({str("aaaa"), str("bbbb")}), false, 12),
            "ARRAY[\n    'aaaa',\n    'bbbb'\n]");
}

TEST_F(TplexprFormat, NamesAndInlinedFeatures) {
  Set s;
  s.value("A", num(1));
  s.value("UNNAMED_FEATURE_1", num(2));
  s.value("Q", num(3)).stylistic_details = Value::dict({{Value("quoted"), Value(true)}});
  // A name that is no feature prints as a name, even with an anonymous prefix.
  EXPECT_EQ(s.print(id("UNNAMED_FEATURE_9")), "UNNAMED_FEATURE_9");
  EXPECT_EQ(s.print(id("A")), "A");
  EXPECT_EQ(s.print(id("A"), true), "1");
  EXPECT_EQ(s.print(id("UNNAMED_FEATURE_1")), "2");
  // The feature's own quoting reaches a node without details; the node is not changed.
  const ExprPtr q = id("Q");
  EXPECT_EQ(s.print(q), "\"Q\"");
  EXPECT_TRUE(q->stylistic_details().is_none());
  FormatOptions lower;
  lower.lowercase_identifiers = true;
  EXPECT_EQ(s.print(q, false, 80, lower), "\"q\"");
}

TEST_F(TplexprFormat, CommentsOfAnInlinedFeature) {
  Set s;
  dm::Feature& f = s.value("UNNAMED_FEATURE_1", num(2));
  f.meta = Value::dict(
      {{Value("leading_comments"), list_of({"[UNRECOGNIZED]-- gone", "-- dash", "plain"})},
       {Value("trailing_comments"), list_of({"-- after", "block"})}});
  EXPECT_EQ(s.print(id("UNNAMED_FEATURE_1")), "/* dash */ /* plain */ 2 -- after\n/* block */");
  FormatOptions strip;
  strip.strip_inline_comments = true;
  EXPECT_EQ(s.print(id("UNNAMED_FEATURE_1"), false, 80, strip), "2");
  EXPECT_EQ(s.print(id("UNNAMED_FEATURE_1"), true), "2");
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"-- x", "/* x */"}, {"--x", "/* x */"}, {"/* kept */", "/* kept */"}, {"y", "/* y */"}})
    EXPECT_EQ(to_block_comment(in), out) << in;
}

TEST_F(TplexprFormat, Literals) {
  Set s;
  const auto with_details = [](ExprPtr e, Value details) {
    return e->with_stylistic_details(std::move(details));
  };
  const auto details = [](const char* key, const char* value) {
    return Value::dict({{Value(key), Value(value)}});
  };
  EXPECT_EQ(s.print(with_details(str("a''b"), details("quote_style", "BACKTICK"))), "`a'b`");
  EXPECT_EQ(s.print(with_details(dm::LiteralExpr(dm::make_scalar("DOUBLE"), Value(1500.0)),
                                 details("literal_text", "1.5E3"))),
            "1.5e3");
  EXPECT_EQ(s.print(with_details(num(12), details("literal_text", "0012"))), "0012");
  EXPECT_EQ(s.print(with_details(num(12), details("literal_text", ""))), "12");
  const ExprPtr column = dm::LiteralExpr(dm::make_scalar("SQLCOLUMN"), Value("MyCol"));
  FormatOptions lower;
  lower.lowercase_identifiers = true;
  EXPECT_EQ(s.print(column, false, 80, lower), "mycol");
  EXPECT_NE(s.print(column), "mycol");
  // A query literal that is not re-formatted prints line by line at the current indentation.
  FormatOptions plain;
  plain.format_nested_queries = false;
  EXPECT_EQ(pretty_print(concat(
                text("x := "),
                indent(tplexpr_format(
                    &s.lf, dm::LiteralExpr(dm::make_scalar("QUERY"), Value("  SELECT a\nFROM t  ")),
                    false, CTX_ROOT, plain)))),
            "x := SELECT a\n    FROM t");
  // From depth 3 on a query literal is an ordinary literal.
  EXPECT_EQ(format_query_literal("SELECT 1", 80, kMaxNestedFormatDepth), std::nullopt);
  EXPECT_EQ(format_query_literal("   ", 80, 0), std::nullopt);
}

TEST_F(TplexprFormat, QuotingAndLines) {
  struct Case {
    Value details;
    bool lowercase;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {Value(), false, "Ab"},
      {Value::dict({{Value("quote_style"), Value("BACKTICK")}}), false, "`Ab`"},
      {Value::dict({{Value("quoted"), Value(true)}}), true, "\"ab\""},
      {Value::dict({{Value("quote_style"), Value("DOUBLE_QUOTE")}}), false, "\"Ab\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pretty_print(quote_identifier("Ab", c.details, c.lowercase)), c.expected);
  // A double quote inside the name is doubled, so that the text reads back as the name.
  EXPECT_EQ(pretty_print(quote_identifier(
                "a\"b", Value::dict({{Value("quote_style"), Value("DOUBLE_QUOTE")}}))),
            "\"a\"\"b\"");
  EXPECT_EQ(pretty_print(multiline_text("a\n\nb")), "a\n\nb");
  EXPECT_EQ(multiline_text("one line"), text("one line"));
}

// Operators print through their hooks with parentheses exactly where the tree needs them.
TEST_F(TplexprFormat, ParenthesesFollowTheTree) {
  Set s;
  const auto op = [&](const std::string& name, const std::string& function, ExprPtr a, ExprPtr b) {
    s.add(name, function, {{"expr1", std::move(a)}, {"expr2", std::move(b)}},
          StylisticFormEnum::OPERATOR);
  };
  op("UNNAMED_FEATURE_S1", "SUBTRACT", id("B"), id("C"));
  op("R1", "SUBTRACT", id("A"), id("UNNAMED_FEATURE_S1"));
  op("UNNAMED_FEATURE_S2", "SUBTRACT", id("A"), id("B"));
  op("R2", "SUBTRACT", id("UNNAMED_FEATURE_S2"), id("C"));
  op("UNNAMED_FEATURE_A1", "ADD", id("A"), id("B"));
  op("R3", "MULTIPLY", id("UNNAMED_FEATURE_A1"), id("C"));
  op("UNNAMED_FEATURE_M1", "MULTIPLY", id("B"), id("C"));
  op("R4", "ADD", id("A"), id("UNNAMED_FEATURE_M1"));
  EXPECT_EQ(s.formula("R1"), "A - (B - C)");
  EXPECT_EQ(s.formula("R2"), "A - B - C");
  EXPECT_EQ(s.formula("R3"), "(A + B) * C");
  EXPECT_EQ(s.formula("R4"), "A + B * C");
  // A call of a function without a written form still goes through its hook.
  s.add("R5", "ADD", {{"expr1", id("A")}, {"expr2", id("B")}});
  EXPECT_EQ(s.formula("R5"), "A + B");
}

TEST_F(TplexprFormat, DisplayForms) {
  Set s;
  s.add("PLAIN", "ADD", {{"expr1", id("A")}, {"expr2", id("B")}}, StylisticFormEnum::FUNCTION);
  s.add("SPELLED", "ADD", {{"expr1", id("A")}, {"expr2", id("B")}}, StylisticFormEnum::FUNCTION)
      .stylistic_details = Value::dict({{Value("original_function_name"), Value("plus")}});
  s.add("CHAINED", "ADD", {{"expr1", id("A")}, {"expr2", id("B")}},
        StylisticFormEnum::CHAINED_FUNCTION);
  s.add("KEYWORD", "ABS", {{"expr", id("A")}}, StylisticFormEnum::KEYWORD);
  s.add("NOFORM", "ABS", {{"expr", id("A")}});
  s.add("ALIASED", "ALIAS", {{"feature", id("A")}});
  // A call written as a function stays one, hook or not; a chain of a skipped hook is a chain.
  EXPECT_EQ(s.formula("PLAIN"), "ADD(A, B)");
  EXPECT_EQ(s.formula("SPELLED"), "plus(A, B)");
  EXPECT_EQ(s.formula("CHAINED"), "A.ADD(B)");
  EXPECT_EQ(s.formula("NOFORM"), "ABS(A)");
  EXPECT_EQ(s.formula("ALIASED"), "A");
  EXPECT_EQ(
      error_of([&] { s.formula("KEYWORD"); }),
      std::make_pair(std::string("FORMAT-TPLEXPR-FORMATTING-FUNCTION-MISSING"),
                     std::string("Function 'ABS' has stylistic_form=KEYWORD but no "
                                 "formatting_function \u2014 add one to its FunctionConfig")));
}

TEST_F(TplexprFormat, HooksGetTheirDetailsOnlyWhenTheyReadThem) {
  Set s;
  std::vector<std::string> seen;
  const auto record = [&seen](const Recurse&, const ParamFn&, const NonEmptyFn&,
                              const dm::LocalFeatures*, auto, auto, const Value& details) {
    seen.push_back(details.repr());
    return text("ROUNDED");
  };
  dm::Feature& f = s.add("R", "ROUND", {{"expr", id("A")}, {"digits", num(1)}});
  f.stylistic_details = Value::dict({{Value("k"), Value(1)}});
  f.meta = Value::dict(
      {{Value("inline_operand_comments"), Value::dict({{Value("expr"), list_of({"-- c"})}})}});
  {
    const HookOverride plain("ROUND", record, false);
    EXPECT_EQ(s.formula("R"), "ROUNDED");
  }
  {
    const HookOverride reading("ROUND", record, true);
    EXPECT_EQ(s.formula("R"), "ROUNDED");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "None", "{'k': 1, 'inline_operand_comments': {'expr': ['-- c']}}"}));
  // The operand comments went into a copy: the feature's own details are unchanged.
  EXPECT_EQ(f.stylistic_details.repr(), "{'k': 1}");
}

TEST_F(TplexprFormat, Chains) {
  Set s;
  const auto chained = [&](const std::string& name, const std::string& function,
                           std::vector<std::pair<std::string, ExprPtr>> params,
                           std::optional<ChainingOperatorEnum> op = std::nullopt) {
    s.add(name, function, std::move(params), StylisticFormEnum::CHAINED_FUNCTION)
        .chaining_operator = op;
    return s.formula(name);
  };
  EXPECT_EQ(
      chained("C1", "ROUND", {{"expr", id("A")}, {"digits", num(2)}}, ChainingOperatorEnum::ARROW),
      "A -> ROUND(2)");
  EXPECT_EQ(
      chained("C2", "ROUND", {{"expr", id("A")}, {"digits", num(2)}}, ChainingOperatorEnum::PIPE),
      "A |> ROUND(2)");
  EXPECT_EQ(chained("C3", "ABS", {{"expr", id("A")}}), "A.ABS()");
  EXPECT_EQ(chained("C4", "CONCAT_FN", {{"exprs", dm::ArrayExpr({str("a"), str("b"), str("c")})}}),
            "'a'.CONCAT('b', 'c')");
  EXPECT_EQ(chained("C5", "CONCAT_FN", {{"exprs", dm::ArrayExpr({str("a")})}}), "'a'.CONCAT()");
  // Not an array: the general chain with the parameter as its base.
  EXPECT_EQ(chained("C6", "CONCAT_FN", {{"exprs", id("A")}}), "A.CONCAT()");
  // The array forms show the variadic name: COALESCE's first value is the base, FORMAT's base
  // is its format string.
  EXPECT_EQ(chained("C8", "COALESCE_FN", {{"values", dm::ArrayExpr({id("A"), id("B")})}}),
            "A.COALESCE(B)");
  EXPECT_EQ(chained("C9", "FORMAT_FN",
                    {{"format_string", str("n=%s")}, {"values", dm::ArrayExpr({str("7")})}}),
            "'n=%s'.FORMAT('7')");
  // A function without positions prints its name alone.
  EXPECT_EQ(chained("C7", "NOT_A_FUNCTION", {{"x", id("A")}}), "NOT_A_FUNCTION()");
  // TRANSFORM: the inner query and its WITH clauses; a missing parameter loses them.
  EXPECT_EQ(chained("T1", "TRANSFORM",
                    {{"from", id("A")},
                     {"raw_query", str("q")},
                     {"by", dm::Expression::Empty()},
                     {"imports", id("B")},
                     {"method", dm::Expression::Empty()}}),
            "A.TRANSFORM('q') WITH (IMPORT = B)");
  EXPECT_EQ(chained("T2", "TRANSFORM", {{"from", id("A")}}), "A.TRANSFORM()");
  EXPECT_EQ(display_function_name("a.b"), "\"a.b\"");
  EXPECT_EQ(display_function_name("ADD"), "ADD");
}

// Line comments written inside a multi-line call stay after the parameter they followed.
TEST_F(TplexprFormat, CommentsInsideCalls) {
  const auto pos = [](long long stop_line, long long stop_col) {
    return Value::tuple({Value(1), Value(0), Value(stop_line), Value(stop_col)});
  };
  dm::Feature call = translator_test::feature("C", "ROUND", {});
  call.meta =
      Value::dict({{Value("trailing_comments"), list_of({"-- one", "/* skipped */", "-- two"})},
                   {Value("param_positions"), Value::list({pos(2, 5), pos(2, 9), pos(3, 4)})}});
  EXPECT_EQ(build_param_trailing_from_meta(call), (ParamTrailingMap{{0, "-- one"}, {2, "-- two"}}));
  // A feature-level anchor keeps every comment after the whole item.
  call.meta.mut().as_dict().set(Value("trailing_comment_anchors"), list_of({"SelectSingleExpr"}));
  EXPECT_TRUE(build_param_trailing_from_meta(call).empty());
  EXPECT_FALSE(variadic_call_consumes_trailing_in_emission(call));
  // One comment after the call's end on the parameter's line is the call's own.
  dm::Feature single = translator_test::feature("S", "ROUND", {});
  single.meta = Value::dict({{Value("trailing_comments"), list_of({"-- own"})},
                             {Value("param_positions"), Value::list({pos(4, 6)})},
                             {Value("position_info"), pos(4, 7)}});
  EXPECT_TRUE(build_param_trailing_from_meta(single).empty());
  single.meta.mut().as_dict().set(Value("position_info"), pos(4, 6));
  EXPECT_EQ(build_param_trailing_from_meta(single), (ParamTrailingMap{{0, "-- own"}}));
  // A variadic call anchored at list commas takes one comment per operand.
  dm::Feature variadic =
      translator_test::feature("V", "CONCAT_FN", {{"exprs", dm::ArrayExpr({str("a"), str("b")})}});
  variadic.meta = Value::dict({{Value("trailing_comments"), list_of({"-- a", "-- b"})},
                               {Value("trailing_comment_anchors"), list_of({"Terminal", "Other"})},
                               {Value("inline_operand_comments"),
                                Value::dict({{Value("__variadic_0"), list_of({"-- a"})}})}});
  EXPECT_EQ(interior_variadic_trailing_slots(variadic),
            (ParamTrailingMap{{0, "-- a"}, {1, "-- b"}}));
  EXPECT_TRUE(variadic_call_consumes_trailing_in_emission(variadic));
  EXPECT_EQ(merge_variadic_param_trailing_into_inline(variadic).repr(),
            "{'__variadic_0': ['-- a'], '__variadic_1': ['-- b']}");
  variadic.meta.mut().as_dict().set(Value("trailing_comment_anchors"), list_of({"Other"}));
  EXPECT_TRUE(interior_variadic_trailing_slots(variadic).empty());
}

TEST_F(TplexprFormat, FunctionalCallShapes) {
  Set s;
  s.add("F", "ROUND", {{"expr", id("A")}, {"digits", id("B")}}, StylisticFormEnum::FUNCTION);
  const auto p = [&](std::string_view name) -> ExprPtr {
    return lumora::registry::get_feature_param("F", name, s.lf);
  };
  const NonEmptyFn ne = [](const ExprPtr& e) { return !e->is_empty(); };
  const Recurse recurse(std::make_shared<const TplexprFn>(&s.lf, FormatOptions{}));
  const std::vector<std::string> positions = {"expr", "missing", "digits"};
  const auto call = [&](const ParamTrailingMap* map) {
    return pretty_print(build_functional("ROUND", positions, p, ne, recurse, &s.lf, map));
  };
  EXPECT_EQ(call(nullptr), "ROUND(A, B)");
  const ParamTrailingMap first{{0, "-- first"}};
  EXPECT_EQ(call(&first), "ROUND(\n    A, -- first\n    B\n)");
  const ParamTrailingMap last{{1, "-- last"}, {7, "-- beyond"}};
  EXPECT_EQ(call(&last), "ROUND(\n    A,\n    B -- last\n)");
  // An argument that ends in a line comment breaks the call, its comma before the comment.
  s.value("UNNAMED_FEATURE_1", num(1)).meta =
      Value::dict({{Value("trailing_comments"), list_of({"-- note"})}});
  s.add("G", "ROUND", {{"expr", id("UNNAMED_FEATURE_1")}, {"digits", num(2)}},
        StylisticFormEnum::FUNCTION);
  EXPECT_EQ(s.formula("G"), "ROUND(\n    1, -- note\n    2\n)");
  // A block comment after the line comment stays after it, on the next line, the comma
  // before both.
  s.lf.at("UNNAMED_FEATURE_1").meta =
      Value::dict({{Value("trailing_comments"), list_of({"-- note", "/* more */"})}});
  EXPECT_EQ(s.formula("G"), "ROUND(\n    1, -- note\n    /* more */\n    2\n)");
  EXPECT_EQ(pretty_print(build_functional("a.b", {}, p, ne, recurse, &s.lf)), "\"a.b\"()");
}

}  // namespace
