// Operators, predicates, plain and chained calls, CASE and the compile-time evaluation
// forms: the record each leaves, and the refusals.
#include <algorithm>
#include <string>
#include <vector>

#include "walk.hpp"

// After the generated parser, whose TEST() accessors the test macro would rewrite.
#include <gtest/gtest.h>

#include "lumora/_engine/components/parser/parse_entry.hpp"
#include "lumora/_engine/shared/exceptions.hpp"

namespace lumora::parser::testing {
namespace {

using omrel::OmrelParser;
using pycompat::Value;

// Gives the entry as its repr, so a string comes back with its quotes, as in "'KEYWORD'". A
// missing key gives "<absent>", which keeps it apart from a key that is present but holds None.
// The record must be a dict.
std::string field(const Value& record, const char* key) {
  const Value* value = record.as_dict().find(key);
  return value == nullptr ? "<absent>" : value->repr();
}

// One row of a table: `expression` is only the select item's text, without SELECT or alias, and
// `call` is the rendering Walk::top() must give for it.
struct Case {
  const char* expression;
  const char* call;
};

// Each case gets a Walk of its own, so nothing one expression registers can show up in the next.
// The check is non-fatal, so a mismatch is reported under its expression and the rest of the table
// still runs.
void expect_calls(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Walk walk(std::string("SELECT ") + c.expression + " AS F");
    EXPECT_EQ(walk.top(), c.call);
  }
}

TEST(Operators, RegisterOneFeaturePerNode) {
  // Only the outermost node's call is compared, with nested operators appearing inside it as
  // source text. That shows the grouping: "A AND B AND C" gives AND(A AND B, C), so the left pair
  // was grouped first, and "A OR B AND C" keeps B AND C together as one operand.
  expect_calls({
      {"A AND B AND C", "AND(A AND B, C)"},
      {"A OR B AND C", "OR(A, B AND C)"},
      {"NOT NOT X", "NOT(NOT X)"},
      {"A - B", "SUBTRACT(A, B)"},
      {"A ** B", "POW(A, B)"},
      {"A ^ B", "POW(A, B)"},
      {"A // B", "DIVIDE_TYPE(A, B)"},
      {"A % B", "MODULO(A, B)"},
      {"-X", "UNARY_MINUS(X)"},
      {"+X", "UNARY_PLUS(X)"},
      {"A & B", "BITWISE_AND(A, B)"},
      {"A | B", "BITWISE_OR(A, B)"},
      {"A << B", "BITWISE_SHIFT_LEFT(A, B)"},
      {"A >> B", "BITWISE_SHIFT_RIGHT(A, B)"},
      {"~A", "BITWISE_NOT(A)"},
      {"((A))", "PARENTHESIZED((A))"},
      {"(A + B) * C", "MULTIPLY((A + B), C)"},
  });
}

TEST(Operators, FormsAndPositions) {
  Walk walk("SELECT A AND B AS F, X - 1 AS G, (X) AS H");
  // The items follow the order of the select list, so items[0] is F, items[1] is G and items[2] is
  // H. The static_casts below are unchecked and rely on each item being a single expression;
  // adding another kind of item to the query would make them invalid.
  auto items = find<OmrelParser::QuerySpecificationContext>(walk.root)->selectItem();
  const Value logical =
      walk.record(static_cast<OmrelParser::SelectSingleExprContext*>(items[0])->expression());
  EXPECT_EQ(field(logical, "stylistic_form"), "'KEYWORD'");
  EXPECT_EQ(field(logical, "param_positions"), "<absent>");
  const Value minus =
      walk.record(static_cast<OmrelParser::SelectSingleExprContext*>(items[1])->expression());
  EXPECT_EQ(field(minus, "stylistic_form"), "'OPERATOR'");
  // Two positions for the two operands of X - 1, whereas the AND above records no positions at
  // all.
  EXPECT_EQ(minus.as_dict().find("param_positions")->as_list().size(), 2u);
  const Value paren =
      walk.record(static_cast<OmrelParser::SelectSingleExprContext*>(items[2])->expression());
  EXPECT_EQ(field(paren, "stylistic_form"), "'SPECIAL'");
}

TEST(Predicates, EveryForm) {
  // A dotted number after an operator ends up as a last argument in angle brackets: "A >.2 B"
  // gives <2>. In a chain the last list has one slot per operator, so "A < B =.3 C" gives [None,
  // <3>]: nothing for <, 3 for =.
  expect_calls({
      {"A = B", "EQUALS(A, B)"},
      {"A >.2 B", "GREATER_THAN(A, B, <2>)"},
      {"A < B <= C",
       "COMPARE_CHAIN(A, [<LESS_THAN>, <LESS_THAN_OR_EQUALS>], [B, C], [None, None])"},
      {"A < B =.3 C", "COMPARE_CHAIN(A, [<LESS_THAN>, <EQUALS>], [B, C], [None, <3>])"},
      {"A BETWEEN.3 1 AND 9", "BETWEEN(A, 1, 9, <3>)"},
      {"A NOT BETWEEN 1 AND 9", "NOT_BETWEEN(A, 1, 9)"},
      {"A NOT IN (1, 2, 3)", "NOT_IN_LIST(A, [1, 2, 3])"},
      {"A LIKE 'x%'", "LIKE(A, 'x%')"},
      {"A NOT ILIKE 'x%'", "NOT_ILIKE(A, 'x%')"},
      {"A LIKE ('x%')", "LIKE(A, 'x%')"},
      {"A LIKE NONE ('x%')", "LIKE_NONE(A, ['x%'], None)"},
      {"A NOT ILIKE ALL ('a', 'b') ESCAPE '!'", "NOT_ILIKE_ALL(A, ['a', 'b'], '!')"},
      // An ESCAPE with one pattern is kept: the ANY form over the one pattern.
      {"A LIKE 'x!%' ESCAPE '!'", "LIKE_ANY(A, ['x!%'], '!')"},
      {"A NOT ILIKE ('x!%') ESCAPE '!'", "NOT_ILIKE_ANY(A, ['x!%'], '!')"},
      {"A IS NULL", "IS_NULL(A, None)"},
      {"A IS NOT NULL::BIGINT", "IS_NOT_NULL(A, BIGINT)"},
      {"A IS NOT DISTINCT FROM B", "IS_NOT_DISTINCT_FROM(A, B)"},
      {"A NOT DISPLAYS AS B", "NOT_DISPLAYS_AS(A, B)"},
  });
}

TEST(Predicates, DetailsFormsAndPositions) {
  Walk walk("SELECT A <> B AS F, A != B AS G, A <> B < C AS H, A IN (1, 2) AS I, A < B < C AS J");
  auto items = find<OmrelParser::QuerySpecificationContext>(walk.root)->selectItem();
  auto rec = [&](std::size_t i) {
    return walk.record(static_cast<OmrelParser::SelectSingleExprContext*>(items[i])->expression());
  };
  // Both spellings mean not-equal, but only <> leaves its spelling in the record; != leaves no
  // details. The same <> inside a chain, checked by rec(2), leaves none either.
  EXPECT_EQ(field(rec(0), "stylistic_details"), "{'original_operator': '<>'}");
  EXPECT_EQ(field(rec(1), "stylistic_details"), "<absent>");
  EXPECT_EQ(field(rec(2), "stylistic_details"), "<absent>");
  EXPECT_EQ(field(rec(3), "stylistic_form"), "'KEYWORD'");
  // IN has a single position although its list holds two values, while the chain A < B < C below
  // has three, matching its three operands.
  EXPECT_EQ(rec(3).as_dict().find("param_positions")->as_list().size(), 1u);
  EXPECT_EQ(field(rec(4), "stylistic_form"), "'OPERATOR'");
  EXPECT_EQ(rec(4).as_dict().find("param_positions")->as_list().size(), 3u);
  // A plain value registers nothing of its own on the Predicated node.
  Walk plain("SELECT A AS F");
  EXPECT_EQ(plain.features().as_dict().size(), 0u);
}

// The location checked at the end counts lines from 1 and columns from 0. In this query LIKE
// begins at column 9 and the closing parenthesis is the character at column 23, so the end names
// the last character itself, not the one after it.
TEST(Predicates, MultiplePatternsNeedAQuantifier) {
  // The false argument leaves the walk to the explicit run() inside the try, so the exception is
  // raised where the catch can see it.
  Walk walk("SELECT A LIKE ('a', 'b') AS F", false);
  try {
    walk.run();
    FAIL() << "expected a refusal";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code(), "LIKE-MULTI-MISSING-QUANTIFIER");
    // Fatal checks here and on the lookup below, because the lines after them read the value as a
    // dict and then dereference the found pointer.
    ASSERT_TRUE(e.extensions().is_dict());
    const Value* name = e.extensions().as_dict().find("feature_name");
    ASSERT_NE(name, nullptr);
    // The refusal carries the alias of the select item it happened in, here F, in its repr form
    // with quotes.
    EXPECT_EQ(name->repr(), "'F'");
    // Located at the LikeMulti node: from LIKE to the closing parenthesis.
    EXPECT_EQ(e.location().repr(), "[{'line': 1, 'column': 9}, {'line': 1, 'column': 23}]");
  }
}

