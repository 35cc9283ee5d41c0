// The formatting hooks on real parses: for each family a table of formulas as written and
// as the formatter prints them, and the round trip (the printed text parses back into a
// call that prints the same). Hooks of functions the catalogue does not hold yet, and the
// inputs a parse cannot make (comments on operands, placeholders), are called directly
// from the hook table over a small hand-made feature.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../parser_corpus.hpp"
#include "format_fixture.hpp"
#include "lumora/_engine/components/actions/format_features.hpp"
#include "lumora/_engine/components/registry/features.hpp"
#include "lumora/_engine/components/registry/functions.hpp"
#include "lumora/_engine/components/translator/translation/antlr.hpp"
#include "lumora/_engine/components/translator/format/helpers/helpers.hpp"
#include "lumora/_engine/components/translator/format/tplexpr_format.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace {

using lumora::datamodel::ExprPtr;
using lumora::datamodel::LocalFeatures;
using pycompat::Value;
namespace dm = lumora::datamodel;
namespace fmt = lumora::format;

// The defaults suit the tables below: 80 columns, names in the case the features hold them, no
// enclosing group. Tests override single fields by designated initialisers such as {.width = 30},
// so a new field needs a default that leaves the existing expectations as they are.
struct Options {
  // Reaches the final layout alone. In `hooked` the formatter factory gets a literal 80, so a test
  // that sets 30 here narrows pretty_print and nothing before it.
  long long width = 80;
  // While false, names print as the features hold them: a parsed "a + b" comes back as "A + B",
  // since the parser upper-cases bare names, but a hand-made id("x") in a direct call stays "x".
  bool lowercase = false;
  // Print the call inside a group of its own (as inside an enclosing call that fits).
  bool grouped = false;
};

// Parses and translates a whole statement and keeps just its feature map. The shared pointer has
// to stay in a local while the caller prints, because `print` takes the map by reference and the
// formatter looks the operands up in it.
std::shared_ptr<LocalFeatures> parse_features(const std::string& query) {
  lumora::parser::AntlrActions actions = lumora::testing::parse_actions(query);
  return lumora::translator::get_feature_details_from_antlr_actions(
             actions, lumora::testing::global_properties(actions))
      .local_features;
}

// Asks the formatter for an identifier and lays out what it returns. In the tables the result is
// the formula behind the name and not the name itself: with X defined as a + b * c, printing X
// gives "A + B * C".
std::string print(const std::string& name, const LocalFeatures& features, const Options& options) {
  const fmt::TplexprFn fn = fmt::tplexpr_format_factory(features, options.lowercase);
  return fmt::pretty_print(fn(dm::Expression::Identifier(name), true), options.width);
}

// The formula of X in "SELECT X := formula;", printed.
std::string formatted(const std::string& formula, const Options& options = {}) {
  // The formula becomes the one definition of a small statement, closed by ";". The round trip
  // sends printed text through the same wrapper, so an expected text must itself be a formula that
  // can stand after ":=".
  const std::shared_ptr<LocalFeatures> features = parse_features("SELECT X := " + formula + ";");
  return print("X", *features, options);
}

// The first feature of a statement that calls `function`, printed.
std::string formatted_call(const std::string& query, const std::string& function,
                           const Options& options = {}) {
  // The statement also yields features for its inputs and bindings, so the wanted one is found by
  // the function it calls and not by its name. The comparison is exact, and with several matches
  // the first in map order is printed.
  const std::shared_ptr<LocalFeatures> features = parse_features(query);
  for (const auto& [name, feature] : features->items()) {
    if (feature->function == function) return print(name, *features, options);
  }
  // A text in place of an exception: the EXPECT_EQ of the caller then fails with the function's
  // name in its message, and the other checks of the test still run.
  return "<no " + function + " call>";
}

// expect_formulas reads `written` as a bare formula, while HooksInsideFormattedStatements fills
// the same struct with whole statements and formats them by another route. The two kinds can't be
// mixed in one table.
struct Case {
  std::string written;
  std::string printed;
};

// Each formula prints as expected, and its printed form prints the same again.
void expect_formulas(const std::vector<Case>& cases, const Options& options = {}) {
  // The second check formats the expected text, not the output of the first check. So each
  // `printed` is tested as an input of its own, and a wrong first pass does not carry over into
  // the round trip. Both passes use the same options, since lower-casing in one alone would change
  // the result.
  for (const Case& c : cases) {
    EXPECT_EQ(formatted(c.written, options), c.printed) << c.written;
    EXPECT_EQ(formatted(c.printed, options), c.printed) << "round trip of " << c.written;
  }
}

// --- direct calls of a hook -------------------------------------------------------------------

using Params = std::vector<std::pair<std::string, ExprPtr>>;

// Filled by position in braces, so the order of the fields matters to every table below: function,
// params, details, form, chaining. Left out at the end, `details` is a default Value and the two
// enums are unset, which is how a call without any recorded style looks.
struct DirectCall {
  std::string function;
  Params params;
  Value details;
  std::optional<lumora::shared::StylisticFormEnum> form;
  std::optional<lumora::shared::ChainingOperatorEnum> chaining;
};

// The hook of `call.function` over a feature X holding `params`; `extra` are features the
// operands name (generated sub-expressions with comments, say).
std::string hooked(const DirectCall& call, const Options& options = {},
                   std::vector<dm::Feature> extra = {}) {
  // Done on each call, before the table is searched, so that a test does not depend on another one
  // having run first.
  fmt::install_formatting_hooks();
  LocalFeatures features;
  dm::Feature x;
  x.name = "X";
  x.function = call.function;
  // Only the parameters a test lists exist on X. One that is listed as empty() is present but not
  // given; one that is left out is not there to be looked up at all, which is why the tables spell
  // out the empty ones.
  for (const auto& [k, v] : call.params) x.params.set(k, v);
  features.set("X", std::move(x));
  for (dm::Feature& f : extra) {
    // The name is copied before the feature is moved. Both are arguments of the same call, and
    // taking the key straight out of `f` would tie it to an object that is being emptied.
    std::string name = f.name;
    features.set(std::move(name), std::move(f));
  }
  // An unknown function gives a readable text in place of a null dereference further down, so the
  // comparison in the test fails with "<no hook>" as the actual value.
  const fmt::FormattingHook* hook = fmt::find_formatting_hook(call.function);
  if (hook == nullptr) return "<no hook>";
  // Operands print without the comments of inlined sub-expressions: the hook's own
  // placement of them is what is looked at.
  const fmt::Recurse recurse(std::make_shared<fmt::TplexprFn>(fmt::tplexpr_format_factory(
      features, options.lowercase, 80, 0, false, "WHERE", /*strip_inline_comments=*/true)));
  // The hook reads its parameters by name from X in the local map. The lambda and the formatter
  // both refer to `features`, so they are usable only until this function returns.
  // HooksReadTheParametersTheCatalogueDeclares counts on the error that a name X lacks raises
  // here, so it must not be caught.
  const fmt::ParamFn p = [&](std::string_view name) {
    return lumora::registry::get_feature_param("X", name, features);
  };
  // Decides for the hook whether an optional parameter was given. An empty expression counts as
  // not given, so {"escape", empty()} prints no ESCAPE.
  const fmt::NonEmptyFn ne = [](const ExprPtr& e) { return !e->is_empty(); };
  const fmt::Doc doc = fmt::call_formatting_function(*hook, recurse, p, ne, &features, call.form,
                                                     call.chaining, call.details);
  // The enclosing group matters to hooks that leave their break points to the caller. Inside a
  // group that fits, those breaks print flat, as in "prices[3, 1]"; without one they become line
  // breaks, as in "prices[3,\n1]".
  return fmt::pretty_print(options.grouped ? fmt::group(doc) : doc, options.width);
}

using format_test::id;
using format_test::num;
using format_test::str;
// A field name, as opposed to the feature name that `id` makes. Columns, aliases and VIA names are
// given this way, and they print without string quotes, unlike the texts made by `str`.
ExprPtr field(std::string s) { return dm::Expression::LiteralField(std::move(s)); }
ExprPtr empty() { return dm::Expression::Empty(); }
ExprPtr ids(const std::vector<std::string>& names) { return dm::Expression::IdentifierList(names); }
// The items may be of different kinds, and empty() is a valid item: in lists that run in parallel,
// such as columns and their aliases, it keeps the place of an entry that has none.
ExprPtr arr(std::vector<ExprPtr> items) { return dm::ArrayExpr(std::move(items)); }
// A literal typed KEYWORD prints bare, so kw("ASC") gives ASC, where str("GET") gives 'GET' with
// quotes. Sort directions, frame bounds and the handling of nulls are passed this way.
ExprPtr kw(std::string s) {
  return dm::Expression::Literal(Value(std::move(s)), lumora::shared::DataTypeEnum::KEYWORD);
}
ExprPtr type(std::string_view text) {
  return dm::Expression::LiteralType(dm::deserialize_type(text));
}

// Builds the dictionary of recorded style that a hook receives next to its parameters. Calls nest,
// as in "inline_operand_comments", whose value is another dictionary from parameter name to a list
// of comments.
Value details(std::initializer_list<std::pair<Value, Value>> items) { return Value::dict(items); }

// An inline sub-expression the parser made a feature of, with trailing comments.
dm::Feature commented(std::string name, std::vector<std::string> comments,
                      std::vector<std::string> anchors = {}) {
  // The feature is reached through an identifier of the same name among the operands, so the name
  // given here and the one in ids(...) or id(...) must match.
  dm::Feature f;
  f.name = std::move(name);
  f.function = "VALUE";
  // The definition is the literal 1, which is why the expected texts show "1" where the call names
  // UNNAMED_FEATURE_A: the formatter puts the definition in the place of the name.
  f.params.set("value", num(1));
  std::vector<Value> c;
  for (auto& s : comments) c.emplace_back(std::move(s));
  f.meta.mut().as_dict().set(Value("trailing_comments"), Value::list(std::move(c)));
  // The anchors are stored only when given. Without the key the comments count as the operand's
  // own and print in the call; with the anchor "SelectSingleExpr" they belong to the whole
  // definition, and the call leaves them out.
  if (!anchors.empty()) {
    std::vector<Value> a;
    for (auto& s : anchors) a.emplace_back(std::move(s));
    f.meta.mut().as_dict().set(Value("trailing_comment_anchors"), Value::list(std::move(a)));
  }
  return f;
}

