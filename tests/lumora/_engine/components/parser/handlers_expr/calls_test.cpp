// The special call forms: the record each leaves, and the refusals.
#include <string>

#include "walk.hpp"

#include "lumora/_engine/components/parser/strict_syntax.hpp"
#include "lumora/_engine/shared/context_vars.hpp"

#include "lumora/_engine/components/parser/handlers/call_support.hpp"

// After the generated parser, whose TEST() accessors the test macro would rewrite.
#include <gtest/gtest.h>

#include "lumora/_engine/shared/exceptions.hpp"
#include "lumora/_engine/shared/logging.hpp"

namespace lumora::parser::testing {
namespace {

using omrel::OmrelParser;
using pycompat::Value;

// A call form and the record it must leave, written as the name followed by the positional
// parameters. Both members are borrowed pointers, so the literals or temporaries behind them must
// live until the helper that loops over the table returns.
struct Case {
  const char* expression;
  const char* call;
};

// Walks each expression as the sole select item, under the alias F, and compares the rendered
// record of that item. One mismatch does not stop the loop, so a single run reports every
// differing row.
void expect_calls(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The trace adds the expression to a failure message; without it a failure would show this
    // shared line and not the row it came from.
    SCOPED_TRACE(c.expression);
    Walk walk(std::string("SELECT ") + c.expression + " AS F");
    EXPECT_EQ(walk.top(), c.call);
  }
}

// An expression that parses but must be refused during the walk, with the exact code and the full
// message text expected. A change of wording in a message therefore fails these tests as well as a
// change of code.
struct Refusal {
  const char* expression;
  const char* code;
  const char* message;
};

// Expects a UserException from each expression. The ASSERT on the extensions returns from this
// helper when it fails, which leaves the remaining rows unchecked; the EXPECT checks let the loop
// go on.
void expect_refusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.expression);
    // The false argument holds the walk back until run() is called. A walk done in the constructor
    // would throw here, outside the try block, and end the test before the code and message could
    // be compared.
    Walk walk(std::string("SELECT ") + c.expression + " AS F", false);
    try {
      walk.run();
      // Reached when the walk accepts the expression. It records a failure without leaving the
      // loop, so later rows still run.
      ADD_FAILURE() << "expected " << c.code;
    } catch (const shared::UserException& e) {
      // Another exception type is not caught here: it leaves the helper and fails the whole test
      // instead of being compared with the row.
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message(), c.message);
      // The feature being defined: F, or the alias of a select item inside the call.
      ASSERT_TRUE(e.extensions().is_dict());
      // Tests presence of the key and not its value, because the name differs by row: a plain call
      // reports F, while a call nested in a TRANSFORM query may report the inner alias.
      EXPECT_NE(e.extensions().as_dict().find("feature_name"), nullptr);
    }
  }
}

// Reads one top-level entry of a record as text. Since a found value is shown by its repr, strings
// come back with quotes ('DOT'), and a missing key gives <absent>, which cannot be mistaken for an
// entry that is present and holds None.
std::string field(const Value& record, const char* key) {
  const Value* value = record.as_dict().find(key);
  return value == nullptr ? "<absent>" : value->repr();
}

// Pins which positional slots each aggregate has, since they differ by function. COUNT and
// ARRAY_AGG carry a DISTINCT slot after the argument, SUM has none, and MIN and MAX_BY put their
// extra arguments after the GROUP BY list and the filter.
TEST(Aggregates, Layouts) {
  // In the expected text a bare None is an empty slot, while <None> inside a list is a place kept
  // for an unstated choice. ORDER BY Y with no direction gives [<None>], so the lists of keys,
  // directions and null orders keep equal lengths. FILTER (WHERE C) and WITHIN (WHERE C) fill the
  // same slot.
  expect_calls({
      {"COUNT(*)", "AGG_COUNT(None, None, [], None)"},
      {"COUNT(X) FILTER (WHERE C) GROUP BY (A, B)", "AGG_COUNT(X, None, [A, B], C)"},
      {"COUNT(X) WITHIN (WHERE C)", "AGG_COUNT(X, None, [], C)"},
      {"COUNT(DISTINCT X)", "AGG_COUNT(X, <True>, [], None)"},
      {"ARRAY_AGG(X)", "AGG_ARRAY_AGG(X, None, [], None, None, None, None, None, None)"},
      {"ARRAY_AGG(DISTINCT X ORDER BY Y DESC NULLS LAST LIMIT 5)",
       "AGG_ARRAY_AGG(X, <True>, [], None, [Y], [<DESC>], [<LAST>], <5>, None)"},
      {"ARRAY_AGG(X ORDER BY Y)",
       "AGG_ARRAY_AGG(X, None, [], None, [Y], [<None>], [<None>], None, None)"},
      {"STRING_AGG(X, ', ' ORDER BY Y)",
       "AGG_STRING_AGG(X, ', ', [], None, [Y], [<None>], [<None>])"},
      {"SUM(X) GROUP BY K", "AGG_SUM(X, [K], None)"},
      {"CORR(Y, X)", "AGG_CORR(Y, X, [], None)"},
      {"APPROX_PERCENTILE(X, 0.5)", "AGG_APPROX_PERCENTILE(X, 0.5, [], None)"},
      {"MIN(X)", "AGG_MIN(X, [], None, None)"},
      {"MIN(X, 3)", "AGG_MIN(X, [], None, 3)"},
      {"MAX_BY(V, K)", "AGG_MAX_BY(V, [], None, K, None)"},
      {"MAX_BY(V, K, 2)", "AGG_MAX_BY(V, [], None, K, 2)"},
      {"ARG_MIN(V, K)", "AGG_ARG_MIN(V, [], None, K, None)"},
  });
}

