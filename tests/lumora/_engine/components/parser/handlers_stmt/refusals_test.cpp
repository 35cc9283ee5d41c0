// Every refusal of the select-item, identifier, literal, type, table, binding and
// statement handlers: the code, the whole message, and where it matters the location and
// the feature named in the extensions.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "walk_support.hpp"

namespace lumora::parser::testing {
namespace {

// One refused request and what its error must say. The cases fill the fields by position and all
// of them are strings, so swapping two still compiles and shows up only as a failing comparison.
// The last two default to empty and may be left out; a case that checks the location but expects
// no feature name has to pass "" in the fourth place, as `SELECT A FROM T1 AS X` does.
struct Refusal {
  // Passed to parse() unchanged. Expected locations count lines from 1 and columns from 0 in this
  // text, so adding a space before the refused part moves the column.
  std::string text;
  // The code alone does not tell refusals apart: PARSER-DUPLICATE-MODIFIER serves TRACE, OR
  // REPLACE, MY and ALL, and TYPE-PARAMETER-OUT-OF-RANGE comes with one message for a number that
  // is too large and another for a width or scale out of bounds.
  std::string code;
  // Includes the piece of the request that the message quotes, and the quoting differs by handler.
  // `A + 1` keeps its spaces in the WITH case, while `A = B` is quoted as 'A=B' and `NESTED *` as
  // 'NESTED*'. A piece that itself holds single quotes, such as X'123', is wrapped in double
  // quotes.
  std::string message;
  // Leaving it empty is a check too: the error must then have no such extension. `SELECT X'123' AS
  // B` expects B, while `SELECT BINARY 'abc' AS B` is refused with the same code and expects none.
  std::string feature_name = {};  // the "feature_name" extension, when one is expected
  // Unlike feature_name, an empty value here means the location is not compared at all.
  std::string location = {};      // repr of the location list, when checked
};

// Spliced into the messages of the three FOR cases, so a new binding function changes the expected
// text in one place. It has to be a std::string, since two plain literals cannot be joined with +
// around it.
const std::string kBindList =
    "BIND_COLUMNS(), BIND_KEYSET(), BIND_SQL(), BIND_SQL_OR(), BIND_VALUE(), BIND_VALUES()";
// Shared by the three IS cases: a single name, a tuple of names, and a definition inside EXPLAIN
// (INCLUDE ...). All three must give the same wording.
const std::string kIsNotAssignment =
    "Omrel does not use IS for assignment; use ':=' or AS to bind a name.";

// GoogleTest finds this overload through the argument's namespace, so it must stay in the
// namespace of Refusal. Without it a failing case would be printed as raw bytes of the struct
// instead of the request that caused it.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.text; }

// Carries no state of its own; it ties the test body below to the list of cases, and both macros
// have to name this class.
class Refusals : public ::testing::TestWithParam<Refusal> {};

// Runs once per case. The error must exist before anything else is compared; after that, the code,
// message and location are checked with EXPECT, so one run shows every one of them that differs.
TEST_P(Refusals, CodeMessageAndPlace) {
  const Refusal& expected = GetParam();
  const ParseOutcome outcome = parse(expected.text);
  // Has to be an ASSERT, because the lines below dereference the error. When the parser starts
  // accepting a request, the test ends here and names the request.
  ASSERT_TRUE(outcome.error) << "accepted: " << expected.text;
  // Where a request breaks more than one rule, this pins which refusal wins. `SELECT A GROUP BY A
  // HAVING A > 1` must report the GROUP BY clause and not HAVING; with `A == 1` as the condition
  // the comparison operator is reported instead. Likewise, `CREATE TEMPORARY TEMPORARY FEATURES AS
  // A + 1` must report the expression body, not the repeated modifier.
  EXPECT_EQ(outcome.error->code(), expected.code);
  // The comparison is exact, so rewording a message or changing its spacing in a handler means
  // editing each case that expects it.
  EXPECT_EQ(outcome.error->message(), expected.message);
  // The lookup gives null for a missing key, which keeps an absent extension apart from one that
  // is present but empty.
  const pycompat::Value* name = outcome.error->extensions().as_dict().find("feature_name");
  if (expected.feature_name.empty()) {
    // GoogleTest evaluates the streamed part only when the check fails, and it fails only when
    // name is not null, so the dereference never meets a null pointer.
    EXPECT_EQ(name, nullptr) << name->repr();
  } else {
    // Stops the test when the extension is missing, since the next line reads through the pointer.
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->str(), expected.feature_name);
  }
  // A wrong location goes unnoticed in a case that gives none, so a handler whose place matters
  // needs at least one case with this field filled in.
  if (!expected.location.empty()) {
    // The whole list is compared as its printed form, so the key order, the spacing and the number
    // of entries all count. In `SELECT 1 AS PI` the name starts after 12 characters, giving column
    // 12. `SELECT A FOR X := 1` expects two entries, column 13 for the name X and column 18 for
    // the value 1.
    EXPECT_EQ(outcome.error->location().repr(), expected.location);
  }
  // A refused request must not leave behind actions that were gathered before the error was found.
  EXPECT_TRUE(outcome.actions.as_list().empty());
}

// The cases have no name generator, so GoogleTest numbers them from 0 by position, and inserting
// one renumbers those after it. Several cases sit right at a limit: DECIMAL(39, 2) is one digit
// over the width of 38, DECIMAL(10, 11) has a scale one above its width, and DECIMAL(0, 0) is one
// below the smallest width. The second of these is wrapped in ARRAY<...>, which shows that the
// check also reaches element types. FORMAT (WIDTH) covers a missing value, which the message
// quotes as ''.
INSTANTIATE_TEST_SUITE_P(
    Handlers, Refusals,
    ::testing::Values(
        // Select items and names.
        Refusal{"WITH A + 1 SELECT B", "WITH-UNNAMED-FEATURE-NOT-ALLOWED",
                "WITH requires every definition to use a feature name; got bare expression 'A + "
                "1'. Use NAME := "
                "expression or expression AS NAME (bare expressions are allowed in SELECT but not "
                "in WITH)."},
        Refusal{"WITH 'it''s' SELECT B", "WITH-UNNAMED-FEATURE-NOT-ALLOWED",
                "WITH requires every definition to use a feature name; got bare expression "
                "\"'it''s'\". Use NAME := "
                "expression or expression AS NAME (bare expressions are allowed in SELECT but not "
                "in WITH)."},
        Refusal{"SELECT 1 AS PI", "IDENTIFIER-IS-KEYWORD",
                "'PI' is reserved for the built-in constant PI(); choose a different feature name, "
                "use PI() for the "
                "constant, or double-quote it to use as an identifier.",
                "PI", "[{'line': 1, 'column': 12}]"},
        Refusal{"SELECT (VERSION, B) := BIND_VALUES(X)", "IDENTIFIER-IS-KEYWORD",
                "'VERSION' is reserved for the built-in constant VERSION(); choose a different "
                "feature name, use "
                "VERSION() for the constant, or double-quote it to use as an identifier."},
        Refusal{"CREATE FEATURE PI AS 1", "IDENTIFIER-IS-KEYWORD",
                "'PI' is reserved for the built-in constant PI(); choose a different feature name, "
                "use PI() for the "
                "constant, or double-quote it to use as an identifier."},
        Refusal{"SELECT SELECT.X AS A", "IDENTIFIER-IS-KEYWORD",
                "'SELECT' is a reserved keyword in this position; double-quote it to use as an "
                "identifier.",
                "A"},
        // Literals and parameters.
        Refusal{"SELECT X'123' AS B", "LITERAL-BINARY-INVALID-FORMAT",
                "BINARY literals require an even-length hex string (for example X'0102' or BINARY "
                "'0102'); got "
                "\"X'123'\".",
                "B"},
        Refusal{"SELECT ? AS P", "INPUT-PARAMETER-POSITION-MISSING",
                "Input parameters must be numbered: write $1, $2, ... instead of ?.", "P"},
        Refusal{"SELECT HUGEINT '1' AS H", "HUGEINT-NOT-SUPPORTED",
                "Omrel does not support HUGEINT; use BIGINT instead. HUGEINT is a DuckDB-only SQL "
                "type and is not part "
                "of the portable Omrel type system.",
                "H"},
        Refusal{"SELECT INT128 '1' AS H", "INT128-NOT-SUPPORTED",
                "Omrel does not support INT128; use BIGINT instead. INT128 is not part of the "
                "portable Omrel type "
                "system.",
                "H"},
        Refusal{"SELECT EMPTY '' AS E1", "LITERAL-TYPE-NON-SUPPORTED",
                "Typed literals only support the built-in scalar and meta type names; 'EMPTY' is "
                "not allowed here.",
                "E1"},
        Refusal{"SELECT BOOLEAN 'true' AS B", "LITERAL-BOOLEAN-USE-KEYWORD",
                "BOOLEAN literals must be written as TRUE or FALSE, not BOOLEAN '...'."},
        Refusal{"SELECT BINARY 'abc' AS B", "LITERAL-BINARY-INVALID-FORMAT",
                "BINARY literals require an even-length hex string (for example X'0102' or BINARY "
                "'0102'); got "
                "'abc'."},
        // Types and constructors.
        Refusal{"SELECT INPUT(HUGEINT) AS H", "HUGEINT-NOT-SUPPORTED",
                "Omrel does not support HUGEINT; use BIGINT instead. HUGEINT is a DuckDB-only SQL "
                "type and is not part "
                "of the portable Omrel type system.",
                "H"},
        Refusal{"SELECT INPUT(ARRAY<INT128>) AS H", "INT128-NOT-SUPPORTED",
                "Omrel does not support INT128; use BIGINT instead. INT128 is not part of the "
                "portable Omrel type "
                "system.",
                "H"},
        Refusal{"SELECT INPUT(ROW<INT>) AS R", "ROW-FIELD-ERROR",
                "ROW<> fields must be written as name followed by type, for example ROW(x BIGINT, "
                "y VARCHAR); "
                "anonymous positional fields are not allowed.",
                "R"},
        Refusal{"SELECT INPUT(ARRAY<BIGINT>#ORDERS) AS R",
                "ENTITY-ANNOTATION-NOT-SUPPORTED-ARRAY-TYPE",
                "ARRAY type syntax does not support a trailing entity annotation (#ORDERS); "
                "annotate the element type "
                "instead (for example ARRAY<BIGINT#ORDERS>).",
                "R"},
        Refusal{
            "SELECT INPUT(DECIMAL(99999999999999999999, 2)) AS D", "TYPE-PARAMETER-OUT-OF-RANGE",
            "Type parameter 99999999999999999999 of DECIMAL(99999999999999999999,2) is too large.",
            "D"},
        // A width or scale no database makes.
        Refusal{"SELECT INPUT(DECIMAL(39, 2)) AS D", "TYPE-PARAMETER-OUT-OF-RANGE",
                "A DECIMAL holds from 1 to 38 digits and a scale of at most its width; got "
                "DECIMAL(39,2).",
                "D"},
        Refusal{"SELECT INPUT(ARRAY<DECIMAL(10, 11)>) AS D", "TYPE-PARAMETER-OUT-OF-RANGE",
                "A DECIMAL holds from 1 to 38 digits and a scale of at most its width; got "
                "DECIMAL(10,11).",
                "D"},
        Refusal{"SELECT INPUT(DECIMAL(0, 0)) AS D", "TYPE-PARAMETER-OUT-OF-RANGE",
                "A DECIMAL holds from 1 to 38 digits and a scale of at most its width; got "
                "DECIMAL(0,0).",
                "D"},
        Refusal{"SELECT ARRAY(1, 2] AS A", "PARSER-DELIMITER-MISMATCH",
                "Array constructor opened with '(' but closed with ']'.", "A"},
        Refusal{"SELECT ROW[1, 2) AS R", "PARSER-DELIMITER-MISMATCH",
                "Row constructor opened with '[' but closed with ')'.", "R"},
        // Query frame.
        Refusal{"SELECT A FROM T1 AS X", "INVALID-ALIAS-NAME",
                "FROM aliases must start with an underscore; got 'X'.", "",
                "[{'line': 1, 'column': 20}]"},
        Refusal{"SELECT A FROM T1 AS _A, T2 AS B", "INVALID-ALIAS-NAME",
                "FROM aliases must start with an underscore; got 'B'."},
        Refusal{"CREATE FEATURE F AS A FROM T1 AS X", "INVALID-ALIAS-NAME",
                "FROM aliases must start with an underscore; got 'X'."},
        Refusal{"SELECT DISTINCT A", "QUERY-SELECT-DISTINCT-NOT-SUPPORTED",
                "SELECT DISTINCT is not supported in Omrel; deduplicate rows with GROUP BY on the "
                "main query "
                "presentation layer instead."},
        Refusal{"SELECT TRACE TRACE A", "PARSER-DUPLICATE-MODIFIER",
                "modifier 'TRACE' specified more than once"},
        Refusal{"SELECT A FOR X := 1", "FOR-NON-BIND-FUNCTION",
                "FOR only accepts BIND family functions (" + kBindList +
                    "); got a regular feature assignment for 'X'.",
                "", "[{'line': 1, 'column': 13}, {'line': 1, 'column': 18}]"},
        Refusal{"SELECT A FOR A = B", "FOR-NON-BIND-EXPRESSION",
                "FOR only accepts BIND family bindings (" + kBindList +
                    "); got 'A=B', which is not a BIND_*() binding. Use NAME := BIND_VALUES(...) "
                    "(or BIND_VALUE / "
                    "BIND_COLUMNS / BIND_SQL / BIND_SQL_OR / BIND_KEYSET)."},
        Refusal{"SELECT A FOR NESTED *", "FOR-NON-BIND-EXPRESSION",
                "FOR only accepts BIND family bindings (" + kBindList +
                    "); got 'NESTED*', which is not a BIND_*() binding. Use NAME := "
                    "BIND_VALUES(...) (or BIND_VALUE / "
                    "BIND_COLUMNS / BIND_SQL / BIND_SQL_OR / BIND_KEYSET)."},
        // Bindings.
        Refusal{"BIND_VALUES(ARRAY(1))", "FROM-CONTEXT-NOT-FOUND",
                "BIND_VALUES() requires a FROM subquery or table binding declared with AS <name> "
                "before this "
                "construct; the parser did not record that table context."},
        Refusal{"SELECT A FROM @BIND_KEYSET(K)", "BIND-KEYSET-CONTEXT-NOT-FOUND",
                "@BIND_KEYSET(...) requires a FROM subquery or table binding declared with AS "
                "<name> before this "
                "construct; the parser did not record that table context."},
        Refusal{"SELECT K FOR K := BIND_COLUMNS(ID FROM TABLE(SELECT * FROM T))",
                "FROM-TABLE-SELECT-HINT",
                "FROM TABLE() only accepts a plain table name (e.g. FROM "
                "TABLE(my_schema.my_table)). To embed a SQL "
                "query, use FROM SQL(SELECT ...) instead."},
        Refusal{"SELECT K FOR K := BIND_COLUMNS(ID FROM TABLE(S.T; DROP))",
                "FROM-TABLE-SELECT-HINT",
                "FROM TABLE() only accepts a plain table name (e.g. FROM "
                "TABLE(my_schema.my_table)). To embed a SQL "
                "query, use FROM SQL(SELECT ...) instead."},
        Refusal{"SELECT K FOR K := BIND_COLUMNS(ID FROM VIEW(V))", "BIND-COLUMNS-UNKNOWN-SOURCE",
                "BIND_COLUMNS() requires a TABLE, SQL, CSV, TSV, JSON, or VIEW source clause; the "
                "parser did not "
                "recognize the source form."},
        // Statements.
        Refusal{"CREATE FEATURE IF NOT EXISTS F AS 1",
                "CREATE-FEATURES-IF-NOT-EXISTS-NOT-SUPPORTED",
                "CREATE FEATURES does not support IF NOT EXISTS; use CREATE OR REPLACE FEATURES or "
                "omit IF NOT "
                "EXISTS."},
        Refusal{"CREATE OR REPLACE OR REPLACE FEATURE F AS SELECT 1", "PARSER-DUPLICATE-MODIFIER",
                "modifier 'OR REPLACE' specified more than once"},
        Refusal{"CREATE FEATURE F AS SELECT 1", "PARSER-CREATE-FEATURE-QUERY-BODY",
                "CREATE FEATURE ... AS expects an expression; to persist a query body use CREATE "
                "OR REPLACE FEATURES "
                "AS (SELECT ...)."},
        Refusal{"CREATE TEMPORARY TEMPORARY FEATURES AS A + 1",
                "PARSER-CREATE-FEATURES-EXPRESSION-BODY",
                "CREATE FEATURES requires a query body; for a single expression use CREATE OR "
                "REPLACE FEATURE name AS "
                "expr."},
        Refusal{"SHOW MY MY FEATURES", "PARSER-DUPLICATE-MODIFIER",
                "modifier 'MY' specified more than once"},
        Refusal{"DROP ALL ALL FEATURES", "PARSER-DUPLICATE-MODIFIER",
                "modifier 'ALL' specified more than once"},
        Refusal{"SHOW FUNCTIONS (FIELDS (NAME AS N))", "QUERY-TOOL-FIELDS-ALIAS",
                "EXPLAIN/DESCRIBE (FIELDS (...)) only accepts bare field identifiers; remove AS "
                "aliases."},
        Refusal{"EXPLAIN (FIELDS (A, B := C)) SELECT 1 AS X", "QUERY-TOOL-FIELDS-ALIAS",
                "EXPLAIN/DESCRIBE (FIELDS (...)) only accepts bare field identifiers; remove AS "
                "aliases."},
        Refusal{"DESCRIBE (FIELDS) A", "QUERY-TOOL-FIELDS-EMPTY",
                "EXPLAIN/DESCRIBE (FIELDS (...)) requires at least one field identifier."},
        Refusal{"DESCRIBE (FIELDS X) A", "QUERY-TOOL-FIELDS-EMPTY",
                "EXPLAIN/DESCRIBE (FIELDS (...)) requires at least one field identifier."},
        Refusal{"FORMAT (WIDTH WIDE) SELECT 1 AS X", "QUERY-TOOL-WIDTH-INVALID",
                "FORMAT (WIDTH ...) requires a non-negative whole number; got 'WIDE'."},
        Refusal{"FORMAT (WIDTH '-5')", "QUERY-TOOL-WIDTH-INVALID",
                "FORMAT (WIDTH ...) requires a non-negative whole number; got '-5'."},
        Refusal{"FORMAT (WIDTH)", "QUERY-TOOL-WIDTH-INVALID",
                "FORMAT (WIDTH ...) requires a non-negative whole number; got ''."},
        // Refused forms.
        Refusal{"SELECT A HAVING A > 1", "QUERY-HAVING-NOT-SUPPORTED",
                "HAVING is not supported; filter rows with WHERE, or restrict aggregates with "
                "FILTER (WHERE ...)."},
        Refusal{"SELECT A GROUP BY A HAVING A > 1", "QUERY-GROUP-BY-CLAUSE-NOT-SUPPORTED",
                "Statement-level GROUP BY is not supported; attach GROUP BY to each aggregate in "
                "the SELECT list (for "
                "example COUNT(*) GROUP BY category), or use RELATED(... GROUP BY ...) for "
                "entity-scoped "
                "aggregation."},
        Refusal{"SELECT A GROUP BY A HAVING A == 1", "PARSER-INVALID-COMPARISON-OPERATOR",
                "Omrel does not support '=='; use '=' for equality."},
        Refusal{"SELECT X := A === 1", "PARSER-INVALID-COMPARISON-OPERATOR",
                "Omrel does not support '==='; use '=' for equality.", "X"},
        Refusal{"SELECT A !== 1 AS X", "PARSER-INVALID-COMPARISON-OPERATOR",
                "Omrel does not support '!=='; use '<>' or '!=' for inequality.", "X"},
        Refusal{"SELECT A WHERE A => 1", "PARSER-INVALID-COMPARISON-OPERATOR",
                "Omrel does not support '=>'; use '>=' for greater-than-or-equal."},
        Refusal{"SELECT A WHERE A =< 1", "PARSER-INVALID-COMPARISON-OPERATOR",
                "Omrel does not support '=<'; use '<=' for less-than-or-equal."},
        Refusal{"SELECT A IS B + 1", "PARSER-IS-NOT-ASSIGNMENT", kIsNotAssignment},
        Refusal{"SELECT (A, B) IS BIND_VALUES(X)", "PARSER-IS-NOT-ASSIGNMENT", kIsNotAssignment},
        Refusal{"EXPLAIN (INCLUDE (A IS B + 1)) SELECT 1 AS X", "PARSER-IS-NOT-ASSIGNMENT",
                kIsNotAssignment},
        Refusal{"CONST A =: 1 SELECT A", "PARSER-INVALID-ASSIGNMENT-OPERATOR",
                "Omrel assignment uses ':=' (colon before equals), not '=:'."},
        Refusal{"SELECT K =: BIND_VALUES(X)", "PARSER-INVALID-ASSIGNMENT-OPERATOR",
                "Omrel assignment uses ':=' (colon before equals), not '=:'."}));

}  // namespace
}  // namespace lumora::parser::testing