// === operators =================================================================================

TEST(OperatorHooks, PrintInfixPrefixAndPostfixFormsWithTheirPrecedence) {
  // Parentheses follow the tree, not the text. "a - b - c" groups to the left and needs none,
  // while "a - (b - c)" keeps its pair, and so does "a AND (b AND c)", which would otherwise read
  // back as another tree. Spellings of one comparison, "<>" and "!=", stay as written, and the
  // digits of "=.2" stay glued to the operator.
  expect_formulas({
      {"a + b * c", "A + B * C"},
      {"(a + b) * c", "(A + B) * C"},
      {"a - b - c", "A - B - C"},
      {"a - (b - c)", "A - (B - C)"},
      {"a % b // c", "A % B // C"},
      {"a <> b", "A <> B"},
      {"a != b", "A != B"},
      {"price =.2 target", "PRICE =.2 TARGET"},
      {"a <>.3 b", "A <>.3 B"},
      {"+x", "+X"},
      {"-x", "-X"},
      // A glued sign before a negation would open a line comment.
      {"- -x", "- -X"},
      {"NOT a = b", "NOT A = B"},
      {"x IS NOT NULL", "X IS NOT NULL"},
      {"a IS DISTINCT FROM b", "A IS DISTINCT FROM B"},
      {"a DISPLAYS AS b", "A DISPLAYS AS B"},
      {"name LIKE 'a%'", "NAME LIKE 'a%'"},
      {"(a OR b) AND c", "(A OR B) AND C"},
      {"a AND b OR c", "A AND B OR C"},
      {"a AND (b AND c)", "A AND (B AND C)"},
  });
}

// On one line the sum takes 98 columns. The outer operator is the last "+", so the break goes
// before it: the inner sum then fits its line with 72 columns and stays whole. The AND chain
// behaves the same, with 64 columns on its first line.
TEST(OperatorHooks, BreakBeforeTheOuterOperatorFirst) {
  expect_formulas({
      {"first_long_feature_name_number_one + second_long_feature_name_number_two + "
       "third_long_feature_name",
       "FIRST_LONG_FEATURE_NAME_NUMBER_ONE + SECOND_LONG_FEATURE_NAME_NUMBER_TWO\n"
       "+ THIRD_LONG_FEATURE_NAME"},
      {"first_condition_long_name = 1 AND second_condition_long_name = 2 AND "
       "third_condition_long_name = 3",
       "FIRST_CONDITION_LONG_NAME = 1 AND SECOND_CONDITION_LONG_NAME = 2\n"
       "AND THIRD_CONDITION_LONG_NAME = 3"},
  });
}

// These hooks name their operands differently: left and right, expr and n, expr and power. A hook
// that asked for expr1 here would find no such parameter, so the table also fixes the names. The
// recorded "#" is not used by BITWISE_XOR, which prints its own "^".
TEST(OperatorHooks, NamedOperandsAndBitwiseForms) {
  const std::vector<std::pair<DirectCall, std::string>> cases = {
      {{"BITWISE_SHIFT_LEFT", {{"expr", id("x")}, {"n", num(2)}}}, "x << 2"},
      {{"BITWISE_AND", {{"left", id("a")}, {"right", id("b")}}}, "a & b"},
      {{"POW", {{"expr", id("a")}, {"power", id("b")}}}, "a ^ b"},
      {{"BITWISE_NOT", {{"expr", id("x")}}}, "~ x"},
      // The keyword LIKE forms print a given escape after the pattern.
      {{"LIKE", {{"expr1", id("name")}, {"expr2", str("a!%")}, {"escape", str("!")}}},
       "name LIKE 'a!%' ESCAPE '!'"},
      {{"NOT_ILIKE", {{"expr1", id("name")}, {"expr2", str("a%")}, {"escape", empty()}}},
       "name NOT ILIKE 'a%'"},
      // The written operator is kept by the comparison family only.
      {{"BITWISE_XOR",
        {{"left", id("a")}, {"right", id("b")}},
        details({{"original_operator", "#"}})},
       "a ^ b"},
      {{"LESS_THAN",
        {{"expr1", id("a")}, {"expr2", id("b")}, {"digits", empty()}},
        details({{"original_operator", "<"}})},
       "a < b"},
  };
  for (const auto& [call, printed] : cases) EXPECT_EQ(hooked(call), printed) << call.function;
}

// A "--" comment runs to the end of its line, so whatever follows it must start a new one. The
// operator moves down with its right operand, eight columns in, and in an argument list the comma
// is put before the comment, where it is still read as a comma.
TEST(OperatorHooks, WrittenCommentsStayAfterTheirOperand) {
  expect_formulas({
      {"(a * 2) -- base amount\n + b", "(A * 2) -- base amount\n        + B"},
      {"COALESCE(a * 2, -- main\n b)", "COALESCE(\n    A * 2, -- main\n    B\n)"},
  });
}

// Comments reach the operator hooks by two ways: recorded in the style details under the operand's
// parameter name, and attached to the feature an operand stands for. The cases cover each way
// alone and both at once, where the ADD family merges equal texts and the BITWISE_OR family does
// not.
TEST(OperatorHooks, OperandCommentsKeepTheOperatorOffTheCommentLine) {
  // The key expr1 is the parameter name of the left operand, so the same dictionary serves both
  // ADD and EQUALS. For EQUALS the given digits select the precision form "=.2", and the recorded
  // comment does not show.
  const Value inline_comments = details(
      {{"inline_operand_comments", details({{"expr1", Value::list({Value("-- base amount")})}})}});
  // The recorded comment and the same text found after the operand print once; a second
  // line comment goes on a line of its own, where it would be read as part of the first.
  EXPECT_EQ(
      hooked({"ADD", {{"expr1", id("UNNAMED_FEATURE_A")}, {"expr2", id("b")}}, inline_comments}, {},
             {commented("UNNAMED_FEATURE_A", {"-- base amount", "/* block */", "-- more"})}),
      "1 -- base amount\n-- more\n        + b");
  // A comment after the right operand alone still breaks before the operator.
  EXPECT_EQ(hooked({"SUBTRACT", {{"expr1", id("a")}, {"expr2", id("UNNAMED_FEATURE_B")}}}, {},
                   {commented("UNNAMED_FEATURE_B", {"-- note"})}),
            "a\n        - 1 -- note");
  // The named family repeats a text held both ways.
  EXPECT_EQ(hooked({"BITWISE_OR",
                    {{"left", id("UNNAMED_FEATURE_C")}, {"right", id("b")}},
                    details({{"inline_operand_comments",
                              details({{"left", Value::list({Value("-- x")})}})}})},
                   {}, {commented("UNNAMED_FEATURE_C", {"-- x"})}),
            "1 -- x\n-- x\n        | b");
  // The precision form prints no comments.
  EXPECT_EQ(hooked({"EQUALS",
                    {{"expr1", id("a")}, {"expr2", id("b")}, {"digits", num(2)}},
                    inline_comments}),
            "a =.2 b");
}

// === predicates and casts =======================================================================

TEST(PredicateHooks, RangeListAndCastForms) {
  // Several functions can be written in more than one way, and the written way is kept:
  // "raw::BIGINT" does not turn into CAST. A list operand of IN prints in parentheses even with
  // one item, and a left side that binds less tightly, such as "a OR b", keeps its own pair.
  expect_formulas({
      {"amount BETWEEN 10 AND 20", "AMOUNT BETWEEN 10 AND 20"},
      {"amount NOT BETWEEN 10 AND 20", "AMOUNT NOT BETWEEN 10 AND 20"},
      {"amount BETWEEN.3 10 AND 20", "AMOUNT BETWEEN.3 10 AND 20"},
      {"x BETWEEN a + 1 AND b * 2", "X BETWEEN A + 1 AND B * 2"},
      {"x IN (1)", "X IN (1)"},
      {"s NOT IN ('closed', 'void')", "S NOT IN ('closed', 'void')"},
      {"(a OR b) IN (c)", "(A OR B) IN (C)"},
      {"TRY_CAST(raw AS BIGINT)", "TRY_CAST(RAW AS BIGINT)"},
      {"UNSAFE_CAST(x AS DATE)", "UNSAFE_CAST(X AS DATE)"},
      {"raw::BIGINT", "RAW::BIGINT"},
  });
  // `items` is the list as it is written and `broken` the layout expected for it, built side by
  // side. On one line the call would take 259 columns, far over 80, so it prints one item a line;
  // the last one, number 19, has no comma.
  std::string items;
  std::string broken = "S NOT IN (\n";
  for (int i = 0; i < 20; ++i) {
    items += (i ? ", " : "") + std::string("'status_") + std::to_string(i) + "'";
    broken += "    'status_" + std::to_string(i) + "'" + (i < 19 ? ",\n" : "\n");
  }
  // The closing parenthesis is added here because it stands alone on the last line, at the column
  // of the call and without the indentation of the items.
  expect_formulas({{"s NOT IN (" + items + ")", broken + ")"}});
}

