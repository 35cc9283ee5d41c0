// What request text that the compiler cannot make SQL of is answered with: a user error
// with a code, located where the text is written, on both roads; never an internal error,
// an error without a code, or SQL that the database then refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "compile_request.hpp"
#include "lumora/_engine/components/actions/utils.hpp"
#include "lumora/_engine/datamodel/functions/registry.hpp"
#include "lumora/_engine/shared/logging.hpp"

namespace lumora::e2e {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;

constexpr SqlEmitter kEmitters[] = {SqlEmitter::SQLGLOT, SqlEmitter::JINJA};

// What one road answers for `query`: its SQL, or its refusal as "CODE: message @ locations",
// or the error that came back instead of a user error.
struct Answer {
  std::optional<std::string> sql;
  std::string refusal;
  bool user_error = false;
};

Answer answer(const std::string& query, SqlEmitter emitter,
              LanguageEnum language = LanguageEnum::DUCKDB) {
  shared::reset_context_vars();
  shared::set_user_context(shared::IdentityCtx{"e2e", "local", pycompat::Value()});
  orchestrator::QueryArgs args{
      .query = query, .language = language, .emitter = emitter, .reference = "default"};
  Answer out;
  try {
    const pycompat::Value response = orchestrator::query_lu_helper(args);
    if (const pycompat::Value* sql = testing_support::default_query_sql(response))
      out.sql = std::string(sql->as_str());
    out.refusal = "compiled";
  } catch (const shared::UserException& e) {
    out.refusal = e.code() + ": " + e.message() + " @ " + e.location().repr();
    out.user_error = !e.code().empty();
  } catch (const std::exception& e) {
    out.refusal = std::string("not a user error: ") + e.what();
  }
  return out;
}

TEST(RequestErrors, AreLocatedUserErrorsOnBothRoads) {
  struct Case {
    const char* query;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      // A call written without the arguments its function reads.
      {"SELECT SQLTYPEOF() AS x",
       "INVALID-ARGUMENT-COUNT: Function SQLTYPEOF() expects 1 argument but 0 were provided @ "
       "[{'line': 1, 'column': 7}, {'line': 1, 'column': 17}]"},
      {"SELECT NULLIF() AS x",
       "INVALID-ARGUMENT-COUNT: Function NULLIF() expects 2 arguments but 0 were provided @ "
       "[{'line': 1, 'column': 7}, {'line': 1, 'column': 14}]"},
      {"SELECT EVAL_CONST() AS x",
       "INVALID-ARGUMENT-COUNT: Function EVAL_CONST() expects 2 arguments but 0 were provided @ "
       "[{'line': 1, 'column': 7}, {'line': 1, 'column': 18}]"},
      {"SELECT RELATED() AS x",
       "INVALID-ARGUMENT-COUNT: Function RELATED() expects 2 arguments but 0 were provided @ "
       "[{'line': 1, 'column': 7}, {'line': 1, 'column': 15}]"},
      // A compiler name without a documented form takes one argument at least.
      {"SELECT AGG_MAX() AS x",
       "INVALID-ARGUMENT-COUNT: Function AGG_MAX() expects 1 argument but 0 were provided @ "
       "[{'line': 1, 'column': 7}, {'line': 1, 'column': 15}]"},
      // A called name that no feature may have names no macro.
      {"SELECT \"a b\"(1) AS x",
       "MACRO-NOT-FOUND: MACRO 'A B' is not defined when defining feature X. @ "
       "[{'line': 1, 'column': 7}]"},
      {"SELECT 1 AS a, \"\"(1, 2) AS x",
       "MACRO-NOT-FOUND: MACRO '' is not defined when defining feature X. @ "
       "[{'line': 1, 'column': 15}]"},
      // A MACRO under a name no feature may have is refused for that name, called or not.
      {"WITH X := 5, \"m x\" := MACRO(X + 1 USING X), R := \"m x\"(2) SELECT R",
       "INVALID-FEATURE-NAME-TO-SELECT: The name 'M X' is not a valid feature identifier for "
       "SELECT. @ [{'line': 1, 'column': 22}]"},
      // A USING input that nothing defines is refused by its name, not as an unbound input of
      // the base.
      {"WITH X := INPUT(BIGINT), M := MACRO(X + 1 USING Q), R := M(1) SELECT R",
       "REGISTRY-FEATURE-NOT-FOUND: Feature 'Q' is not defined in this query and was not found "
       "in the registry; available local features: X, M, R. @ [{'line': 1, 'column': 48}]"},
      // An aggregate the catalogue has no window form for, called with OVER.
      {"WITH K := 1 SELECT APPROX_PERCENTILE(K, 0.5) OVER () AS a",
       "WINDOW-FUNCTION-NOT-AVAILABLE: APPROX_PERCENTILE() is not available as a window function; "
       "it cannot be used with OVER (...). @ [{'line': 1, 'column': 19}, {'line': 1, 'column': "
       "51}]"},
      // A MACRO's call written in place of a feature is named as written, not as the formula
      // of the MACRO's base that it expands to, inside a larger formula too.
      {"WITH X := INPUT(BIGINT), M := MACRO(X / 10 USING X), S := COUNT(*) GROUP BY M(X) SELECT S",
       "AGGREGATE-GROUP-BY-DOUBLE: Cannot use unnamed feature defined with \"M\"(X) as a GROUP "
       "BY key when defining feature S: DOUBLE is not allowed for grouping keys. @ [{'line': 1, "
       "'column': 58}]"},
      {"WITH X := INPUT(BIGINT), M := MACRO(X / 10 USING X), S := COUNT(*) GROUP BY M(X) + 1 "
       "SELECT S",
       "FUNCTION-SIGNATURE-UNKNOWN_2: ADD() has no matching signature for the inferred argument "
       "types when defining unnamed feature defined with \"M\"(X) + 1; got ADD(DOUBLE, BIGINT). "
       "Expected one of: ADD(T, T) -> T or ADD(TIMESTAMP, INTERVAL) -> TIMESTAMP. @ [{'line': 1, "
       "'column': 76}]"},
      {"WITH X := 1.5, M := MACRO(X / 10 USING X), S := COUNT(*) GROUP BY M(2.5) SELECT S",
       "AGGREGATE-GROUP-BY-NOT-IDENTIFIER_2: Each GROUP BY entry must be a feature identifier; "
       "the expression '\"M\"(2.5)' folds to a constant. Constant GROUP BY keys (including "
       "computed ones) are not supported. For a single aggregate over all rows, omit GROUP BY. @ "
       "[{'line': 1, 'column': 48}]"},
      // A VARIANT or MACRO made of a value written in place of its feature.
      {"WITH X := 5, Y := X + 1, V := VARIANT(0 REPLACING X WITH 10) SELECT Y, V",
       "VARIANT-BASE-NOT-A-FEATURE: VARIANT() is made of a feature or a formula of features, not "
       "of the value 0, when defining feature V. @ [{'line': 1, 'column': 30}]"},
      {"WITH X := 5, M := MACRO(1 USING X) SELECT M(2) AS v",
       "MACRO-BASE-NOT-A-FEATURE: MACRO() is made of a feature or a formula of features, not of "
       "the value 1, when defining feature M. @ [{'line': 1, 'column': 18}]"},
      // A macro selected without a call has no value to compute.
      {"WITH X := 5, M := MACRO(X * 2 USING X) SELECT M",
       "NOT-VALID-FOR-EVALUATION: Every INPUT(), VARIANT(), and MACRO() feature in this query "
       "must be bound with BIND_VALUE(), BIND_VALUES(), or BIND_COLUMNS() in FOR before execution "
       "(query reference 'default'); still unbound: M. @ [{'line': 1, 'column': 18}]"},
      {"WITH X := 5, K := 1, M := MACRO(X * 2 USING X) SELECT K, M",
       "NOT-VALID-FOR-EVALUATION: Every INPUT(), VARIANT(), and MACRO() feature in this query "
       "must be bound with BIND_VALUE(), BIND_VALUES(), or BIND_COLUMNS() in FOR before execution "
       "(query reference 'default'); still unbound: M. @ [{'line': 1, 'column': 26}]"},
      // Named by the macro, at its output name (it named the output, V).
      {"WITH X := 5, M := MACRO(X * 2 USING X) SELECT M AS v",
       "NOT-VALID-FOR-EVALUATION: Every INPUT(), VARIANT(), and MACRO() feature in this query "
       "must be bound with BIND_VALUE(), BIND_VALUES(), or BIND_COLUMNS() in FOR before execution "
       "(query reference 'default'); still unbound: M. @ [{'line': 1, 'column': 51}]"},
      // Selected twice, named once (it was named twice, "M, M").
      {"WITH X := 5, M := MACRO(X * 2 USING X) SELECT M AS v, M AS w",
       "NOT-VALID-FOR-EVALUATION: Every INPUT(), VARIANT(), and MACRO() feature in this query "
       "must be bound with BIND_VALUE(), BIND_VALUES(), or BIND_COLUMNS() in FOR before execution "
       "(query reference 'default'); still unbound: M. @ [{'line': 1, 'column': 51}]"},
      // A number of more digits than a DECIMAL holds.
      {"SELECT 123456789012345678901234567890.123456789 AS x",
       "LITERAL-DECIMAL-INVALID-FORMAT: DECIMAL literals hold at most 38 digits; got "
       "'123456789012345678901234567890.123456789', which has 39. Write it with fewer digits, or "
       "as a DOUBLE with an exponent (1.5e40). @ [{'line': 1, 'column': 7}]"},
      {"SELECT DECIMAL '-0.000000000000000000000000000000000000001' AS x",
       "LITERAL-DECIMAL-INVALID-FORMAT: DECIMAL literals hold at most 38 digits; got "
       "'-0.000000000000000000000000000000000000001', which has 39. Write it with fewer digits, "
       "or as a DOUBLE with an exponent (1.5e40). @ [{'line': 1, 'column': 7}, {'line': 1, "
       "'column': 15}]"},
      // A constant whose evaluation fails when it runs.
      {"CONST A := 1 / 0; SELECT @eval_as_literal(A) AS x",
       "META-QUERY-EVALUATION-FAILED: Evaluating the constants and @eval_as_ expressions of the "
       "request failed: Invalid Input Error: Division by zero. @ None"},
      {"SELECT @eval_as_text(CAST('a' AS BIGINT)) AS x",
       "META-QUERY-EVALUATION-FAILED: Evaluating the constants and @eval_as_ expressions of the "
       "request failed: Conversion Error: Could not convert string 'a' to INT64. @ None"},
      // Field access on a value written in place, which is no row.
      {"SELECT NULL[\"we ird\"] AS x",
       "EXTRACT-BASE-TYPE-EXPECTED3: Field access `[...]` requires NULL to be ROW or "
       "ARRAY(ROW(...)) when defining feature X; got UNSPECIFIED. @ [{'line': 1, 'column': 7}]"},
      {"SELECT 1 AS a, 'x'[f] AS b",
       "EXTRACT-BASE-TYPE-EXPECTED3: Field access `[...]` requires 'x' to be ROW or "
       "ARRAY(ROW(...)) when defining feature B; got VARCHAR. @ [{'line': 1, 'column': 15}]"},
      {"SELECT EXTRACT(2, 1) AS x",
       "EXTRACT-BASE-TYPE-EXPECTED2: A 1-based field index in `[...]` requires 2 to be ROW or "
       "ARRAY(ROW(...)) when defining feature X; got BIGINT. @ [{'line': 1, 'column': 7}]"},
      // A WHERE clause whose feature is no truth value.
      {"SELECT 1 AS a WHERE 'x'",
       "WHERE-NOT-BOOLEAN: The WHERE clause of a query must be a BOOLEAN expression; got VARCHAR. "
       "@ [{'line': 1, 'column': 20}]"},
      // A type value selected or ordered by, alone or inside an array or a CASE: no SQL value.
      {"SELECT 1 AS a, TYPE 'BIGINT' AS t",
       "TYPE-VALUE-IN-SQL: The feature T is of type TYPE, a type known only while the query "
       "compiles, which no query can select or order by; "
       "give a type literal only where a type is expected, as in CAST(x AS BIGINT). @ [{'line': 1, "
       "'column': 32}]"},
      {"SELECT 1 AS a, CASE WHEN TRUE THEN ARRAY[TYPE 'BIGINT'] END AS t",
       "TYPE-VALUE-IN-SQL: The feature T is of type ARRAY<TYPE>, a type known only while the query "
       "compiles, which no query can select or order by; "
       "give a type literal only where a type is expected, as in CAST(x AS BIGINT). @ [{'line': 1, "
       "'column': 15}]"},
      {"SELECT 1 AS a ORDER BY TYPE 'ROW(x BIGINT)'",
       "TYPE-VALUE-IN-SQL: A value is of type TYPE, a type known only while the query compiles, "
       "which no query can select or order by; "
       "give a type literal only where a type is expected, as in CAST(x AS BIGINT). @ [{'line': 1, "
       "'column': 23}]"},
      // A type value read as an operand, directly, through a key of a window or through a
      // value that passes it on, is refused at its reader: written as the bare type name,
      // the database read a column of that name.
      {"WITH TT := TYPE 'VARCHAR', A := INPUT(BIGINT) SELECT A FOR A := BIND_VALUE(1) "
       "WHERE TT = TT",
       "TYPE-VALUE-IN-SQL: The value of feature TT is a type, known only while the query "
       "compiles, which unnamed feature defined with TT = TT reads as a value; give a type only "
       "where a type is expected, as in CAST(x AS BIGINT). @ [{'line': 1, 'column': 84}]"},
      {"WITH TT := TYPE 'VARCHAR', A := INPUT(BIGINT), W := SUM(A) OVER (PARTITION BY TT) "
       "SELECT W FOR A := BIND_VALUE(1)",
       "TYPE-VALUE-IN-SQL: The value of feature TT is a type, known only while the query "
       "compiles, which feature W reads as a value; give a type only where a type is expected, "
       "as in CAST(x AS BIGINT). @ [{'line': 1, 'column': 52}]"},
      {"WITH TT := TYPE 'VARCHAR', A := INPUT(BIGINT), C := CASE WHEN A > 1 THEN TT END "
       "SELECT A, C IS NULL AS n FOR A := BIND_VALUE(1)",
       "TYPE-VALUE-IN-SQL: The value of feature C is a type, known only while the query "
       "compiles, which feature N reads as a value; give a type only where a type is expected, "
       "as in CAST(x AS BIGINT). @ [{'line': 1, 'column': 90}]"},
      // NULL of a feature that holds a type: the type is written in the call. The refusal
      // said the argument must be a type value and that it got one (TYPE).
      {"WITH TT := TYPE 'VARCHAR' SELECT NULL(TT) AS x",
       "NULL-TYPE-EMPTY: NULL() type argument must be a type written in the call, as in "
       "NULL(VARCHAR) or NULL(TYPE 'VARCHAR'), or empty when defining feature X; got feature TT, "
       "whose value is a type. @ [{'line': 1, 'column': 33}]"},
      // A MACRO made of a call of itself is refused at that call under the MACRO's name: the
      // refusal named the VARIANT the call expands into, whose base is itself.
      {"WITH A := 1, F := MACRO(F(A) USING A) SELECT F(2)",
       "FEATURE-SELF-REFERENCE: A feature cannot reference itself when defining MACRO 'F': the "
       "MACRO calls itself in \"F\"(A). @ [{'line': 1, 'column': 24}]"},
      // A bound value of another type than its input declares.
      {"WITH K := INPUT(BIGINT) SELECT K FOR K := BIND_VALUE('a')",
       "BOUND-FEATURE-WRONG-TYPE: BIND_VALUES() row values must match INPUT('K')'s declared type "
       "when defining unnamed feature defined with BIND_VALUES(ARRAY['a']); expected BIGINT; got "
       "VARCHAR from the binding array. @ [{'line': 1, 'column': 42}]"},
      {"WITH K := INPUT(BIGINT), J := INPUT(VARCHAR) SELECT K, J FOR (K, J) := "
       "BIND_VALUES(ARRAY[ROW('a', 'b')])",
       "BOUND-FEATURE-WRONG-TYPE: BIND_VALUES() row values must match INPUT('K')'s declared type "
       "when defining unnamed feature defined with BIND_VALUES(ARRAY[ROW('a', 'b')]); expected "
       "BIGINT; got VARCHAR from the binding array. @ [{'line': 1, 'column': 71}]"},
      // A scalar converted to an array, at the top or inside the array.
      {"SELECT CAST(1 AS ARRAY<ARRAY<BIGINT>>) AS x",
       "CAST-INVALID-PAIR-SCALAR: CAST() converts a scalar value to ARRAY or ROW only from VARCHAR "
       "or JSON when defining feature X; converting BIGINT to ARRAY<ARRAY<BIGINT>> is not "
       "supported. @ [{'line': 1, 'column': 7}]"},
      {"SELECT CAST(ARRAY[1] AS ARRAY<ARRAY<BIGINT>>) AS x",
       "CAST-INVALID-PAIR-SCALAR: CAST() converts a scalar value to ARRAY or ROW only from VARCHAR "
       "or JSON when defining feature X; converting BIGINT to ARRAY<BIGINT> is not supported. @ "
       "[{'line': 1, 'column': 7}]"},
      // An inline cell that its column's type does not read.
      {"WITH K := INPUT(BIGINT), G := INPUT(BIGINT) SELECT K, G FOR (K, G) := BIND_COLUMNS(k, g "
       "FROM CSV(k,g\n1,abc))",
       "EXTERNAL-COLUMNS-INLINE-INVALID-VALUE: EXTERNAL_COLUMNS() inline data row 1 has the value "
       "'abc' in column 'G', which is no BIGINT (BIGINT literals require an integer string; got "
       "'abc') when defining unnamed feature defined with BIND_COLUMNS( K, G FROM CSV(k,g 1,abc) "
       "). @ [{'line': 1, 'column': 70}]"},
      {"WITH K := INPUT(BIGINT), G := INPUT(INTERVAL) SELECT K, G FOR (K, G) := BIND_COLUMNS(k, g "
       "FROM CSV(k,g\n1,P1D\n2,2 ()))",
       "EXTERNAL-COLUMNS-INLINE-INVALID-VALUE: EXTERNAL_COLUMNS() inline data row 2 has the value "
       "'2 ()' in column 'G', which is no INTERVAL (INTERVAL literals require ISO-8601 form (for "
       "example P1D) or a quantity and unit (for example '3 DAYS 1 MINUTE'); got '2 ()') when "
       "defining unnamed feature defined with BIND_COLUMNS( K, G FROM CSV(k,g 1,P1D 2,2 ()) ). @ "
       "[{'line': 1, 'column': 72}]"},
      // IN candidates of another type than the value tested, a LIKE escape of
      // more than one character, a date format placeholder DuckDB does not know.
      {"SELECT 1 IN (1, 'a') AS x",
       "IN-LIST-TYPES-NOT-SAME: IN_LIST() requires every candidate to have the type of the value "
       "tested when defining feature X; got BIGINT and VARCHAR. @ [{'line': 1, 'column': 7}]"},
      {"SELECT 'a' NOT IN ('a', 1) AS x",
       "IN-LIST-TYPES-NOT-SAME: NOT_IN_LIST() requires every candidate to have the type of the "
       "value tested when defining feature X; got VARCHAR and BIGINT. @ [{'line': 1, 'column': "
       "7}]"},
      {"SELECT 'a' LIKE 'a' ESCAPE 'ab' AS x",
       "LIKE-ESCAPE-NOT-ONE-CHARACTER: The ESCAPE of LIKE() must be one character at most when "
       "defining feature X; got 'ab'. @ [{'line': 1, 'column': 27}]"},
      {"SELECT 'a' NOT ILIKE 'a' ESCAPE 'ab' AS x",
       "LIKE-ESCAPE-NOT-ONE-CHARACTER: The ESCAPE of NOT_ILIKE() must be one character at most "
       "when defining feature X; got 'ab'. @ [{'line': 1, 'column': 32}]"},
      {"SELECT 'a' LIKE ANY ('a') ESCAPE 'ab' AS x",
       "LIKE-ESCAPE-NOT-ONE-CHARACTER: The ESCAPE of LIKE_ANY() must be one character at most when "
       "defining feature X; got 'ab'. @ [{'line': 1, 'column': 33}]"},
      {"SELECT DATE_FORMAT(DATE '2024-01-01', '%Q') AS x",
       "DATE-FORMAT-PLACEHOLDER-UNKNOWN: The format of DATE_FORMAT() holds the placeholder '%Q', "
       "which SQL dialect DUCKDB does not know, when defining feature X. @ [{'line': 1, 'column': "
       "38}]"},
      {"SELECT DATE_PARSE('2024-01-01', '%Y-%m-%d %') AS x",
       "DATE-FORMAT-PLACEHOLDER-UNKNOWN: The format of DATE_PARSE() holds the placeholder '%', "
       "which SQL dialect DUCKDB does not know, when defining feature X. @ [{'line': 1, 'column': "
       "32}]"},
      // A TIMESTAMP or BOOLEAN cell that its column's type does not read.
      {"WITH K := INPUT(BIGINT), T := INPUT(TIMESTAMP) SELECT K, T FOR (K, T) := BIND_COLUMNS(k, "
       "t FROM CSV(k,t\n1,2024-01-01T10:00:00Z\n2,2024-02-30 10:00:00))",
       "EXTERNAL-COLUMNS-INLINE-INVALID-VALUE: EXTERNAL_COLUMNS() inline data row 2 has the value "
       "'2024-02-30 10:00:00' in column 'T', which is no TIMESTAMP (TIMESTAMP literal date part "
       "'2024-02-30' is not a valid calendar date) when defining unnamed feature defined with "
       "BIND_COLUMNS( K, T FROM CSV(k,t 1,2024-01-01T10:00:00Z 2,2024-02-30 10:00:00) ). @ "
       "[{'line': 1, 'column': 73}]"},
      {"WITH K := INPUT(BIGINT), T := INPUT(TIMESTAMP) SELECT K, T FOR (K, T) := BIND_COLUMNS(k, "
       "t FROM CSV(k,t\n1,2024-01-01 25:00:00))",
       "EXTERNAL-COLUMNS-INLINE-INVALID-VALUE: EXTERNAL_COLUMNS() inline data row 1 has the value "
       "'2024-01-01 25:00:00' in column 'T', which is no TIMESTAMP (TIMESTAMP values are "
       "YYYY-MM-DD, then a T or a blank and HH:MM, or HH:MM:SS with optional fractional seconds "
       "and zone (Z, +HH:MM, UTC); got '2024-01-01 25:00:00') when defining unnamed feature "
       "defined with "
       "BIND_COLUMNS( K, T FROM CSV(k,t 1,2024-01-01 25:00:00) ). @ [{'line': 1, 'column': 73}]"},
      {"WITH K := INPUT(BIGINT), B := INPUT(BOOLEAN) SELECT K, B FOR (K, B) := BIND_COLUMNS(k, b "
       "FROM JSON([{\"k\": 1, \"b\": \"Yes\"}, {\"k\": 2, \"b\": \"maybe\"}]))",
       "EXTERNAL-COLUMNS-INLINE-INVALID-VALUE: EXTERNAL_COLUMNS() inline data row 2 has the value "
       "'maybe' in column 'B', which is no BOOLEAN (BOOLEAN values are one of true, false, t, f, "
       "yes, no, y, n, 1 and 0, in any case; got 'maybe') when defining unnamed feature defined "
       "with BIND_COLUMNS( K, B FROM JSON([{\"k\": 1, \"b\": \"Yes\"}, {\"k\": 2, \"b\": "
       "\"maybe\"}]) ). @ [{'line': 1, 'column': 71}]"},
      // Internal constructs written as calls: a definition of a CONST block, and a row whose
      // values are not each given a name.
      {"SELECT CONST_DEFINITION('a', 1) AS x",
       "FUNCTION-NOT-CALLABLE: CONST_DEFINITION() cannot be called when defining feature X; "
       "define a constant in a CONST block (CONST name := value; before the statement) and use "
       "its name. @ [{'line': 1, 'column': 7}]"},
      {"SELECT ROW_CONSTRUCTOR(ARRAY[1, 2], 2) AS x",
       "ROW-CONSTRUCTOR-FIELD-COUNT-MISMATCH: ROW_CONSTRUCTOR() needs one field name for each of "
       "its values, and at least one value, when defining feature X; got 2 value(s) and 0 "
       "name(s): write ROW(value AS name, ...). @ [{'line': 1, 'column': 36}]"},
      {"SELECT ROW_CONSTRUCTOR(ARRAY[1, 2], ARRAY['a']) AS x",
       "ROW-CONSTRUCTOR-FIELD-COUNT-MISMATCH: ROW_CONSTRUCTOR() needs one field name for each of "
       "its values, and at least one value, when defining feature X; got 2 value(s) and 1 "
       "name(s): write ROW(value AS name, ...). @ [{'line': 1, 'column': 36}]"},
      // An EXTEND ... ON computed inside a lookup's inner query, whose condition compares a
      // feature read from the base row's own input (O_CUST of ORDER_ID, C_NATION of CUST_ID):
      // that input is the inner source's, no key of the outer rows.
      {"WITH ORDER_ID := INPUT(BIGINT), ORDERS := EXTERNAL_COLUMNS(id BIGINT BIND TO ORDER_ID, "
       "customer BIGINT, status VARCHAR FROM TABLE(orders)), O_CUST := ORDERS[customer], "
       "O_STATUS := ORDERS[status], W := EXTEND(ROW(ORDER_ID AS oid) WITH COUNT(*) AS n ON "
       "O_CUST = BASE[oid]), N := SUM(W[n]) GROUP BY O_STATUS, ST := INPUT(VARCHAR), TN := "
       "RELATED(N VIA ST) SELECT ST, TN FOR ST := BIND_VALUES(ARRAY('a')), NESTED ORDER_ID := "
       "BIND_COLUMNS(id FROM TABLE(orders))",
       "EXTEND-ON-NO-OUTER-KEY: EXTEND() ON with a ROW base requires an outer grain key "
       "reachable from the ON fields/condition when defining feature W; none was found. @ "
       "None"},
      {"WITH CUST_ID := INPUT(BIGINT), CUSTOMERS := EXTERNAL_COLUMNS(id BIGINT BIND TO CUST_ID, "
       "nation BIGINT, segment VARCHAR FROM TABLE(customers)), C_NATION := CUSTOMERS[nation], "
       "C_SEGMENT := CUSTOMERS[segment], W := EXTEND(ROW(CUST_ID AS cid) WITH COUNT(*) AS n ON "
       "C_NATION = BASE[cid] + 9), N := SUM(W[n]) GROUP BY C_SEGMENT, SG := INPUT(VARCHAR), TN "
       ":= RELATED(N VIA SG) SELECT SG, TN FOR SG := BIND_VALUES(ARRAY('a')), NESTED CUST_ID := "
       "BIND_COLUMNS(id FROM TABLE(customers))",
       "EXTEND-ON-NO-OUTER-KEY: EXTEND() ON with a ROW base requires an outer grain key "
       "reachable from the ON fields/condition when defining feature W; none was found. @ "
       "None"},
      // A value written in place of the row an EXTEND extends.
      {"SELECT 'a'.EXTEND(1 AS x)",
       "EXTEND-BASE-TYPE-ERROR: EXTEND() base must be ROW or ARRAY(ROW(...)) when defining "
       "unnamed feature defined with 'a'.EXTEND(1 AS X); got VARCHAR. @ [{'line': 1, 'column': "
       "7}]"},
      // Literal arguments that the database refuses whenever the call runs.
      {"SELECT LPAD('a', 3, '') AS x",
       "PAD-TEXT-EMPTY: LPAD() cannot pad 'a' to 3 characters with the empty text when defining "
       "feature X; give a text to pad with. @ [{'line': 1, 'column': 20}]"},
      {"SELECT CHR(-1) AS x",
       "CHR-CODE-POINT-INVALID: CHR() takes a Unicode code point (0 to 1114111, not 55296 to "
       "57343) when defining feature X; got -1. @ [{'line': 1, 'column': 11}]"},
      {"WITH L := 0 SELECT SPLIT('a-b', '-', L) AS x",
       "SPLIT-LIMIT-NOT-POSITIVE: SPLIT() takes a limit of 1 or more when defining feature X; got "
       "0. @ [{'line': 1, 'column': 37}]"},
      {"SELECT SPLIT('a-b', '-', -1) AS x",
       "SPLIT-LIMIT-NOT-POSITIVE: SPLIT() takes a limit of 1 or more when defining feature X; got "
       "-1. @ [{'line': 1, 'column': 25}]"},
      {"SELECT PRINTF('%s') AS x",
       "FORMAT-VALUES-MISSING: The format '%s' of FORMAT() reads 1 value but is given 0 when "
       "defining feature X. @ [{'line': 1, 'column': 7}]"},
      {"SELECT PRINTF('%2$s %1$s', 'a') AS x",
       "FORMAT-VALUES-MISSING: The format '%2$s %1$s' of FORMAT() reads 2 values but is given 1 "
       "when defining feature X. @ [{'line': 1, 'column': 7}]"},
      {"SELECT FORMAT('%d', 'x') AS x",
       "FORMAT-VALUE-TYPE-MISMATCH: The format '%d' of FORMAT() reads value 1 as a number (%d) "
       "but it is a VARCHAR when defining feature X; use %s for a text. @ [{'line': 1, 'column': "
       "7}]"},
      {"SELECT PRINTF('abc %') AS x",
       "FORMAT-PLACEHOLDER-UNKNOWN: The format 'abc %' of FORMAT() ends inside a placeholder when "
       "defining feature X; write %% for a percent sign. @ [{'line': 1, 'column': 7}]"},
      // A RECURSE seed written as a literal, and a STEP field no feature could be named.
      {"WITH R := NULL.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL 3) SELECT R",
       "RECURSE-SEED-NOT-ROW: RECURSE seed must be a ROW expression when defining feature R; got "
       "UNSPECIFIED. @ None"},
      {"SELECT 'a'.RECURSE(SELECT PREV[n] + 1 AS n MAX_LEVEL 3) AS r",
       "RECURSE-SEED-NOT-ROW: RECURSE seed must be a ROW expression when defining feature R; got "
       "VARCHAR. @ None"},
      {"WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth), P := INPUT(BIGINT), C := "
       "INPUT(BIGINT), R := S.RECURSE(SELECT STEP[\"\"] AS node, PREV[depth] + 1 AS depth VIA id "
       "BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, C) "
       ":= BIND_VALUES(ARRAY(ROW(1, 2)))",
       "FIELD-NOT-FOUND-FOR-EXTRACT-ONE: No STEP row field matches '\"\"' when defining feature R; "
       "expected one of: ['P', 'C']. @ [{'line': 1, 'column': 101}]"},
      {"WITH K := INPUT(BIGINT), S := ROW(K AS id, 0 AS depth), P := INPUT(BIGINT), C := "
       "INPUT(BIGINT), R := S.RECURSE(SELECT STEP[\"a b\"] AS node, PREV[depth] + 1 AS depth VIA "
       "id BIND TO P FOLLOW C MAX_LEVEL 5) SELECT K, R FOR K := BIND_VALUES(ARRAY(1)), NESTED(P, "
       "C) "
       ":= BIND_VALUES(ARRAY(ROW(1, 2)))",
       "FIELD-NOT-FOUND-FOR-EXTRACT-ONE: No STEP row field matches 'A B' when defining feature R; "
       "expected one of: ['P', 'C']. @ [{'line': 1, 'column': 101}]"},
      // A constant written as an INPUT(), which no FOR binding binds before the request runs.
      {"CONST A := 1, C := INPUT(BIGINT); SELECT @eval_as_literal(A) AS r",
       "CONST-IS-INPUT: CONST C is an INPUT(): constants are evaluated before the request is "
       "compiled, when no FOR binding gives an INPUT() a value; give the constant a value, or "
       "define the INPUT() with WITH and bind it with FOR. @ [{'line': 1, 'column': 19}]"},
      // An INPUT() inside a constant's formula is named by the constant: it was refused with
      // NOT-VALID-FOR-EVALUATION, whose advice to bind it with FOR cannot reach a constant.
      {"CONST A := 2, D := A * INPUT(BIGINT) + 1; SELECT @eval_as_literal(A) AS r",
       "CONST-IS-INPUT: CONST D reads an INPUT(): constants are evaluated before the request is "
       "compiled, when no FOR binding gives an INPUT() a value; give the constant a value, or "
       "define the INPUT() with WITH and bind it with FOR. @ [{'line': 1, 'column': 23}]"},
      // An INPUT() that a TRANSFORM body defines and reads, which it binds to nothing: the
      // body binds the fields of the array's rows alone.
      {"WITH A := ARRAY[ROW(1 AS v), ROW(2 AS v)] SELECT A.TRANSFORM(WITH Q := INPUT(BIGINT) "
       "SELECT v + Q AS s) AS r",
       "TRANSFORM-FORBIDDEN-INPUT: TRANSFORM() inner queries bind the fields of the array's rows, "
       "not INPUT() features; Q is an INPUT() that nothing binds there: read a field of the rows, "
       "or bind the value outside TRANSFORM() and IMPORT or CARRY() it. @ [{'line': 1, 'column': "
       "71}]"},
      // A field of a value written in place, added by an EXTEND to the rows of a RECURSE.
      {"WITH K := INPUT(BIGINT), S := ROW(K AS id), P := INPUT(BIGINT), C := INPUT(BIGINT), NM := "
       "1[name], R := S.RECURSE(SELECT STEP[C] AS id VIA id BIND TO P FOLLOW C MAX_LEVEL 3), N := "
       "EXTEND(R WITH NM AS name VIA id BIND TO K) SELECT K, N FOR K := BIND_VALUES(ARRAY(1)), "
       "NESTED(P, C) := BIND_VALUES(ARRAY(ROW(1, 2)))",
       "EXTRACT-BASE-TYPE-EXPECTED3: Field access `[...]` requires 1 to be ROW or ARRAY(ROW(...)) "
       "when defining feature NM; got BIGINT. @ [{'line': 1, 'column': 90}]"},
      // A VARIANT in a TRANSFORM body that replaces what an import reads, where the import is
      // a value of each outer row (it reads an input): the body holds that value, not its
      // formula, and the VARIANT was refused as an INPUT() named after itself.
      {"WITH X := INPUT(BIGINT), Y := X * 10, A := ARRAY[ROW(1 AS v)] SELECT X, TRANSFORM(A "
       "USING (SELECT VARIANT(Y REPLACING X WITH v) AS s) WITH (IMPORT = ARRAY[FEATURE 'Y'])) "
       "AS r FOR X := BIND_VALUES(ARRAY(1, 2))",
       "TRANSFORM-VARIANT-OF-ROW-VALUE: VARIANT() in the inner query of feature R replaces X, "
       "which the imported Y reads in the outer query: inside TRANSFORM() Y is its value on each "
       "outer row, not its formula, so the replacement cannot reach it. @ [{'line': 1, "
       "'column': 98}]"},
      // An imported MACRO whose base reads an import that is a value of the outer rows, where
      // that value reads the macro's formal: the call read the value and left an unbound copy of
      // it (the internal INPUT-NOT-REWRITTEN).
      {"WITH X := INPUT(BIGINT), Y := X * 10, M := MACRO(Y USING X), A := ARRAY[ROW(1 AS v)] "
       "SELECT X, TRANSFORM(A USING (SELECT M(v) + Y AS s) WITH (IMPORT = ARRAY[FEATURE 'M', "
       "FEATURE 'Y'])) AS r FOR X := BIND_VALUES(ARRAY(1, 2))",
       "TRANSFORM-MACRO-OVER-ROW-VALUE: The MACRO M that feature R imports reads Y, which it "
       "imports as well and which reads an input of M: inside TRANSFORM() Y is its value on each "
       "outer row, not its formula, so a call of M cannot replace that input in it. @ [{'line': "
       "1, 'column': 95}]"},
      // An imported MACRO selected in a body without a call has no value, as outside a body
      // (where M AS s gives the same refusal); its formal was taken for an input the body reads,
      // or, bound outside, the body failed on a lookup of the outer FOR clause's table. The
      // refusal names the macro and the request's reference, where it named the output (S) and
      // the body's inner compilation ('default.inference_for_R').
      {"WITH X := INPUT(BIGINT), M := MACRO(X * 10 USING X), A := ARRAY[ROW(1 AS v)] SELECT "
       "TRANSFORM(A USING (SELECT M AS s, v) WITH (IMPORT = ARRAY[FEATURE 'M'])) AS r",
       "NOT-VALID-FOR-EVALUATION: Every INPUT(), VARIANT(), and MACRO() feature in this query "
       "must be bound with BIND_VALUE(), BIND_VALUES(), or BIND_COLUMNS() in FOR before "
       "execution (query reference 'default'); still unbound: M. @ [{'line': 1, "
       "'column': 115}]"},
      {"WITH X := INPUT(BIGINT), M := MACRO(X * 10 USING X), A := ARRAY[ROW(X AS v)] SELECT X, "
       "TRANSFORM(A USING (SELECT M AS s) WITH (IMPORT = ARRAY[FEATURE 'M'])) AS r FOR X := "
       "BIND_VALUES(ARRAY(1, 2))",
       "NOT-VALID-FOR-EVALUATION: Every INPUT(), VARIANT(), and MACRO() feature in this query "
       "must be bound with BIND_VALUE(), BIND_VALUES(), or BIND_COLUMNS() in FOR before "
       "execution (query reference 'default'); still unbound: M. @ [{'line': 1, "
       "'column': 87}]"},
      {"WITH X := INPUT(BIGINT), M := MACRO(X * 10 USING X), A := ARRAY[ROW(1 AS v)] SELECT "
       "TRANSFORM(A USING (SELECT M AS s, M AS t, v) WITH (IMPORT = ARRAY[FEATURE 'M'])) AS r",
       "NOT-VALID-FOR-EVALUATION: Every INPUT(), VARIANT(), and MACRO() feature in this query "
       "must be bound with BIND_VALUE(), BIND_VALUES(), or BIND_COLUMNS() in FOR before "
       "execution (query reference 'default'); still unbound: M. @ [{'line': 1, "
       "'column': 115}]"},
      // A body that reads the formal of an imported MACRO beside a call of it: the formal is an
      // input of the macro, which the body binds to nothing, whatever FOR binds to it outside
      // (IMPORT brings the outer value in). The body read the outer FOR clause's table and was
      // refused with REGISTRY-FEATURE-NOT-FOUND naming an unnamed feature.
      {"WITH X := INPUT(BIGINT), M := MACRO(X * 10 USING X), A := ARRAY[ROW(X AS v)] SELECT X, "
       "TRANSFORM(A USING (SELECT M(v) + X AS s) WITH (IMPORT = ARRAY[FEATURE 'M'])) AS r FOR X "
       ":= BIND_VALUES(ARRAY(1, 2))",
       "TRANSFORM-FORBIDDEN-INPUT: TRANSFORM() inner queries bind the fields of the array's rows, "
       "not INPUT() features; X is an INPUT() that nothing binds there: read a field of the rows, "
       "or bind the value outside TRANSFORM() and IMPORT or CARRY() it. @ [{'line': 1, 'column': "
       "87}]"},
      // A VARIANT of an input that replaces nothing it reads is an input of its own, under
      // its name, which nothing binds here; it reached the SQL and failed as an internal error.
      // The refusal of an unbound input is placed at its definition, as for any other input.
      {"WITH Y := INPUT(BIGINT), S := VARIANT(Y REPLACING X WITH 3) SELECT S FOR Y := "
       "BIND_VALUES(ARRAY(1))",
       "NOT-VALID-FOR-EVALUATION: Every INPUT() feature required by the SELECT/WHERE dependency "
       "chain must be bound; still unbound: S. Expected bindings:\nFOR\n    S := BIND_VALUE(...) "
       "or BIND_VALUES(...) or BIND_COLUMNS(...),\n; @ [{'line': 1, 'column': 30}]"},
      // Inputs the FOR clause leaves unbound, or binds at the wrong level, are placed at their
      // definitions, in the order of their names; they had no place.
      {"WITH B := INPUT(BIGINT),\n  A := INPUT(BIGINT) SELECT A + B AS s",
       "NOT-VALID-FOR-EVALUATION: Every INPUT() feature required by the SELECT/WHERE dependency "
       "chain must be bound; still unbound: A, B. Expected bindings:\nFOR\n    A := "
       "BIND_VALUE(...) "
       "or BIND_VALUES(...) or BIND_COLUMNS(...),\n    B := BIND_VALUE(...) or BIND_VALUES(...) or "
       "BIND_COLUMNS(...),\n; @ [{'line': 2, 'column': 7}, {'line': 1, 'column': 10}]"},
      {"WITH A := INPUT(BIGINT) SELECT A FOR NESTED A := BIND_VALUES(ARRAY(1))",
       "INPUT-BOUND-AS-NESTED: INPUT() features used by SELECT or WHERE define the main query row "
       "grain and must be bound at the top level of FOR (not under NESTED); NESTED is for "
       "fact-table INPUTs consumed only inside RELATED/EXTEND subplans. Bound with NESTED instead: "
       "A. Expected bindings:\nFOR\n    A := BIND_VALUE(...) or BIND_VALUES(...) or "
       "BIND_COLUMNS(...),\n; @ [{'line': 1, 'column': 10}]"},
      // A lookup read in the query's own rows keys them by its input, which stays refused
      // under NESTED; under an aggregate the same lookup may be (the combined scenarios).
      {"WITH O := INPUT(BIGINT), K := INPUT(BIGINT), Q := COUNT(*) GROUP BY K, OQ := RELATED(Q "
       "VIA O) SELECT OQ FOR NESTED O := BIND_VALUES(ARRAY(1)), NESTED K := "
       "BIND_VALUES(ARRAY(1))",
       "INPUT-BOUND-AS-NESTED: INPUT() features used by SELECT or WHERE define the main query row "
       "grain and must be bound at the top level of FOR (not under NESTED); NESTED is for "
       "fact-table INPUTs consumed only inside RELATED/EXTEND subplans. Bound with NESTED instead: "
       "O. Expected bindings:\nFOR\n    K := BIND_VALUE(...) or BIND_VALUES(...) or "
       "BIND_COLUMNS(...),\n    O := BIND_VALUE(...) or BIND_VALUES(...) or BIND_COLUMNS(...),\n; "
       "@ [{'line': 1, 'column': 10}]"},
      // An IMPORT of a name that no feature may have (the empty text, a blank within) is
      // refused at the TRANSFORM that imports it: beside a VARIANT the rewrite of variants
      // walked from the empty name, the internal NODE-NOT-STRING-OR-EMPTY; else the refusal
      // carried no location.
      {"WITH X := INPUT(BIGINT), Y := INPUT(BIGINT), M := MACRO(X * 10 + Y USING X, Y), G := "
       "M(7, 5), V := VARIANT(X * 2 + Y REPLACING X, Y WITH 5, 1), ARR := ARRAY[ROW(1 AS a), "
       "ROW(2 AS a)], T := TRANSFORM(ARR USING (SELECT a + G AS s, a * V AS w) WITH (IMPORT = "
       "ARRAY[FEATURE '', FEATURE 'V'])) SELECT T, M(1, 5) AS c",
       "INVALID-FEATURE-NAME-TO-SELECT: The name '' is not a valid feature identifier for "
       "SELECT. @ [{'line': 1, 'column': 189}]"},
      {"WITH ARR := ARRAY[ROW(1 AS a), ROW(2 AS a)], G := 3 SELECT TRANSFORM(ARR USING (SELECT a "
       "+ G AS s) WITH (IMPORT = ARRAY[FEATURE 'G', FEATURE 'a b'])) AS t",
       "INVALID-FEATURE-NAME-TO-SELECT: The name 'A B' is not a valid feature identifier for "
       "SELECT. @ [{'line': 1, 'column': 59}]"},
      // A value written in place of the array of a TRANSFORM with a KEY.
      {"WITH K := INPUT(BIGINT), T := TRANSFORM(TRUE USING (SELECT SUM(v) AS s) WITH (KEY = K)) "
       "SELECT K, T FOR K := BIND_VALUES(ARRAY(1, 2))",
       "TRANSFORM-WRONG-TYPE: TRANSFORM() requires ARRAY(ROW(...)) when defining feature T; got "
       "BOOLEAN. @ [{'line': 1, 'column': 30}]"},
      // A lookup of a formula of an input that FOR binds beside the lookup's key.
      {"WITH K := INPUT(BIGINT), C_ID := INPUT(BIGINT), QV := INPUT(BIGINT), Q2 := QV * 2, L := "
       "RELATED(Q2 VIA K BIND TO C_ID) SELECT K, L FOR K := BIND_VALUES(ARRAY(1, 2)), NESTED "
       "(C_ID, QV) := BIND_VALUES(ARRAY[ROW(1, 50)])",
       "RELATED-INPUT-NOT-BOUND-BY-KEY: RELATED() VIA ... looks Q2 up by C_ID, but Q2 depends on "
       "the INPUT QV that the FOR clause binds beside C_ID rather than computes from it, so the "
       "lookup cannot read it. Aggregate it by C_ID (MAX(QV) GROUP BY C_ID) or bind it through a "
       "table keyed by C_ID when defining feature L. @ [{'line': 1, 'column': 88}]"},
      // A lookup of an input, or of a formula of one, that FOR binds beside the outer rows' own
      // input rather than with the lookup's key: the lookup's query lacked it (the internal
      // INPUT-NOT-REWRITTEN), with or without CROSS.
      {"WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K2 := INPUT(BIGINT),\n  L := RELATED(C VIA O "
       "BIND TO K2) SELECT O, L FOR (O, C) := BIND_VALUES(ARRAY(ROW(10, 1), ROW(11, 2)))",
       "RELATED-INPUT-NOT-BOUND-BY-KEY: RELATED() VIA ... looks C up by K2, but C is an INPUT that "
       "the FOR clause binds beside O rather than computes from K2, so the lookup cannot read it. "
       "Read it outside the lookup, where the rows of O hold it, or bind it through a table keyed "
       "by K2 when defining feature L. @ [{'line': 2, 'column': 7}]"},
      {"WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K2 := INPUT(BIGINT), Q := K2 + C,\n  L := "
       "RELATED(Q VIA O BIND TO K2) SELECT O, L FOR CROSS (O, C) := BIND_VALUES(ARRAY(ROW(10, 1), "
       "ROW(11, 2)))",
       "RELATED-INPUT-NOT-BOUND-BY-KEY: RELATED() VIA ... looks Q up by K2, but Q depends on the "
       "INPUT C that the FOR clause binds beside O rather than computes from K2, so the lookup "
       "cannot read it. Read it outside the lookup, where the rows of O hold it, or bind it "
       "through a table keyed by K2 when defining feature L. @ [{'line': 2, 'column': 7}]"},
      // Bound by a binding of its own crossed with the outer rows': the lookup's query crossed
      // the key's rows with it and was refused as two binding sources without FOR CROSS,
      // which the request declares.
      {"WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K2 := INPUT(BIGINT),\n  L := RELATED(C VIA O "
       "BIND TO K2) SELECT O, L FOR CROSS O := BIND_VALUES(ARRAY(10, 11)), C := "
       "BIND_VALUES(ARRAY(1))",
       "RELATED-INPUT-NOT-BOUND-BY-KEY: RELATED() VIA ... looks C up by K2, but C is an INPUT that "
       "the FOR clause binds beside O rather than computes from K2, so the lookup cannot read it. "
       "Read it outside the lookup, where the rows of O hold it, or bind it through a table keyed "
       "by K2 when defining feature L. @ [{'line': 2, 'column': 7}]"},
      // Two cycles through one feature: the refusal named no cycle
      // (TOPOLOGICAL-ORDER-INCOHERENCES).
      {"WITH A := B + C, B := A + 1, C := A * 2 SELECT A",
       "CYCLE-DETECTED: Some cycles have been detected in the dependency graph: ['A, B'] @ None"},
      // Two binding sources of a nested query, told by what the request wrote.
      {"WITH ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
       "status VARCHAR FROM CSV(id,status\n1,F\n2,O)), O_STATUS := ORDERS[status], LINE_ID := "
       "INPUT(BIGINT), LINES := INLINE_COLUMNS(id BIGINT BIND TO LINE_ID, order_id BIGINT FROM "
       "CSV(id,order_id\n10,1\n11,2)), L_ORDER := LINES[order_id], LR := ROW(LINE_ID AS lid),\nLX "
       ":= EXTEND(LR WITH O_STATUS AS st VIA lid BIND TO LINE_ID), Q := ARRAY_AGG(LX[st]) GROUP "
       "BY L_ORDER, QL := RELATED(Q VIA ORDER_ID) SELECT ORDER_ID, QL FOR ORDER_ID := "
       "BIND_VALUES(ARRAY(1, 2)), NESTED LINE_ID := BIND_VALUES(ARRAY(10, 11))",
       "SOURCES-MORE-THAN-ONE-BINDING-SOURCE: SQL generation allows multiple binding sources as "
       "CROSS JOINs only when every binding is non-nested and FOR CROSS is declared, or when fewer "
       "than two non-scalar binding sources are present; found 2 binding sources (2 non-scalar): "
       "BIND_SQL() binding (L_ORDER, LINE_ID) (the rows of the query around it, non-nested); "
       "BIND_VALUES() binding ORDER_ID (written at line 6, column 169, non-nested). FOR CROSS was "
       "not declared. Met in the inner query of the fields that EXTEND adds when defining feature "
       "LX. @ [{'line': 6, 'column': 6}]"},
      // Its lookup twin: the lookup is computed on the NESTED lines that ARRAY_AGG reads, where
      // the orders' own rows make no row, so ORDER_ID is no value it can read. Its stage
      // carried ORDER_ID from rows without it (SQL that DuckDB refused).
      {"WITH ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
       "status VARCHAR FROM CSV(id,status\n1,F\n2,O)), O_STATUS := ORDERS[status], LINE_ID := "
       "INPUT(BIGINT), LINES := INLINE_COLUMNS(id BIGINT BIND TO LINE_ID, order_id BIGINT FROM "
       "CSV(id,order_id\n10,1\n11,2)), L_ORDER := LINES[order_id],\nST := RELATED(O_STATUS VIA "
       "LINE_ID BIND TO LINE_ID), Q := ARRAY_AGG(ST) GROUP BY L_ORDER, QL := RELATED(Q VIA "
       "ORDER_ID) SELECT ORDER_ID, QL FOR ORDER_ID := BIND_VALUES(ARRAY(1, 2)), NESTED LINE_ID := "
       "BIND_VALUES(ARRAY(10, 11))",
       "RELATED-INPUT-NOT-BOUND-BY-KEY: RELATED() VIA ... looks O_STATUS up by LINE_ID, but "
       "O_STATUS depends on the INPUT ORDER_ID that the FOR clause binds by rows of its own rather "
       "than computes from LINE_ID, so the lookup cannot read it. Read it outside the lookup, or "
       "bind it through a table keyed by LINE_ID when defining feature ST. @ [{'line': 6, "
       "'column': 6}]"},
      // An input that the lookup reads, bound by rows of its own beside one value of the outer
      // rows, selected or not: the lookup's query lacked it (the internal INPUT-NOT-REWRITTEN)
      // or crossed it with the outer rows (SOURCES-MORE-THAN-ONE-BINDING-SOURCE, without a
      // place).
      {"WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K2 := INPUT(BIGINT),\n  L := RELATED(C VIA O "
       "BIND TO K2) SELECT O, L FOR O := BIND_VALUE(10), C := BIND_VALUES(ARRAY(1))",
       "RELATED-INPUT-NOT-BOUND-BY-KEY: RELATED() VIA ... looks C up by K2, but C is an INPUT that "
       "the FOR clause binds by rows of its own rather than computes from K2, so the lookup cannot "
       "read it. Read it outside the lookup, or bind it through a table keyed by K2 when defining "
       "feature L. @ [{'line': 2, 'column': 7}]"},
      {"WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K2 := INPUT(BIGINT),\n  L := RELATED(C VIA O "
       "BIND TO K2) SELECT O, C, L FOR O := BIND_VALUE(10), C := BIND_VALUES(ARRAY(1, 2))",
       "RELATED-INPUT-NOT-BOUND-BY-KEY: RELATED() VIA ... looks C up by K2, but C is an INPUT that "
       "the FOR clause binds by rows of its own rather than computes from K2, so the lookup cannot "
       "read it. Read it outside the lookup, or bind it through a table keyed by K2 when defining "
       "feature L. @ [{'line': 2, 'column': 7}]"},
      // The same for an input the VIA base is computed from, selected or not.
      {"WITH C := INPUT(BIGINT), O := C * 10, K2 := INPUT(BIGINT),\n  L := RELATED(C VIA O BIND "
       "TO K2) SELECT C, L FOR C := BIND_VALUES(ARRAY(1, 2))",
       "RELATED-INPUT-NOT-BOUND-BY-KEY: RELATED() VIA ... looks C up by K2, but C is an INPUT that "
       "the FOR clause binds by rows of its own rather than computes from K2, so the lookup cannot "
       "read it. Read it outside the lookup, or bind it through a table keyed by K2 when defining "
       "feature L. @ [{'line': 2, 'column': 7}]"},
      {"WITH C := INPUT(BIGINT), O := C * 10, K2 := INPUT(BIGINT),\n  L := RELATED(C VIA O BIND "
       "TO K2) SELECT L FOR C := BIND_VALUES(ARRAY(1, 2))",
       "RELATED-INPUT-NOT-BOUND-BY-KEY: RELATED() VIA ... looks C up by K2, but C is an INPUT that "
       "the FOR clause binds by rows of its own rather than computes from K2, so the lookup cannot "
       "read it. Read it outside the lookup, or bind it through a table keyed by K2 when defining "
       "feature L. @ [{'line': 2, 'column': 7}]"},
      // A lookup bound to a column of the looked-up entity, computed from the entity's input:
      // the lookup binds the column in place of the input, which its query then read from a
      // second binding source, refused without a place.
      {"WITH ORDER_ID := INPUT(BIGINT), ORDS := INLINE_COLUMNS(id BIGINT BIND TO ORDER_ID, "
       "customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,5\n11,2,7)), O_CUST := "
       "ORDS[customer], O_AMT := ORDS[amount], J := INPUT(BIGINT),\nT := RELATED(O_AMT VIA J BIND "
       "TO O_CUST) SELECT J, T FOR J := BIND_VALUES(ARRAY(1, 20)), NESTED ORDER_ID := "
       "BIND_VALUES(ARRAY(10, 11))",
       "RELATED-INPUT-NOT-BOUND-BY-KEY: RELATED() VIA ... BIND TO binds the VIA value to O_CUST, a "
       "value computed from ORDER_ID rather than an INPUT, in place of its definition, but O_AMT "
       "reads ORDER_ID apart from O_CUST, and the lookup does not derive ORDER_ID from the VIA "
       "value. Bind an INPUT, with a VIA value of that INPUT (for a table, the INPUT it is keyed "
       "by), when defining feature T. @ [{'line': 4, 'column': 5}]"},
      // A lookup bound to a formula of the looked-up entity's input, or to a feature defined as
      // that input, binds that value in place of the input, which the looked-up feature reads:
      // the input was asked for by NOT-VALID-FOR-EVALUATION, and bound under NESTED it was a
      // second binding source of the lookup's query, refused without a place.
      {"WITH O := INPUT(BIGINT), K := INPUT(BIGINT), C := K * 10,\n  L := RELATED(C VIA O BIND TO "
       "K + 0) SELECT O, L FOR O := BIND_VALUES(ARRAY(1, 2))",
       "RELATED-INPUT-NOT-BOUND-BY-KEY: RELATED() VIA ... BIND TO binds the VIA value to K + 0, a "
       "value computed from K rather than an INPUT, in place of its definition, but C reads K "
       "apart from K + 0, and the lookup does not derive K from the VIA value (the FOR clause does "
       "not bind K). Bind the INPUT itself (BIND TO K, with a VIA value of K) when defining "
       "feature L. @ [{'line': 2, 'column': 7}]"},
      {"WITH O := INPUT(BIGINT), K := INPUT(BIGINT), C := K * 10,\n  L := RELATED(C VIA O BIND TO "
       "K + 0) SELECT O, L FOR O := BIND_VALUES(ARRAY(1, 2)), NESTED K := BIND_VALUES(ARRAY(1))",
       "RELATED-INPUT-NOT-BOUND-BY-KEY: RELATED() VIA ... BIND TO binds the VIA value to K + 0, a "
       "value computed from K rather than an INPUT, in place of its definition, but C reads K "
       "apart from K + 0, and the lookup does not derive K from the VIA value. Bind the INPUT "
       "itself (BIND TO K, with a VIA value of K) when defining feature L. @ [{'line': 2, "
       "'column': 7}]"},
      {"WITH O := INPUT(BIGINT), K := INPUT(BIGINT), KK := K,\n  L := RELATED(K VIA O BIND TO KK) "
       "SELECT O, L FOR O := BIND_VALUES(ARRAY(1, 2))",
       "RELATED-INPUT-NOT-BOUND-BY-KEY: RELATED() VIA ... BIND TO binds the VIA value to KK, a "
       "value computed from K rather than an INPUT, in place of its definition, but K is an INPUT "
       "that KK is computed from, and the lookup does not derive K from the VIA value (the FOR "
       "clause does not bind K). Bind the INPUT itself (BIND TO K, with a VIA value of K) when "
       "defining feature L. @ [{'line': 2, 'column': 7}]"},
      // A target computed from two inputs, one of them bound by one value, which the looked-up
      // feature reads beside it: that input is read as the FOR clause binds it, and the other
      // has no value; neither is an input the lookup could bind in the target's place (the
      // refusal blamed the bound P, and asked for BIND TO P).
      {"WITH O := INPUT(BIGINT), K := INPUT(BIGINT), P := INPUT(BIGINT), KEY := K + P,\n  A := "
       "KEY * 2 + P, L := RELATED(A VIA O BIND TO KEY) SELECT O, L FOR O := BIND_VALUES(ARRAY(1, "
       "2)), P := BIND_VALUE(5)",
       "RELATED-INPUT-NOT-BOUND-BY-KEY: RELATED() VIA ... BIND TO binds the VIA value to KEY, a "
       "value computed from K and P rather than an INPUT, in place of its definition, but A reads "
       "P apart from KEY, and the lookup does not derive P from the VIA value (the FOR clause does "
       "not bind K). Bind an INPUT, with a VIA value of that INPUT (for a table, the INPUT it is "
       "keyed by), when defining feature L. @ [{'line': 2, 'column': 25}]"},
      // An input that the lookup reads, bound under NESTED by rows of its own: the lookup's query
      // crossed them with the outer rows, refused without a place.
      {"WITH O := INPUT(BIGINT), C := INPUT(BIGINT), K2 := INPUT(BIGINT),\n  L := RELATED(C VIA O "
       "BIND TO K2) SELECT O, L FOR O := BIND_VALUES(ARRAY(10, 11)), NESTED C := "
       "BIND_VALUES(ARRAY(1))",
       "RELATED-INPUT-NOT-BOUND-BY-KEY: RELATED() VIA ... looks C up by K2, but C is an INPUT that "
       "the FOR clause binds under NESTED by rows of its own rather than computes from K2, so the "
       "lookup cannot read it. Read it outside the lookup, or bind it through a table keyed by K2 "
       "when defining feature L. @ [{'line': 2, 'column': 7}]"},
      // A syntax error in the text of the constants or of an asterisk list, which nested
      // requests read before the request is parsed: the request's own, where it is written.
      {"CONST A := 1 1; SELECT @eval_as_literal(A) AS x",
       "SYNTAX-ERROR: Syntax error at line 1:13 - mismatched input '1' expecting {'(', "
       "'BIND_VALUE', 'BIND_VALUES', 'BIND_SQL', 'BIND_SQL_OR', 'BIND_COLUMNS', BIND_KEYSET, "
       "'DEFINE', 'RETURN', 'SELECT', 'WITH'} (offending symbol: '1') @ [{'line': 1, 'column': "
       "13}]"},
      {"SELECT 1 AS a,\n  *(IN l)",
       "SYNTAX-ERROR: Syntax error at line 2:3 - mismatched input '(' expecting {<EOF>, ';'} "
       "(offending symbol: '(') @ [{'line': 2, 'column': 3}]"},
      // Another user error in the text of the constants or of an @-expression: the request's
      // own, where the request writes that text.
      {"CONST C := NULL + 1; SELECT @eval_as_literal(C) AS x",
       "FUNCTION-SIGNATURE-UNKNOWN_2: ADD() has no matching signature for the inferred argument "
       "types when defining feature C; got ADD(UNSPECIFIED, BIGINT). Expected one of: ADD(T, T) "
       "-> T or ADD(TIMESTAMP, INTERVAL) -> TIMESTAMP. @ [{'line': 1, 'column': 11}]"},
      {"CONST\n  A := 1,\n  B :=   'x'   ||   A;\nSELECT @eval_as_literal(B) AS y",
       "OPERATOR-CONCAT-INFIX-VARCHAR-REQUIRED: String concatenation (`||`) requires both "
       "operands to be VARCHAR when defining feature B; got VARCHAR || BIGINT. Expected: VARCHAR "
       "|| VARCHAR. @ [{'line': 3, 'column': 9}]"},
      {"SELECT 1 AS a,\n  @eval_as_literal( NULL + 1 ) AS x",
       "FUNCTION-SIGNATURE-UNKNOWN_2: ADD() has no matching signature for the inferred argument "
       "types when defining unnamed feature defined with NULL + 1; got ADD(UNSPECIFIED, BIGINT). "
       "Expected one of: ADD(T, T) -> T or ADD(TIMESTAMP, INTERVAL) -> TIMESTAMP. @ [{'line': 2, "
       "'column': 20}]"},
      // A name that no feature may have, read by a clause of the selection, selected, or read
      // by a formula, a quoted part of a dotted name included: refused where it is written
      // (those read by a formula had been the lookup's internal error, without a place).
      {"SELECT 1 AS a WHERE \"a b\"",
       "INVALID-FEATURE-NAME-TO-SELECT: The name 'A B' is not a valid feature identifier for "
       "SELECT. @ [{'line': 1, 'column': 20}]"},
      {"SELECT 1 AS a ORDER BY a, \"a b\"",
       "INVALID-FEATURE-NAME-TO-SELECT: The name 'A B' is not a valid feature identifier for "
       "SELECT. @ [{'line': 1, 'column': 26}]"},
      {"SELECT 1 AS a,\n  \"a b\"",
       "INVALID-FEATURE-NAME-TO-SELECT: The name 'A B' is not a valid feature identifier for "
       "SELECT. @ [{'line': 2, 'column': 2}]"},
      {"SELECT \"a b\" + 1 AS y",
       "INVALID-FEATURE-NAME-TO-SELECT: The name 'A B' is not a valid feature identifier for "
       "SELECT. @ [{'line': 1, 'column': 7}]"},
      {"SELECT lu.\"a b\".x + 1 AS q",
       "INVALID-FEATURE-NAME-TO-SELECT: The name 'LU.\"A B\".X' is not a valid feature "
       "identifier for SELECT. @ [{'line': 1, 'column': 7}, {'line': 1, 'column': 16}]"},
      {"USE lu.a AS _a; SELECT \"_a\".x + 1 AS q",
       "INVALID-FEATURE-NAME-TO-SELECT: The name '\"_A\".X' is not a valid feature identifier "
       "for SELECT. @ [{'line': 1, 'column': 23}, {'line': 1, 'column': 28}]"},
      {"SELECT q := ARRAY(lu.a.\"x\", 2)",
       "INVALID-FEATURE-NAME-TO-SELECT: The name 'LU.A.\"X\"' is not a valid feature identifier "
       "for SELECT. @ [{'line': 1, 'column': 18}, {'line': 1, 'column': 23}]"},
      // A LIKE pattern that ends with its escape character, which escapes nothing.
      {"SELECT 'a' LIKE 'a!' ESCAPE '!' AS x",
       "LIKE-PATTERN-ENDS-WITH-ESCAPE: The pattern 'a!' of LIKE() ends with its escape character "
       "'!', which escapes nothing, when defining feature X; double it to match the character "
       "itself. @ [{'line': 1, 'column': 16}]"},
      {"SELECT 'a' NOT LIKE ANY ('b', 'a\\\\\\') AS x",
       "LIKE-PATTERN-ENDS-WITH-ESCAPE: The pattern 'a\\\\\\\\\\\\' of NOT_LIKE_ANY() ends with its "
       "escape character '\\\\', which escapes nothing, when defining feature X; double it to "
       "match the character itself. @ [{'line': 1, 'column': 11}]"},
      // The same pattern or escape held in a constant of the request reaches the database
      // as that text.
      {"WITH P := 'a!', X := 'a' SELECT X LIKE P ESCAPE '!' AS r",
       "LIKE-PATTERN-ENDS-WITH-ESCAPE: The pattern 'a!' of LIKE() ends with its escape character "
       "'!', which escapes nothing, when defining feature R; double it to match the character "
       "itself. @ [{'line': 1, 'column': 39}]"},
      {"WITH ESC := '!', X := 'a' SELECT X LIKE 'a!' ESCAPE ESC AS r",
       "LIKE-PATTERN-ENDS-WITH-ESCAPE: The pattern 'a!' of LIKE() ends with its escape character "
       "'!', which escapes nothing, when defining feature R; double it to match the character "
       "itself. @ [{'line': 1, 'column': 40}]"},
      {"WITH P := 'a\\', X := 'a' SELECT X LIKE ANY ('b', P) AS r",
       "LIKE-PATTERN-ENDS-WITH-ESCAPE: The pattern 'a\\\\' of LIKE_ANY() ends with its escape "
       "character '\\\\', which escapes nothing, when defining feature R; double it to match the "
       "character itself. @ [{'line': 1, 'column': 34}]"},
      {"SHOW FUNCTIONS LIKE 'ABS\\'",
       "LIKE-PATTERN-ENDS-WITH-ESCAPE: The pattern 'ABS\\\\' of SHOW FUNCTIONS LIKE ends with its "
       "escape character '\\\\', which escapes nothing; double it to match the character itself. "
       "@ None"},
      // A namespace of CREATE ... IN that is not one of the registry's, refused where it is
      // written (on the line after a USE).
      {"CREATE FEATURES IN a.b AS SELECT x := 1",
       "INVALID-NAMESPACE-NAME: Namespace names must start with 'LU.'; got 'A.B'. "
       "@ [{'line': 1, 'column': 19}]"},
      {"USE LU.A AS _q;\nCREATE FEATURES IN b AS SELECT x := 1",
       "INVALID-NAMESPACE-NAME: Namespace names must start with 'LU.'; got 'B'. "
       "@ [{'line': 2, 'column': 19}]"},
      // A USE namespace that is not one of the registry's, refused where the USE writes it,
      // for a selection as for a DESCRIBE.
      {"USE lu.a AS _a,\n  a.b AS _b; SELECT 1 AS x",
       "INVALID-NAMESPACE-NAME: Namespace names must start with 'LU.'; got 'A.B'. "
       "@ [{'line': 2, 'column': 2}]"},
      {"USE a.b; DESCRIBE x",
       "INVALID-NAMESPACE-NAME: Namespace names must start with 'LU.'; got 'A.B'. "
       "@ [{'line': 1, 'column': 4}]"},
      // The same of a request that defines no feature, whose translation checks nothing: a
      // USE alone, or before a listing, was taken.
      {"USE a.b",
       "INVALID-NAMESPACE-NAME: Namespace names must start with 'LU.'; got 'A.B'. "
       "@ [{'line': 1, 'column': 4}]"},
      {"USE lu.a AS _a,\n  a.b AS _b; SHOW FEATURES IN _b",
       "INVALID-NAMESPACE-NAME: Namespace names must start with 'LU.'; got 'A.B'. "
       "@ [{'line': 2, 'column': 2}]"},
      {"USE lu.a, lu.b; SHOW FEATURES",
       "MULTIPLE-UNNAMED-NAMESPACES: A multistatement may have at most one namespace without an "
       "alias; got 2: LU.A, LU.B. @ None"},
      // A USE alias without the underscore that every read through an alias is written with:
      // it was taken and then read by nothing.
      {"USE lu.a AS _a, lu.b AS b; SELECT 1 AS x",
       "INVALID-ALIAS-NAME: USE aliases must start with an underscore; got 'B'. "
       "@ [{'line': 1, 'column': 24}]"},
      {"USE lu.a AS \"A\"; SELECT 1 AS x",
       "INVALID-ALIAS-NAME: USE aliases must start with an underscore; got 'A'. "
       "@ [{'line': 1, 'column': 12}]"},
      // DESCRIBE of a name that no feature can have.
      {"DESCRIBE \"a b\"",
       "REGISTRY-FEATURE-NOT-FOUND: Feature 'A B' is not defined in this query and was not found "
       "in the registry: no feature can have this name. @ [{'line': 1, 'column': 9}]"},
      // A KEY written as a formula of the value the array is computed from is refused at the
      // formula, naming that value as the KEY to write; it was refused at the TRANSFORM with
      // the advice to key by what the array is computed from, which it is.
      {"WITH K := INPUT(BIGINT), A := ZIP(ARRAY[1, K] AS v),\n  T := TRANSFORM(A USING (SELECT "
       "SUM(v) AS s) WITH (KEY = K + 1)) SELECT T FOR K := BIND_VALUES(ARRAY(5))",
       "TRANSFORM-KEY-COARSER-THAN-ARRAY: The array that feature T transforms is computed from "
       "feature K, which its KEY unnamed feature defined with K + 1 does not determine: the rows "
       "of one KEY value may hold different arrays. A KEY computed from other values is not "
       "taken to tell apart the values it is computed from; write KEY = K, or leave KEY out. @ "
       "[{'line': 2, 'column': 58}]"},
      // The same KEY defined as a feature of the request (KEY = J) is refused at J's formula.
      {"WITH K := INPUT(BIGINT), J := K + 1, A := ZIP(ARRAY[1, K] AS v),\n  T := TRANSFORM(A "
       "USING (SELECT SUM(v) AS s) WITH (KEY = J)) SELECT T FOR K := BIND_VALUES(ARRAY(5))",
       "TRANSFORM-KEY-COARSER-THAN-ARRAY: The array that feature T transforms is computed from "
       "feature K, which its KEY feature J does not determine: the rows of one KEY value may "
       "hold different arrays. A KEY computed from other values is not taken to tell apart the "
       "values it is computed from; write KEY = K, or leave KEY out. @ [{'line': 1, 'column': "
       "30}]"},
      // An ARRAY_MERGE ON predicate that reads a value of the outer rows (K, or D computed
      // from it) is refused at the merge: it was written into the join of the elements,
      // where no such column is, and DuckDB refused the query.
      {"WITH K := INPUT(BIGINT), D := K * 10, A := ARRAY[ROW(1 AS a), ROW(K AS a)],\n  B := "
       "ARRAY[ROW(10 AS b)], M := ARRAY_MERGE(A, B ON b = a * D) SELECT K, M FOR K := "
       "BIND_VALUES(ARRAY(1, 2))",
       "ARRAY-MERGE-ON-READS-ROW-VALUE: ARRAY_MERGE() ON reads only the fields of the merged "
       "arrays' rows and constants; D is a value of each outer row when defining feature M. "
       "Carry it into the rows of an array as a field (CARRY(D AS f INTO array)) and compare "
       "that field. @ [{'line': 2, 'column': 33}]"},
      // A METHOD no road compiles is refused at its value; it failed as the internal name of
      // its function missing from the catalogue (FUNCTION-REGISTRY-NAME-NOT-FOUND).
      {"WITH K := INPUT(BIGINT), A := ARRAY[1, K],\n  T := TRANSFORM(A USING (SELECT SUM(A) AS s) "
       "WITH (METHOD = 'LAMBDA')) SELECT T FOR K := BIND_VALUES(ARRAY(5))",
       "TRANSFORM-METHOD-NOT-AVAILABLE: TRANSFORM METHOD 'LAMBDA' of feature T is not available; "
       "the methods available are CORRELATED, UNNEST. @ [{'line': 2, 'column': 61}]"},
      // A field added through VIA without a type is refused at it by the name the result's
      // row gives it; the tree road named it by an internal field of the inner query's row,
      // and neither road gave a place.
      {"WITH C := INPUT(BIGINT), K := INPUT(BIGINT), R := ROW(K AS k),\n  X := EXTEND(R WITH "
       "NULL AS t VIA k BIND TO C) SELECT K, X FOR K := BIND_VALUES(ARRAY(1, 2))",
       "TYPE-UNSPECIFIED-IN-SQL: EXTEND() adds the field t as NULL, whose type UNSPECIFIED holds "
       "UNSPECIFIED (the element type of an empty array literal, or the type of an untyped "
       "NULL), which no SQL type can write, when defining feature X; give the value a type, for "
       "example NULL::BIGINT or CAST(ARRAY[] AS ARRAY<BIGINT>). @ [{'line': 2, 'column': 21}]"},
      {"WITH K := INPUT(BIGINT), R := ARRAY[ROW(K AS k)],\n  X := EXTEND(R WITH K AS u, ARRAY[] "
       "AS e VIA k BIND TO K) SELECT X FOR K := BIND_VALUES(ARRAY(1))",
       "TYPE-UNSPECIFIED-IN-SQL: EXTEND() adds the field e as ARRAY[], whose type "
       "ARRAY<UNSPECIFIED> holds UNSPECIFIED (the element type of an empty array literal, or the "
       "type of an untyped NULL), which no SQL type can write, when defining feature X; give the "
       "value a type, for example NULL::BIGINT or CAST(ARRAY[] AS ARRAY<BIGINT>). @ [{'line': 2, "
       "'column': 29}]"},
      // The key pairs of an EXTEND that finds none, or names a field the base lacks, are
      // refused at the EXTEND, naming a literal added as it is written: they had no place and
      // named the literal's generated feature.
      {"WITH K := INPUT(BIGINT), R := ROW(K AS k),\n  X := EXTEND(R WITH 1 AS t) SELECT K, X FOR "
       "K := BIND_VALUES(ARRAY(1, 2))",
       "EXTEND-BINDING-INFERENCE-FAILED: Cannot infer EXTEND binding: no matching entities "
       "between base fields (none) and upstream entities (none) (input features: ['1']). Fix: "
       "add VIA field_name BIND TO feature_name, or annotate types with matching entities (e.g. "
       "BIGINT#USERS). @ [{'line': 2, 'column': 7}]"},
      {"WITH K := INPUT(BIGINT), R := ROW(K AS k),\n  X := EXTEND(R WITH 1 AS t VIA q BIND TO K) "
       "SELECT X FOR K := BIND_VALUES(ARRAY(1))",
       "EXTEND-BINDING-FIELD-NOT-FOUND: Binding field(s) ['Q'] not found in the base row fields. "
       "Available base fields: ['K']. @ [{'line': 2, 'column': 7}]"},
      // A VARIANT that leaves what a lookup adds resting on no input (a value put in place of
      // the looked-up feature, or of what it reads) is refused at the VARIANT, once: the lookup
      // of the copy was refused as a complex expression (RELATED-COMPLEX-EXPRESSION_1) or for
      // a missing input (RELATED-NO-INPUT_1), naming the copy and the lookup's place. A lookup
      // of a chain is named where it is the one left without an input.
      {"WITH K := INPUT(BIGINT), A := K * 2, J := INPUT(BIGINT), R := RELATED(A VIA J),\n  V := "
       "VARIANT(R REPLACING K WITH 3) SELECT V FOR J := BIND_VALUES(ARRAY(1))",
       "VARIANT-LOOKUP-IN-PATH: Cannot use VARIANT on 'R' because feature R (RELATED) looks up "
       "A, which the replacement of K leaves reading no INPUT feature: a value that rests on no "
       "entity has no row to be looked up in. Replace feature R itself, or the key it is looked "
       "up by, instead. @ [{'line': 2, 'column': 7}]"},
      {"WITH K := INPUT(BIGINT), J := INPUT(BIGINT), R := RELATED(K * 2 VIA J),\n  V := "
       "VARIANT(R REPLACING K WITH 3) SELECT V FOR J := BIND_VALUES(ARRAY(1))",
       "VARIANT-LOOKUP-IN-PATH: Cannot use VARIANT on 'R' because feature R (RELATED) looks up "
       "K * 2, which the replacement of K leaves reading no INPUT feature: a value that rests on "
       "no entity has no row to be looked up in. Replace feature R itself, or the key it is "
       "looked up by, instead. @ [{'line': 2, 'column': 7}]"},
      {"WITH K := INPUT(BIGINT), A := K * 2, J := INPUT(BIGINT), R := RELATED(A VIA J),\n  M := "
       "MACRO(R USING K), V := M(3) SELECT V FOR J := BIND_VALUES(ARRAY(1))",
       "VARIANT-LOOKUP-IN-PATH: Cannot use MACRO 'M' because feature R (RELATED) looks up A, "
       "which the replacement of K leaves reading no INPUT feature: a value that rests on no "
       "entity has no row to be looked up in. Replace feature R itself, or the key it is looked "
       "up by, instead. @ [{'line': 2, 'column': 30}]"},
      {"WITH K := INPUT(BIGINT), C := INPUT(BIGINT), J := INPUT(BIGINT), Z := 1,\n  R := "
       "RELATED(K VIA C), T := RELATED_EXTEND(R VIA J), V := VARIANT(T REPLACING K WITH Z) SELECT "
       "V FOR J := BIND_VALUES(ARRAY(1))",
       "VARIANT-LOOKUP-IN-PATH: Cannot use VARIANT on 'T' because feature R (RELATED) looks up "
       "K, which the replacement of K leaves reading no INPUT feature: a value that rests on no "
       "entity has no row to be looked up in. Replace feature R itself, or the key it is looked "
       "up by, instead. @ [{'line': 2, 'column': 60}]"},
      // Lookups along one path are computed as one batch: a refusal names the lookup the
      // request wrote, at its place, where it named the batch (RELATED_BATCH_..., add=
      // RELATED_BATCH_ROW_...) and had no place. A refusal of what one member adds names that
      // member, not the first.
      {"WITH O := INPUT(BIGINT), C := INPUT(VARCHAR), X := C || 'a',\n  T := RELATED(C VIA O), "
       "U := RELATED(X VIA O) SELECT O, T, U FOR CROSS O := BIND_VALUES(ARRAY(1)), C := "
       "BIND_VALUES(ARRAY('a'))",
       "RELATED-BINDING-TYPE-MISMATCH: RELATED() VIA ... requires exactly the same key type on "
       "both sides; EQUALS()-compatible coercions are not allowed. base O has type BIGINT but "
       "bound key C has type VARCHAR when defining feature T. @ [{'line': 2, 'column': 7}]"},
      {"WITH K := INPUT(BIGINT), RN := ROW_NUMBER() OVER (ORDER BY K), J := INPUT(BIGINT),\n  S "
       ":= RELATED(K * 2 VIA J), T := RELATED(RN + 1 VIA J), U := RELATED(RN VIA J) SELECT J, S, "
       "T, U FOR J := BIND_VALUES(ARRAY(5)), NESTED K := BIND_VALUES(ARRAY(5, 6))",
       "RELATED-LOOKUP-WINDOW: RELATED() lookup cannot read add=RN + 1 when defining feature T: "
       "it depends on the window function of RN, and a lookup computes add= for each looked-up "
       "key alone, not over the rows of the related entity. @ [{'line': 2, 'column': 34}]"},
      // A RELATED_EXTEND joins through a row of its VIA base: the refusal named that row's
      // field (base field 'RELATED_BASE_...') and had no place.
      {"WITH O := INPUT(BIGINT), C := INPUT(VARCHAR),\n  T := RELATED_EXTEND(C VIA O) SELECT O, T "
       "FOR CROSS O := BIND_VALUES(ARRAY(1)), C := BIND_VALUES(ARRAY('a'))",
       "EXTEND-BINDING-TYPE-MISMATCH: EXTEND VIA ... BIND TO ... requires exactly the same key "
       "type on both sides; EQUALS()-compatible coercions are not allowed. base O has type BIGINT "
       "but bound feature 'C' has type VARCHAR when defining feature T. @ [{'line': 2, 'column': "
       "7}]"},
      {"WITH A := ENTITY(), B := ENTITY(), O := INPUT(BIGINT#A), C := INPUT(BIGINT#B),\n  T := "
       "RELATED_EXTEND(C VIA O) SELECT O, T FOR CROSS O := BIND_VALUES(ARRAY(1)), C := "
       "BIND_VALUES(ARRAY(1))",
       "EXTEND-ENTITY-MISMATCH: EXTEND VIA ... BIND TO ... requires the same entity family on "
       "both sides when entity annotations are present; field 'O' has entity family 'A' on the "
       "base side but entity family 'B' on the bound side when defining feature T. @ [{'line': "
       "2, 'column': 7}]"},
      // A row type's field named "": DuckDB refuses such a type, which compiled.
      {"SELECT CAST(NULL AS ROW<a VARCHAR, \"\" BIGINT>) AS r",
       "ROW-FIELD-ERROR: ROW<> fields must be written as name followed by type, for example "
       "ROW(x BIGINT, y VARCHAR); a field named \"\" is not allowed. @ [{'line': 1, 'column': "
       "35}, {'line': 1, 'column': 38}]"},
      // AT TIME ZONE computes nothing of the language: it registered no feature, so that the
      // selection was refused as a name not defined, and FORMAT wrote the selection without it.
      {"SELECT 1 + (TIMESTAMP '2024-01-01 10:00:00' AT TIME ZONE 'UTC') AS x",
       "AT-TIME-ZONE-NOT-SUPPORTED: AT TIME ZONE is not supported; use UTC_TO_LOCAL() or "
       "LOCAL_TO_UTC() to move a TIMESTAMP between UTC and a named time zone. @ [{'line': 1, "
       "'column': 12}, {'line': 1, 'column': 57}]"},
      {"FORMAT SELECT TIMESTAMP '2024-01-01 10:00:00' AT TIME ZONE 'UTC' AS x",
       "AT-TIME-ZONE-NOT-SUPPORTED: AT TIME ZONE is not supported; use UTC_TO_LOCAL() or "
       "LOCAL_TO_UTC() to move a TIMESTAMP between UTC and a named time zone. @ [{'line': 1, "
       "'column': 14}, {'line': 1, 'column': 59}]"},
      // A query in parentheses among the selected items leaves no feature behind: it was
      // refused as a feature ID_... that the registry lacks, then with no place.
      {"WITH x := 1 SELECT x, (SELECT x + 1)",
       "SELECTION-INSIDE-EXPRESSION-NOT-SUPPORTED: A query in parentheses, (SELECT ...), is not "
       "an expression: it gives no value to a formula or a selection; define the value it "
       "computes as a feature (WITH name := ...) and use that name. @ [{'line': 1, 'column': "
       "22}, {'line': 1, 'column': 35}]"},
      // A call without an argument that its type rule leaves to the SQL: the SQL held an
      // empty argument (IF(TRUE, , NULL)), or the tree road failed to lower it.
      {"SELECT IF(TRUE) AS r",
       "INVALID-ARGUMENT-COUNT: Function IF() expects 2 arguments but 1 was provided @ [{'line': "
       "1, 'column': 7}]"},
      {"SELECT ELEMENT_AT_POS(ARRAY[1, 2]) AS x",
       "INVALID-ARGUMENT-COUNT: Function ELEMENT_AT_POS() expects 2 arguments but 1 was provided "
       "@ [{'line': 1, 'column': 7}]"},
      {"SELECT ELEMENTS_AT_POS(ARRAY[1]) AS x",
       "INVALID-ARGUMENT-COUNT: Function ELEMENTS_AT_POS() expects 2 arguments but 1 was provided "
       "@ [{'line': 1, 'column': 7}]"},
      // A literal where a feature's name is read: the dependency rules, the keyset binding's
      // rewrite and the grain checks asked the literal for a name, an internal error.
      {"SELECT BIND_KEYSET(-1) AS r",
       "BIND-KEYSET-REFERENCE-NOT-FEATURE: @BIND_KEYSET() requires a KEYSET, KEYSET_GROUP, "
       "EXTERNAL_COLUMNS, or INLINE_COLUMNS feature reference. @ [{'line': 1, 'column': 19}]"},
      {"WITH CUSTOMER := ENTITY(), C := INPUT(BIGINT#CUSTOMER), KS := KEYSET(TRUE, 'SELECT * "
       "FROM (VALUES (1), (2)) AS t(C)') SELECT C FOR (C) := @BIND_KEYSET(KS)",
       "KEYSET-ENTITY-REQUIRED: KEYSET() requires an ENTITY feature as its first argument; define "
       "an entity and pass its feature name. @ [{'line': 1, 'column': 69}]"},
      // A scalar where the function reads an array: DuckDB refused the SQL (flatten(INTEGER[]),
      // list_histogram(INTEGER), a list comprehension over a number).
      {"SELECT ARRAY_CONCAT(2, 3) AS x",
       "ARRAY-CONCAT-ARG-NOT-ARRAY: ARRAY_CONCAT() requires array arguments; got BIGINT when "
       "defining feature X. @ [{'line': 1, 'column': 7}]"},
      {"SELECT ARRAY_CONCAT(CAST(1 AS VARCHAR)) AS x",
       "ARRAY-CONCAT-ARG-NOT-ARRAY: ARRAY_CONCAT() requires array arguments; got VARCHAR when "
       "defining feature X. @ [{'line': 1, 'column': 7}]"},
      {"SELECT ARRAY_HISTOGRAM(2) AS x",
       "FUNCTION-SIGNATURE-UNKNOWN_2: ARRAY_HISTOGRAM() has no matching signature for the "
       "inferred argument types when defining feature X; got ARRAY_HISTOGRAM(BIGINT). Expected "
       "one of: ARRAY_HISTOGRAM(ARRAY<T>) -> ARRAY<ROW(value: T, count: BIGINT)>. @ [{'line': 1, "
       "'column': 23}]"},
      {"SELECT ELEMENTS_AT_POS(ARRAY[1, 2], 2) AS x",
       "FUNCTION-SIGNATURE-UNKNOWN_2: ELEMENTS_AT_POS() has no matching signature for the "
       "inferred argument types when defining feature X; got ELEMENTS_AT_POS(ARRAY<BIGINT>, "
       "BIGINT). Expected one of: ELEMENTS_AT_POS(ARRAY<T>, ARRAY<BIGINT>) -> ARRAY<T>. @ "
       "[{'line': 1, 'column': 36}]"},
      // A query that is no text was written into the SQL as it stood (FROM (1)).
      {"WITH K := INPUT(BIGINT), S := EXTERNAL_SQL(1 ON 'SELF.id = ${K}' AS ROW(id BIGINT)) "
       "SELECT K, S[id] AS i FOR K := BIND_VALUES(ARRAY(1))",
       "EXTERNAL-SQL-QUERY-NOT-TEXT: EXTERNAL_SQL() reads its query from a text literal, not 1. "
       "@ [{'line': 1, 'column': 30}]"},
      // An ON condition that is no text was written into the SQL as a bare word (ON 1, or the
      // generated name of the expression's feature).
      {"WITH K := INPUT(BIGINT), S := EXTERNAL_SQL('SELECT 1 AS id' ON ARRAY() AS ROW(id "
       "BIGINT)) SELECT K, S[id] AS i FOR K := BIND_VALUES(ARRAY(1))",
       "EXTERNAL-SQL-ON-NOT-TEXT: EXTERNAL_SQL() reads its ON condition from a text literal, not "
       "unnamed feature defined with ARRAY(). @ [{'line': 1, 'column': 30}]"},
      {"WITH K := INPUT(BIGINT), S := EXTERNAL_SQL('SELECT 1 AS id' ON K AS ROW(id BIGINT)) "
       "SELECT K, S[id] AS i FOR K := BIND_VALUES(ARRAY(1))",
       "EXTERNAL-SQL-ON-NOT-TEXT: EXTERNAL_SQL() reads its ON condition from a text literal, not "
       "feature K. @ [{'line': 1, 'column': 30}]"},
      {"WITH L := INPUT(BIGINT), LINES := INLINE_COLUMNS(id BIGINT BIND TO L, o BIGINT, q BIGINT "
       "FROM CSV(id,o,q\n1,10,3\n2,10,1)), L_O := 0.5[o], L_Q := LINES[q], OQ := SUM(L_Q) GROUP BY "
       "L_O SELECT L_O, OQ FOR NESTED L := BIND_VALUES(ARRAY(1, 2))",
       "EXTRACT-BASE-TYPE-EXPECTED3: Field access `[...]` requires 0.5 to be ROW or "
       "ARRAY(ROW(...)) "
       "when defining feature L_O; got DECIMAL(1,1). @ [{'line': 3, 'column': 17}]"},
      // Two arrays whose elements hold time stamps of the two kinds, named as written.
      {"WITH T := TIMESTAMP '2024-01-01 10:00:00', Z := CAST('2024-01-01 10:00:00+00' AS "
       "TIMESTAMPTZ) SELECT ARRAYS_OVERLAP(ARRAY(T), ARRAY(Z)) AS o",
       "ARRAY-SEARCH-TIME-ZONE-MISMATCH: ARRAYS_OVERLAP() requires the elements of array1 and "
       "array2 to be time stamps of one kind, both with or both without a time zone, when "
       "defining feature O; the elements of array1 are TIMESTAMP but the elements of array2 are "
       "TIMESTAMPTZ. @ [{'line': 1, 'column': 126}]"},
      {"WITH T := TIMESTAMP '2024-01-01 10:00:00', Z := CAST('2024-01-01 10:00:00+00' AS "
       "TIMESTAMPTZ) SELECT CONTAINS_SEQUENCE(ARRAY(ROW(T AS a)), ARRAY(ROW(Z AS a))) AS q",
       "ARRAY-SEARCH-TIME-ZONE-MISMATCH: CONTAINS_SEQUENCE() requires the elements of array and "
       "sequence to be time stamps of one kind, both with or both without a time zone, when "
       "defining feature Q; the elements of array are ROW<a TIMESTAMP> but the elements of "
       "sequence are ROW<a TIMESTAMPTZ>. @ [{'line': 1, 'column': 139}]"},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : kEmitters) {
      EXPECT_EQ(answer(c.query, emitter).refusal, c.refusal)
          << c.query << " [" << shared::enum_value(emitter) << "]";
    }
  }
}