TEST(Calls, GenericAndChained) {
  // For EXTRACT the second argument picks its slot: integers, negative ones included, and strings
  // go to the second, while a name or 1.5 goes to the third. In a chained call the receiver
  // becomes the first argument, so CITY.SUBSTR(1, 3) gives SUBSTR(CITY, 1, 3). CONCAT instead
  // gathers the receiver and arguments into one list, and CONCAT_WS keeps its receiver apart as
  // the separator.
  expect_calls({
      {"UPPER()", "UPPER()"},
      {"ARRAY_FLATTEN(X)", "FLATTEN(X)"},
      {"EXTRACT(R, 2)", "EXTRACT(R, 2, None, None)"},
      {"EXTRACT(R, -1)", "EXTRACT(R, -1, None, None)"},
      {"EXTRACT(R, '7')", "EXTRACT(R, '7', None, None)"},
      {"EXTRACT(R, CITY)", "EXTRACT(R, None, CITY, None)"},
      {"EXTRACT(R, 1.5)", "EXTRACT(R, None, 1.5, None)"},
      {"UNNEST(X)", "UNNEST(X)"},
      {"CITY.SUBSTR(1, 3)", "SUBSTR(CITY, 1, 3)"},
      {"LABEL->UPPER()", "UPPER(LABEL)"},
      {"X|>CONCAT(Y, Z)", "CONCAT_FN([X, Y, Z])"},
      {"SEP.CONCAT_WS(A, C)", "CONCAT_WS_FN(SEP, [A, C])"},
      {"FMT.PRINTF(V)", "FORMAT_FN(FMT, [V])"},
      {"S.POSITION(T)", "POSITION(S, T)"},
      {"ORDERS->RELATED(AMOUNT)", "RELATED(ORDERS, AMOUNT, [])"},
      {"RS.CARRY()", "CARRY(RS, [], [])"},
      {"RS.EXTEND(F, G)", "EXTEND(RS, [F, G], [None, None], [], [])"},
  });
}