// The negation of a quantified test stands in front of the whole predicate, "NOT name ILIKE ANY
// (...)", while the plain form of NOT_ILIKE has it inside, "name NOT ILIKE ...". A list of
// patterns prints in parentheses and not as an ARRAY constructor, and ESCAPE follows the list.
TEST(PredicateHooks, QuantifiedPatternTests) {
  const ExprPtr patterns = arr({str("a%"), str("b%")});
  const std::vector<std::pair<DirectCall, std::string>> cases = {
      {{"LIKE_ANY", {{"expr1", id("x")}, {"patterns", patterns}, {"escape", empty()}}},
       "x LIKE ANY ('a%', 'b%')"},
      {{"NOT_ILIKE_ANY", {{"expr1", id("name")}, {"patterns", patterns}, {"escape", empty()}}},
       "NOT name ILIKE ANY ('a%', 'b%')"},
      {{"LIKE_ALL", {{"expr1", id("code")}, {"patterns", arr({str("x%")})}, {"escape", str("!")}}},
       "code LIKE ALL ('x%') ESCAPE '!'"},
      // Patterns that are no list print in their own form, without added parentheses.
      {{"LIKE_NONE", {{"expr1", id("x")}, {"patterns", str("a%")}, {"escape", empty()}}},
       "x LIKE NONE 'a%'"},
  };
  for (const auto& [call, printed] : cases) EXPECT_EQ(hooked(call), printed) << call.function;
}

// Runs the hook with no features at all: placeholders stand for the parameters, and a null pointer
// is passed where `hooked` passes its map. The hook has to get by without looking anything up.
TEST(PredicateHooks, PlaceholdersOfExpectedShapesPrintAsOneItem) {
  fmt::install_formatting_hooks();
  const fmt::FormattingHook* hook = fmt::find_formatting_hook("IN_LIST");
  // An ASSERT and not an EXPECT, since the hook is dereferenced below.
  ASSERT_NE(hook, nullptr);
  const fmt::Recurse recurse([](const ExprPtr& e, fmt::ExprContext) {
    return fmt::text("<" + fmt::placeholder_label(e) + ">");
  });
  // Answers whatever name is asked for, so this test can't notice a misspelt parameter except by
  // the label in the printed text.
  const fmt::ParamFn p = [](std::string_view name) {
    return fmt::make_placeholder_expr(std::string(name));
  };
  const fmt::NonEmptyFn ne = [](const ExprPtr& e) { return !e->is_empty(); };
  // The placeholder of the list is no array with items to walk over, so it prints as one item
  // inside the parentheses. The width of 999 keeps line breaking out of the comparison.
  EXPECT_EQ(fmt::pretty_print(fmt::call_formatting_function(*hook, recurse, p, ne, nullptr,
                                                            std::nullopt, std::nullopt, Value()),
                              999),
            "<expr> IN (<list_of_exprs>)");
}

// === types ======================================================================================

TEST(TypeRendering, TypesPrintInTheirWrittenStyle) {
  // The same type can be written in several styles, and each comes back in its own: ARRAY<BIGINT>,
  // LIST<BIGINT> and BIGINT[] are not unified. The two numbers of DECIMAL print without a blank
  // after the comma, whatever was written.
  expect_formulas({
      {"CAST(x AS ARRAY<BIGINT>)", "CAST(X AS ARRAY<BIGINT>)"},
      {"CAST(x AS LIST<BIGINT>)", "CAST(X AS LIST<BIGINT>)"},
      {"CAST(x AS BIGINT[])", "CAST(X AS BIGINT[])"},
      {"CAST(x AS ROW(a BIGINT, b VARCHAR))", "CAST(X AS ROW(A BIGINT, B VARCHAR))"},
      {"CAST(x AS DECIMAL)", "CAST(X AS DECIMAL)"},
      {"CAST(x AS DECIMAL(10, 2))", "CAST(X AS DECIMAL(10,2))"},
  });
  // Lower-casing reaches the field names inside a ROW type, so Id becomes id, while the keywords
  // BIGINT, ARRAY and VARCHAR keep their upper case.
  expect_formulas({{"CAST(x AS ROW<Id BIGINT, tags ARRAY<VARCHAR>>)",
                    "CAST(x AS ROW<id BIGINT, tags ARRAY<VARCHAR>>)"}},
                  {.lowercase = true});
}

TEST(TypeRendering, RowsBreakOneFieldALineAndCarryTheirEntity) {
  // The type itself names no entity here; the one printed after "#" comes from the style details.
  // The type bound to an entity further down carries it in its own text.
  const dm::TypePtr row =
      dm::deserialize_type("ROW<first_field_with_a_long_name BIGINT, second VARCHAR>");
  const Value written = details({{"entity", "ORDERS"}});
  // At 30 columns the row breaks one field a line. The first field alone needs 40 columns with its
  // indentation and comma, and it still stays whole: a name and its type are not separated.
  EXPECT_EQ(fmt::pretty_print(fmt::build_type_doc(*row, written, false), 30),
            "ROW<\n    first_field_with_a_long_name BIGINT,\n    second VARCHAR\n>#ORDERS");
  // The third argument lower-cases the names, including the entity taken from the details, which
  // turns from ORDERS into orders. At the default width the same row fits one line.
  EXPECT_EQ(fmt::pretty_print(fmt::build_type_doc(*row, written, true)),
            "ROW<first_field_with_a_long_name BIGINT, second VARCHAR>#orders");
  // A row without fields prints its brackets with nothing between them, neither a blank nor a line
  // break.
  EXPECT_EQ(fmt::pretty_print(fmt::build_type_doc(*dm::deserialize_type("ROW<>"), Value())),
            "ROW<>");
  // No details are given, so the entity must come from the type. Its mixed case shows that
  // lower-casing applies to this source as well.
  const dm::TypePtr bound = dm::deserialize_type("VARCHAR#Customer");
  EXPECT_EQ(fmt::pretty_print(fmt::build_type_doc(*bound, Value(), true)), "VARCHAR#customer");
  // An entity that is no dotted plain name is quoted after "#", so that it reads back.
  expect_formulas({
      {"CAST(x AS BIGINT#\"CU#X/Y:Z@W.V\")", "CAST(X AS BIGINT#\"CU#X/Y:Z@W.V\")"},
      {"CAST(x AS BIGINT#a.b_2)", "CAST(X AS BIGINT#A.B_2)"},
      {"CAST(x AS ROW<i BIGINT>#\"a b\")", "CAST(X AS ROW<I BIGINT>#\"A B\")"},
  });
  // Unknown bracket styles fall back to angle brackets; SUFFIX is an array style only.
  EXPECT_EQ(fmt::pretty_print(fmt::build_type_doc(*dm::deserialize_type("ARRAY<BIGINT>"),
                                                  details({{"type_brackets", "CURLY"}}))),
            "ARRAY<BIGINT>");
  // A ROW asked for in suffix style still prints in angle brackets; the suffix form is left to
  // arrays, as in BIGINT[].
  EXPECT_EQ(fmt::pretty_print(fmt::build_type_doc(*dm::deserialize_type("ROW<a BIGINT>"),
                                                  details({{"type_brackets", "SUFFIX"}}))),
            "ROW<a BIGINT>");
}

// === CASE and parentheses ======================================================================

TEST(ConditionalHooks, CaseAlwaysBreaksOneBranchALine) {
  // The break does not depend on the width: "CASE S WHEN 1 THEN 'new' ELSE 'old' END" would take
  // 39 columns and still prints one branch a line. A nested CASE starts on the line of its THEN
  // and indents from there, so its WHEN stands at eight columns and its END at four.
  expect_formulas({
      {"CASE WHEN x > 0 THEN 'pos' WHEN x < 0 THEN 'neg' ELSE 'zero' END",
       "CASE\n    WHEN X > 0 THEN 'pos'\n    WHEN X < 0 THEN 'neg'\n    ELSE 'zero'\nEND"},
      {"CASE s WHEN 1 THEN 'new' ELSE 'old' END",
       "CASE S\n    WHEN 1 THEN 'new'\n    ELSE 'old'\nEND"},
      {"CASE WHEN a THEN CASE WHEN b THEN 1 END ELSE 2 END",
       "CASE\n    WHEN A THEN CASE\n        WHEN B THEN 1\n    END\n    ELSE 2\nEND"},
      {"(a + b) * c", "(A + B) * C"},
  });
}

TEST(ConditionalHooks, UnevenBranchListsPairUpToTheShorter) {
  // Two conditions meet one result, so one pair is printed and condition b does not appear. With
  // `else` empty there is no ELSE line either.
  EXPECT_EQ(hooked({"CASE_WHEN",
                    {{"when", ids({"a", "b"})}, {"then", arr({num(1)})}, {"else", empty()}}}),
            "CASE\n    WHEN a THEN 1\nEND");
  // The value holds two quotes in a row, the escaped form of one. Between backticks no escaping is
  // needed, so a single quote is printed.
  EXPECT_EQ(hooked({"BACKTICK_CONSTRUCTOR", {{"value", str("it''s")}}}), "`it's`");
}

// === extraction, inputs, constructors and element access ========================================

TEST(ConstructorHooks, ConstructorsKeepTheirWrittenKeywordAndBrackets) {
  // The keyword and the brackets print as written, so STRUCT[...] does not become ROW(...), nor
  // ARRAY(1, 2) ARRAY[1, 2]. The field names of a constructor come out in lower case even without
  // the lower-casing option, unlike the names in R[F AS A, G].
  expect_formulas({
      {"ROW(42 AS Id, 'Alice' AS Name)", "ROW(42 AS id, 'Alice' AS name)"},
      {"STRUCT[42 AS id]", "STRUCT[42 AS id]"},
      {"ARRAY[1, 2, 3]", "ARRAY[1, 2, 3]"},
      {"ARRAY(1, 2)", "ARRAY(1, 2)"},
      {"LIST[3]", "LIST[3]"},
      {"ARRAY[]", "ARRAY[]"},
      {"r[f]", "R[F]"},
      {"r[f AS a, g]", "R[F AS A, G]"},
      {"INPUT(BIGINT)", "INPUT(BIGINT)"},
      {"EVAL_CONST(1 + 2 AS BIGINT)", "EVAL_CONST(1 + 2 AS BIGINT)"},
  });
  // The two texts alone take 74 of the 80 columns, so the constructor breaks at its parentheses
  // and commas. A value stays on one line with the AS and the name that belong to it.
  expect_formulas(
      {{"ROW('a_fairly_long_text_value_number_one' AS first_name, "
        "'a_fairly_long_text_value_number_two' AS second_name)",
        "ROW(\n    'a_fairly_long_text_value_number_one' AS first_name,\n"
        "    'a_fairly_long_text_value_number_two' AS second_name\n)"}});
}