// A binding's SQL that the tree road's reader cannot read, under a RECURSE whose steps read
// it: the tree road reads the body it assembled around that text with a query standing in its
// place and keeps the text as written, as the template road and a binding outside a RECURSE
// do. It refused SQL that DuckDB reads (BIND-SQL-SYNTAX-ERROR).
TEST(RequestErrors, ABindingSqlTheTreeRoadCannotReadUnderARecurseIsKeptAsWritten) {
  for (const char* where : {"SELECT id, parent FROM accounts WHERE parent IS NOT ARRAY()",
                            "SELECT id, parent FROM accounts LIMIT 100%"}) {
    const std::string query =
        "WITH AC_ID := INPUT(BIGINT), TR_CHILD := INPUT(BIGINT), TR_PARENT := INPUT(BIGINT), "
        "SEED := ROW(AC_ID AS id), R := SEED.RECURSE(SELECT STEP[TR_PARENT] AS id VIA id BIND TO "
        "TR_CHILD FOLLOW TR_PARENT MAX_LEVEL 6), DEPTH := ARRAY_MAX(R[level]) SELECT AC_ID, DEPTH "
        "FOR AC_ID := BIND_VALUES(ARRAY(1, 2)), NESTED (TR_CHILD, TR_PARENT) := BIND_COLUMNS(id, "
        "parent FROM SQL(" +
        std::string(where) + "))";
    for (SqlEmitter emitter : kEmitters) {
      const Answer out = answer(query, emitter);
      ASSERT_TRUE(out.sql.has_value()) << out.refusal << " [" << shared::enum_value(emitter) << "]";
      EXPECT_NE(out.sql->find(where), std::string::npos) << *out.sql;
    }
  }
}