// Some rows break more than one rule and so fix which refusal comes first: SUM(X ORDER BY Y LIMIT
// 3) reports the LIMIT and not the ordering, and CORR(*) reports the argument count and not the
// asterisk.
TEST(Aggregates, Refusals) {
  expect_refusals({
      {"SUM(DISTINCT X)", "AGGREGATE-DISTINCT-NOT-SUPPORTED",
       "DISTINCT inside an aggregate is only supported for COUNT() and ARRAY_AGG(); SUM() does not "
       "support DISTINCT."},
      {"COUNT(DISTINCT *)", "AGGREGATE-COUNT-DISTINCT-ASTERISK",
       "COUNT(DISTINCT *) is not valid; use COUNT(DISTINCT expression)."},
      {"SUM(X ORDER BY Y LIMIT 3)", "AGGREGATE-INNER-LIMIT-OFFSET-ARRAY-AGG-ONLY",
       "LIMIT and OFFSET inside aggregate parentheses are only supported for ARRAY_AGG(); SUM() "
       "does not support "
       "that syntax here. For a bounded ordered string, collect with ARRAY_AGG(expr ORDER BY ... "
       "LIMIT n), then call "
       ".JOIN(delimiter) on the resulting array."},
      {"SUM(X ORDER BY Y)", "AGGREGATE-INNER-ORDERING-ARRAY-AGG-ONLY",
       "Inner ORDER BY inside aggregate parentheses is only supported for ARRAY_AGG() and "
       "STRING_AGG(); SUM() does "
       "not support that syntax."},
      {"CORR(X)", "AGGREGATE-REGR-REQUIRES-TWO-ARGS",
       "CORR() requires exactly two arguments (y, x) in this aggregate form."},
      {"CORR(*)", "AGGREGATE-REGR-REQUIRES-TWO-ARGS",
       "CORR() requires exactly two arguments (y, x) in this aggregate form."},
      {"QUANTILE_CONT(X)", "AGGREGATE-QUANTILE-REQUIRES-TWO-ARGS",
       "QUANTILE_CONT() requires exactly two arguments (expr, quantile) in this aggregate form."},
      {"STRING_AGG(X)", "AGGREGATE-STRING-AGG-REQUIRES-TWO-ARGS",
       "STRING_AGG() requires exactly two arguments (expr, delimiter) in this aggregate form."},
      {"MAX_BY(V)", "AGGREGATE-ORDERED-REQUIRES-TWO-ARGS",
       "MAX_BY() requires at least two arguments (value and ordering expression) in this aggregate "
       "form."},
      {"ARBITRARY(X)", "AGGREGATE-FUNCTION-NOT-RECOGNIZED",
       "Aggregate operator 'ARBITRARY' is not recognized. Use a supported aggregate name or the "
       "AGG_* function form."},
      // Arguments the aggregate does not take, and `*` outside COUNT, are refused rather
      // than dropped.
      {"SUM(*)", "AGGREGATE-ASTERISK-NOT-SUPPORTED",
       "SUM(*) is not valid; only COUNT(*) counts rows. Pass an expression to SUM()."},
      {"SUM(X, Y)", "AGGREGATE-TOO-MANY-ARGUMENTS",
       "SUM() takes at most one argument in this aggregate form; got 2."},
      {"COUNT(X, Y)", "AGGREGATE-TOO-MANY-ARGUMENTS",
       "COUNT() takes at most one argument in this aggregate form; got 2."},
      {"MIN(X, 3, 4)", "AGGREGATE-TOO-MANY-ARGUMENTS",
       "MIN() takes at most 2 arguments in this aggregate form; got 3."},
      {"MIN_BY(V, K, 2, 9)", "AGGREGATE-TOO-MANY-ARGUMENTS",
       "MIN_BY() takes at most 3 arguments in this aggregate form; got 4."},
  });
}