// The unit of DATE_PART has three sources, tried in this order: the text recorded as written,
// trimmed, so " month " wins over MONTH; then the unit parameter, without the quotes it may hold;
// then YEAR when that is empty. A slice leaves out its step with the colon in front of it when
// none is given.
TEST(ConstructorHooks, ElementAccessAndDateParts) {
  const std::vector<std::pair<DirectCall, std::string>> cases = {
      {{"ELEMENT_AT_POS", {{"list", id("prices")}, {"position", num(2)}}}, "prices[2]"},
      {{"ELEMENTS_AT_POS", {{"list", id("prices")}, {"positions", num(3)}}}, "prices[3]"},
      {{"SLICE_END", {{"array", id("p")}, {"start", num(2)}, {"end", num(4)}, {"step", empty()}}},
       "p[2:4]"},
      {{"SLICE_END", {{"array", id("p")}, {"start", num(1)}, {"end", num(6)}, {"step", num(2)}}},
       "p[1:6:2]"},
      // Without an end the two colons keep a blank between them: together they read as a cast.
      {{"SLICE_END", {{"array", id("p")}, {"start", num(2)}, {"end", empty()}, {"step", num(2)}}},
       "p[2: :2]"},
      {{"DATE_PART",
        {{"unit", str("MONTH")}, {"timestamp", id("ts")}},
        details({{"extract_date_unit_text", " month "}})},
       "EXTRACT(month FROM ts)"},
      {{"DATE_PART", {{"unit", str("'day'")}, {"timestamp", id("ts")}}}, "EXTRACT(day FROM ts)"},
      {{"DATE_PART", {{"unit", empty()}, {"timestamp", id("ts")}}}, "EXTRACT(YEAR FROM ts)"},
  };
  for (const auto& [call, printed] : cases) EXPECT_EQ(hooked(call), printed) << call.function;
  // Several positions break with the enclosing group: flat inside one that fits, one a line
  // at the enclosing indentation otherwise (at the top level there is no group).
  const DirectCall positions{"ELEMENTS_AT_POS",
                             {{"list", id("prices")}, {"positions", arr({num(3), num(1)})}}};
  EXPECT_EQ(hooked(positions, {.grouped = true}), "prices[3, 1]");
  EXPECT_EQ(hooked(positions), "prices[3,\n1]");
}

// === variadic calls and array combinations ======================================================

TEST(VariadicHooks, ListsPrintAsSeparateArguments) {
  // Functions that hold their operands in one list parameter print them as plain arguments,
  // without the brackets of a list. The operator form of concatenation keeps the tree: "a || (b ||
  // c)" needs its parentheses, and "a || b LIKE pat" needs none, as || binds more tightly than
  // LIKE.
  expect_formulas({
      {"GREATEST(a, b, c)", "GREATEST(A, B, C)"},
      {"COALESCE(a, b)", "COALESCE(A, B)"},
      {"a || b || c", "A || B || C"},
      {"a || (b || c)", "A || (B || C)"},
      {"a || b LIKE pat", "A || B LIKE PAT"},
      {"CONCAT_WS('-', a, b)", "CONCAT_WS('-', A, B)"},
      {"PRINTF('%s-%s', a, b)", "PRINTF('%s-%s', A, B)"},
  });
}

TEST(VariadicHooks, ArgumentCommentsPrintOneArgumentALine) {
  // The first value is the name of a feature that the two checks using this call define
  // differently: once with a comment of its own, once with a comment anchored at the whole
  // definition. The second value has no feature behind it and prints as its name.
  const DirectCall coalesce{"COALESCE_FN",
                            {{"values", ids({"UNNAMED_FEATURE_P", "fallback_value"})}}};
  // One comment is enough to break the whole call, though "COALESCE(1, fallback_value)" is short.
  // The comma stands before the comment, since after "--" it would be part of it.
  EXPECT_EQ(hooked(coalesce, {}, {commented("UNNAMED_FEATURE_P", {"-- main source"})}),
            "COALESCE(\n    1, -- main source\n    fallback_value\n)");
  // Operands held in a list have no parameter name of their own, so recorded comments use a key
  // with the index, "__variadic_0" for the first. Its second comment gets a line of its own, and
  // the comment on the last operand follows it with no comma.
  EXPECT_EQ(hooked({"COALESCE_FN",
                    {{"values", ids({"a", "UNNAMED_FEATURE_Q"})}},
                    details({{"inline_operand_comments",
                              details({{"__variadic_0",
                                        Value::list({Value("-- first"), Value("-- second")})}})}})},
                   {}, {commented("UNNAMED_FEATURE_Q", {"-- last"})}),
            "COALESCE(\n    a, -- first\n    -- second\n    1 -- last\n)");
  // A comment that belongs to the whole feature definition stays out of the call.
  EXPECT_EQ(
      hooked(coalesce, {}, {commented("UNNAMED_FEATURE_P", {"-- main"}, {"SelectSingleExpr"})}),
      "COALESCE(1, fallback_value)");
}

// Optional lists may be shorter than the list they go with: ZIP has one field for two arrays, so
// ys prints without AS. ARRAY_MERGE breaks even when it is short, as "ARRAY_MERGE(left_rows,
// right_rows VIA num)" would take 42 columns. Its ON condition prints the recorded text and not
// the expression c.
TEST(VariadicHooks, ArrayCombinations) {
  const std::vector<std::pair<DirectCall, std::string>> cases = {
      {{"ARRAY_CONCAT_FN",
        {{"list_of_exprs", ids({"a", "b"})}, {"deduplicated_on", arr({field("id")})}}},
       "ARRAY_CONCAT(a, b DEDUPLICATE ON id)"},
      {{"ARRAY_CONCAT_FN", {{"list_of_exprs", ids({"a"})}, {"deduplicated_on", empty()}}},
       "ARRAY_CONCAT(a)"},
      {{"ZIP_FN", {{"arrays", ids({"xs", "ys"})}, {"fields", arr({field("x")})}}},
       "ZIP(xs AS x, ys)"},
      {{"ARRAY_MERGE_JOIN_FN",
        {{"expressions", ids({"left_rows", "right_rows"})},
         {"joined", arr({field("num")})},
         {"on", empty()}}},
       "ARRAY_MERGE(\n    left_rows,\n    right_rows\n    VIA num\n)"},
      {{"ARRAY_MERGE_JOIN_FN",
        {{"expressions", ids({"l", "r"})}, {"joined", empty()}, {"on", id("c")}},
        details({{"on_text", "l.num = r.num"}})},
       "ARRAY_MERGE(\n    l,\n    r\n    ON l.num = r.num\n)"},
  };
  for (const auto& [call, printed] : cases) EXPECT_EQ(hooked(call), printed) << call.function;
}

// === fixed forms ================================================================================

TEST(FixedFormHooks, NullEmptyPositionAndComparisonChains) {
  // The tolerance of a comparison belongs to its operator, so ".2" prints glued to ">". NULL and
  // EMPTY print as bare words here; the direct call below shows NULL with a type, which goes into
  // parentheses.
  expect_formulas({
      {"1 < 2 <= 3", "1 < 2 <= 3"},
      {"x >.2 y", "X >.2 Y"},
      {"POSITION('b' IN name)", "POSITION('b' IN NAME)"},
      {"NULL", "NULL"},
      {"EMPTY", "EMPTY"},
  });
  // Two operators meet one right operand, so the chain ends after the first pair and LIKE is not
  // printed. The empty list of digits leaves the operator without a tolerance.
  EXPECT_EQ(hooked({"COMPARE_CHAIN",
                    {{"left", id("a")},
                     {"operators", arr({str("LESS_THAN"), str("LIKE")})},
                     {"rights", ids({"b"})},
                     {"digits", arr({})}}}),
            "a < b");
  EXPECT_EQ(hooked({"NULL", {{"type", type("VARCHAR")}}}), "NULL(VARCHAR)");
}

// === aggregations and windows ===================================================================

TEST(AggregationHooks, FilterAndGroupingStandOutsideTheCall) {
  // FILTER and GROUP BY follow the closing parenthesis, because they are parameters of the
  // aggregate but not arguments. Several grouping keys are wrapped in parentheses and a single one
  // is not. When the line is too long the breaks before FILTER and GROUP BY are taken first, and
  // the call itself stays whole.
  expect_formulas({
      {"SUM(amount) FILTER (WHERE amount > 0) GROUP BY customer_id",
       "SUM(AMOUNT) FILTER (WHERE AMOUNT > 0) GROUP BY CUSTOMER_ID"},
      {"COUNT(DISTINCT c) GROUP BY (region, channel)",
       "COUNT(DISTINCT C) GROUP BY (REGION, CHANNEL)"},
      {"COUNT(*)", "COUNT(*)"},
      {"MAX(x, 3)", "MAX(X, 3)"},
      {"ARRAY_AGG(DISTINCT v ORDER BY v ASC LIMIT 10)",
       "ARRAY_AGG(DISTINCT V ORDER BY V ASC LIMIT 10)"},
      {"STRING_AGG(name, ', ' ORDER BY name ASC)", "STRING_AGG(NAME, ', ' ORDER BY NAME ASC)"},
      {"APPROX_PERCENTILE(order_amount_in_reference_currency, 0.95) FILTER (WHERE order_status = "
       "'COMPLETED' AND order_channel = 'WEB') GROUP BY customer_region",
       "APPROX_PERCENTILE(ORDER_AMOUNT_IN_REFERENCE_CURRENCY, 0.95)\n"
       "FILTER (WHERE ORDER_STATUS = 'COMPLETED' AND ORDER_CHANNEL = 'WEB')\n"
       "GROUP BY CUSTOMER_REGION"},
  });
}