// A named EVAL_CONST that BIND_VALUES refuses is named as the request wrote it, whatever it
// evaluated to: the refusal named the VALUE or the array constructor it had become.
TEST(RequestErrors, ANamedEvalConstRefusedByBindValuesIsNamedAsWritten) {
  const std::string with = "WITH k := INPUT(BIGINT), c := EVAL_CONST(";
  struct Case {
    std::string query;
    const char* part;
  };
  const Case cases[] = {
      {with + "ARRAY(1, 2) AS ARRAY(BIGINT)) SELECT k FOR k := BIND_VALUES(c)",
       "; parameter 'array' resolves through EVAL_CONST() (C), "},
      {with + "2 AS BIGINT) SELECT k FOR k := BIND_VALUES(ARRAY[c])",
       "; one array element resolves through EVAL_CONST() (C), "},
      {with + "2 AS BIGINT) SELECT k FOR k := BIND_VALUES(ARRAY[ROW(c AS k)])",
       "; one ROW field resolves through EVAL_CONST() (C), "},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : kEmitters) {
      const std::string refusal = answer(c.query, emitter).refusal;
      EXPECT_TRUE(refusal.starts_with("BIND-VALUES-NON-LITERAL-ARRAY: ")) << refusal;
      EXPECT_NE(refusal.find(c.part), std::string::npos) << refusal;
    }
  }
}