// Window records have one fixed layout whatever the function. Counting from 0: arguments,
// DISTINCT, predicate, FILTER or WITHIN, partition, order keys, directions, null orders, frame
// unit, start bound, its offset, end bound, and in the last slot IGNORE NULLS. Slots the call does
// not use hold None.
TEST(Windows, FourteenSlots) {
  // Traced example: ROWS BETWEEN 2 PRECEDING AND CURRENT ROW puts <ROWS> in slot 8, <PRECEDING> in
  // 9, 2 in 10 and <CURRENT ROW> in 11. UNBOUNDED PRECEDING is a single value in slot 9 and leaves
  // slot 10 as None. COUNT(*) has no argument list, just like ROW_NUMBER().
  expect_calls({
      {"ROW_NUMBER() OVER ()",
       "WF_ROW_NUMBER(None, None, None, None, None, None, None, None, None, None, None, None, "
       "None, None)"},
      {"ROW_NUMBER() OVER (PARTITION BY K)",
       "WF_ROW_NUMBER(None, None, None, None, [K], None, None, None, None, None, None, None, None, "
       "None)"},
      {"DENSE_RANK() OVER ()",
       "WF_RANK_DENSE(None, None, None, None, None, None, None, None, None, None, None, None, "
       "None, None)"},
      {"COUNT(*) OVER ()",
       "WF_COUNT(None, None, None, None, None, None, None, None, None, None, None, None, None, "
       "None)"},
      {"LAG(X IGNORE NULLS) OVER (ORDER BY A DESC, B)",
       "WF_LAG([X], None, None, None, None, [A, B], [<DESC>, <None>], [<None>, <None>], None, "
       "None, None, None, None, "
       "<IGNORE>)"},
      {"SUM(X) FILTER (WHERE C) OVER (ROWS UNBOUNDED PRECEDING)",
       "WF_SUM([X], None, C, <FILTER>, None, None, None, None, <ROWS>, <UNBOUNDED PRECEDING>, "
       "None, None, None, None)"},
      {"ARG_MAX(X, Y) FILTER (WHERE C) OVER ()",
       "WF_ARG_MAX([X, Y], None, C, <FILTER>, None, None, None, None, None, None, None, None, "
       "None, None)"},
      {"RANK() WITHIN (WHERE C) OVER (ROWS BETWEEN 2 PRECEDING AND CURRENT ROW)",
       "WF_RANK(None, None, C, <WITHIN>, None, None, None, None, <ROWS>, <PRECEDING>, 2, <CURRENT "
       "ROW>, None, None)"},
      {"COUNT(DISTINCT X) OVER ()",
       "WF_COUNT([X], <True>, None, None, None, None, None, None, None, None, None, None, None, "
       "None)"},
  });
  Walk walk("SELECT ROW_NUMBER() OVER () AS F");
  // Counts the raw parameters as well, so the length is checked on the record itself and not
  // through its rendering. An unused trailing slot must be stored, not dropped.
  EXPECT_EQ(walk.top_record().as_dict().find("params")->as_list().size(), 14u);
  EXPECT_EQ(field(walk.top_record(), "stylistic_form"), "'OPERATOR'");
}

// The predicate keyword matters here: RANK() accepts WITHIN in the layouts above but is refused
// with FILTER. An unrecognized function such as ARBITRARY gets the same FILTER refusal when it
// stands in a window.
TEST(Windows, Refusals) {
  expect_refusals({
      {"RANK(IGNORE NULLS) OVER ()", "WINDOW-IGNORE-NULLS-NOT-SUPPORTED",
       "IGNORE NULLS / RESPECT NULLS is only supported on LAG, LEAD, FIRST_VALUE, and LAST_VALUE; "
       "RANK() does not "
       "support it."},
      {"SUM(DISTINCT X) OVER ()", "WINDOW-DISTINCT-NOT-SUPPORTED",
       "DISTINCT inside a window aggregate is only supported for COUNT() and ARRAY_AGG(); SUM() "
       "does not support "
       "DISTINCT."},
      {"COUNT(DISTINCT *) OVER ()", "WINDOW-COUNT-DISTINCT-ASTERISK",
       "COUNT(DISTINCT *) is not valid; use COUNT(DISTINCT expression)."},
      {"RANK() FILTER (WHERE C) OVER ()", "WINDOW-FILTER-NON-AGGREGATE",
       "FILTER applies to aggregate functions only; use WITHIN for ranking/navigation."},
      {"ARBITRARY(X) FILTER (WHERE C) OVER ()", "WINDOW-FILTER-NON-AGGREGATE",
       "FILTER applies to aggregate functions only; use WITHIN for ranking/navigation."},
  });
}