// Window calls have many optional parameters, and a hook that asks for one must find it on the
// feature. So the call starts with the names below set to empty, and a test lists just those it
// cares about.
DirectCall window(std::string function, Params given) {
  Params params = {
      {"expressions", empty()},       {"is_distinct", empty()},      {"where", empty()},
      {"predicate_kind", empty()},    {"partition_by", empty()},     {"order_by", empty()},
      {"order_by_asc_desc", empty()}, {"order_by_nulls", empty()},   {"frame_type", empty()},
      {"frame_begin", empty()},       {"frame_begin_expr", empty()}, {"frame_end", empty()},
      {"frame_end_expr", empty()},    {"nulls_handling", empty()}};
  // Values replace the defaults by name, so the order in `given` doesn't matter. A name that is
  // not among the defaults is dropped without a word: with a misspelt key the clause is simply
  // missing from the printed text.
  for (auto& [k, v] : given) {
    for (auto& [pk, pv] : params) {
      if (pk == k) pv = v;
    }
  }
  // Details, form and chaining keep their defaults. A test that needs details sets them on the
  // returned call, as the one for the written function name does.
  return {std::move(function), std::move(params)};
}

// The clauses inside OVER print when they are given: PARTITION BY, then ORDER BY, then the frame.
// A frame with a start alone prints that bound; with an end it becomes BETWEEN ... AND, and the
// number of a bound precedes its keyword, as in 6 PRECEDING. That last case would take 84 columns
// on one line, so its OVER breaks one clause a line.
TEST(WindowHooks, CallPredicateAndOverClause) {
  // Shared by several cases, so the directions run parallel to the keys: one key, one ASC.
  // WF_RANK_DENSE takes the key without a direction, and then none is printed.
  const ExprPtr by_id = ids({"id"});
  const ExprPtr asc = arr({kw("ASC")});
  const std::vector<std::pair<DirectCall, std::string>> cases = {
      {window("WF_COUNT", {{"expressions", ids({"v"})},
                           {"is_distinct", dm::Expression::LiteralBoolean(true)},
                           {"where", id("v_big")},
                           {"order_by", by_id},
                           {"order_by_asc_desc", asc}}),
       "COUNT(DISTINCT v) FILTER (WHERE v_big) OVER (ORDER BY id ASC)"},
      {window("WF_LAG", {{"expressions", id("v")},
                         {"where", id("keep")},
                         {"predicate_kind", kw("WITHIN")},
                         {"order_by", by_id},
                         {"order_by_asc_desc", asc}}),
       "LAG(v) WITHIN (WHERE keep) OVER (ORDER BY id ASC)"},
      {window("WF_COUNT", {}), "COUNT(*) OVER ()"},
      {window("WF_COUNT", {{"is_distinct", dm::Expression::LiteralBoolean(true)}}),
       "COUNT(DISTINCT *) OVER ()"},
      // DISTINCT belongs to COUNT and ARRAY_AGG only; a written name replaces the display name.
      {window("WF_SUM",
              {{"expressions", ids({"v"})}, {"is_distinct", dm::Expression::LiteralBoolean(true)}}),
       "SUM(v) OVER ()"},
      {window("WF_ARRAY_AGG",
              {{"expressions", ids({"v"})}, {"is_distinct", dm::Expression::LiteralBoolean(true)}}),
       "ARRAY_AGG(DISTINCT v) OVER ()"},
      // A name that only begins like COUNT neither counts rows nor keeps DISTINCT.
      {window("WF_COUNT_IF", {{"is_distinct", dm::Expression::LiteralBoolean(true)}}),
       "COUNT_IF() OVER ()"},
      {window("WF_RANK_DENSE", {{"order_by", by_id}}), "DENSE_RANK() OVER (ORDER BY id)"},
      {window("WF_FIRST_VALUE", {{"expressions", ids({"v"})}, {"nulls_handling", kw("ignore")}}),
       "FIRST_VALUE(v IGNORE NULLS) OVER ()"},
      {window("WF_LEAD", {{"expressions", arr({id("v"), num(1), num(0)})},
                          {"partition_by", id("k")},
                          {"order_by", ids({"t"})},
                          {"order_by_asc_desc", asc}}),
       "LEAD(v, 1, 0) OVER (PARTITION BY k ORDER BY t ASC)"},
      {window("WF_SUM", {{"expressions", ids({"x"})},
                         {"frame_type", kw("ROWS")},
                         {"frame_begin", kw("UNBOUNDED PRECEDING")}}),
       "SUM(x) OVER (ROWS UNBOUNDED PRECEDING)"},
      {window("WF_SUM", {{"expressions", ids({"x"})},
                         {"partition_by", id("k")},
                         {"order_by", ids({"t"})},
                         {"order_by_asc_desc", asc},
                         {"frame_type", kw("ROWS")},
                         {"frame_begin_expr", num(6)},
                         {"frame_begin", kw("PRECEDING")},
                         {"frame_end", kw("CURRENT ROW")}}),
       "SUM(x) OVER (\n    PARTITION BY k\n    ORDER BY t ASC\n    ROWS BETWEEN 6 PRECEDING AND "
       "CURRENT ROW\n)"},
  };
  for (const auto& [call, printed] : cases) EXPECT_EQ(hooked(call), printed) << printed;
  // The written name "count" replaces COUNT in the output, but DISTINCT is still kept: whether it
  // may print depends on the function WF_COUNT and not on the name shown.
  DirectCall renamed = window("WF_COUNT", {{"expressions", ids({"v"})},
                                           {"is_distinct", dm::Expression::LiteralBoolean(true)}});
  renamed.details = details({{"original_function_name", "count"}});
  EXPECT_EQ(hooked(renamed), "count(DISTINCT v) OVER ()");
}

// === composition ===============================================================================

TEST(CompositionHooks, RelatedVariantMacroExtendAndCarry) {
  // The chaining operator is kept with its own spacing: "." stands tight, "->" has a blank on each
  // side. EXTEND in its operator form breaks even though "EXTEND(O WITH T AS TOTAL, N VIA C)" has
  // 34 columns, while the chained form stays on one line. A call that resolves to no known
  // function prints its name in double quotes, which the round trip reads back.
  expect_formulas({
      {"RELATED(o VIA c BIND TO k)", "RELATED(O VIA C BIND TO K)"},
      {"c.RELATED(o)", "C.RELATED(O)"},
      {"c -> RELATED_EXTEND(o)", "C -> RELATED_EXTEND(O)"},
      {"VARIANT(r REPLACING p, d WITH p2, d2)", "VARIANT(R REPLACING P, D WITH P2, D2)"},
      {"o.EXTEND(t AS total VIA c)", "O.EXTEND(T AS TOTAL VIA C)"},
      {"EXTEND(o WITH t AS total, n VIA c)",
       "EXTEND(\n    O\n    WITH T AS TOTAL,\n    N\n    VIA C\n)"},
      {"CARRY(d AS dt, c INTO lines)", "CARRY(D AS DT, C INTO LINES)"},
      // An alias that is no bare name keeps its quotes, so that the text reads back.
      {"CARRY(5 AS \"n m\" INTO lines)", "CARRY(5 AS \"N M\" INTO LINES)"},
      {"o.EXTEND(t AS \"a-b\" VIA c)", "O.EXTEND(T AS \"A-B\" VIA C)"},
      {"my_macro(a, b)", "\"MY_MACRO\"(A, B)"},
      {"a.my_macro(b)", "A.\"MY_MACRO\"(B)"},
      {"@eval_as_literal(RANDOM())", "@eval_as_literal(RANDOM())"},
  });
  // Printed with no group around it, so the input list breaks after its comma, as the positions do
  // in ElementAccessAndDateParts. In a group that fits, such breaks print flat.
  EXPECT_EQ(hooked({"MACRO", {{"base", id("t")}, {"inputs", ids({"a", "b"})}}}),
            "MACRO(t USING a,\nb)");
  EXPECT_EQ(hooked({"INDEX_MULTI", {{"base", id("r")}, {"key", field("k")}}}),
            "INDEX_MULTI(r BY k)");
}

// === bindings ==================================================================================

TEST(BindingHooks, BindingCallsOfTheForClause) {
  // SQL texts and table names print bare, as written.
  EXPECT_EQ(formatted_call("SELECT K FOR K := BIND_VALUE(42);", "BIND_VALUE"), "BIND_VALUE(42)");
  // The blanks just inside the parentheses are part of the SQL text and survive, because the text
  // is printed as it was held and not parsed again.
  EXPECT_EQ(formatted_call("SELECT K FOR K := BIND_SQL( SELECT 1 AS K );", "BIND_SQL"),
            "BIND_SQL( SELECT 1 AS K )");
  // The columns print one a line although the call is short, with the source on the last line. The
  // binding belongs to K and V together; the helper finds it by its function, so the test need not
  // know under which name it is stored.
  EXPECT_EQ(formatted_call(
                "SELECT K FOR (K, V) := BIND_COLUMNS(ID, VAL FROM TABLE( MY_SCHEMA.MY_TABLE ));",
                "BIND_COLUMNS"),
            "BIND_COLUMNS(\n    ID,\n    VAL\n    FROM TABLE( MY_SCHEMA.MY_TABLE )\n)");
  // The tables belong to one query and follow it directly, but the keyset belongs to the whole
  // call and prints as an item after a comma, though it was written without one.
  // HooksInsideFormattedStatements feeds the printed form back and gets the same text.
  EXPECT_EQ(
      formatted_call("SELECT K FOR K := BIND_SQL_OR(QUERY (SELECT 1) FOR TABLES (S.T1, S.T2), "
                     "QUERY (SELECT 2) FOR KEYSET 'ALL');",
                     "BIND_SQL_OR"),
      "BIND_SQL_OR(\n    QUERY (SELECT 1) FOR TABLES (S.T1, S.T2),\n    QUERY (SELECT 2), FOR "
      "KEYSET 'ALL'\n)");
}