// A call of a name that is no function is refused as MACRO-NOT-FOUND located at the call in
// the request, wherever the request writes it: also in a text that is compiled as a query of
// its own (a RECURSE or TRANSFORM body, an EVAL_CONST formula, an EXTEND ON condition), whose
// refusal was wrapped as INTERNAL-NESTED-QUERY-FAILED and located in that query's text.
TEST(RequestErrors, CallsOfNoFunctionAreRefusedAtTheCall) {
  struct Case {
    const char* query;
    const char* defining;  // the label of the feature that makes the call
    const char* at;        // line and column of the call
  };
  const std::vector<Case> cases = {
      {"SELECT NOSUCHFN(1) AS x", "feature X", "1, 'column': 7"},
      {"WITH h := NOSUCHFN(1) SELECT h + 1 AS x", "feature H", "1, 'column': 10"},
      {"CONST X := NOSUCHFN(1) SELECT EVAL_CONST(X AS BIGINT) AS f", "feature X",
       "1, 'column': 11"},
      {"CONST X := 2 SELECT EVAL_CONST(X + 1 AS BIGINT) AS g, EVAL_CONST(NOSUCHFN(X) AS BIGINT) "
       "AS f",
       "unnamed feature defined with \"NOSUCHFN\"(X)", "1, 'column': 65"},
      {"WITH S := ROW(1 AS id, 0 AS n), R := S.RECURSE(SELECT NOSUCHFN(PREV[n]) AS n WHILE "
       "PREV[n] < 3 MAX_LEVEL 3) SELECT R",
       "feature N", "1, 'column': 54"},
      {"WITH S := ROW(1 AS id, 0 AS n), R := S.RECURSE(SELECT PREV[n] + 1 AS n WHILE "
       "NOSUCHFN(PREV[n]) MAX_LEVEL 3) SELECT R",
       "unnamed feature defined with \"NOSUCHFN\"(PREV[N])", "1, 'column': 77"},
      // The name written in a text or a comment before the call is no call of it.
      {"SELECT ZIP(ARRAY[1, 2] AS t).TRANSFORM(SELECT\n  'nosuchfn(' AS s, -- nosuchfn(t)\n  "
       "NoSuchFn (t) AS c) AS r",
       "feature C", "3, 'column': 2"},
      // A TRANSFORM inside a RECURSE body: two nested queries deep.
      {"WITH S := ROW(1 AS id, ARRAY[1] AS n), R := S.RECURSE(SELECT ZIP(PREV[n] AS "
       "t).TRANSFORM(SELECT NOSUCHFN(t) AS c) AS n WHILE PREV[id] < 3 MAX_LEVEL 3) SELECT R",
       "feature C", "1, 'column': 96"},
      {"WITH K := INPUT(BIGINT), B := ROW(K AS k), W := EXTEND(B WITH NOSUCHFN(K) AS z) SELECT W "
       "FOR K := BIND_VALUES(ARRAY[1])",
       "unnamed feature defined with \"NOSUCHFN\"(K)", "1, 'column': 62"},
      {"WITH K := INPUT(BIGINT), V := INPUT(BIGINT), B := ROW(K AS k), W := EXTEND(B WITH "
       "COUNT(*) AS n ON NOSUCHFN(V) > BASE[k]) SELECT K, W FOR K := BIND_VALUES(ARRAY(1)), "
       "NESTED V := BIND_VALUES(ARRAY(1, 2))",
       "unnamed feature defined with \"NOSUCHFN\"(V)", "1, 'column': 99"},
  };
  for (const Case& c : cases) {
    const std::string expected = std::string("MACRO-NOT-FOUND: MACRO 'NOSUCHFN' is not defined ") +
                                 "when defining " + c.defining + ". @ [{'line': " + c.at + "}]";
    for (SqlEmitter emitter : kEmitters) {
      EXPECT_EQ(answer(c.query, emitter).refusal, expected)
          << c.query << " [" << shared::enum_value(emitter) << "]";
    }
  }
}