// EXTEND's slots are base, feature names, aliases, VIA keys, BIND TO features, inline expressions
// and ON text. A plain name goes to the second slot, while X + 1 goes to the sixth as source text
// and leaves the second empty; its alias stays in the third. The ON text loses its outer blanks.
TEST(ExtendCarryRelated, Records) {
  // An item without an alias still holds its place, so X AS A, Y gives [A, None] beside [X, Y].
  // RELATED has four slots when standalone and three when chained, since the chained record has no
  // place for an ON predicate.
  expect_calls({
      {"EXTEND(B WITH X AS A, Y)", "EXTEND(B, [X, Y], [A, None], [], [], [], None)"},
      {"EXTEND(B WITH X AS A VIA K BIND TO F)", "EXTEND(B, [X], [A], [K], [F], [], None)"},
      {"EXTEND(B WITH X + 1 AS A ON  P = Q )", "EXTEND(B, [], [A], [], [], [<X + 1>], <P = Q>)"},
      {"B |> EXTEND(X AS A)", "EXTEND(B, [X], [A], [], [], [], None)"},
      {"CARRY(X AS A, Y INTO R)", "CARRY(R, [X, Y], [A, None])"},
      {"R -> CARRY(X AS A)", "CARRY(R, [X], [A])"},
      {"RELATED(X VIA B)", "RELATED(B, X, [], None)"},
      {"RELATED(X ON P)", "RELATED(None, X, [], P)"},
      {"RELATED_EXTEND(X VIA B BIND TO K)", "RELATED_EXTEND(B, X, [K])"},
      {"B.RELATED(X BIND TO K)", "RELATED(B, X, [K])"},
  });
  // Puts three chained calls, each with a different operator, and one standalone call in the same
  // query, to compare the style entries that the rendered records leave out.
  Walk walk(
      "SELECT B |> EXTEND(X AS A) AS F, B -> CARRY(X) AS G, B . RELATED(X) AS H, EXTEND(B WITH X "
      "AS A ON P) AS I");
  auto items = find<OmrelParser::QuerySpecificationContext>(walk.root)->selectItem();
  auto rec = [&](std::size_t i) {
    // The cast is unchecked. It holds because each item of this query is one aliased expression; a
    // select item of another form, such as a star, would make it undefined behaviour.
    return walk.record(static_cast<OmrelParser::SelectSingleExprContext*>(items[i])->expression());
  };
  EXPECT_EQ(field(rec(0), "chaining_operator"), "'PIPE'");
  EXPECT_EQ(field(rec(0), "stylistic_form"), "'CHAINED_OPERATOR'");
  EXPECT_EQ(field(rec(1), "chaining_operator"), "'ARROW'");
  EXPECT_EQ(field(rec(2), "chaining_operator"), "'DOT'");
  // The standalone spelling has its own form name, so the record can tell it from the chained ones
  // although the parameters have the same layout.
  EXPECT_EQ(field(rec(3), "stylistic_form"), "'SPECIAL'");
  // The chained call's own node holds nothing; the ON parts registered nothing.
  EXPECT_TRUE(walk.record(find<OmrelParser::ChainedExtendFunctionContext>(walk.root)).is_none());
  EXPECT_TRUE(walk.record(find<OmrelParser::ExtendFunctionContext>(walk.root)->on).is_none());
}

// Covers the conflict between ON and an equi key in standalone and chained form, the calls that
// take no ON, and the calls barred from TRANSFORM's inner query. In the last row the chained
// RELATED also has an ON, yet the TRANSFORM refusal is the one expected.
TEST(ExtendCarryRelated, Refusals) {
  // Shared tail of three messages. The leading space is part of it, because the function name with
  // its parentheses is put directly in front.
  const char* on_with_via =
      " accepts one join specification: use ON for a match predicate or VIA for an equi key, not "
      "both.";
  // The c_str() pointers come from temporary strings. These live until the end of this full
  // expression, which is the whole call, so they are valid while the helper runs; a table of
  // Refusal stored in a variable first would be left with dangling pointers.
  expect_refusals({
      {"EXTEND(B WITH X AS A BIND TO F ON P)", "EXTEND-ON-WITH-VIA",
       (std::string("EXTEND()") + on_with_via).c_str()},
      {"B.EXTEND(X VIA K ON P)", "EXTEND-ON-WITH-VIA",
       (std::string("EXTEND()") + on_with_via).c_str()},
      {"RELATED(X BIND TO K ON P)", "RELATED-ON-WITH-VIA",
       (std::string("RELATED()") + on_with_via).c_str()},
      {"RELATED_EXTEND(X VIA B ON P)", "RELATED-EXTEND-ON-UNSUPPORTED",
       "RELATED_EXTEND() does not support ON; use RELATED(<aggregate> ON <predicate>) for a "
       "non-equi match predicate."},
      {"B -> RELATED_EXTEND(X ON P)", "RELATED-ON-CHAINED-UNSUPPORTED",
       "The chained form base.RELATED_EXTEND(...) does not support ON; use the standalone form "
       "RELATED_EXTEND(<aggregate> ON <predicate>) for a non-equi match predicate."},
      {"A.TRANSFORM(SELECT EXTEND(B WITH X AS Y) AS E)", "TRANSFORM-FORBIDDEN-EXTEND",
       "TRANSFORM() inner queries cannot include EXTEND(); enrich the array with EXTEND() before "
       "TRANSFORM() "
       "instead."},
      {"TRANSFORM(A USING (SELECT B.RELATED(X ON P) AS R))", "TRANSFORM-FORBIDDEN-RELATED",
       "TRANSFORM() inner queries cannot include RELATED(); use RELATED() before TRANSFORM() for "
       "cross-entity data "
       "instead."},
  });
}