TEST(BindingHooks, TableEntriesOfBindSqlOr) {
  // Each query has one string of tables. "Orders" is a single name and prints as FOR TABLE; " A,
  // b, " is split at the commas, trimmed and rid of its empty last piece, which gives FOR TABLES
  // (a, b); the blank string means no tables, so q3 has no FOR of its own. The keyset text is
  // trimmed too, and its quotes are those it holds already.
  const DirectCall call{"BIND_SQL_OR",
                        {{"queries", arr({str("q1"), str("q2"), str("q3")})},
                         {"tables_per_query", arr({str("Orders"), str(" A, b, "), str("  ")})},
                         {"keyset_name", str(" 'ALL' ")}}};
  EXPECT_EQ(hooked(call, {.lowercase = true}),
            "BIND_SQL_OR(\n    QUERY (q1) FOR TABLE orders,\n    QUERY (q2) FOR TABLES (a, b),\n"
            "    QUERY (q3), FOR KEYSET 'ALL'\n)");
  EXPECT_EQ(
      hooked({"BIND_KEYSET", {{"keyset_or_source", id("active_users")}, {"params", empty()}}}),
      "@BIND_KEYSET(active_users)");
}

// === TRANSFORM and RECURSE ======================================================================

TEST(TransformRecurseHooks, OptionsInFixedOrderAndTheRelationshipClause) {
  // The inner query stays as it was written here, with "AS S" and WHERE.
  // HooksInsideFormattedStatements prints the same RECURSE through the statement formatter, where
  // it is re-formatted and the filter reads WHILE.
  expect_formulas({
      {"TRANSFORM(A USING (SELECT SUM(B) AS S) WITH (METHOD = 'UNNEST'))",
       "TRANSFORM(A USING (SELECT SUM(B) AS S) WITH (METHOD = 'UNNEST'))"},
      {"RECURSE(ROW(1 AS N) USING (SELECT N + 1 AS N WHERE N < 5 MAX_LEVEL 3))",
       "RECURSE(ROW(1 AS n) USING (SELECT N + 1 AS N WHERE N < 5 MAX_LEVEL 3))"},
  });
  // The options are listed as imports, method, by and must print as KEY, METHOD, IMPORT. The order
  // is the hook's own, so the same call prints alike however its parameters were stored.
  const DirectCall transform{"TRANSFORM",
                             {{"from", id("src")},
                              {"raw_query", id("q")},
                              {"imports", id("i")},
                              {"method", str("UNNEST")},
                              {"by", id("k")}}};
  EXPECT_EQ(hooked(transform),
            "TRANSFORM(src USING (q) WITH (KEY = k, METHOD = 'UNNEST', IMPORT = i))");
  // In the broken layout the WITH list is not indented a second time: its options line up with
  // USING, and its parenthesis closes on the line of the last one.
  EXPECT_EQ(hooked(transform, {.width = 40}),
            "TRANSFORM(\n    src\n    USING (q)\n    WITH (KEY = k,\n    METHOD = 'UNNEST',\n"
            "    IMPORT = i)\n)");
  // Not const, because the end of the test empties two entries by index: 2 is via_fields and 5 is
  // max_level. Adding or moving an entry means adjusting those indexes.
  Params recurse = {{"from", id("s")},
                    {"raw_query", id("q")},
                    {"via_fields", arr({field("F")})},
                    {"bind_features", ids({"g"})},
                    {"follow_features", ids({"h"})},
                    {"max_level", num(5)}};
  // The form decides where the seed goes. As an operator the call prints "s USING (...)" with the
  // seed in front; the chained form below prints only what stands inside its own parentheses, so s
  // does not show.
  EXPECT_EQ(hooked({"RECURSE", recurse, Value(), lumora::shared::StylisticFormEnum::OPERATOR}),
            "RECURSE(s USING (q VIA F BIND TO g FOLLOW h MAX_LEVEL 5))");
  // At 20 columns both levels break: the call around the seed and USING, and the block inside
  // USING. BIND TO stays on the line of VIA, while FOLLOW and MAX_LEVEL start lines of their own.
  EXPECT_EQ(hooked({"RECURSE", recurse, Value(), lumora::shared::StylisticFormEnum::OPERATOR},
                   {.width = 20}),
            "RECURSE(\n    s\n    USING (\n        q\n        VIA F BIND TO g\n        FOLLOW h\n"
            "        MAX_LEVEL 5\n    )\n)");
  // VIA names print bare, and lower-cased with the identifiers.
  EXPECT_EQ(
      hooked({"RECURSE", recurse, Value(), lumora::shared::StylisticFormEnum::CHAINED_OPERATOR},
             {.lowercase = true}),
      "RECURSE(q VIA f BIND TO g FOLLOW h MAX_LEVEL 5)");
  // Without VIA fields there is no relationship clause at all; without a written form (a
  // call read back from the registry) the seed is printed as in the operator form.
  recurse[2].second = empty();
  // bind_features and follow_features still hold g and h at this point. Neither is printed, since
  // both depend on the VIA fields that were just emptied.
  recurse[5].second = empty();
  EXPECT_EQ(hooked({"RECURSE", recurse}), "RECURSE(s USING (q))");
}

// === unresolved calls and metaprogramming forms =================================================

TEST(UnresolvedCallHooks, ArgumentsEndAtTheFirstGapAndAtAHundred) {
  // The function's name comes first in the list, so position_0 stands at index 1 and position_2 at
  // index 3. The gap made further down relies on that shift.
  Params params = {{"function", id("my_macro")}};
  // Five more arguments than the hook prints: positions 100 to 104 are filled, and the expected
  // text still ends at 99.
  for (int i = 0; i < 105; ++i) params.emplace_back("position_" + std::to_string(i), num(i));
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += (i ? ", " : "") + std::to_string(i);
  // The hundred arguments take 400 columns, so the width of 999 is needed to keep line breaks out
  // of the comparison.
  EXPECT_EQ(hooked({"POTENTIAL-MACRO-OR-UDF", params}, {.width = 999}),
            "\"my_macro\"(" + hundred + ")");
  // Index 3 is position_2. Positions 3 to 104 are still filled, but the arguments end at the first
  // empty one, which leaves "(0, 1)".
  params[3].second = empty();
  EXPECT_EQ(hooked({"POTENTIAL-MACRO-OR-UDF", params}), "\"my_macro\"(0, 1)");
  // In the chained form position_0 is the value before the operator and no argument. With nothing
  // at position_1 the parentheses stay empty, but they are still printed.
  const Params base_only = {{"function", id("m")}, {"position_0", id("a")}};
  EXPECT_EQ(hooked({"POTENTIAL-MACRO-OR-UDF", base_only, Value(),
                    lumora::shared::StylisticFormEnum::CHAINED_FUNCTION,
                    lumora::shared::ChainingOperatorEnum::PIPE}),
            "a |> \"m\"()");
  expect_formulas({{"INDEX_UNIQUE(R BY k)", "INDEX_UNIQUE(R BY K)"},
                   {"EVAL_CONST(Y + 1 AS BIGINT)", "EVAL_CONST(Y + 1 AS BIGINT)"}});
  EXPECT_EQ(hooked({"CONST_DEFINITION", {{"name", field("limit")}, {"value", num(10)}}}),
            "limit := 10");
}

// === sources ==================================================================================

TEST(SourceHooks, ColumnSourcesPrintOneColumnALineAboveTheirFooter) {
  // The columns print above the FROM line, each with its alias, type and binding in the order they
  // are written. The SQL text in the footer keeps its own case, while the column names follow the
  // case of the features.
  EXPECT_EQ(formatted_call(
                "WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO ID, "
                "name AS label VARCHAR FROM SQL(SELECT 2 AS id)) SELECT S FOR ID := BIND_VALUE(2);",
                "EXTERNAL_COLUMNS"),
            "EXTERNAL_COLUMNS(\n    ID BIGINT BIND TO ID,\n    NAME AS LABEL VARCHAR\n    FROM "
            "SQL(SELECT 2 AS id)\n)");
  // The rows are content and not layout: the line break between "id" and "1" is printed as it is,
  // and the second row gets no indentation, because added blanks would become part of the data.
  EXPECT_EQ(formatted("INLINE_COLUMNS(id BIGINT FROM CSV(id\n1))"),
            "INLINE_COLUMNS(\n    ID BIGINT\n    FROM CSV(id\n1)\n)");
  // Every binding of a column prints, in the order of the binding lists; a source type in
  // another case is no inline source.
  const DirectCall call{"EXTERNAL_COLUMNS",
                        {{"source_columns", arr({field("id"), field("nm")})},
                         {"aliases", arr({empty(), field("name")})},
                         {"types", arr({type("BIGINT")})},
                         {"bound_columns", arr({field("id"), field("id"), field("zz")})},
                         {"bound_features", ids({"customer_id", "other"})},
                         {"source_type", str("csv")},
                         {"source_content", str("db.customers")}}};
  // The lists differ in length. nm has an alias but no type, so it prints without one; zz names no
  // source column and has no feature at its place, so it does not appear. The content is quoted
  // here, in contrast to the bare rows of CSV(...) above.
  EXPECT_EQ(hooked(call),
            "EXTERNAL_COLUMNS(\n    id BIGINT BIND TO customer_id BIND TO other,\n    nm AS name\n"
            "    FROM csv('db.customers')\n)");
}