// A RELATED of a value computed from an aggregation over unbound rows names the grouping of
// that aggregation, where its refusal read "the aggregation grouped on  depends on".
TEST(RequestErrors, AnUnboundRelatedAggregationNamesItsGrouping) {
  const std::string query =
      "WITH CUSTOMER_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
      "BIGINT BIND TO ORDER_ID, customer BIGINT, amount BIGINT FROM CSV(id,customer,amount\n10,1,"
      "5)), ORDER_CUSTOMER := ORDERS[customer], CUSTOMER_TOTAL := SUM(ORDERS[amount]) GROUP BY "
      "ORDER_CUSTOMER, ";
  for (const char* added : {"CUSTOMER_TOTAL", "DOUBLED"}) {
    for (SqlEmitter emitter : kEmitters) {
      const std::string refusal =
          answer(query + "DOUBLED := CUSTOMER_TOTAL * 2, TOTAL := RELATED(" + added +
                     " VIA CUSTOMER_ID) SELECT CUSTOMER_ID, TOTAL FOR CUSTOMER_ID := "
                     "BIND_VALUES(ARRAY(1))",
                 emitter)
              .refusal;
      EXPECT_NE(refusal.find("RELATED-UNBOUND-INPUT: RELATED() aggregations require every INPUT "
                             "in the aggregation dependency chain to be bound with row data in "
                             "FOR; the aggregation grouped on ORDER_CUSTOMER depends on unbound "
                             "INPUT ORDER_ID, while CUSTOMER_ID is already bound in FOR"),
                std::string::npos)
          << refusal;
    }
  }
}

// A lookup pinned by BIND TO (K2) whose added feature reads another input (C_ID) is computed
// over rows that carry C_ID, which the request binds by one value: the refusal of C_ID
// unbound asks for that, where it asked for a NESTED binding of several rows, which is a
// second source beside those rows and is refused; done as it asks, the request compiles.
TEST(RequestErrors, AnInputReadBesideAPinnedLookupsTargetIsAskedForByOneValue) {
  const std::string fixture =
      "WITH C_ID := INPUT(BIGINT), CUSTS := INLINE_COLUMNS(id BIGINT BIND TO C_ID, qty BIGINT "
      "FROM CSV(id,qty\n1,5\n2,7)), C_QTY := CUSTS[qty], O_ID := INPUT(BIGINT), ORDS := "
      "INLINE_COLUMNS(id BIGINT BIND TO O_ID, cust BIGINT FROM CSV(id,cust\n10,1\n11,2)), O_C := "
      "ORDS[cust], K2 := INPUT(BIGINT), ";
  const std::string expected =
      "NOT-VALID-FOR-EVALUATION: Every INPUT() feature required by the SELECT/WHERE dependency "
      "chain must be bound; still unbound: C_ID. Expected bindings:\nFOR\n    O_ID := "
      "BIND_VALUE(...) or BIND_VALUES(...) or BIND_COLUMNS(...),\n    C_ID := BIND_VALUE(...),\n;";
  for (const char* added : {"C_ID", "C_QTY"}) {
    const std::string query = fixture + "OC := RELATED(" + added +
                              " VIA O_C BIND TO K2) SELECT O_ID, OC FOR O_ID := "
                              "BIND_VALUES(ARRAY(10, 11))";
    for (SqlEmitter emitter : kEmitters) {
      const std::string refusal = answer(query, emitter).refusal;
      EXPECT_EQ(refusal.substr(0, refusal.find(" @ ")), expected) << added;
      EXPECT_EQ(answer(query + ", C_ID := BIND_VALUE(3)", emitter).refusal, "compiled") << added;
    }
  }
}

// A macro of the request is none of a TRANSFORM or RECURSE body, which is compiled as a query
// of its own: its call there is refused at that call, found by the call's text, where the
// refusal was located at the first call of the name from the feature on (m(1) of the seed),
// and says what the body reads and where to define the macro, where it said only that the
// macro was not defined.
TEST(RequestErrors, ACallRefusedInsideABodyIsLocatedAtThatCall) {
  struct Case {
    const char* query;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"WITH x := INPUT(BIGINT), b := x + 1, m := MACRO(b USING x), W := ARRAY[ROW(m(1) AS "
       "v)].TRANSFORM(SELECT m(v) AS c) SELECT W",
       "MACRO-NOT-FOUND: MACRO 'M' is not defined when defining feature C. A TRANSFORM() body "
       "reads only its own definitions, the fields of its rows and the features it imports, and "
       "'M' is a MACRO of the request outside it: define the MACRO in the body (WITH M := "
       "MACRO(... USING ...) SELECT ...). @ [{'line': 1, 'column': 104}]"},
      // The seed writes the same call as the body: the body's is taken, from where the
      // request writes the body, where the search from the TRANSFORM's start took the seed's.
      {"WITH v := 2, x := INPUT(BIGINT), b := x + 1, m := MACRO(b USING x), W := ARRAY[ROW(m(v) "
       "AS v)].TRANSFORM(SELECT m(v) AS c) SELECT W",
       "MACRO-NOT-FOUND: MACRO 'M' is not defined when defining feature C. A TRANSFORM() body "
       "reads only its own definitions, the fields of its rows and the features it imports, and "
       "'M' is a MACRO of the request outside it: define the MACRO in the body (WITH M := "
       "MACRO(... USING ...) SELECT ...). @ [{'line': 1, 'column': 112}]"},
      // The body's query reads PREV[n] otherwise: the call that agrees longest is taken.
      {"WITH x := INPUT(BIGINT), b := x + 1, m := MACRO(b USING x), R := ROW(m(1) AS id, 0 AS "
       "n).RECURSE(SELECT PREV[id] AS id, m(PREV[n]) AS n WHILE PREV[n] < 3 MAX_LEVEL 3) SELECT R",
       "MACRO-NOT-FOUND: MACRO 'M' is not defined when defining feature N. A RECURSE() body "
       "reads only its own definitions, PREV and the request's constants, and 'M' is a MACRO of "
       "the request outside it: define the MACRO in the body (WITH M := MACRO(... USING ...) "
       "SELECT ...). @ [{'line': 1, 'column': 120}]"},
      // A call K.M(...) of the request's MACRO "K.M" is read as the chained call M(K, ...):
      // the refusal advised the quoted name "K.M"(...), which the body misses as well; it
      // says where to define that MACRO, as for a plain name.
      {"WITH CUST_ID := 1, x := INPUT(BIGINT), b := x + 1, \"K.M\" := MACRO(b USING x) SELECT "
       "T := ZIP(ARRAY[CUST_ID, 5] AS y).TRANSFORM(SELECT SUM(k.m(y)) AS s)",
       "MACRO-NOT-FOUND: MACRO 'M' is not defined when defining unnamed feature defined with "
       "K.\"M\"(Y). A TRANSFORM() body reads only its own definitions, the fields of its rows "
       "and the features it imports, and 'K.M' is a MACRO of the request outside it: define the "
       "MACRO in the body (WITH K.M := MACRO(... USING ...) SELECT ...). @ [{'line': 1, "
       "'column': 140}]"},
      {"WITH x := INPUT(BIGINT), b := x + 1, \"K.M\" := MACRO(b USING x), R := ROW(1 AS id, 0 "
       "AS n).RECURSE(SELECT PREV[id] AS id, k.m(PREV[n], 2) AS n WHILE PREV[n] < 3 MAX_LEVEL 3) "
       "SELECT R",
       "MACRO-NOT-FOUND: MACRO 'M' is not defined when defining feature N. A RECURSE() body "
       "reads only its own definitions, PREV and the request's constants, and 'K.M' is a MACRO "
       "of the request outside it: define the MACRO in the body (WITH K.M := MACRO(... USING "
       "...) SELECT ...). @ [{'line': 1, 'column': 123}]"},
      // A name the request does not define either is only said to be undefined (and a
      // dotted call, how it was read).
      {"WITH T := ARRAY[ROW(1 AS c)] SELECT T.TRANSFORM(SELECT k.zz(c) AS d) AS u",
       "MACRO-NOT-FOUND: MACRO 'ZZ' is not defined when defining feature D. Written without "
       "quotes, K.ZZ(...) is the chained call ZZ(K, ...), a call of ZZ on K; to call a feature "
       "named K.ZZ, write its name in double quotes: \"K.ZZ\"(...). @ [{'line': 1, 'column': "
       "57}]"},
      {"WITH T := ARRAY[ROW(1 AS c)] SELECT T.TRANSFORM(SELECT zz(c) AS d) AS u",
       "MACRO-NOT-FOUND: MACRO 'ZZ' is not defined when defining feature D. @ [{'line': 1, "
       "'column': 55}]"},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : kEmitters) {
      EXPECT_EQ(answer(c.query, emitter).refusal, c.refusal)
          << c.query << " [" << shared::enum_value(emitter) << "]";
    }
  }
}

// A name found nowhere is refused in the words of the registry's lookup, the available local
// features ending with a full stop, also by the lookup that reads a feature's parameters,
// which ended the list without one.
TEST(RequestErrors, AMissingFeatureIsRefusedInTheRegistryLookupsWords) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"WITH x := 1, r := lu.n.q + x SELECT r",
       "REGISTRY-FEATURE-NOT-FOUND: Feature 'LU.N.Q' is not defined in this query and was not "
       "found in the registry; available local features: R, X. @ "},
      {"SELECT lu.n.q AS r",
       "REGISTRY-FEATURE-NOT-FOUND: Feature 'LU.N.Q' is not defined in this query and was not "
       "found in the registry; available local features: R. @ "},
  };
  for (const auto& [query, message] : cases) {
    for (SqlEmitter emitter : kEmitters) {
      const std::string refusal = answer(query, emitter).refusal;
      EXPECT_TRUE(refusal.starts_with(message)) << refusal;
    }
  }
}