// PREPARED_STATEMENT flattens its groups and numbers them in a parallel list: A, (B, C), D becomes
// A, B, C, D with 1, 2, 2, 3, so B and C share group 2. When LOGGING_LEVEL is given twice the last
// value wins, and its slot is absent when the property is not given.
TEST(NamedForms, VariantMacroPreparedUdf) {
  // MACRO keeps a repeated parameter. In the UDF row the quoted "x" matches the X of the second
  // signature after upper-casing, and each inner list joins a parameter type with the return type.
  // The SQL body keeps its blanks and runs to the matching parenthesis, past the nested ones.
  expect_calls({
      {"VARIANT(F REPLACING A, B WITH X, Y)", "VARIANT(F, [<A>, <B>], [X, Y])"},
      {"MACRO(E USING A, A)", "MACRO(E, [<A>, <A>])"},
      {"PREPARED_STATEMENT(F USING A, (B, C), D)",
       "PREPARED_STATEMENT(F, [<A>, <B>, <C>, <D>], [<1>, <2>, <2>, <3>])"},
      {"PREPARED_STATEMENT(F USING A WITH (LOGGING_LEVEL = 'x', LOGGING_LEVEL = 'debug'))",
       "PREPARED_STATEMENT(F, [<A>], [<1>], 'debug')"},
      {"UDF(SIGNATURE (\"x\" INT) RETURNS INT, SIGNATURE (X BIGINT) RETURNS BIGINT IMPLEMENTED AS "
       "\"duckdb\" SQL ( "
       "COALESCE(X, 0) * (X + 1) ) IMPLEMENTED AS TRINO SQL (X))",
       "UDF([<X>], [[INT, INT], [BIGINT, BIGINT]], [<DUCKDB>, <TRINO>], [< COALESCE(X, 0) * (X + "
       "1) >, <X>])"},
  });
}

// The two signatures of the UDF mismatch row hold the same names and types in a different order,
// which is enough for a refusal. PREPARED_STATEMENT shares the property check of the SOURCE_*
// calls, so its refusal carries their code and wording.
TEST(NamedForms, Refusals) {
  expect_refusals({
      // One replacement per replaced feature.
      {"VARIANT(F REPLACING A, B WITH X)", "VARIANT-REPLACING-LENGTH-MISMATCH",
       "VARIANT() needs one replacement per replaced feature; got 2 feature(s) after REPLACING and "
       "1 replacement(s) "
       "after WITH."},
      {"PREPARED_STATEMENT(F USING A WITH (LEVEL = 1))", "SOURCE-FUNCTION-INVALID-PROPERTIES",
       "Unknown property 'LEVEL' for this SOURCE_* call; allowed properties are: LOGGING_LEVEL"},
      {"UDF(SIGNATURE (A INT, B INT) RETURNS INT, SIGNATURE (B INT, A INT) RETURNS INT IMPLEMENTED "
       "AS DUCKDB SQL (A))",
       "UDF-SIGNATURE-PARAM-MISMATCH",
       "UDF() requires every SIGNATURE to use the same parameter names and order."},
      {"UDF(SIGNATURE (A INT) RETURNS INT IMPLEMENTED AS DUCKDB SQL (A) DEFAULT IMPLEMENTED AS "
       "TRINO SQL (A))",
       "UDF-DEFAULT-NOT-ALLOWED",
       "UDF() does not accept DEFAULT IMPLEMENTED AS; declare IMPLEMENTED AS <dialect> SQL (...) "
       "for each backend that "
       "should run this UDF."},
  });
}