// Options that are empty are dropped, and with all of them empty the WITH clause goes too, as in
// "SOURCE_JDBC(d)". The main operand keeps its keyword, FROM or KEY, and stands before the
// options.
TEST(SourceHooks, ExternalQueriesLookupsAndConnections) {
  expect_formulas({
      {"EXTERNAL_SQL_QUERY(Q ON C)", "EXTERNAL_SQL_QUERY(Q ON C)"},
      {"EXTERNAL_SQL('Q' ON C AS INT)", "EXTERNAL_SQL('Q' ON C AS INT)"},
      {"EXTERNAL_SQL_EXTRACT(col FROM S AS BIGINT)", "EXTERNAL_SQL_EXTRACT(COL FROM S AS BIGINT)"},
  });
  const std::vector<std::pair<DirectCall, std::string>> cases = {
      {{"EXTERNAL_REDIS", {{"key", id("k")}, {"field", empty()}, {"source", id("s")}}},
       "EXTERNAL_REDIS(KEY k FROM s)"},
      {{"EXTERNAL_HTTP",
        {{"source", id("s")},
         {"method", str("GET")},
         {"path", empty()},
         {"headers", empty()},
         {"query_params", id("qp")},
         {"body", empty()},
         {"timeout", num(3)}}},
       "EXTERNAL_HTTP(FROM s WITH (METHOD = 'GET', QUERY_PARAMS = qp, TIMEOUT = 3))"},
      {{"SOURCE_REDIS",
        {{"uri", str("u")},
         {"username", str("n")},
         {"password", empty()},
         {"timeout", num(3)},
         {"key_patterns", empty()}}},
       "SOURCE_REDIS('u' WITH (USERNAME = 'n', TIMEOUT = 3))"},
      {{"SOURCE_JDBC", {{"dsn", id("d")}, {"timeout", empty()}, {"tables", empty()}}},
       "SOURCE_JDBC(d)"},
      {{"EXTERNAL_VIEW", {{"query", id("q")}, {"on_condition", empty()}, {"type", type("BIGINT")}}},
       "EXTERNAL_VIEW(q AS BIGINT)"},
  };
  for (const auto& [call, printed] : cases) EXPECT_EQ(hooked(call), printed) << call.function;
  // Takes the EXTERNAL_HTTP call by its place in the table, so a case added before it moves the
  // index. Unlike the WITH of TRANSFORM, this list indents its options one level deeper and closes
  // on a line of its own.
  EXPECT_EQ(hooked(cases[1].first, {.width = 30}),
            "EXTERNAL_HTTP(\n    FROM s\n    WITH (\n        METHOD = 'GET',\n        QUERY_PARAMS "
            "= qp,\n"
            "        TIMEOUT = 3\n    )\n)");
}

// === UDF and prepared statements ================================================================

TEST(DefinitionHooks, UdfSignaturesAndPreparedStatementPositions) {
  // A signature fits the two parameter names when it has three types, one for each name and one
  // for the result. The first does and prints with names and RETURNS; the second has two types and
  // prints as the plain array it is. Dialects and SQL texts pair up to the shorter list, so
  // bigquery, the third dialect, has no line.
  const DirectCall udf{"UDF",
                       {{"param_names", arr({field("a"), field("b")})},
                        {"signatures", arr({arr({type("BIGINT"), type("BIGINT"), type("BIGINT")}),
                                            arr({type("DOUBLE"), type("DOUBLE")})})},
                        {"impl_dialects", arr({str("duckdb"), str("trino"), str("bigquery")})},
                        {"impl_sqls", arr({str("a + b"), str("a\n+ b")})}}};
  EXPECT_EQ(hooked(udf),
            "UDF(\n    SIGNATURE (A BIGINT,\n    B BIGINT) RETURNS BIGINT,\n    ARRAY[TYPE "
            "'DOUBLE', TYPE 'DOUBLE']\n"
            "    IMPLEMENTED AS DUCKDB SQL (a + b)\n    IMPLEMENTED AS TRINO SQL (a\n+ b)\n)");
  // Inputs that share a position are written as one group in parentheses, here (B, C), and the
  // round trip shows that the grouping is read back. A position with a single input has no
  // parentheses.
  expect_formulas({{"PREPARED_STATEMENT(F USING A, (B, C), D WITH (LOGGING_LEVEL = 'debug'))",
                    "PREPARED_STATEMENT(F USING A, (B, C), D WITH (LOGGING_LEVEL = 'debug'))"}});
  // Inputs group by position, in ascending order; without positions they count from 1.
  EXPECT_EQ(hooked({"PREPARED_STATEMENT",
                    {{"base", id("f")},
                     {"inputs", ids({"x", "y", "z"})},
                     {"positions", arr({num(2), num(1), num(2)})},
                     {"logging_level", num(3)}}}),
            "PREPARED_STATEMENT(f USING y, (x, z) WITH (LOGGING_LEVEL = 3))");
  // There is one position for two inputs. x takes the given 2; y has none and counts by its own
  // place in the list, which is also 2. Both end up in the same group, hence "(x, y)".
  EXPECT_EQ(hooked({"PREPARED_STATEMENT",
                    {{"base", id("f")},
                     {"inputs", ids({"x", "y"})},
                     {"positions", arr({num(2)})},
                     {"logging_level", empty()}}}),
            "PREPARED_STATEMENT(f USING (x, y))");
}

// === whole statements =========================================================================

// The FORMAT statement's formatter (names lower-cased, nested queries re-formatted) over
// statements that exercise the families together; each printed text formats to itself.
TEST(StatementRoundTrip, HooksInsideFormattedStatements) {
  // Needed before the first statement is formatted: the inner query of RECURSE in the table is
  // expected re-formatted, with ":=" and WHILE, and not as it was written.
  lumora::actions::install_formatter_services();
  // The layout depends on the number of items. A nested SELECT with one item keeps it on the
  // keyword's line, "SELECT k", and with more each gets its own line; WITH and FOR break even with
  // one.
  const std::vector<Case> cases = {
      {"SELECT X := x NOT IN (1, 2) AND y BETWEEN 1 AND 2 OR NOT z, Y := COUNT(DISTINCT c) GROUP "
       "BY (r, s);",
       "SELECT\n    x := x NOT IN (1, 2) AND y BETWEEN 1 AND 2 OR NOT z,\n"
       "    y := COUNT(DISTINCT c) GROUP BY (r, s)\n;"},
      {"SELECT X := ROW(1 AS A, 'b' AS B), Y := ARRAY[1, 2], Z := GREATEST(a, b) || 'x';",
       "SELECT\n    x := ROW(1 AS a, 'b' AS b),\n    y := ARRAY[1, 2],\n    z := GREATEST(a, b) || "
       "'x'\n;"},
      {"SELECT X := CAST(x AS ROW<Id BIGINT>), Y := CASE WHEN a THEN 1 ELSE 2 END;",
       "SELECT\n    x := CAST(x AS ROW<id BIGINT>),\n    y := CASE\n        WHEN a THEN 1\n        "
       "ELSE 2\n"
       "    END\n;"},
      // The inner query of RECURSE shows its filter as WHILE.
      {"SELECT X := RECURSE(ROW(1 AS N) USING (SELECT N + 1 AS N WHERE N < 5 MAX_LEVEL 3));",
       "SELECT x := RECURSE(\n    ROW(1 AS n)\n    USING (\n        SELECT n := n + 1\n        "
       "WHILE n < 5\n"
       "        MAX_LEVEL 3\n    )\n)\n;"},
      {"SELECT X := EXTEND(o WITH t AS total, n VIA c), Y := c.RELATED(o);",
       "SELECT\n    x := EXTEND(\n        o\n        WITH t AS total,\n        n\n        VIA c\n  "
       "  ),\n"
       "    y := c.RELATED(o)\n;"},
      {"WITH K := INPUT(BIGINT) SELECT K FOR K := BIND_SQL_OR(QUERY (SELECT 1) FOR TABLES (S.T1, "
       "S.T2), "
       "QUERY (SELECT 2) FOR KEYSET 'ALL');",
       "WITH\n    k := INPUT(BIGINT)\nSELECT k\nFOR\n    k := BIND_SQL_OR(\n"
       "        QUERY (SELECT 1) FOR TABLES (s.t1, s.t2),\n        QUERY (SELECT 2), FOR KEYSET "
       "'ALL'\n    )\n;"},
      {"WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO ID, name AS label "
       "VARCHAR "
       "FROM SQL(SELECT 2 AS id)) SELECT S FOR ID := BIND_VALUE(2);",
       "WITH\n    id := INPUT(BIGINT),\n    s := EXTERNAL_COLUMNS(\n        id BIGINT BIND TO id,\n"
       "        name AS label VARCHAR\n        FROM SQL(SELECT 2 AS id)\n    )\nSELECT s\nFOR\n"
       "    id := BIND_VALUE(2)\n;"},
  };
  for (const Case& c : cases) {
    // Returns no value for a text it can't format, which is why the result is checked before it is
    // dereferenced. The call works on a whole statement, so no "SELECT X :=" is put around the
    // case as `formatted` does.
    const std::optional<std::string> printed =
        lumora::actions::format_nested_query_text(c.written, 80, false, true, "WHERE");
    // Ends the test at the first case without a result; the lines below read the value.
    ASSERT_TRUE(printed.has_value()) << c.written;
    EXPECT_EQ(*printed, c.printed) << c.written;
    // The second pass reads the actual output of the first, not the expected text as in
    // expect_formulas. It compares an optional with a string, so a text that no longer formats
    // fails here as well.
    EXPECT_EQ(lumora::actions::format_nested_query_text(*printed, 80, false, true, "WHERE"),
              c.printed)
        << "round trip of " << c.written;
  }
}

// === broken layouts =============================================================================