// A refusal caused by a text of the request is located at that text: a literal out of its
// type's range, a function the dialect does not offer, a name that nothing defines.
TEST(RequestErrors, RefusalsOfAWrittenTextAreLocatedAtIt) {
  struct Case {
    const char* query;
    LanguageEnum language;
    const char* code;
    const char* at;  // line and column
  };
  const std::vector<Case> cases = {
      {"SELECT 99999999999999999999 AS r", LanguageEnum::DUCKDB, "LITERAL-INTEGER-INVALID-FORMAT",
       "1, 'column': 7"},
      {"WITH a := 1,\n  r := a + 99999999999999999999 SELECT r", LanguageEnum::DUCKDB,
       "LITERAL-INTEGER-INVALID-FORMAT", "2, 'column': 11"},
      {"WITH S := ROW(1 AS id, 0 AS n),\n  R := S.RECURSE(SELECT PREV[n] + 1 AS n WHILE PREV[n] < "
       "3 MAX_LEVEL 3) SELECT R",
       LanguageEnum::TRINO, "FUNCTION-NOT-AVAILABLE_2", "2, 'column': 7"},
      {"WITH x := 1,\n  r := lu.n.q + x SELECT r", LanguageEnum::DUCKDB,
       "REGISTRY-FEATURE-NOT-FOUND", "2, 'column': 7"},
      // A missing name only selected had no place, one selected under an alias was placed
      // at the alias: both are placed at the name, also read through USE or its alias.
      {"SELECT lu.n.q", LanguageEnum::DUCKDB, "REGISTRY-FEATURE-NOT-FOUND", "1, 'column': 7"},
      {"SELECT 1 AS a,\n  lu.n.q AS r", LanguageEnum::DUCKDB, "REGISTRY-FEATURE-NOT-FOUND",
       "2, 'column': 2"},
      {"USE lu.n; SELECT q", LanguageEnum::DUCKDB, "REGISTRY-FEATURE-NOT-FOUND", "1, 'column': 17"},
      {"USE lu.n AS _n; SELECT _n.q AS r", LanguageEnum::DUCKDB, "REGISTRY-FEATURE-NOT-FOUND",
       "1, 'column': 23"},
      // A name refused for its leading underscore had no place: it is placed where it is
      // first written, as a definition or a reference.
      {"WITH a := 1,\n  b := a * _z SELECT b", LanguageEnum::DUCKDB, "FEATURE-NAME-UNDERSCORE",
       "2, 'column': 11"},
      {"WITH _x := 1 SELECT _x", LanguageEnum::DUCKDB, "FEATURE-NAME-UNDERSCORE", "1, 'column': 5"},
      // A call through an alias is the call of the alias's macro, as the quoted "_n.m"(2) is.
      {"USE lu.n AS _n; SELECT _n.m(2) AS v", LanguageEnum::DUCKDB, "MACRO-NOT-FOUND",
       "1, 'column': 23"},
      // A FOR target that names no feature had no place: it is placed at that target, not at
      // the selection of the same name.
      {"SELECT lu.n.q FOR lu.n.q := BIND_VALUES(ARRAY(1))", LanguageEnum::DUCKDB,
       "BIND-TARGET-FEATURE-NOT-FOUND", "1, 'column': 18"},
      {"USE lu.n;\nSELECT q FOR (a, q) := BIND_VALUES(ARRAY(ROW(1, 2)))", LanguageEnum::DUCKDB,
       "BIND-TARGET-FEATURE-NOT-FOUND", "2, 'column': 14"},
      // EVAL_CONST written as a plain call gives no result type: refused at the call, where it
      // failed as an internal error.
      {"WITH x := 1,\n  y := EVAL_CONST(x) SELECT y", LanguageEnum::DUCKDB,
       "EVAL-CONST-TYPE-NOT-A-TYPE", "2, 'column': 7"},
      // The same in a binding of the FOR clause, which is typed before EVAL_CONST is rewritten:
      // it stopped there as the internal OUTPUT-TYPE-NOT-TYPE.
      {"WITH K := INPUT(BIGINT) SELECT K FOR K := BIND_VALUES(\n  ARRAY(1, EVAL_CONST(2, 'y')))",
       LanguageEnum::DUCKDB, "EVAL-CONST-TYPE-NOT-A-TYPE", "2, 'column': 11"},
      // An aggregate without GROUP BY added through VIA ... BIND TO is taken over the rows of
      // each bound key, which an input no FOR binding gives rows to does not have: refused at
      // the EXTEND, where that input reached the SQL as the internal INPUT-NOT-REWRITTEN.
      {"WITH C := INPUT(BIGINT), K := INPUT(BIGINT), B := ROW(K AS k),\n  W := EXTEND(B WITH "
       "COUNT(*) AS a VIA k BIND TO C) SELECT K, W FOR K := BIND_VALUES(ARRAY(1, 2))",
       LanguageEnum::DUCKDB, "EXTEND-MISSING-INPUT-FOR-GROUPBY", "2, 'column': 7"},
      // The checks of an EXTEND ... ON, made on the feature that gathers the EXTENDs of one
      // base, are placed at the EXTEND, where that feature had no place.
      {"WITH C := INPUT(BIGINT), K := INPUT(BIGINT), B := ROW(K AS cid),\n  W := EXTEND(B WITH C "
       "AS one ON C = BASE[cid]) SELECT K, W FOR K := BIND_VALUES(ARRAY(1, 2)), NESTED C := "
       "BIND_VALUES(ARRAY(1, 2))",
       LanguageEnum::DUCKDB, "EXTEND-ON-REQUIRES-AGGREGATION", "2, 'column': 7"},
      {"WITH C := INPUT(BIGINT), K := INPUT(BIGINT), B := ROW(K AS cid),\n  W := EXTEND(B WITH "
       "COUNT(*) AS n ON C = BASE[nope]) SELECT K, W FOR K := BIND_VALUES(ARRAY(1, 2)), NESTED "
       "C := BIND_VALUES(ARRAY(1, 2))",
       LanguageEnum::DUCKDB, "EXTEND-ON-BASE-FIELD-NOT-FOUND", "2, 'column': 7"},
      // An INPUT written inside a formula has no name to bind: refused at it, where it reached
      // the SQL as the internal INPUT-NOT-REWRITTEN.
      {"SELECT INPUT(BIGINT) + 1 AS a", LanguageEnum::DUCKDB, "NOT-VALID-FOR-EVALUATION",
       "1, 'column': 7"},
      {"WITH a := 2,\n  b := a * INPUT(BIGINT) SELECT b", LanguageEnum::DUCKDB,
       "NOT-VALID-FOR-EVALUATION", "2, 'column': 11"},
      // The type of JSON_PARSE_AS written as a plain string holds no type: refused at it, where
      // it stopped as the internal OUTPUT-TYPE-NOT-TYPE.
      {"SELECT JSON_PARSE_AS('[1]', 'ARRAY(BIGINT)') AS a", LanguageEnum::DUCKDB,
       "JSON-PARSE-AS-TYPE-NOT-A-TYPE", "1, 'column': 28"},
      // A name written like a parse node's id, read or defined, is refused at it as the user's
      // text, where it stopped the parse with an internal error of no place.
      {"WITH a := 1,\n  b := a + id_q SELECT b", LanguageEnum::DUCKDB, "FEATURE-USED-STILL-AS-ID",
       "2, 'column': 11"},
      {"SELECT 1 AS id_x", LanguageEnum::DUCKDB, "FEATURE-USED-STILL-AS-ID", "1, 'column': 12"},
      // An EXTEND over a CORRELATED TRANSFORM where the dialect has none: the base has no type,
      // which crashed the EXTEND rewrite; retyping it gives the TRANSFORM's refusal.
      {"WITH P := INPUT(ROW(c BIGINT, a BIGINT)), O := ARRAY[ROW(1 AS id)],\n  O2 := TRANSFORM(O "
       "USING (SELECT id) WITH (METHOD = 'CORRELATED')), W := EXTEND(O2 WITH SUM(P[a]) AS s ON "
       "P[c] = BASE[id]) SELECT W FOR NESTED P := BIND_VALUES(ARRAY(ROW(1 AS c, 2 AS a)))",
       LanguageEnum::TRINO, "TRANSFORM-NOT-IMPLEMENTED", "2, 'column': 8"},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : kEmitters) {
      const std::string refusal = answer(c.query, emitter, c.language).refusal;
      EXPECT_TRUE(refusal.starts_with(std::string(c.code) + ": ")) << refusal;
      EXPECT_TRUE(refusal.ends_with(" @ [{'line': " + std::string(c.at) + "}]")) << refusal;
    }
  }
}

// A query in parentheses written as an expression is refused with one code at its opening
// parenthesis, in a formula, a selection, a TRANSFORM body and the texts of an EXTEND ... ON,
// where it was read as a missing feature or named an internal node id in its message.
TEST(RequestErrors, SelectionsWrittenAsExpressionsAreRefusedWhereWritten) {
  struct Case {
    const char* query;
    const char* at;  // line and column of the opening parenthesis
  };
  const std::vector<Case> cases = {
      {"SELECT (SELECT 1) AS a", "1, 'column': 7"},
      {"WITH y := (SELECT 1) SELECT y", "1, 'column': 10"},
      {"WITH x := INPUT(BIGINT)\nSELECT (SELECT x + 1) AS z FOR x := BIND_VALUE(1)",
       "2, 'column': 7"},
      // In two pairs of parentheses, the outer pair is the selection written as an expression.
      {"WITH x := INPUT(BIGINT) SELECT x + ((SELECT 2)) AS z FOR x := BIND_VALUE(1)",
       "1, 'column': 35"},
      {"SELECT ZIP(ARRAY[1, 2] AS v).TRANSFORM(SELECT v + (SELECT 2) AS y) AS t",
       "1, 'column': 50"},
      {"WITH K := INPUT(BIGINT), V := INPUT(BIGINT), R := ROW(K AS k), W := EXTEND(R WITH\n  "
       "SUM(V + (SELECT 1)) AS n ON V = BASE[k]) SELECT K, W FOR K := BIND_VALUES(ARRAY(1)), "
       "NESTED V := BIND_VALUES(ARRAY(1, 2))",
       "2, 'column': 10"},
  };
  const std::string message =
      "SELECTION-INSIDE-EXPRESSION-NOT-SUPPORTED: A query in parentheses, (SELECT ...), is not an "
      "expression: it gives no value to a formula or a selection; define the value it computes "
      "as a feature (WITH name := ...) and use that name.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    for (SqlEmitter emitter : kEmitters) {
      const std::string refusal = answer(c.query, emitter, LanguageEnum::DUCKDB).refusal;
      EXPECT_TRUE(refusal.starts_with(message)) << refusal;
      EXPECT_NE(refusal.find(" @ [{'line': " + std::string(c.at) + "}"), std::string::npos)
          << refusal;
      EXPECT_EQ(refusal.find("ID_"), std::string::npos) << refusal;
    }
  }
}

// A type written where the SQL reads a value is refused on both roads and every dialect at the
// call that reads it: written as the bare type name (BIGINT = BIGINT), the database read a
// column of that name. The places that take a type as a type keep compiling.
TEST(RequestErrors, TypeValuesWrittenAsSqlValuesAreRefusedAtTheirReader) {
  constexpr LanguageEnum kDialects[] = {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                        LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION};
  struct Refused {
    const char* query;
    int column;
  };
  const std::vector<Refused> refused = {
      {"SELECT 1 AS x WHERE TYPE 'BIGINT' = TYPE 'BIGINT'", 20},
      {"SELECT TYPE 'BIGINT' IS NULL AS x", 7},
      {"SELECT IF(TRUE, TYPE 'BIGINT', TYPE 'BIGINT') IS NULL AS x", 7},
      {"SELECT ARRAY[TYPE 'BIGINT'] = ARRAY[TYPE 'BIGINT'] AS x", 7},
      {"SELECT ROW(TYPE 'BIGINT' AS t) IS NULL AS x", 7},
      {"SELECT CASE WHEN TYPE 'BIGINT' = TYPE 'VARCHAR' THEN 1 END AS x", 17},
      {"WITH A := INPUT(BIGINT) SELECT A, SUM(A) OVER (PARTITION BY TYPE 'VARCHAR') AS w "
       "FOR A := BIND_VALUE(1)",
       34},
  };
  const std::vector<const char*> compiled = {
      "SELECT CAST(1 AS VARCHAR) AS x",
      "SELECT TRY_CAST('1' AS BIGINT) AS x",
      "SELECT NULL(TYPE 'VARCHAR') AS x",
      "SELECT JSON_PARSE_AS('[1, 2]', TYPE 'ARRAY(BIGINT)') AS x",
      "SELECT EVAL_CONST(1 + 2 AS BIGINT) AS x",
      "WITH K := INPUT(BIGINT), O := EXTERNAL_SQL('SELECT 1 AS id, 10 AS amount' ON "
      "'SELF.id = %K' AS ROW(id BIGINT, amount BIGINT)) SELECT K, O FOR K := BIND_VALUE(1)",
      "WITH ID := INPUT(BIGINT), S := EXTERNAL_COLUMNS(id BIGINT BIND TO ID, name AS label "
      "VARCHAR FROM SQL(SELECT 2 AS id, 'x' AS name)) SELECT ID, S FOR ID := BIND_VALUE(2)",
  };
  for (const LanguageEnum language : kDialects) {
    for (const SqlEmitter emitter : kEmitters) {
      for (const Refused& c : refused) {
        const std::string refusal = answer(c.query, emitter, language).refusal;
        EXPECT_TRUE(refusal.starts_with("TYPE-VALUE-IN-SQL: ")) << c.query << ": " << refusal;
        EXPECT_TRUE(
            refusal.ends_with(" @ [{'line': 1, 'column': " + std::to_string(c.column) + "}]"))
            << c.query << ": " << refusal;
      }
      for (const char* query : compiled)
        EXPECT_EQ(answer(query, emitter, language).refusal, "compiled") << query;
    }
  }
}

// A fault of the user in a TRANSFORM body, which is compiled as a query of its own, is refused
// with its own code where the request writes the refused text (at the TRANSFORM where the
// fault has no place in the body), where it came back as the internal
// INTERNAL-NESTED-QUERY-FAILED showing the inner query.
TEST(RequestErrors, RefusalsOfTransformBodiesKeepTheirCodeAndPlace) {
  struct Case {
    const char* query;
    const char* code;
    const char* at;  // line and column
  };
  const std::vector<Case> cases = {
      {"WITH T := ARRAY[ROW(1 AS c)],\n  U := T.TRANSFORM(SELECT c + 0 AS c) SELECT U",
       "TRANSFORM-OUTPUT-SHADOWS-INPUT", "2, 'column': 7"},
      {"SELECT ZIP(ARRAY[TRUE, FALSE] AS t).TRANSFORM(SELECT MEDIAN(t) AS c) AS r",
       "FUNCTION-NOT-NUMERIC", "1, 'column': 53"},
      {"SELECT ZIP(ARRAY[1] AS t).TRANSFORM(SELECT COUNT(*) AS n,\n  SUM(NULL) AS s) AS r",
       "FUNCTION-NOT-NUMERIC", "2, 'column': 2"},
      // A name of no row field that the body reads, at that name.
      {"SELECT ZIP(ARRAY[1, 2] AS t).TRANSFORM(SELECT COUNT(*) AS n,\n  SUM(t) * zz AS c) AS r",
       "TRANSFORM-FORBIDDEN-OUTER-FEATURE", "2, 'column': 11"},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : kEmitters) {
      const std::string refusal = answer(c.query, emitter).refusal;
      EXPECT_TRUE(refusal.starts_with(std::string(c.code) + ": ")) << refusal;
      EXPECT_TRUE(refusal.ends_with(" @ [{'line': " + std::string(c.at) + "}]")) << refusal;
      EXPECT_EQ(refusal.find("Query:"), std::string::npos) << refusal;
    }
  }
}

// An aggregate the dialect does not offer, computed beside another of its grouping, is refused
// with FUNCTION-NOT-AVAILABLE_2 at its call, as one computed alone is, also where a TRANSFORM
// body or an EXTEND ... ON writes it: the grouping computes copies of its members, whose
// template lookup refused it as FUNCTION-NOT-AVAILABLE_1 with no place (at the TRANSFORM or
// the EXTEND where a nested query wrote it).
TEST(RequestErrors, AnAggregateTheDialectLacksBesideAnotherIsPlacedAtItsCall) {
  const std::string orders =
      "WITH CUST_ID := INPUT(BIGINT), ORDER_ID := INPUT(BIGINT), ORDERS := INLINE_COLUMNS(id "
      "BIGINT BIND TO ORDER_ID, customer BIGINT, amt BIGINT FROM CSV(id,customer,amt\n10,1,5)), "
      "O_AMT := ORDERS[amt], O_CUST := ORDERS[customer], C := ROW(CUST_ID AS cid),\n  W := ";
  const std::string bound =
      " SELECT CUST_ID, W FOR CUST_ID := BIND_VALUES(ARRAY(1)), NESTED ORDER_ID := "
      "BIND_VALUES(ARRAY(10))";
  struct Case {
    std::string query;
    const char* at;  // line and column of the ARRAY_AGG call
  };
  const std::vector<Case> cases = {
      {"WITH X := INPUT(BIGINT), N := COUNT(*),\n  S := ARRAY_AGG(X) SELECT N, S FOR X := "
       "BIND_VALUES(ARRAY(1))",
       "2, 'column': 7"},
      {"WITH X := INPUT(BIGINT), G := INPUT(BIGINT), N := COUNT(*) GROUP BY G,\n  S := "
       "ARRAY_AGG(X) GROUP BY G SELECT G, N, S FOR (X, G) := BIND_VALUES(ARRAY(ROW(1, 2)))",
       "2, 'column': 7"},
      {"SELECT ZIP(ARRAY[1] AS t).TRANSFORM(SELECT COUNT(*) AS n,\n  array_agg( t ) AS s) AS r",
       "2, 'column': 2"},
      {"SELECT ZIP(ARRAY[1] AS t).TRANSFORM(SELECT COUNT(*) AS n,\n  CARDINALITY(ARRAY_AGG(t)) "
       "AS s) AS r",
       "2, 'column': 14"},
      {"WITH A := ZIP(ARRAY[1] AS t),\n  B := A.TRANSFORM(WITH u := t * 2 SELECT COUNT(*) AS "
       "n,\n    ARRAY_AGG(u) GROUP BY t AS s) SELECT B",
       "3, 'column': 4"},
      // The orders' rows take a line of their own.
      {orders + "EXTEND(C WITH COUNT(*) AS n,\n    ARRAY_AGG(O_AMT) AS s ON O_CUST = BASE[cid])" +
           bound,
       "4, 'column': 4"},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : kEmitters) {
      const std::string refusal = answer(c.query, emitter, LanguageEnum::BIGQUERY).refusal;
      EXPECT_TRUE(refusal.starts_with("FUNCTION-NOT-AVAILABLE_2: ")) << refusal;
      EXPECT_TRUE(refusal.ends_with(" @ [{'line': " + std::string(c.at) + "}]")) << refusal;
    }
  }
}

// A UDF called in a dialect it has no body for is refused at the calling feature on both
// roads, the template road among them, where the call's template was looked up inside the
// render of its layer: NO-TEMPLATE-FOUND without a place, and an "Error rendering template"
// logged. Read through a lookup, the call is refused at the feature that calls it.
TEST(RequestErrors, AUdfWithoutABodyForTheDialectIsRefusedAtItsCall) {
  const std::string udf =
      "WITH K := INPUT(BIGINT), F := UDF(SIGNATURE (X BIGINT) RETURNS BIGINT IMPLEMENTED AS "
      "DUCKDB SQL (X * 2)),\n  G := F(K)";
  const std::vector<std::string> queries = {
      udf + " SELECT G FOR K := BIND_VALUES(ARRAY[1, 2])",
      udf +
          ", N := SUM(G) GROUP BY K, R := RELATED(N VIA K) SELECT K, R FOR K := "
          "BIND_VALUES(ARRAY[1, 2])",
  };
  for (const std::string& query : queries) {
    for (LanguageEnum dialect :
         {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
      const std::string name(shared::enum_name(dialect));
      for (SqlEmitter emitter : kEmitters) {
        SCOPED_TRACE(name + " " + std::string(shared::enum_value(emitter)));
        const shared::LogCapture capture;
        const Answer a = answer(query, emitter, dialect);
        EXPECT_EQ(a.refusal, "UDF-NOT-SUPPORTED-DIALECT: UDF \"F\" has no IMPLEMENTED AS " + name +
                                 " SQL (...) body (implemented: DUCKDB) when defining feature "
                                 "G. Add IMPLEMENTED AS " +
                                 name +
                                 " SQL (...) for this backend. @ [{'line': 2, 'column': 7}]");
        EXPECT_TRUE(capture.find("Error rendering template").empty());
      }
    }
    // A dialect it has a body for compiles.
    const std::string both = "IMPLEMENTED AS DUCKDB SQL (X * 2) IMPLEMENTED AS TRINO SQL (X * 2)";
    std::string with_trino = query;
    with_trino.replace(with_trino.find("IMPLEMENTED"),
                       std::string_view("IMPLEMENTED AS DUCKDB SQL (X * 2)").size(), both);
    for (SqlEmitter emitter : kEmitters)
      EXPECT_TRUE(answer(with_trino, emitter, LanguageEnum::TRINO).sql.has_value());
  }
}

// A coded refusal raised while a layer's template is rendered is the request's fault, not the
// engine's: the response carries it on both roads and no "Error rendering template" is logged,
// where the template road logged one before each.
TEST(RequestErrors, RefusalsRaisedWhileRenderingAreNotLoggedAsRenderErrors) {
  const std::string query =
      "CONST C := 5; WITH X := INPUT(BIGINT) SELECT X + C AS r FOR X := BIND_VALUES(ARRAY(1))";
  for (SqlEmitter emitter : kEmitters) {
    SCOPED_TRACE(std::string(shared::enum_value(emitter)));
    const shared::LogCapture capture;
    EXPECT_TRUE(answer(query, emitter, LanguageEnum::DUCKDB)
                    .refusal.starts_with("CONST-USED-AS-FEATURE: "));
    EXPECT_TRUE(capture.find("Error rendering template").empty());
  }
}

// Aggregates of one grouping are checked as copies under generated field names; a refusal of
// one names the feature the request wrote, or shows its formula, as it does for an aggregate
// computed alone, where it named the copy (FEATURE_OR_FIELD_...).
TEST(RequestErrors, RefusalsOfGroupedAggregatesNameTheWrittenFeature) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"SELECT ZIP(ARRAY[1] AS t).TRANSFORM(SELECT COUNT(*) AS n, SUM(NULL) AS s) AS r",
       "feature S"},
      {"SELECT COUNT(*) AS n, SUM(NULL) AS s", "feature S"},
      {"SELECT COUNT(*), SUM(NULL)", "unnamed feature defined with SUM(NULL)"},
  };
  for (const auto& [query, label] : cases) {
    for (SqlEmitter emitter : kEmitters) {
      const std::string refusal = answer(query, emitter).refusal;
      EXPECT_TRUE(
          refusal.starts_with("FUNCTION-NOT-NUMERIC: The aggregate function AGG_SUM used "
                              "when defining " +
                              std::string(label) + " requires a numeric argument"))
          << refusal;
    }
  }
}