// Several spellings lead to one record name, and the argument order may change: POSITION('b' IN S)
// stores S first. In brackets, a number gives a position lookup and a name gives EXTRACT, and
// ARR[1, 1] keeps both equal positions.
TEST(AccessAndSmallForms, Records) {
  // A || B || C groups to the left, so the outer record has two operands, A || B and C, not three.
  // ARRAY_MERGE accepts a trailing comma, and a VIA or ON turns it into ARRAY_MERGE_JOIN_FN, with
  // an empty key list when ON is used.
  expect_calls({
      {"INDEX_UNIQUE(ITEMS BY ID)", "INDEX_UNIQUE(ITEMS, ID)"},
      {"ARR[2:5]", "SLICE_END(ARR, 2, 5, None)"},
      {"ARR[1:6:2]", "SLICE_END(ARR, 1, 6, 2)"},
      {"ARR[3]", "ELEMENT_AT_POS(ARR, 3)"},
      {"ARR[1, 1]", "ELEMENTS_AT_POS(ARR, [1, 1])"},
      {"R[X]", "EXTRACT(R, None, X, None)"},
      {"R[X AS A]", "EXTRACT(R, None, X, A)"},
      {"R[X, Y AS B]", "EXTRACT(R, [None, None], [X, Y], [None, B])"},
      {"EXTRACT(DAY_OF_WEEK FROM D)", "DATE_PART(D, <DOW>)"},
      {"EXTRACT(\"days\" FROM D)", "DATE_PART(D, <DAY>)"},
      {"POSITION('b' IN S)", "POSITION(S, 'b')"},
      {"A || B || C", "CONCAT_FN([A || B, C])"},
      {"CONCAT(A)", "CONCAT_FN([A])"},
      {"CONCAT_WS(SEP)", "CONCAT_WS_FN(SEP, [])"},
      {"PRINTF(F, X)", "FORMAT_FN(F, [X])"},
      {"ARRAY_CONCAT(A1, A2)", "ARRAY_CONCAT_FN([A1, A2], None)"},
      {"ARRAY_CONCAT(A1, A2 DEDUPLICATE ON K, L)", "ARRAY_CONCAT_FN([A1, A2], [K, L])"},
      {"ZIP(A, B AS N, C)", "ZIP_FN([A, B, C], [<None>, N, <None>])"},
      {"COALESCE(A, B, C)", "COALESCE_FN([A, B, C])"},
      {"MERGE(X, Y)", "MERGE_FN([X, Y])"},
      {"GREATEST(A, B)", "GREATEST_FN([A, B])"},
      {"ARRAY_BOOL_AND(P, Q)", "ALL_FN([P, Q])"},
      {"NONE(P)", "NONE_FN([P])"},
      {"ARRAY_MERGE(A, B,)", "ARRAY_MERGE_FN([A, B])"},
      {"ARRAY_MERGE(A, B VIA ID)", "ARRAY_MERGE_JOIN_FN([A, B], [ID])"},
      {"ARRAY_MERGE(A, B ON L.K = R.K )", "ARRAY_MERGE_JOIN_FN([A, B], [], L.K = R.K)"},
      {"CAST(X AS BIGINT)", "CAST(X, BIGINT)"},
      {"TRY_CAST(X AS BIGINT)", "TRY_CAST(X, BIGINT)"},
      {"X::BIGINT", "CAST_PG(X, BIGINT)"},
      {"NULL(VARCHAR)", "NULL(VARCHAR)"},
      {"INPUT(BIGINT)", "INPUT(BIGINT)"},
  });
  // The records above normalize the spelling, so these items check that the details keep what was
  // lost: the unit as typed, the infix operator, the function name behind the shared record, and
  // the text of the predicate.
  Walk walk(
      "SELECT EXTRACT(\"days\" FROM D) AS F, A || B AS G, ARRAY_BOOL_OR(P) AS H, ARRAY_MERGE(A ON "
      "P) AS I");
  auto items = find<OmrelParser::QuerySpecificationContext>(walk.root)->selectItem();
  auto rec = [&](std::size_t i) {
    return walk.record(static_cast<OmrelParser::SelectSingleExprContext*>(items[i])->expression());
  };
  // The parameter holds DAY, while the detail holds the word without its double quotes and in its
  // original case.
  EXPECT_EQ(field(rec(0), "stylistic_details"), "{'extract_date_unit_text': 'days'}");
  EXPECT_EQ(field(rec(1), "stylistic_details"), "{'concat_style': 'INFIX'}");
  EXPECT_EQ(field(rec(2), "stylistic_details"), "{'original_function_name': 'ARRAY_BOOL_OR'}");
  EXPECT_EQ(field(rec(3), "stylistic_details"), "{'on_text': 'P'}");
}

// An unknown date unit is refused by name instead of being passed on, and the message lists the
// accepted units, so a new unit changes this expected text too.
TEST(AccessAndSmallForms, Refusals) {
  expect_refusals({
      {"EXTRACT(FORTNIGHT FROM D)", "DATE-UNIT-NOT-RECOGNIZED",
       "Date or interval unit 'FORTNIGHT' is not recognized; use a supported unit keyword among: "
       "YEAR, MONTH, DAY, "
       "HOUR, MINUTE, SECOND, MILLISECOND, MICROSECOND, NANOSECOND, QUARTER, WEEK, DOW, DOY, YOW."},
      {"ARRAY_MERGE(A, B VIA ID ON C)", "ARRAY-MERGE-VIA-WITH-ON",
       "ARRAY_MERGE() accepts one join specification: use ON for a match predicate or VIA for a "
       "shared field name, "
       "not both."},
      {"CAST_JSON(X AS JSON)", "CAST-INVALID-FUNCTION",
       "A cast expression must start with CAST, TRY_CAST, or UNSAFE_CAST; got 'CAST_JSON'."},
  });
}

// TRANSFORM's last three slots are KEY, IMPORT and METHOD in that order, however the WITH clause
// lists them; an absent IMPORT is an empty list, while the other two are None. In a chain of two
// calls the first one is the array operand of the second.
TEST(TransformRecurse, Records) {
  // RECURSE takes its clauses out of the query text: VIA A, B FOLLOW P MAX_LEVEL 5 leaves <SELECT
  // N AS N> and fills the slots [A, B], [P] and 5. WHILE stays within the query text.
  expect_calls({
      {"TRANSFORM(A USING (SELECT X.K AS K))", "TRANSFORM(A, <SELECT X.K AS K>, None, [], None)"},
      {"A.TRANSFORM(SELECT X AS K) WITH (KEY = K, \"method\" = M)",
       "TRANSFORM(A, <SELECT X AS K>, K, [], M)"},
      {"A->TRANSFORM(SELECT X AS K) WITH (IMPORT = I)",
       "TRANSFORM(A, <SELECT X AS K>, None, I, None)"},
      {"A.TRANSFORM(SELECT X AS K).TRANSFORM(SELECT Y AS L)",
       "TRANSFORM(A.TRANSFORM(SELECT X AS K), <SELECT Y AS L>, None, [], None)"},
      {"RECURSE(S USING (SELECT N AS N WHILE N < 3 MAX_LEVEL 5))",
       "RECURSE(S, <SELECT N AS N WHILE N < 3>, [], [], [], 5)"},
      {"S -> RECURSE(SELECT N AS N VIA A, B FOLLOW P MAX_LEVEL 5)",
       "RECURSE(S, <SELECT N AS N>, [A, B], [], [P], 5)"},
  });
  Walk walk("SELECT A.TRANSFORM(SELECT X AS K) AS F");
  EXPECT_EQ(field(walk.top_record(), "stylistic_form"), "'CHAINED_OPERATOR'");
  // Unlike the chained EXTEND, CARRY and RELATED records, a chained TRANSFORM does not name its
  // operator. The key itself is missing, not set to None.
  EXPECT_EQ(field(walk.top_record(), "chaining_operator"), "<absent>");
}