// Calls too long for one line break at their own points: one item a line four columns in,
// the keywords that hold no break point staying on their item's line.
TEST(BrokenLayouts, LongCallsBreakAtTheirOwnPoints) {
  // A line may stay longer than 80 where a hook has no break point. The first line inside RELATED
  // has 108 columns, as VIA and BIND TO hold their operands on it. The lists of a call run in
  // parallel but may be short: the aggregate has two sort keys and one entry for nulls, so NULLS
  // LAST follows the first key alone.
  const std::vector<std::pair<DirectCall, std::string>> cases = {
      {{"RELATED",
        {{"add", id("order_total_amount_of_the_customer")},
         {"base", id("customer_identifier_of_the_order")},
         {"binding_features", ids({"customer_key_number_one", "customer_key_number_two"})},
         {"on", empty()}}},
       "RELATED(\n    order_total_amount_of_the_customer VIA customer_identifier_of_the_order BIND "
       "TO "
       "customer_key_number_one,\n    customer_key_number_two\n)"},
      {{"EXTEND",
        {{"base", id("customer_orders_array")},
         {"on_condition", empty()},
         {"features", ids({"order_total_amount", "order_count_last_year", "x"})},
         {"as_fields", arr({field("total"), field("n"), empty()})},
         {"binding_fields", arr({field("customer_id")})},
         {"binding_features", empty()}},
        Value(),
        lumora::shared::StylisticFormEnum::CHAINED_OPERATOR},
       "customer_orders_array.EXTEND(\n    order_total_amount AS total,\n    order_count_last_year "
       "AS n,\n"
       "    x VIA customer_id\n)"},
      {{"CARRY",
        {{"base", id("order_lines_of_the_customer")},
         {"add", ids({"order_date_of_the_order", "customer_identifier"})},
         {"as_fields", arr({field("order_date"), empty()})}}},
       "CARRY(\n    order_date_of_the_order AS order_date,\n    customer_identifier\n"
       "    INTO order_lines_of_the_customer\n)"},
      {{"VARIANT",
        {{"base", id("revenue_of_the_customer_in_the_current_fiscal_year")},
         {"origin", ids({"price", "discount"})},
         {"replacement", ids({"price_version_two", "discount_version_two"})}}},
       "VARIANT(\n    revenue_of_the_customer_in_the_current_fiscal_year REPLACING price, discount "
       "WITH "
       "price_version_two, discount_version_two\n)"},
      {{"AGG_ARRAY_AGG",
        {{"expr", id("order_identifier_of_the_purchase")},
         {"is_distinct", dm::Expression::LiteralBoolean(true)},
         {"order_by", ids({"order_timestamp_of_the_purchase", "order_identifier_of_the_purchase"})},
         {"order_by_asc_desc", arr({kw("DESC"), kw("ASC")})},
         {"order_by_nulls", arr({kw("LAST")})},
         {"limit", num(100)},
         {"where", empty()},
         {"group_by", id("customer_id")}}},
       "ARRAY_AGG(\n    DISTINCT\n    order_identifier_of_the_purchase\n"
       "    ORDER BY order_timestamp_of_the_purchase DESC NULLS LAST,\n"
       "    order_identifier_of_the_purchase ASC\n    LIMIT 100\n)\nGROUP BY customer_id"},
      {{"AGG_CORR",
        {{"expr_y", id("revenue_of_the_customer_in_the_current_fiscal_year")},
         {"expr_x", id("number_of_marketing_touch_points_of_the_customer")},
         {"where", empty()},
         {"group_by", empty()}}},
       "CORR(\n    revenue_of_the_customer_in_the_current_fiscal_year,\n"
       "    number_of_marketing_touch_points_of_the_customer\n)"},
      {window("WF_SUM", {{"expressions", ids({"amount_of_the_order_in_reference_currency"})},
                         {"partition_by", ids({"customer_identifier", "sales_region"})},
                         {"order_by", ids({"order_timestamp"})},
                         {"order_by_asc_desc", arr({kw("ASC")})},
                         {"frame_type", kw("ROWS")},
                         {"frame_begin_expr", num(6)},
                         {"frame_begin", kw("PRECEDING")},
                         {"frame_end", kw("CURRENT ROW")}}),
       "SUM(amount_of_the_order_in_reference_currency) OVER (\n    PARTITION BY "
       "customer_identifier,\n"
       "    sales_region\n    ORDER BY order_timestamp ASC\n    ROWS BETWEEN 6 PRECEDING AND "
       "CURRENT ROW\n)"},
      {window(
           "WF_AVG",
           {{"expressions",
             ids({"amount_of_the_order_in_reference_currency_including_taxes_and_shipping_costs"})},
            {"where", id("order_status_is_completed")},
            {"partition_by", id("customer_identifier")}}),
       "AVG(\n    amount_of_the_order_in_reference_currency_including_taxes_and_shipping_costs\n) "
       "FILTER "
       "(WHERE order_status_is_completed) OVER (\n    PARTITION BY customer_identifier\n)"},
  };
  for (const auto& [call, printed] : cases) EXPECT_EQ(hooked(call), printed) << printed;
}

// The catalogue's own examples of every function with a hook, formatted as FORMAT does:
// each printed text parses again and prints the same.
TEST(StatementRoundTrip, CatalogueExamplesOfHookedFunctions) {
  lumora::actions::install_formatter_services();
  fmt::install_formatting_hooks();
  // Failures are collected and not reported one by one, so a single run names every example that
  // does not hold, each with its query and both printed texts.
  std::vector<std::string> unstable;
  int checked = 0;
  for (const auto& [name, hook] : fmt::formatting_hooks()) {
    lumora::datamodel::FunctionConfigPtr config;
    // A hook may stand in the table for a function the catalogue does not know, and the lookup
    // then throws. Such hooks are passed over, since without a configuration there are no
    // examples.
    try {
      config = lumora::registry::get_function_config(name);
    } catch (const std::exception&) {
      continue;
    }
    if (!config) continue;
    for (const lumora::datamodel::ExampleEntry& entry : config->examples) {
      // An entry can be one of several kinds, and just the plain Example is used, for the formula
      // in its `call`. The others are skipped before anything is counted.
      const auto* example = std::get_if<lumora::datamodel::Example>(&entry);
      if (example == nullptr) continue;
      // The example becomes the one feature of a statement, so it has to translate without inputs
      // or definitions from elsewhere. Those that can't are dropped at the first pass.
      const std::string query = "SELECT example_result := " + example->call + ";";
      std::optional<std::string> printed;
      try {
        printed = lumora::actions::format_nested_query_text(query, 80, false, true, "WHERE");
      } catch (const std::exception&) {
        continue;  // an example this request cannot translate on its own
      }
      if (!printed) continue;
      // Counted once the first pass has given a text, so the number stands for examples that are
      // really put through the second pass.
      ++checked;
      std::optional<std::string> again;
      // An exception is treated differently in the two passes. In the first the example is
      // skipped, in the second it is a failure: the text came from the formatter itself, so it
      // must parse.
      try {
        again = lumora::actions::format_nested_query_text(*printed, 80, false, true, "WHERE");
      } catch (const std::exception& e) {
        unstable.push_back(query + " printed " + *printed + " which fails: " + e.what());
        continue;
      }
      if (again != printed)
        unstable.push_back(query + " printed " + *printed + " then " + again.value_or("<none>"));
    }
  }
  // Without this check the test would pass with nothing done: if every example were skipped, the
  // list of unstable ones would be empty as well.
  EXPECT_GT(checked, 0);
  // Compared with an empty list, and not tested by size, so that a failure prints the collected
  // texts.
  EXPECT_EQ(unstable, std::vector<std::string>{});
}

// === registration ===============================================================================

TEST(HookTable, EveryFamilyIsRegisteredWithItsStylisticDetailsFlag) {
  // The table is filled by this call; a lookup before it could not be relied on to find the hooks.
  fmt::install_formatting_hooks();
  // One or more functions of each family, with the flag that says whether the hook takes the
  // recorded style of a call. Hooks whose output depends on how the call was written, such as CAST
  // against "::", have it set; a fixed form such as CASE_WHEN does not.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"ADD", true},
      {"BITWISE_OR", true},
      {"NOT", true},
      {"IS_NULL", false},
      {"AND", true},
      {"LIKE_ANY", false},
      {"IN_LIST", true},
      {"CAST", true},
      {"CASE_WHEN", false},
      {"DATE_PART", true},
      {"ROW_CONSTRUCTOR", true},
      {"RELATED", true},
      {"EXTEND", true},
      {"CONCAT_FN", true},
      {"COALESCE_FN", true},
      {"CONCAT_WS_FN", true},
      {"ARRAY_MERGE_JOIN_FN", true},
      {"BIND_SQL_OR", false},
      {"RECURSE", true},
      {"POTENTIAL-MACRO-OR-UDF", true},
      {"EXTERNAL_COLUMNS", true},
      {"SOURCE_HTTP", false},
      {"UDF", false},
      {"COMPARE_CHAIN", false},
      {"AGG_SUM", true},
      {"AGG_ARRAY_AGG", true},
      {"WF_RANK_DENSE", true},
  };
  for (const auto& [name, accepts] : expected) {
    const fmt::FormattingHook* hook = fmt::find_formatting_hook(name);
    // Stops at the first name without a hook, as the flag is read through the pointer on the next
    // line.
    ASSERT_NE(hook, nullptr) << name;
    EXPECT_EQ(hook->accepts_stylistic_details, accepts) << name;
  }
}

// Every hook reads only parameters its function declares: over a call with all of them
// empty, no hook of a catalogued function asks for a name the configuration lacks.
TEST(HookTable, HooksReadTheParametersTheCatalogueDeclares) {
  fmt::install_formatting_hooks();
  // Collects the function with the message of its error, so that one run shows every hook that
  // asks for an undeclared name.
  std::vector<std::string> mismatched;
  for (const auto& [name, hook] : fmt::formatting_hooks()) {
    lumora::datamodel::FunctionConfigPtr config;
    try {
      config = lumora::registry::get_function_config(name);
    } catch (const std::exception&) {
      continue;  // not in the catalogue yet
    }
    // Without declared positions there is nothing to compare the hook's names with, so the
    // function is passed over.
    if (!config || !config->positions) continue;
    Params params;
    // The feature gets exactly the declared names, each of them empty. A lookup that fails then
    // means the hook used a name the configuration does not have.
    for (const std::string& position : *config->positions) params.emplace_back(position, empty());
    try {
      // The printed text is ignored; what counts is whether a lookup throws. With all parameters
      // empty, a name the hook asks for only when another parameter is given is not reached, so a
      // hook with such a branch needs a direct call in the tests above.
      hooked({name, params});
    } catch (const lumora::shared::ApplicationException& e) {
      // The error is recognised by its code and not by its type alone: other errors of the same
      // class can come from hooks that can't print empty operands, and those are not what is
      // tested.
      if (e.code() == "PARAM-NOT-FOUND") mismatched.push_back(name + ": " + e.message());
    } catch (const std::exception&) {
      // Empty operands are not every hook's input; only the parameter names count here.
    }
  }
  EXPECT_EQ(mismatched, std::vector<std::string>{});
}

}  // namespace