// A user fault in an EVAL_CONST formula, which is compiled as a query of its own, is refused
// with its own code at the EVAL_CONST that writes it, also beside other formulas, where it came
// back as the internal INTERNAL-NESTED-QUERY-FAILED showing the evaluation query.
TEST(RequestErrors, RefusalsOfConstantFormulasAreLocatedAtTheirFormula) {
  struct Case {
    const char* query;
    const char* code;
    const char* at;  // line and column of the EVAL_CONST
  };
  const std::vector<Case> cases = {
      {"CONST X := 2 SELECT EVAL_CONST(X * 99999999999999999999 AS BIGINT) AS f",
       "LITERAL-INTEGER-INVALID-FORMAT", "1, 'column': 20"},
      {"CONST X := 2 SELECT EVAL_CONST(X + 1 AS BIGINT) AS g,\n  EVAL_CONST(X = 'a' AS BOOLEAN) "
       "AS f",
       "COMPARISON-BINARY-TYPES-NOT-SAME", "2, 'column': 2"},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : kEmitters) {
      const std::string refusal = answer(c.query, emitter).refusal;
      EXPECT_TRUE(refusal.starts_with(std::string(c.code) + ": ")) << refusal;
      EXPECT_TRUE(
          refusal.ends_with("The EVAL_CONST() formula of feature F was refused where it "
                            "was evaluated. @ [{'line': " +
                            std::string(c.at) + "}]"))
          << refusal;
    }
  }
}

// A TIMESTAMP cell is checked as the column's cast reads it: each cell the check lets
// through gives the value DuckDB's cast of it gives, on both roads, and each it refuses is
// one that cast refuses.
TEST(RequestErrors, TimestampCellsAreCheckedAsTheirCastReadsThem) {
  const std::vector<std::string> read = {
      "2024-01-02 24:00:00", "2024-01-02T24:00",         "2024-01-02 10:00",
      "2024-01-02 1:2:3",    "2024-01-02 10:00:00 UTC",  "2024-01-02T10:00:00.5Z",
      "2024-01-02",          "2024-01-02 10:00:00+0200", "2024-01-02 10:00:00.1234567-02:30"};
  const std::vector<std::string> refused = {
      "2024-01-02 10:00 UTC", "2024-01-02 24:00:01",   "2024-01-02 24:00:00.5",
      "2024-01-02 10:00:60",  "2024-01-02 10:00Z",     "2024-01-02 10:00:00 Europe/Paris",
      "2024-01-02 10",        "2024-01-02 10:00:00+2", "2024-01-02 10:00:00 +02"};
  const auto query = [](const std::string& cell) {
    return "WITH K := INPUT(BIGINT), T := INPUT(TIMESTAMP) SELECT K, T FOR (K, T) := "
           "BIND_COLUMNS(k, t FROM CSV(k,t\n1," +
           cell + "))";
  };
  const auto cast_of = [](const std::string& cell) {
    return actions::query_duckdb_local("SELECT 1 AS K, CAST('" + cell + "' AS TIMESTAMP) AS T")
        .repr();
  };
  for (const SqlEmitter emitter : kEmitters) {
    for (const std::string& cell : read) {
      const Answer a = answer(query(cell), emitter);
      ASSERT_TRUE(a.sql) << cell << ": " << a.refusal;
      EXPECT_EQ(actions::query_duckdb_local(*a.sql).repr(), cast_of(cell)) << cell;
    }
    for (const std::string& cell : refused) {
      const Answer a = answer(query(cell), emitter);
      EXPECT_TRUE(a.refusal.starts_with("EXTERNAL-COLUMNS-INLINE-INVALID-VALUE:"))
          << cell << ": " << a.refusal;
      EXPECT_ANY_THROW(cast_of(cell)) << cell;
    }
  }
}

// Requests next to the refused ones above, which the databases run: they keep their rows on
// both roads.
TEST(RequestErrors, NeighboursOfRefusedRequestsKeepTheirRows) {
  struct Case {
    const char* query;
    const char* rows;
  };
  const std::vector<Case> cases = {
      {"SELECT 1 IN (1, 2.5) AS x", "[{'X': True}]"},
      {"SELECT 1 NOT IN (2, NULL) AS x", "[{'X': None}]"},
      {"SELECT 1 IN (NULL, 2) AS a, 2 IN (NULL, NULL, 2) AS b, 'a' NOT IN (NULL, 'b') AS c",
       "[{'A': None, 'B': True, 'C': None}]"},
      {"WITH K := INPUT(BIGINT), T := INPUT(TIMESTAMP), B := INPUT(BOOLEAN) SELECT K, T, B FOR (K, "
       "T, B) := BIND_COLUMNS(k, t, b FROM CSV(k,t,b\n1,2024-01-01T10:00:00Z,Yes\n2,2024-01-02 "
       "10:00,f\n3,NULL,NULL))",
       "[{'K': 1, 'T': datetime.datetime(2024, 1, 1, 10, 0), 'B': True}, {'K': 2, 'T': "
       "datetime.datetime(2024, 1, 2, 10, 0), 'B': False}, {'K': 3, 'T': None, 'B': None}]"},
      {"SELECT 1 AS a WHERE NULL", "[]"},
      {"WITH K := INPUT(DOUBLE) SELECT K FOR K := BIND_VALUE(1.5)", "[{'K': 1.5}]"},
      {"SELECT CAST('[[1, 2]]' AS ARRAY<ARRAY<BIGINT>>) AS x", "[{'X': [[1, 2]]}]"},
      {"WITH K := INPUT(BIGINT), G := INPUT(INTERVAL), D := INPUT(DATE) SELECT K, G, D FOR (K, G, "
       "D) := BIND_COLUMNS(k, g, d FROM CSV(k,g,d\n 1 ,01:00:00,2024-01-02 10:00\n2,NULL,NULL))",
       "[{'K': 1, 'G': datetime.timedelta(seconds=3600), 'D': datetime.date(2024, 1, 2)}, {'K': 2, "
       "'G': None, 'D': None}]"},
      {"SELECT DATE_FORMAT(DATE '2024-01-05', '%-d %% %Y') AS x", "[{'X': '5 % 2024'}]"},
      {"SELECT ROUND(1.5, 2) AS a, ROUND(12.5, 40) = 12.5 AS b, ROUND(DECIMAL '99.95', 1) AS c",
       "[{'A': Decimal('1.50'), 'B': True, 'C': Decimal('100.0')}]"},
      {"SELECT RPAD('abc', 2, '') AS a, LPAD('a', 1, '') AS b, CHR(65) AS c, CHR(0) = '' AS d",
       "[{'A': 'ab', 'B': 'a', 'C': 'A', 'D': False}]"},
      {"SELECT PRINTF('%5.2f|%s|%%', 1.5, 'a') AS x, PRINTF('%2$s%1$d', 7, 'a') AS y",
       "[{'X': ' 1.50|a|%', 'Y': 'a7'}]"},
      {"SELECT 'a%' LIKE 'a!%' ESCAPE '!' AS x", "[{'X': True}]"},
      {"WITH K := INPUT(VARCHAR) SELECT K, K LIKE 'a!!' ESCAPE '!' AS x, K LIKE 'a\\\\' AS b FOR "
       "K := BIND_VALUES(ARRAY('a!', 'a\\'))",
       "[{'K': 'a!', 'X': True, 'B': False}, {'K': 'a\\\\', 'X': False, 'B': True}]"},
  };
  for (const Case& c : cases) {
    for (SqlEmitter emitter : kEmitters) {
      const Answer out = answer(c.query, emitter);
      ASSERT_TRUE(out.sql) << c.query << ": " << out.refusal;
      EXPECT_EQ(actions::query_duckdb_local(*out.sql).repr(), c.rows)
          << c.query << " [" << shared::enum_value(emitter) << "]";
    }
  }
}

// A bound value of the type its input declares binds, whatever the parameters of the two
// types (the time zone a TIMESTAMP literal leaves unsaid, a precision, a decimal's digits),
// inside arrays and rows too; a value of another type is refused, on both roads.
TEST(RequestErrors, BoundValuesBindToInputsOfTheirTypeOnly) {
  struct Rows {
    const char* query;
    const char* rows;
  };
  const std::vector<Rows> binds = {
      {"WITH T := INPUT(TIMESTAMP) SELECT T FOR T := BIND_VALUES(ARRAY[TIMESTAMP '2024-01-01 "
       "00:00:00', CAST(NULL AS TIMESTAMP)])",
       "[{'T': datetime.datetime(2024, 1, 1, 0, 0)}, {'T': None}]"},
      {"WITH T := INPUT(TIMESTAMP(3)) SELECT T FOR T := BIND_VALUE(TIMESTAMP '2024-01-01 "
       "10:00:00.5')",
       "[{'T': datetime.datetime(2024, 1, 1, 10, 0, 0, 500000)}]"},
      {"WITH T := INPUT(TIMESTAMPTZ) SELECT T FOR T := BIND_VALUE(TIMESTAMPTZ '2024-01-01 "
       "10:00:00')",
       "[{'T': datetime.datetime(2024, 1, 1, 10, 0, tzinfo=datetime.timezone.utc)}]"},
      {"WITH T := INPUT(TIMESTAMP) SELECT T FOR T := BIND_VALUE(NULL)", "[{'T': None}]"},
      {"WITH D := INPUT(DATE), I := INPUT(INTERVAL), B := INPUT(BOOLEAN), X := INPUT(BINARY), J "
       ":= INPUT(JSON), V := INPUT(VARCHAR) SELECT D, I, B, X, J, V FOR (D, I, B, X, J, V) := "
       "BIND_VALUES(ARRAY[ROW(DATE '2024-01-01', INTERVAL '2 hours', TRUE, X'ab', JSON '[1]', "
       "'a')])",
       "[{'D': datetime.date(2024, 1, 1), 'I': datetime.timedelta(seconds=7200), 'B': True, 'X': "
       "b'\\xab', 'J': '[1]', 'V': 'a'}]"},
      {"WITH D := INPUT(DECIMAL(10,2)), F := INPUT(DOUBLE), N := INPUT(INTEGER), W := "
       "INPUT(BIGINT) SELECT D, F, N, W FOR (D, F, N, W) := BIND_VALUES(ARRAY[ROW(1.5, 1.25, 3, "
       "CAST(2 AS DECIMAL(5,0)))])",
       "[{'D': Decimal('1.50'), 'F': 1.25, 'N': 3, 'W': 2}]"},
      {"WITH K := INPUT(BIGINT), A := INPUT(ARRAY<TIMESTAMP>) SELECT K, A FOR (K, A) := "
       "BIND_VALUES(ARRAY[ROW(1, ARRAY[TIMESTAMP '2024-01-01 00:00:00'])])",
       "[{'K': 1, 'A': [datetime.datetime(2024, 1, 1, 0, 0)]}]"},
      {"WITH R := INPUT(ROW(a TIMESTAMP, b DATE)) SELECT R FOR R := BIND_VALUE(ROW(TIMESTAMP "
       "'2024-01-02 00:00:00', DATE '2024-01-03'))",
       "[{'R': {'a': datetime.datetime(2024, 1, 2, 0, 0), 'b': datetime.date(2024, 1, 3)}}]"},
      {"WITH K := INPUT(BIGINT), T := INPUT(TIMESTAMPTZ), D := INPUT(DECIMAL(10,2)) SELECT K, T, "
       "D FOR (K, T, D) := BIND_COLUMNS(k, t, d FROM CSV(k,t,d\n1,2024-01-01 10:00:00+02,1.25))",
       "[{'K': 1, 'T': datetime.datetime(2024, 1, 1, 8, 0, tzinfo=datetime.timezone.utc), 'D': "
       "Decimal('1.25')}]"},
      // A ROW input that nothing selected reads binds one row of the request per bound row:
      // its type was unknown to the tree road, which read the rows as one target per field.
      {"WITH R := INPUT(ROW(a BIGINT, b BIGINT)) SELECT NULL AS x FOR R := "
       "BIND_VALUES(ARRAY(ROW(1, 2)))",
       "[{'X': None}]"},
      {"WITH R := INPUT(ROW(a BIGINT, b BIGINT)) SELECT 0 AS x FOR R := BIND_VALUES(ARRAY(ROW(1, "
       "2), ROW(3, 4)))",
       "[{'X': 0}, {'X': 0}]"},
  };
  for (const Rows& c : binds) {
    for (SqlEmitter emitter : kEmitters) {
      const Answer out = answer(c.query, emitter);
      ASSERT_TRUE(out.sql) << c.query << ": " << out.refusal;
      EXPECT_EQ(actions::query_duckdb_local(*out.sql).repr(), c.rows)
          << c.query << " [" << shared::enum_value(emitter) << "]";
    }
  }
  // Values of another type, among them numbers that an integer input would round.
  const std::vector<std::string> refused = {
      "WITH T := INPUT(TIMESTAMP) SELECT T FOR T := BIND_VALUE(DATE '2024-01-01')",
      "WITH T := INPUT(DATE) SELECT T FOR T := BIND_VALUE(TIMESTAMP '2024-01-01 00:00:00')",
      "WITH T := INPUT(TIMESTAMP) SELECT T FOR T := BIND_VALUE(TIMESTAMPTZ '2024-01-01 "
      "00:00:00')",
      "WITH T := INPUT(TIMESTAMPTZ) SELECT T FOR T := BIND_VALUE(TIMESTAMP '2024-01-01 "
      "00:00:00')",
      "WITH T := INPUT(TIMESTAMP) SELECT T FOR T := BIND_VALUE('2024-01-01')",
      "WITH T := INPUT(BOOLEAN) SELECT T FOR T := BIND_VALUE(1)",
      "WITH T := INPUT(VARCHAR) SELECT T FOR T := BIND_VALUE(1)",
      "WITH T := INPUT(BIGINT) SELECT T FOR T := BIND_VALUE(1.5)",
      "WITH T := INPUT(INTEGER) SELECT T FOR T := BIND_VALUE(1e3)",
      "WITH T := INPUT(ARRAY<BIGINT>) SELECT T FOR T := BIND_VALUE(ARRAY[1.5])",
      "WITH T := INPUT(ARRAY<DATE>) SELECT T FOR T := BIND_VALUE(ARRAY[TIMESTAMP '2024-01-01 "
      "00:00:00'])",
      "WITH K := INPUT(BIGINT), T := INPUT(TIMESTAMP) SELECT K, T FOR (K, T) := "
      "BIND_VALUES(ARRAY[ROW(1.5, TIMESTAMP '2024-01-01 00:00:00')])",
      "WITH R := INPUT(ROW(a TIMESTAMP, b DATE)) SELECT R FOR R := BIND_VALUE(ROW(TIMESTAMP "
      "'2024-01-01 00:00:00', TIMESTAMP '2024-01-01 00:00:00'))",
  };
  for (const std::string& query : refused) {
    for (SqlEmitter emitter : kEmitters) {
      const Answer out = answer(query, emitter);
      EXPECT_TRUE(out.refusal.starts_with("BOUND-FEATURE-WRONG-TYPE: "))
          << query << " [" << shared::enum_value(emitter) << "]: " << out.refusal;
    }
  }
}

// Every function of the catalogue called by name without arguments is refused with a
// coded user error, or compiled to SQL that runs.
// What in `queries` is neither refused with a user error nor compiled to SQL that DuckDB
// runs, on either road: one line each.
std::string unanswered_calls(const std::vector<std::string>& queries) {
  std::string report;
  for (const std::string& query : queries) {
    for (SqlEmitter emitter : kEmitters) {
      const std::string where = query + " [" + std::string(shared::enum_value(emitter)) + "]";
      const Answer out = answer(query, emitter);
      if (out.user_error) continue;
      if (!out.sql) {
        if (out.refusal != "compiled") report += (where + ": " + out.refusal).substr(0, 300) + "\n";
        continue;
      }
      try {
        actions::query_duckdb_local(*out.sql);
      } catch (const std::exception& e) {
        report += (where + ": DuckDB refused the SQL: " + e.what()).substr(0, 300) + "\n";
      }
    }
  }
  return report;
}

TEST(RequestErrors, EveryFunctionCalledWithoutArgumentsIsAnsweredOrRefused) {
  std::vector<std::string> queries;
  for (const auto& entry : datamodel::get_function_registry()->functions()->entries())
    queries.push_back("SELECT " + entry.first + "() AS x");
  ASSERT_GT(queries.size(), 100u);
  EXPECT_EQ(unanswered_calls(queries), "");
}

// A value of a documented parameter type, for a call that leaves out the arguments after it.
std::string value_of_documented_type(const std::string& type) {
  if (type.starts_with("ARRAY")) return "ARRAY[1, 2]";
  if (type.starts_with("VARCHAR")) return "'a'";
  if (type.starts_with("BOOLEAN")) return "TRUE";
  if (type.starts_with("DOUBLE")) return "1.5";
  if (type.starts_with("DATE")) return "DATE '2020-01-01'";
  if (type.starts_with("TIMESTAMP")) return "TIMESTAMP '2020-01-01 00:00:00'";
  return "1";
}

// Every function called with the first arguments of a documented signature and without one
// that it requires: the type rules of IF, ELEMENT_AT_POS, ELEMENTS_AT_POS and CASE_WHEN_VALUE
// took such a call, whose SQL held an empty argument.
TEST(RequestErrors, EveryFunctionCalledWithoutARequiredArgumentIsAnsweredOrRefused) {
  std::vector<std::string> queries;
  for (const auto& [name, config] : datamodel::get_function_registry()->functions()->entries()) {
    // The definition of a WITH CONST that a call names directly has no type rule at all, with
    // or without its arguments.
    if (!config->doc || name == "CONST_DEFINITION") continue;
    for (const datamodel::DocSignature& signature : config->doc->signatures) {
      std::string args;
      for (const datamodel::DocParam& param : signature.parameters) {
        if (param.optional) break;
        if (!args.empty()) queries.push_back("SELECT " + name + "(" + args + ") AS x");
        args += (args.empty() ? "" : ", ") + value_of_documented_type(param.type);
      }
    }
  }
  ASSERT_GT(queries.size(), 50u);
  EXPECT_EQ(unanswered_calls(queries), "");
}

// Each `tail` (feature definitions ending in R) between `base` and " SELECT K, R" + `bind` is
// refused on both emitters with a user error starting with its `expected` text.
void expect_window_cases_refused(const std::string& base, const std::string& bind,
                                 const std::vector<std::pair<std::string, std::string>>& refused) {
  for (const auto& [tail, expected] : refused) {
    const std::string query = base + tail + " SELECT K, R" + bind;
    for (SqlEmitter emitter : kEmitters) {
      const Answer out = answer(query, emitter);
      EXPECT_TRUE(out.user_error && out.refusal.starts_with(expected))
          << tail << " [" << shared::enum_value(emitter) << "]: " << out.refusal;
    }
  }
}

// The same requests compiled on both emitters give `rows` (their printed form) in DuckDB.
void expect_window_cases_kept(const std::string& base, const std::string& bind,
                              const std::vector<std::pair<std::string, std::string>>& kept) {
  for (const auto& [tail, rows] : kept) {
    const std::string query = base + tail + " SELECT K, R" + bind;
    for (SqlEmitter emitter : kEmitters) {
      const Answer out = answer(query, emitter);
      ASSERT_TRUE(out.sql) << tail << ": " << out.refusal;
      EXPECT_EQ(actions::query_duckdb_local(*out.sql).repr(), rows)
          << tail << " [" << shared::enum_value(emitter) << "]";
    }
  }
}