// TRANSFORM's WITH clause is stricter than the SOURCE_* properties: a second KEY is refused even
// with an equal value, and DEFAULT is refused instead of standing for an unset property.
TEST(TransformRecurse, Refusals) {
  expect_refusals({
      {"A.TRANSFORM(SELECT X AS K) WITH (FOO = 1)", "TRANSFORM-WITH-UNKNOWN-PROPERTY",
       "Unknown WITH property 'FOO' for TRANSFORM(); allowed properties are KEY, METHOD, and "
       "IMPORT."},
      {"A.TRANSFORM(SELECT X AS K) WITH (KEY = A, KEY = A)", "TRANSFORM-WITH-KEY-DUPLICATE",
       "TRANSFORM WITH accepts at most one KEY assignment."},
      {"A.TRANSFORM(SELECT X AS K) WITH (METHOD = DEFAULT)", "TRANSFORM-WITH-DEFAULT-NOT-ALLOWED",
       "TRANSFORM WITH requires explicit expressions for KEY, METHOD, and IMPORT; DEFAULT is not "
       "allowed."},
      {"TRANSFORM(A USING (SELECT B.TRANSFORM(SELECT C AS D) AS E))",
       "TRANSFORM-FORBIDDEN-TRANSFORM",
       "TRANSFORM() inner queries cannot include TRANSFORM(); use successive TRANSFORM() calls on "
       "the array instead "
       "(for example arr.TRANSFORM(SELECT field AS x).TRANSFORM(SELECT ...)), or flatten nested "
       "arrays with "
       "ARRAY_MERGE and FLATTEN()."},
      {"A.TRANSFORM(SELECT RECURSE(S USING (SELECT N AS N MAX_LEVEL 2)) AS R)",
       "TRANSFORM-FORBIDDEN-RECURSE",
       "TRANSFORM() inner queries cannot include RECURSE(); run RECURSE() on the array before "
       "TRANSFORM() instead."},
  });
}

// Properties land in fixed slots, whatever their order in the call: TABLES = T, TIMEOUT = 30 gives
// 30, T. Without a WITH clause SOURCE_JDBC has a single parameter; with one, all its slots appear,
// even when the value given is DEFAULT.
TEST(Sources, ExternalAndSourceCalls) {
  // In EXTERNAL_COLUMNS the column names, aliases and types are parallel lists, but the two
  // binding lists hold just the bound columns. NAME AS N ... BIND TO F is listed under its alias
  // N, and an unaliased column under its own name. The source body keeps its blanks and line
  // breaks.
  expect_calls({
      {"EXTERNAL_REDIS(KEY K FROM S)", "EXTERNAL_REDIS(S, K, None)"},
      {"EXTERNAL_HTTP(FROM S WITH (TIMEOUT = 3, METHOD = 'GET'))",
       "EXTERNAL_HTTP(S, 'GET', None, None, None, None, 3)"},
      {"EXTERNAL_COLUMNS(ID BIGINT, NAME AS N VARCHAR BIND TO F FROM TABLE( s.t ))",
       "EXTERNAL_COLUMNS([ID, NAME], [<None>, N], [BIGINT, VARCHAR], [N], [F], <TABLE>, < s.t >)"},
      {"INLINE_COLUMNS(ID BIGINT BIND TO F FROM CSV(1\n2))",
       "EXTERNAL_COLUMNS([ID], [<None>], [BIGINT], [ID], [F], <CSV>, <1\n2>)"},
      {"SOURCE_JDBC('dsn')", "SOURCE_JDBC('dsn')"},
      {"SOURCE_JDBC('dsn' WITH (TABLES = T, TIMEOUT = 30))", "SOURCE_JDBC('dsn', 30, T)"},
      {"SOURCE_REDIS('r' WITH (TIMEOUT = 5))", "SOURCE_REDIS('r', None, None, 5, None)"},
      {"SOURCE_HTTP('h' WITH (BODY = B))", "SOURCE_HTTP('h', None, None, None, None, B, None)"},
      // DEFAULT stands for the property's default.
      {"SOURCE_JDBC('dsn' WITH (TIMEOUT = DEFAULT))", "SOURCE_JDBC('dsn', None, None)"},
  });
}

