// The direct writer of short formulas (plain_feature_formula) against the document road
// (tplexpr_format of the name at top level, printed): wherever the writer writes, its text is
// the document's, and wherever the document could print anything else it writes nothing.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../parser_corpus.hpp"
#include "format_fixture.hpp"
#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"
#include "lumora/_engine/components/translator/translation/antlr.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

namespace {

namespace dm = lumora::datamodel;
namespace fmt = lumora::format;
using dm::ExprPtr;
using dm::LocalFeatures;
using format_test::id;
using format_test::num;
using format_test::str;
using lumora::shared::StylisticFormEnum;
using pycompat::Value;

// The formula as the document road prints it, or none where it raises.
std::optional<std::string> document_formula(const std::string& name, const LocalFeatures& lf,
                                            long long width) {
  // `true` asks for the feature's formula, since at top level even a named feature is written out
  // instead of printed as its name.
  try {
    return fmt::pretty_print(fmt::tplexpr_format(&lf, id(name), true, fmt::CTX_ROOT, {}), width);
  } catch (const std::exception&) {
    // A raise becomes an empty optional, so the tables below can state "the document raises" as
    // `std::nullopt` and compare it like any text.
    return std::nullopt;
  }
}

// The writer's text of `name`, which must equal the document's wherever there is one.
std::optional<std::string> checked_plain(const std::string& name, const LocalFeatures& lf,
                                         long long width) {
  // The check is one-sided: when the writer gives nothing, nothing is compared, so callers assert
  // separately whether a text was expected. When it does give a text and the document raised, the
  // comparison with an empty optional fails.
  std::optional<std::string> plain = fmt::plain_feature_formula(name, lf, width);
  if (plain) {
    EXPECT_EQ(plain, document_formula(name, lf, width)) << name;
  }
  return plain;
}

// Runs a query through the parser and keeps just its feature set. The result may be null, so
// callers assert on it before dereferencing.
std::shared_ptr<LocalFeatures> parse_features(const std::string& query) {
  lumora::parser::AntlrActions actions = lumora::testing::parse_actions(query);
  return lumora::translator::get_feature_details_from_antlr_actions(
             actions, lumora::testing::global_properties(actions))
      .local_features;
}

// The compiler formats labels inside a request, which holds a function registry of its own.
class PlainFormula : public ::testing::Test {
 protected:
  void SetUp() override { fmt::install_formatting_hooks(); }
  // gtest builds a new fixture object for each test, so the scope opens before `SetUp` and closes
  // after the test body. The one test that must run without a registry is therefore a plain
  // `TEST`.
  dm::LocalFunctionRegistryScope registry_scope_;
};

// --- parsed formulas --------------------------------------------------------------------------

TEST_F(PlainFormula, ParsedFormulasWrittenDirectlyOrLeftToTheDocument) {
  // No expected text is listed: `direct` says whether the writer must produce one, and the
  // document road supplies the text it has to match.
  struct Case {
    std::string formula;
    bool direct;
    long long width = 200;
  };
  // With `S = '` before it and the closing quote after it, this makes 5 + 200 + 1 = 206 code
  // points, over the default width of 200.
  const std::string long_text(200, 'x');
  // `S = 'é'` is 7 code points but 8 bytes in UTF-8, so a width of 7 accepts it only if bytes are
  // not counted. `(A + B) * C` is left to the document when the query itself has the parentheses,
  // while the hand-made table below expects the same text directly when it comes from an ADD
  // nested in a MULTIPLY.
  const std::vector<Case> cases = {
      {"A > 2.0::DOUBLE", true},
      {"A + B * C", true},
      {"A * B + C", true},
      {"A - B - C", true},
      {"A % B // C", true},
      {"A / B >= -1.5", true},
      {"A <> B", true},
      {"A != B", true},
      {"S = 'it''s'", true},
      {"A >= 1.5E3", true},
      {"CAST(A AS VARCHAR) = S", true},
      {"TRY_CAST(S AS BIGINT) < 3", true},
      {"UNSAFE_CAST(S AS DATE)", true},
      {"A::DECIMAL(10,2) > 0", true},
      {"A::TIMESTAMP", true},
      // The width counts code points: a text that fits exactly is written, one more is not.
      {"A + B", true, 5},
      {"A + B", false, 4},
      {"S = 'é'", true, 7},
      {"S = '" + long_text + "'", false},
      {"(A + B) * C", false},
      {"A > 1 AND B < 2", false},
      {"ABS(A) > 1", false},
      {"-A > 1", false},
      {"A =.2 B", false},
      {"A::ARRAY<BIGINT>", false},
      {"A /* note */ > 1", false},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<LocalFeatures> lf = parse_features(
        "WITH A := INPUT(DOUBLE), B := INPUT(DOUBLE), C := INPUT(DOUBLE), "
        "S := INPUT(VARCHAR) SELECT X := " +
        c.formula + ";");
    // A null set ends the whole test here, because the next line dereferences it. The checks after
    // it are EXPECTs, so one failing formula does not hide the others.
    ASSERT_NE(lf, nullptr) << c.formula;
    const std::optional<std::string> plain = checked_plain("X", *lf, c.width);
    EXPECT_EQ(plain.has_value(), c.direct) << c.formula << " -> " << plain.value_or("(none)");
    // The unnamed sub-expressions, labels of their own, are written exactly too.
    for (const auto& [name, feature] : lf->items()) checked_plain(name, *lf, c.width);
  }
}

TEST_F(PlainFormula, TheLabelOfAnUnnamedComparisonIsWrittenDirectly) {
  const std::shared_ptr<LocalFeatures> lf =
      parse_features("WITH AMOUNT := INPUT(DOUBLE) SELECT AMOUNT WHERE AMOUNT > 2.0::DOUBLE;");
  ASSERT_NE(lf, nullptr);
  // Counts the comparisons met, so that the test cannot pass by the loop finding none; exactly one
  // is required at the end.
  int written = 0;
  for (const auto& [name, feature] : lf->items()) {
    // The label is generated by the parser, so the comparison is found by its function and not by
    // a fixed name.
    if (feature->function != "GREATER_THAN") continue;
    EXPECT_EQ(checked_plain(name, *lf, 200), "AMOUNT > 2.0::DOUBLE");
    // The general entry point must give the same text as the writer alone.
    EXPECT_EQ(fmt::format_feature_formula(name, *lf, 200), "AMOUNT > 2.0::DOUBLE");
    ++written;
  }
  EXPECT_EQ(written, 1);
}

// --- hand-made feature sets -------------------------------------------------------------------

using format_test::Set;
using Form = StylisticFormEnum;
// Default form of the helpers below; a case passes another form, or none at all, to see how the
// two roads treat it.
constexpr Form kOperator = Form::OPERATOR;

ExprPtr type(std::string_view text) {
  return dm::Expression::LiteralType(dm::deserialize_type(text));
}
ExprPtr empty() { return dm::Expression::Empty(); }
ExprPtr with_details(ExprPtr expr, Value details) {
  return expr->with_stylistic_details(std::move(details));
}
Value dict(std::initializer_list<std::pair<Value, Value>> items) { return Value::dict(items); }

// The prefix matters: an operand with such a name is replaced by its own formula when the set
// holds it, whereas A or B is printed as a name. The cases nest expressions this way.
constexpr const char* kU1 = "UNNAMED_FEATURE_1";
constexpr const char* kU2 = "UNNAMED_FEATURE_2";

// A set holding the named features A, B, C and S, which operands read by name.
Set named_inputs() {
  // The inputs need no parameters, but they must be present: an operand naming something the set
  // lacks, such as Z below, is not written directly.
  Set s;
  for (const char* name : {"A", "B", "C", "S"}) s.add(name, "INPUT", {});
  return s;
}
dm::Feature& compare(Set& s, const std::string& name, const std::string& function, ExprPtr left,
                     ExprPtr right) {
  // `digits` is passed as an empty expression and not left out, because the document raises on a
  // comparison that lacks the parameter. The returned reference lets a case add details or
  // metadata afterwards.
  return s.add(name, function, {{"expr1", left}, {"expr2", right}, {"digits", empty()}}, kOperator);
}
dm::Feature& arith(Set& s, const std::string& name, const std::string& function, ExprPtr left,
                   ExprPtr right, std::optional<Form> form = kOperator) {
  return s.add(name, function, {{"expr1", left}, {"expr2", right}}, form);
}
dm::Feature& cast(Set& s, const std::string& name, const std::string& function, ExprPtr expr,
                  std::string_view as_type = "DOUBLE") {
  return s.add(name, function, {{"expr", expr}, {"as_type", type(as_type)}}, kOperator);
}
void set_meta(dm::Feature& f, const char* key, Value value) {
  // Sets one key in place and leaves the feature's other metadata as it was.
  f.meta.mut().as_dict().set(Value(key), std::move(value));
}

TEST_F(PlainFormula, HandMadeShapesWrittenDirectlyOrLeftToTheDocument) {
  // `direct` and `document` are independent: a case may have a document text that the writer must
  // still decline. `build` runs on a fresh set, so one case's edits never reach the next.
  struct Case {
    std::string what;
    std::function<void(Set&)> build;
    bool direct;
    // The document's text; none where it raises.
    std::optional<std::string> document;
    std::string name = "X";
  };
  // Built through the `Expr` constructor, with null pointers beside the value 1. The document
  // raises on this literal, so the writer must give nothing instead of printing 1.
  const ExprPtr untyped_literal =
      std::make_shared<const dm::Expr>(lumora::shared::ExpressionTypeEnum::LITERAL, nullptr,
                                       Value(1), nullptr, std::vector<ExprPtr>{});
  // Holds the text A, yet its kind is CATALOG. It checks that operands are chosen by kind and not
  // by whether their value could pass for a name.
  const ExprPtr catalog_operand =
      std::make_shared<const dm::Expr>(lumora::shared::ExpressionTypeEnum::CATALOG, nullptr,
                                       Value("A"), nullptr, std::vector<ExprPtr>{});
  const std::vector<Case> cases = {
      {"an operand of lower precedence is parenthesised",
       [](Set& s) {
         // ADD binds more loosely than MULTIPLY, so the inlined sum needs parentheses; without
         // them the text would read as A + (B * C).
         arith(s, "X", "MULTIPLY", id(kU1), id("C"));
         arith(s, kU1, "ADD", id("A"), id("B"));
       },
       true, "(A + B) * C"},
      {"a right operand of equal precedence is parenthesised",
       [](Set& s) {
         // Subtraction groups to the left, so the parentheses carry meaning: with A = 5, B = 3 and
         // C = 1, A - (B - C) is 3 while A - B - C is 1.
         arith(s, "X", "SUBTRACT", id("A"), id(kU1));
         arith(s, kU1, "SUBTRACT", id("B"), id("C"));
       },
       true, "A - (B - C)"},
      {"a left operand of equal precedence is not",
       [](Set& s) {
         arith(s, "X", "SUBTRACT", id(kU1), id("C"));
         arith(s, kU1, "SUBTRACT", id("A"), id("B"));
       },
       true, "A - B - C"},
      {"casts of each kind inside a comparison",
       [](Set& s) {
         // The left side opens two levels, UNNAMED_FEATURE_1 to A + UNNAMED_FEATURE_3 and that to
         // 2::DECIMAL(10,2). The sum binds tighter than the comparison, so it gets no parentheses.
         compare(s, "X", "GREATER_THAN", id(kU1), id(kU2));
         arith(s, kU1, "ADD", id("A"), id("UNNAMED_FEATURE_3"));
         cast(s, "UNNAMED_FEATURE_3", "CAST_PG", num(2), "DECIMAL(10,2)");
         cast(s, kU2, "TRY_CAST", id("UNNAMED_FEATURE_4"), "BIGINT");
         cast(s, "UNNAMED_FEATURE_4", "CAST", id("S"), "VARCHAR");
       },
       true, "A + 2::DECIMAL(10,2) > TRY_CAST(CAST(S AS VARCHAR) AS BIGINT)"},
      {"a call without a form goes through its hook",
       [](Set& s) { arith(s, "X", "ADD", id("A"), id("B"), std::nullopt); }, true, "A + B"},
      {"the written operator",
       [](Set& s) {
         // The function stays EQUALS; only the recorded spelling of the operator changes the text.
         compare(s, "X", "EQUALS", id("A"), id("B")).stylistic_details =
             dict({{"original_operator", "=="}});
       },
       true, "A == B"},
      {"a written operator that is no text, in its str form",
       [](Set& s) {
         compare(s, "X", "EQUALS", id("A"), id("B")).stylistic_details =
             dict({{"original_operator", 5}});
       },
       true, "A 5 B"},
      {"an empty written operator",
       [](Set& s) {
         compare(s, "X", "EQUALS", id("A"), id("B")).stylistic_details =
             dict({{"original_operator", ""}});
       },
       true, "A = B"},
      {"a quoted feature and a backticked name",
       [](Set& s) {
         // The two quotings come from different places: A takes its quotes from the feature's
         // details, B its backticks from the details on the operand node itself.
         s.add("A", "INPUT", {}).stylistic_details = dict({{"quoted", true}});
         arith(s, "X", "ADD", id("A"), with_details(id("B"), dict({{"quote_style", "BACKTICK"}})));
       },
       true, "\"A\" + `B`"},
      {"a negative number and a text with a quote",
       [](Set& s) { compare(s, "X", "EQUALS", num(-1), str("it's")); }, true, "-1 = 'it''s'"},
      {"an unnamed feature met again inside itself is written by name",
       [](Set& s) {
         // The two features refer to each other. Writing the first opens the second, which leads
         // back to the first; printing its name there ends the recursion.
         compare(s, kU1, "GREATER_THAN", id(kU2), num(1));
         cast(s, kU2, "CAST_PG", id(kU1));
       },
       false, "UNNAMED_FEATURE_1::DOUBLE > 1", kU1},
      {"leading comments of an inlined operand",
       [](Set& s) {
         compare(s, "X", "GREATER_THAN", id("A"), id(kU1));
         // The document turns the line comment into a block comment, since `-- two` placed before
         // the operand would swallow `2::DOUBLE` as well.
         set_meta(cast(s, kU1, "CAST_PG", num(2)), "leading_comments",
                  Value::list({Value("-- two")}));
       },
       false, "A > /* two */ 2::DOUBLE"},
      {"a comment after an inlined operand",
       [](Set& s) {
         compare(s, "X", "GREATER_THAN", id("A"), id(kU1));
         set_meta(cast(s, kU1, "CAST_PG", num(2)), "trailing_comments",
                  Value::list({Value("/* two */")}));
       },
       false, "A > 2::DOUBLE /* two */"},
      {"a malformed list of comment anchors",
       [](Set& s) {
         // The anchor is the number 1 where a text belongs. The document raises on it, so the
         // writer may not ignore the key and print A > B.
         set_meta(compare(s, "X", "GREATER_THAN", id("A"), id("B")), "trailing_comment_anchors",
                  Value::list({Value(1)}));
       },
       false, std::nullopt},
      {"operand comments recorded in the metadata",
       [](Set& s) {
         // A line comment runs to the end of its line, so the document has to move the operator to
         // the next one.
         set_meta(compare(s, "X", "GREATER_THAN", id("A"), id("B")), "inline_operand_comments",
                  dict({{"expr1", Value::list({Value("-- a")})}}));
       },
       false, "A -- a\n        > B"},
      {"operand comments in the call's details",
       [](Set& s) {
         // The same kind of comments as in the case before, but kept in the stylistic details: the
         // writer must decline for either place.
         compare(s, "X", "GREATER_THAN", id("A"), id("B")).stylistic_details =
             dict({{"inline_operand_comments", dict({{"expr2", Value::list({Value("-- b")})}})}});
       },
       false, "A\n        > B -- b"},
      {"a digits operand",
       [](Set& s) {
         // A non-empty `digits` becomes part of the operator, `>.2`, which the writer leaves to
         // the document.
         s.add("X", "GREATER_THAN", {{"expr1", id("A")}, {"expr2", id("B")}, {"digits", num(2)}},
               kOperator);
       },
       false, "A >.2 B"},
      {"a comparison without its digits parameter",
       [](Set& s) { arith(s, "X", "GREATER_THAN", id("A"), id("B")); }, false, std::nullopt},
      {"a missing left operand",
       [](Set& s) {
         s.add("X", "ADD", {{"expr2", id("B")}}, kOperator);
       },
       false, std::nullopt},
      {"a missing right operand",
       [](Set& s) {
         s.add("X", "ADD", {{"expr1", id("A")}}, kOperator);
       },
       false, std::nullopt},
      {"a null operand", [](Set& s) { arith(s, "X", "ADD", id("A"), nullptr); }, false,
       std::nullopt},
      {"a cast without its type",
       [](Set& s) {
         s.add("X", "CAST_PG", {{"expr", id("A")}}, kOperator);
       },
       false, std::nullopt},
      {"a cast of a null operand", [](Set& s) { cast(s, "X", "CAST_PG", nullptr); }, false,
       std::nullopt},
      {"a type written as a document",
       [](Set& s) { cast(s, "X", "CAST_PG", id("A"), "ARRAY<BIGINT>"); }, false,
       "A::ARRAY<BIGINT>"},
      {"a name the set does not hold", [](Set& s) { arith(s, "X", "ADD", id("A"), id("Z")); },
       false, "A + Z"},
      {"a literal that cannot be written",
       [&untyped_literal](Set& s) { arith(s, "X", "ADD", id("A"), untyped_literal); }, false,
       std::nullopt},
      {"an operand that is neither a literal nor an identifier",
       [&catalog_operand](Set& s) { arith(s, "X", "ADD", id("B"), catalog_operand); }, false,
       std::nullopt},
      {"the function form", [](Set& s) { arith(s, "X", "ADD", id("A"), num(1), Form::FUNCTION); },
       false, "ADD(A, 1)"},
      {"the chained operator form",
       [](Set& s) { arith(s, "X", "ADD", id("A"), num(1), Form::CHAINED_OPERATOR); }, false,
       "A.ADD(1)"},
      {"the chained function form",
       [](Set& s) { arith(s, "X", "ADD", id("A"), num(1), Form::CHAINED_FUNCTION); }, false,
       "A.ADD(1)"},
      {"the literal form", [](Set& s) { arith(s, "X", "ADD", id("A"), num(1), Form::LITERAL); },
       false, "NULL"},
      {"the identifier form",
       [](Set& s) { arith(s, "X", "ADD", id("A"), num(1), Form::IDENTIFIER); }, false, "X"},
      {"a name the set does not hold at the top", [](Set&) {}, false, "NOT_HELD", "NOT_HELD"},
  };
  for (const Case& c : cases) {
    Set s = named_inputs();
    c.build(s);
    // Pins the document's own text first, so that a change on that road shows up here even where
    // the writer declines.
    EXPECT_EQ(document_formula(c.name, s.lf, 200), c.document) << c.what;
    EXPECT_EQ(checked_plain(c.name, s.lf, 200).has_value(), c.direct) << c.what;
  }
}

// A hook registered by function declares no plain form, and a plain form counts only where
// the catalogue holds the function.
TEST_F(PlainFormula, OnlyTheCataloguesOwnPlainHooksAreWrittenDirectly) {
  Set s = named_inputs();
  compare(s, "X", "GREATER_THAN", id("A"), id("B"));
  {
    // The inner braces limit the override's life: the catalogue's hook is back when `custom` is
    // destroyed, which the check after the block relies on.
    const format_test::HookOverride custom(
        "GREATER_THAN",
        [](const fmt::Recurse&, const fmt::ParamFn&, const fmt::NonEmptyFn&, const LocalFeatures*,
           auto, auto, const Value&) { return fmt::text("custom"); });
    EXPECT_EQ(document_formula("X", s.lf, 200), "custom");
    EXPECT_EQ(checked_plain("X", s.lf, 200), std::nullopt);
  }
  EXPECT_EQ(checked_plain("X", s.lf, 200), "A > B");

  fmt::FormattingHookTable& table = fmt::formatting_hooks();
  // The entry borrows ADD's hook, which does have a plain form, so the missing catalogue entry is
  // the only reason left for the writer to decline.
  table["NOT_A_CATALOGUE_FUNCTION"] = *fmt::find_formatting_hook("ADD");
  arith(s, "Y", "NOT_A_CATALOGUE_FUNCTION", id("A"), id("B"));
  EXPECT_EQ(document_formula("Y", s.lf, 200), std::nullopt);
  EXPECT_EQ(checked_plain("Y", s.lf, 200), std::nullopt);
  // The table outlives this test, so the extra entry is taken out again.
  table.erase("NOT_A_CATALOGUE_FUNCTION");
}

// Outside a request the function lookup logs that no registry is set: that is left to the
// document road.
TEST(PlainFormulaOutsideARequest, IsLeftToTheDocument) {
  // No fixture runs here, so the test installs the hooks itself.
  fmt::install_formatting_hooks();
  std::shared_ptr<dm::LocalFunctionRegistry>& registry =
      lumora::shared::current_context().local_function_registry;
  // `registry` is a reference into the current context, so this exchange really clears the
  // context's registry and keeps the old one for the end of the test.
  const std::shared_ptr<dm::LocalFunctionRegistry> saved = std::exchange(registry, nullptr);
  Set s = named_inputs();
  arith(s, "X", "ADD", id("A"), id("B"));
  EXPECT_EQ(fmt::plain_feature_formula("X", s.lf, 200), std::nullopt);
  // The general entry point still gives the text, by way of the document road, when the writer
  // declines.
  EXPECT_EQ(fmt::format_feature_formula("X", s.lf, 200), "A + B");
  // The checks above are EXPECTs, which do not leave the test on failure, so this line is reached
  // when one of them fails too.
  registry = saved;
}

// A query literal is re-formatted by the nested formatter once, by the document road.
TEST_F(PlainFormula, AQueryLiteralIsFormattedOnce) {
  int calls = 0;
  // The replacement holds `calls` by reference, so the saved formatter has to be put back before
  // this test returns.
  fmt::QueryLiteralFormatter saved =
      std::exchange(fmt::query_literal_formatter(),
                    [&calls](const std::string&, int, bool, bool, const std::string&) {
                      ++calls;
                      return std::optional<std::string>("SELECT 1");
                    });
  Set s = named_inputs();
  // On one line the formula would be `S = SELECT 1`, 12 code points against the width of 8 used
  // below.
  compare(s, "X", "EQUALS", id("S"),
          dm::Expression::Literal(Value("SELECT 1"), lumora::shared::DataTypeEnum::QUERY));
  // Too wide for the width: the document breaks before the operator.
  EXPECT_EQ(fmt::format_feature_formula("X", s.lf, 8), "S\n= SELECT 1");
  // A count of 2 would mean that the writer had already run the nested formatter before giving up
  // and leaving the formula to the document.
  EXPECT_EQ(calls, 1);
  fmt::query_literal_formatter() = std::move(saved);
}

// While a formula is written, an unnamed feature of that name met in another set (a nested
// query's label, say) is written by name: the writer leaves that to the document road.
TEST_F(PlainFormula, AFormulaWrittenInsideAnotherIsLeftToTheDocument) {
  Set inner = named_inputs();
  compare(inner, kU2, "GREATER_THAN", id(kU1), num(1));
  cast(inner, kU1, "CAST_PG", num(2));
  // Baseline: on its own, the inner formula opens UNNAMED_FEATURE_1 and is written directly. The
  // results inside the hook differ only because of what is being written around them.
  ASSERT_EQ(checked_plain(kU2, inner.lf, 200), "2::DOUBLE > 1");

  // The starting text tells "the writer declined" from "the hook never ran": the last check
  // expects an empty optional, which an empty start would satisfy without any call.
  std::optional<std::string> plain_inside = "(not called)";
  std::optional<std::string> document_inside;
  // Hooks run while their feature is being written, so replacing ABS's hook gives a place to try
  // both roads in the middle of another formula.
  const format_test::HookOverride writes_inner(
      "ABS", [&](const fmt::Recurse&, const fmt::ParamFn&, const fmt::NonEmptyFn&,
                 const LocalFeatures*, auto, auto, const Value&) {
        plain_inside = fmt::plain_feature_formula(kU2, inner.lf, 200);
        document_inside = document_formula(kU2, inner.lf, 200);
        return fmt::text("ABS");
      });
  Set outer = named_inputs();
  // The outer feature deliberately shares its name with the inner cast. While it is being written,
  // that name counts as open, so the inner formula prints UNNAMED_FEATURE_1 instead of 2::DOUBLE,
  // although it belongs to another set.
  outer.add(kU1, "ABS", {{"expr", id("A")}}, kOperator);
  EXPECT_EQ(document_formula(kU1, outer.lf, 200), "ABS");
  EXPECT_EQ(document_inside, "UNNAMED_FEATURE_1 > 1");
  EXPECT_EQ(plain_inside, std::nullopt);
}

}  // namespace