// The counts, offsets, quantiles and defaults of window and aggregate calls are refused at
// typing when the function cannot take their type, where DuckDB refused the query when it
// ran; the same calls with a value of the right type keep their rows.
TEST(RequestErrors, CountsOffsetsAndDefaultsOfTheWrongTypeAreRefused) {
  const std::string base =
      "WITH K := INPUT(BIGINT), V := K * 10, D := CAST('2024-01-01' AS DATE), ";
  const std::string bind = " FOR K := BIND_VALUES(ARRAY(1, 2, 3))";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"R := NTILE('a') OVER (ORDER BY K)",
       "FUNCTION-NOT-INTEGER: The window function WF_NTILE used when defining feature R requires "
       "an integer number of buckets; got VARCHAR."},
      {"R := NTILE(2.5) OVER (ORDER BY K)", "FUNCTION-NOT-INTEGER"},
      {"R := NTH_VALUE(V, TRUE) OVER (ORDER BY K)",
       "FUNCTION-NOT-INTEGER: The window function WF_NTH_VALUE used when defining feature R "
       "requires an integer position; got BOOLEAN."},
      {"R := LAG(V, D) OVER (ORDER BY K)", "FUNCTION-NOT-INTEGER"},
      {"R := LEAD(V, '1') OVER (ORDER BY K)", "FUNCTION-NOT-INTEGER"},
      {"A := ROW(1 AS a), R := LAG(V, A) OVER (ORDER BY K)", "FUNCTION-NOT-INTEGER"},
      {"R := LAG(V, 1, 'a') OVER (ORDER BY K)",
       "WINDOW-DEFAULT-TYPE-MISMATCH: The default of the window function WF_LAG used when defining "
       "feature R must have a type that its value's type, BIGINT, holds unchanged; got "
       "VARCHAR."},
      {"A := CAST(V AS DECIMAL(10, 2)), R := LAG(A, 1, 0.125) OVER (ORDER BY K)",
       "WINDOW-DEFAULT-TYPE-MISMATCH"},
      // DuckDB cast the default to the value's type: 2.5 came back as 3.
      {"R := LEAD(V, 1, 2.5) OVER (ORDER BY K)", "WINDOW-DEFAULT-TYPE-MISMATCH"},
      {"R := LAG(D, 1, 0) OVER (ORDER BY K)", "WINDOW-DEFAULT-TYPE-MISMATCH"},
      {"R := ARRAY_AGG(V) OVER (ORDER BY K ROWS BETWEEN 'a' PRECEDING AND CURRENT ROW)",
       "FUNCTION-NOT-INTEGER: The window function WF_ARRAY_AGG used when defining feature R "
       "requires an integer frame offset; got VARCHAR."},
      {"R := SUM(V) OVER (ORDER BY K GROUPS BETWEEN CURRENT ROW AND D FOLLOWING)",
       "FUNCTION-NOT-INTEGER"},
      {"R := SUM(V) OVER (ORDER BY K RANGE BETWEEN 'a' PRECEDING AND CURRENT ROW)",
       "FUNCTION-NOT-NUMERIC: The window function WF_SUM used when defining feature R requires a "
       "numeric or INTERVAL frame offset; got VARCHAR."},
      // A RANGE offset is a distance from the key: no engine measures one from a VARCHAR.
      {"S := CAST(K AS VARCHAR), R := SUM(V) OVER (ORDER BY S RANGE BETWEEN 1 PRECEDING AND "
       "CURRENT ROW)",
       "WINDOW-RANGE-ORDER-KEY-NOT-ORDINAL: The RANGE frame offset of the window function WF_SUM "
       "used when defining feature R is a distance from the ordering key, which must be a number, "
       "a DATE, a TIMESTAMP or an INTERVAL; got VARCHAR."},
      {"R := SUM(V) OVER (ORDER BY K > 1 RANGE BETWEEN CURRENT ROW AND 1 FOLLOWING)",
       "WINDOW-RANGE-ORDER-KEY-NOT-ORDINAL"},
      // It is measured from one key: every engine refused a RANGE offset over two keys or none.
      {"R := SUM(V) OVER (ORDER BY K, V RANGE BETWEEN 1 PRECEDING AND CURRENT ROW)",
       "WINDOW-RANGE-ORDER-KEY-COUNT: The RANGE frame offset of the window function WF_SUM used "
       "when defining feature R is a distance from the ordering key, of which there must be one; "
       "got 2."},
      {"R := SUM(V) OVER (RANGE BETWEEN CURRENT ROW AND 1 FOLLOWING)",
       "WINDOW-RANGE-ORDER-KEY-COUNT"},
      {"R := MAX_BY(V, K, 1.5) OVER (ORDER BY K)",
       "FUNCTION-NOT-INTEGER: The window function WF_MAX_BY used when defining feature R requires "
       "an integer count of values; got DECIMAL(2,1)."},
      {"R := MIN(V, 'a') OVER (ORDER BY K)", "FUNCTION-NOT-INTEGER"},
      {"R := QUANTILE_DISC(V, 'a') OVER (ORDER BY K)",
       "FUNCTION-NOT-NUMERIC: The window function WF_QUANTILE_DISC used when defining feature R "
       "requires a numeric fraction; got VARCHAR."},
      {"A := MIN_BY(V, K, 'a') GROUP BY K, R := RELATED(A VIA K)",
       "FUNCTION-NOT-INTEGER: The aggregate function AGG_MIN_BY used when defining feature A "
       "requires an integer count of values; got VARCHAR."},
      {"A := MAX(V, TRUE) GROUP BY K, R := RELATED(A VIA K)", "FUNCTION-NOT-INTEGER"},
      {"A := APPROX_PERCENTILE(V, 'a') GROUP BY K, R := RELATED(A VIA K)",
       "FUNCTION-NOT-NUMERIC: The aggregate function AGG_APPROX_PERCENTILE used when defining "
       "feature A requires a numeric fraction; got VARCHAR."},
      {"A := QUANTILE_CONT(V, D) GROUP BY K, R := RELATED(A VIA K)", "FUNCTION-NOT-NUMERIC"},
  };
  expect_window_cases_refused(base, bind, refused);
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"R := NTILE(2) OVER (ORDER BY K)", "[{'K': 1, 'R': 1}, {'K': 2, 'R': 1}, {'K': 3, 'R': 2}]"},
      {"R := NTH_VALUE(V, CAST(2 AS INTEGER)) OVER (ORDER BY K)",
       "[{'K': 1, 'R': None}, {'K': 2, 'R': 20}, {'K': 3, 'R': 20}]"},
      {"R := LAG(V, 1, 0) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 0}, {'K': 2, 'R': 10}, {'K': 3, 'R': 20}]"},
      {"R := LEAD(V, NULL, NULL) OVER (ORDER BY K)",
       "[{'K': 1, 'R': None}, {'K': 2, 'R': None}, {'K': 3, 'R': None}]"},
      {"R := LAG(D, 1, NULL) OVER (ORDER BY K) IS NULL",
       "[{'K': 1, 'R': True}, {'K': 2, 'R': False}, {'K': 3, 'R': False}]"},
      {"R := LAG(CAST(V AS DOUBLE), 1, 0) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 0.0}, {'K': 2, 'R': 10.0}, {'K': 3, 'R': 20.0}]"},
      {"R := LAG(CAST(V AS DECIMAL(10, 2)), 1, 0.5) OVER (ORDER BY K)",
       "[{'K': 1, 'R': Decimal('0.50')}, {'K': 2, 'R': Decimal('10.00')}, {'K': 3, 'R': "
       "Decimal('20.00')}]"},
      {"R := LAG(V, 1, CAST(7 AS INTEGER)) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 7}, {'K': 2, 'R': 10}, {'K': 3, 'R': 20}]"},
      // The entity of the value's type says what it identifies: a plain default stands in.
      {"C := ENTITY(), VC := UNSAFE_CAST(V AS BIGINT#C), R := LAG(VC, 1, 0) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 0}, {'K': 2, 'R': 10}, {'K': 3, 'R': 20}]"},
      {"R := SUM(V) OVER (ORDER BY K ROWS BETWEEN 1 PRECEDING AND CURRENT ROW)",
       "[{'K': 1, 'R': 10}, {'K': 2, 'R': 30}, {'K': 3, 'R': 50}]"},
      {"R := SUM(V) OVER (ORDER BY V RANGE BETWEEN 10 PRECEDING AND CURRENT ROW)",
       "[{'K': 1, 'R': 10}, {'K': 2, 'R': 30}, {'K': 3, 'R': 50}]"},
      {"T := CAST(CONCAT('2024-01-0', CAST(K AS VARCHAR)) AS DATE), R := SUM(V) OVER (ORDER BY "
       "T RANGE BETWEEN INTERVAL '1 day' PRECEDING AND CURRENT ROW)",
       "[{'K': 1, 'R': 10}, {'K': 2, 'R': 30}, {'K': 3, 'R': 50}]"},
      // Without an offset a RANGE frame takes any ordering key.
      {"S := CAST(K AS VARCHAR), R := SUM(V) OVER (ORDER BY S RANGE BETWEEN UNBOUNDED PRECEDING "
       "AND CURRENT ROW)",
       "[{'K': 1, 'R': 10}, {'K': 2, 'R': 30}, {'K': 3, 'R': 60}]"},
      {"R := ARRAY_LENGTH(MAX_BY(V, K, 2) OVER (ORDER BY K))",
       "[{'K': 1, 'R': 1}, {'K': 2, 'R': 2}, {'K': 3, 'R': 2}]"},
      {"R := QUANTILE_DISC(V, 0.5) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 10}, {'K': 2, 'R': 10}, {'K': 3, 'R': 20}]"},
  };
  expect_window_cases_kept(base, bind, kept);
}

// A constant count, frame offset or quantile outside what the function takes is refused at
// typing, where DuckDB refused the query when it ran (NTILE(0), a quantile of 1.5), or
// answered a frame reaching back a negative distance with empty frames; the bounds themselves
// and the values DuckDB reads keep their rows.
TEST(RequestErrors, ConstantCountsAndQuantilesOutsideTheirRangeAreRefused) {
  const std::string base = "WITH K := INPUT(BIGINT), V := K * 10, ";
  const std::string bind = " FOR K := BIND_VALUES(ARRAY(1, 2, 3))";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"R := NTILE(0) OVER (ORDER BY K)",
       "FUNCTION-COUNT-OUT-OF-RANGE: The window function WF_NTILE used when defining feature R "
       "requires a number of buckets of 1 or more; got 0."},
      {"R := NTILE((-2)) OVER (ORDER BY K)", "FUNCTION-COUNT-OUT-OF-RANGE"},
      {"R := ARRAY_LENGTH(MIN_BY(V, K, 0) OVER (ORDER BY K))",
       "FUNCTION-COUNT-OUT-OF-RANGE: The window function WF_MIN_BY used when defining unnamed "
       "feature defined with MIN_BY(V, K, 0) OVER (ORDER BY K) requires a number of values of 1 "
       "or more; got 0."},
      {"A := MAX(V, -1) GROUP BY K, R := RELATED(A VIA K)",
       "FUNCTION-COUNT-OUT-OF-RANGE: The aggregate function AGG_MAX used when defining feature A "
       "requires a number of values of 1 or more; got -1."},
      {"R := SUM(V) OVER (ORDER BY K ROWS BETWEEN -1 PRECEDING AND CURRENT ROW)",
       "FUNCTION-COUNT-OUT-OF-RANGE: The window function WF_SUM used when defining feature R "
       "requires a frame offset of 0 or more; got -1."},
      {"R := SUM(V) OVER (ORDER BY V RANGE BETWEEN CURRENT ROW AND -10 FOLLOWING)",
       "FUNCTION-COUNT-OUT-OF-RANGE"},
      // DuckDB read a NULL offset as no bound: the frame of UNBOUNDED PRECEDING.
      {"R := SUM(V) OVER (ORDER BY K ROWS BETWEEN NULL PRECEDING AND CURRENT ROW)",
       "FUNCTION-COUNT-OUT-OF-RANGE: The window function WF_SUM used when defining feature R "
       "requires a frame offset of 0 or more; got NULL."},
      {"A := MIN_BY(V, K, NULL) GROUP BY K, R := RELATED(A VIA K)", "FUNCTION-COUNT-OUT-OF-RANGE"},
      {"R := QUANTILE_CONT(V, NULL) OVER (ORDER BY K)", "FUNCTION-QUANTILE-OUT-OF-RANGE"},
      {"R := QUANTILE_CONT(V, 1.01) OVER (ORDER BY K)",
       "FUNCTION-QUANTILE-OUT-OF-RANGE: The window function WF_QUANTILE_CONT used when defining "
       "feature R requires a quantile from 0 to 1; got 1.01."},
      {"A := QUANTILE_DISC(V, -0.5) GROUP BY K, R := RELATED(A VIA K)",
       "FUNCTION-QUANTILE-OUT-OF-RANGE"},
      {"A := APPROX_PERCENTILE(V, 2) GROUP BY K, R := RELATED(A VIA K)",
       "FUNCTION-QUANTILE-OUT-OF-RANGE: The aggregate function AGG_APPROX_PERCENTILE used when "
       "defining feature A requires a quantile from 0 to 1; got 2."},
  };
  expect_window_cases_refused(base, bind, refused);
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"R := NTILE(NULL) OVER (ORDER BY K)",
       "[{'K': 1, 'R': None}, {'K': 2, 'R': None}, {'K': 3, 'R': None}]"},
      {"R := NTILE(1) OVER (ORDER BY K)", "[{'K': 1, 'R': 1}, {'K': 2, 'R': 1}, {'K': 3, 'R': 1}]"},
      {"R := NTH_VALUE(V, 0) OVER (ORDER BY K)",
       "[{'K': 1, 'R': None}, {'K': 2, 'R': None}, {'K': 3, 'R': None}]"},
      {"R := LAG(V, -1) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 20}, {'K': 2, 'R': 30}, {'K': 3, 'R': None}]"},
      {"R := SUM(V) OVER (ORDER BY K ROWS BETWEEN 0 PRECEDING AND 0 FOLLOWING)",
       "[{'K': 1, 'R': 10}, {'K': 2, 'R': 20}, {'K': 3, 'R': 30}]"},
      {"R := ARRAY_LENGTH(MIN_BY(V, K, 1) OVER (ORDER BY K))",
       "[{'K': 1, 'R': 1}, {'K': 2, 'R': 1}, {'K': 3, 'R': 1}]"},
      {"R := QUANTILE_CONT(V, 0) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 10.0}, {'K': 2, 'R': 10.0}, {'K': 3, 'R': 10.0}]"},
      {"R := QUANTILE_CONT(V, 1.0) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 10.0}, {'K': 2, 'R': 20.0}, {'K': 3, 'R': 30.0}]"},
  };
  expect_window_cases_kept(base, bind, kept);
}

// A count, frame offset or quantile computed from constants is read as the constant it
// folds to, where only a written one was checked and NTILE(1 - 1) failed in DuckDB when the
// query ran; a formula that folds within range keeps its rows.
TEST(RequestErrors, ConstantFormulasOutsideTheirRangeAreRefused) {
  const std::string base = "WITH K := INPUT(BIGINT), V := K * 10, ";
  const std::string bind = " FOR K := BIND_VALUES(ARRAY(1, 2, 3))";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"R := NTILE(1 - 1) OVER (ORDER BY K)",
       "FUNCTION-COUNT-OUT-OF-RANGE: The window function WF_NTILE used when defining feature R "
       "requires a number of buckets of 1 or more; got 0."},
      {"N := 0, R := NTILE(N) OVER (ORDER BY K)", "FUNCTION-COUNT-OUT-OF-RANGE"},
      {"R := NTILE(CAST(2 AS INTEGER) - 2) OVER (ORDER BY K)", "FUNCTION-COUNT-OUT-OF-RANGE"},
      {"R := SUM(V) OVER (ORDER BY K ROWS BETWEEN (0 - 1) PRECEDING AND CURRENT ROW)",
       "FUNCTION-COUNT-OUT-OF-RANGE: The window function WF_SUM used when defining feature R "
       "requires a frame offset of 0 or more; got -1."},
      {"A := MAX(V, 2 - 3) GROUP BY K, R := RELATED(A VIA K)",
       "FUNCTION-COUNT-OUT-OF-RANGE: The aggregate function AGG_MAX used when defining feature A "
       "requires a number of values of 1 or more; got -1."},
      {"R := ARRAY_LENGTH(MIN_BY(V, K, 1 - 1) OVER (ORDER BY K))", "FUNCTION-COUNT-OUT-OF-RANGE"},
      {"R := QUANTILE_CONT(V, 1 + 1) OVER (ORDER BY K)",
       "FUNCTION-QUANTILE-OUT-OF-RANGE: The window function WF_QUANTILE_CONT used when defining "
       "feature R requires a quantile from 0 to 1; got 2."},
      {"Q := 1.5, A := QUANTILE_DISC(V, Q) GROUP BY K, R := RELATED(A VIA K)",
       "FUNCTION-QUANTILE-OUT-OF-RANGE"},
  };
  expect_window_cases_refused(base, bind, refused);
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"R := NTILE(3 - 2) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 1}, {'K': 2, 'R': 1}, {'K': 3, 'R': 1}]"},
      {"N := 3, R := NTILE(N - 1) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 1}, {'K': 2, 'R': 1}, {'K': 3, 'R': 2}]"},
      {"R := SUM(V) OVER (ORDER BY K ROWS BETWEEN (2 - 1) PRECEDING AND CURRENT ROW)",
       "[{'K': 1, 'R': 10}, {'K': 2, 'R': 30}, {'K': 3, 'R': 50}]"},
      {"R := QUANTILE_DISC(V, 1 - 1) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 10}, {'K': 2, 'R': 10}, {'K': 3, 'R': 10}]"},
  };
  expect_window_cases_kept(base, bind, kept);
}

// A fraction or offset computed from DECIMAL or DOUBLE constants, casts of texts among them,
// is read as the number it folds to: 0.5 + 0.6 and NaN went through to DuckDB, which refused
// them (or answered an approximate quantile of NaN with 0), and a fraction that the layering
// made a column of its own ('0.5'::DOUBLE, 1e0 / 2) was refused as no constant. In range, the
// fraction is written as its number and the rows are DuckDB's.
TEST(RequestErrors, DecimalAndDoubleConstantFormulasAreCheckedAndWrittenAsConstants) {
  const std::string base = "WITH K := INPUT(BIGINT), V := K * 10, ";
  const std::string bind = " FOR K := BIND_VALUES(ARRAY(1, 2, 3))";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"R := QUANTILE_CONT(V, 0.5 + 0.6) OVER (ORDER BY K)",
       "FUNCTION-QUANTILE-OUT-OF-RANGE: The window function WF_QUANTILE_CONT used when defining "
       "feature R requires a quantile from 0 to 1; got 1.1."},
      {"A := APPROX_PERCENTILE(V, 'NaN'::DOUBLE) GROUP BY K, R := RELATED(A VIA K)",
       "FUNCTION-QUANTILE-OUT-OF-RANGE: The aggregate function AGG_APPROX_PERCENTILE used when "
       "defining feature A requires a quantile from 0 to 1; got nan."},
      {"R := QUANTILE_DISC(V, CAST(' Infinity ' AS DOUBLE)) OVER (ORDER BY K)",
       "FUNCTION-QUANTILE-OUT-OF-RANGE"},
      {"Q := 0.25e0 * 5e0, A := QUANTILE_CONT(V, Q) GROUP BY K, R := RELATED(A VIA K)",
       "FUNCTION-QUANTILE-OUT-OF-RANGE"},
      {"R := QUANTILE_CONT(V, -(CAST(0.5 AS DECIMAL(3, 2)))) OVER (ORDER BY K)",
       "FUNCTION-QUANTILE-OUT-OF-RANGE"},
      {"R := SUM(V) OVER (ORDER BY V RANGE BETWEEN 0.5 - 1 PRECEDING AND CURRENT ROW)",
       "FUNCTION-COUNT-OUT-OF-RANGE: The window function WF_SUM used when defining feature R "
       "requires a frame offset of 0 or more; got -0.5."},
      // ROUND, POWER, // and % of constants fold too (DuckDB refused these when it ran).
      {"R := QUANTILE_CONT(V, ROUND(1.55, 1)) OVER (ORDER BY K)",
       "FUNCTION-QUANTILE-OUT-OF-RANGE: The window function WF_QUANTILE_CONT used when defining "
       "feature R requires a quantile from 0 to 1; got 1.6."},
      {"R := QUANTILE_DISC(V, POWER(2e0, 1e0)) OVER (ORDER BY K)",
       "FUNCTION-QUANTILE-OUT-OF-RANGE"},
      {"R := QUANTILE_CONT(V, 3.5 // 2) OVER (ORDER BY K)", "FUNCTION-QUANTILE-OUT-OF-RANGE"},
      {"R := QUANTILE_CONT(V, -0.7 % 0.4) OVER (ORDER BY K)", "FUNCTION-QUANTILE-OUT-OF-RANGE"},
  };
  expect_window_cases_refused(base, bind, refused);
  const std::vector<std::pair<std::string, std::string>> kept = {
      // Exact in DECIMAL, 1.0000000000000002 in doubles.
      {"R := QUANTILE_CONT(V, 0.1 + 0.2 + 0.7) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 10.0}, {'K': 2, 'R': 20.0}, {'K': 3, 'R': 30.0}]"},
      {"R := QUANTILE_DISC(V, '0.5'::DOUBLE) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 10}, {'K': 2, 'R': 10}, {'K': 3, 'R': 20}]"},
      {"A := QUANTILE_CONT(V, 1e0 / 2) GROUP BY K, R := RELATED(A VIA K)",
       "[{'K': 1, 'R': 10.0}, {'K': 2, 'R': 20.0}, {'K': 3, 'R': 30.0}]"},
      {"A := APPROX_PERCENTILE(V, CAST(1 AS DOUBLE)) GROUP BY K, R := RELATED(A VIA K)",
       "[{'K': 1, 'R': 10}, {'K': 2, 'R': 20}, {'K': 3, 'R': 30}]"},
      // ROUND, POWER, // and % computed as DuckDB computes them: exactly for DECIMALs (0.7 %
      // 0.4 is 0.3, 1.5 // 2 is 0.75 rounded to 0.8), in doubles for DOUBLEs. A // of
      // DECIMALs was a column of its own that DuckDB refused as no constant quantile.
      {"R := QUANTILE_CONT(V, ROUND(0.55, 1)) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 10.0}, {'K': 2, 'R': 16.0}, {'K': 3, 'R': 22.0}]"},
      {"R := QUANTILE_DISC(V, 1.5 // 2) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 10}, {'K': 2, 'R': 20}, {'K': 3, 'R': 30}]"},
      {"R := QUANTILE_CONT(V, 7.5e0 // 10e0) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 10.0}, {'K': 2, 'R': 17.5}, {'K': 3, 'R': 25.0}]"},
      {"R := QUANTILE_CONT(V, 0.7 % 0.4) OVER (ORDER BY K)",
       "[{'K': 1, 'R': 10.0}, {'K': 2, 'R': 13.0}, {'K': 3, 'R': 16.0}]"},
      {"A := APPROX_PERCENTILE(V, POWER(0.5e0, 2e0) // 1e0) GROUP BY K, R := RELATED(A VIA K)",
       "[{'K': 1, 'R': 10}, {'K': 2, 'R': 20}, {'K': 3, 'R': 30}]"},
  };
  expect_window_cases_kept(base, bind, kept);
}

}  // namespace
}  // namespace lumora::e2e