// With two unknown properties the message names the first, FOO. EXTERNAL_COLUMNS and
// INLINE_COLUMNS give records of the same name, so the split between stored sources and literal
// data is enforced by these refusals and cannot be read from the record name.
TEST(Sources, Refusals) {
  expect_refusals({
      {"SOURCE_JDBC('d' WITH (FOO = 1, BAR = 2))", "SOURCE-FUNCTION-INVALID-PROPERTIES",
       "Unknown property 'FOO' for this SOURCE_* call; allowed properties are: TIMEOUT, TABLES"},
      {"SOURCE_HTTP('h' WITH (BODY_PARAMS = B))", "SOURCE-FUNCTION-INVALID-PROPERTIES",
       "Unknown property 'BODY_PARAMS' for this SOURCE_* call; allowed properties are: PATH, "
       "METHOD, HEADERS, "
       "QUERY_PARAMS, BODY, TIMEOUT"},
      {"EXTERNAL_COLUMNS(ID BIGINT FROM TABLE(a b))", "FROM-TABLE-SELECT-HINT",
       "FROM TABLE() only accepts a plain table name (e.g. FROM TABLE(my_schema.my_table)). To "
       "embed a SQL query, use "
       "FROM SQL(SELECT ...) instead."},
      {"EXTERNAL_COLUMNS(ID BIGINT FROM CSV(1))", "EXTERNAL-COLUMNS-INVALID-SOURCE",
       "EXTERNAL_COLUMNS() only accepts TABLE, SQL, or VIEW sources; use INLINE_COLUMNS() for CSV, "
       "TSV, or JSON "
       "literals."},
      {"INLINE_COLUMNS(ID BIGINT FROM SQL(SELECT 1))", "INLINE-COLUMNS-INVALID-SOURCE",
       "INLINE_COLUMNS() only accepts CSV, TSV, or JSON literals; use EXTERNAL_COLUMNS() for "
       "TABLE, SQL, or VIEW "
       "sources."},
      {"A.TRANSFORM(SELECT EXTERNAL_HTTP(FROM S) AS E)", "TRANSFORM-FORBIDDEN-EXTERNAL",
       "TRANSFORM() inner queries cannot include EXTERNAL_HTTP(); resolve external data before "
       "TRANSFORM() instead."},
  });
}

TEST(Sources, CredentialsReachTheRecordButNoLog) {
  // Created ahead of both walks, so that what they log falls within the capture that the loop at
  // the end inspects.
  shared::LogCapture capture;
  Walk walk(
      "SELECT SOURCE_REDIS('redis://u:pw@h' WITH (USERNAME = 'admin', PASSWORD = 's3cr3t')) AS F");
  // Takes a copy of the list, so the reads below do not depend on how long the record returned by
  // top_record() lives.
  const Value params = *walk.top_record().as_dict().find("params");
  EXPECT_EQ(walk.render(params.as_list()[0]), "'redis://u:pw@h'");
  EXPECT_EQ(walk.render(params.as_list()[1]), "'admin'");
  EXPECT_EQ(walk.render(params.as_list()[2]), "'s3cr3t'");
  // A credential the value store does not know is referenced and reported without its text.
  Walk unwalked("SELECT SOURCE_REDIS('d' WITH (PASSWORD = 's3cr3t')) AS F", false);
  // This query was parsed but not walked, so nothing has been stored for its property value. The
  // password is the one property given, which makes it the node found.
  auto* value = find<OmrelParser::NonDefaultPropertyValueContext>(unwalked.root);
  // The string is built in the same expression that yields the reference, so it owns its text
  // after the temporary value is gone.
  const std::string reference(secret_reference(unwalked.listener, value).as_str());
  // A hash of the node stands in for its text: the reference still identifies the value without
  // showing it.
  EXPECT_EQ(reference, "UNKNOWN! " + get_hash(value) + " ***");
  // Checks each record as rendered, so text that reaches the log through a formatted argument is
  // found as well as text in the message itself.
  for (const shared::LogRecord& record : capture.records()) {
    EXPECT_EQ(record.render().find("s3cr3t"), std::string::npos) << record.render();
  }
}

// A deprecated call is reported but not refused: the walk finishes, and the record keeps the old
// function name.
TEST(Sources, DeprecatedExternalCallsAreReported) {
  shared::RequestContext context;
  // The request scope and the collector must be in place before the walk, as the infringements are
  // reported while it runs.
  shared::RequestContextScope scope(context);
  const std::shared_ptr<StrictSyntaxCollector> collector = init_strict_syntax_collector();
  Walk walk("SELECT EXTERNAL_SQL_QUERY(Q) AS F");
  std::vector<std::string> seen;
  for (const StrictSyntaxInfringement& found : collector->infringements)
    seen.push_back(found.code + ": " + found.message);
  EXPECT_EQ(walk.top(), "EXTERNAL_SQL_QUERY(Q, None)");
  // Compares the whole list, so a duplicate report or an unrelated infringement fails the test
  // too. The message ends with the feature being defined, here the alias F.
  EXPECT_EQ(seen, (std::vector<std::string>{"USE-EXTERNAL_COLUMNS: Function EXTERNAL_SQL_QUERY is "
                                            "deprecated. Use EXTERNAL_COLUMNS instead. "
                                            "(defining feature F)"}));
}

}  // namespace
}  // namespace lumora::parser::testing