TEST(Calls, RecordsOfCalls) {
  Walk walk(
      "SELECT ARRAY_FLATTEN(X) AS F, FLATTEN(X) AS G, X|>LOWER() AS H, O->RELATED(A) AS I, "
      "EXTRACT(R, 2) AS J");
  auto items = find<OmrelParser::QuerySpecificationContext>(walk.root)->selectItem();
  auto rec = [&](std::size_t i) {
    return walk.record(static_cast<OmrelParser::SelectSingleExprContext*>(items[i])->expression());
  };
  // The record uses the name FLATTEN for both spellings, so the written ARRAY_FLATTEN survives
  // only in the details. Writing FLATTEN itself, as in rec(1), leaves no details.
  EXPECT_EQ(field(rec(0), "stylistic_details"), "{'original_function_name': 'ARRAY_FLATTEN'}");
  EXPECT_EQ(field(rec(0), "stylistic_form"), "'FUNCTION'");
  EXPECT_EQ(field(rec(1), "stylistic_details"), "<absent>");
  // Chaining has two forms: the piped LOWER is a CHAINED_FUNCTION, the RELATED call a
  // CHAINED_OPERATOR. In both, the operator that was written is kept under chaining_operator.
  EXPECT_EQ(field(rec(2), "stylistic_form"), "'CHAINED_FUNCTION'");
  EXPECT_EQ(field(rec(2), "chaining_operator"), "'PIPE'");
  EXPECT_EQ(field(rec(3), "stylistic_form"), "'CHAINED_OPERATOR'");
  EXPECT_EQ(field(rec(3), "chaining_operator"), "'ARROW'");
  EXPECT_EQ(field(rec(4), "param_positions"), "<absent>");
}

// Unlike Case, `query` is a whole statement. Code and message are both compared in full, so any
// change to a message's wording has to be made here too.
struct Refusal {
  const char* query;
  const char* code;
  const char* message;
};

void expect_refusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.query);
    Walk walk(c.query, false);
    try {
      walk.run();
      // Non-fatal, so a query that is wrongly accepted does not hide the remaining rows. An
      // exception of another type is not caught here and ends the whole test.
      ADD_FAILURE() << "expected " << c.code;
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(Calls, Refusals) {
  // EXTRACT is refused with one argument and with three, under one code but with a different
  // message for each. The chained-call wording does not follow the operator written: X->VARIANT(Y)
  // is still described as a `.` call.
  expect_refusals({
      {"SELECT 1 + BIND_VALUE(X) AS F", "BIND-CONSTRUCT-INVALID-GENERIC-CALL",
       "BIND_VALUE() is only valid in FOR bindings with its dedicated syntax, not as a generic "
       "BIND_VALUE(...) "
       "function call."},
      {"SELECT CSV(X) AS F", "FUNCTION-NOT-SUPPORTED-AS-GENERIC",
       "CSV() cannot be written as CSV(...); use FROM CSV(...)."},
      {"SELECT EXTRACT(R) AS F", "EXTRACT-CALL-ARG-COUNT",
       "EXTRACT() call form requires at least two arguments: EXTRACT(base, field_or_position)."},
      {"SELECT EXTRACT(R, A, B) AS F", "EXTRACT-CALL-ARG-COUNT",
       "EXTRACT() call form accepts EXTRACT(base, field_or_position); use bracket syntax for "
       "multiple fields."},
      {"SELECT X.BIND_VALUES(Y) AS F", "BIND-CONSTRUCT-INVALID-CHAINED-CALL",
       "BIND_VALUES() is only valid in FOR bindings with its dedicated syntax, not as a chained "
       "`.` call."},
      {"SELECT X->VARIANT(Y) AS F", "FUNCTION-NOT-SUPPORTED-AS-CHAINABLE",
       "VARIANT() cannot be used as a chained `.` call; call it as a normal function instead."},
      {"SELECT X.TRANSFORM(Y) AS F", "SYNTAX-ERROR-IN-CHAINABLE",
       "Chained TRANSFORM() must use its dedicated syntax; use `.TRANSFORM(SELECT ...)`, not "
       "function-call argument "
       "lists."},
      {"SELECT O.RELATED(A, C) AS F", "RELATED-CHAIN-ARG-COUNT",
       "Chained RELATED() requires exactly one expression argument when using `.` / `->` / `|>` "
       "function-call "
       "syntax."},
      {"SELECT A.TRANSFORM(SELECT UNNEST(X) AS U) AS F", "TRANSFORM-FORBIDDEN-UNNEST",
       "TRANSFORM() inner queries cannot include UNNEST(); it introduces a second, uncontrolled "
       "level of row "
       "expansion inside a single TRANSFORM; flatten the nested array first with "
       "FLATTEN()/ARRAY_MERGE(), or expand "
       "it with its own TRANSFORM() call outside this one."},
  });
}

TEST(Case, BothForms) {
  // Conditions and results travel in two parallel lists, the nth result belonging to the nth
  // condition, and a missing ELSE becomes None. The form with an operand puts that operand first.
  // A nested CASE stays as text inside the results list.
  expect_calls({
      {"CASE WHEN A THEN B END", "CASE_WHEN([A], [B], None)"},
      {"CASE WHEN A THEN B WHEN C THEN D ELSE E END", "CASE_WHEN([A, C], [B, D], E)"},
      {"CASE X WHEN 1 THEN 'one' END", "CASE_WHEN_VALUE(X, [1], ['one'], None)"},
      {"CASE WHEN A THEN CASE WHEN B THEN 1 END END",
       "CASE_WHEN([A], [CASE WHEN B THEN 1 END], None)"},
  });
  Walk walk("SELECT CASE WHEN A THEN B END AS F");
  EXPECT_EQ(field(walk.top_record(), "stylistic_form"), "'KEYWORD'");
  EXPECT_EQ(field(walk.top_record(), "param_positions"), "<absent>");
}

TEST(EvalConst, KeepsTheTextAndRegistersNothingInside) {
  // The line break and the three spaces are deliberate input: the expected call below contains
  // them unchanged, so the text must come from the source and not from tokens joined again. The
  // two calls differ only in their type, BIGINT and INT.
  Walk walk(
      "SELECT EVAL_CONST(1 +\n   CASE WHEN A THEN 2 END AS BIGINT) AS F, EVAL_CONST(1 +\n   CASE "
      "WHEN A THEN 2 END AS INT) AS G");
  EXPECT_EQ(walk.top(), "EVAL_CONST(<1 +\n   CASE WHEN A THEN 2 END>, BIGINT)");
  // Only the two EVAL_CONST features are kept, and they share the text's token.
  EXPECT_EQ(walk.features().as_dict().size(), 2u);
  auto items = find<OmrelParser::QuerySpecificationContext>(walk.root)->selectItem();
  const Value second =
      walk.record(static_cast<OmrelParser::SelectSingleExprContext*>(items[1])->expression());
  // The first parameter of each record stands for the expression's text, and equal texts must give
  // equal parameters even though the records belong to different nodes.
  EXPECT_EQ(walk.top_record().as_dict().find("params")->as_list()[0],
            second.as_dict().find("params")->as_list()[0]);
  EXPECT_EQ(field(second, "stylistic_form"), "'OPERATOR'");
  // The state value is none again once the walk is over, so nothing set during it leaks past the
  // end.
  EXPECT_TRUE(walk.state.get_value(AntlrSetValueEnum::INSIDE_SQL_QUERY).is_none());
}

TEST(EvalConst, RestoresAnEnclosingClosedScope) {
  // An EVAL_CONST inside another one: leaving the inner expression keeps the outer one
  // closed, so the rest of it (B + C) registers nothing.
  Walk walk("SELECT EVAL_CONST(EVAL_CONST(1 AS INT) + (B + C) AS INT) AS F");
  // The single feature is the outer call. The inner EVAL_CONST lies within the closed scope as
  // well, so it registers nothing, and neither do the + and the parentheses.
  EXPECT_EQ(walk.features().as_dict().size(), 1u);
  EXPECT_EQ(walk.top(), "EVAL_CONST(<EVAL_CONST(1 AS INT) + (B + C)>, INT)");
}

TEST(EvalAsLiteral, WrapsItsExpression) {
  Walk walk("SELECT @EVAL_AS_LITERAL(A + 1) AS F");
  // The top record is the wrapper's, with A + 1 shown as its one argument, which matches the
  // single position checked below.
  EXPECT_EQ(walk.top(), "EVAL_AS_LITERAL(A + 1)");
  EXPECT_EQ(field(walk.top_record(), "stylistic_form"), "'SPECIAL'");
  EXPECT_EQ(walk.top_record().as_dict().find("param_positions")->as_list().size(), 1u);
}

// The road reads a one-token node's text from its token's view, the walk over the runtime's
// tokens from the token's text: both take the quotes off alike, with a single quote inside
// back quotes doubled, one inside single quotes kept as written, and a double-quoted name
// standing for its text (a single quote in it is one character, two double quotes one).
TEST(Texts, QuotedTextsReadAlikeFromBothKindsOfToken) {
  const std::string text =
      "SELECT 'IT''S' AS A, \"IT'S\" AS B, `X'Y` AS C, 'PLAIN' + \"Q\" AS D, '''' AS G, '' AS H, "
      "\"A\"\"B\" AS K";
  // Turns records into sorted "key=text" strings for the two keys that hold texts, skipping values
  // that are not strings. Sorting makes the comparison independent of the order in which the two
  // sources list their records, while duplicates still count.
  auto texts_of = [](const Value& records) {
    std::vector<std::string> out;
    for (const Value& record : records.as_list()) {
      for (const char* key : {"value", "feature_used"}) {
        const Value* found = record.as_dict().find(key);
        if (found != nullptr && found->is_str())
          out.push_back(std::string(key) + "=" + std::string(found->as_str()));
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const ParseActionsResult road = parse_actions(text, {});
  // Fatal, since unwrap() below needs a successful result. The streamed failure() calls are
  // evaluated only when the assertion fails.
  ASSERT_TRUE(road.is_success()) << road.failure().code() << " " << road.failure().message();
  Value road_records = Value::list();
  for (const AntlrAction& action : *road.unwrap().actions) {
    const Value* type = action.data.as_dict().find("action_type");
    const Value* features = action.data.as_dict().find("features");
    // Only actions that create features are read, and those without a features entry are skipped
    // before the pointer is used.
    if (type == nullptr || type->str() != "CREATE_FEATURES" || features == nullptr) continue;
    for (const Value& record : features->as_list()) road_records.as_list().append(record);
  }
  Walk walk(text);
  Value walk_records = Value::list();
  // The walk keeps tokens and features in separate dicts whose values are lists of records. Both
  // are flattened into one list to match the road, where they arrive together.
  for (const Value& per_node : {walk.tokens(), walk.features()}) {
    for (const pycompat::DictEntry& entry : per_node.as_dict()) {
      for (const Value& record : entry.value.as_list()) walk_records.as_list().append(record);
    }
  }
  const std::vector<std::string> road_texts = texts_of(road_records);
  EXPECT_EQ(road_texts, texts_of(walk_records));
  // Equality alone would also hold if both sides were wrong in the same way or both empty, so some
  // texts are spelled out. For example '''' loses its outer quotes and leaves two, giving
  // value='', and `X'Y` has its quote doubled, giving X''Y.
  for (const char* expected : {"value=IT''S", "feature_used=IT'S", "feature_used=A\"B",
                               "value=X''Y", "value=PLAIN", "value=''"}) {
    EXPECT_NE(std::find(road_texts.begin(), road_texts.end(), expected), road_texts.end())
        << expected;
  }
}

// The names a request writes are the records' texts byte for byte, whatever their length
// and however little they differ from names written before, on this parse and on the next
// (which finds the strs of the first one's names kept): names one byte apart, and enough
// names that share their first or their last eight bytes to meet in one slot of the kept
// strs' table.
TEST(TokenTexts, NamesAreTheirWrittenBytes) {
  std::vector<std::string> names;
  // For each length this adds the base name and one variant per position after the first: length 3
  // gives QWW, QZW and QWZ. Lengths 2 to 18 add 170 names in all, and the names within a length
  // differ from the base in exactly one byte.
  for (std::size_t size = 2; size <= 18; ++size) {
    const std::string base = "Q" + std::string(size - 1, 'W');
    names.push_back(base);
    for (std::size_t at = 1; at < size; ++at) {
      std::string other = base;
      other[at] = 'Z';
      names.push_back(other);
    }
  }
  // Adds 6000 names: the first kind shares its first eight bytes, the second its last eight. No
  // name repeats, which the exact comparison below relies on.
  for (int i = 0; i < 3000; ++i) {
    names.push_back("QWWWWWWW" + std::to_string(i));
    names.push_back("Q" + std::to_string(i) + "WWWWWWWW");
  }
  // The 6170 names are spread over 25 queries for each run, the last one holding the remaining
  // 170.
  constexpr std::size_t kPerQuery = 250;
  // The second run parses the very same queries again, so its names have all been met before.
  for (int run = 0; run < 2; ++run) {
    for (std::size_t first = 0; first < names.size(); first += kPerQuery) {
      const std::size_t last = std::min(names.size(), first + kPerQuery);
      std::string text = "SELECT ";
      // Joins the names with + so that they are all operands of one select item, with no + before
      // the first.
      for (std::size_t i = first; i < last; ++i) text += (i == first ? "" : " + ") + names[i];
      text += " AS R";
      std::vector<std::string> expected(names.begin() + first, names.begin() + last);
      std::sort(expected.begin(), expected.end());
      const ParseActionsResult road = parse_actions(text, {});
      ASSERT_TRUE(road.is_success()) << road.failure().code() << " " << road.failure().message();
      std::vector<std::string> used;
      for (const AntlrAction& action : *road.unwrap().actions) {
        const Value* features = action.data.as_dict().find("features");
        // Any action may carry features here, since the action type is not checked, so the value
        // must be tested as a list before it is read as one.
        if (features == nullptr || !features->is_list()) continue;
        for (const Value& record : features->as_list()) {
          if (!record.is_dict()) continue;  // a selection's list of names
          const Value* name = record.as_dict().find("feature_used");
          // R is the alias put on each query, not one of the generated names, so it is left out.
          if (name != nullptr && name->is_str() && name->as_str() != "R")
            used.push_back(std::string(name->as_str()));
        }
      }
      std::sort(used.begin(), used.end());
      // Both sides are sorted, so this asks for exactly one record per written name, with none
      // lost, doubled or swapped for a similar one. It is fatal, so the test stops at the first
      // bad batch and names its run and starting index.
      ASSERT_EQ(used, expected) << "run " << run << ", names from " << first;
    }
  }
}

}  // namespace
}  // namespace lumora::parser::testing
